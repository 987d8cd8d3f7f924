// One emulated first-line frame on the emulated HID bus, reached through the
// device library as the program reaches a real one.
#pragma once

#include "../../support/EmulatedFirstLineFrame.h"

namespace korvane::test {

class EmuFrame : public test_support::EmulatedFirstLineFrame {
public:
    using EmulatedFirstLineFrame::EmulatedFirstLineFrame;

    // Requests of a command seen since the last call.
    int Count(uint8_t command)
    {
        return State([command](emulator::firstline::FrameState& s) {
            int n = 0;
            for (const auto& r : s.log)
                n += r.command == command;
            s.log.clear();
            return n;
        });
    }
};

} // namespace korvane::test
