// TouchEngine6 rebuilt and paired candidates: shadows near a lost touch, and
// shadows no candidate uses, paired across the frame's views.
#include "TouchEngine6.h"

#include <algorithm>

namespace panel::engine::engine6 {

namespace {

// Builds touch candidates from view shadows in two ways: around the predicted point of a touch
// with no candidate close by, and from pairs of shadows nobody uses. Both paths cross the strips
// of two views into a polygon, cut it with the strips of further views through CutBy, and push
// what survives onto s.regions. Each view has one strip buffer, v.tmpl, which FillStrip writes and
// the clip and distance calls read, so a strip must be filled right before it is used. Shadow use
// counts are shared by all candidates and decide which shadows count as free. The last function
// thins s.regions against the matrix candidates.
constexpr uint8_t kEdgeFlags = 0x40 | 0x80;
bool Weak(const Shadow& s) { return s.flags & kShadowWeak; }
bool XType(uint8_t type) { return type >= 1 && type <= 3; }
bool YType(uint8_t type) { return type >= 4 && type <= 6; }

// Position across the view of the edge from (a on side A) to (b on side B)
// at `along` (y for X views, x for Y views); the A value when the sides meet.
int EdgeAt(const State& s, bool xView, int a, int b, int along) {
    // With sides at 0 and 1000, a = 100, b = 200 and along = 250, the edge is at 100 + 100 * 250 /
    // 1000 = 125. The product is taken in 64 bits, and `along` is not clamped, so a point beyond a
    // side extends the line.
    const int sideA = xView ? s.beamY0 : s.beamX1, sideB = xView ? s.beamY1 : s.beamX0;
    // Equal sides would make the divisor below zero.
    if (sideA == sideB)
        return a;
    return a + int(int64_t(b - a) * (along - sideA) / (sideB - sideA));
}

// Links a shadow at the head of the candidate's list, using a block from the kTempVertices pool.
// An offset of 0 means the pool is empty, and then nothing has changed. The use count is left to
// the caller, which must raise it once the link exists.
bool AddRef(EngineArena& a, Candidate& c, Shadow& sh) {
    const uint32_t off = a.Take(kTempVertices);
    if (!off)
        return false;
    auto* r = reinterpret_cast<ShadowRef*>(a.base() + off);
    r->shadow = a.ref(&sh);
    r->next = c.shadows;
    c.shadows = Ref<ShadowRef>(off);
    return true;
}

// Fills the view's strip from B; a free solid shadow is first moved onto
// the candidate's box when it nearly covers it. False: the box lies wholly
// outside the strip.
bool AlignAndFill(State& s, View& v, Shadow& B, const Polygon& box, bool draw) {
    FillStrip(s, v, B, true);
    // A shadow that is in use, weak or cut by the edge keeps its position; its strip is filled as
    // it stands and the overhang is not tested.
    if (B.useCount || Weak(B) || (B.flags & kEdgeFlags))
        return true;
    int16_t o = 0;
    const int16_t res = XType(v.type) ? BoxStripOverhangX(BoxOf(box), v.tmpl, o) : BoxStripOverhangY(BoxOf(box), v.tmpl, o);
    if (res > 0)
        return false;
    // All four edge ends move by the same amount, so width and slant stay as they were: near 100
    // and far 140 with o = 6 become 106 and 146. The shadow itself is changed, not a copy, so
    // later candidates see the moved position, and the strip must be filled again from it.
    if (o) {
        B.nearA = int16_t(B.nearA + o);
        B.nearB = int16_t(B.nearB + o);
        B.farA = int16_t(B.farA + o);
        B.farB = int16_t(B.farB + o);
        FillStrip(s, v, B, true);
    }
    if (draw && s.overlay)
        s.overlay->AddStripEdges(v.tmpl, 0xFEFFFF00u);
    return true;
}

// Clips the candidate by the view's strip from B (steps shared by the
// rebuilt and the paired candidates). False: the arena ran out of references.
bool CutBy(State& s, Candidate& c, View& v, Shadow& B, bool draw, bool& miss) {
    // A return of true with `miss` set means this view added nothing: polygon, counters and
    // references are as before. The caller adds `miss` to the candidate's misses and goes on to
    // the next view.
    EngineArena& a = s.arena();
    miss = false;
    if (!AlignAndFill(s, v, B, *a.at(c.polygon), draw)) {
        miss = true;
        return true;
    }
    Polygon* p = ClipPolygonToStrip(v.tmpl, a.at(c.polygon), *s.clip);
    if (!p) {
        miss = true;
        return true;
    }
    // A piece larger than mergeSlack replaces the polygon, and the old one is freed only after the
    // clip has read it. A smaller piece is thrown away and the old polygon stays; with `draw` off
    // the shadow is still counted and linked below.
    const int32_t area = PolygonArea(p, a);
    if (area > s.mergeSlack) {
        FreePolygon(a.at(c.polygon), a);
        c.polygon = a.ref(p);
        c.area = uint32_t(area);
    } else {
        FreePolygon(p, a);
        if (draw) {  // the rebuilt candidate counts a small piece as a miss
            miss = true;
            return true;
        }
    }
    if (!Weak(B)) {
        // Has to run before the increment further down: a count of 0 here means no other candidate
        // holds the shadow.
        if (B.useCount == 0)
            ++c.ownShadows;
        if (!(B.flags & kEdgeFlags))
            ++c.solidShadows;
    }
    if (!AddRef(a, c, B))
        return false;
    // Raised only after the reference is linked, so that each count stands for a link that can be
    // given back later.
    ++B.useCount;
    return true;
}

// A view type outside 1 to 6 yields null, which callers treat like a view without a shadow near
// the point.
Shadow* Nearest(State& s, View& v, int x, int y) {
    if (XType(v.type))
        return NearestShadowX(s, x, y, v);
    if (YType(v.type))
        return NearestShadowY(s, x, y, v);
    return nullptr;
}

} // namespace

namespace {

// Finds the shadow with the smallest distance to the point, up to nearTouchDistance. The early
// exits rely on the shadows being stored in ascending order across the view. Measuring overwrites
// v.tmpl, so on return it may hold the strip of some shadow other than the one returned; callers
// fill it again before clipping.
Shadow* NearestShadow(State& s, int x, int y, View& v, bool xView) {
    EngineArena& a = s.arena();
    // The range is inclusive at its end, so an unset lastShadow is what marks an empty view.
    if (!v.lastShadow)
        return nullptr;
    const int across = xView ? x : y, along = xView ? y : x;
    Shadow* best = nullptr;
    int32_t bestF = 0;
    // Strict comparison: of two shadows at equal distance the earlier one stays.
    auto offer = [&](Shadow* h, int32_t f) {
        if (f > s.nearTouchDistance)
            return;
        if (!best || f < bestF) {
            best = h;
            bestF = f;
        }
    };
    for (Shadow* h = a.at(v.firstShadow); h <= a.at(v.lastShadow); ++h) {
        // A shadow with 0x80 is measured by its near edge alone and ends the search whatever the
        // outcome. With the edge at 500 and the point at 520, d is -20, so a point inside beats an
        // earlier shadow at distance 0 or more.
        if (h->flags & 0x80) {
            if (across <= h->nearA && across <= h->nearB)
                break;
            const int32_t d = EdgeAt(s, xView, h->nearA, h->nearB, along) - across;
            if (d <= s.nearTouchDistance && (!best || d < bestF))
                return h;
            return best;
        }
        // The mirrored case: with 0x40 only the far edge is measured, and the distance is negative
        // for a point on the inner side of it.
        if (h->flags & 0x40) {
            if (across >= h->farA && across >= h->farB)
                continue;
            offer(h, across - EdgeAt(s, xView, h->farA, h->farB, along));
            continue;
        }
        // The point must be short of both near ends to stop, or past both far ends to skip. On a
        // slanted shadow it can pass these tests and still lie beside the strip, which the offset
        // below then measures.
        if (across < h->nearA && across < h->nearB)
            break;
        if (across > h->farA && across > h->farB)
            continue;
        FillStrip(s, v, *h, false);
        offer(h, xView ? PointToStripOffsetX(x, y, v.tmpl) : PointToStripOffsetY(x, y, v.tmpl));
    }
    return best;
}

} // namespace

Shadow* NearestShadowX(State& s, int x, int y, View& v) { return NearestShadow(s, x, y, v, true); }
Shadow* NearestShadowY(State& s, int x, int y, View& v) { return NearestShadow(s, x, y, v, false); }

// Looks for the first two views whose shadows near the point cross, cuts their polygon with the
// views after them, and keeps the result if enough solid shadows support it. k counts the views
// passed over and becomes the candidate's starting misses.
void BuildCandidateAtPoint(State& s, int x, int y) {
    EngineArena& a = s.arena();
    int k = 0;
    View* A = a.at(s.shadowViews);
    Shadow* R = nullptr;
    for (; A; A = a.at(A->nextShadowView)) {
        R = Nearest(s, *A, x, y);
        if (R)
            break;
        // The third view without a shadow ends the attempt, so the first shadow must come from one
        // of the first three views.
        if (k == 2)
            return;
        ++k;
    }
    if (!A)
        return;
    Candidate* c = nullptr;
    View* B = a.at(A->nextShadowView);
    for (; B; B = a.at(B->nextShadowView)) {
        Shadow* S = Nearest(s, *B, x, y);
        Polygon* p = nullptr;
        if (S) {
            // Both strips are filled again because the search may have left another shadow's strip
            // in the buffers.
            FillStrip(s, *A, *R, true);
            FillStrip(s, *B, *S, true);
            p = IntersectStrips(A->tmpl, B->tmpl, *s.clip);
        }
        if (p) {
            c = NewPairCandidate(*R, *S, a);
            if (!c) {
                // No candidate took ownership of the polygon, so it is freed here.
                FreePolygon(p, a);
                return;
            }
            // Counts how many of the two are solid and have a use count of at most 1. CutBy tests
            // for 0 instead, as it looks before adding its own use.
            c->ownShadows = uint8_t((!Weak(*R) && R->useCount <= 1) + (!Weak(*S) && S->useCount <= 1));
            c->misses = uint8_t(k);
            c->polygon = a.ref(p);
            c->area = uint32_t(PolygonArea(p, a));
            break;
        }
        // Together with the views skipped for the first shadow, three failures are tolerated and
        // the fourth gives up: one skipped before A leaves room for two failed partners.
        if (k >= 3)
            return;
        ++k;
    }
    if (!c)
        return;
    for (View* v = a.at(B->nextShadowView); v; v = a.at(v->nextShadowView)) {
        Shadow* S = Nearest(s, *v, x, y);
        if (!S) {
            ++c->misses;
            continue;
        }
        bool miss;
        // When references run out the remaining views are skipped, and the candidate is judged on
        // what it has so far.
        if (!CutBy(s, *c, *v, *S, true, miss))
            break;
        c->misses = uint8_t(c->misses + miss);
    }
    // With 4 solid and 2 own shadows, 2 misses are accepted and 3 are not. If all solid shadows
    // are its own, misses do not matter.
    if (c->solidShadows >= 3 && (c->ownShadows >= c->solidShadows || c->misses <= c->ownShadows)) {
        c->next = s.regions;
        s.regions = a.ref(c);
    } else {
        DropCandidate(s, c);
    }
}

void RebuildLostTouches(State& s) {
    EngineArena& a = s.arena();
    for (const TouchTrack* t = a.at(s.touches); t; t = a.at(t->next)) {
        // Tracks in states 1 to 6 with flag bit 0 set qualify; a candidate box closer than
        // nearTouchDistance to the predicted point means the touch needs no rebuilding.
        if (t->state < 1 || t->state > 6 || !(t->flags & 1))
            continue;
        bool near = false;
        for (const MatrixCell* cell = a.at(s.matrix); cell && cell < a.at(s.matrixEnd) && !near; ++cell)
            for (const Candidate* c = a.at(cell->candidates); c && !near; c = a.at(c->next))
                near = PointToBoxDistance(t->predX, t->predY, BoxOf(*a.at(c->polygon))) < s.nearTouchDistance;
        if (!near)
            BuildCandidateAtPoint(s, t->predX, t->predY);
    }
}

void CutPairByViews(State& s, Candidate& r, const View* skipA, const View* skipB) {
    EngineArena& a = s.arena();
    const Polygon& p = *a.at(r.polygon);
    // The centre is worked out once, before any cut: CutBy may free this polygon and put a smaller
    // one in its place, after which p must not be read.
    const int x = (p.minX + p.maxX) / 2, y = (p.minY + p.maxY) / 2;
    for (View* v = a.at(s.shadowViews); v; v = a.at(v->nextShadowView)) {
        if (v == skipA || v == skipB)
            continue;
        Shadow* B = Nearest(s, *v, x, y);
        if (!B) {
            ++r.misses;
            continue;
        }
        bool miss;
        if (!CutBy(s, r, *v, *B, false, miss))
            return;
        r.misses = uint8_t(r.misses + miss);
    }
}

// For each free solid shadow, tries partners in the later views and keeps the single best
// candidate. Later views suffice, since pairs with earlier ones were tried when those views were
// A. Once a winner is linked its shadows have a use count, so the outer loop passes over them.
void PairFreeShadows(State& s) {
    EngineArena& a = s.arena();
    // Adds or removes one use for each shadow the candidate references. The current best has its
    // uses taken out during the search, so that rival candidates see the shadows as if it did not
    // exist.
    auto shift = [&](Candidate& c, int by) {
        for (ShadowRef* r = a.at(c.shadows); r; r = a.at(r->next))
            a.at(r->shadow)->useCount = uint8_t(a.at(r->shadow)->useCount + by);
    };
    for (View* A = a.at(s.shadowViews); A; A = a.at(A->nextShadowView)) {
        if (!A->lastShadow)
            continue;
        for (Shadow* sh = a.at(A->firstShadow); sh <= a.at(A->lastShadow); ++sh) {
            if (Weak(*sh) || sh->useCount)
                continue;
            Candidate* best = nullptr;
            for (View* B = a.at(A->nextShadowView); B; B = a.at(B->nextShadowView)) {
                if (!B->lastShadow)
                    continue;
                bool leave = false;
                for (Shadow* q = a.at(B->firstShadow); q <= a.at(B->lastShadow) && !leave; ++q) {
                    if (Weak(*q) || (q->flags & kEdgeFlags))
                        continue;
                    // Two views of the same type pair up only if the shadows overlap on side A or
                    // side B. Ranges 100 to 140 and 130 to 170 overlap; 100 to 140 and 140 to 180
                    // merely touch and do not count.
                    if (A->type == B->type && !(sh->farA > q->nearA && sh->nearA < q->farA) &&
                        !(sh->farB > q->nearB && sh->nearB < q->farB))
                        continue;
                    FillStrip(s, *A, *sh, true);
                    FillStrip(s, *B, *q, true);
                    Polygon* p = IntersectStrips(A->tmpl, B->tmpl, *s.clip);
                    if (!p)
                        continue;
                    Candidate* r = NewPairCandidate(*sh, *q, a);
                    if (!r) {
                        FreePolygon(p, a);
                        // Ends the search in this view; the best candidate found earlier is kept.
                        leave = true;
                        continue;
                    }
                    r->ownShadows = uint8_t(r->ownShadows + 2);
                    r->polygon = a.ref(p);
                    r->area = uint32_t(PolygonArea(p, a));
                    CutPairByViews(s, *r, A, B);
                    uint8_t axes = 0;
                    for (const ShadowRef* ref = a.at(r->shadows); ref; ref = a.at(ref->next)) {
                        const Shadow& u = *a.at(ref->shadow);
                        // The candidate's own reference accounts for one use, so a count above 1
                        // means that another candidate shares the shadow.
                        if (u.useCount > 1 || (u.flags & kEdgeFlags) || Weak(u))
                            continue;
                        axes |= XType(u.flags & 0x0F) ? 1 : YType(u.flags & 0x0F) ? 2 : 0;
                        if (axes == 3) {
                            axes = 2;
                            break;
                        }
                    }
                    // The score adds half the own shadows, rounded down, to the solid ones and the
                    // axis share. Shadows on both axes give 2, so with 4 own and 5 solid the score
                    // is 2 + 2 + 5 = 9.
                    r->marks = uint8_t(axes + r->ownShadows / 2 + r->solidShadows);
                    // Higher score first, then fewer misses, then larger area; on a full tie the
                    // earlier candidate stays.
                    const bool better = !best || r->marks > best->marks ||
                                        (r->marks == best->marks && r->misses < best->misses) ||
                                        (r->marks == best->marks && r->misses == best->misses && r->area > best->area);
                    if (better) {
                        if (best) {
                            shift(*best, 1);  // counted again before it is given back
                            DropCandidate(s, best);
                        }
                        best = r;
                        shift(*best, -1);
                    } else {
                        DropCandidate(s, r);
                    }
                }
            }
            if (best) {
                // The uses taken out during the search come back before the winner is published on
                // s.regions.
                shift(*best, 1);
                best->next = s.regions;
                s.regions = a.ref(best);
            }
        }
    }
}

// Removes regions that have at most one own shadow and touch a matrix candidate or lie close to a
// sizeable one. Must run before FinishRegions, which replaces the plain area read here with an
// offset.
void DropRegionsNearCandidates(State& s) {
    EngineArena& a = s.arena();
    if (!s.regions || !s.matrix)
        return;
    for (Candidate* R = a.at(s.regions); R;) {
        Candidate* after = a.at(R->next);
        R->ownShadows = RecountOwnShadows(s, *R);
        if (R->ownShadows > 1) {
            R = after;
            continue;
        }
        const Polygon& rp = *a.at(R->polygon);
        bool drop = false;
        const Candidate* nearest = nullptr;
        int32_t best = 0;
        for (const MatrixCell* cell = a.at(s.matrix); cell < a.at(s.matrixEnd) && !drop; ++cell)
            for (const Candidate* c = a.at(cell->candidates); c && !drop; c = a.at(c->next)) {
                const Polygon& cp = *a.at(c->polygon);
                // The gap is the sum of the distances along x and y, not the diagonal: 30 across
                // and 10 down give 40. It is 0 when the boxes touch or overlap, and that alone
                // drops the region. Candidates with bit 0 of marks set take part in this test but
                // not in the search for the nearest.
                const int32_t xg = std::max({0, cp.minX - rp.maxX, rp.minX - cp.maxX});
                const int32_t yg = std::max({0, cp.minY - rp.maxY, rp.minY - cp.maxY});
                const int32_t gap = xg + yg;
                if (gap <= 0)
                    drop = true;
                else if (!(c->marks & 1) && (!nearest || gap < best)) {
                    nearest = c;
                    best = gap;
                }
            }
        // For a region of area 1000, a nearest candidate closer than one pitch must have an area
        // above 500 to displace it.
        if (!drop && nearest && best < s.pitch && nearest->area > R->area / 2)
            drop = true;
        if (drop) {
            // The list is singly linked, so the link that leads to R is searched from the head and
            // R is taken out before it is given back.
            Ref<Candidate>* link = &s.regions;
            while (a.at(*link) != R)
                link = &a.at(*link)->next;
            *link = R->next;
            DropCandidate(s, R);
        }
        R = after;
    }
}

} // namespace panel::engine::engine6
