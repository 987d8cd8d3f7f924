// Beam update of the type 8 engine: the per-beam scheme of the type 1/2
// engine with its own constants, a run counter that slows the reference next
// to shadows, and a re-learn rule on partly shadowed beams.
#pragma once

#include <cstdint>

namespace panel::engine::engine8 {

inline constexpr uint8_t kLearnAbove = 35;    // reference above this: learned
inline constexpr uint8_t kUnlearnAtOrBelow = 30;
inline constexpr uint8_t kTimerLimit = 150;
inline constexpr uint32_t kRelearnPause = 3000;  // ms after a re-learn
inline constexpr uint8_t kResultNone = 106;
inline constexpr uint8_t kResultDark = 107;      // most beams are dark

uint32_t TimerStep(uint8_t interval);

// Frame counters of the beam pass.
struct BeamCounts {
    uint32_t counted = 0, partly = 0, dark = 0;
};

// One frame over `count` beams: `bytes` holds the intensities and gets the
// depths (0..128). Then the re-learn countdown; `relearn` is set when the
// beams were re-learned (their states reset, countdown 3000), and the caller
// resets what else the re-learn covers. 106, or 107 when most beams are dark.
uint8_t UpdateBeams(uint32_t* states, uint8_t* bytes, uint32_t count, uint8_t interval, uint8_t grade,
                    uint32_t& countdown, bool& relearn, BeamCounts* counts = nullptr);

// Every beam keeps its no-view bit and becomes not learned.
void RelearnBeamStates(uint32_t* states, uint32_t count);

} // namespace panel::engine::engine8
