// What the type 8 engine exchanges with the device each frame, and the small
// rules of its tracking that differ from the type 1/2 engine.
#pragma once

#include "EngineInterface.h"

#include <cstdint>

namespace panel::engine::engine8 {

// The exchange fields of the state record: the engine's status byte and
// 128-bit zone mask go back to the device, the device's come in.
struct FrameExchange {
    uint32_t lastTimeStamp = 0;
    uint8_t frameInterval = 0;
    uint8_t outputFlags = 0xFF;
    uint8_t fedFlags = 0xFF;
    uint32_t outputMask[4] = {~0u, ~0u, ~0u, ~0u};
    uint32_t deviceMask[4] = {~0u, ~0u, ~0u, ~0u};
    Ref<uint8_t> currentBeams;
};

// Feed: takes the spare buffer's time, flags, status and device words and
// beam bytes, writes the engine's flags and mask into the current buffer and
// swaps the two. Always 0.
uint8_t Feed(EngineContext& c, FrameExchange& x);

// The beam re-learn sets both status bytes and both masks to all ones.
void ResetExchange(FrameExchange& x);

// Zone-cell overlay colour: green when the cell's mask meets both masks,
// yellow when only the device's, grey when only the engine's; 0: not drawn.
uint32_t ZoneCellColour(const uint32_t cell[4], const uint32_t device[4], const uint32_t engine[4]);

// A touch without a region coasts a quarter of its predicted step.
struct Coast {
    int32_t avgX, avgY, predX, predY, x, y;
};
void CoastQuarterStep(Coast& t);

// State of a touch in State 0..3 that missed its region this frame (Misses
// is raised for States 1..3). 255: the touch is dropped.
uint8_t MissedState(uint8_t state, bool reported, uint8_t& misses, uint32_t age);

// State 0 becomes 1 with SuperResponse, or after 33 frames with 3 hits.
bool Confirms(bool superResponse, uint32_t age, uint32_t hits);

// An unsettled pen filter settles once twice its move reaches a/2 or its
// timer 25 ms, but keeps waiting while a released point lies near its
// average point and the timer is below 200 ms.
constexpr bool PenSettles(int32_t moveLength, uint8_t a, uint32_t timerMs, bool releasedNear)
{
    if (releasedNear && timerMs < 200)
        return false;
    return 2 * moveLength >= a / 2 || timerMs >= 25;
}

} // namespace panel::engine::engine8
