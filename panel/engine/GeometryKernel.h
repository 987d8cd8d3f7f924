// Integer polygon geometry for the touch engines: exact line arithmetic,
// clipping by beam strips, polygon intersection and cheap box/strip tests.
// Coordinates are signed 16-bit logical units; a point packs x in the low
// half and y in the high half of 32 bits. A point whose side value against a
// line is within 9 lies on it; vertices closer than 5 (|dx| + |dy|) merge.
#pragma once

#include "EngineArena.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace panel::engine {

constexpr int kOnLineTolerance = 9;

// 48-bit sign-magnitude value: magnitude = high * 65536 + low (low 16 bits used).
struct WideValue {
    uint32_t low;
    int32_t high;
    int32_t sign;  // 1 positive, 2 negative
};
static_assert(sizeof(WideValue) == 12);

void WideMul(int32_t a, int32_t b, WideValue& out);
void WideAdd(const WideValue& a, WideValue& b);
// q = a / d truncated toward zero; false (q = 0) when d is 0.
bool WideDiv(const WideValue& a, int32_t d, int32_t& q);

struct Point16 {
    int16_t x;
    int16_t y;
};

// The area between two beam lines. Edge 2 runs back against edge 1, so the
// corners e1Start, e1End, e2Start, e2End run around the strip.
struct ShadowStrip {
    Point16 e1Start;
    Point16 e1End;
    Point16 e2Start;
    Point16 e2End;
    int16_t extentMin;  // across the strip's axis: x near-vertical, y near-horizontal
    int16_t extentMax;
    int16_t dx1, dy1;   // edge 1 direction
    int16_t dx2, dy2;   // edge 2 direction
};
static_assert(sizeof(ShadowStrip) == 28);

// One edge of a prepared polygon ring (temporary edge list of the arena).
struct EdgeRecord {
    uint32_t start;  // packed
    uint32_t end;
    int16_t dx, dy;
    int16_t minX, minY, maxX, maxY;
    Ref<EdgeRecord> next;
};
static_assert(sizeof(EdgeRecord) == kEdgeRecordSize);

// A cut or crossing point. side: 0 on a vertex or undecided, 1 the walked
// edge enters the other polygon, 2 it leaves.
struct CrossingRecord {
    uint32_t point;
    uint8_t side;
    Ref<PolygonVertex> vertex;  // the vertex itself or the start of its edge
    Ref<EdgeRecord> edge;       // edge of the prepared ring
};

// The engine's kernel scratch record. It keeps at most two cuts or
// crossings: the first and the last along the current line.
struct ClipContext {
    uint32_t origin;      // line origin O (packed)
    uint32_t second;      // second point (packed)
    int16_t resultX, resultY;
    int32_t dx, dy;       // direction D = second - origin
    int32_t lineMinX, lineMinY, lineMaxX, lineMaxY;
    int32_t lineWidth, lineHeight;
    int16_t commonMinX, commonMinY, commonMaxX, commonMaxY;
    CrossingRecord cuts[2];
    int cutCount;
    Ref<EdgeRecord> cursor;
    Ref<EdgeRecord> ring;       // prepared edge ring
    Ref<Polygon> ringPolygon;   // the polygon it was prepared for
    // The arena pointer is kept as bytes: the context lives in the work
    // buffer, whose records are only 4-aligned.
    uint8_t arenaBytes[sizeof(EngineArena*)];

    EngineArena& arena() const {
        EngineArena* a;
        std::memcpy(&a, arenaBytes, sizeof a);
        return *a;
    }
    void setArena(EngineArena* a) { std::memcpy(arenaBytes, &a, sizeof a); }
};
static_assert(alignof(ClipContext) == 4);

void InitClipContext(ClipContext& ctx, EngineArena& arena);
// Forgets the cuts and the cached edge ring (whose records die with the
// arena's high end).
void ClearClipContext(ClipContext& ctx);
// Starts a frame: the arena's high end back to its frame mark, and the
// context forgets everything that lived there. Engines reset the high end
// through this (or call ClearClipContext after resetting it themselves):
// a cached ring left over would point at records handed out again.
void ResetClipFrame(ClipContext& ctx);

