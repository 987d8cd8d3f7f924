#include "GeometryTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

using namespace kt;

TEST(ExactArithmetic, RoundedSqrtTableAndLimits) {
    const std::pair<uint32_t, uint32_t> table[] = {
        {0, 0}, {1, 1}, {2, 1}, {3, 2}, {6, 2}, {7, 3}, {12, 3}, {13, 4},
        {1u << 30, 32768}, {1u << 31, 46341}, {65535u * 65535u, 65535},
        {65535u * 65535u + 65535u, 65535},  // 65535.5^2 - 0.25: still rounds down
        {65535u * 65535u + 65536u, 65535},  // above 65535.5^2: the wrapped square keeps 65535
        {0xFFFFFFFFu, 65535},
    };
    for (auto [v, r] : table)
        EXPECT_EQ(RoundedSqrt(v), r) << v;
    std::mt19937 rng(3);
    for (int i = 0; i < 20000; ++i) {
        const uint32_t v = rng() % (65535u * 65535u + 65535u);
        EXPECT_EQ(RoundedSqrt(v), static_cast<uint32_t>(std::llround(std::sqrt(double(v))))) << v;
    }
}

TEST(ExactArithmetic, WideValueMatchesInt64) {
    std::mt19937 rng(5);
    for (int i = 0; i < 20000; ++i) {
        // Products of a 30-bit and a 16-bit value and their sums: the engines' range.
        const int32_t a = static_cast<int32_t>(rng()) >> 2;
        const int32_t b = static_cast<int32_t>(rng() % 131071) - 65535;
        const int32_t c = static_cast<int32_t>(rng()) >> 2;
        const int32_t d = static_cast<int32_t>(rng() % 131071) - 65535;
        WideValue x, y;
        WideMul(a, b, x);
        WideMul(c, d, y);
        WideAdd(x, y);
        const int64_t sum = int64_t(a) * b + int64_t(c) * d;
        const int64_t mag = int64_t(y.high) * 65536 + y.low;
        EXPECT_EQ(y.sign == 2 ? -mag : mag, sum);
        int32_t div = static_cast<int32_t>(rng()) >> (rng() % 31);
        if (div == 0)
            div = -3;
        int32_t q;
        ASSERT_TRUE(WideDiv(y, div, q));
        EXPECT_EQ(q, static_cast<int32_t>(static_cast<uint32_t>(sum / div)));
    }
    WideValue z;
    WideMul(0, -5, z);
    EXPECT_EQ(z.sign, 2);  // zero counts as positive, so the signs differ
    int32_t q = 7;
    EXPECT_FALSE(WideDiv(z, 0, q));  // a zero divisor is refused, not divided by
    EXPECT_EQ(q, 0);
}

// Reference: the same formula in 128-bit arithmetic.
static bool Reference(uint32_t& out, int p1x, int p1y, int p2x, int p2y, int q1x, int q1y, int q2x, int q2y) {
    using W = __int128;
    const W d1x = p2x - p1x, d1y = p2y - p1y, d2x = q2x - q1x, d2y = q2y - q1y;
    const W h = d1x * d2y - d1y * d2x;
    if (h == 0)
        return false;
    const W c1 = W(p1x) * d1y - W(p1y) * d1x, c2 = W(q1x) * d2y - W(q1y) * d2x;
    const W x = (c2 * d1x - c1 * d2x) / h, y = (c2 * d1y - c1 * d2y) / h;
    out = PackPoint(static_cast<int>(static_cast<int16_t>(x)), static_cast<int>(static_cast<int16_t>(y)));
    return true;
}

