// The engine's work arena: one buffer, carved from both ends, holding every
// record a touch engine makes. Records link through 32-bit offsets from the
// start of the buffer (Ref<T>), so their sizes are the same on every build.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace panel::engine {

// A link inside the work buffer: the record's offset from the buffer start.
// Offset 0 is the arena header itself, so it doubles as "none".
template <class T>
struct Ref {
    uint32_t off = 0;

    constexpr Ref() = default;
    constexpr explicit Ref(uint32_t o) : off(o) {}
    constexpr explicit operator bool() const { return off != 0; }
    friend constexpr bool operator==(Ref a, Ref b) { return a.off == b.off; }
};
static_assert(sizeof(Ref<int>) == 4);

// The offset a link holds, whether the record keeps it as a Ref or as a
// plain word.
inline constexpr uint32_t OffsetOf(uint32_t off) { return off; }
template <class T>
constexpr uint32_t OffsetOf(Ref<T> r)
{
    return r.off;
}

struct PolygonVertex {
    int16_t x;
    int16_t y;
    Ref<PolygonVertex> next;
};
static_assert(sizeof(PolygonVertex) == 8);

// The ring is read from the designated vertex's successor, so the designated
// vertex is the last one.
struct Polygon {
    int16_t minX;
    int16_t minY;
    int16_t maxX;
    int16_t maxY;
    Ref<PolygonVertex> vertex;
};
static_assert(sizeof(Polygon) == 12);

constexpr uint32_t kPolygonSize = 12;
constexpr uint32_t kVertexSize = 8;
constexpr uint32_t kEdgeRecordSize = 24;

enum FreeListId : int {
    kKeptVertices = 0,
    kKeptPolygons,
    kKeptRecords,
    kTempVertices,
    kTempPolygons,
    kTempEdges,
};

// Header at the start of the work buffer. Offsets (low, high, marks, free
// lists) count from the buffer start, i.e. from this header.
struct EngineArena {
    int32_t keptRecordSize;   // the engine's touch track record
    int32_t arenaSize;        // buffer size minus this header
    uint32_t low;             // next free byte of the low end (grows up)
    uint32_t high;            // lowest byte in use at the high end (grows down)
    uint32_t engineWord[2];   // for the engines' own lists
    uint32_t frameMark;       // where the high end restarts each frame
    uint32_t permanentMark;   // end of the engine's lifetime allocations
    uint32_t arenaStart;      // first byte after the header
    uint32_t freeList[6];     // indexed by FreeListId; linked through first word

    // Lays the arena out over a buffer (at least 4-aligned). Returns none when
    // the buffer cannot hold the header.
    static EngineArena* Init(void* buffer, uint32_t size, int32_t keptRecordSize);

    uint8_t* base() { return reinterpret_cast<uint8_t*>(this); }
    const uint8_t* base() const { return reinterpret_cast<const uint8_t*>(this); }

    template <class T>
    T* at(Ref<T> r) {
        return r.off ? reinterpret_cast<T*>(base() + r.off) : nullptr;
    }
    template <class T>
    const T* at(Ref<T> r) const {
        return r.off ? reinterpret_cast<const T*>(base() + r.off) : nullptr;
    }
    template <class T>
    Ref<T> ref(const T* p) const {
        return Ref<T>(p ? static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(p) - base()) : 0u);
    }

    // Raw carving (size rounded up to 4 to keep records aligned); 0 when it
    // would make low pass high.
    uint32_t CarveHigh(uint32_t size) {
        size = (size + 3) & ~3u;
        if (size > high || high - size < low)
            return 0;
        high -= size;
        return high;
    }
    uint32_t CarveLow(uint32_t size) {
        size = (size + 3) & ~3u;
        if (size > high - low)
            return 0;
        const uint32_t off = low;
        low += size;
        return off;
    }

    // A record from a free list, else carved at its end (kept lists: low,
    // temporary lists: high); 0 when exhausted.
    uint32_t Take(FreeListId list) {
        if (const uint32_t off = freeList[list]) {
            std::memcpy(&freeList[list], base() + off, 4);
            return off;
        }
        const uint32_t size = RecordSize(list);
        if (size == 0)
            return 0;  // no kept-record size set
        return list <= kKeptRecords ? CarveLow(size) : CarveHigh(size);
    }
    // Pushes a record on the head of a free list.
    void Give(FreeListId list, uint32_t off) {
        if (!off)
            return;
        std::memcpy(base() + off, &freeList[list], 4);
        freeList[list] = off;
    }
    // Whether Take would succeed.
    bool CanTake(FreeListId list) const {
        return freeList[list] || high - low >= ((RecordSize(list) + 3) & ~3u);
    }
    uint32_t RecordSize(FreeListId list) const {
        switch (list) {
        case kKeptVertices:
        case kTempVertices:
            return kVertexSize;
        case kKeptPolygons:
        case kTempPolygons:
            return kPolygonSize;
        case kTempEdges:
            return kEdgeRecordSize;
        case kKeptRecords:
            return static_cast<uint32_t>(keptRecordSize);
        }
        return 0;
    }

    // Lifetime record for Init: below the permanent mark; both marks and the
    // high pointer follow it, the temporary lists are emptied.
    uint32_t AllocPermanent(uint32_t size);
    // Parameter record (LoadParams): below the frame mark, which follows it.
    uint32_t AllocFrameLifetime(uint32_t size);
    // Drops the parameter records: frame mark and high back to the permanent mark.
    void ResetParameters();
    // Start of a frame: high back to the frame mark, temporary lists emptied.
    void ResetHighEnd();
    // Full reset of the kept end as well: low back to the start, all lists emptied.
    void ResetKeptEnd();

    // Bytes between the two ends.
    uint32_t FreeBytes() const { return high - low; }
};
static_assert(sizeof(EngineArena) == 60);
static_assert(std::is_trivially_copyable_v<EngineArena>);

