// Random convex polygons, lines and strips through the kernel, checked
// against a double-precision reference: the area agrees within a tolerance
// proportional to the perimeter, and the result lies inside both inputs.
#include <gtest/gtest.h>

#include "GeometryTestUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

using namespace kt;

namespace {

using IPt = std::pair<int, int>;

// Area slack per unit of perimeter: vertices merge within 5 and points on a
// line count within |s| <= 9; intersection points are truncated.
constexpr double kAreaPerPerimeter = 3.0;
// How far outside an input a result vertex may lie: the merge distance.
constexpr double kOutside = 5;

std::vector<IPt> Hull(std::vector<IPt> p) {
    std::sort(p.begin(), p.end());
    p.erase(std::unique(p.begin(), p.end()), p.end());
    if (p.size() < 3)
        return p;
    auto cross = [](IPt o, IPt a, IPt b) {
        return int64_t(a.first - o.first) * (b.second - o.second) - int64_t(a.second - o.second) * (b.first - o.first);
    };
    std::vector<IPt> h(2 * p.size());
    size_t k = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0)
            --k;
        h[k++] = p[i];
    }
    for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0)
            --k;
        h[k++] = p[i - 1];
    }
    h.resize(k - 1);
    return h;
}

// Drops vertices closer than the merge distance, so the kernel keeps them all.
std::vector<IPt> Spread(std::vector<IPt> h) {
    std::vector<IPt> out;
    for (const IPt& q : h)
        if (out.empty() || std::abs(q.first - out.back().first) + std::abs(q.second - out.back().second) >= 5)
            out.push_back(q);
    while (out.size() > 1 && std::abs(out.front().first - out.back().first) +
                                     std::abs(out.front().second - out.back().second) < 5)
        out.pop_back();
    return out;
}

struct Gen {
    std::mt19937 rng;
    explicit Gen(uint32_t seed) : rng(seed) {}
    double U(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
    int I(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); }

    // A counter-clockwise convex polygon of 4 to 8 vertices in the frame range.
    std::vector<IPt> Convex(double cx, double cy, double r) {
        for (;;) {
            const int n = I(4, 8);
            std::vector<double> ang(n);
            for (double& a : ang)
                a = U(0, 2 * M_PI);
            std::vector<IPt> pts;
            const double rx = r * U(0.4, 1.0), ry = r * U(0.4, 1.0), rot = U(0, M_PI);
            for (double a : ang) {
                const double x = rx * std::cos(a), y = ry * std::sin(a);
                pts.emplace_back(int(std::lround(cx + x * std::cos(rot) - y * std::sin(rot))),
                                 int(std::lround(cy + x * std::sin(rot) + y * std::cos(rot))));
            }
            auto h = Spread(Hull(pts));
            if (h.size() >= 3 && Area(ToRing(h)) > 100)
                return h;
        }
    }
    std::vector<IPt> Convex() { return Convex(U(-12000, 12000), U(-12000, 12000), U(30, 3000)); }

    static Ring ToRing(const std::vector<IPt>& v) {
        Ring r;
        for (auto [x, y] : v)
            r.push_back({double(x), double(y)});
        return r;
    }
};

Ring Scaled(const Ring& r, double f, double dx = 0, double dy = 0) {
    double cx = 0, cy = 0;
    for (const Pt& p : r)
        cx += p[0], cy += p[1];
    cx /= r.size(), cy /= r.size();
    Ring out;
    for (const Pt& p : r)
        out.push_back({std::round(cx + (p[0] - cx) * f + dx), std::round(cy + (p[1] - cy) * f + dy)});
    return out;
}

std::vector<IPt> ToInts(const Ring& r) {
    std::vector<IPt> v;
    for (const Pt& p : r)
        v.emplace_back(int(p[0]), int(p[1]));
    return v;
}

// Largest distance of a ring's vertices outside a convex counter-clockwise ring.
double Outside(const Ring& r, const Ring& convex) {
    double worst = 0;
    for (const Pt& p : r)
        for (size_t i = 0; i < convex.size(); ++i)
            worst = std::max(worst, -LeftDistance(convex[i], convex[(i + 1) % convex.size()], p));
    return worst;
}

