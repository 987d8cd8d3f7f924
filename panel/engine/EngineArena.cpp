/*
 * Manages a caller's buffer as an arena with its own header at the front, addressing blocks by
 * byte offset so that 0 can mean none. Permanent blocks are cut from the top down, frame-lifetime
 * blocks below them and temporary records below those, while kept records lie at the low end; the
 * gap between low and high is free. Each reset moves marks back and clears the free lists that
 * would point into released space. Polygons are closed rings of vertex records on top of this,
 * taken from and returned to either the temporary or the kept lists.
 */
#include "EngineArena.h"

#include <algorithm>
#include <cstdlib>

namespace panel::engine {

namespace {


Polygon* TakePolygon(EngineArena& a, bool kept) {
    const uint32_t off = a.Take(kept ? kKeptPolygons : kTempPolygons);
    if (!off)
        return nullptr;
    auto* p = reinterpret_cast<Polygon*>(a.base() + off);
    *p = Polygon{0, 0, 0, 0, {}};
    return p;
}

// kept must match the way the polygon was taken, or its records land in the wrong lists. The walk
// starts behind the vertex that the polygon names and frees that one last, so it serves as the end
// mark.
void FreeRing(Polygon* polygon, EngineArena& a, bool kept) {
    if (!polygon)
        return;
    const FreeListId vl = kept ? kKeptVertices : kTempVertices;
    if (PolygonVertex* d = a.at(polygon->vertex)) {
        Ref<PolygonVertex> r = d->next;
        for (;;) {
            PolygonVertex* v = a.at(r);
            // Read before Give, after which the record no longer belongs to the ring.
            const Ref<PolygonVertex> next = v->next;
            a.Give(vl, r.off);
            if (v == d)
                break;
            r = next;
        }
    }
    polygon->vertex = {};
    a.Give(kept ? kKeptPolygons : kTempPolygons, a.ref(polygon).off);
}

// Each copied vertex goes in behind the current last one and becomes the last. Copying starts at
// the source's last vertex, so a ring A, B, C ending at C is copied as C, A, B: the same cyclic
// order, but the copy's vertex names B.
Polygon* CopyPolygon(const Polygon* src, EngineArena& a, bool kept) {
    if (!src)
        return nullptr;
    Polygon* p = TakePolygon(a, kept);
    if (!p)
        return nullptr;
    const FreeListId vl = kept ? kKeptVertices : kTempVertices;
    if (const PolygonVertex* sd = a.at(src->vertex)) {
        const PolygonVertex* s = sd;
        do {
            const uint32_t off = a.Take(vl);
            if (!off) {
                // The partial copy is a closed ring after every insertion, so it can be freed at
                // any point.
                FreeRing(p, a, kept);
                return nullptr;
            }
            auto* v = reinterpret_cast<PolygonVertex*>(a.base() + off);
            v->x = s->x;
            v->y = s->y;
            if (PolygonVertex* d = a.at(p->vertex)) {
                v->next = d->next;
                d->next = Ref<PolygonVertex>(off);
            } else {
                v->next = Ref<PolygonVertex>(off);
            }
            p->vertex = Ref<PolygonVertex>(off);
            s = a.at(s->next);
        } while (s != sd);
    }
    // The box is copied, not recomputed, so it is only as current as the source's.
    p->minX = src->minX;
    p->minY = src->minY;
    p->maxX = src->maxX;
    p->maxY = src->maxY;
    return p;
}

} // namespace

EngineArena* EngineArena::Init(void* buffer, uint32_t size, int32_t keptRecordSize) {
    if (!buffer || size < sizeof(EngineArena) || (reinterpret_cast<uintptr_t>(buffer) & 3))
        return nullptr;
    // A size of 1003 becomes 1000, keeping the top mark, and the blocks cut down from it, on
    // 4-byte boundaries.
    size &= ~3u;
    auto* a = static_cast<EngineArena*>(buffer);
    a->keptRecordSize = keptRecordSize;
    a->arenaSize = static_cast<int32_t>(size - sizeof(EngineArena));
    a->arenaStart = sizeof(EngineArena);
    a->low = a->arenaStart;
    a->high = size;
    a->engineWord[0] = a->engineWord[1] = 0;
    a->frameMark = a->permanentMark = size;
    for (uint32_t& f : a->freeList)
        f = 0;
    return a;
}

// Pulls frameMark and high down with permanentMark, so frame-lifetime blocks and temporaries are
// lost; permanent blocks have to be made before either. A request for 10 bytes takes 12, moving
// the mark from 1000 to 988. Gives 0 when the block would reach below low.
uint32_t EngineArena::AllocPermanent(uint32_t size) {
    size = (size + 3) & ~3u;
    // The first test keeps the unsigned subtraction from wrapping round to a large value.
    if (size > permanentMark || permanentMark - size < low)
        return 0;
    permanentMark -= size;
    frameMark = high = permanentMark;
    // These lists may still name records in space that now belongs to the new block.
    freeList[kTempVertices] = freeList[kTempPolygons] = freeList[kTempEdges] = 0;
    return permanentMark;
}

// Earlier frame-lifetime blocks stay valid, but temporaries are discarded, so take these blocks
// before building temporary polygons.
uint32_t EngineArena::AllocFrameLifetime(uint32_t size) {
    size = (size + 3) & ~3u;
    if (size > frameMark || frameMark - size < low)
        return 0;
    frameMark -= size;
    high = frameMark;
    freeList[kTempVertices] = freeList[kTempPolygons] = freeList[kTempEdges] = 0;
    return frameMark;
}

// Releases frame-lifetime blocks and temporaries; permanent blocks and kept records stay.
void EngineArena::ResetParameters() {
    frameMark = high = permanentMark;
    freeList[kTempVertices] = freeList[kTempPolygons] = freeList[kTempEdges] = 0;
}

void EngineArena::ResetHighEnd() {
    high = frameMark;
    freeList[kTempVertices] = freeList[kTempPolygons] = freeList[kTempEdges] = 0;
}

// Releases kept and temporary records alike, which is why every free list is cleared.
void EngineArena::ResetKeptEnd() {
    low = arenaStart;
    high = frameMark;
    for (uint32_t& f : freeList)
        f = 0;
}

// ---------------------------------------------------------------- polygons

Polygon* AllocPolygon(uint32_t n, EngineArena& a) {
    // Only the low 8 bits count and 0 stands for 256, so 300 gives 44 vertices.
    n &= 0xFF;
    if (n == 0)
        n = 256;
    Polygon* p = TakePolygon(a, false);
    if (!p)
        return nullptr;
    PolygonVertex* first = nullptr;
    PolygonVertex* last = nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t off = a.Take(kTempVertices);
        if (!off) {
            // The last vertex still links to itself here; the ring must be closed on the first one
            // or FreeRing would never get back to its end mark.
            if (last)
                last->next = a.ref(first);
            FreeRing(p, a, false);
            return nullptr;
        }
        auto* v = reinterpret_cast<PolygonVertex*>(a.base() + off);
        v->x = v->y = 0;
        v->next = Ref<PolygonVertex>(off);
        if (last)
            last->next = Ref<PolygonVertex>(off);
        else {
            first = v;
            p->vertex = Ref<PolygonVertex>(off);
        }
        last = v;
    }
    last->next = p->vertex;
    return p;
}

