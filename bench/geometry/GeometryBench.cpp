// IntersectPolygons, ClipPolygonToStrip and StripToPolygon on small convex
// polygons in the frame's coordinate range, and the same intersections by
// Clipper and Boost.Geometry. Each peer benchmark also times our
// intersection on the same inputs right after its own loop and reports both
// figures and their ratio as counters.
#include "GeometryKernel.h"

#include <benchmark/benchmark.h>
// Boost 1.74 announces a deprecated header of its own with a pragma message.
#define BOOST_ALLOW_DEPRECATED_HEADERS
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <clipper.hpp>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <random>
#include <vector>

using namespace panel::engine;

namespace {

using IPt = std::pair<int, int>;
// Each input list holds exactly this many entries, so one index picks a matching a, b and strip.
constexpr int kCases = 1024;

// Andrew's monotone chain: sorted points give the lower chain left to right, then the upper chain
// back, so the corners come out counter-clockwise with y up. Needs at least one point; the caller
// passes four to eight.
std::vector<IPt> Hull(std::vector<IPt> p) {
    std::sort(p.begin(), p.end());
    p.erase(std::unique(p.begin(), p.end()), p.end());
    // Positive for a left turn: o (0,0), a (1,0), b (0,1) gives 1. The products are taken in 64
    // bits.
    auto cross = [](IPt o, IPt a, IPt b) {
        return int64_t(a.first - o.first) * (b.second - o.second) - int64_t(a.second - o.second) * (b.first - o.first);
    };
    // Each pass pushes a point at most once, so twice the count is always room enough.
    std::vector<IPt> h(2 * p.size());
    size_t k = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        // Popping on zero as well removes points lying on a straight edge, not only right turns.
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0)
            --k;
        h[k++] = p[i];
    }
    // The floor t protects the finished lower chain: only points added on the way back may be
    // popped.
    for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0)
            --k;
        h[k++] = p[i - 1];
    }
    // The way back ends on the starting point again, so the last entry is a duplicate. A single
    // point leaves an empty hull.
    h.resize(k > 0 ? k - 1 : 0);
    std::vector<IPt> out;
    // Drops a corner too near the last kept one: from (0,0), (2,2) is 4 away and goes, (3,2) is 5
    // away and stays.
    for (const IPt& q : h)
        if (out.empty() || std::abs(q.first - out.back().first) + std::abs(q.second - out.back().second) >= 5)
            out.push_back(q);
    return out;
}

struct Inputs {
    std::vector<std::vector<IPt>> a, b;
    std::vector<ShadowStrip> strips;

