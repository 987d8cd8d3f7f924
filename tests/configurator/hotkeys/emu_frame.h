// One emulated first-line frame on the emulated HID bus, reached through the
// device library as the program reaches a real one.
#pragma once

#include <memory>

#include "Quennet.h"
#include "emulator/firstline/FrameState.h"
#include "platform/hid/EmulatedBus.h"

namespace korvane::test {

class EmuFrame {
public:
    // Runs fn on the frame's state under its lock.
    template <class Fn>
    auto State(Fn&& fn)
    {
        return frame_->withDevice(
            [&](emulator::firstline::FirstLineDevice& d) { return fn(static_cast<emulator::firstline::FrameState&>(d)); });
    }
    explicit EmuFrame(bool newGeneration)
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
    ~EmuFrame()
    {
        VZ_Close();
        bus().unplugAll();
        platform::hid::setDefaultBackend(nullptr);
    }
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
    void Unplug() { bus().unplugAll(); }

private:
    static platform::hid::EmulatedBus& bus() { return platform::hid::EmulatedBus::instance(); }
    std::shared_ptr<emulator::firstline::FirstLineFrame> frame_;
};

} // namespace korvane::test