// ---- exact arithmetic and lines

// Side value of (x, y) against the context line: > 9 positive, < -9 negative.
// 64-bit: differences of 16-bit coordinates reach 2^16.
inline int64_t SideOf(const ClipContext& ctx, int x, int y) {
    return int64_t(y - PointY(ctx.origin)) * ctx.dx - int64_t(x - PointX(ctx.origin)) * ctx.dy;
}

namespace detail {

// Exact intersection of line (p, p + d1) with line (q, q + d2). Every term
// fits 64 bits for 16-bit coordinates: |C| < 2^33, numerators < 2^50.
inline bool Intersect(int p1x, int p1y, int d1x, int d1y, int q1x, int q1y, int d2x, int d2y, int32_t& x, int32_t& y) {
    const int64_t h = int64_t(d1x) * d2y - int64_t(d1y) * d2x;
    if (h == 0)
        return false;
    const int64_t c1 = int64_t(p1x) * d1y - int64_t(p1y) * d1x;
    const int64_t c2 = int64_t(q1x) * d2y - int64_t(q1y) * d2x;
    // C++ division truncates toward zero, as the engines expect.
    x = static_cast<int32_t>((c2 * d1x - c1 * d2x) / h);
    y = static_cast<int32_t>((c2 * d1y - c1 * d2y) / h);
    return true;
}

} // namespace detail

// Line p1p2 crossed with line q1q2, truncated toward zero, each coordinate
// cut to 16 bits; false when they are parallel.
inline bool IntersectLines(uint32_t& out, uint32_t p1, uint32_t p2, uint32_t q1, uint32_t q2) {
    int32_t x, y;
    if (!detail::Intersect(PointX(p1), PointY(p1), PointX(p2) - PointX(p1), PointY(p2) - PointY(p1), PointX(q1), PointY(q1),
                   PointX(q2) - PointX(q1), PointY(q2) - PointY(q1), x, y))
        return false;
    out = PackPoint(x, y);
    return true;
}

// Context line crossed with line PQ into the result point; false (result
// untouched) when they are parallel.
bool IntersectWithLine(int px, int py, uint32_t q, ClipContext& ctx);
int SegmentLineCrossing(int px, int py, uint32_t q, ClipContext& ctx);
// Whether b lies no later than a along the context line.
inline bool PrecedesAlongLine(uint32_t a, uint32_t b, const ClipContext& ctx) {
    int av, bv, c;
    if (std::abs(ctx.dx) < std::abs(ctx.dy)) {
        av = PointY(a), bv = PointY(b), c = ctx.dy;
    } else {
        av = PointX(a), bv = PointX(b), c = ctx.dx;
    }
    return (bv > av && c < 0) || (bv <= av && c > 0);
}

uint32_t RoundedSqrt(uint32_t v);

// Context line from two points; the grown form widens the line box by its
// own width and height on every side (strip operations).
inline void SetContextLine(ClipContext& ctx, uint32_t from, uint32_t to, bool growBox) {
    ctx.origin = from;
    ctx.second = to;
    const int x0 = PointX(from), y0 = PointY(from), x1 = PointX(to), y1 = PointY(to);
    ctx.dx = x1 - x0;
    ctx.dy = y1 - y0;
    ctx.lineMinX = std::min(x0, x1);
    ctx.lineMaxX = std::max(x0, x1);
    ctx.lineMinY = std::min(y0, y1);
    ctx.lineMaxY = std::max(y0, y1);
    ctx.lineWidth = ctx.lineMaxX - ctx.lineMinX;
    ctx.lineHeight = ctx.lineMaxY - ctx.lineMinY;
    if (growBox) {
        ctx.lineMinX -= ctx.lineWidth;
        ctx.lineMaxX += ctx.lineWidth;
        ctx.lineMinY -= ctx.lineHeight;
        ctx.lineMaxY += ctx.lineHeight;
    }
}

