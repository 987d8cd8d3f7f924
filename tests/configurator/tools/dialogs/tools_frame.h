// One emulated first-line frame on the emulated HID bus, reached through
// libQuennet.so like the program reaches a real one.
#pragma once

#include <memory>

#include "Quennet.h"
#include "emulator/firstline/FrameState.h"
#include "platform/hid/EmulatedBus.h"

namespace korvane::tools::test {

class ToolsFrame {
public:
    // Runs fn on the frame's state under its lock.
    template <class Fn>
    auto State(Fn&& fn)
    {
        return frame_->withDevice([&](emulator::firstline::FirstLineDevice& d) {
            return fn(static_cast<emulator::firstline::FrameState&>(d));
        });
    }
    explicit ToolsFrame(bool newGeneration)
    {
        using namespace emulator::firstline;
        platform::hid::setDefaultBackend(&bus());
        VZ_Close();
        bus().unplugAll();
        FrameConfig c;
        c.generation = newGeneration ? Generation::New : Generation::Old;
        c.manufacturer = newGeneration ? "Lindquay-70" : "Touch p503";
        frame_ = std::make_shared<FirstLineFrame>(c, makeFrameState(c));
        bus().plug(frame_);
        State([](FrameState& s) { s.logRequests = true; });
        VZ_Open(0);
    }
    ~ToolsFrame()
    {
        VZ_Close();
        bus().unplugAll();
        platform::hid::setDefaultBackend(nullptr);
    }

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
    void Unplug() { bus().unplugAll(); }
    void Plug() { bus().plug(frame_); }

private:
    static platform::hid::EmulatedBus& bus() { return platform::hid::EmulatedBus::instance(); }
    std::shared_ptr<emulator::firstline::FirstLineFrame> frame_;
};

} // namespace korvane::tools::test
