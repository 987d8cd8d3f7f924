// The touch engine of device type 8. It runs the type 1/2 engine's stages on
// that engine's state record with the rules where type 8 differs; its own
// parts are the set-up (section 2 checked in place, the pattern's zone cell
// table, input blocks), the beam update, and the frame exchange with the
// device's 128-bit zone masks.
#pragma once

#include "TouchEngine1.h"
#include "TouchEngine8Output.h"
#include "TouchEngine8Setup.h"

#include <cstdint>

namespace panel::engine::engine8 {

inline constexpr engine1::StageRules kRules = [] {
    engine1::StageRules r;
    r.nearPitches = 5;
    r.crowdPitches = 20;
    r.deepDepth = 83;
    r.splitCountsApart = true;
    r.markCoveredLines = false;
    r.fewMissesKeep = false;
    r.partnerMinOwn = 3;
    r.partnerDoubling = false;
    r.xLooksForPartner = true;
    r.singleAxisAreaTest = false;
    r.nearTouchKeepsLink = false;
    r.holdOffs = false;
    r.calAreas = false;
    r.buttons = false;
    r.calRectDeltas = false;
    r.patternZoneCells = true;
    r.outputWord = false;
    r.anyViewFlags = true;
    r.type8Tracking = true;
    return r;
}();

struct TouchEngine8State {
    engine1::TouchEngine1State core;  // first: the shared stages take it from the context
    FrameExchange exchange;
    ZoneGrid zones;
    uint16_t drawMarker;  // 0xFFFF once a frame's touches are drawn
};

// Stage 2: 106, or 107 when most beams are dark. A re-learn it triggers is
// the whole RelearnBeams.
uint8_t UpdateBeams(TouchEngine8State& st);
// Beams, touches, both masks and status bytes, hold-offs and zone counters.
void RelearnBeams(TouchEngine8State& st);
// Detail 4: each zone cell coloured by the device's and the engine's mask.
void DrawZoneCells(TouchEngine8State& st);

struct TouchEngine8 {
    using State = TouchEngine8State;
    static constexpr int32_t kTrackSize = engine1::TouchEngine1::kTrackSize;

    static uint8_t Init(EngineContext& c, uint8_t* buffer, int32_t size);
    static uint8_t LoadParams(EngineContext& c);
    static void Reset(State& st);
    static uint8_t Feed(EngineContext& c);
    static uint8_t ProcessFrame(EngineContext& c);

    static uint16_t FrameDataLength(const State& st) { return st.core.frameDataLength; }
    static void ReadGeometry(const State& st, EngineGeometry& g) { engine1::TouchEngine1::ReadGeometry(st.core, g); }
    static void SetOverlay(State& st, DebugOverlay* o) { st.core.overlay = o; }
    static void SetTouchLimit(State& st, uint8_t n) { st.core.touchLimit = n; }
};
static_assert(TouchEngine<TouchEngine8> && FedByEngine<TouchEngine8>);

} // namespace panel::engine::engine8