Polygon* NewPolygon(EngineArena& a) { return TakePolygon(a, false); }


Polygon* KeepPolygon(const Polygon* polygon, EngineArena& a) { return CopyPolygon(polygon, a, true); }
Polygon* ClonePolygon(const Polygon* polygon, EngineArena& a) { return CopyPolygon(polygon, a, false); }
void FreePolygon(Polygon* polygon, EngineArena& a) { FreeRing(polygon, a, false); }
void FreeKeptPolygon(Polygon* polygon, EngineArena& a) { FreeRing(polygon, a, true); }

int PolygonVertexCount(const Polygon* p, const EngineArena& a) {
    const PolygonVertex* d = a.at(p->vertex);
    if (!d)
        return 0;
    int n = 1;
    for (const PolygonVertex* v = a.at(d->next); v != d; v = a.at(v->next))
        ++n;
    return n;
}

// The result tells whether the ring has at least three vertices. The box is refreshed even when it
// has one or two, and left alone when it has none.
bool UpdatePolygonBounds(Polygon* p, const EngineArena& a) {
    const PolygonVertex* d = a.at(p->vertex);
    if (!d)
        return false;
    p->minX = p->maxX = d->x;
    p->minY = p->maxY = d->y;
    int n = 1;
    for (const PolygonVertex* v = a.at(d->next); v != d; v = a.at(v->next)) {
        WidenBox(p, v->x, v->y);
        ++n;
    }
    return n >= 3;
}

// Sums the triangles that fan out from d, each taken as positive, so a convex ring gives its area
// whichever way it runs. A 10 by 10 square gives 50 + 50 = 100. Halves are rounded down per
// triangle.
int32_t PolygonArea(const Polygon* p, const EngineArena& a) {
    const PolygonVertex* d = a.at(p->vertex);
    if (!d)
        return 0;
    // 64-bit products: differences of 16-bit coordinates reach 2^16.
    int64_t sum = 0;
    const PolygonVertex* v = a.at(d->next);
    while (v != d) {
        const PolygonVertex* w = a.at(v->next);
        const int64_t c = int64_t(w->y - d->y) * (v->x - d->x) - int64_t(v->y - d->y) * (w->x - d->x);
        sum += (c < 0 ? -c : c) >> 1;
        v = w;
    }
    return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

// Gives 2 on an edge, 1 inside and 0 outside, by the parity of the edges crossed to the right of
// the point.
int PointInPolygon(int px, int py, const Polygon* p, const EngineArena& a) {
    const PolygonVertex* d = a.at(p->vertex);
    if (!d)
        return 0;
    int count = 0;
    const PolygonVertex* v = a.at(d->next);
    for (;;) {
        const PolygonVertex* w = a.at(v->next);
        // A horizontal edge can only report a point lying on it; it never adds to the count.
        if (v->y == w->y) {
            if (v->y == py && px >= std::min(v->x, w->x) && px <= std::max(v->x, w->x))
                return 2;
        } else if (py >= std::min(v->y, w->y) && py <= std::max(v->y, w->y)) {
            // The crossing is truncated to whole units, so on the edge from (0,0) to (10,3) at py
            // 1 it is 3, and the point (3,1) counts as on the edge.
            const int x = v->x + static_cast<int>(int64_t(py - v->y) * (w->x - v->x) / (w->y - v->y));
            if (px == x)
                return 2;
            // Half-open in y, so a ring passing through a vertex at py counts once.
            if (px < x && ((v->y > py) != (w->y > py)))
                ++count;
        }
        if (v == d)
            break;
        v = w;
    }
    return count & 1;
}

} // namespace panel::engine
