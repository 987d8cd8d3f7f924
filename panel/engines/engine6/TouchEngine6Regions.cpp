// TouchEngine6 regions and frame outputs: the frame's touch regions with
// their centres, the zone enable bytes, the requested views and the
// settling beams.
#include "TouchEngine6.h"

#include <algorithm>

namespace panel::engine::engine6 {

namespace {

// Turns the frame's raw regions into final ones with centres, and derives from shadows, regions
// and touches what the next steps need: a byte per zone row and column, the mask of requested
// views, and a settling mark on beams. FinishRegions merges, filters and centres the regions, then
// detaches their shadow lists but leaves the shadow use counts raised. The zone bytes and settling
// marks are read from those counts, while the view mask looks at the region list and touch speeds.
// While a region is being finished its area field changes meaning, from an area to the offset of
// its centre record.
bool Weak(const Shadow& s) { return s.flags & kShadowWeak; }
constexpr uint8_t kEdgeFlags = 0x40 | 0x80;

bool References(State& s, const Candidate& c, Ref<Shadow> sh) {
    EngineArena& a = s.arena();
    for (const ShadowRef* r = a.at(c.shadows); r; r = a.at(r->next))
        if (r->shadow == sh)
            return true;
    return false;
}

// A region whose run of beams reaches a depth above 76 in one of its own
// solid shadows.
bool HasDeepOwnShadow(State& s, const Candidate& c) {
    EngineArena& a = s.arena();
    const uint8_t* depth = a.at(s.frameLevels);
    for (const ShadowRef* r = a.at(c.shadows); r; r = a.at(r->next)) {
        const Shadow& sh = *a.at(r->shadow);
        // Shared, weak and edge shadows are no evidence for this region alone, and a shadow
        // without a first entry has no run of beams to look at.
        if (sh.useCount > 1 || Weak(sh) || (sh.flags & kEdgeFlags) || !sh.firstEntry)
            continue;
        // Entries of a run follow each other at kViewEntrySize; the 16-bit value at byte 14 of an
        // entry is the beam's index into the level table.
        for (uint32_t k = 0; k < sh.beamCount; ++k)
            if (depth[U16(PatternAt(s, sh.firstEntry + k * kViewEntrySize) + 14)] > 76)
                return true;
    }
    return false;
}

// Sets the settling bit of the entry's beam and zeroes bits 16 to 23 of its word. The entry must
// name a real beam: the end marks 0xFFFE and 0xFFFF would index the beam table, so callers test
// for them first.
void MarkEntry(State& s, PatternOff e) {
    uint32_t& w = s.arena().at(s.beams)[U16(PatternAt(s, e) + 14)];
    w = (w | kSettling) & ~0x00FF0000u;
}

} // namespace

// Works in three passes: merge close regions if superResponse is set, then filter each region and
// give it a centre, and last detach the shadow lists. Expects each region's area to be a plain
// area on entry.
void FinishRegions(State& s) {
    EngineArena& a = s.arena();
    if (s.superResponse) {
        // The merge distance in whole units: a pitch of 50 with pitchTenths 500 gives 35000 / 500
        // = 70, and boxes 70 or more apart stay separate. pitchTenths must not be zero.
        const int64_t M = uint32_t(s.pitch * 700) / s.pitchTenths;
        for (Candidate* R = a.at(s.regions); R; R = a.at(R->next)) {
            for (Candidate* O = a.at(R->next); O;) {
                Polygon* rp = a.at(R->polygon);
                const Polygon* op = a.at(O->polygon);
                if (BoxGap(*rp, *op) >= M) {
                    O = a.at(O->next);
                    continue;
                }
                // O's references are copied, not moved, because O gives back its own when it is
                // dropped. Each copy raises the use count, so the shadow stays in use through R.
                for (const ShadowRef* r = a.at(O->shadows); r; r = a.at(r->next)) {
                    // A shadow both regions hold must not be linked or counted twice for R.
                    if (References(s, *R, r->shadow))
                        continue;
                    const uint32_t off = a.Take(kTempVertices);
                    if (!off)
                        break;
                    auto* n = reinterpret_cast<ShadowRef*>(a.base() + off);
                    n->shadow = r->shadow;
                    n->next = R->shadows;
                    R->shadows = Ref<ShadowRef>(off);
                    ++a.at(r->shadow)->useCount;
                }
                // The corners are read before the old polygon is freed below. If no new polygon
                // can be had, R keeps its old box and still absorbs O.
                const int16_t x0 = std::min(rp->minX, op->minX), y0 = std::min(rp->minY, op->minY);
                const int16_t x1 = std::max(rp->maxX, op->maxX), y1 = std::max(rp->maxY, op->maxY);
                if (Polygon* box = AllocPolygon(4, a)) {
                    // The vertices form a ring: starting one after the entry vertex, four steps
                    // reach all of them and the entry vertex receives the last corner, (x0, y1).
                    PolygonVertex* v = a.at(a.at(box->vertex)->next);
                    const int16_t xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
                    for (int k = 0; k < 4; ++k, v = a.at(v->next)) {
                        v->x = xs[k];
                        v->y = ys[k];
                    }
                    *box = Polygon{x0, y0, x1, y1, box->vertex};
                    FreePolygon(rp, a);
                    R->polygon = a.ref(box);
                }
                Ref<Candidate>* link = &R->next;
                while (a.at(*link) != O)
                    link = &a.at(*link)->next;
                *link = O->next;
                DropCandidate(s, O);
                // Search again after R with its grown box.
                O = a.at(R->next);
            }
        }
    }

    // The list is detached and rebuilt from the survivors. During the loop `pending` holds regions
    // whose area is a plain number, and s.regions holds those whose area is already a centre
    // offset; the two must be read differently. Pushing at the head reverses the order.
    Ref<Candidate> pending = s.regions;
    s.regions = {};
    while (Candidate* R = a.at(pending)) {
        pending = R->next;
        const Polygon& p = *a.at(R->polygon);
        const int32_t w = p.maxX - p.minX, h = p.maxY - p.minY;
        auto drop = [&] { DropCandidate(s, R); };
        // A region with no shadow of its own, even after a recount, must not be longer than four
        // times its width: 30 by 120 passes, 30 by 130 is dropped.
        if (R->ownShadows == 0) {
            R->ownShadows = RecountOwnShadows(s, *R);
            if (R->ownShadows == 0 && (4 * w < h || 4 * h < w)) {
                drop();
                continue;
            }
        }
        if (R->misses) {
            // With 2 own and 5 solid shadows the limit is 7 / 2 = 3, so two misses pass and three
            // drop the region.
            if (R->misses >= (R->ownShadows + R->solidShadows) / 2) {
                drop();
                continue;
            }
            // The top two bits of the miss count serve as flags during the scan below. With both
            // set, it takes a solid shadow of types 1 to 3 and one of types 4 to 6 to bring the
            // value under 64.
            if (s.shadowViewsX)
                R->misses |= 0x40;
            if (s.shadowViewsY)
                R->misses |= 0x80;
            for (const ShadowRef* r = a.at(R->shadows); r && R->misses >= 0x3F; r = a.at(r->next)) {
                const Shadow& sh = *a.at(r->shadow);
                if (Weak(sh))
                    continue;
                const uint8_t type = sh.flags & 0x0F;
                if (type >= 1 && type <= 3)
                    R->misses &= uint8_t(~0x80);
                else if (type >= 4 && type <= 6)
                    R->misses &= uint8_t(~0x40);
            }
            // Five solid shadows outweigh the misses. With fewer, a flag still standing or the
            // lack of a deep own shadow drops the region.
            if (R->solidShadows < 5 && (R->misses >= 64 || !HasDeepOwnShadow(s, *R))) {
                drop();
                continue;
            }
        }
        const uint32_t coff = a.Take(kTempPolygons);
        if (!coff) {
            // No centre left: the regions not yet treated are given back.
            for (Candidate* c = R; c;) {
                // R still links to the rest of the pending list, so this walk covers both. The
                // next link is read before the candidate is given back.
                Candidate* after = a.at(c->next);
                DropCandidate(s, c);
                c = after;
            }
            break;
        }
        // The area is saved in the centre record first, because the field that held it is then
        // overwritten with the record's offset. CentreOf and ComputeRegionCentre depend on this
        // from here on.
        auto* centre = reinterpret_cast<RegionCentre*>(a.base() + coff);
        *centre = RegionCentre{0, 0, 0, 0, R->area};
        R->area = coff;
        // Its centre lines do not cross inside the box, so the region is doubtful and is dropped
        // if a much larger one is near. For an area of 100 the neighbour must exceed 800 and be
        // closer than neighbourReach.
        if (!ComputeRegionCentre(s, *R)) {
            bool crowded = false;
            for (const Candidate* o = a.at(pending); o && !crowded; o = a.at(o->next))
                crowded = uint64_t(o->area) > 8ull * centre->area && BoxGap(p, *a.at(o->polygon)) < s.neighbourReach;
            // Finished regions keep their area in the centre record, so this loop reads it there,
            // unlike the loop over the pending ones.
            for (const Candidate* o = a.at(s.regions); o && !crowded; o = a.at(o->next))
                crowded = uint64_t(CentreOf(s, *o)->area) > 8ull * centre->area &&
                          BoxGap(p, *a.at(o->polygon)) < s.neighbourReach;
            if (crowded) {
                // The centre block was taken in this loop and is returned here, before the region
                // itself is dropped.
                a.Give(kTempPolygons, coff);
                drop();
                continue;
            }
        }
        centre->width = int16_t(w);
        centre->height = int16_t(h);
        R->next = s.regions;
        s.regions = a.ref(R);
        if (s.overlay && s.overlay->detail == 4)
            s.overlay->AddPolygon(&p, a, 0xFEFFFFFFu);
    }
    for (Candidate* R = a.at(s.regions); R; R = a.at(R->next)) {
        // The recount needs the shadow list, so it comes before the list is cut off. The use
        // counts are not lowered, and the shadows go on counting as used for the zone bytes and
        // settling marks.
        R->ownShadows = RecountOwnShadows(s, *R);
        R->shadows = {};
        R->parts = {};
    }
}

// Places the centre at a weighted mean of the box centre and the points where centre lines of the
// region's own shadows cross. The area field must already hold the centre's offset. Returns false
// if two or more lines exist but none cross inside the box; the centre is then the plain box
// centre. With fewer than two lines that box centre is still pulled at the edge and the result is
// true.
bool ComputeRegionCentre(State& s, Candidate& region) {
    EngineArena& a = s.arena();
    RegionCentre& c = *CentreOf(s, region);
    const Polygon& p = *a.at(region.polygon);
    struct Line {
        uint32_t from, to;
        uint32_t tag;
    };
    // The carved records are read back as one array starting at `first`, so they must lie back to
    // back at exactly this size.
    static_assert(sizeof(Line) == 12);
    const uint32_t mark = a.low;
    const uint32_t first = a.low;
    uint32_t n = 0;
    for (const ShadowRef* r = a.at(region.shadows); r; r = a.at(r->next)) {
        const Shadow& sh = *a.at(r->shadow);
        // A count of exactly 1 means this region is the sole user; a shared shadow could draw the
        // centre towards another region.
        if (sh.useCount != 1 || (sh.flags & kEdgeFlags) || Weak(sh))
            continue;
        const uint8_t type = sh.flags & 0x0F;
        if (type < 1 || type > 6)
            continue;  // no centre line for the corner views
        const uint32_t off = a.CarveLow(sizeof(Line));
        if (!off)
            break;
        Line& l = *reinterpret_cast<Line*>(a.base() + off);
        // The line runs through the middle of the shadow on side A and on side B. The tag tells
        // the two axes apart when crossings are weighted.
        const int mA = (sh.nearA + sh.farA) / 2, mB = (sh.nearB + sh.farB) / 2;
        if (type <= 3)
            l = Line{PackPoint(mA, s.beamY0), PackPoint(mB, s.beamY1), 1};
        else
            l = Line{PackPoint(s.beamX1, mA), PackPoint(s.beamX0, mB), 4};
        ++n;
    }
    int32_t x = (p.minX + p.maxX) / 2, y = (p.minY + p.maxY) / 2;
    // Releases the carved lines early. They can still be read below, since nothing is carved again
    // before this function returns.
    a.low = mark;
    if (n >= 2) {
        const Line* lines = reinterpret_cast<const Line*>(a.base() + first);
        int64_t sx = 0, sy = 0, tx = 0, ty = 0;
        int32_t q = 0, pc = 0;
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = i + 1; j < n; ++j) {
                uint32_t pt;
                if (!IntersectLines(pt, lines[i].from, lines[i].to, lines[j].from, lines[j].to))
                    continue;
                const int px = PointX(pt), py = PointY(pt);
                // Crossings outside the box are ignored; those on its border count.
                if (px < p.minX || px > p.maxX || py < p.minY || py > p.maxY)
                    continue;
                if (lines[i].tag != lines[j].tag) {
                    sx += px;
                    sy += py;
                    ++q;
                } else {
                    tx += px;
                    ty += py;
                    ++pc;
                }
            }
        if (q + pc == 0) {
            c.x = int16_t(x);
            c.y = int16_t(y);
            return false;
        }
        // The box centre weighs 1, a crossing within one axis 2 and a crossing between axes 4. A
        // box centre of 100, one same-axis point at 103 and one mixed point at 106 give (100 + 206
        // + 424) / 7 = 104.
        x = int32_t((x + 2 * tx + 4 * sx) / (1 + 2 * pc + 4 * q));
        y = int32_t((y + 2 * ty + 4 * sy) / (1 + 2 * pc + 4 * q));
    }
    // Pull towards the outer side of a box at the frame's edge. The band
    // between the active bound and its inner bound is halfPitch wide, so the
    // division only runs when halfPitch is positive.
    auto pull = [&](int32_t v, int lo, int hi, int active0, int inner0, int inner1, int active1) {
        // Inside the band the weight of the outer side grows from a half to two thirds. For lo =
        // 30, hi = 90, an inner bound of 40 and halfPitch 20, e is 50 and v becomes (9000 + 150 *
        // 30) / 250 = 54, against a middle of 60. The value passed in is replaced, so crossings
        // have no say here.
        if (lo < inner0) {
            if (lo <= active0 || s.halfPitch <= 0)
                v = (hi + 2 * lo) / 3;
            else {
                const int32_t e = (inner0 - lo) * 100 / s.halfPitch;
                v = (100 * hi + (e + 100) * lo) / (e + 200);
            }
            // Keeps the pull within half a pitch of the middle of the box, which matters for wide
            // boxes.
            v = std::max(v, (lo + hi - s.pitch) / 2);
        } else if (hi > inner1) {
            if (hi >= active1 || s.halfPitch <= 0)
                v = (lo + 2 * hi) / 3;
            else {
                const int32_t e = (hi - inner1) * 100 / s.halfPitch;
                v = (100 * lo + (e + 100) * hi) / (e + 200);
            }
            v = std::min(v, (lo + hi + s.pitch) / 2);
        }
        return v;
    };
    x = pull(x, p.minX, p.maxX, s.activeX0, s.activeInnerX0, s.activeInnerX1, s.activeX1);
    y = pull(y, p.minY, p.maxY, s.activeY0, s.activeInnerY0, s.activeInnerY1, s.activeY1);
    c.x = int16_t(x);
    c.y = int16_t(y);
    return true;
}