TEST(ExactArithmetic, IntersectLinesMatches128BitReference) {
    struct Case { int p1x, p1y, p2x, p2y, q1x, q1y, q2x, q2y; bool ok; int x, y; } cases[] = {
        {-2, -2, 2, 2, -2, 2, 2, -2, true, 0, 0},       // diagonals of a square
        {0, 0, 10, 0, 0, 5, 10, 5, false, 0, 0},        // parallel
        {0, 0, 10, 0, 3, 0, 8, 0, false, 0, 0},         // collinear
        {-5, 0, -5, 10, 0, 1, -2, 1, true, -5, 1},
        {0, 0, -5, 1, 0, 1, 1, 1, true, -5, 1},
        {0, 0, -5, -2, -7, -1, 3, -1, true, -2, -1},    // x = -2.5 truncates to -2
        {0, 0, 5, -2, -7, -1, 3, -1, true, 2, -1},      // x = 2.5 truncates to 2
    };
    for (const Case& c : cases) {
        uint32_t out = 0;
        const bool ok = IntersectLines(out, PackPoint(c.p1x, c.p1y), PackPoint(c.p2x, c.p2y), PackPoint(c.q1x, c.q1y),
                                       PackPoint(c.q2x, c.q2y));
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(PointX(out), c.x);
            EXPECT_EQ(PointY(out), c.y);
        }
    }
    std::mt19937 rng(11);
    auto coord = [&](int range) { return static_cast<int>(rng() % (2 * range + 1)) - range; };
    for (int i = 0; i < 50000; ++i) {
        const int range = i % 2 ? 32767 : 40;  // full range, and small ones with many exact halves
        int v[8];
        for (int& c : v)
            c = coord(range);
        uint32_t got = 0, want = 0;
        const bool ok = IntersectLines(got, PackPoint(v[0], v[1]), PackPoint(v[2], v[3]), PackPoint(v[4], v[5]),
                                       PackPoint(v[6], v[7]));
        ASSERT_EQ(ok, Reference(want, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]));
        if (ok) {
            ASSERT_EQ(got, want) << v[0] << "," << v[1] << " " << v[2] << "," << v[3] << " " << v[4] << "," << v[5]
                                 << " " << v[6] << "," << v[7];
        }
    }
}

TEST(Lines, ToleranceParallelAndOrder) {
    Work w;
    ClipContext& ctx = *w.ctx;
    // Line P=(0,0), Q=(1,0): the side value of (x, y) is y.
    for (auto [y, expect] : {std::pair{9, 1}, {-9, 1}, {10, 2}, {-10, 2}}) {
        SetContextLine(ctx, PackPoint(5, y), PackPoint(5, y > 0 ? -30 : 30), false);
        EXPECT_EQ(SegmentLineCrossing(0, 0, PackPoint(1, 0), ctx), expect) << y;
    }
    SetContextLine(ctx, PackPoint(0, 20), PackPoint(0, 40), false);
    EXPECT_EQ(SegmentLineCrossing(0, 0, PackPoint(1, 0), ctx), 0);  // both ends on one side

    // Parallel to the context line: no point, result untouched.
    SetContextLine(ctx, PackPoint(0, 0), PackPoint(100, 50), false);
    ctx.resultX = 123;
    EXPECT_FALSE(IntersectWithLine(0, 10, PackPoint(200, 110), ctx));
    EXPECT_EQ(ctx.resultX, 123);
    EXPECT_TRUE(IntersectWithLine(0, 10, PackPoint(10, 0), ctx));

    // Along x with a positive component: b precedes-or-equals a when b <= a.
    EXPECT_TRUE(PrecedesAlongLine(PackPoint(5, 0), PackPoint(5, 0), ctx));
    EXPECT_TRUE(PrecedesAlongLine(PackPoint(5, 0), PackPoint(4, 99), ctx));
    EXPECT_FALSE(PrecedesAlongLine(PackPoint(5, 0), PackPoint(6, 0), ctx));
    SetContextLine(ctx, PackPoint(0, 0), PackPoint(0, 0), false);
    EXPECT_FALSE(PrecedesAlongLine(PackPoint(5, 0), PackPoint(5, 0), ctx));  // zero direction
}

namespace {

// Strips as the engines fill them from a shadow: edge 1 through the start
// positions, edge 2 through the end positions, the corners running
// counter-clockwise, both stored directions pointing from side 1 to side 2.
ShadowStrip XStrip(int16_t yStart, int16_t yEnd, int16_t start1, int16_t start2, int16_t end1, int16_t end2) {
    return {{start2, yEnd}, {start1, yStart}, {end1, yStart}, {end2, yEnd},
            std::min(start1, start2), std::max(end1, end2),
            static_cast<int16_t>(start2 - start1), static_cast<int16_t>(yEnd - yStart),
            static_cast<int16_t>(end2 - end1), static_cast<int16_t>(yEnd - yStart)};
}
ShadowStrip YStrip(int16_t xStart, int16_t xEnd, int16_t start1, int16_t start2, int16_t end1, int16_t end2) {
    return {{xStart, start2}, {xEnd, start1}, {xEnd, end1}, {xStart, end2},
            std::min(start1, start2), std::max(end1, end2),
            static_cast<int16_t>(xStart - xEnd), static_cast<int16_t>(start2 - start1),
            static_cast<int16_t>(xStart - xEnd), static_cast<int16_t>(end2 - end1)};
}

} // namespace