// AddPolygonVertex that tells exhaustion (false) from a merged point (true);
// `added` counts the vertices the ring took, so callers need no count walk.
inline bool AppendVertex(int x, int y, Polygon* p, EngineArena& a, int& added) {
    if (!a.CanTake(kTempVertices))
        return false;
    if (AddPolygonVertex(x, y, p, a))
        ++added;
    return true;
}
inline bool AppendVertex(int x, int y, Polygon* p, EngineArena& a) {
    int added = 0;
    return AppendVertex(x, y, p, a, added);
}

// ---- clipping by lines and strips

int ClassifyPolygonToLine(const PolygonVertex* start, ClipContext& ctx);
void AddCutPoint(const CrossingRecord& r, ClipContext& ctx);
Polygon* ClipPolygonToLine(const Polygon* polygon, ClipContext& ctx);
void ClipPolygonToLineInPlace(Polygon*& polygon, bool drop, ClipContext& ctx);
Polygon* StripToPolygon(const ShadowStrip& strip, ClipContext& ctx);
Polygon* ClipPolygonToStrip(const ShadowStrip& strip, const Polygon* polygon, ClipContext& ctx);
Polygon* ClipPolygonToStripEdge1(const ShadowStrip& strip, const Polygon* polygon, ClipContext& ctx);
Polygon* ClipPolygonToStripEdge2(const ShadowStrip& strip, const Polygon* polygon, ClipContext& ctx);
Polygon* IntersectStrips(const ShadowStrip& a, const ShadowStrip& b, ClipContext& ctx);
Polygon* StripCrossingQuad(const ShadowStrip& a, const ShadowStrip& b, ClipContext& ctx);

// ---- polygon intersection

bool PrepareEdgeRing(const Polygon* b, ClipContext& ctx);
Polygon* IntersectPolygons(const Polygon* a, const Polygon* b, ClipContext& ctx);

// ---- box and strip tests

struct Box16 {
    int16_t x0, y0, x1, y1;  // min x, min y, max x, max y
};

// Inline: engine 6 asks it for every matrix cell and touch each frame.
inline int32_t PointToBoxDistance(int px, int py, const Box16& b) {
    const int dx = px < b.x0 ? b.x0 - px : px > b.x1 ? px - b.x1 : 0;
    const int dy = py < b.y0 ? b.y0 - py : py > b.y1 ? py - b.y1 : 0;
    return dx + dy;
}
int32_t BoxOutsideStripX(const Box16& box, const ShadowStrip& s);
int32_t BoxRightOfStripX(const Box16& box, const ShadowStrip& s);
int32_t BoxOutsideStripY(const Box16& box, const ShadowStrip& s);
int32_t BoxBelowStripY(const Box16& box, const ShadowStrip& s);
int32_t PointToStripOffsetX(int px, int py, const ShadowStrip& s);
int32_t PointToStripOffsetY(int px, int py, const ShadowStrip& s);
uint8_t BoxVsStripEdge1X(const Box16& box, const ShadowStrip& s);
uint8_t BoxVsStripEdge2X(const Box16& box, const ShadowStrip& s);
uint8_t BoxVsStripX(const Box16& box, const ShadowStrip& s);
uint8_t BoxVsStripEdge1Y(const Box16& box, const ShadowStrip& s);
uint8_t BoxVsStripEdge2Y(const Box16& box, const ShadowStrip& s);
uint8_t BoxVsStripY(const Box16& box, const ShadowStrip& s);
int16_t BoxStripOverhangX(const Box16& box, const ShadowStrip& s, int16_t& out);
int16_t BoxStripOverhangEdge1X(const Box16& box, const ShadowStrip& s, int16_t& out);
int16_t BoxStripOverhangEdge2X(const Box16& box, const ShadowStrip& s, int16_t& out);
int16_t BoxStripOverhangY(const Box16& box, const ShadowStrip& s, int16_t& out);
int16_t BoxStripOverhangEdge1Y(const Box16& box, const ShadowStrip& s, int16_t& out);
int16_t BoxStripOverhangEdge2Y(const Box16& box, const ShadowStrip& s, int16_t& out);

inline Box16 BoxOf(const Polygon& p) { return {p.minX, p.minY, p.maxX, p.maxY}; }

} // namespace panel::engine