struct Stats {
    const char* name;
    int runs = 0, results = 0;
    double worstRatio = 0;
    void Note(double diff, double perimeter) { worstRatio = std::max(worstRatio, diff / std::max(perimeter, 1.0)); }
    ~Stats() { std::printf("%-22s runs %6d results %6d worst |area diff|/perimeter %.3f\n", name, runs, results, worstRatio); }
};

void CheckArea(Stats& st, const Ring& got, const Ring& ref, double perimeter, const char* what, int i) {
    const double diff = std::fabs(Area(got) - (ref.size() >= 3 ? Area(ref) : 0.0));
    st.Note(diff, perimeter);
    EXPECT_LE(diff, kAreaPerPerimeter * perimeter + 1) << what << " case " << i << " area " << Area(got) << " ref "
                                                       << (ref.size() >= 3 ? Area(ref) : 0.0);
}

// The engines' strip layout: edge 1 through the start positions and edge 2
// through the end positions, corners counter-clockwise.
ShadowStrip RandomStrip(Gen& g) {
    const double cx = g.U(-10000, 10000), cy = g.U(-10000, 10000);
    const double ang = g.U(0, 2 * M_PI), len = g.U(2000, 14000);
    const double ux = std::cos(ang), uy = std::sin(ang), nx = uy, ny = -ux;  // n: left of -u
    const double w1 = g.U(20, 1500), w2 = w1 * g.U(0.5, 1.5);
    auto P16 = [](double x, double y) { return Point16{int16_t(std::lround(x)), int16_t(std::lround(y))}; };
    ShadowStrip s{};
    // Edge 1 runs along -u on the right (left of it is the interior), edge 2 along +u.
    s.e1Start = P16(cx + ux * len / 2, cy + uy * len / 2);
    s.e1End = P16(cx - ux * len / 2, cy - uy * len / 2);
    s.e2Start = P16(cx - ux * len / 2 + nx * w1, cy - uy * len / 2 + ny * w1);
    s.e2End = P16(cx + ux * len / 2 + nx * w2, cy + uy * len / 2 + ny * w2);
    s.dx1 = int16_t(s.e1Start.x - s.e1End.x);
    s.dy1 = int16_t(s.e1Start.y - s.e1End.y);
    s.dx2 = int16_t(s.e2End.x - s.e2Start.x);
    s.dy2 = int16_t(s.e2End.y - s.e2Start.y);
    return s;
}

Ring StripQuad(const ShadowStrip& s) { return {P(s.e1Start), P(s.e1End), P(s.e2Start), P(s.e2End)}; }

Ring ExtendedQuad(const ShadowStrip& s) {
    const int e1x = (s.e1End.x - s.e1Start.x) / 5, e1y = (s.e1End.y - s.e1Start.y) / 5;
    const int e2x = (s.e2End.x - s.e2Start.x) / 5, e2y = (s.e2End.y - s.e2Start.y) / 5;
    return {{double(s.e1Start.x - e1x), double(s.e1Start.y - e1y)},
            {double(s.e1End.x + e1x), double(s.e1End.y + e1y)},
            {double(s.e2Start.x - e2x), double(s.e2Start.y - e2y)},
            {double(s.e2End.x + e2x), double(s.e2End.y + e2y)}};
}

Ring ClipByStrip(Ring r, const ShadowStrip& s) {
    r = ClipLeft(r, P(s.e1Start), P(s.e1End));
    return r.empty() ? r : ClipLeft(r, P(s.e2Start), P(s.e2End));
}

} // namespace

