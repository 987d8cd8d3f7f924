// Snapshots of the type 1/2 engine's changing state: beam states, the frame
// counters, zone counters, tracked touches with their shapes, pen filters and
// trails, and the released points.
#include "EngineSnapshot.h"
#include "TouchEngine1Regions.h"
#include "TouchEngine1Stages.h"

namespace panel::engine::engine1 {

namespace {

constexpr uint32_t kTrackBytes = 64;       // then the 4-byte link
constexpr uint32_t kPenFilterBytes = 44;   // the shape-history record
constexpr uint32_t kReleasedBytes = 12;    // 8 bytes, then the link
constexpr uint32_t kPointBytes = 8;        // packed point, then the link
// Words the header has no room for that the next frames depend on (the zone
// bits steer the beam learning), carried as the header's extra bytes.
constexpr uint8_t kExtraBytes = 18;

uint32_t ZoneCellCount(TouchEngine1State& st)
{
    return st.firstCell && st.cellEnd.off > st.firstCell.off
               ? (st.cellEnd.off - st.firstCell.off) / uint32_t(sizeof(ZoneCell))
               : 0;
}

} // namespace

void SaveState(TouchEngine1State& st, SnapshotWriter& w)
{
    EngineArena& a = *st.arena;
    w.Bytes(BeamStates(st), uint32_t(st.beamCount) * 4);
    w.U32(st.lastTimeStamp);
    w.U8(st.frameInterval);
    w.U8(st.touchIdCounter);
    w.U8(kExtraBytes);
    w.U8(uint8_t(st.zoneColumns * st.zoneRows));
    w.U8(st.idleCountdown);
    w.Skip(3);
    w.U16(st.regionHoldOff);
    w.U16(st.outputHoldOff);
    w.U32(st.viewLevel);
    w.U32(st.relearnCountdown);
    w.U32(st.outputWord);
    const int32_t counts = w.Mark();
    w.U16(0);
    w.U16(0);
    w.U32(st.highestViewLevel);
    w.U32(st.zoneBits);
    w.U32(st.deviceLevel);
    w.U32(st.deviceZoneBits);
    w.U16(st.regionCount);
    const uint32_t cells = ZoneCellCount(st);
    for (uint32_t i = 0; i < cells; ++i)
        w.U16(At(st, st.firstCell)[i].counter);
    const uint16_t tracks = WriteTracks(w, a, st.touches, kTrackBytes + 4, kPenFilterBytes, kPointBytes);
    const uint16_t released = WriteList(w, a, st.releasedPoints.off, kReleasedBytes);
    w.PatchU16(counts, tracks);
    w.PatchU16(counts + 2, released);
}

bool RestoreState(TouchEngine1State& st, SnapshotReader& r)
{
    EngineArena& a = *st.arena;
    st.lastTimeStamp = 0;
    st.frameInterval = 0;
    st.touches = st.endingTouches = {};
    st.releasedPoints = {};
    ClearClipContext(*st.clip);
    a.ResetKeptEnd();
    if (!r.Has(uint32_t(st.beamCount) * 4 + 32))
        return false;
    r.Bytes(BeamStates(st), uint32_t(st.beamCount) * 4);
    st.lastTimeStamp = r.U32();
    st.frameInterval = r.U8();
    st.touchIdCounter = r.U8();
    const uint8_t extra = r.U8();  // bytes after the header, none written here
    const uint8_t zones = r.U8();
    st.idleCountdown = r.U8();
    r.Skip(3);
    st.regionHoldOff = r.U16();
    st.outputHoldOff = r.U16();
    st.viewLevel = r.U32();
    st.relearnCountdown = r.U32();
    st.outputWord = r.U32();
    const uint16_t tracks = r.U16();
    const uint16_t released = r.U16();
    if (extra == kExtraBytes) {
        st.highestViewLevel = r.U32();
        st.zoneBits = r.U32();
        st.deviceLevel = r.U32();
        st.deviceZoneBits = r.U32();
        st.regionCount = r.U16();
    } else {
        r.Skip(extra);
    }
    if (zones != uint8_t(st.zoneColumns * st.zoneRows))
        return false;
    const uint32_t cells = ZoneCellCount(st);
    for (uint32_t i = 0; i < cells && r.ok(); ++i)
        At(st, st.firstCell)[i].counter = r.U16();
    Ref<TouchTrack>* tail = &st.touches;
    if (!ReadTracks(r, a, tracks, tail, kTrackBytes + 4, kPenFilterBytes, kPointBytes))
        return false;
    if (!r.ok() || !ReadList(r, a, kKeptPolygons, kReleasedBytes, released, st.releasedPoints.off))
        return false;
    // The frame's scratch records start above the restored ones.
    a.engineWord[0] = a.low;
    return r.ok();
}

} // namespace panel::engine::engine1