    Inputs() {
        // The fixed seed gives every benchmark and every run of the same build the same polygons.
        std::mt19937 rng(1234);
        auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
        auto convex = [&](double cx, double cy, double r) {
            for (;;) {
                const int n = 4 + int(rng() % 5);
                std::vector<IPt> pts;
                const double base = U(0, 2 * M_PI);
                for (int i = 0; i < n; ++i) {
                    // The jitter is under half a slot, so corners keep their order: with n = 4
                    // neighbours stay at least 36 degrees apart.
                    const double ang = base + 2 * M_PI * (i + U(-0.3, 0.3)) / n;
                    pts.emplace_back(int(std::lround(cx + r * std::cos(ang))), int(std::lround(cy + r * std::sin(ang))));
                }
                auto h = Hull(pts);
                // Rounding or the distance filter can cost a corner; such a set is thrown away and
                // drawn again, so n is exact.
                if (int(h.size()) == n)
                    return h;
            }
        };
        // b is centred within r of a on each axis, so the overlap varies from pair to pair. The
        // largest coordinate is about 14000 + 2500 + 3750 = 20250.
        while (int(a.size()) < kCases) {
            const double cx = U(-14000, 14000), cy = U(-14000, 14000), r = U(200, 2500);
            a.push_back(convex(cx, cy, r));
            b.push_back(convex(cx + U(-r, r), cy + U(-r, r), r * U(0.5, 1.5)));
            // A strip of beam width across the polygon, as the engines cut candidates.
            const double ang = U(0, M_PI), w = U(100, 800), len = 30000;
            // u runs along the strip and n is the unit normal across it.
            const double ux = std::cos(ang), uy = std::sin(ang), nx = uy, ny = -ux;
            // Going back half the width centres the strip on the polygon before the random shift.
            const double sx = cx - nx * w / 2 + U(-r, r) * nx, sy = cy - ny * w / 2 + U(-r, r) * ny;
            auto P = [](double x, double y) {
                return Point16{int16_t(std::clamp(std::lround(x), -32000L, 32000L)),
                               int16_t(std::clamp(std::lround(y), -32000L, 32000L))};
            };
            ShadowStrip s{};
            // The first edge runs against u and the second along it, so the four points go round
            // the strip. The factor 1.1 widens one end: w = 200 gives 200 and 220.
            s.e1Start = P(sx + ux * len / 2, sy + uy * len / 2);
            s.e1End = P(sx - ux * len / 2, sy - uy * len / 2);
            s.e2Start = P(sx - ux * len / 2 + nx * w, sy - uy * len / 2 + ny * w);
            s.e2End = P(sx + ux * len / 2 + nx * w * 1.1, sy + uy * len / 2 + ny * w * 1.1);
            // Both deltas point along u despite the opposite edge directions. At length 30000 they
            // still fit int16_t.
            s.dx1 = int16_t(s.e1Start.x - s.e1End.x);
            s.dy1 = int16_t(s.e1Start.y - s.e1End.y);
            s.dx2 = int16_t(s.e2End.x - s.e2Start.x);
            s.dy2 = int16_t(s.e2End.y - s.e2Start.y);
            strips.push_back(s);
        }
    }
};

// Built on first use, which the benchmarks make before their timed loops.
const Inputs& TheInputs() {
    static const Inputs in;
    return in;
}

// Declared early because Ours::TimeIntersect calls it before its definition.
double CpuNs();

// Our side: the polygons kept at the low end of a work buffer, temporaries
// reset at the high end before every operation, as an engine frame does.
struct Ours {
    // Words of 64 bits give the arena 8-byte alignment; 1 << 17 of them make 1 MiB. The arena is
    // set up inside this memory, so an Ours must not be copied or its storage resized.
    std::vector<uint64_t> storage;
    EngineArena* arena;
    ClipContext* ctx;
    std::vector<Polygon*> a, b;

    Ours() : storage(1 << 17) {
        arena = EngineArena::Init(storage.data(), uint32_t(storage.size() * 8), 68);
        ctx = reinterpret_cast<ClipContext*>(arena->base() + arena->AllocPermanent(sizeof(ClipContext)));
        InitClipContext(*ctx, *arena);
        const Inputs& in = TheInputs();
        for (int i = 0; i < kCases; ++i) {
            a.push_back(Keep(in.a[i]));
            b.push_back(Keep(in.b[i]));
        }
    }
    // The reset frees the previous build's temporaries. Hold the pointer KeepPolygon returns, not
    // p, which belongs to the temporaries the next reset gives up.
    Polygon* Keep(const std::vector<IPt>& v) {
        ResetClipFrame(*ctx);
        Polygon* p = NewPolygon(*arena);
        for (auto [x, y] : v)
            AddPolygonVertex(x, y, p, *arena);
        return KeepPolygon(p, *arena);
    }
    // The result lasts only until the next reset, so callers must not store it.
    Polygon* Intersect(int i) {
        ResetClipFrame(*ctx);
        return IntersectPolygons(a[i], b[i], *ctx);
    }
    // Mean CPU nanoseconds per call, reset included; iterations must be above zero.
    double TimeIntersect(int64_t iterations) {
        const double t0 = CpuNs();
        for (int64_t k = 0; k < iterations; ++k)
            benchmark::DoNotOptimize(Intersect(int(k % kCases)));
        return (CpuNs() - t0) / iterations;
    }
};

// One shared instance, so the arena is set up once and outside the timed loops. Not for benchmarks
// run on several threads.
Ours& TheOurs() {
    static Ours o;
    return o;
}

void BM_IntersectPolygons(benchmark::State& state) {
    Ours& o = TheOurs();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(o.Intersect(i));
        i = (i + 1) % kCases;
    }
}

