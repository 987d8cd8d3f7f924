// Helpers shared by the kernel tests: a work buffer, polygon builders and a
// double-precision reference for convex clipping.
#pragma once

#include "GeometryKernel.h"

#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace kt {

using namespace panel::engine;
using Pt = std::array<double, 2>;
using Ring = std::vector<Pt>;

struct Work {
    std::vector<uint32_t> storage;
    EngineArena* arena;
    ClipContext* ctx;

    explicit Work(uint32_t bytes = 1 << 16) : storage(bytes / 4, 0x0F0F0F0Fu) {
        arena = EngineArena::Init(storage.data(), bytes, 68);
        ctx = reinterpret_cast<ClipContext*>(arena->base() + arena->AllocPermanent(sizeof(ClipContext)));
        InitClipContext(*ctx, *arena);
    }
    EngineArena& a() { return *arena; }

    Polygon* Make(const std::vector<std::pair<int, int>>& pts) {
        Polygon* p = NewPolygon(*arena);
        for (auto [x, y] : pts)
            AddPolygonVertex(x, y, p, *arena);
        return p;
    }
    Ring Read(const Polygon* p) const {
        Ring out;
        if (!p)
            return out;
        const PolygonVertex* d = arena->at(p->vertex);
        const PolygonVertex* v = d;
        do {
            v = arena->at(v->next);
            out.push_back({double(v->x), double(v->y)});
        } while (v != d);
        return out;
    }
};

inline double Cross(Pt o, Pt a, Pt b) { return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]); }

inline double Area(const Ring& r) {
    double s = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        const Pt& p = r[i];
        const Pt& q = r[(i + 1) % r.size()];
        s += p[0] * q[1] - q[0] * p[1];
    }
    return std::fabs(s) / 2;
}

inline double Perimeter(const Ring& r) {
    double s = 0;
    for (size_t i = 0; i < r.size(); ++i)
        s += std::hypot(r[(i + 1) % r.size()][0] - r[i][0], r[(i + 1) % r.size()][1] - r[i][1]);
    return s;
}

// Keeps the part left of the directed line a -> b (Sutherland-Hodgman step).
inline Ring ClipLeft(const Ring& in, Pt a, Pt b) {
    Ring out;
    for (size_t i = 0; i < in.size(); ++i) {
        const Pt& p = in[i];
        const Pt& q = in[(i + 1) % in.size()];
        const double sp = Cross(a, b, p), sq = Cross(a, b, q);
        if (sp >= 0)
            out.push_back(p);
        if ((sp >= 0) != (sq >= 0)) {
            const double t = sp / (sp - sq);
            out.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])});
        }
    }
    return out;
}

// Convex ring (counter-clockwise) intersection: A clipped by each edge of B.
inline Ring Intersect(Ring a, const Ring& b) {
    for (size_t i = 0; i < b.size() && !a.empty(); ++i)
        a = ClipLeft(a, b[i], b[(i + 1) % b.size()]);
    return a;
}

// Signed distance of p from the directed line a -> b (positive on the left).
inline double LeftDistance(Pt a, Pt b, Pt p) {
    return Cross(a, b, p) / std::hypot(b[0] - a[0], b[1] - a[1]);
}

inline Pt P(Point16 p) { return {double(p.x), double(p.y)}; }

} // namespace kt