TEST(GeometryProperty, ClipByLinesAndStrips) {
    Gen g(20261214);
    Work w(1 << 16);
    ClipContext& ctx = *w.ctx;
    Stats line{"ClipPolygonToLine"}, inPlace{"...InPlace"}, strip{"ClipPolygonToStrip"};
    for (int i = 0; i < 6000; ++i) {
        ResetClipFrame(ctx);
        const auto pv = g.Convex();
        const Ring pr = Gen::ToRing(pv);
        Polygon* p = w.Make(pv);
        const double per = Perimeter(pr);

        // A line through the polygon's box; a quarter through a vertex, some along an edge.
        Pt a{g.U(p->minX - 200, p->maxX + 200), g.U(p->minY - 200, p->maxY + 200)};
        Pt b{g.U(p->minX - 200, p->maxX + 200), g.U(p->minY - 200, p->maxY + 200)};
        const int mode = i % 8;
        if (mode == 1)
            a = pr[g.I(0, int(pr.size()) - 1)];
        if (mode == 2) {
            const size_t k = size_t(g.I(0, int(pr.size()) - 1));
            a = pr[k], b = pr[(k + 1) % pr.size()];
        }
        if (mode == 3) {
            const size_t k = size_t(g.I(0, int(pr.size()) - 1));
            a = pr[(k + 1) % pr.size()], b = pr[k];
        }
        a = {std::round(a[0]), std::round(a[1])};
        b = {std::round(b[0]), std::round(b[1])};
        if (a == b)
            continue;
        SetContextLine(ctx, PackPoint(int(a[0]), int(a[1])), PackPoint(int(b[0]), int(b[1])), true);
        const Ring ref = ClipLeft(pr, a, b);
        ++line.runs;
        const Ring got = w.Read(ClipPolygonToLine(p, ctx));
        line.results += !got.empty();
        CheckArea(line, got, ref, per, "line", i);
        if (!got.empty()) {
            EXPECT_LE(Outside(got, pr), kOutside) << i;
            // A point within 9 of the line (cross product) counts as on it.
            const double onLine = 9 / std::hypot(b[0] - a[0], b[1] - a[1]);
            // Two cuts closer than 5 count as one, leaving the polygon uncut:
            // then only the area is checked.
            const bool uncut = got.size() == pr.size() && Area(got) == Area(pr);
            for (const Pt& q : got)
                EXPECT_TRUE(uncut || LeftDistance(a, b, q) >= -kOutside - onLine) << i;
        }

        Polygon* c = ClonePolygon(p, w.a());
        ++inPlace.runs;
        ClipPolygonToLineInPlace(c, true, ctx);
        const Ring got2 = w.Read(c);
        inPlace.results += !got2.empty();
        CheckArea(inPlace, got2, ref, per, "in place", i);
        if (c) {
            EXPECT_LE(Outside(got2, pr), kOutside) << i;
            Polygon tmp = *c;
            UpdatePolygonBounds(&tmp, w.a());
            EXPECT_EQ(BoxOf(tmp).x0, c->minX);  // the drop flag updated the box
        }

        // A strip across the polygon.
        ShadowStrip s = RandomStrip(g);
        const double dx = (p->minX + p->maxX) / 2.0 - (s.e1Start.x + s.e2End.x) / 2.0;
        const double dy = (p->minY + p->maxY) / 2.0 - (s.e1Start.y + s.e2End.y) / 2.0;
        for (Point16* q : {&s.e1Start, &s.e1End, &s.e2Start, &s.e2End}) {
            q->x = int16_t(std::clamp(q->x + dx + g.U(-300, 300), -32000.0, 32000.0));
            q->y = int16_t(std::clamp(q->y + dy + g.U(-300, 300), -32000.0, 32000.0));
        }
        const Ring sq = StripQuad(s);
        if (Cross(sq[0], sq[1], sq[2]) <= 0 || Cross(sq[2], sq[3], sq[0]) <= 0)
            continue;  // not a proper strip after the jitter
        ++strip.runs;
        const Ring got3 = w.Read(ClipPolygonToStrip(s, p, ctx));
        strip.results += !got3.empty();
        CheckArea(strip, got3, ClipByStrip(pr, s), per, "strip", i);
        if (!got3.empty()) {
            EXPECT_LE(Outside(got3, pr), kOutside) << i;
        }
    }
}

