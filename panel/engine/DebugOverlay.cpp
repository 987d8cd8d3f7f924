/*
 * Collects a frame's drawing as linked records that share one heap, so Clear drops the lists and
 * the heap contents together and record pointers do not outlive it. Strips, polygons and
 * rectangles are broken into segments or triangles, chained first and then appended in one step.
 * Touch trails need an order of calls: FindTouchItem selects the current item, and the trail calls
 * add to that item until another is selected. The arena figures stand apart from the heap and are
 * only read off the arena's marks.
 */
#include "DebugOverlay.h"

#include <cstdio>

namespace panel::engine {

std::unique_ptr<DebugOverlay> CreateDebugOverlay() { return std::make_unique<DebugOverlay>(); }

void DebugOverlay::Clear() {
    segmentCount = markerCount = triangleCount = 0;
    segments = {};
    markers = {};
    triangles = {};
    texts = {};
    items = nullptr;
    // The current item would point into memory the reset hands out again.
    current = nullptr;
    heap_.Reset();
}

void DebugOverlay::AddText(const char16_t* text, int x, int y, uint32_t colour) {
    auto* t = New<OverlayText>();
    t->x = x;
    t->y = y;
    t->colour = colour;
    t->flag = 0;
    // Stops at 64 characters, which leaves text[64] for the terminator; longer text is cut and a
    // null pointer gives an empty string.
    int i = 0;
    for (; text && text[i] && i < OverlayText::kMaxChars; ++i)
        t->text[i] = text[i];
    t->text[i] = 0;
    t->next = nullptr;
    texts.Append(t, t);
}

void DebugOverlay::AddNumber(int value, int x, int y, uint32_t colour) {
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "%d", value);
    char16_t text[16];
    // Runs to n inclusive to copy the terminator too. The longest value, -2147483648, takes 12 of
    // the 16 places.
    for (int i = 0; i <= n; ++i)
        text[i] = static_cast<char16_t>(buf[i]);
    AddText(text, x, y, colour);
}

// The caller has already chained first to last, and n must match the length of that chain.
void DebugOverlay::AppendSegments(OverlaySegment* first, OverlaySegment* last, int n) {
    last->next = nullptr;
    segments.Append(first, last);
    segmentCount += n;
}

void DebugOverlay::AddStripEdges(const ShadowStrip& s, uint32_t colour) {
    auto* a = New<OverlaySegment>();
    auto* b = New<OverlaySegment>();
    *a = {PackPoint(s.e1End.x, s.e1End.y), PackPoint(s.e1Start.x, s.e1Start.y), colour, b};
    *b = {PackPoint(s.e2Start.x, s.e2Start.y), PackPoint(s.e2End.x, s.e2End.y), colour, nullptr};
    AppendSegments(a, b, 2);
}

void DebugOverlay::AddStripFill(const ShadowStrip& s, uint32_t colour) {
    const uint32_t p0 = PackPoint(s.e1Start.x, s.e1Start.y);
    const uint32_t p1 = PackPoint(s.e1End.x, s.e1End.y);
    const uint32_t p2 = PackPoint(s.e2Start.x, s.e2Start.y);
    const uint32_t p3 = PackPoint(s.e2End.x, s.e2End.y);
    auto* a = New<OverlayTriangle>();
    // The two triangles share the diagonal from e1Start to e2Start and together fill the
    // quadrilateral.
    auto* b = New<OverlayTriangle>();
    *a = {p0, p1, p2, colour, b};
    *b = {p0, p2, p3, colour, nullptr};
    triangles.Append(a, b);
    triangleCount += 2;
}

void DebugOverlay::AddPolygon(const Polygon* polygon, const EngineArena& arena, uint32_t colour) {
    if (!polygon)
        return;
    const int n = PolygonVertexCount(polygon, arena);
    if (n < 2)
        return;
    // One block holds the whole ring, so neighbouring segments can be linked by index.
    auto* block = static_cast<OverlaySegment*>(heap_.Alloc(static_cast<int32_t>(sizeof(OverlaySegment) * n)));
    const PolygonVertex* v = arena.at(polygon->vertex);  // the ring's last vertex
    // Starting at the last vertex makes the closing edge the first segment, and n steps cover the
    // ring once.
    for (int i = 0; i < n; ++i) {
        const PolygonVertex* w = arena.at(v->next);
        block[i] = {PackPoint(v->x, v->y), PackPoint(w->x, w->y), colour, i + 1 < n ? &block[i + 1] : nullptr};
        v = w;
    }
    AppendSegments(block, &block[n - 1], n);
}

