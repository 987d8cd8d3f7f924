// One emulated first-line frame on the emulated HID bus, reached through
// libQuennet.so like the program reaches a real one.
#pragma once

#include "../../../support/EmulatedFirstLineFrame.h"

namespace korvane::tools::test {

class ToolsFrame : public test_support::EmulatedFirstLineFrame {
public:
    using EmulatedFirstLineFrame::EmulatedFirstLineFrame;

    int Requests(uint8_t command)
    {
        return State([command](emulator::firstline::FrameState& s) {
            int n = 0;
            for (const auto& r : s.log)
                n += r.command == command;
            return n;
        });
    }
    // Every request with this command is answered with a wrong answer code.
    void Fail(uint8_t command)
    {
        State([command](emulator::firstline::FrameState& s) {
            s.intercept = [command](uint8_t c, std::span<const uint8_t>) -> std::optional<emulator::firstline::Answer> {
                if (c == command)
                    return emulator::firstline::Answer{202, {}, false};
                return std::nullopt;
            };
        });
    }
};

} // namespace korvane::tools::test
