// Stages 1 and 5 of the type-4 engine: ageing of the touches, matching of
// the frame's regions, continuation, states, ids and output points.
#include "TouchEngine4.h"

#include "PenFilter.h"
#include "ScanPattern.h"

#include <algorithm>
#include <cstdlib>

namespace panel::engine::engine4 {

namespace {

// Carries touches from one frame to the next. AgeTouches ages the list; TrackTouches then pairs
// touches with nearby regions, settles who gets which region, builds regions for touches left
// without one, and updates positions, states, points and ids. A touch and its region refer to each
// other through region and links, and a region nobody holds starts a new touch. The pairs field of
// a touch has two uses: head of its pair list while matching, later the offset of a trail point.
// Pairs are scratch and are gone once a.low drops back to engineWord[0].
struct MatchPair {
    // Squared distance, so it is compared only with squared limits or with other pairs.
    uint32_t dist;
    Ref<Candidate> region;
    Ref<TouchTrack> touch;
    // Threads the pairs of one touch, starting at its pairs field; next threads the pairs of the
    // whole frame.
    Ref<MatchPair> nextOfTouch;
    Ref<MatchPair> next;
};
static_assert(sizeof(MatchPair) == 20);

// In a region, area is the offset of its RegionShape and not a size, and links is the offset of
// the touch that holds it, 0 while it is free.
const RegionShape& Shape(Engine& e, const Candidate& r) { return *e.arena.at(Ref<RegionShape>(r.area)); }
TouchTrack* Holder(Engine& e, const Candidate& r) { return e.arena.at(Ref<TouchTrack>(r.links)); }

void FreePoints(Engine& e, TouchTrack& t) { t.points = TrimPointRing(t.points, e.arena, false); }


// Puts the id at the tail of the free ring, while new ids are taken at the head, so a returned id
// is reused last. With a limit of 10, head 8 and 3 free ids it lands in slot (8 + 3) % 10 = 1. 255
// means no id, which makes a second call harmless to the ring.
void ReturnId(Engine& e, TouchTrack& t) {
    State& st = e.st;
    if (t.id == 255)
        return;
    if (uint8_t* ring = e.at(st.freeIds); ring && st.touchLimit && st.freeIdCount < st.touchLimit) {
        ring[(st.freeIdHead + st.freeIdCount) % st.touchLimit] = t.id;
        ++st.freeIdCount;
    }
    t.id = 255;
}

// Gives back what the touch owns before the touch record itself, because the record holds the
// offsets. It does not unlink the touch from st.touches or return its id.
void FreeTouch(Engine& e, TouchTrack& t) {
    EngineArena& a = e.arena;
    if (Polygon* p = a.at(t.polygon))
        FreeKeptPolygon(p, a);
    t.polygon = {};
    FreePoints(e, t);
    if (t.filter)
        a.Give(kKeptRecords, t.filter.off);
    t.filter = {};
    a.Give(kKeptRecords, a.ref(&t).off);
}

void RaisePeak(Engine& e) {
    if (DebugOverlay* o = e.Overlay(); o && o->detail == 4)
        o->RaisePeakUse(e.arena);
}

// Sets both directions but does not release earlier partners: a caller that moves a touch must
// clear the old region's links or bind that region to another touch.
void Bind(Engine& e, TouchTrack& t, Candidate& r) {
    t.region = e.arena.ref(&r);
    r.links = e.arena.ref(&t).off;
}

// Wraps a polygon as a region and pushes it on the front of st.regions. On success the region
// refers to the polygon itself, not to a copy; on null the caller still has to free the polygon.
// Regions made after CollectMatchPairs have no pairs.
Candidate* MakeRegion(Engine& e, Polygon* p, uint32_t counters) {
    EngineArena& a = e.arena;
    const uint32_t off = a.Take(kTempEdges);
    if (!off)
        return nullptr;
    RegionShape* s = ShapeOf(e, *p, uint32_t(PolygonArea(p, a)));
    if (!s) {
        a.Give(kTempEdges, off);
        return nullptr;
    }
    auto* r = reinterpret_cast<Candidate*>(a.base() + off);
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->SetCounters(counters);
    r->polygon = a.ref(p);
    r->area = a.ref(s).off;
    r->next = e.st.regions;
    e.st.regions = a.ref(r);
    return r;
}

// Pairs a touch with each region whose centre lies in a square window around its predicted
// position. The records come from the frame data buffer first and then from the low end of the
// arena, so the frame data is overwritten here and cannot be read afterwards.
void CollectMatchPairs(Engine& e, Ref<MatchPair>& all) {
    State& st = e.st;
    EngineArena& a = e.arena;
    const int A = st.pitch;
    const uint32_t frameRecords = st.frameDataBytes / 20;
    uint32_t used = 0;
    auto take = [&]() -> MatchPair* {
        uint32_t off = used < frameRecords ? st.frameData.off + 20 * used++ : a.CarveLow(20);
        return off ? reinterpret_cast<MatchPair*>(a.base() + off) : nullptr;
    };
    all = {};
    for (TouchTrack* t = a.at(st.touches); t; t = a.at(t->next)) {
        // Must be cleared for the touch even if no region is near: the field still holds a trail
        // point offset from the last frame.
        t->pairs = 0;
        t->region = {};
        // The window grows with speed up to 15 pitches, plus 4 pitches always. A touch with up to
        // 4 hits has an unreliable speed, so its value is averaged with a share that shrinks per
        // hit. With pitch 10, speed 0 and 1 hit: 3 * 150 / 4 = 112, halved to 56, so half is 96;
        // the same touch after 5 hits gets 40.
        int w = std::min(15 * A, 8 * t->speed);
        if (t->hits <= 4)
            w = (w + (((4 - t->hits) * 15 * A) >> 2)) >> 1;
        const int half = w + 4 * A;
        for (Candidate* r = a.at(st.regions); r; r = a.at(r->next)) {
            const RegionShape& s = Shape(e, *r);
            const int dx = s.centreX - t->predX, dy = s.centreY - t->predY;
            if (std::abs(dx) > half || std::abs(dy) > half)
                continue;
            MatchPair* m = take();
            // Leaves only this touch's region loop, so the touches after it still get their fields
            // reset.
            if (!m)
                break;
            m->dist = uint32_t(dx * dx + dy * dy);
            m->region = a.ref(r);
            m->touch = a.ref(t);
            // Both lists ascending, a new pair behind equal ones.
            Ref<MatchPair>* link = reinterpret_cast<Ref<MatchPair>*>(&t->pairs);
            while (*link && a.at(*link)->dist <= m->dist)
                link = &a.at(*link)->nextOfTouch;
            m->nextOfTouch = *link;
            *link = a.ref(m);
            link = &all;
            while (*link && a.at(*link)->dist <= m->dist)
                link = &a.at(*link)->next;
            m->next = *link;
            *link = a.ref(m);
        }
    }
}

MatchPair* Nearest(Engine& e, const TouchTrack& t) { return e.arena.at(Ref<MatchPair>(t.pairs)); }

// Shares out the regions in passes, from the clear cases to the doubtful ones. Later passes favour
// touches in state 3, which hold an id, and may take a region from its holder. Touches still
// without a region go to ContinueUnmatched.
void AssignRegions(Engine& e, Ref<MatchPair> all) {
    State& st = e.st;
    EngineArena& a = e.arena;
    const uint32_t r2 = uint32_t(4 * st.pitch) * (4 * st.pitch);
    auto region = [&](const MatchPair& m) { return a.at(m.region); };
    auto stepOne = [&](bool anyState) {
        for (MatchPair* m = a.at(all); m; m = a.at(m->next)) {
            TouchTrack& t = *a.at(m->touch);
            Candidate& r = *region(*m);
            // The frame list is ascending, so the closest pair is served first. A pair that is not
            // the touch's nearest counts only within 4 pitches. The first call leaves out states
            // above 3, so that an ended touch cannot take a region from a live one.
            if ((anyState || t.state <= 3) && !t.region && !r.links && (Nearest(e, t) == m || m->dist < r2))
                Bind(e, t, r);
        }
    };
    stepOne(false);
    for (TouchTrack* t = a.at(st.touches); t; t = a.at(t->next)) {
        MatchPair* n = Nearest(e, *t);
        if (t->state != 3 || t->region || !n)
            continue;
        Candidate& R = *region(*n);
        if (!R.links) {
            Bind(e, *t, R);
            continue;
        }
        TouchTrack& u = *Holder(e, R);
        // The holder gives way only if even its own nearest pair is farther than a third of this
        // squared distance. With n->dist 900 the bound is 300: a holder at 200 stays, one at 400
        // moves to its nearest free region, if it has one.
        const uint32_t b = n->dist / 3;
        bool moved = false;
        for (MatchPair* m = Nearest(e, u); m && m->dist > b; m = a.at(m->nextOfTouch))
            if (!region(*m)->links) {
                Bind(e, u, *region(*m));
                Bind(e, *t, R);
                moved = true;
                break;
            }
        // With no free region for the holder, it loses this one only if it is less than half as
        // old and has less support. It may still find another in the next pass.
        if (!moved && r2 >= b && u.age < t->age / 2 && u.quality < t->quality && u.quality < 3) {
            u.region = {};
            Bind(e, *t, R);
        }
    }
    stepOne(true);
    for (TouchTrack* t = a.at(st.touches); t; t = a.at(t->next)) {
        Candidate* P = a.at(t->region);
        // A region with fewer than 2 own counts is weak support, so the touch changes to a free
        // one nearby with at least 2 more.
        if (t->state != 3 || !P || P->ownCount >= 2)
            continue;
        const Polygon& pp = *a.at(P->polygon);
        for (MatchPair* m = Nearest(e, *t); m; m = a.at(m->nextOfTouch)) {
            Candidate& Q = *region(*m);
            if (Q.links || Q.ownCount <= P->ownCount + 1)
                continue;
            const Polygon& qp = *a.at(Q.polygon);
            // Distance between two ranges, 0 when they meet: 0..10 and 15..20 give 5. The gaps of
            // both axes are added.
            auto gap = [](int lo1, int hi1, int lo2, int hi2) { return hi1 < lo2 ? lo2 - hi1 : hi2 < lo1 ? lo1 - hi2 : 0; };
            if (gap(pp.minX, pp.maxX, qp.minX, qp.maxX) + gap(pp.minY, pp.maxY, qp.minY, qp.maxY) > 4 * st.pitch)
                continue;
            // Without this the weak region would still name the touch as holder and update it a
            // second time; freed, it starts a touch of its own.
            P->links = 0;
            Bind(e, *t, Q);
            break;
        }
    }
    // Touches older than 1000 get a further chance: the holder is moved away even when it is the
    // closer one, provided a free region with more than 1 own count lies within twice the squared
    // distance.
    for (TouchTrack* t = a.at(st.touches); t; t = a.at(t->next)) {
        MatchPair* n = Nearest(e, *t);
        if (t->state != 3 || t->region || !n || t->age <= 1000)
            continue;
        Candidate& R = *region(*n);
        TouchTrack* u = Holder(e, R);
        if (!u)
            continue;
        for (MatchPair* m = Nearest(e, *u); m; m = a.at(m->nextOfTouch)) {
            Candidate& q = *region(*m);
            if (!q.links && m->dist < 2 * n->dist && q.ownCount > 1) {
                Bind(e, *u, q);
                Bind(e, *t, R);
                break;
            }
        }
    }
    // Last resort for old touches: the nearest free region in the window with at least 3 own
    // counts, with no further distance test.
    for (TouchTrack* t = a.at(st.touches); t; t = a.at(t->next)) {
        if (t->state != 3 || t->region || !t->pairs || t->age <= 1000)
            continue;
        for (MatchPair* m = Nearest(e, *t); m; m = a.at(m->nextOfTouch))
            if (!region(*m)->links && region(*m)->ownCount >= 3) {
                Bind(e, *t, *region(*m));
                break;
            }
    }
}

// Looks for evidence of a lost touch at its predicted place, one candidate per axis. Two
// candidates are crossed into a region; if that fails, or only one exists, a single candidate with
// at least 3 own counts can stand in. A touch that gets nothing stays unmatched and coasts in
// TrackTouches.
void ContinueUnmatched(Engine& e) {
    State& st = e.st;
    EngineArena& a = e.arena;
    const int A = st.pitch;
    for (TouchTrack* t = a.at(st.touches); t; t = a.at(t->next)) {
        if (t->region || t->state > 6)
            continue;
        Box16 b;
        b.x0 = int16_t(t->predX - t->width / 2);
        b.y0 = int16_t(t->predY - t->height / 2);
        // Adding the full width keeps odd sizes: predX 10 and width 5 give 8..13, while adding
        // width / 2 would end at 12.
        b.x1 = int16_t(b.x0 + t->width);
        b.y1 = int16_t(b.y0 + t->height);
        Candidate* cx = FindOrMakeCandidate(e, b, false);
        Candidate* cy = FindOrMakeCandidate(e, b, true);
        if (cx && cx->links)
            cx = nullptr;
        if (cy && cy->links)
            cy = nullptr;
        Candidate* one = nullptr;
        bool yOne = false;
        if (cx && cy) {
            // Below 3 together, neither could pass the single-candidate limit of 3 either.
            if (cx->ownCount + cy->ownCount < 3)
                continue;
            const int sx = cx->ownCount + cx->viewCount, sy = cy->ownCount + cy->viewCount;
            bool done = false;
            if ((cx->missCount < sx || sx >= 4) && (cy->missCount < sy || sy > 3)) {
                int m = st.cand5HalfA;
                if (cx->viewCount < 3 || cy->viewCount < 3)
                    m /= 2;
                Polygon& xp = *a.at(cx->polygon);
                Polygon& yp = *a.at(cy->polygon);
                if (yp.maxX > xp.minX - m && yp.minX < xp.maxX + m && yp.maxY > xp.minY - m && yp.minY < xp.maxY + m) {
                    // Each polygon moves across the other as the link alignment does.
                    auto offset = [](int aMin, int aMax, int bMin, int bMax) {
                        if (aMax < bMax && aMin < bMin)
                            return std::min(bMin - aMin, bMax - aMax);
                        if (aMax >= bMax && bMin < aMin)
                            return std::max(bMax - aMax, bMin - aMin);
                        return 0;
                    };
                    const int ky = offset(yp.minX, yp.maxX, xp.minX, xp.maxX);
                    const int kx = offset(xp.minY, xp.maxY, yp.minY, yp.maxY);
                    MovePolygon(yp, ky, 0, a);
                    MovePolygon(xp, 0, kx, a);
                    Polygon* P = IntersectPolygons(&yp, &xp, e.Clip());
                    if (P) {
                        if (DebugOverlay* o = e.Overlay(); o && o->detail == 4)
                            o->AddPolygon(P, a, 0xAFFF0000);
                        const int d = std::abs(t->predX - (P->minX + P->maxX) / 2) +
                                      std::abs(t->predY - (P->minY + P->maxY) / 2);
                        // A crossing within 4 pitches of the prediction is enough by itself; up to
                        // 15 pitches both candidates need own counts.
                        if (d < 4 * A || (d < 15 * A && cx->ownCount && cy->ownCount)) {
                            Candidate* r = MakeRegion(e, P, cy->Counters() + cx->Counters());
                            if (!r) {
                                FreePolygon(P, a);
                                return;
                            }
                            Bind(e, *t, *r);
                            done = true;
                        } else {
                            FreePolygon(P, a);
                        }
                    }
                    // The polygons were shifted in place, so a failed crossing must shift them
                    // back before the single-candidate choice below measures them.
                    if (!done) {
                        MovePolygon(yp, -ky, 0, a);
                        MovePolygon(xp, 0, -kx, a);
                    }
                }
            }
            if (done)
                continue;
            const Polygon& xp = *a.at(cx->polygon);
            const Polygon& yp = *a.at(cy->polygon);
            // The candidate with more own counts wins. On a tie the sizes decide: cy is taken if
            // cx's polygon is at least as tall as cy's is wide.
            if (cy->ownCount > cx->ownCount ||
                (cy->ownCount == cx->ownCount && xp.maxY - xp.minY >= yp.maxX - yp.minX)) {
                one = cy->ownCount >= 3 ? cy : nullptr;
                yOne = true;
            } else {
                one = cx->ownCount >= 3 ? cx : nullptr;
            }
        } else if (cx && cx->ownCount >= 3) {
            one = cx;
        } else if (cy && cy->ownCount >= 3) {
            one = cy;
            yOne = true;
        }
        if (!one)
            continue;
        const Polygon& op = *a.at(one->polygon);
        const int d = std::abs(t->predX - (op.minX + op.maxX) / 2) + std::abs(t->predY - (op.minY + op.maxY) / 2);
        // Kept if the centre is nearer than 5/4 pitch or nearer than half the speed. With pitch 10
        // a slow touch may be 12 away, one with speed 40 up to 19.
        if (2 * d >= 5 * A / 2 && 2 * d >= t->speed)
            continue;
        // If another unmatched touch is also expected within 4 pitches of this candidate, it could
        // belong to either, so it is not used for this one.
        bool other = false;
        for (TouchTrack* u = a.at(st.touches); u && !other; u = a.at(u->next))
            other = u != t && !u->region && u->state < 7 &&
                    PointToBoxDistance(u->predX, u->predY, BoxOf(op)) <= 4 * A;
        if (other)
            continue;
        // The region gets its own polygon, since the candidate keeps using the original.
        Polygon* copy = ClonePolygon(&op, a);
        if (!copy)
            continue;
        if (DebugOverlay* o = e.Overlay(); o && o->detail == 4)
            o->AddPolygon(copy, a, 0xAFFF0000);
        // The added 0x40 or 0x80 marks a one-axis region, from cy or cx. UpdateTouchPosition and
        // UpdateTouchState test regionKind against these limits.
        Candidate* r = MakeRegion(e, copy, one->Counters() + (yOne ? 0x40u : 0x80u));
        if (!r) {
            FreePolygon(copy, a);
            return;
        }
        Bind(e, *t, *r);
    }
}

} // namespace

// Marks the beams around shadows that belong to a region or a touch as held. It reads the frame's
// shadows, so it has to run before TrackTouches lowers a.low.
void QuietUsedShadows(Engine& e) {
    State& st = e.st;
    EngineArena& a = e.arena;
    uint32_t* beams = e.Beams();
    auto quiet = [&](const uint8_t* p) {
        // Clears bits 16 to 23 of the beam word and sets the held flag; the other bits keep their
        // values.
        uint32_t& w = beams[Entry{p}.beam()];
        w = (w & ~0x00FF0000u) | kHeld;
    };
    // A shadow no region uses still quiets its beams while it crosses a
    // tracked touch: left to time out, the beams would learn the finger as
    // clear glass, and a still finger near a border (where some views'
    // shadows make no candidate) was lost after the release time.
    auto underTouch = [&](const Shadow& s, const ScanView& v, bool yAxis) {
        ShadowStrip strip;
        MakeShadowStrip(e, strip, s, v);
        for (const TouchTrack* t = a.at(st.touches); t; t = a.at(t->next)) {
            if (t->state > 3)
                continue;
            const Box16 box{int16_t(t->x - t->width / 2), int16_t(t->y - t->height / 2),
                            int16_t(t->x + t->width / 2), int16_t(t->y + t->height / 2)};
            if ((yAxis ? BoxOutsideStripY(box, strip) : BoxOutsideStripX(box, strip)) == 0)
                return true;
        }
        return false;
    };
    for (ScanView* v : {a.at(st.xChain), a.at(st.yChain)}) {
        const bool yAxis = v && v == a.at(st.yChain);
        for (; v; v = a.at(v->nextChained)) {
            const uint8_t* first = e.P(v->firstEntry);
            const uint8_t* last = e.P(v->lastEntry);
            Shadow* s = a.at(v->firstShadow);
            for (Shadow* end = s ? a.at(v->lastShadow) + 1 : nullptr; s && s < end; ++s) {
                if (s->useCount == 0 && !underTouch(*s, *v, yAxis))
                    continue;
                if (!s->firstEntry) { // an end-edge shadow without a run
                    // Without a run to centre on, the last three entries of the view are taken, or
                    // fewer if the view is shorter.
                    for (const uint8_t* p = std::max(first, last - 32); p <= last; p += 16)
                        quiet(p);
                    continue;
                }
                const uint8_t* f = e.P(s->firstEntry);
                const int blocked = s->blocked & 0x7FFF;
                // Up to 3 entries before, the blocked ones, up to 3 after.
                const uint8_t* from = f - std::min<ptrdiff_t>(3, (f - first) / 16) * 16;
                // With the first blocked entry at 10 and 2 blocked, the range is 7 to 14, cut off
                // at the ends of the view.
                const uint8_t* to = std::min(f + 16 * (blocked == 0 ? 2 : blocked + 2), last);
                for (const uint8_t* p = from; p <= to; p += 16)
                    quiet(p);
            }
        }
    }
}

namespace {

// Moves the touch to its region's centre and derives average, speed and prediction. While flags is
// 0 the values are taken over unsmoothed, so a touch not yet accepted has speed 0 and predicts its
// own place. regionKind must already be that of the new region.
void UpdateTouchPosition(Engine& e, const Candidate& r, TouchTrack& t) {
    const RegionShape& s = Shape(e, r);
    if (t.flags == 0) {
        t.anchorX = t.x = t.avgX = t.predX = s.centreX;
        t.anchorY = t.y = t.avgY = t.predY = s.centreY;
        t.speed = 0;
        t.width = s.width;
        t.height = s.height;
        t.area = s.area;
        return;
    }
    int b = s.centreX, c = s.centreY;
    // One-axis regions: the other axis from the touch's and the region's extents.
    auto blend = [](int centre, int size, int pos, int16_t& own) {
        // g..m is the region and h..l the touch. If the region reaches past one end only, its far
        // edge may follow at most twice as far as the near edge moved: touch 15..25 and region
        // 2..22 give a low edge of max(2, 15 - 6) = 9 and a centre of 15 instead of 12. A region
        // that covers the touch leaves it in place.
        const int g = centre - size / 2, m = g + size;
        const int h = pos - own / 2, l = h + own;
        if (g < h)
            return l >= m ? (std::max(g, h + 2 * (m - l)) + m) / 2 : pos;
        if (l < m)
            return (std::min(l + 2 * (g - h), m) + g) / 2;
        // The region lies inside the touch, so size and position move halfway: touch 10..30 and
        // region 12..18 give size 13 and position 17.
        own = int16_t((own + size) / 2);
        return (pos + centre) / 2;
    };
    if (t.regionKind < 0x40) {
        t.width = s.width;
        t.height = s.height;
        t.area = s.area;
    } else if (t.regionKind < 0x80) {
        t.height = s.height;
        b = blend(s.centreX, s.width, t.x, t.width);
    } else {
        t.width = s.width;
        c = blend(s.centreY, s.height, t.y, t.height);
    }
    t.x = int16_t(b);
    t.y = int16_t(c);
    // The average must move first, as speed and prediction use its new value. With avgX 100 and b
    // 110 the average becomes 105 and predX 220 - 105 = 115.
    t.avgX = int16_t((t.avgX + b) / 2);
    t.avgY = int16_t((t.avgY + c) / 2);
    t.speed = int16_t((VectorLength(e, b - t.avgX, c - t.avgY) + t.speed) / 2);
    t.predX = int16_t(2 * b - t.avgX);
    t.predY = int16_t(2 * c - t.avgY);
    // stillTime counts while the touch stays within 2 pitches of its anchor, both axes added. It
    // stops at killTime, which UpdateTouchState reads as a touch that has been still too long.
    if (std::abs(c - t.anchorY) + std::abs(b - t.anchorX) > 2 * e.st.pitch) {
        t.anchorX = int16_t(b);
        t.anchorY = int16_t(c);
        t.stillTime = 0;
    } else if (t.stillTime < e.st.killTime) {
        t.stillTime += e.st.frameInterval;
    }
}

// Updates the touch that holds the region, or starts one for a free region. If no record can be
// had, the region is dropped for this frame.
void CreateOrUpdateTouch(Engine& e, Candidate& r) {
    State& st = e.st;
    EngineArena& a = e.arena;
    TouchTrack* t = Holder(e, r);
    if (t) {
        t->quality = r.ownCount;
        // Has to precede UpdateTouchPosition, which picks the measured axis by it.
        t->regionKind = r.missCount;
        UpdateTouchPosition(e, r, *t);
        if (t->hits < 255)
            ++t->hits;
        t->misses = 0;
        if (t->age < 0x7FFF)
            t->age = uint16_t(t->age + st.frameInterval);
        // The region's polygon does not outlive the frame, so the touch swaps its old kept polygon
        // for a kept version of the new one.
        if (Polygon* old = a.at(t->polygon))
            FreeKeptPolygon(old, a);
        t->polygon = a.ref(KeepPolygon(a.at(r.polygon), a));
    } else {
        const uint32_t off = a.Take(kKeptRecords);
        if (!off)
            return;
        t = reinterpret_cast<TouchTrack*>(a.base() + off);
        StartTouch(*t, r, Shape(e, r), r.ownCount, a);
        t->next = st.touches;
        st.touches = a.ref(t);
    }
    if (DebugOverlay* o = e.Overlay(); o && o->detail >= 2) {
        o->FindTouchItem(t, t->id, t->state);
        o->AppendTrailSample(t->x, t->y, st.frameInterval);
    }
}

// Steps a matched touch on: 0 is new, 1 is confirmed by repeated hits, 2 waits for an id, 3 has
// one, 4 has lost its flag. Bit 0 of flags means accepted as a touch. A single call can go from 0
// to 2, since the flag is decided between the two state steps.
void UpdateTouchState(Engine& e, TouchTrack& t) {
    const State& st = e.st;
    const bool quick = st.superResponse;
    if (t.state == 0 && (quick || (t.hits > 1 && (t.age > 20 || t.hits > 2))))
        t.state = 1;
    const bool areaOk = t.area >= st.smallestArea && t.area <= st.largestArea;
    const bool still = st.killTime != 0 && t.stillTime >= st.killTime;
    if (t.flags & 1) {
        // In state 0 a wrong area is tolerated; standing still too long clears the flag in any
        // state.
        if (still || (t.state != 0 && !areaOk))
            t.flags &= ~1;
    } else if (!still && areaOk && t.quality != 0) {
        bool set = false;
        if (quick) {
            set = t.regionKind == 0 || (t.regionKind >= 0x40 && t.age > 60 && t.hits > 5) ||
                  (t.regionKind < 0x40 && t.age > 20 && t.hits > 2);
        } else if (t.quality < 5 || t.regionKind >= 0x40) {
            if (t.regionKind != 0)
                set = t.hits > 3 && t.quality > 2 && (t.regionKind < 0x40 || t.age > 60);
            else
                set = t.quality > 2 || (t.hits > 3 && t.age > 20);
        } else {
            set = true;
        }
        if (set)
            t.flags = 1;
    }
    if (t.state == 1 && (t.flags & 1))
        t.state = 2;
    else if ((t.state == 2 || t.state == 3) && !(t.flags & 1))
        t.state = 4;
}

} // namespace

int32_t VectorLength(const Engine& e, int x, int y) {
    const uint8_t* cosines = e.P(e.st.cosineTable);
    // The tables come from the device: a zero cosine falls back to 45
    // degrees instead of dividing by 0.
    const int cos45 = ReadU16(cosines + 90);
    // 11585 is the cosine of 45 degrees with 14 fraction bits, 0.7071 * 16384.
    return panel::engine::VectorLength(x, y, cosines, e.P(e.st.angleTable), cos45 ? cos45 : 11585);
}

ReleasedPoint* FindReleasedPoint(Engine& e, int x, int y) {
    return panel::engine::FindReleasedPoint(e.st.released, e.arena, x, y, e.st.track[6]);
}

// Hands the shared ageing walk this engine's way to return ids and free touches. It runs before
// matching, so that freed touches take no regions.
void AgeTouches(Engine& e) {
    State& st = e.st;
    struct Hooks {
        Engine& e;
        bool releasedNeedsId = false;
        static bool Unreported(const TouchTrack& t) { return t.flags == 0; }
        // The qualifier is needed: inside the struct the member hides the function of the same
        // name.
        void ReturnId(TouchTrack& t) { engine4::ReturnId(e, t); }
        static void Waiting(TouchTrack&) {}
        void Free(TouchTrack& t) { FreeTouch(e, t); }
    } hooks{e};
    AgeTouchList(st.touches, st.released, e.arena, st.frameInterval, hooks);
    ResetClipFrame(e.Clip());
}

// Sets overrideFlag to 255 if something is going on near the border and to 0 if not; with
// touchClass 255 it leaves the flag alone. The evidence is a used first or last shadow in the
// first five views of the given type, or a touch within 10 pitches of an edge.
void UpdateStatusOverride(Engine& e) {
    State& st = e.st;
    EngineArena& a = e.arena;
    if (st.touchClass == 255)
        return;
    auto inUse = [&](const ScanView& v) {
        const Shadow* f = a.at(v.firstShadow);
        const Shadow* l = a.at(v.lastShadow);
        return (f && f->useCount) || (l && l->useCount);
    };
    for (auto [chain, type] : {std::pair{st.xChain, 2}, std::pair{st.yChain, 5}}) {
        int seen = 0;
        for (ScanView* v = a.at(chain); v && seen < 5; v = a.at(v->nextChained))
            if (v->type == type) {
                ++seen;
                if (inUse(*v)) {
                    st.overrideFlag = 255;
                    return;
                }
            }
    }
    const int m = 10 * st.pitch;
    for (TouchTrack* t = a.at(st.touches); t; t = a.at(t->next))
        if (t->x < st.xStart + m || t->x > st.xEnd - m || t->y < st.yStart + m || t->y > st.yEnd - m) {
            st.overrideFlag = 255;
            return;
        }
    st.overrideFlag = 0;
}

// Runs one frame of tracking. The order matters: everything that reads shadows or pairs comes
// before a.low is lowered, and the regions, which lie at the other end of the arena, are turned
// into touches after it, so new touch data can use the freed space.
void TrackTouches(Engine& e) {
    State& st = e.st;
    EngineArena& a = e.arena;
    Ref<MatchPair> all;
    CollectMatchPairs(e, all);
    AssignRegions(e, all);
    ContinueUnmatched(e);
    QuietUsedShadows(e);
    UpdateStatusOverride(e);
    // Taken here and again after the touches are updated, because lowering a.low in between hides
    // the first peak.
    RaisePeak(e);
    // The frame's shadows, links, pairs and pieces go; touches, their points
    // and released points lie below the mark.
    a.low = a.engineWord[0];
    for (Candidate* r = a.at(st.regions); r; r = a.at(r->next))
        CreateOrUpdateTouch(e, *r);
    RaisePeak(e);
    // Regions, candidates and their polygons go with the high end; touches
    // no longer point at them.
    for (TouchTrack* t = a.at(st.touches); t; t = a.at(t->next)) {
        const bool matched = bool(t->region);
        t->region = {};
        // Remembered so that points added by the pen filter below can be told from older ones.
        PointNode* before = a.at(t->points);
        if (matched) {
            UpdateTouchState(e, *t);
        } else if (t->state <= 3) {
            // An unmatched touch coasts by a quarter of the lead. Average and prediction move
            // together, so the step stays the same: average 100 and prediction 112 go to 103 and
            // 115.
            const int dx = (t->predX - t->avgX) / 4, dy = (t->predY - t->avgY) / 4;
            t->avgX = int16_t(t->avgX + dx);
            t->avgY = int16_t(t->avgY + dy);
            t->predX = int16_t(t->predX + dx);
            t->predY = int16_t(t->predY + dy);
            t->x = t->avgX;
            t->y = t->avgY;
            // A new touch without the flag is dropped with 255. Others survive a few misses in a
            // row: from age 100 on three, with state 7 at the fourth, and below that one.
            if (t->state == 0)
                t->state = (t->flags & 1) ? 2 : 255;
            else if (!((t->age >= 100 && t->misses < 3) || (t->age < 100 && t->misses == 0)))
                t->state = 7;
            ++t->misses;
        }
        // Comes after the state change, so a touch that ended in this frame has its filter
        // finished now.
        UpdatePenFilter(e, *t);
        PointNode* after = a.at(t->points);
        // points is the newest node and its next the oldest, so the old newest node's next is the
        // first point added in this frame. Without new points the newest one is used again.
        if (t->id == 255)
            t->pairs = 0;
        else if (after != before)
            t->pairs = before ? before->next.off : (after ? after->next.off : 0);
        else
            t->pairs = t->points.off;
    }
    st.regions = {};
    st.xCandidates = st.yCandidates = {};
    ResetClipFrame(e.Clip());
    // Ids: the highest Quality (then the largest Area) of the waiting touches first.
    uint8_t* ring = e.at(st.freeIds);
    // One id is given per round until ids or waiting touches run out; a touch left over stays in
    // state 2 and competes again next frame.
    while (ring && st.freeIdCount) {
        TouchTrack* best = nullptr;
        for (TouchTrack* t = a.at(st.touches); t; t = a.at(t->next))
            if (t->state == 2 && (!best || t->quality > best->quality ||
                                  (t->quality == best->quality && t->area > best->area)))
                best = t;
        if (!best)
            break;
        best->state = 3;
        best->id = ring[st.freeIdHead];
        st.freeIdHead = uint8_t(st.freeIdHead + 1 >= st.touchLimit ? 0 : st.freeIdHead + 1);
        --st.freeIdCount;
        PointNode* newest = a.at(best->points);
        // A touch that just got its id starts at its oldest point, so the trail collected while
        // waiting is included.
        best->pairs = newest ? newest->next.off : 0;
    }
    DrawTouchMarks(e);
}

// Adds a point to the touch's ring, unless it equals the newest. If memory runs out the ring stays
// as it was.
void AppendTrackPoint(Engine& e, int x, int y, TouchTrack& t) {
    EngineArena& a = e.arena;
    PointNode* newest = a.at(t.points);
    if (newest && newest->x == x && newest->y == y)
        return;
    auto take = [&]() -> PointNode* {
        const uint32_t off = a.Take(kKeptVertices);
        return off ? reinterpret_cast<PointNode*>(a.base() + off) : nullptr;
    };
    if (!newest) {
        // The first point is stored twice, so a ring has at least two nodes. If the second cannot
        // be had, the first is given back and no half-built ring remains.
        PointNode* n1 = take();
        PointNode* n2 = n1 ? take() : nullptr;
        if (!n2) {
            if (n1)
                a.Give(kKeptVertices, a.ref(n1).off);
            return;
        }
        n1->x = n2->x = int16_t(x);
        n1->y = n2->y = int16_t(y);
        n1->next = a.ref(n2);
        n2->next = a.ref(n1);
        t.points = a.ref(n1);
    } else {
        PointNode* n = take();
        if (!n)
            return;
        n->x = int16_t(x);
        n->y = int16_t(y);
        // The new node goes between newest and oldest: n1, n2 becomes n1, n, n2, with n as the
        // newest and n2 still the oldest.
        n->next = newest->next;
        newest->next = a.ref(n);
        t.points = a.ref(n);
    }
    // Into this touch's own item: the current one may be another touch's.
    if (DebugOverlay* o = e.Overlay(); o && o->detail >= 2 && o->FindTouchItem(&t, t.id, t.state))
        o->AppendTrailPoint(x, y);
}

namespace {

// The pen filter's view of this engine.
struct PenOps {
    Engine& e;
    TouchTrack& t;
    int Length(int x, int y) const { return VectorLength(e, x, y); }
    void Append(int x, int y) { AppendTrackPoint(e, x, y, t); }
    ReleasedPoint* Released(int x, int y) { return FindReleasedPoint(e, x, y); }
};

} // namespace

// Turns the touch's positions into trail points. Without smoothing each position is appended
// directly; otherwise the filter holds points back until the touch has rested or moved far enough.
void UpdatePenFilter(Engine& e, TouchTrack& t) {
    State& st = e.st;
    EngineArena& a = e.arena;
    const int half = std::max(1, st.pitch / 2); // a >= 2 is checked at Init
    const int interval = std::max<int>(1, st.frameInterval);
    // Speed scaled to an interval of 16, so it compares across frame rates: 10 per frame at
    // interval 8 gives 20.
    const int v = t.speed * 16 / interval;
    if (st.smoothing == 0) {
        AppendTrackPoint(e, t.x, t.y, t);
        return;
    }
    const pen::Rules rules{st.pitch, half, st.frameInterval, st.smoothing, st.frameInterval, false, true, false, true};
    PenOps ops{e, t};
    PenFilter* f = a.at(t.filter);
    if (t.state > 3) {
        pen::Finish<PenFilter>(t.filter, a, t, ops, rules);
        return;
    }
    if (!f) {
        // If no filter can be started, the plain position is used so the trail does not stall.
        if (!pen::Start<PenFilter>(a, t.filter, t.x, t.y))
            AppendTrackPoint(e, t.x, t.y, t);
        return;
    }
    if (pen::Run(*f, t, ops, v, rules))
        return;
    if (VectorLength(e, f->end.x - f->p0.x, f->end.y - f->p0.y) < half) {
        pen::Accumulate(*f, rules);
        // Movement under half a pitch is averaged. Nothing is appended before the timer reaches
        // 25, nor up to 199 while the average lies at a released point.
        if (f->timer < 25)
            return;
        if (f->timer < 200 && FindReleasedPoint(e, f->sumX / f->count, f->sumY / f->count))
            return;
        pen::SettleOnAverage(*f, int16_t(v / 2));
        AppendTrackPoint(e, f->last.x, f->last.y, t);
        return;
    }
    pen::SettleOnPath(*f, int16_t((v + f->count) / 2));
    pen::Emit(*f, ops, rules);
}

// Called after the ids are given out, so the overlay gets this frame's states and ids.
void DrawTouchMarks(Engine& e) {
    DebugOverlay* o = e.Overlay();
    if (!o || o->detail < 2)
        return;
    const int A = e.st.pitch;
    for (TouchTrack* t = e.at(e.st.touches); t; t = e.at(t->next)) {
        o->AppendMarker(t->x, t->y, A, 0, 0, A, 0xFFFFFFFF);
        o->FindTouchItem(t, t->id, t->state);
    }
}

} // namespace panel::engine::engine4