void DebugOverlay::AddRect(int x0, int y0, int x1, int y1, uint32_t colour) {
    auto* s = static_cast<OverlaySegment*>(heap_.Alloc(static_cast<int32_t>(sizeof(OverlaySegment) * 4)));
    const uint32_t a = PackPoint(x0, y0), b = PackPoint(x1, y0), c = PackPoint(x1, y1), d = PackPoint(x0, y1);
    s[0] = {a, b, colour, &s[1]};
    s[1] = {b, c, colour, &s[2]};
    s[2] = {c, d, colour, &s[3]};
    s[3] = {d, a, colour, nullptr};
    AppendSegments(s, &s[3], 4);
}

void DebugOverlay::AddTriangle(int x0, int y0, int x1, int y1, int x2, int y2, uint32_t colour) {
    auto* t = New<OverlayTriangle>();
    *t = {PackPoint(x0, y0), PackPoint(x1, y1), PackPoint(x2, y2), colour, nullptr};
    triangles.Append(t, t);
    ++triangleCount;
}

void DebugOverlay::AppendMarker(int x, int y, int dx1, int dy1, int dx2, int dy2, uint32_t colour) {
    auto* m = New<OverlayMarker>();
    *m = {x, y, dx1, dy1, dx2, dy2, colour, nullptr};
    markers.Append(m, m);
    ++markerCount;
}

// Looks the key up and adds an item when it is new. The two states are stored only on creation; a
// later call with the same key leaves them as they were.
TouchItem* DebugOverlay::FindTouchItem(const void* key, uint8_t state1, uint8_t state2) {
    for (TouchItem* t = items; t; t = t->next) {
        if (t->key == key) {
            current = t;
            return t;
        }
    }
    auto* t = New<TouchItem>();
    *t = {key, state1, state2, nullptr, nullptr, items};
    items = t;
    current = t;
    return t;
}

TrailSample* DebugOverlay::AppendTrailSample(int x, int y, uint16_t dt) {
    if (!current)
        return nullptr;
    auto* s = New<TrailSample>();
    s->x = static_cast<int16_t>(x);
    s->y = static_cast<int16_t>(y);
    s->dt = dt;
    // The item points at the newest sample, whose next link leads to the oldest. After A, B and C,
    // samples is C and C's next is A, so appending needs no walk and reading in order starts at
    // samples->next.
    if (TrailSample* last = current->samples) {
        s->next = last->next;
        last->next = s;
    } else {
        s->next = s;
    }
    current->samples = s;
    return s;
}

TrailPoint* DebugOverlay::AppendTrailPoint(int x, int y) {
    if (!current)
        return nullptr;
    auto* p = New<TrailPoint>();
    p->x = static_cast<int16_t>(x);
    p->y = static_cast<int16_t>(y);
    if (TrailPoint* last = current->points) {
        p->next = last->next;
        last->next = p;
    } else {
        p->next = p;
    }
    current->points = p;
    return p;
}

void DebugOverlay::StartArenaFigures(const EngineArena& a) {
    arenaSize = a.arenaSize;
    // Fixed use is what lies above frameMark; use as a whole is the arena less the gap between low
    // and high. With 1000 bytes, frameMark and high 800 bytes in and low 100 bytes in, fixedUse is
    // 200 and peakUse 300.
    fixedUse = static_cast<int32_t>(a.arenaStart + static_cast<uint32_t>(a.arenaSize) - a.frameMark);
    peakUse = a.arenaSize - static_cast<int32_t>(a.high - a.low);
}

// Must be called before a reset moves the marks back, or the peak goes unseen.
void DebugOverlay::RaisePeakUse(const EngineArena& a) {
    const int32_t use = a.arenaSize - static_cast<int32_t>(a.high - a.low);
    if (use > peakUse)
        peakUse = use;
}

} // namespace panel::engine
