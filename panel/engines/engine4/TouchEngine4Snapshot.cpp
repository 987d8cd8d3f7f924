// Snapshots of the type 4 engine's changing state: beam states, the frame
// counters and output mask, free touch ids, zone counters, tracked touches
// with their shapes, pen filters and trails, and the released points.
#include "EngineSnapshot.h"
#include "TouchEngine4.h"

namespace panel::engine::engine4 {

namespace {

// Writes the engine's state into a flat snapshot and rebuilds it from one. SaveState and
// RestoreState go through the same fields in the same order, so a field added to one must be added
// at the same place in the other. Restoring first empties the touch and released lists and refills
// the free-id ring, then reads over that, so a snapshot that is too short leaves an engine without
// touches.
constexpr uint32_t kTrackBytes = sizeof(TouchTrack);  // 64, the link last
constexpr uint32_t kPenFilterBytes = 44;              // the shape-history record
constexpr uint32_t kReleasedBytes = sizeof(ReleasedPoint);
constexpr uint32_t kPointBytes = sizeof(PointNode);
static_assert(sizeof(PenFilter) <= kPenFilterBytes);
static_assert(kReleasedBytes == 12 && kPointBytes == 8);

} // namespace

void SaveState(State& st, SnapshotWriter& w)
{
    Engine e(st);
    EngineArena& a = e.arena;
    w.Bytes(e.Beams(), uint32_t(st.beamCount) * 4);
    w.U32(st.lastFrameTime);
    w.U8(st.frameInterval);
    w.U8(st.freeIdHead);
    w.U8(st.freeIdCount);
    w.U8(st.zoneCellCount);
    w.U16(st.outputHoldOff);
    w.U16(st.classHold);
    w.U8(st.idleScan);
    w.U8(st.overrideFlag);
    w.U8(st.touchClass);
    w.Bytes(st.outputMask, 16);
    // Both counts are known only after the lists are written, so zeros hold their place and
    // PatchU16 fills them in at the end.
    const int32_t counts = w.Mark();
    w.U16(0);
    w.U16(0);
    // Ids go out in queue order from the head: with a touch limit of 10, head 8 and 3 free ids,
    // slots 8, 9 and 0 are written.
    if (const uint8_t* ring = e.at(st.freeIds); ring && st.touchLimit)
        for (uint32_t i = 0; i < st.freeIdCount; ++i)
            w.U8(ring[(st.freeIdHead + i) % st.touchLimit]);
    WriteCellCounters(w, a, st.firstCell, st.endCell);
    const uint16_t tracks = WriteTracks(w, a, st.touches, kTrackBytes, kPenFilterBytes, kPointBytes);
    const uint16_t released = WriteList(w, a, st.released.off, kReleasedBytes);
    w.PatchU16(counts, tracks);
    w.PatchU16(counts + 2, released);
}

bool RestoreState(State& st, SnapshotReader& r)
{
    Engine e(st);
    EngineArena& a = e.arena;
    st.lastFrameTime = 0;
    st.frameInterval = 0;
    st.touches = {};
    st.released = {};
    uint8_t* ring = e.at(st.freeIds);
    const uint8_t capacity = ring ? st.touchLimit : 0;
    for (uint8_t i = 0; i < capacity; ++i)
        ring[i] = i;
    st.freeIdHead = 0;
    st.freeIdCount = capacity;
    ClearClipContext(e.Clip());
    a.ResetKeptEnd();
    // 35 is the fixed part behind the beams: 15 bytes from frame time to touch class, 16 of mask
    // and two 2-byte counts.
    if (!r.Has(uint32_t(st.beamCount) * 4 + 35))
        return false;
    r.Bytes(e.Beams(), uint32_t(st.beamCount) * 4);
    st.lastFrameTime = r.U32();
    st.frameInterval = r.U8();
    const uint8_t head = r.U8();
    const uint8_t count = r.U8();
    const uint8_t zoneCells = r.U8();
    st.outputHoldOff = r.U16();
    st.classHold = r.U16();
    st.idleScan = r.U8();
    st.overrideFlag = r.U8();
    st.touchClass = r.U8();
    r.Bytes(st.outputMask, 16);
    const uint16_t tracks = r.U16();
    const uint16_t released = r.U16();
    if (zoneCells != st.zoneCellCount)
        return false;
    // Checked before the ring is written, since more ids than slots would wrap and overwrite
    // earlier ones.
    if (count > capacity) {
        st.freeIdCount = capacity;
        return false;
    }
    // The modulo keeps the stored head inside this engine's ring; without a ring it would divide
    // by zero.
    st.freeIdHead = capacity ? uint8_t(head % capacity) : 0;
    st.freeIdCount = count;
    for (uint8_t i = 0; i < count && r.ok(); ++i)
        ring[(st.freeIdHead + i) % capacity] = r.U8();
    ReadCellCounters(r, a, st.firstCell, st.endCell);
    Ref<TouchTrack>* tail = &st.touches;
    if (!ReadTracks(r, a, tracks, tail, kTrackBytes, kPenFilterBytes, kPointBytes))
        return false;
    if (!r.ok() || !ReadList(r, a, kKeptPolygons, kReleasedBytes, released, st.released.off))
        return false;
    // The frame's scratch records start above the restored ones.
    a.engineWord[0] = a.low;
    return r.ok();
}

} // namespace panel::engine::engine4
