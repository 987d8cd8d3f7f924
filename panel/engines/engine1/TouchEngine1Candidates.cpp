// Stage 4 of the type 1/2 engine, first steps: candidates from one view
// (the quadrilateral a shadow cuts out of the frame) and from two views (the
// crossing of two shadows' strips), with the helpers the later steps share.
#include "TouchEngine1Candidates.h"
#include "TouchEngine1Stages.h"

#include <algorithm>

namespace panel::engine::engine1 {

namespace {

// Flags below 0x40 have neither edge bit set, so this accepts a shadow that touches no edge and is
// not weak. The type bits and the candidate bit do not matter.
bool Confirms(const Shadow& s) { return s.flags < shadowflag::kStartEdge && !(s.flags & shadowflag::kWeak); }
// b lies at or beyond a.

ShadowRef* TakeRef(EngineArena& ar, Shadow& s)
{
    const uint32_t off = ar.Take(kTempVertices);
    if (!off)
        return nullptr;
    auto* r = reinterpret_cast<ShadowRef*>(ar.base() + off);
    r->shadow = ar.ref(&s);
    r->next = {};
    return r;
}

Candidate* TakeCandidate(EngineArena& ar)
{
    const uint32_t off = ar.Take(kTempEdges);
    if (!off)
        return nullptr;
    auto* c = reinterpret_cast<Candidate*>(ar.base() + off);
    *c = Candidate{0, 0, 0, 0, {}, 0, {}, 0, {}};
    return c;
}

} // namespace

// Sums x1*y2 - x2*y1 around the ring, which is twice the signed area: (0,0), (2,0), (2,2), (0,2)
// gives 8 and stays as it is. A negative sum reverses the ring. Null and a polygon without
// vertices are left alone.
void OrientPositive(Polygon* p, EngineArena& ar)
{
    PolygonVertex* d = p ? ar.at(p->vertex) : nullptr;
    if (!d)
        return;
    int64_t sum = 0;
    const PolygonVertex* v = d;
    do {
        const PolygonVertex* w = ar.at(v->next);
        sum += int64_t(v->x) * w->y - int64_t(w->x) * v->y;
        v = w;
    } while (v != d);
    if (sum >= 0)
        return;
    // Reverse the links; the designated vertex stays.
    PolygonVertex* prev = d;
    PolygonVertex* cur = ar.at(d->next);
    while (cur != d) {
        // Read before cur->next is overwritten, or the rest of the ring would be lost.
        PolygonVertex* next = ar.at(cur->next);
        cur->next = ar.ref(prev);
        prev = cur;
        cur = next;
    }
    // prev is now the former last vertex; linking the designated vertex to it closes the reversed
    // ring.
    d->next = ar.ref(prev);
}

// Starts a candidate from one shadow. useCount rises only once both records are taken, so a failed
// call leaves the shadow's count unchanged. DeleteCandidate lowers it again.
Candidate* NewCandidate(Shadow& shadow, EngineArena& ar)
{
    Candidate* c = TakeCandidate(ar);
    if (!c)
        return nullptr;
    ShadowRef* r = TakeRef(ar, shadow);
    if (!r) {
        // The candidate record goes back to its pool, as nothing refers to it yet.
        ar.Give(kTempEdges, ar.ref(c).off);
        return nullptr;
    }
    c->shadows = ar.ref(r);
    c->viewCount = Confirms(shadow) ? 1 : 0;
    ++shadow.useCount;
    return c;
}

Candidate* NewPairCandidate(Shadow& s, Shadow& b, EngineArena& ar)
{
    return panel::engine::NewPairCandidate(s, b, ar, Confirms);
}

// Gives back the polygon, the shadow links and the record, and lowers useCount once per link. It
// does not unlink c from a candidate list, so the caller must have done that.
void DeleteCandidate(Candidate* c, EngineArena& ar)
{
    if (!c)
        return;
    FreePolygon(ar.at(c->polygon), ar);
    for (ShadowRef* r = ar.at(c->shadows); r;) {
        ShadowRef* next = ar.at(r->next);
        if (Shadow* s = ar.at(r->shadow))
            --s->useCount;
        ar.Give(kTempVertices, ar.ref(r).off);
        r = next;
    }
    ar.Give(kTempEdges, ar.ref(c).off);
}

// Both ends count as inside. For the range 100 to 200, a shadow from 40 to 90 is skipped and one
// from 95 to 120 is a hit unless it is weak. Only the shadow's places on the first line (start1,
// end1) are compared.
bool FindShadowInRange(int a, int b, const ScanView& view, TouchEngine1State& st)
{
    const Shadow* first = At(st, view.shadows);
    if (!first || !view.shadowCount)
        return false;
    // Shadows are sorted and apart: the first one ending at or after a, then
    // on while they start no later than b.
    const Shadow* end = first + view.shadowCount;
    const Shadow* s = std::partition_point(first, end, [a](const Shadow& x) { return x.end1 < a; });
    for (; s != end && s->start1 <= b; ++s)
        if (!(s->flags & shadowflag::kWeak))
            return true;
    return false;
}

void MakeShadowStrip(ShadowStrip& strip, const Shadow& s, const ScanView& v, const TouchEngine1State& st)
{
    // Tested first, so a shadow with both edge flags is handled as an end-edge one.
    if (s.flags & shadowflag::kEndEdge) {
        strip.e1Start.x = s.start2;
        strip.e1End.x = s.start1;
        // The shadow has no measured far side here, so a line of constant x, moved out by the
        // view's widening, closes the strip.
        strip.e2Start.x = strip.e2End.x = int16_t(st.xEnd + v.endWidening);
    } else if (s.flags & shadowflag::kStartEdge) {
        strip.e1Start.x = strip.e1End.x = int16_t(st.xStart - v.startWidening);
        strip.e2Start.x = s.end1;
        strip.e2End.x = s.end2;
    } else {
        strip.e1Start.x = s.start2;
        strip.e1End.x = s.start1;
        strip.e2Start.x = s.end1;
        strip.e2End.x = s.end2;
    }
}

// As MakeShadowStrip, with the places along y: only the y fields are written.
void MakeShadowStripY(ShadowStrip& strip, const Shadow& s, const ScanView& v, const TouchEngine1State& st)
{
    if (s.flags & shadowflag::kEndEdge) {
        strip.e1Start.y = s.start2;
        strip.e1End.y = s.start1;
        strip.e2Start.y = strip.e2End.y = int16_t(st.yEnd + v.endWidening);
    } else if (s.flags & shadowflag::kStartEdge) {
        strip.e1Start.y = strip.e1End.y = int16_t(st.yStart - v.startWidening);
        strip.e2Start.y = s.end1;
        strip.e2End.y = s.end2;
    } else {
        strip.e1Start.y = s.start2;
        strip.e1End.y = s.start1;
        strip.e2Start.y = s.end1;
        strip.e2End.y = s.end2;
    }
}

// Rejects a polygon only if every condition holds: both chains exist, the first X view has a
// nonWeakCount above 3, the first Y view is of type 4, and that Y view has no non-weak shadow
// across the polygon's y range. Otherwise it passes.
bool PassesGhostTestX(const Polygon& p, TouchEngine1State& st)
{
    const ScanView* x = At(st, st.xChain);
    const ScanView* y = At(st, st.yChain);
    return !(y && x && x->nonWeakCount > 3 && y->type == 4 && !FindShadowInRange(p.minY, p.maxY, *y, st));
}

// The mirrored test: the count comes from the Y view, and the X view must be of type 1 and lack a
// non-weak shadow across the polygon's x range.
bool PassesGhostTestY(const Polygon& p, TouchEngine1State& st)
{
    const ScanView* x = At(st, st.xChain);
    const ScanView* y = At(st, st.yChain);
    return !(x && y && y->nonWeakCount > 3 && x->type == 1 && !FindShadowInRange(p.minX, p.maxX, *x, st));
}

namespace {

struct Pt {
    int x, y;
};

// A candidate of shadow s with the polygon given in ring order (the first
// vertex designated) and its box; none when the arena is short.
Candidate* MakeShaped(Shadow& s, const Pt* v, int n, int x0, int y0, int x1, int y1, TouchEngine1State& st)
{
    EngineArena& ar = *st.arena;
    Polygon* p = AllocPolygon(uint32_t(n), ar);
    if (!p)
        return nullptr;
    PolygonVertex* pv = ar.at(p->vertex);
    for (int i = 0; i < n; ++i) {
        pv->x = int16_t(v[i].x);
        pv->y = int16_t(v[i].y);
        pv = ar.at(pv->next);
    }
    p->minX = int16_t(x0);
    p->minY = int16_t(y0);
    p->maxX = int16_t(x1);
    p->maxY = int16_t(y1);
    Candidate* c = NewCandidate(s, ar);
    // The polygon belongs to no candidate yet, so DeleteCandidate could not free it and it is
    // given back here.
    if (!c) {
        FreePolygon(p, ar);
        return nullptr;
    }
    c->area = uint32_t(PolygonArea(p, ar));
    c->polygon = ar.ref(p);
    return c;
}

} // namespace

// Compares the shadow's two sides on lines a fifth of the frame beyond each end. Sides in order at
// both ends give a quadrilateral, at one end a triangle up to their crossing, at neither end no
// candidate.
Candidate* ShadowToQuadX(Shadow& s, TouchEngine1State& st)
{
    const int Ys = st.yOuterStart, Ye = st.yOuterEnd;
    // With Ys = 0, Ye = 1000, start1 = 300 and start2 = 400, u is -200 and t1 is -20, so the side
    // is extended to (280, -200) and (420, 1200).
    const int u = (Ys - Ye) / 5, t1 = (s.start1 - s.start2) / 5, t2 = (s.end1 - s.end2) / 5;
    Pt p1{s.start1 + t1, Ys + u}, p2{s.start2 - t1, Ye - u}, p3{s.end1 + t2, Ys + u}, p4{s.end2 - t2, Ye - u};
    if (s.flags & shadowflag::kEndEdge)
        p3.x = p4.x = st.xEnd;
    else if (s.flags & shadowflag::kStartEdge)
        p1.x = p2.x = st.xStart;
    const bool near1 = p1.x < p3.x, near2 = p2.x < p4.x;
    if (near1 && near2) {
        // The corners are the places on the frame lines, not the extended points. With Ys below
        // Ye, this order already has the positive sense of OrientPositive.
        const Pt v[4] = {{s.start1, Ys}, {s.end1, Ys}, {s.end2, Ye}, {s.start2, Ye}};
        return MakeShaped(s, v, 4, std::min(s.start1, s.start2), Ys, std::max(s.end1, s.end2), Ye, st);
    }
    if (!near1 && !near2)
        return nullptr;
    uint32_t cp;
    if (!IntersectLines(cp, PackPoint(p1.x, p1.y), PackPoint(p2.x, p2.y), PackPoint(p3.x, p3.y), PackPoint(p4.x, p4.y)))
        return nullptr;
    // The crossing lies between the extended ends, so the apex and the box may reach past the
    // frame by up to a fifth of its height.
    const int cx = PointX(cp), cy = PointY(cp);
    if (near1) {
        const Pt v[3] = {{cx, cy}, {s.start1, Ys}, {s.end1, Ys}};
        return MakeShaped(s, v, 3, std::min<int>(s.start1, cx), Ys, std::max<int>(s.end1, cx), cy, st);
    }
    const Pt v[3] = {{cx, cy}, {s.end2, Ye}, {s.start2, Ye}};
    return MakeShaped(s, v, 3, std::min<int>(s.start2, cx), cy, std::max<int>(s.end2, cx), Ye, st);
}

Candidate* ShadowToQuadY(Shadow& s, TouchEngine1State& st)
{
    const int Xs = st.xOuterStart, Xe = st.xOuterEnd;
    const int u = (Xe - Xs) / 5, t1 = (s.start1 - s.start2) / 5, t2 = (s.end1 - s.end2) / 5;
    Pt p1{Xe + u, s.start1 + t1}, p2{Xs - u, s.start2 - t1}, p3{Xe + u, s.end1 + t2}, p4{Xs - u, s.end2 - t2};
    if (s.flags & shadowflag::kEndEdge)
        p3.y = p4.y = st.yEnd;
    else if (s.flags & shadowflag::kStartEdge)
        p1.y = p2.y = st.yStart;
    if (p1.y >= p3.y)
        return nullptr;
    if (p2.y >= p4.y) {
        uint32_t cp;
        if (!IntersectLines(cp, PackPoint(p1.x, p1.y), PackPoint(p2.x, p2.y), PackPoint(p3.x, p3.y),
                            PackPoint(p4.x, p4.y)))
            return nullptr;
        const int cx = PointX(cp), cy = PointY(cp);
        const Pt v[3] = {{cx, cy}, {Xe, s.start1}, {Xe, s.end1}};
        return MakeShaped(s, v, 3, cx, std::min<int>(s.start1, cy), Xe, std::max<int>(s.end1, cy), st);
    }
    const Pt v[4] = {{Xe, s.start1}, {Xe, s.end1}, {Xs, s.end2}, {Xs, s.start2}};
    return MakeShaped(s, v, 4, Xs, std::min(s.start1, s.start2), Xe, std::max(s.end1, s.end2), st);
}

namespace {

// Each candidate is put at the head, so the list runs in reverse shadow order. A shadow for which
// quad returns null is skipped and the rest still go on.
Ref<Candidate> OneView(ScanView& view, TouchEngine1State& st, Candidate* (*quad)(Shadow&, TouchEngine1State&))
{
    Ref<Candidate> list;
    DrawViewShadows(view, st);
    Shadow* s = At(st, view.shadows);
    for (int i = 0; s && i < view.shadowCount; ++i)
        if (Candidate* c = quad(s[i], st)) {
            c->next = list;
            list = RefOf(st, c);
        }
    return list;
}

// Links c into the list before the first candidate whose key (box min x or
// y) is not smaller (backward walk) or not larger (forward walk) than c's.
void InsertPair(Ref<Candidate>& list, Candidate* c, bool backward, bool yAxis, TouchEngine1State& st)
{
    EngineArena& ar = *st.arena;
    const auto key = [&](const Candidate* k) {
        const Polygon* p = ar.at(k->polygon);
        return yAxis ? p->minY : p->minX;
    };
    const int own = key(c);
    // Walking the address of the link makes insertion at the head the same as anywhere else. With
    // own key 20, a backward walk turns 10, 30 into 10, 20, 30, and a forward walk turns 30, 10
    // into 30, 20, 10.
    Ref<Candidate>* link = &list;
    for (Candidate* k = ar.at(*link); k; k = ar.at(*link)) {
        if (backward ? key(k) >= own : key(k) <= own)
            break;
        link = &k->next;
    }
    c->next = *link;
    *link = ar.ref(c);
}

// Tries shadows of f against those of s and lists the crossings that pass the ghost test. Both
// views' strips serve as working storage and are overwritten, so f and s must not share one.
Ref<Candidate> TwoViews(ScanView& f, ScanView& s, bool yAxis, TouchEngine1State& st)
{
    EngineArena& ar = *st.arena;
    Ref<Candidate> list;
    DrawViewShadows(f, st);
    DrawViewShadows(s, st);
    Shadow* fs = At(st, f.shadows);
    Shadow* ss = At(st, s.shadows);
    if (!fs || !ss || !f.shadowCount || !s.shadowCount)
        return list;
    ShadowStrip& sStrip = *At(st, s.strip);
    ShadowStrip& fStrip = *At(st, f.strip);
    const auto fill = [&](ShadowStrip& strip, const Shadow& sh, const ScanView& v) {
        if (yAxis)
            MakeShadowStripY(strip, sh, v, st);
        else
            MakeShadowStrip(strip, sh, v, st);
    };
    const auto tryPair = [&](Shadow& a, Shadow& b, bool backward) {
        // Only f's strip is refilled per pair; s's strip was filled for b by the outer loop and
        // must stay intact until its pairs are done.
        fill(fStrip, a, f);
        // True if either shadow has the candidate bit or an edge bit: type and weak bits together
        // reach at most 0x1F, below 0x20. Such pairs take the IntersectStrips path.
        const bool wide = a.flags >= shadowflag::kCandidate || b.flags >= shadowflag::kCandidate;
        Polygon* p = wide ? IntersectStrips(sStrip, fStrip, *st.clip) : StripCrossingQuad(sStrip, fStrip, *st.clip);
        if (!p)
            return;
        OrientPositive(p, ar);
        // Tested before a candidate is made, so a rejected crossing has only its polygon to give
        // back and no use counts to undo.
        if (!(yAxis ? PassesGhostTestY(*p, st) : PassesGhostTestX(*p, st))) {
            FreePolygon(p, ar);
            return;
        }
        if (Candidate* c = WithPolygon(NewPairCandidate(a, b, ar), p, ar, 0))
            InsertPair(list, c, backward, yAxis, st);
    };
    int w = 0;
    for (int j = 0; j < s.shadowCount; ++j) {
        Shadow& b = ss[j];
        fill(sStrip, b, s);
        PairInWindow(fs, int(f.shadowCount), b, w, [&](Shadow& a, bool backward) { tryPair(a, b, backward); });
    }
    return list;
}

} // namespace

Ref<Candidate> OneViewCandidatesX(ScanView& view, TouchEngine1State& st) { return OneView(view, st, ShadowToQuadX); }
Ref<Candidate> OneViewCandidatesY(ScanView& view, TouchEngine1State& st) { return OneView(view, st, ShadowToQuadY); }
Ref<Candidate> IntersectTwoViewsX(ScanView& f, ScanView& s, TouchEngine1State& st) { return TwoViews(f, s, false, st); }
// The flag switches the strip fields, the ghost test and the sort key together, so they must stay
// on the same axis.
Ref<Candidate> IntersectTwoViewsY(ScanView& f, ScanView& s, TouchEngine1State& st) { return TwoViews(f, s, true, st); }

} // namespace panel::engine::engine1
