// The tracked touches of engines 9 and 7 in a snapshot: each track record,
// its shape, its jump hypothesis with the hypothesis's shape, its trail and
// its output points (trail and point records are engine 9's in both). The
// engines differ in their track and partner records only.
#pragma once

#include "EngineSnapshot.h"
#include "TouchEngine9.h"

#include <cstdint>

namespace panel::engine::engine9 {

template <class Track, class Partner>
uint16_t WriteTracks(SnapshotWriter& w, EngineArena& a, Ref<Track> head)
{
    uint16_t tracks = 0;
    for (Track* t = a.at(head); t; t = a.at(t->next), ++tracks) {
        w.Bytes(t, uint32_t(sizeof(Track)));
        w.Polygon(a.at(t->polygon), a);
        if (const Partner* p = a.at(t->partner)) {
            w.Bytes(p, uint32_t(sizeof(Partner)));
            w.Polygon(a.at(p->polygon), a);
        }
        w.Ring(t->trail.off, a, uint32_t(sizeof(TrailNode)));
        w.Ring(t->points.off, a, uint32_t(sizeof(OutPoint)));
    }
    return tracks;
}

// Appends `count` saved tracks to the list at *head. `placePartner(partner,
// oldOffset)` mends the partner's own words once it is read into its new
// record. False when a record cannot be had.
template <class Track, class Partner, class PlacePartner>
bool ReadTracks(SnapshotReader& r, EngineArena& a, Ref<Track>& head, uint16_t count, PlacePartner placePartner)
{
    Ref<Track>* tail = &head;
    for (uint16_t i = 0; i < count && r.ok(); ++i) {
        Track* t = ReadListRecord(r, a, kKeptRecords, uint32_t(sizeof(Track)), tail, &Track::next);
        if (!t)
            return false;
        t->links = {};
        const uint32_t firstOut = t->offers;
        t->polygon = r.Polygon(a);
        if (t->partner) {
            const uint32_t old = t->partner.off;
            const uint32_t p = r.Record(a, kKeptRecords, uint32_t(sizeof(Partner)));
            t->partner = Ref<Partner>(p);
            if (p) {
                auto* pt = reinterpret_cast<Partner*>(a.base() + p);
                placePartner(pt, old);
                pt->polygon = r.Polygon(a);
            }
        }
        t->trail = Ref<TrailNode>(r.Ring(a, kKeptPolygons, uint32_t(sizeof(TrailNode))));
        t->points = Ref<OutPoint>(r.Ring(a, kKeptVertices, uint32_t(sizeof(OutPoint))));
        // After output the word names the first point of the frame.
        t->offers = r.MovedTo(firstOut);
    }
    return true;
}

} // namespace panel::engine::engine9
