// Intersection of two convex polygons: A's edges walked against a prepared
// edge ring of B, with a containment test when no boundaries cross.
#include "GeometryKernel.h"

#include <algorithm>
#include <cstdlib>

namespace panel::engine {

namespace {

int Manhattan(uint32_t a, uint32_t b) {
    return std::abs(PointX(a) - PointX(b)) + std::abs(PointY(a) - PointY(b));
}
uint32_t PointOf(const PolygonVertex* v) { return PackPoint(v->x, v->y); }

// Bitwise and: one hard-to-predict branch instead of four.
bool BoxesTouch(int ax0, int ay0, int ax1, int ay1, int bx0, int by0, int bx1, int by1) {
    // Shared limits count as touching: a box ending at x = 10 meets one starting at x = 10.
    return (ax0 <= bx1) & (bx0 <= ax1) & (ay0 <= by1) & (by0 <= ay1);
}

// Limits included. The common box must already be set, as IntersectPolygons does once it has found
// a crossing.
bool InCommonBox(const ClipContext& ctx, int x, int y) {
    return x >= ctx.commonMinX && x <= ctx.commonMaxX && y >= ctx.commonMinY && y <= ctx.commonMaxY;
}

// Gives the ring's records back to the arena and clears the cached polygon, so the next
// PrepareEdgeRing builds anew. The walk ends on returning to the head or at a null link.
void GiveRingBack(ClipContext& ctx) {
    EngineArena& a = ctx.arena();
    for (Ref<EdgeRecord> r = ctx.ring; r;) {
        // Read before Give, since the record belongs to the arena afterwards.
        const Ref<EdgeRecord> next = a.at(r)->next;
        a.Give(kTempEdges, r.off);
        r = next == ctx.ring ? Ref<EdgeRecord>() : next;
    }
    ctx.ring = {};
    ctx.ringPolygon = {};
    ctx.cursor = {};
}

// The segment's value on its major axis (y when narrower than high, else x).
int SegmentAxis(const ClipContext& ctx, uint32_t p) {
    return ctx.lineWidth < ctx.lineHeight ? PointY(p) : PointX(p);
}
// Tests the major axis alone, limits included. That is enough for a point already found to lie on
// the segment's line, which the caller checks first.
bool InSegmentRange(const ClipContext& ctx, uint32_t p) {
    const bool alongY = ctx.lineWidth < ctx.lineHeight;
    const int v = alongY ? PointY(p) : PointX(p);
    return alongY ? v >= ctx.lineMinY && v <= ctx.lineMaxY : v >= ctx.lineMinX && v <= ctx.lineMaxX;
}

// The segment crossed with E's line, when the segment reaches across it.
bool EdgeLineCrossing(const EdgeRecord& e, ClipContext& ctx, CrossingRecord& out) {
    // The direction from the end points: the 16-bit dx, dy wrap on spans above 32767.
    const int ex = PointX(e.start), ey = PointY(e.start);
    const int edx = PointX(e.end) - ex, edy = PointY(e.end) - ey;
    // Cross product, positive to the left of the edge's direction with y upwards. Spans near 65535
    // give products beyond 32 bits, hence the 64-bit factors.
    auto side = [&](uint32_t p) { return int64_t(PointY(p) - ey) * edx - int64_t(PointX(p) - ex) * edy; };
    const int64_t c2 = side(ctx.second);
    const int64_t c1 = side(ctx.origin);
    // Points along the edge are told apart on its longer axis; on the shorter one a flat edge may
    // have a single value.
    const bool wide = (e.maxX - e.minX) > (e.maxY - e.minY);
    auto withinEdge = [&](uint32_t p) {
        return wide ? PointX(p) >= e.minX && PointX(p) <= e.maxX : PointY(p) >= e.minY && PointY(p) <= e.maxY;
    };
    // A segment end on the edge's line is itself the crossing, so no intersection is solved. Side
    // 0 leaves the choice of path to AppendBoundaryPath.
    if (std::llabs(c2) <= kOnLineTolerance) {
        if (!withinEdge(ctx.second))
            return false;
        out.point = ctx.second;
        out.side = 0;
        return true;
    }
    if (std::llabs(c1) <= kOnLineTolerance) {
        if (!withinEdge(ctx.origin))
            return false;
        out.point = ctx.origin;
        out.side = 0;
        return true;
    }
    if ((c1 < 0) == (c2 < 0))
        return false;
    if (!IntersectLines(out.point, ctx.origin, ctx.second, e.start, e.end))
        return false;
    // Side 1 makes AppendBoundaryPath follow A, side 2 follow B. For the edge (0,0) to (100,0) and
    // the segment (50,-50) to (50,50), c2 is 50 * 100 = 5000, so the side is 1.
    out.side = c2 > 0 ? 1 : 2;
    return true;
}

// First end of the overlap of a collinear edge and the segment. The edge's
// start stands for it only while it lies on the segment: an edge that just
// touches the origin from behind would otherwise give a point off the segment.
CrossingRecord CollinearEdgeCrossing(const EdgeRecord& e, const ClipContext& ctx) {
    const int es = SegmentAxis(ctx, e.start), ee = SegmentAxis(ctx, e.end);
    const int lo = std::min(es, ee), hi = std::max(es, ee);
    const int o = SegmentAxis(ctx, ctx.origin), s = SegmentAxis(ctx, ctx.second);
    CrossingRecord r{};
    r.side = 0;
    if (o > lo && o < hi) {
        r.point = ctx.origin;
    } else if (s <= lo || s >= hi) {
        r.point = e.start;
        // With the segment from 10 to 50, an edge from 0 to 10 starts off the segment but holds
        // the origin, so 10 is given; an edge from 20 to 40 keeps its start, 20.
        if (es < std::min(o, s) || es > std::max(o, s))
            r.point = o >= lo && o <= hi ? ctx.origin : ctx.second;
    } else {
        r.point = ctx.second;
    }
    return r;
}

// Keeps the first and the last crossing along the segment.
void AddEdgeCrossing(Ref<EdgeRecord> e, CrossingRecord r, ClipContext& ctx) {
    r.edge = e;
    if (ctx.cutCount == 0) {
        ctx.cuts[0] = r;
        ctx.cutCount = 1;
    } else if (ctx.cutCount == 1) {
        // A true result puts r ahead of the stored cut. Once two cuts are held, a further crossing
        // replaces an outer one or, lying between them, is dropped.
        if (PrecedesAlongLine(ctx.cuts[0].point, r.point, ctx)) {
            ctx.cuts[1] = ctx.cuts[0];
            ctx.cuts[0] = r;
        } else {
            ctx.cuts[1] = r;
        }
        ctx.cutCount = 2;
    } else if (PrecedesAlongLine(ctx.cuts[0].point, r.point, ctx)) {
        ctx.cuts[0] = r;
    } else if (!PrecedesAlongLine(ctx.cuts[1].point, r.point, ctx)) {
        ctx.cuts[1] = r;
    }
}

// Tests B's edges from `start` on against the segment held in ctx and leaves at most two cuts
// there; cutCount 0 means no contact. SetContextLine has to load the segment first.
void CollectEdgeCrossings(Ref<EdgeRecord> start, const Polygon& b, ClipContext& ctx) {
    EngineArena& a = ctx.arena();
    ctx.cutCount = 0;
    // Every edge box lies in B's box: a segment away from it meets none.
    if (!BoxesTouch(b.minX, b.minY, b.maxX, b.maxY, ctx.lineMinX, ctx.lineMinY, ctx.lineMaxX, ctx.lineMaxY))
        return;
    bool haveEnd = false;
    int64_t prevEnd = 0;
    Ref<EdgeRecord> r = start;
    for (;;) {
        const EdgeRecord& e = *a.at(r);
        if (!BoxesTouch(e.minX, e.minY, e.maxX, e.maxY, ctx.lineMinX, ctx.lineMinY, ctx.lineMaxX, ctx.lineMaxY)) {
            // The next edge can't reuse an end value from a skipped edge and must work out its own
            // start.
            haveEnd = false;
        } else {
            // An edge starts where its predecessor ends, so the predecessor's end value serves as
            // this start value.
            const int64_t cs = haveEnd ? prevEnd : SideOf(ctx, PointX(e.start), PointY(e.start));
            const int64_t ce = SideOf(ctx, PointX(e.end), PointY(e.end));
            const bool sOn = std::llabs(cs) <= kOnLineTolerance, eOn = std::llabs(ce) <= kOnLineTolerance;
            CrossingRecord c{};
            if (sOn && eOn) {
                AddEdgeCrossing(r, CollinearEdgeCrossing(e, ctx), ctx);
            } else if (sOn || eOn) {
                const uint32_t p = sOn ? e.start : e.end;
                // A ring vertex on the segment can be reported twice, as one edge's end and the
                // next one's start. AppendBoundaryPath treats such equal cuts as coincident.
                if (InSegmentRange(ctx, p)) {
                    c.point = p;
                    AddEdgeCrossing(r, c, ctx);
                }
            } else if ((cs < 0) != (ce < 0) && EdgeLineCrossing(e, ctx, c)) {
                AddEdgeCrossing(r, c, ctx);
            }
            haveEnd = true;
            prevEnd = ce;
        }
        const Ref<EdgeRecord> next = e.next;
        // Up to the cursor edge; a whole turn when the walk starts there.
        if ((r == ctx.cursor && !(r == start)) || next == start)
            break;
        r = next;
    }
}

// Adds X and the boundary from X to Y (A's vertices or B's edge ends inside
// the common box); returns the number of vertices added.
int AppendBoundaryPath(CrossingRecord x, const CrossingRecord& y, Polygon* r, ClipContext& ctx, bool& ok) {
    EngineArena& a = ctx.arena();
    int count = 0;
    auto add = [&](int px, int py) {
        if (!ok)
            return;
        // Room is checked before the vertex is added. Once it runs out, ok stays false, the walks
        // stop and IntersectPolygons frees the partial result.
        if (!a.CanTake(kTempVertices)) {
            ok = false;
            return;
        }
        if (AddPolygonVertex(px, py, r, a))
            ++count;
    };
    add(PointX(x.point), PointY(x.point));
    const PolygonVertex* va = a.at(x.vertex);
    const EdgeRecord* e = a.at(x.edge);
    const PolygonVertex* n = a.at(va->next);
    // A vertex within 5 units gives too short a direction to compare, so the one after it is used
    // and the side is decided afresh. The same holds for B's edge end below.
    if (Manhattan(x.point, PointOf(n)) <= 5) {
        n = a.at(n->next);
        x.side = 0;
    }
    const EdgeRecord* f = e;
    if (Manhattan(x.point, e->end) <= 5) {
        f = a.at(e->next);
        x.side = 0;
    }
    // Coincident crossings (a shared vertex or a touching point) bound no
    // path; walking from one to the other would go round a whole ring.
    if (Manhattan(x.point, y.point) < 5)
        x.side = 0;
    else if (x.side == 0) {
        // Cross product of A's onward direction with B's: the path further to the left is
        // followed. From (0,0) with A going to (10,0) and B to (0,10), k is 10 * 10 - 0 * 0 = 100,
        // so B is taken; parallel directions give 0 and add no path.
        const int64_t k = int64_t(PointY(f->end) - PointY(x.point)) * (n->x - PointX(x.point)) -
                          int64_t(PointX(f->end) - PointX(x.point)) * (n->y - PointY(x.point));
        x.side = k > 0 ? 2 : k < 0 ? 1 : 0;
    }
    if (x.side == 1) {
        const PolygonVertex* stop = a.at(y.vertex);
        // The stop vertex is included: from a crossing on edge v2-v3 to one on v4-v5 this offers
        // v3 and v4. Two crossings on one edge have nothing between them.
        for (const PolygonVertex* v = va; v != stop && ok;) {
            v = a.at(v->next);
            if (InCommonBox(ctx, v->x, v->y))
                add(v->x, v->y);
        }
    } else if (x.side == 2) {
        const EdgeRecord* stop = a.at(y.edge);
        // Stops before y's edge, whose end lies beyond y. The point y itself is left to the next
        // call, which receives it as x.
        for (const EdgeRecord* g = e; g != stop && ok; g = a.at(g->next))
            if (InCommonBox(ctx, PointX(g->end), PointY(g->end)))
                add(PointX(g->end), PointY(g->end));
    }
    return count;
}

} // namespace

// Builds one record per edge of b, linked in a circle, and keeps it for further calls with the
// same polygon. The match is on the reference alone, and the records hold copied coordinates, so a
// change to b's vertices doesn't reach a kept ring.
bool PrepareEdgeRing(const Polygon* b, ClipContext& ctx) {
    EngineArena& a = ctx.arena();
    const Ref<Polygon> rb = a.ref(b);
    if (ctx.ring && rb == ctx.ringPolygon)
        return true;
    GiveRingBack(ctx);
    const PolygonVertex* d = a.at(b->vertex);
    if (!d)
        return false;
    EdgeRecord* last = nullptr;
    const PolygonVertex* v = d;
    do {
        const PolygonVertex* w = a.at(v->next);
        const uint32_t off = a.Take(kTempEdges);
        if (!off) {
            // Closes the partial ring so that GiveRingBack can walk it; if the first Take failed,
            // the ring is still null.
            if (last)
                last->next = ctx.ring;
            GiveRingBack(ctx);
            return false;
        }
        auto* e = reinterpret_cast<EdgeRecord*>(a.base() + off);
        e->start = PointOf(v);
        e->end = PointOf(w);
        // Wraps on long edges: from -20000 to 20000 the span 40000 is stored as -25536.
        e->dx = static_cast<int16_t>(w->x - v->x);
        e->dy = static_cast<int16_t>(w->y - v->y);
        e->minX = std::min(v->x, w->x);
        e->maxX = std::max(v->x, w->x);
        e->minY = std::min(v->y, w->y);
        e->maxY = std::max(v->y, w->y);
        e->next = {};
        if (last)
            last->next = Ref<EdgeRecord>(off);
        else
            ctx.ring = Ref<EdgeRecord>(off);
        last = e;
        v = w;
    } while (v != d);
    last->next = ctx.ring;
    ctx.ringPolygon = rb;
    return true;
}

// Finds the first edge of A that meets B, then joins successive crossings with AppendBoundaryPath
// until it is back at the first. Null means no common area, but also a full arena. A returned
// polygon is the caller's to free.
Polygon* IntersectPolygons(const Polygon* pa, const Polygon* pb, ClipContext& ctx) {
    EngineArena& a = ctx.arena();
    if (!pa || !pb || !a.at(pa->vertex) || !a.at(pb->vertex))
        return nullptr;
    if (!BoxesTouch(pa->minX, pa->minY, pa->maxX, pa->maxY, pb->minX, pb->minY, pb->maxX, pb->maxY))
        return nullptr;
    if (!PrepareEdgeRing(pb, ctx))
        return nullptr;
    // A rebuilt ring leaves the cursor null and a reused one leaves it at an earlier crossing.
    // Starting at the cursor makes the search go round the whole ring.
    ctx.cursor = ctx.ring;

    const PolygonVertex* d = a.at(pa->vertex);
    const PolygonVertex* v = d;
    bool found = false;
    do {
        const PolygonVertex* w = a.at(v->next);
        SetContextLine(ctx, PointOf(v), PointOf(w), false);
        CollectEdgeCrossings(ctx.cursor, *pb, ctx);
        if (ctx.cutCount > 0) {
            found = true;
            break;
        }
        v = w;
    } while (v != d);

    if (found) {
        Polygon* r = NewPolygon(a);
        if (!r)
            return nullptr;
        // With A spanning x 0 to 100 and B 60 to 200, the common box spans 60 to 100.
        ctx.commonMinX = std::max(pa->minX, pb->minX);
        ctx.commonMinY = std::max(pa->minY, pb->minY);
        ctx.commonMaxX = std::min(pa->maxX, pb->maxX);
        ctx.commonMaxY = std::min(pa->maxY, pb->maxY);
        bool ok = true;
        const Ref<PolygonVertex> rv = a.ref(v);
        CrossingRecord first = ctx.cuts[0];
        first.vertex = rv;
        // Later searches run from the latest crossing's edge up to this one, relying on crossings
        // of convex boundaries following the same order round both.
        ctx.cursor = first.edge;
        CrossingRecord previous = first;
        int count = 0;
        if (ctx.cutCount == 2) {
            CrossingRecord second = ctx.cuts[1];
            second.vertex = rv;
            count = AppendBoundaryPath(first, second, r, ctx, ok);
            previous = second;
        }
        // Edges of A before the first crossing were already found clear, so the walk ends at d
        // without revisiting them.
        for (v = a.at(v->next); v != d && ok; v = a.at(v->next)) {
            const PolygonVertex* w = a.at(v->next);
            SetContextLine(ctx, PointOf(v), PointOf(w), false);
            CollectEdgeCrossings(previous.edge, *pb, ctx);
            if (ctx.cutCount == 0)
                continue;
            CrossingRecord c = ctx.cuts[0];
            c.vertex = a.ref(v);
            count += AppendBoundaryPath(previous, c, r, ctx, ok);
            if (ctx.cutCount == 2) {
                CrossingRecord e = ctx.cuts[1];
                e.vertex = a.ref(v);
                count += AppendBoundaryPath(c, e, r, ctx, ok);
                previous = e;
            } else {
                previous = c;
            }
        }
        // Closes the outline and adds the last crossing's point, which no earlier call has added.
        count += AppendBoundaryPath(previous, first, r, ctx, ok);
        if (!ok) {
            FreePolygon(r, a);
            return nullptr;
        }
        // Fewer than three vertices enclose no area, as when the polygons just touch; the
        // containment test then decides.
        if (count > 2)
            return r;
        FreePolygon(r, a);
    }

    // No crossing boundaries: one polygon may hold the other.
    if (pb->minX <= pa->minX && pa->maxX <= pb->maxX && pb->minY <= pa->minY && pa->maxY <= pb->maxY) {
        if (PointInPolygon((pa->minX + pa->maxX) / 2, (pa->minY + pa->maxY) / 2, pb, a) == 1)
            return ClonePolygon(pa, a);
        return nullptr;
    }
    if (pa->minX <= pb->minX && pb->maxX <= pa->maxX && pa->minY <= pb->minY && pb->maxY <= pa->maxY) {
        if (PointInPolygon((pb->minX + pb->maxX) / 2, (pb->minY + pb->maxY) / 2, pa, a) == 1)
            return ClonePolygon(pb, a);
    }
    return nullptr;
}

} // namespace panel::engine
