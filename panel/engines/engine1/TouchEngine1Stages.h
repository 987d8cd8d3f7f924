// Stage entry points of the type 1/2 engine that the frame driver and the
// set-up call, beyond those in TouchEngine1.h.
#pragma once

#include "TouchEngine1.h"

namespace panel::engine::engine1 {

// Init's checks and carves that the type 8 engine's Init shares.
struct PatternSections {
    uint32_t o2, l2, o3, l3;  // offsets and lengths of sections 2 and 3
};
uint8_t CheckPatternHeader(const EngineContext& c, PatternSections& s);
// The cosine and angle tables at a table part: 0 or 4.
// The two frame buffers for the state's beam count: 0 or 5.
uint8_t CarveFrameBuffers(EngineContext& c, TouchEngine1State& st);

// Start of a frame: the arena's frame records are dropped.
void AgeTouches(TouchEngine1State& st);
// Overlay drawing by detail level.
void DrawViewShadows(const ScanView& view, TouchEngine1State& st);
void DrawZoneCells(TouchEngine1State& st);
void DrawTouchRects(TouchEngine1State& st);
// Stage 4's first step: the zone columns and rows that the head views'
// shadows cover.
void MarkCoveredLines(TouchEngine1State& st);
// Stage 5: regions to touches; stage 6: the output word.
void TrackTouches(TouchEngine1State& st);
void UpdateOutput(TouchEngine1State& st);
uint32_t UpdateZoneCells(TouchEngine1State& st);
uint8_t AllocTouchId(TouchEngine1State& st);
// A full re-learn frees new touches and ends reported ones.
void ReleaseTouchesForRelearn(TouchEngine1State& st);

} // namespace panel::engine::engine1