// Writes one byte per row, then one per column: 0 where no shadow reaches, 1 where the shadows
// found are all weak or in use, 15 where a solid shadow is still free, and 31 for a whole axis
// without a view.
void UpdateZoneEnables(State& s, View* xView, View* yView) {
    EngineArena& a = s.arena();
    if (!s.zoneEnable)
        return;
    uint8_t* enable = a.at(s.zoneEnable);
    // Clearing first lets the early returns below leave the remaining bytes at 0.
    std::fill(enable, a.at(s.zoneEnableEnd), uint8_t(0));
    const ZoneCell* cells = a.at(s.zoneCells);
    const uint32_t cellCount = (s.zoneCellsEnd.off - s.zoneCells.off) / uint32_t(sizeof(ZoneCell));
    auto axis = [&](View* v, uint32_t count, uint8_t* bytes, bool columns) {
        if (!v) {
            std::fill(bytes, bytes + count, uint8_t(31));
            return;
        }
        if (!v->lastShadow || count == 0)
            return;
        const Shadow* p = a.at(v->firstShadow);
        const Shadow* last = a.at(v->lastShadow);
        for (uint32_t k = 0; k < count; ++k) {
            // The cell count is the product as a byte: a wrapped grid has
            // fewer cells than rows × columns, and the missing ones stay 0.
            const uint32_t cell = columns ? k : k * s.zoneCols;
            if (cell >= cellCount)
                return;
            const uint8_t* rec = PatternAt(s, cells[cell].record);
            // A column is judged by its cell in the first row, a row by its cell in the first
            // column. The bounds come from the cell's record, with separate offsets for x and y.
            const int lo = S16(rec + (columns ? 24 : 26)), hi = S16(rec + (columns ? 28 : 30));
            // p moves forward only, across all cells, so the cells and the shadows must both be in
            // ascending order.
            while (p <= last && p->farA < lo && p->farB < lo)
                ++p;
            if (p > last)
                return;
            if (p->nearA > hi && p->nearB > hi)
                continue;
            if (!Weak(*p) && p->useCount == 0) {
                bytes[k] = 15;
                continue;
            }
            bytes[k] = 1;
            // The first overlapping shadow is weak or used, but a later one over the same cell may
            // still be free and raise the byte to 15.
            for (const Shadow* q = p + 1; q <= last; ++q) {
                if (q->nearA > hi && q->nearB > hi)
                    break;
                if (Weak(*q) || q->useCount)
                    continue;
                bytes[k] = 15;
                break;
            }
        }
    };
    axis(xView, s.zoneCols, enable + s.zoneRows, true);
    axis(yView, s.zoneRows, enable, false);
}

