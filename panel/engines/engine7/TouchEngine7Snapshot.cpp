// Snapshots of the type 7 engine's changing state: beam states, the frame
// counters, the status machine and its words, the tap memory, zone counters,
// and the tracked touches with their shapes, jump hypotheses, trails and
// output points.
#include "TouchEngine7.h"
#include "TouchEngine9Snapshot.h"

#include <cstddef>

namespace panel::engine::engine7 {

namespace {

constexpr uint32_t kHeaderBytes = 27;

} // namespace

void SaveState(State& s, SnapshotWriter& w)
{
    EngineArena& a = s.arena();
    WriteFrameHead(w, a, s);
    w.U16(s.statusCounter);
    w.U16(s.statusHold);
    w.U32(s.statusWord);
    w.U32(s.zoneMask);
    w.U16(uint16_t(s.tapX));
    w.U16(uint16_t(s.tapY));
    w.U16(s.tapHold);
    const int32_t count = w.Mark();
    w.U16(0);
    WriteCellCounters(w, a, s.zoneCells, s.zoneCellsEnd);
    w.PatchU16(count, engine9::WriteTracks<TouchTrack, Partner>(w, a, s.touches));
    // The relearn hold-off runs down frame by frame; the header has no room.
    w.U32(uint32_t(s.relearnHoldOff));
}

bool RestoreState(State& s, SnapshotReader& r)
{
    EngineArena& a = s.arena();
    s.lastFrameTime = 0;
    s.frameInterval = 0;
    s.touches = {};
    s.candidates = {};
    s.groups = {};
    s.pairings = {};
    ClearClipContext(*s.clip);
    a.ResetKeptEnd();
    uint8_t zones = 0;
    if (!ReadFrameHead(r, a, s, kHeaderBytes, zones))
        return false;
    s.statusCounter = r.U16();
    s.statusHold = r.U16();
    s.statusWord = r.U32();
    s.zoneMask = r.U32();
    s.tapX = int16_t(r.U16());
    s.tapY = int16_t(r.U16());
    s.tapHold = r.U16();
    const uint16_t tracks = r.U16();
    if (zones != uint8_t(s.zoneCols * s.zoneRows))
        return false;
    ReadCellCounters(r, a, s.zoneCells, s.zoneCellsEnd);
    // The hypothesis's point word names its own point record; it moves with
    // the record.
    auto place = [&](Partner* p, uint32_t old) {
        if (p->pointRef)
            p->pointRef = a.ref(p).off + (p->pointRef >= old && p->pointRef - old < sizeof(Partner)
                                              ? p->pointRef - old
                                              : uint32_t(offsetof(Partner, x)));
    };
    if (!engine9::ReadTracks<TouchTrack, Partner>(r, a, s.touches, tracks, place))
        return false;
    s.relearnHoldOff = int32_t(r.U32());
    return r.ok();
}

} // namespace panel::engine::engine7
