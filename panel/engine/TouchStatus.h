// Which of an engine's touch records are touches it reports: the one rule
// the Sensors Performance view and the replay tool both read them by.
#pragma once

#include <cstdint>

namespace panel::engine {

// A touch record's state and id as the engine keeps them now.
struct TouchStatus {
    uint8_t state = 0, id = 255;
    // The engine reports the touch: it holds an id from the frame it goes
    // down (state 3) through its lift (states 4 to 9). Records in other
    // states are the engine's own (not yet confirmed, or dropped).
    constexpr bool Reported() const { return state >= 3 && state <= 9 && id != 0 && id != 255; }
    constexpr bool Down() const { return Reported() && state == 3; }
};

} // namespace panel::engine
