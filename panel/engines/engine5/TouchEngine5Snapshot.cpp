// Snapshots of the type 5 engine's changing state: the six-byte beam
// records, the frame counters, free touch ids, tracked touches with their
// shapes, pen filters and trails, and the released points. The type 3
// engine (variant 3) keeps 4-byte beam words and a 16-byte header that
// carries the re-learn countdown; the rest is the same.
#include "EngineSnapshot.h"
#include "TouchEngine5.h"
#include "TouchEngine5Regions.h"

namespace panel::engine::engine5 {

namespace {

constexpr uint32_t kTrackBytes = sizeof(TouchTrack);  // 64, the link last
constexpr uint32_t kPenFilterBytes = 44;              // the shape-history record
constexpr uint32_t kReleasedBytes = 12;               // 8 bytes, then the link
constexpr uint32_t kPointBytes = 8;                   // packed point, then the link
static_assert(kTrackBytes == 64);

// Type 5: 16-bit level records; type 3: 32-bit beam words.
uint32_t BeamBytes(const TouchEngine5State& s) { return Type3(s) ? 4 : 6; }

} // namespace

void SaveState(TouchEngine5State& s, SnapshotWriter& w)
{
    EngineArena& a = s.Arena();
    const bool type3 = Type3(s);
    w.Bytes(a.at(s.firstBeam), uint32_t(s.beamCount) * BeamBytes(s));
    w.U32(s.lastFrameTime);
    w.U8(s.frameInterval);
    w.U8(s.freeIdHead);
    w.U8(s.freeIdCount);
    w.U8(0);
    if (type3)
        w.U32(s.autoRelearn);
    else
        w.Skip(20);
    const int32_t counts = w.Mark();
    w.U16(0);
    w.U16(0);
    if (const uint8_t* ring = a.at(s.freeIdRing); ring && s.touchLimit)
        for (uint32_t i = 0; i < s.freeIdCount; ++i)
            w.U8(ring[(s.freeIdHead + i) % s.touchLimit]);
    const uint16_t tracks = WriteTracks(w, a, Ref<TouchTrack>(s.touches.off), kTrackBytes, kPenFilterBytes, kPointBytes);
    const uint16_t released = WriteList(w, a, s.released.off, kReleasedBytes);
    w.PatchU16(counts, tracks);
    w.PatchU16(counts + 2, released);
    // The automatic relearn runs down frame by frame; the header has no room.
    if (!type3)
        w.U32(s.autoRelearn);
}

bool RestoreState(TouchEngine5State& s, SnapshotReader& r)
{
    EngineArena& a = s.Arena();
    s.lastFrameTime = 0;
    s.frameInterval = 0;
    s.touches = s.released = {};
    uint8_t* ring = a.at(s.freeIdRing);
    const uint8_t capacity = ring ? s.touchLimit : 0;
    for (uint8_t i = 0; i < capacity; ++i)
        ring[i] = uint8_t(i + 1);  // the engine's ids start at 1
    s.freeIdHead = 0;
    s.freeIdCount = capacity;
    ClearClipContext(*a.at(s.clip));
    a.ResetKeptEnd();
    const bool type3 = Type3(s);
    if (!r.Has(uint32_t(s.beamCount) * BeamBytes(s) + (type3 ? 16 : 32)))
        return false;
    r.Bytes(a.at(s.firstBeam), uint32_t(s.beamCount) * BeamBytes(s));
    s.lastFrameTime = r.U32();
    s.frameInterval = r.U8();
    const uint8_t head = r.U8();
    const uint8_t count = r.U8();
    r.Skip(1);
    if (type3)
        s.autoRelearn = r.U32();
    else
        r.Skip(20);
    const uint16_t tracks = r.U16();
    const uint16_t released = r.U16();
    if (count > capacity) {
        s.freeIdCount = capacity;
        return false;
    }
    s.freeIdHead = capacity ? uint8_t(head % capacity) : 0;
    s.freeIdCount = count;
    for (uint8_t i = 0; i < count && r.ok(); ++i)
        ring[(s.freeIdHead + i) % capacity] = r.U8();
    Ref<TouchTrack> head0{};
    Ref<TouchTrack>* tail = &head0;
    if (!ReadTracks(r, a, tracks, tail, kTrackBytes, kPenFilterBytes, kPointBytes))
        return false;
    s.touches = Ref<uint8_t>(head0.off);
    if (!r.ok() || !ReadList(r, a, kKeptPolygons, kReleasedBytes, released, s.released.off))
        return false;
    if (!type3)
        s.autoRelearn = r.U32();
    return r.ok();
}

} // namespace panel::engine::engine5