TEST(Clipping, CopyNoneAndInPlaceCutAtAVertex) {
    Work w;
    ClipContext& ctx = *w.ctx;
    Polygon* sq = w.Make({{0, 0}, {100, 0}, {100, 100}, {0, 100}});
    // Positive side is the left of the line's direction.
    SetContextLine(ctx, PackPoint(-50, -10), PackPoint(-50, 200), true);  // everything on its right
    EXPECT_EQ(ClipPolygonToLine(sq, ctx), nullptr);
    SetContextLine(ctx, PackPoint(-50, 200), PackPoint(-50, -10), true);
    Polygon* copy = ClipPolygonToLine(sq, ctx);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, sq);
    EXPECT_EQ(w.Read(copy).size(), 4u);

    // The diagonal from (0,0) through (100,100): one cut on each vertex.
    SetContextLine(ctx, PackPoint(0, 0), PackPoint(100, 100), true);
    Polygon* half = ClipPolygonToLine(sq, ctx);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(PolygonArea(half, w.a()), 5000);
    EXPECT_EQ(w.Read(half).size(), 3u);

    // Through the vertex (0,0) and across the opposite side: one new vertex only.
    Polygon* p = ClonePolygon(sq, w.a());
    const uint32_t highBefore = w.a().high;
    SetContextLine(ctx, PackPoint(0, 0), PackPoint(100, 50), true);
    ClipPolygonToLineInPlace(p, true, ctx);
    ASSERT_NE(p, nullptr);
    const Ring r = w.Read(p);
    EXPECT_EQ(r.size(), 4u);  // (0,0), (100,50), (100,100), (0,100)
    EXPECT_EQ(PolygonArea(p, w.a()), 7500);
    EXPECT_EQ(w.a().high, highBefore - 0u);  // the cut vertex reuses a freed record
    EXPECT_EQ(p->minY, 0);
    EXPECT_EQ(p->maxY, 100);

    // Wholly on the negative side: the in-place variant frees it.
    Polygon* q = ClonePolygon(sq, w.a());
    SetContextLine(ctx, PackPoint(200, 100), PackPoint(200, 0), true);
    ClipPolygonToLineInPlace(q, false, ctx);
    EXPECT_EQ(q, nullptr);
    EXPECT_NE(w.a().freeList[kTempPolygons], 0u);
}

TEST(Clipping, StripShapes) {
    Work w;
    ClipContext& ctx = *w.ctx;
    // A vertical strip x in [0, 50], y in [-500, 500].
    ShadowStrip v = XStrip(-500, 500, 0, 0, 50, 50);
    Polygon* quad = StripToPolygon(v, ctx);
    ASSERT_NE(quad, nullptr);
    EXPECT_EQ(w.Read(quad).size(), 4u);
    EXPECT_EQ(quad->minY, -700);  // extended by a fifth at both ends
    EXPECT_EQ(quad->maxY, 700);

    // Hourglass: edge 2 crosses edge 1 inside the strip: a triangle with the crossing.
    ShadowStrip h = XStrip(-500, 500, -50, 50, 50, -50);
    Polygon* tri = StripToPolygon(h, ctx);
    ASSERT_NE(tri, nullptr);
    const Ring r = w.Read(tri);
    ASSERT_EQ(r.size(), 3u);
    bool apex = false;
    for (const Pt& p : r)
        apex = apex || (p[0] == 0 && p[1] == 0);
    EXPECT_TRUE(apex);

    // Both edges on one line: none, and the polygon record goes straight back.
    ShadowStrip flat = XStrip(-500, 500, 0, 0, 0, 0);
    const uint32_t before = w.a().high;
    EXPECT_EQ(StripToPolygon(flat, ctx), nullptr);
    EXPECT_EQ(w.a().freeList[kTempPolygons], before - kPolygonSize);

    // Strip b crossing strip a at right angles gives the square between them.
    ShadowStrip hz = YStrip(-500, 500, 0, 0, 40, 40);
    Polygon* cross = IntersectStrips(v, hz, ctx);
    ASSERT_NE(cross, nullptr);
    EXPECT_EQ(PolygonArea(cross, w.a()), 50 * 40);
    Polygon* q = StripCrossingQuad(v, hz, ctx);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(PolygonArea(q, w.a()), 50 * 40);

    // Parallel strips: no crossing, no quadrilateral, and nothing kept.
    ShadowStrip v2 = XStrip(-500, 500, 100, 100, 150, 150);
    const uint32_t high = w.a().high;
    EXPECT_EQ(StripCrossingQuad(v, v2, ctx), nullptr);
    EXPECT_EQ(w.a().freeList[kTempPolygons] != 0 || w.a().high == high, true);
    EXPECT_EQ(IntersectStrips(v, v2, ctx), nullptr);
}

