// What a touch engine did in the current frame, as drawing primitives, with
// its arena figures. Every record comes from the overlay's own BlockHeap,
// which Clear resets, so a steady frame costs no system allocation.
#pragma once

#include "Allocators.h"
#include "EngineArena.h"
#include "GeometryKernel.h"

#include <cstdint>
#include <memory>

namespace panel::engine {

struct OverlaySegment {
    uint32_t a;  // packed points
    uint32_t b;
    uint32_t colour;  // ARGB
    OverlaySegment* next;
};

// A line from anchor + (dx1, dy1) to anchor + (dx2, dy2). The engines append
// markers themselves (AppendMarker) and count them.
struct OverlayMarker {
    int32_t x, y;
    int32_t dx1, dy1, dx2, dy2;
    uint32_t colour;
    OverlayMarker* next;
};

struct OverlayTriangle {
    uint32_t p0, p1, p2;
    uint32_t colour;
    OverlayTriangle* next;
};

struct OverlayText {
    static constexpr int kMaxChars = 64;
    int32_t x, y;
    uint32_t colour;
    uint8_t flag;
    char16_t text[kMaxChars + 1];
    OverlayText* next;
};

struct TrailSample {
    int16_t x, y;
    uint16_t dt;
    TrailSample* next;
};

struct TrailPoint {
    int16_t x, y;
    TrailPoint* next;
};

// Per-touch item; each ring is reached through its last node.
struct TouchItem {
    const void* key;  // the engine's touch record
    uint8_t state1;
    uint8_t state2;
    TrailSample* samples;
    TrailPoint* points;
    TouchItem* next;
};

class DebugOverlay {
public:
    // The chunk is made here, at pattern load: an engine may draw its first
    // record many frames in (engine 6 draws rebuilt strips at every detail
    // level), and a frame must not call the system.
    DebugOverlay() : heap_(BlockHeap::kMinChunk) { heap_.Reserve(); }
    DebugOverlay(const DebugOverlay&) = delete;
    DebugOverlay& operator=(const DebugOverlay&) = delete;

    // Arena figures, written by the engines at detail level 4; Clear keeps them.
    int32_t arenaSize = 0;
    int32_t fixedUse = 0;
    int32_t peakUse = 0;
    int32_t segmentCount = 0;
    int32_t markerCount = 0;
    int32_t triangleCount = 0;
    uint8_t detail = 0;  // 0..4

    template <class T>
    struct List {
        T* head = nullptr;
        T* tail = nullptr;
        // Links first..last (already chained) after the tail.
        void Append(T* first, T* last)
        {
            if (tail)
                tail->next = first;
            else
                head = first;
            tail = last;
        }
    };
    List<OverlaySegment> segments;
    List<OverlayMarker> markers;
    List<OverlayTriangle> triangles;
    List<OverlayText> texts;
    TouchItem* current = nullptr;
    TouchItem* items = nullptr;  // newest first

    void Clear();
    void AddText(const char16_t* text, int x, int y, uint32_t colour);
    // A number written as "%d".
    void AddNumber(int value, int x, int y, uint32_t colour);
    void AddStripEdges(const ShadowStrip& s, uint32_t colour);
    void AddStripFill(const ShadowStrip& s, uint32_t colour);
    void AddPolygon(const Polygon* polygon, const EngineArena& arena, uint32_t colour);
    void AddRect(int x0, int y0, int x1, int y1, uint32_t colour);
    // One filled triangle, straight onto the triangle list.
    void AddTriangle(int x0, int y0, int x1, int y1, int x2, int y2, uint32_t colour);
    void AppendMarker(int x, int y, int dx1, int dy1, int dx2, int dy2, uint32_t colour);
    TouchItem* FindTouchItem(const void* key, uint8_t state1, uint8_t state2);
    // Appends to the current item's rings (none without a current item).
    TrailSample* AppendTrailSample(int x, int y, uint16_t dt);
    TrailPoint* AppendTrailPoint(int x, int y);

    // Arena figures: at the start of a frame, and whenever use may have grown.
    void StartArenaFigures(const EngineArena& arena);
    void RaisePeakUse(const EngineArena& arena);

    BlockHeap& heap() { return heap_; }

private:
    BlockHeap heap_;

    template <class T>
    T* New() {
        return static_cast<T*>(heap_.Alloc(static_cast<int32_t>(sizeof(T))));
    }
    void AppendSegments(OverlaySegment* first, OverlaySegment* last, int n);
};

std::unique_ptr<DebugOverlay> CreateDebugOverlay();

} // namespace panel::engine
