// Cheap tests of a box or a point against a beam strip. X family for
// near-vertical strips (edge x at a given y), Y family for near-horizontal.
#include "GeometryKernel.h"

#include <algorithm>

namespace panel::engine {

namespace {

// Keeps the low 16 bits as a signed number, so a value outside the range wraps instead of
// clamping: 40000 becomes -25536.
constexpr int S16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// Truncating division; a zero divisor (an edge parallel to the family's
// axis, which the engines never pass) contributes nothing.
int64_t Quot(int64_t n, int64_t d) { return d ? n / d : 0; }

// The strip's two edges and its extents, widened to int so that the 64-bit products below cannot
// overflow. Edge 1 is anchored at its end point, edge 2 at its start point.
struct Edges {
    int a0, b0, a1, b1, a2, b2, a3, b3, m0, m1, dx1, dy1, dx2, dy2;
    explicit Edges(const ShadowStrip& s)
        : a0(s.e1Start.x), b0(s.e1Start.y), a1(s.e1End.x), b1(s.e1End.y), a2(s.e2Start.x), b2(s.e2Start.y),
          a3(s.e2End.x), b3(s.e2End.y), m0(s.extentMin), m1(s.extentMax), dx1(s.dx1), dy1(s.dy1), dx2(s.dx2),
          dy2(s.dy2) {}
    // The offset from the anchor is truncated toward zero and then cut to 16 bits. With the anchor
    // at x 10, y 0 and a direction of dx1 1, dy1 2, y 5 gives 10 + 2 = 12.
    int X1(int y) const { return a1 + S16(Quot(int64_t(y - b1) * dx1, dy1)); }
    int X2(int y) const { return a2 + S16(Quot(int64_t(y - b2) * dx2, dy2)); }
    int Y1(int x) const { return b1 + S16(Quot(int64_t(x - a1) * dy1, dx1)); }
    int Y2(int x) const { return b2 + S16(Quot(int64_t(x - a2) * dy2, dx2)); }
    // Cross products that give the side of an edge by their sign, without the rounding of a
    // division; 0 means the point lies exactly on the edge's line.
    int64_t C1(int x, int y) const { return int64_t(y - b1) * dx1 - int64_t(x - a1) * dy1; }
    int64_t C2(int x, int y) const { return int64_t(y - b2) * dx2 - int64_t(x - a2) * dy2; }
};

// From the sign of the slope each helper picks the one box corner that decides whether the whole
// box lies beyond the edge, so one product stands for four corners.
int64_t Edge1XValue(const Box16& b, const Edges& e) { return e.dx1 <= 0 ? e.C1(b.x1, b.y1) : e.C1(b.x1, b.y0); }
int64_t Edge2XValue(const Box16& b, const Edges& e) { return e.dx2 <= 0 ? e.C2(b.x0, b.y0) : e.C2(b.x0, b.y1); }
int64_t Edge1YValue(const Box16& b, const Edges& e) { return e.dy1 <= 0 ? e.C1(b.x0, b.y1) : e.C1(b.x1, b.y1); }
int64_t Edge2YValue(const Box16& b, const Edges& e) { return e.dy2 <= 0 ? e.C2(b.x1, b.y0) : e.C2(b.x0, b.y0); }

int16_t Out(int16_t& out, int o, int result) {
    out = static_cast<int16_t>(o);
    return static_cast<int16_t>(result);
}

} // namespace

// Which way edge 2 leans decides whether its x is taken at the box's y1 or y0. A box that only
// touches that x gives 0.
int32_t BoxRightOfStripX(const Box16& b, const ShadowStrip& s) {
    const Edges e(s);
    const int y = e.a2 < e.a3 ? b.y1 : b.y0;
    const int x2 = e.a3 + S16(Quot(int64_t(y - e.b3) * S16(e.a2 - e.a3), S16(e.b2 - e.b3)));
    return x2 < b.x0 ? b.x0 - x2 : 0;
}

// Tries edge 1 first and asks BoxRightOfStripX only when the box does not fall short of it, so 0
// means that neither edge gave a distance.
int32_t BoxOutsideStripX(const Box16& b, const ShadowStrip& s) {
    const Edges e(s);
    const int y = e.a1 < e.a0 ? b.y0 : b.y1;
    const int x1 = e.a0 + S16(Quot(int64_t(y - e.b0) * S16(e.a1 - e.a0), S16(e.b1 - e.b0)));
    if (b.x1 < x1)
        return x1 - b.x1;
    return BoxRightOfStripX(b, s);
}

// Compares with the y of edge 2's start point alone, so the slope of that edge plays no part.
int32_t BoxBelowStripY(const Box16& b, const ShadowStrip& s) {
    return s.e2Start.y < b.y0 ? b.y0 - s.e2Start.y : 0;
}

int32_t BoxOutsideStripY(const Box16& b, const ShadowStrip& s) {
    const Edges e(s);
    const int x = e.b1 < e.b0 ? b.x1 : b.x0;
    const int y1 = e.b0 + S16(Quot(int64_t(x - e.a0) * S16(e.b1 - e.b0), S16(e.a1 - e.a0)));
    if (b.y1 < y1)
        return y1 - b.y1;
    return BoxBelowStripY(b, s);
}

// Positive outside the strip, zero or negative inside. With edges at 10 and 30, px 5 gives 5,
// while px 15 gives min(-5, -15) = -15, so inside the farther edge sets the size.
int32_t PointToStripOffsetX(int px, int py, const ShadowStrip& s) {
    const Edges e(s);
    const int x1 = e.X1(py), x2 = e.X2(py);
    if (px < x1)
        return x1 - px;
    if (x2 < px)
        return px - x2;
    return std::min(S16(x1 - px), S16(px - x2));
}

int32_t PointToStripOffsetY(int px, int py, const ShadowStrip& s) {
    const Edges e(s);
    const int y1 = e.Y1(px), y2 = e.Y2(px);
    if (py < y1)
        return y1 - py;
    if (y2 < py)
        return py - y2;
    return std::min(S16(y1 - py), S16(py - y2));
}

uint8_t BoxVsStripEdge1X(const Box16& b, const ShadowStrip& s) {
    const Edges e(s);
    if (b.x1 <= e.m0)
        return 2;
    return Edge1XValue(b, e) >= 0 ? 2 : 1;
}

uint8_t BoxVsStripEdge2X(const Box16& b, const ShadowStrip& s) {
    const Edges e(s);
    if (e.m1 <= b.x0)
        return 3;
    return Edge2XValue(b, e) < 1 ? 3 : 1;
}

// Returns 2 beyond edge 1, 3 beyond edge 2 and 1 when no test separates box and strip; touching
// counts as beyond. The extent comparisons come first because they need no products.
uint8_t BoxVsStripX(const Box16& b, const ShadowStrip& s) {
    const Edges e(s);
    if (b.x1 <= e.m0)
        return 2;
    if (b.x0 >= e.m1)
        return 3;
    if (Edge1XValue(b, e) >= 0)
        return 2;
    if (Edge2XValue(b, e) < 1)
        return 3;
    return 1;
}

uint8_t BoxVsStripEdge1Y(const Box16& b, const ShadowStrip& s) {
    const Edges e(s);
    if (b.y1 <= e.m0)
        return 2;
    return Edge1YValue(b, e) >= 0 ? 2 : 1;
}

uint8_t BoxVsStripEdge2Y(const Box16& b, const ShadowStrip& s) {
    const Edges e(s);
    if (e.m1 <= b.y0)
        return 3;
    return Edge2YValue(b, e) < 1 ? 3 : 1;
}

uint8_t BoxVsStripY(const Box16& b, const ShadowStrip& s) {
    const Edges e(s);
    if (b.y1 <= e.m0)
        return 2;
    if (b.y0 >= e.m1)
        return 3;
    if (Edge1YValue(b, e) >= 0)
        return 2;
    if (Edge2YValue(b, e) < 1)
        return 3;
    return 1;
}

// With upright edges at 10 and 30, a box from 5 to 15 sets out to -5 and returns 10 - 15 = -5; one
// from 25 to 40 sets out to 10 and returns 25 - 30 = -5. A box inside the strip or spanning both
// edges gives 0 for both.
int16_t BoxStripOverhangX(const Box16& b, const ShadowStrip& s, int16_t& out) {
    const Edges e(s);
    const int o1 = b.x0 - e.X1(e.dx1 < 0 ? b.y0 : b.y1);
    const int o2 = b.x1 - e.X2(e.dx2 < 0 ? b.y1 : b.y0);
    if (o1 < 1 && o2 < 0)
        return Out(out, std::max(o1, o2), e.X1(e.dx1 < 0 ? b.y1 : b.y0) - b.x1);
    if (o1 > 0 && o2 > 0)
        return Out(out, std::min(o1, o2), b.x0 - e.X2(e.dx2 < 0 ? b.y0 : b.y1));
    return Out(out, 0, 0);
}

int16_t BoxStripOverhangEdge1X(const Box16& b, const ShadowStrip& s, int16_t& out) {
    const Edges e(s);
    const int o1 = b.x0 - e.X1(e.dx1 < 0 ? b.y0 : b.y1);
    if (o1 < 0)
        return Out(out, o1, e.X1(e.dx1 < 0 ? b.y1 : b.y0) - b.x1);
    return Out(out, 0, 0);
}

int16_t BoxStripOverhangEdge2X(const Box16& b, const ShadowStrip& s, int16_t& out) {
    const Edges e(s);
    const int o2 = b.x1 - e.X2(e.dx2 < 0 ? b.y1 : b.y0);
    if (o2 > 0)
        return Out(out, o2, b.x0 - e.X2(e.dx2 < 0 ? b.y0 : b.y1));
    return Out(out, 0, 0);
}

int16_t BoxStripOverhangY(const Box16& b, const ShadowStrip& s, int16_t& out) {
    const Edges e(s);
    const int o1 = b.y0 - e.Y1(e.dy1 < 0 ? b.x1 : b.x0);
    const int o2 = b.y1 - e.Y2(e.dy2 < 0 ? b.x0 : b.x1);
    if (o1 < 1 && o2 < 0)
        return Out(out, std::max(o1, o2), e.Y1(e.dy1 < 0 ? b.x0 : b.x1) - b.y1);
    if (o1 > 0 && o2 > 0)
        return Out(out, std::min(o1, o2), b.y0 - e.Y2(e.dy2 < 0 ? b.x1 : b.x0));
    return Out(out, 0, 0);
}

int16_t BoxStripOverhangEdge1Y(const Box16& b, const ShadowStrip& s, int16_t& out) {
    const Edges e(s);
    const int o1 = b.y0 - e.Y1(e.dy1 < 0 ? b.x1 : b.x0);
    if (o1 < 0)
        return Out(out, o1, e.Y1(e.dy1 < 0 ? b.x0 : b.x1) - b.y1);
    return Out(out, 0, 0);
}

int16_t BoxStripOverhangEdge2Y(const Box16& b, const ShadowStrip& s, int16_t& out) {
    const Edges e(s);
    const int xc = e.dy2 < 0 ? b.x1 : b.x0;
    const int o = b.y1 - e.Y2(xc);
    if (o > 0)
        return Out(out, o, b.y0 - e.Y2(xc));
    return Out(out, 0, 0);
}

} // namespace panel::engine
