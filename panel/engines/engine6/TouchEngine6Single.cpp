// TouchEngine6 one-axis candidates: with views of one axis only, every
// shadow of the first view with a result is a candidate of its own.
#include "TouchEngine6.h"

#include <algorithm>

namespace panel::engine::engine6 {

namespace {

struct P {
    int x, y;
};

// A candidate for shadow S from its outline (quad or triangle) in frame
// coordinates; none when the arena runs out.
Candidate* MakeCandidate(State& s, Shadow& S, const P* pts, int n) {
    EngineArena& a = s.arena();
    Polygon* p = AllocPolygon(uint32_t(n), a);
    if (!p)
        return nullptr;
    PolygonVertex* v = a.at(a.at(p->vertex)->next);
    int x0 = pts[0].x, x1 = pts[0].x, y0 = pts[0].y, y1 = pts[0].y;
    for (int k = 0; k < n; ++k, v = a.at(v->next)) {
        v->x = int16_t(pts[k].x);
        v->y = int16_t(pts[k].y);
        x0 = std::min(x0, pts[k].x);
        x1 = std::max(x1, pts[k].x);
        y0 = std::min(y0, pts[k].y);
        y1 = std::max(y1, pts[k].y);
    }
    *p = Polygon{int16_t(x0), int16_t(y0), int16_t(x1), int16_t(y1), p->vertex};
    OrientPositive(*p, a);
    const uint32_t nodeOff = a.Take(kTempEdges);
    const uint32_t refOff = nodeOff ? a.Take(kTempVertices) : 0;
    if (!refOff) {
        if (nodeOff)
            a.Give(kTempEdges, nodeOff);
        FreePolygon(p, a);
        return nullptr;
    }
    auto* c = reinterpret_cast<Candidate*>(a.base() + nodeOff);
    auto* r = reinterpret_cast<ShadowRef*>(a.base() + refOff);
    r->shadow = a.ref(&S);
    r->next = {};
    *c = Candidate{0, uint8_t((S.flags & kShadowWeak) ? 0 : 1), 0, 0, a.ref(p), 0, Ref<ShadowRef>(refOff), {}, {}};
    c->area = uint32_t(PolygonArea(p, a));
    ++S.useCount;
    return c;
}

// Shadow candidate along one axis. `along`: coordinates across the view's
// beams (x for X views); side A lies at `sideA`, side B at `sideB` across.
Candidate* Candidate1(State& s, Shadow& S, bool xView) {
    const int sideA = xView ? s.beamY0 : s.beamX1, sideB = xView ? s.beamY1 : s.beamX0;
    int nA = S.nearA, nB = S.nearB, fA = S.farA, fB = S.farB;
    const int lo = xView ? s.activeX0 : s.activeY0, hi = xView ? s.activeX1 : s.activeY1;
    if (S.flags & 0x80)
        fA = fB = hi;
    else if (S.flags & 0x40)
        nA = nB = lo;
    // Both edges extended beyond the sides by a fifth of their length.
    const int u = (nA - nB) / 5, t = (fA - fB) / 5, v = (sideA - sideB) / 5;
    const int e1A = nA + u, e2A = fA + t, e1B = nB - u, e2B = fB - t;
    const bool inA = e1A < e2A, inB = e1B < e2B;
    auto pt = [&](int along, int across) { return xView ? P{along, across} : P{across, along}; };
    if (inA && inB) {
        const P q[4] = {pt(nA, sideA), pt(fA, sideA), pt(fB, sideB), pt(nB, sideB)};
        return MakeCandidate(s, S, q, 4);
    }
    if (!inA && (!xView || !inB))
        return nullptr;
    const P a1 = pt(nB - u, sideB - v), a2 = pt(nA + u, sideA + v);
    const P b1 = pt(fA + t, sideA + v), b2 = pt(fB - t, sideB - v);
    uint32_t cross;
    if (!IntersectLines(cross, PackPoint(a1.x, a1.y), PackPoint(a2.x, a2.y), PackPoint(b1.x, b1.y), PackPoint(b2.x, b2.y)))
        return nullptr;
    const P c{PointX(cross), PointY(cross)};
    if (inA) {
        const P q[3] = {c, pt(nA, sideA), pt(fA, sideA)};
        return MakeCandidate(s, S, q, 3);
    }
    const P q[3] = {c, pt(nB, sideB), pt(fB, sideB)};
    return MakeCandidate(s, S, q, 3);
}

Ref<Candidate> SingleView(State& s, View& v, bool xView) {
    EngineArena& a = s.arena();
    Ref<Candidate> list;
    if (!v.lastShadow)
        return list;
    for (Shadow* S = a.at(v.firstShadow); S <= a.at(v.lastShadow); ++S) {
        if (Candidate* c = Candidate1(s, *S, xView)) {
            c->next = list;
            list = a.ref(c);
        }
    }
    return list;
}

} // namespace

Candidate* ShadowCandidate(State& s, Shadow& shadow) { return Candidate1(s, shadow, true); }
Candidate* ShadowCandidateY(State& s, Shadow& shadow) { return Candidate1(s, shadow, false); }
Ref<Candidate> SingleViewCandidates(State& s, View& view) { return SingleView(s, view, true); }
Ref<Candidate> SingleViewCandidatesY(State& s, View& view) { return SingleView(s, view, false); }

} // namespace panel::engine::engine6