TEST(GeometryProperty, StripsWithStrips) {
    Gen g(77);
    Work w(1 << 16);
    ClipContext& ctx = *w.ctx;
    Stats toPoly{"StripToPolygon"}, inter{"IntersectStrips"}, quad{"StripCrossingQuad"};
    for (int i = 0; i < 6000; ++i) {
        ResetClipFrame(ctx);
        const ShadowStrip a = RandomStrip(g);
        ShadowStrip b = RandomStrip(g);
        // Centre b on a, so most pairs cross.
        const int dx = (a.e1Start.x + a.e2Start.x) / 2 - (b.e1Start.x + b.e2Start.x) / 2;
        const int dy = (a.e1Start.y + a.e2Start.y) / 2 - (b.e1Start.y + b.e2Start.y) / 2;
        for (Point16* q : {&b.e1Start, &b.e1End, &b.e2Start, &b.e2End}) {
            q->x = int16_t(std::clamp(q->x + dx / 2, -30000, 30000));
            q->y = int16_t(std::clamp(q->y + dy / 2, -30000, 30000));
        }

        ++toPoly.runs;
        const Ring bq = ExtendedQuad(b);
        const Ring tp = w.Read(StripToPolygon(b, ctx));
        toPoly.results += !tp.empty();
        CheckArea(toPoly, tp, bq, Perimeter(bq), "strip to polygon", i);
        EXPECT_LE(Outside(tp, bq), kOutside) << i;

        ++inter.runs;
        const Ring is = w.Read(IntersectStrips(a, b, ctx));
        inter.results += !is.empty();
        const Ring ref = ClipByStrip(bq, a);
        CheckArea(inter, is, ref, Perimeter(bq), "intersect strips", i);
        if (!is.empty()) {
            EXPECT_LE(Outside(is, bq), kOutside) << i;
        }

        // The crossing quadrilateral of the four edge lines, where they cross
        // at a fair angle and inside the coordinate range.
        const double ua = std::atan2(a.e1End.y - a.e1Start.y, a.e1End.x - a.e1Start.x);
        const double ub = std::atan2(b.e1End.y - b.e1Start.y, b.e1End.x - b.e1Start.x);
        const double sinAngle = std::fabs(std::sin(ua - ub));
        if (sinAngle < 0.3)
            continue;
        Ring box{{-40000, -40000}, {40000, -40000}, {40000, 40000}, {-40000, 40000}};
        const Ring cross = ClipByStrip(ClipByStrip(box, a), b);
        // Only where the edges are those of the strips (converging edge lines
        // meet somewhere beyond them).
        if (cross.size() < 3 || Outside(cross, StripQuad(a)) > 0.5 || Outside(cross, StripQuad(b)) > 0.5)
            continue;
        ++quad.runs;
        const Ring q = w.Read(StripCrossingQuad(a, b, ctx));
        quad.results += !q.empty();
        CheckArea(quad, q, cross, Perimeter(cross), "crossing quad", i);
        EXPECT_LE(Outside(q, cross), kOutside) << i;
    }
    // Parallel strips: no crossing quadrilateral, whatever their offset.
    for (int i = 0; i < 200; ++i) {
        ResetClipFrame(ctx);
        const ShadowStrip a = RandomStrip(g);
        ShadowStrip b = a;
        const int ox = g.I(-3000, 3000), oy = g.I(-3000, 3000);
        for (Point16* q : {&b.e1Start, &b.e1End, &b.e2Start, &b.e2End})
            q->x = int16_t(q->x + ox), q->y = int16_t(q->y + oy);
        b.e2Start = {int16_t(b.e1End.x + (a.e2Start.x - a.e1End.x) * 2), int16_t(b.e1End.y + (a.e2Start.y - a.e1End.y) * 2)};
        b.e2End = {int16_t(b.e1Start.x + (a.e2Start.x - a.e1End.x) * 2), int16_t(b.e1Start.y + (a.e2Start.y - a.e1End.y) * 2)};
        b.e1Start = a.e1Start;  // edge 1 of b on edge 1 of a: parallel to it
        b.e1End = a.e1End;
        EXPECT_EQ(StripCrossingQuad(a, b, ctx), nullptr);
    }
}

