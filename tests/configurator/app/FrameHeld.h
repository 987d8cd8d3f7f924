// What a write of Korvane's jobs could change in an emulated frame: the
// control blocks of both generations and the hot-key bars.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "../hotkeys/emu_frame.h"

namespace korvane::test {

struct Held {
    std::vector<uint8_t> control, oldControl;
    std::vector<std::array<uint8_t, emulator::firstline::FrameState::kHotKeyBarSize>> bars;
    bool operator==(const Held&) const = default;
};

inline Held HeldBy(EmuFrame& f)
{
    return f.State([](emulator::firstline::FrameState& s) {
        return Held{{s.control.begin(), s.control.end()}, {s.oldControl.begin(), s.oldControl.end()},
                    {s.hotKeyBars.begin(), s.hotKeyBars.end()}};
    });
}

} // namespace korvane::test