TEST(PolygonIntersection, BasicCasesAndContainment) {
    Work w;
    ClipContext& ctx = *w.ctx;
    Polygon* big = w.Make({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}});
    Polygon* small = w.Make({{200, 200}, {300, 200}, {300, 300}, {200, 300}});
    Polygon* right = w.Make({{1000, 0}, {2000, 0}, {2000, 1000}, {1000, 1000}});
    Polygon* far = w.Make({{3000, 0}, {4000, 0}, {4000, 1000}});
    Polygon* diamond = w.Make({{500, -200}, {1200, 500}, {500, 1200}, {-200, 500}});
    Polygon* inner = w.Make({{500, 300}, {700, 500}, {500, 700}, {300, 500}});

    struct Case { const char* what; Polygon* a; Polygon* b; int32_t area; } cases[] = {
        {"small inside", small, big, 10000},
        {"big around", big, small, 10000},
        {"diamond inside diamond", inner, diamond, 80000},
        {"sharing a side", big, right, -1},
        {"disjoint", big, far, -1},
        {"rotated square", big, diamond, 1000000 - 4 * 45000},
        {"itself", big, big, 1000000},
    };
    for (const Case& c : cases) {
        Polygon* r = IntersectPolygons(c.a, c.b, ctx);
        if (c.area < 0) {
            EXPECT_EQ(r, nullptr) << c.what;
        } else {
            ASSERT_NE(r, nullptr) << c.what;
            EXPECT_NEAR(PolygonArea(r, w.a()), c.area, 50) << c.what;
        }
    }
}

TEST(PolygonIntersection, RingCacheAndExhaustion) {
    Work w(8192);
    ClipContext& ctx = *w.ctx;
    // Kept polygons survive a high-end reset; the edge ring built for one
    // must not serve another that lands on the same records.
    Polygon* a = KeepPolygon(w.Make({{0, 0}, {100, 0}, {100, 100}, {0, 100}}), w.a());
    Polygon* b = KeepPolygon(w.Make({{50, 50}, {150, 50}, {150, 150}, {50, 150}}), w.a());
    ResetClipFrame(ctx);
    ASSERT_NE(IntersectPolygons(a, b, ctx), nullptr);
    EXPECT_EQ(ctx.ringPolygon, w.a().ref(b));
    ResetClipFrame(ctx);
    EXPECT_FALSE(ctx.ring);
    Polygon* t = w.Make({{60, 60}, {90, 60}, {90, 90}});
    EXPECT_NEAR(PolygonArea(IntersectPolygons(a, t, ctx), w.a()), 450, 5);

    // Every size of leftover room: a result or none, and none gives all back.
    for (uint32_t room = 0; room < 400; room += 4) {
        ResetClipFrame(ctx);
        const uint32_t low = w.a().low;
        w.a().low = w.a().high - room;
        Polygon* r = IntersectPolygons(a, b, ctx);
        if (!r) {
            // Give-back check: the edge ring may be cached; everything else is listed free.
            uint32_t freeBytes = 0;
            for (FreeListId l : {kTempVertices, kTempPolygons, kTempEdges})
                for (uint32_t off = w.a().freeList[l]; off; std::memcpy(&off, w.a().base() + off, 4))
                    freeBytes += w.a().RecordSize(l);
            const uint32_t ring = ctx.ring ? 4 * kEdgeRecordSize : 0;
            EXPECT_EQ(freeBytes + ring, w.a().frameMark - w.a().high) << room;
        } else {
            EXPECT_NEAR(PolygonArea(r, w.a()), 2500, 5);
        }
        w.a().low = low;
    }
}