TEST(GeometryProperty, IntersectPolygons) {
    Gen g(4242);
    Work w(1 << 16);
    ClipContext& ctx = *w.ctx;
    Stats st{"IntersectPolygons"};
    const char* kinds[] = {"random", "overlapping", "contained", "identical", "shifted", "shared side",
                           "collinear sides", "touching corner"};
    for (int i = 0; i < 8000; ++i) {
        ResetClipFrame(ctx);
        const int kind = i % 8;
        std::vector<IPt> av, bv;
        if (kind <= 5) {
            av = g.Convex();
            const Ring ar = Gen::ToRing(av);
            double cx = 0, cy = 0;
            for (const Pt& p : ar)
                cx += p[0] / ar.size(), cy += p[1] / ar.size();
            const double r = std::sqrt(Area(ar));
            switch (kind) {
            case 0: bv = g.Convex(); break;
            case 1: bv = g.Convex(cx + g.U(-r, r), cy + g.U(-r, r), r * g.U(0.3, 1.5)); break;
            case 2: bv = Spread(Hull(ToInts(Scaled(ar, g.U(0.2, 0.9))))); break;
            case 3: bv = av; break;
            case 4: bv = Spread(Hull(ToInts(Scaled(ar, 1.0, g.I(-3, 3), g.I(-3, 3))))); break;
            default: {
                // The same polygon mirrored across one of its sides.
                const size_t k = size_t(g.I(0, int(av.size()) - 1));
                const IPt p0 = av[k], p1 = av[(k + 1) % av.size()];
                if (p0.first != p1.first && p0.second != p1.second) {
                    bv = g.Convex();  // only axis-parallel sides mirror exactly
                    break;
                }
                for (const IPt& q : av)
                    bv.emplace_back(p0.first == p1.first ? 2 * p0.first - q.first : q.first,
                                    p0.second == p1.second ? 2 * p0.second - q.second : q.second);
                bv = Spread(Hull(bv));
                break;
            }
            }
        } else {
            // Axis-parallel rectangles sharing side lines or a corner.
            const int x0 = g.I(-10000, 10000), y0 = g.I(-10000, 10000), wdt = g.I(20, 2000), hgt = g.I(20, 2000);
            av = {{x0, y0}, {x0 + wdt, y0}, {x0 + wdt, y0 + hgt}, {x0, y0 + hgt}};
            const int w2 = g.I(20, 2000), h2 = g.I(20, 2000);
            if (kind == 6) {
                const int bx = x0 + g.I(-wdt, wdt);
                bv = {{bx, y0}, {bx + w2, y0}, {bx + w2, y0 + h2}, {bx, y0 + h2}};
            } else {
                bv = {{x0 + wdt, y0 + hgt}, {x0 + wdt + w2, y0 + hgt}, {x0 + wdt + w2, y0 + hgt + h2},
                      {x0 + wdt, y0 + hgt + h2}};
            }
        }
        if (bv.size() < 3)
            continue;
        const Ring ar = Gen::ToRing(av), br = Gen::ToRing(bv);
        Polygon* a = w.Make(av);
        Polygon* b = w.Make(bv);
        const Ring ref = Intersect(ar, br);
        const double per = Perimeter(ar) + Perimeter(br);
        for (int order = 0; order < 2; ++order) {
            ++st.runs;
            const Ring got = w.Read(order ? IntersectPolygons(b, a, ctx) : IntersectPolygons(a, b, ctx));
            st.results += !got.empty();
            CheckArea(st, got, ref, per, kinds[kind], i);
            if (!got.empty()) {
                EXPECT_LE(Outside(got, ar), kOutside) << kinds[kind] << " case " << i;
                EXPECT_LE(Outside(got, br), kOutside) << kinds[kind] << " case " << i;
            }
        }
    }
}