// Chooses the views to ask for, with the X views in the low four bits and the Y views in the high
// four. P is the mask from the previous call and drives both the idle rotation and the speed
// limit.
void UpdateRequestedViews(State& s) {
    EngineArena& a = s.arena();
    const uint8_t P = s.requestedViewMask;
    if (s.axisMask == 0) {
        s.requestedViewMask = 0xFF;
        return;
    }
    // While the hold lasts the mask is left alone. The countdown stops at 0: a hold of 30 with an
    // interval of 8 becomes 22, and a hold of 5 becomes 0.
    if (s.viewHold) {
        s.viewHold = s.viewHold > s.frameInterval ? uint16_t(s.viewHold - s.frameInterval) : 0;
        return;
    }
    uint8_t mask;
    const Candidate* first = a.at(s.regions);
    if (!first) {
        // Without regions the mask rotates from call to call: 3, 5, 9 and back to 3 on X, the same
        // pattern shifted by four bits on Y. A step beyond the views present falls back to the
        // first: with viewsInX = 7, 5 would lead to 9 and so gives 3.
        const uint8_t x = s.viewsInX & P, y = s.viewsInY & P;
        uint8_t xp = x == 3 ? 5 : x == 5 ? 9 : 3;
        if (xp > s.viewsInX)
            xp = 3;
        uint8_t yp = y == 0x30 ? 0x50 : y == 0x50 ? 0x90 : 0x30;
        if (yp > s.viewsInY)
            yp = 0x30;
        mask = uint8_t(xp | yp);
        // A larger matrix gets a second group of views on top: 3 is joined by 4, 5 by 8 and 9 by
        // 3, again falling back to 3 if the view is not there.
        if (s.matrixCols > 2 || s.matrixRows > 2) {
            uint8_t xa = xp == 3 ? 4 : xp == 5 ? 8 : 3;
            if (xa > s.viewsInX)
                xa = 3;
            uint8_t ya = yp == 0x30 ? 0x40 : yp == 0x50 ? 0x80 : 0x30;
            if (ya > s.viewsInY)
                ya = 0x30;
            mask |= uint8_t(xa | ya);
        }
        // Idle frames scan the rotating views whatever the touches do.
        s.requestedViewMask = mask;
        return;
    } else if (!first->next) {
        const Polygon& p = *a.at(first->polygon);
        // A single region overlapping the Y band reduces the X views to 3, and one overlapping the
        // X band reduces the Y views to 0x30; both together give 0x33.
        const bool inY = p.maxY >= s.edgeBandY0 && p.minY <= s.edgeBandY1;
        const bool inX = p.maxX >= s.edgeBandX0 && p.minX <= s.edgeBandX1;
        mask = inY ? (inX ? 0x33 : 0xF3) : (inX ? 0x3F : 0xFF);
    } else {
        mask = 0xFF;
    }
    // A narrowed mask stands only while some touch moves fast.
    if (mask != 0xFF) {
        // The limit depends on whether the last mask was the full one. Squared speeds are compared
        // in 64 bits, which saves the root: 300 and 400 give 250000.
        const int64_t limit = P == 0xFF ? s.viewSpeedSqAll : s.viewSpeedSq;
        bool fast = false;
        for (const TouchTrack* t = a.at(s.touches); t && !fast; t = a.at(t->next))
            fast = int64_t(t->velocityX) * t->velocityX + int64_t(t->velocityY) * t->velocityY > limit;
        if (!fast)
            mask = 0xFF;
    }
    s.requestedViewMask = mask;
}

