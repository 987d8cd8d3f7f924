// Snapshots of the type 9 engine's changing state: beam states, the frame
// counters, tracked touches with their shapes, jump hypotheses, trails and
// output points.
#include "TouchEngine9Snapshot.h"

#include <cstddef>

namespace panel::engine::engine9 {

void SaveState(State& s, SnapshotWriter& w)
{
    EngineArena& a = *s.arena.get();
    w.Bytes(a.at(s.beams), uint32_t(s.beamCount) * 4);
    w.U32(s.lastFrameTime);
    w.U8(s.frameInterval);
    w.U8(s.lastTouchId);
    w.U16(uint16_t(s.tapX));
    w.U16(uint16_t(s.tapY));
    w.U16(s.tapHold);
    const int32_t count = w.Mark();
    w.U16(0);
    w.PatchU16(count, WriteTracks<TouchTrack, PartnerTrack>(w, a, s.touches));
    // The relearn hold-off runs down frame by frame; the header has no room.
    w.U32(uint32_t(s.relearnHoldOff));
}

bool RestoreState(State& s, SnapshotReader& r)
{
    EngineArena& a = *s.arena.get();
    s.lastFrameTime = 0;
    s.frameInterval = 0;
    s.touches = {};
    ClearClipContext(*a.at(s.clip));
    a.ResetKeptEnd();
    if (!r.Has(uint32_t(s.beamCount) * 4 + 14))
        return false;
    r.Bytes(a.at(s.beams), uint32_t(s.beamCount) * 4);
    s.lastFrameTime = r.U32();
    s.frameInterval = r.U8();
    s.lastTouchId = r.U8();
    s.tapX = int16_t(r.U16());
    s.tapY = int16_t(r.U16());
    s.tapHold = r.U16();
    const uint16_t tracks = r.U16();
    // The hypothesis's point lies inside its own record.
    auto place = [&](PartnerTrack* p, uint32_t) {
        p->pointRef = Ref<CandidatePoint>(a.ref(p).off + uint32_t(offsetof(PartnerTrack, point)));
    };
    if (!ReadTracks<TouchTrack, PartnerTrack>(r, a, s.touches, tracks, place))
        return false;
    s.relearnHoldOff = int32_t(r.U32());
    return r.ok();
}

} // namespace panel::engine::engine9
