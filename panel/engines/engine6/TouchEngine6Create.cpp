// TouchEngine6 touch creation and its calibration-area look-up.
#include "TouchEngine6Group.h"

#include "TouchEngine1.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace panel::engine::engine6 {

namespace {

// Engine 1's mapping works on records of the very same layout.
static_assert(sizeof(CalArea) == sizeof(engine1::CalArea));
// Map moves records across as raw bytes, so a field that shifted in one struct would be read as
// another one; these checks stop the build instead.
static_assert(offsetof(CalArea, centreX) == offsetof(engine1::CalArea, centreX));
static_assert(offsetof(CalArea, extentLeft) == offsetof(engine1::CalArea, left));
static_assert(offsetof(CalArea, extentTop) == offsetof(engine1::CalArea, top));
static_assert(offsetof(CalArea, rotate) == offsetof(engine1::CalArea, rotation));
static_assert(offsetof(CalArea, hOriginX) == offsetof(engine1::CalArea, hOriginX));
static_assert(offsetof(CalArea, vAxisY) == offsetof(engine1::CalArea, vVecY));
static_assert(offsetof(CalArea, vInner) == offsetof(engine1::CalArea, vInner));

static_assert(std::is_trivially_copyable_v<CalArea> && std::is_trivially_copyable_v<engine1::CalArea>);

// Engine 1 does the mapping on a byte copy, and just the leading sizeof area.mapped bytes come
// back, so the configured fields of area stay as they were.
void Map(CalArea& area, int x, int y) {
    engine1::CalArea mapped;
    std::memcpy(static_cast<void*>(&mapped), &area, sizeof mapped);
    engine1::MapToCalArea(mapped, x, y);
    std::memcpy(area.mapped, &mapped, sizeof area.mapped);
}

// The edges count as inside: a button from 10 to 20 holds both x = 10 and x = 20.
bool Holds(const uint8_t* button, int x, int y) {
    return x >= S16(button + 4) && x <= S16(button + 8) && y >= S16(button + 6) && y <= S16(button + 10);
}

} // namespace

// Rewrites the mapped result of every area on the list. On a tie the earlier area stays, and an
// empty list gives null.
CalArea* FindCalArea(State& s, int x, int y) {
    EngineArena& a = s.arena();
    CalArea* best = nullptr;
    for (CalArea* c = a.at(s.calAreas); c; c = a.at(c->next)) {
        Map(*c, x, y);
        if (!best || c->mapped[2] < best->mapped[2])
            best = c;
    }
    return best;
}

// Both numbers count from 1. The first group within calMargin decides alone: it gives its number
// and the button hit, or 255 when no button holds the mapped point. With no group that near, the
// touch keeps 0 if a calibration area is close enough and gets 255 otherwise.
void AssignCalArea(State& s, TouchTrack& t) {
    EngineArena& a = s.arena();
    t.buttonGroup = t.button = 0;
    if (!s.buttonGroups)
        return;
    uint8_t number = 0;
    for (ButtonGroup* g = a.at(s.buttonGroups); g; g = a.at(g->next)) {
        ++number;
        CalArea& area = g->areaRecord;
        Map(area, t.measuredX, t.measuredY);
        if (area.mapped[2] > s.calMargin)
            continue;
        t.buttonGroup = number;
        uint8_t k = 0;
        for (const ButtonNode* b = a.at(g->buttons); b; b = a.at(b->next)) {
            ++k;
            if (s.packedConfig && Holds(s.packedConfig + b->entry, area.mapped[0], area.mapped[1])) {
                t.button = k;
                return;
            }
        }
        t.buttonGroup = 255;
        return;
    }
    const CalArea* c = FindCalArea(s, t.measuredX, t.measuredY);
    // The plain areas get half as much margin again, in whole numbers: a calMargin of 5 allows 5 +
    // 2 = 7.
    if (!c || c->mapped[2] > s.calMargin + s.calMargin / 2)
        t.buttonGroup = 255;
}

TouchTrack* NewTouchRecord(State& s) {
    EngineArena& a = s.arena();
    const uint32_t off = a.Take(kKeptRecords);
    if (!off)
        return nullptr;
    TouchTrack& t = *a.at(Ref<TouchTrack>(off));
    // Clearing comes first, since it would wipe the link to the record's own output filter set
    // below.
    t = TouchTrack{};
    t.output = a.ref(&t.outputFilter);
    ResetOutputFilter(t);
    return &t;
}

void CreateTouch(State& s, Candidate& region) {
    EngineArena& a = s.arena();
    TouchTrack* t = NewTouchRecord(s);
    if (!t)
        return;
    const RegionCentre& c = *CentreOf(s, region);
    t->regionMisses = region.misses;
    t->regionSolidShadows = region.solidShadows;
    t->regionOwnShadows = region.ownShadows;
    t->pass = region.marks;
    t->anchorX = t->measuredX = t->prevX = t->posX = t->predX = c.x;
    t->anchorY = t->measuredY = t->prevY = t->posY = t->predY = c.y;
    t->width = c.width;
    t->height = c.height;
    // Reads measuredX and measuredY, so it has to follow the position assignments.
    AssignCalArea(s, *t);
    t->area = c.area;
    // The region's polygon ends with the frame, so the touch needs one of its own. Without room
    // for it the record goes back, which is simple here because nothing links to it yet.
    Polygon* kept = KeepPolygon(a.at(region.polygon), a);
    if (!kept) {
        a.Give(kKeptRecords, a.ref(t).off);
        return;
    }
    t->polygon = a.ref(kept);
    // This is the region's offset, not a pair's. It marks the touch as matched, so GroupCandidates
    // does not coast it; the loops there that read match as a pair have already run.
    t->match = a.ref(&region).off;
    t->next = s.touches;
    s.touches = a.ref(t);
    QueueSample(s, *t, c.x, c.y, 0);
}

} // namespace panel::engine::engine6