// Marks the beams of each shadow in use, plus up to three neighbours on either side, stopping at
// the end marks of the view's entries.
void MarkSettlingBeams(State& s) {
    EngineArena& a = s.arena();
    for (const View* v = a.at(s.shadowViews); v; v = a.at(v->nextShadowView)) {
        if (!v->lastShadow)
            continue;
        for (const Shadow* h = a.at(v->firstShadow); h <= a.at(v->lastShadow); ++h) {
            if (!h->useCount)
                continue;
            if (h->firstEntry) {
                PatternOff e = h->firstEntry;
                // Looks at the entry before e first and steps onto it only if it is not the start
                // mark 0xFFFE.
                for (int k = 0; k < 3 && U16(PatternAt(s, e - kViewEntrySize) + 14) != 0xFFFE; ++k) {
                    e -= kViewEntrySize;
                    MarkEntry(s, e);
                }
                e = h->firstEntry;
                // Leaves e just past the run, where the next loop carries on towards the end mark
                // 0xFFFF.
                for (uint32_t k = 0; k < h->beamCount; ++k, e += kViewEntrySize)
                    MarkEntry(s, e);
                for (int k = 0; k < 3 && U16(PatternAt(s, e) + 14) != 0xFFFF; ++k, e += kViewEntrySize)
                    MarkEntry(s, e);
            } else {
                // A used shadow without a first entry has no run to follow, so up to three beams
                // at the end of the view are marked, walking backwards.
                PatternOff e = v->lastEntry;
                for (int k = 0; k < 3 && U16(PatternAt(s, e) + 14) != 0xFFFE; ++k, e -= kViewEntrySize)
                    MarkEntry(s, e);
            }
        }
    }
}

} // namespace panel::engine::engine6
