// Another program (a second handle on the same emulated frame) that takes
// the frame's command lock the moment it is free after a given request, so
// the command after that one finds the frame busy.
#pragma once

#include "emulator/panel/PanelFrame.h"
#include "panel/device/CHidDevice.h"
#include "panel/device/hid_discovery.h"
#include "platform/hid/EmulatedBus.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace panel_test {

class FrameTakenAfter {
public:
    // Armed for the frame's first request of `command` (set `argument` to
    // pick one request only); kept until release() or the end.
    FrameTakenAfter(std::shared_ptr<emulator::panel::PanelFrame> frame, const std::string& devicePath, uint8_t command,
                    std::optional<uint32_t> argument = std::nullopt)
        : frame_(std::move(frame))
    {
        // The program's device path names the bus's device by its description.
        const auto lowered = [](std::string p) {
            for (char& c : p)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            return p;
        };
        auto& bus = platform::hid::EmulatedBus::instance();
        for (const auto& info : bus.enumerate())
            if (lowered(panel::MakeDevicePath(info)) == lowered(devicePath))
                other_ = bus.open(info.path);
        opened_ = other_ != nullptr;
        holder_ = std::thread([this] {
            while (!armed_ && !release_)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (release_ || !other_)
                return;
            asking_ = true;
            // One long wait keeps this handle's place in the frame's queue
            // of waiters, which is served in order: it takes the frame
            // before the next command of the program under test.
            took_ = other_->lockDevice(10000) == 0 ? panel::HidOk : -1;
            while (!release_)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (took_ == panel::HidOk)
                other_->unlockDevice();
        });
        frame_->setObserver([this, command, argument](uint8_t c, uint32_t a) {
            if (c != command || (argument && a != *argument) || armed_.exchange(true))
                return;
            // The request keeps the frame until the other program waits
            // for it, so it is first in line when it is let go.
            for (int i = 0; i < 2000 && !asking_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
    }
    ~FrameTakenAfter() { release(); }
    FrameTakenAfter(const FrameTakenAfter&) = delete;
    FrameTakenAfter& operator=(const FrameTakenAfter&) = delete;

    bool opened() const { return opened_; }
    // panel::HidOk once the other program holds the frame; -1 before.
    int took() const { return took_; }
    void release()
    {
        frame_->setObserver(nullptr);
        release_ = true;
        if (holder_.joinable())
            holder_.join();
    }

private:
    std::shared_ptr<emulator::panel::PanelFrame> frame_;
    std::unique_ptr<platform::hid::Device> other_;
    bool opened_ = false;
    std::atomic<bool> armed_{false}, asking_{false}, release_{false};
    std::atomic<int> took_{-1};
    std::thread holder_;
};

} // namespace panel_test