namespace {

// The clip's answer from every vertex's side, as the ring walk decides it
// when no vertex lies within the tolerance: 1 wholly negative, 2 wholly
// positive, 0 otherwise.
int SideOfAllVertices(const Ring& r, const ClipContext& ctx) {
    int negative = 0, positive = 0;
    for (const Pt& q : r) {
        const int64_t s = SideOf(ctx, int(q[0]), int(q[1]));
        negative += s < -kOnLineTolerance;
        positive += s > kOnLineTolerance;
    }
    return negative == int(r.size()) ? 1 : positive == int(r.size()) ? 2 : 0;
}

// The same ring read from another vertex (a copy is designated one on).
bool SameRing(const Ring& a, const Ring& b) {
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (std::equal(a.begin(), a.end() - ptrdiff_t(k), b.begin() + ptrdiff_t(k)) &&
            std::equal(a.end() - ptrdiff_t(k), a.end(), b.begin()))
            return true;
    return false;
}

} // namespace

// Lines that pass the polygon's box (where the box answers for the ring)
// and lines near it: a clip gives none for a polygon wholly on the negative
// side (leaving the arena's free bytes as they were), a copy of the ring
// (the same vertices in the same order, the same box) for one wholly on the
// positive side, and no cut either way. The debug build also asserts every
// answer the box gives against the walk.
TEST(GeometryProperty, ClipByLineBesideTheBox) {
    Gen g(20261215);
    Work w(1 << 16);
    ClipContext& ctx = *w.ctx;
    int decided = 0;
    for (int i = 0; i < 4000; ++i) {
        ResetClipFrame(ctx);
        const auto pv = g.Convex();
        Polygon* p = w.Make(pv);
        const Ring pr = w.Read(p);
        // A line beside the box (half of them) or across its margin.
        const int span = std::max(p->maxX - p->minX, p->maxY - p->minY) + 50;
        const double gap = (i % 2) ? g.U(10, 400) : g.U(-span, 40);
        const double ang = g.U(0, 6.2831853);
        const double cx = (p->minX + p->maxX) / 2.0, cy = (p->minY + p->maxY) / 2.0;
        const double r = std::hypot(p->maxX - p->minX, p->maxY - p->minY) / 2 + gap;
        const Pt o{cx + r * std::cos(ang), cy + r * std::sin(ang)};
        const Pt d{-std::sin(ang) * 300, std::cos(ang) * 300};
        const bool flip = i % 3 == 0;
        const uint32_t from = PackPoint(int(o[0]), int(o[1]));
        const uint32_t to = PackPoint(int(o[0] + (flip ? -d[0] : d[0])), int(o[1] + (flip ? -d[1] : d[1])));
        SetContextLine(ctx, from, to, true);
        const int expected = SideOfAllVertices(pr, ctx);
        if (!expected)
            continue;
        ++decided;
        const uint32_t freeBefore = w.a().FreeBytes();
        ctx.cutCount = 2;
        Polygon* c = ClipPolygonToLine(p, ctx);
        EXPECT_EQ(ctx.cutCount, 0) << i;
        if (expected == 1) {
            EXPECT_EQ(c, nullptr) << i;
            EXPECT_EQ(w.a().FreeBytes(), freeBefore) << i;
            continue;
        }
        ASSERT_NE(c, nullptr) << i;
        EXPECT_TRUE(SameRing(w.Read(c), pr)) << i;
        EXPECT_EQ(c->minX, p->minX);
        EXPECT_EQ(c->minY, p->minY);
        EXPECT_EQ(c->maxX, p->maxX);
        EXPECT_EQ(c->maxY, p->maxY);
        // In place: the ring stays as it was, its box exact.
        ClipPolygonToLineInPlace(c, true, ctx);
        ASSERT_NE(c, nullptr) << i;
        EXPECT_TRUE(SameRing(w.Read(c), pr)) << i;
        FreePolygon(c, w.a());
    }
    EXPECT_GT(decided, 1500);
}
