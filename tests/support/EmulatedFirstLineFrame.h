// One emulated first-line frame on the emulated HID bus, reached through
// libQuennet.so (and libHalvern.so) as the program reaches a real one. The
// frame logs every request it receives.
#pragma once

#include "OffInterfaceThread.h"
#include <memory>

#include "Quennet.h"
#include "emulator/firstline/FrameState.h"
#include "platform/hid/EmulatedBus.h"

namespace test_support {

class EmulatedFirstLineFrame {
public:
    // Runs fn on the frame's state under its lock.
    template <class Fn>
    auto State(Fn&& fn)
    {
        return frame_->withDevice([&](emulator::firstline::FirstLineDevice& d) {
            return fn(static_cast<emulator::firstline::FrameState&>(d));
        });
    }
    explicit EmulatedFirstLineFrame(bool newGeneration)
    {
        using namespace emulator::firstline;
        platform::hid::setDefaultBackend(&bus());
        (void)test_support::OffInterfaceThread([] { return VZ_Close(); }); // only lets a handle go: always 0
        bus().unplugAll();
        FrameConfig c;
        c.generation = newGeneration ? Generation::New : Generation::Old;
        c.manufacturer = newGeneration ? "Lindquay-70" : "Touch p503";
        frame_ = std::make_shared<FirstLineFrame>(c, makeFrameState(c));
        bus().plug(frame_);
        State([](FrameState& s) { s.logRequests = true; });
        // A test that needs the frame open asserts on its own commands.
        (void)test_support::OffInterfaceThread([] { return VZ_Open(0); });
    }
    ~EmulatedFirstLineFrame()
    {
        (void)test_support::OffInterfaceThread([] { return VZ_Close(); });
        bus().unplugAll();
        platform::hid::setDefaultBackend(nullptr);
    }
    EmulatedFirstLineFrame(const EmulatedFirstLineFrame&) = delete;
    EmulatedFirstLineFrame& operator=(const EmulatedFirstLineFrame&) = delete;

    void Unplug() { bus().unplugAll(); }
    // The next `count` requests are taken but never answered: the library
    // waits each one out to its time-out.
    void Silence(int count = 1) { Inject(emulator::firstline::Fault::Silence, count); }
    // The next `count` requests are carried out, their answers spoilt.
    void Inject(emulator::firstline::Fault fault, int count = 1) { frame_->injectFault(fault, count); }
    void Plug() { bus().plug(frame_); }
    // The nth request (1 = the next) of `command` carries `fault`, once.
    void FaultAt(uint8_t command, int nth, emulator::firstline::Fault fault) { frame_->faultAt(command, nth, fault); }

private:
    static platform::hid::EmulatedBus& bus() { return platform::hid::EmulatedBus::instance(); }
    std::shared_ptr<emulator::firstline::FirstLineFrame> frame_;
};

} // namespace test_support
