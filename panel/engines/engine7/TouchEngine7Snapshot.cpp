// Snapshots of the type 7 engine's changing state: beam states, the frame
// counters, the status machine and its words, the tap memory, zone counters,
// and the tracked touches with their shapes, jump hypotheses, trails and
// output points.
#include "TouchEngine7.h"

#include <cstddef>

namespace panel::engine::engine7 {

namespace {

constexpr uint32_t kTrackBytes = sizeof(TouchTrack);  // 132, the link last
constexpr uint32_t kPartnerBytes = sizeof(Partner);   // 44
constexpr uint32_t kTrailBytes = sizeof(TrailNode);   // 12: 8 bytes, then the link
constexpr uint32_t kPointBytes = sizeof(OutPoint);    // 8
constexpr uint32_t kHeaderBytes = 27;
static_assert(offsetof(TouchTrack, next) == kTrackBytes - 4);

} // namespace

void SaveState(State& s, SnapshotWriter& w)
{
    EngineArena& a = s.arena();
    w.Bytes(a.at(s.beams), uint32_t(s.beamCount) * 4);
    w.U32(s.lastFrameTime);
    w.U8(s.frameInterval);
    w.U8(s.lastTouchId);
    w.U8(uint8_t(s.zoneCols * s.zoneRows));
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
    uint16_t tracks = 0;
    for (TouchTrack* t = a.at(s.touches); t; t = a.at(t->next), ++tracks) {
        w.Bytes(t, kTrackBytes);
        w.Polygon(a.at(t->polygon), a);
        if (const Partner* p = a.at(t->partner)) {
            w.Bytes(p, kPartnerBytes);
            w.Polygon(a.at(p->polygon), a);
        }
        w.Ring(t->trail.off, a, kTrailBytes);
        w.Ring(t->points.off, a, kPointBytes);
    }
    w.PatchU16(count, tracks);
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
    if (!r.Has(uint32_t(s.beamCount) * 4 + kHeaderBytes))
        return false;
    r.Bytes(a.at(s.beams), uint32_t(s.beamCount) * 4);
    s.lastFrameTime = r.U32();
    s.frameInterval = r.U8();
    s.lastTouchId = r.U8();
    const uint8_t zones = r.U8();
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
    Ref<TouchTrack>* tail = &s.touches;
    for (uint16_t i = 0; i < tracks && r.ok(); ++i) {
        TouchTrack* t = ReadListRecord(r, a, kKeptRecords, kTrackBytes, tail, &TouchTrack::next);
        if (!t)
            return false;
        t->links = {};
        const uint32_t firstOut = t->offers;
        t->polygon = r.Polygon(a);
        if (t->partner) {
            const uint32_t old = t->partner.off;
            const uint32_t p = r.Record(a, kKeptRecords, kPartnerBytes);
            t->partner = Ref<Partner>(p);
            if (p) {
                auto* pt = reinterpret_cast<Partner*>(a.base() + p);
                // The point word names the partner's own point record; it
                // moves with the record.
                if (pt->pointRef)
                    pt->pointRef = pt->pointRef >= old && pt->pointRef - old < kPartnerBytes
                                       ? p + (pt->pointRef - old)
                                       : p + uint32_t(offsetof(Partner, x));
                pt->polygon = r.Polygon(a);
            }
        }
        t->trail = Ref<TrailNode>(r.Ring(a, kKeptPolygons, kTrailBytes));
        t->points = Ref<OutPoint>(r.Ring(a, kKeptVertices, kPointBytes));
        // After output the word names the first point of the frame.
        t->offers = r.MovedTo(firstOut);
    }
    s.relearnHoldOff = int32_t(r.U32());
    return r.ok();
}

} // namespace panel::engine::engine7