TEST(StripTests, VerticalAndSlantedTables) {
    // Vertical strip x in [100, 200]; slanted strip leaning right by 1 in 2.
    const ShadowStrip v = XStrip(-1000, 1000, 100, 100, 200, 200);
    const ShadowStrip s = XStrip(0, 1000, 100, 600, 200, 700);
    struct Case { const char* what; const ShadowStrip* st; Box16 box; uint8_t e1, e2, both; } cases[] = {
        {"left side at the extent min", &v, {0, 0, 100, 10}, 2, 1, 2},
        {"reaching in", &v, {0, 0, 101, 10}, 1, 1, 1},
        {"inside", &v, {120, 0, 180, 10}, 1, 1, 1},
        {"right side at the extent max", &v, {200, 0, 300, 10}, 1, 3, 3},
        {"wider than the strip", &v, {0, 0, 300, 10}, 1, 1, 1},
        {"slanted, before edge 1", &s, {101, 900, 150, 950}, 2, 1, 2},
        {"slanted, inside", &s, {300, 400, 320, 420}, 1, 1, 1},
        {"slanted, beyond edge 2", &s, {400, 50, 450, 100}, 1, 3, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BoxVsStripEdge1X(c.box, *c.st), c.e1) << c.what;
        EXPECT_EQ(BoxVsStripEdge2X(c.box, *c.st), c.e2) << c.what;
        EXPECT_EQ(BoxVsStripX(c.box, *c.st), c.both) << c.what;
    }

    // Offsets of points: outside the distance, inside the farther edge's as a negative value.
    struct PCase { int x, y, off; } pts[] = {{50, 0, 50}, {250, 0, 50}, {110, 0, -90}, {150, 0, -50}, {100, 0, -100}};
    for (const PCase& p : pts)
        EXPECT_EQ(PointToStripOffsetX(p.x, p.y, v), p.off) << p.x;
    EXPECT_EQ(PointToStripOffsetX(350, 500, s), -100);  // edges at x = 350 and 450 there

    int16_t out = 99;
    EXPECT_EQ(BoxStripOverhangX({0, 0, 300, 10}, v, out), 0);  // wider on both sides
    EXPECT_EQ(out, 0);
    EXPECT_EQ(BoxStripOverhangX({20, 0, 60, 10}, v, out), 40);  // wholly before edge 1
    EXPECT_EQ(out, -80);
    EXPECT_EQ(BoxStripOverhangX({230, 0, 260, 10}, v, out), 30);  // wholly beyond edge 2
    EXPECT_EQ(out, 60);
    EXPECT_EQ(BoxStripOverhangEdge2X({150, 0, 260, 10}, v, out), -50);  // sticks out, starts inside
    EXPECT_EQ(out, 60);
    EXPECT_EQ(BoxOutsideStripX({0, 0, 60, 10}, v), 40);
    EXPECT_EQ(BoxOutsideStripX({230, 0, 260, 10}, v), 30);
    EXPECT_EQ(BoxRightOfStripX({120, 0, 160, 10}, v), 0);
    EXPECT_EQ(PointToBoxDistance(0, 0, {10, 20, 30, 40}), 30);

    // The same tables through the Y family, with x and y exchanged.
    const ShadowStrip h = YStrip(-1000, 1000, 100, 100, 200, 200);
    EXPECT_EQ(BoxVsStripEdge1Y({0, 0, 10, 100}, h), 2);
    EXPECT_EQ(BoxVsStripEdge2Y({0, 200, 10, 300}, h), 3);
    EXPECT_EQ(BoxVsStripY({0, 120, 10, 180}, h), 1);
    EXPECT_EQ(PointToStripOffsetY(0, 110, h), -90);
    EXPECT_EQ(BoxStripOverhangY({0, 20, 10, 60}, h, out), 40);
    EXPECT_EQ(out, -80);
    EXPECT_EQ(BoxOutsideStripY({0, 0, 10, 60}, h), 40);
    EXPECT_EQ(BoxBelowStripY({0, 230, 10, 260}, h), 30);
}

TEST(StripTests, ZeroDivisorsAreGuarded) {
    // A horizontal edge in the X family and a vertical one in the Y family
    // would divide by zero; so would a strip whose edge has equal end rows.
    const ShadowStrip flat{{0, 0}, {100, 0}, {100, 0}, {0, 0}, 0, 100, 100, 0, 100, 0};
    const ShadowStrip upright{{0, 0}, {0, 100}, {0, 100}, {0, 0}, 0, 100, 0, 100, 0, 100};
    int16_t out;
    const Box16 box{10, 10, 20, 20};
    for (const ShadowStrip* st : {&flat, &upright}) {
        (void)PointToStripOffsetX(5, 5, *st);
        (void)PointToStripOffsetY(5, 5, *st);
        (void)BoxOutsideStripX(box, *st);
        (void)BoxOutsideStripY(box, *st);
        (void)BoxStripOverhangX(box, *st, out);
        (void)BoxStripOverhangY(box, *st, out);
        (void)BoxStripOverhangEdge1X(box, *st, out);
        (void)BoxStripOverhangEdge2Y(box, *st, out);
    }
    // The flat edge's x is taken at its end point.
    EXPECT_EQ(PointToStripOffsetX(150, 5, flat), 50);
}
