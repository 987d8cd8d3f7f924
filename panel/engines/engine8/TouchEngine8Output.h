// What the type 8 engine exchanges with the device each frame, and the small
// rules of its tracking that differ from the type 1/2 engine.
#pragma once

#include "EngineInterface.h"
#include "TouchEngine1Variants.h"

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

// The tracking rules of this engine live with the shared tracking stage.
using engine1::Coast;
using engine1::CoastQuarterStep;
using engine1::Confirms;
using engine1::MissedState;
using engine1::PenSettles;

} // namespace panel::engine::engine8