void BM_ClipPolygonToStrip(benchmark::State& state) {
    Ours& o = TheOurs();
    const Inputs& in = TheInputs();
    int i = 0;
    for (auto _ : state) {
        // The reset belongs in the timed loop: without it the temporaries of each pass would pile
        // up in the buffer.
        ResetClipFrame(*o.ctx);
        benchmark::DoNotOptimize(ClipPolygonToStrip(in.strips[i], o.a[i], *o.ctx));
        i = (i + 1) % kCases;
    }
}

void BM_StripToPolygon(benchmark::State& state) {
    Ours& o = TheOurs();
    const Inputs& in = TheInputs();
    int i = 0;
    for (auto _ : state) {
        ResetClipFrame(*o.ctx);
        benchmark::DoNotOptimize(StripToPolygon(in.strips[i], *o.ctx));
        i = (i + 1) % kCases;
    }
}

// Thread CPU time, so that other load on the machine does not tilt the ratio.
double CpuNs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

// Runs a peer's loop, then ours on the same inputs for as many operations.
template <class Op>
void RunAgainstOurs(benchmark::State& state, Op op) {
    int i = 0;
    const double t0 = CpuNs();
    for (auto _ : state) {
        op(i);
        i = (i + 1) % kCases;
    }
    // The iteration count is read after the loop, when it is final.
    const double peer = (CpuNs() - t0) / state.iterations();
    // The floor of 100000 gives about 97 rounds of the inputs even when the peer ran only a few
    // operations.
    const double ours = TheOurs().TimeIntersect(std::max<int64_t>(state.iterations(), 100000));
    state.counters["peer_ns"] = peer;
    state.counters["ours_ns"] = ours;
    // Above 1 means ours is faster: 2000 ns against 500 ns gives 4.
    state.counters["peer/ours"] = peer / ours;
}

void BM_ClipperIntersect(benchmark::State& state) {
    const Inputs& in = TheInputs();
    std::vector<ClipperLib::Path> a, b;
    for (int k = 0; k < kCases; ++k) {
        ClipperLib::Path pa, pb;
        for (auto [x, y] : in.a[k])
            pa.push_back({x, y});
        for (auto [x, y] : in.b[k])
            pb.push_back({x, y});
        a.push_back(pa);
        b.push_back(pb);
    }
    ClipperLib::Paths out;
    RunAgainstOurs(state, [&](int k) {
        // A new Clipper for each operation, so adding the paths counts in the peer's time.
        ClipperLib::Clipper c;
        c.AddPath(a[k], ClipperLib::ptSubject, true);
        c.AddPath(b[k], ClipperLib::ptClip, true);
        c.Execute(ClipperLib::ctIntersection, out);
        benchmark::DoNotOptimize(out.data());
    });
}

void BM_BoostIntersect(benchmark::State& state) {
    namespace bg = boost::geometry;
    using Point = bg::model::d2::point_xy<double>;
    using Poly = bg::model::polygon<Point, false>;  // counter-clockwise
    const Inputs& in = TheInputs();
    std::vector<Poly> a(kCases), b(kCases);
    for (int k = 0; k < kCases; ++k) {
        for (auto [x, y] : in.a[k])
            bg::append(a[k].outer(), Point(x, y));
        for (auto [x, y] : in.b[k])
            bg::append(b[k].outer(), Point(x, y));
        // Hull does not repeat its first point; correct closes the ring as this polygon type
        // expects, before timing starts.
        bg::correct(a[k]);
        bg::correct(b[k]);
    }
    std::vector<Poly> out;
    RunAgainstOurs(state, [&](int k) {
        // Boost appends to the output, so without the clear results would grow from pass to pass.
        out.clear();
        bg::intersection(a[k], b[k], out);
        benchmark::DoNotOptimize(out.data());
    });
}

} // namespace

BENCHMARK(BM_IntersectPolygons);
BENCHMARK(BM_ClipPolygonToStrip);
BENCHMARK(BM_StripToPolygon);
BENCHMARK(BM_ClipperIntersect);
BENCHMARK(BM_BoostIntersect);

BENCHMARK_MAIN();