// ---- polygon storage

Polygon* AllocPolygon(uint32_t n, EngineArena& arena);
// An empty temporary polygon (no ring) to be grown by AddPolygonVertex.
Polygon* NewPolygon(EngineArena& arena);
Polygon* KeepPolygon(const Polygon* polygon, EngineArena& arena);
Polygon* ClonePolygon(const Polygon* polygon, EngineArena& arena);
// Gives every vertex and the record back to the temporary (or kept) lists.
void FreePolygon(Polygon* polygon, EngineArena& arena);
void FreeKeptPolygon(Polygon* polygon, EngineArena& arena);
bool UpdatePolygonBounds(Polygon* polygon, const EngineArena& arena);
int32_t PolygonArea(const Polygon* polygon, const EngineArena& arena);
int PointInPolygon(int px, int py, const Polygon* polygon, const EngineArena& arena);
int PolygonVertexCount(const Polygon* polygon, const EngineArena& arena);

// Moves a polygon (box and ring) by (dx, dy); none is left alone.
inline void MovePolygon(EngineArena& a, Polygon* p, int dx, int dy) {
    if (!p)
        return;
    p->minX = static_cast<int16_t>(p->minX + dx);
    p->maxX = static_cast<int16_t>(p->maxX + dx);
    p->minY = static_cast<int16_t>(p->minY + dy);
    p->maxY = static_cast<int16_t>(p->maxY + dy);
    if (PolygonVertex* d = a.at(p->vertex)) {
        PolygonVertex* v = d;
        do {
            v->x = static_cast<int16_t>(v->x + dx);
            v->y = static_cast<int16_t>(v->y + dy);
            v = a.at(v->next);
        } while (v != d);
    }
}

// Widens a polygon's box to take in (x, y).
inline void WidenBox(Polygon* p, int x, int y) {
    if (x < p->minX)
        p->minX = static_cast<int16_t>(x);
    else if (x > p->maxX)
        p->maxX = static_cast<int16_t>(x);
    if (y < p->minY)
        p->minY = static_cast<int16_t>(y);
    else if (y > p->maxY)
        p->maxY = static_cast<int16_t>(y);
}

// A temporary vertex after the designated one, which it becomes; none when
// within 5 (|dx| + |dy|) of the designated or the first vertex, or when the
// arena is exhausted.
inline PolygonVertex* AddPolygonVertex(int x, int y, Polygon* p, EngineArena& a) {
    PolygonVertex* d = a.at(p->vertex);
    if (d) {
        const PolygonVertex* f = a.at(d->next);
        if (std::abs(x - d->x) + std::abs(y - d->y) < 5 || std::abs(x - f->x) + std::abs(y - f->y) < 5)
            return nullptr;
    }
    const uint32_t off = a.Take(kTempVertices);
    if (!off)
        return nullptr;
    auto* v = reinterpret_cast<PolygonVertex*>(a.base() + off);
    v->x = static_cast<int16_t>(x);
    v->y = static_cast<int16_t>(y);
    if (d) {
        WidenBox(p, x, y);
        v->next = d->next;
        d->next = Ref<PolygonVertex>(off);
    } else {
        v->next = Ref<PolygonVertex>(off);
        p->minX = p->maxX = v->x;
        p->minY = p->maxY = v->y;
    }
    p->vertex = Ref<PolygonVertex>(off);
    return v;
}

// Packed point: x in the low 16 bits, y in the high 16 bits.
constexpr uint32_t PackPoint(int x, int y) {
    return static_cast<uint16_t>(x) | (uint32_t(static_cast<uint16_t>(y)) << 16);
}
constexpr int PointX(uint32_t p) { return static_cast<int16_t>(p & 0xFFFF); }
constexpr int PointY(uint32_t p) { return static_cast<int16_t>(p >> 16); }

} // namespace panel::engine
