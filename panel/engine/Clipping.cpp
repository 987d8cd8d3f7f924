// Clipping polygons by lines and beam strips.
#include "GeometryKernel.h"

#include <cassert>
#include <cstdlib>
#include <initializer_list>

namespace panel::engine {

namespace {

int Manhattan(uint32_t a, uint32_t b) {
    return std::abs(PointX(a) - PointX(b)) + std::abs(PointY(a) - PointY(b));
}
int Manhattan(uint32_t a, const PolygonVertex* v) { return std::abs(PointX(a) - v->x) + std::abs(PointY(a) - v->y); }
uint32_t PointOf(const PolygonVertex* v) { return PackPoint(v->x, v->y); }
uint32_t PointOf(Point16 p) { return PackPoint(p.x, p.y); }

void SetEdge1(const ShadowStrip& s, ClipContext& ctx) { SetContextLine(ctx, PointOf(s.e1Start), PointOf(s.e1End), true); }
void SetEdge2(const ShadowStrip& s, ClipContext& ctx) { SetContextLine(ctx, PointOf(s.e2Start), PointOf(s.e2End), true); }

// The side of the context line the polygon lies on when its box tells it:
// 1 wholly negative, 2 wholly positive (every vertex beyond the tolerance,
// as the side value is linear and the box holds every vertex), 0 when the
// box reaches across. What ClassifyPolygonToLine would return, without its
// walk; it would add no cut either.
int BoxSideOfLine(const Polygon& p, const ClipContext& ctx) {
    const int64_t a = SideOf(ctx, p.minX, p.minY), b = SideOf(ctx, p.maxX, p.minY);
    const int64_t c = SideOf(ctx, p.minX, p.maxY), d = SideOf(ctx, p.maxX, p.maxY);
    if (std::min(std::min(a, b), std::min(c, d)) > kOnLineTolerance)
        return 2;
    if (std::max(std::max(a, b), std::max(c, d)) < -kOnLineTolerance)
        return 1;
    return 0;
}

int Classify(const Polygon& p, const PolygonVertex* start, ClipContext& ctx) {
    // The box test skips the walk, so the cut count left by an earlier polygon has to be cleared
    // here, as the walk would do.
    if (const int kind = BoxSideOfLine(p, ctx)) {
        assert(kind == ClassifyPolygonToLine(start, ctx));
        ctx.cutCount = 0;
        return kind;
    }
    return ClassifyPolygonToLine(start, ctx);
}

} // namespace

// Keeps at most two cuts, the outermost along the context line: cuts[0] is the later by
// PrecedesAlongLine, cuts[1] the earlier, and the clip functions rely on that order. With cuts at
// x 40 and 10 on a line towards growing x, a further one at 20 is ignored, one at 60 replaces
// cuts[0], and one at 42 is dropped as closer than 5 to it.
void AddCutPoint(const CrossingRecord& r, ClipContext& ctx) {
    constexpr int kNear = 5;
    if (ctx.cutCount == 0) {
        ctx.cuts[0] = r;
        ctx.cutCount = 1;
        return;
    }
    CrossingRecord& h = ctx.cuts[0];
    if (ctx.cutCount == 1) {
        if (Manhattan(r.point, h.point) < kNear)
            return;
        if (PrecedesAlongLine(h.point, r.point, ctx)) {
            ctx.cuts[1] = h;
            ctx.cuts[0] = r;
        } else {
            ctx.cuts[1] = r;
        }
        ctx.cutCount = 2;
        return;
    }
    CrossingRecord& t = ctx.cuts[1];
    if (PrecedesAlongLine(t.point, r.point, ctx)) {
        if (!PrecedesAlongLine(h.point, r.point, ctx))
            return;  // between the two
        if (Manhattan(r.point, h.point) >= kNear)
            h = r;
    } else if (Manhattan(r.point, t.point) >= kNear) {
        t = r;
    }
}

// Walks the ring once, counting vertices on either side and collecting cuts. The answer is 3 only
// with two separate cuts and vertices on both sides; otherwise the majority decides between 1
// (negative) and 2 (positive), a tie going to 2. A corner poking through the line with its two
// cuts closer than 5 therefore does not count as a crossing.
int ClassifyPolygonToLine(const PolygonVertex* start, ClipContext& ctx) {
    ctx.cutCount = 0;
    const EngineArena& a = ctx.arena();
    // The line in locals: the cut calls below write to the context.
    const int ox = PointX(ctx.origin), oy = PointY(ctx.origin);
    const int64_t dx = ctx.dx, dy = ctx.dy;
    auto side = [&](const PolygonVertex* p) { return int64_t(p->y - oy) * dx - int64_t(p->x - ox) * dy; };
    int negative = 0, positive = 0;
    const PolygonVertex* v = start;
    int64_t sv = side(v);
    for (;;) {
        // Rings are closed: every next link is set.
        const PolygonVertex* w = reinterpret_cast<const PolygonVertex*>(a.base() + v->next.off);
        const int64_t sw = side(w);
        if (sv >= -kOnLineTolerance && sv <= kOnLineTolerance) {
            // The record names the vertex at or just before the cut, so its next link leads past
            // the cut. The clip functions depend on that.
            AddCutPoint({PointOf(v), 0, a.ref(v), {}}, ctx);
        } else {
            if (sv < 0)
                ++negative;
            else
                ++positive;
            // Both ends must be off the line, as an end on it is recorded as a cut in its own
            // right.
            if ((sw < -kOnLineTolerance || sw > kOnLineTolerance) && (sv < 0) != (sw < 0)) {
                uint32_t x;
                if (IntersectLines(x, PointOf(v), PointOf(w), ctx.origin, ctx.second))
                    AddCutPoint({x, 0, a.ref(v), {}}, ctx);
            }
        }
        if (w == start)
            break;
        v = w;
        sv = sw;
    }
    if (ctx.cutCount == 2 && negative > 0 && positive > 0)
        return 3;
    return negative > positive ? 1 : 2;
}

// Builds the kept part as a new temporary polygon and leaves the source alone. The ring must run
// so that the arc from cuts[1] to cuts[0] is the positive side, because that arc is what gets
// copied. For the square (0,0), (0,10), (10,10), (10,0) with cuts[0] at (10,5) and cuts[1] at
// (0,5), the result is (10,5), (0,5), (0,10), (10,10).
Polygon* ClipPolygonToLine(const Polygon* polygon, ClipContext& ctx) {
    EngineArena& a = ctx.arena();
    const PolygonVertex* d = a.at(polygon->vertex);
    if (!d)
        return nullptr;
    const int kind = Classify(*polygon, d, ctx);
    if (kind == 1)
        return nullptr;
    if (kind == 2)
        return ClonePolygon(polygon, a);
    Polygon* r = NewPolygon(a);
    if (!r)
        return nullptr;
    const CrossingRecord h = ctx.cuts[0], t = ctx.cuts[1];
    int added = 0;
    bool ok = AppendVertex(PointX(h.point), PointY(h.point), r, a, added) &&
              AppendVertex(PointX(t.point), PointY(t.point), r, a, added);
    const PolygonVertex* stop = a.at(h.vertex);
    for (const PolygonVertex* v = a.at(a.at(t.vertex)->next); ok; v = a.at(v->next)) {
        ok = AppendVertex(v->x, v->y, r, a, added);
        if (v == stop)
            break;
    }
    if (!ok || added < 3) {
        FreePolygon(r, a);
        return nullptr;
    }
    return r;
}

// Makes the same cut by relinking the polygon's own ring, which must come from the temporary pool
// because its vertices go back there. The pointer becomes null when the polygon is freed, so
// callers test it afterwards. With drop false, a ring of fewer than three vertices stays alive and
// the box is not recomputed.
void ClipPolygonToLineInPlace(Polygon*& polygon, bool drop, ClipContext& ctx) {
    EngineArena& a = ctx.arena();
    if (!polygon)
        return;
    PolygonVertex* d = a.at(polygon->vertex);
    if (!d) {
        FreePolygon(polygon, a);
        polygon = nullptr;
        return;
    }
    const int kind = Classify(*polygon, d, ctx);
    auto dropIfSmall = [&] {
        if (drop && !UpdatePolygonBounds(polygon, a)) {
            FreePolygon(polygon, a);
            polygon = nullptr;
        }
    };
    if (kind == 1) {
        FreePolygon(polygon, a);
        polygon = nullptr;
        return;
    }
    if (kind == 2) {
        dropIfSmall();
        return;
    }
    const CrossingRecord h = ctx.cuts[0], t = ctx.cuts[1];
    PolygonVertex* va = a.at(h.vertex);
    PolygonVertex* vb = a.at(t.vertex);
    if (va == vb) {  // cannot happen for two distinct cuts; keep the ring whole
        dropIfSmall();
        return;
    }
    const Ref<PolygonVertex> afterA = va->next;

    PolygonVertex* hv = va;
    // A cut within 4 units of va uses va where it stands, which saves a record and avoids a tiny
    // edge. Otherwise a new vertex goes in behind va.
    if (Manhattan(h.point, va) > 4) {
        const uint32_t off = a.Take(kTempVertices);
        if (!off) {
            // No link has changed yet, so FreePolygon can still walk a closed ring.
            FreePolygon(polygon, a);
            polygon = nullptr;
            return;
        }
        hv = reinterpret_cast<PolygonVertex*>(a.base() + off);
        hv->x = static_cast<int16_t>(PointX(h.point));
        hv->y = static_cast<int16_t>(PointY(h.point));
        hv->next = afterA;
        va->next = Ref<PolygonVertex>(off);
    }
    // Drop the vertices between the two cuts.
    for (Ref<PolygonVertex> r = afterA; r && !(r == t.vertex);) {
        const Ref<PolygonVertex> next = a.at(r)->next;
        a.Give(kTempVertices, r.off);
        r = next;
    }
    PolygonVertex* tv = vb;
    PolygonVertex* afterB = a.at(vb->next);
    // vb stands at or before the cut, so either the next vertex replaces it, if within 4 units, or
    // vb itself is moved onto the cut. hv is ruled out as the replacement, since the ring would
    // then close on a single vertex.
    if (afterB != hv && Manhattan(t.point, afterB) <= 4) {
        a.Give(kTempVertices, t.vertex.off);
        tv = afterB;
    } else {
        vb->x = static_cast<int16_t>(PointX(t.point));
        vb->y = static_cast<int16_t>(PointY(t.point));
    }
    // For the square used at ClipPolygonToLine, (10,5) went in after (10,10), (10,0) was given
    // back and (0,0) moved to (0,5); this link closes the same four-vertex ring.
    hv->next = a.ref(tv);
    polygon->vertex = a.ref(hv);
    dropIfSmall();
}

// Outlines the strip with each edge lengthened by a fifth at both ends: an edge from x 0 to 100
// runs from -20 to 120, while a span below 5 gains nothing in integer division. Edge 2 runs back
// against edge 1, so p1, p2, q1, q2 in that order form a ring. The context line is overwritten
// with edge 1, so callers set their own line afterwards.
Polygon* StripToPolygon(const ShadowStrip& s, ClipContext& ctx) {
    EngineArena& a = ctx.arena();
    Polygon* p = NewPolygon(a);
    if (!p)
        return nullptr;
    const int e1x = (s.e1End.x - s.e1Start.x) / 5, e1y = (s.e1End.y - s.e1Start.y) / 5;
    const int e2x = (s.e2End.x - s.e2Start.x) / 5, e2y = (s.e2End.y - s.e2Start.y) / 5;
    const uint32_t p1 = PackPoint(s.e1Start.x - e1x, s.e1Start.y - e1y);
    const uint32_t p2 = PackPoint(s.e1End.x + e1x, s.e1End.y + e1y);
    const uint32_t q1 = PackPoint(s.e2Start.x - e2x, s.e2Start.y - e2y);
    const uint32_t q2 = PackPoint(s.e2End.x + e2x, s.e2End.y + e2y);
    ctx.origin = p1;
    ctx.second = p2;
    ctx.dx = PointX(p2) - PointX(p1);
    ctx.dy = PointY(p2) - PointY(p1);

    uint32_t pts[4];
    int n = 0;
    // o is taken at the lengthened start of edge 2, t further down at its original end. Equal
    // signs give a quadrilateral; an end on the line or a crossing gives at most a triangle. Where
    // no case applies, n stays 0 and the result is null.
    const int64_t o = SideOf(ctx, PointX(q1), PointY(q1));
    if (std::llabs(o) <= kOnLineTolerance) {
        if (SideOf(ctx, PointX(q2), PointY(q2)) >= 10)
            pts[0] = p1, pts[1] = q1, pts[2] = q2, n = 3;
    } else {
        const int64_t t = SideOf(ctx, s.e2End.x, s.e2End.y);
        if (std::llabs(t) <= kOnLineTolerance) {
            if (o >= 0)
                pts[0] = p2, pts[1] = q1, pts[2] = q2, n = 3;
        } else if ((o < 0) != (t < 0)) {
            switch (SegmentLineCrossing(PointX(q1), PointY(q1), q2, ctx)) {
            case 2: {
                const uint32_t x = PackPoint(ctx.resultX, ctx.resultY);
                const int f = Manhattan(x, PointOf(s.e1End)) + Manhattan(x, PointOf(s.e2Start)) -
                              Manhattan(x, PointOf(s.e1Start)) - Manhattan(x, PointOf(s.e2End));
                // Zero or more means the crossing is at least as far from the e1End and e2Start
                // side as from the other, so the triangle kept is the larger one.
                if (f >= 0)
                    pts[0] = p2, pts[1] = q1, pts[2] = x;
                else
                    pts[0] = p1, pts[1] = x, pts[2] = q2;
                n = 3;
                break;
            }
            case 3:
                pts[0] = p2, pts[1] = p1, pts[2] = q2, n = 3;
                break;
            case 1:
                pts[0] = p2, pts[1] = p1, pts[2] = q1, n = 3;
                break;
            default:
                break;
            }
        } else {
            pts[0] = p1, pts[1] = p2, pts[2] = q1, pts[3] = q2, n = 4;
        }
    }
    bool ok = true;
    int added = 0;
    for (int i = 0; i < n && ok; ++i)
        ok = AppendVertex(PointX(pts[i]), PointY(pts[i]), p, a, added);
    // Every "none" gives the record back at once.
    if (!ok || added < 3) {
        FreePolygon(p, a);
        return nullptr;
    }
    return p;
}

Polygon* ClipPolygonToStrip(const ShadowStrip& s, const Polygon* polygon, ClipContext& ctx) {
    SetEdge1(s, ctx);
    Polygon* r = ClipPolygonToLine(polygon, ctx);
    // The first clip made a new polygon, so the second may cut in place without touching the
    // caller's.
    if (r) {
        SetEdge2(s, ctx);
        ClipPolygonToLineInPlace(r, true, ctx);
    }
    return r;
}

Polygon* ClipPolygonToStripEdge1(const ShadowStrip& s, const Polygon* polygon, ClipContext& ctx) {
    SetEdge1(s, ctx);
    return ClipPolygonToLine(polygon, ctx);
}

Polygon* ClipPolygonToStripEdge2(const ShadowStrip& s, const Polygon* polygon, ClipContext& ctx) {
    SetEdge2(s, ctx);
    return ClipPolygonToLine(polygon, ctx);
}

Polygon* IntersectStrips(const ShadowStrip& a, const ShadowStrip& b, ClipContext& ctx) {
    // Has to come before SetEdge1, because StripToPolygon overwrites the context line.
    Polygon* p = StripToPolygon(b, ctx);
    if (!p)
        return nullptr;
    SetEdge1(a, ctx);
    // No drop yet: the second clip recomputes the box and frees a ring that is too small.
    ClipPolygonToLineInPlace(p, false, ctx);
    if (p) {
        SetEdge2(a, ctx);
        ClipPolygonToLineInPlace(p, true, ctx);
    }
    return p;
}

// Joins the crossings of b's two edges with a's two edges. The corners go from later to earlier on
// a's edge 1, then from earlier to later on its edge 2, so neighbouring corners share an edge and
// the ring does not cross itself.
Polygon* StripCrossingQuad(const ShadowStrip& a, const ShadowStrip& b, ClipContext& ctx) {
    EngineArena& arena = ctx.arena();
    Polygon* p = NewPolygon(arena);
    if (!p)
        return nullptr;
    const uint32_t b1s = PointOf(b.e1Start), b1e = PointOf(b.e1End);
    const uint32_t b2s = PointOf(b.e2Start), b2e = PointOf(b.e2End);

    SetContextLine(ctx, PointOf(a.e1Start), PointOf(a.e1End), false);
    // Parallel edges have no crossing: no quadrilateral.
    if (!IntersectWithLine(PointX(b1s), PointY(b1s), b1e, ctx)) {
        FreePolygon(p, arena);
        return nullptr;
    }
    const uint32_t x1 = PackPoint(ctx.resultX, ctx.resultY);
    if (!IntersectWithLine(PointX(b2s), PointY(b2s), b2e, ctx)) {
        FreePolygon(p, arena);
        return nullptr;
    }
    const uint32_t x2 = PackPoint(ctx.resultX, ctx.resultY);
    // The axis on which edge 1 spans more gives the order, as the crossings may coincide on the
    // other. With edge 1 from (0,0) to (100,0), v1 30 and v2 70, c is 100 and x2 is later; with
    // the edge reversed, c is -100 and x1 is.
    const bool alongX = std::abs(ctx.dx) >= std::abs(ctx.dy);
    const int c = alongX ? ctx.dx : ctx.dy;
    const int v1 = alongX ? PointX(x1) : PointY(x1), v2 = alongX ? PointX(x2) : PointY(x2);
    const bool secondLater = (v2 >= v1 && c > 0) || (v2 < v1 && c < 0);
    uint32_t later = x2, earlier = x1;
    uint32_t laterS = b2s, laterE = b2e, earlierS = b1s, earlierE = b1e;
    if (!secondLater) {
        later = x1, earlier = x2;
        laterS = b1s, laterE = b1e, earlierS = b2s, earlierE = b2e;
    }

    SetContextLine(ctx, PointOf(a.e2Start), PointOf(a.e2End), false);
    uint32_t y1, y2;
    if (!IntersectWithLine(PointX(earlierS), PointY(earlierS), earlierE, ctx)) {
        FreePolygon(p, arena);
        return nullptr;
    }
    y1 = PackPoint(ctx.resultX, ctx.resultY);
    if (!IntersectWithLine(PointX(laterS), PointY(laterS), laterE, ctx)) {
        FreePolygon(p, arena);
        return nullptr;
    }
    y2 = PackPoint(ctx.resultX, ctx.resultY);
    bool ok = true;
    int added = 0;
    for (uint32_t q : {later, earlier, y1, y2})
        ok = ok && AppendVertex(PointX(q), PointY(q), p, arena, added);
    if (!ok || added < 3) {
        FreePolygon(p, arena);
        return nullptr;
    }
    return p;
}

} // namespace panel::engine
