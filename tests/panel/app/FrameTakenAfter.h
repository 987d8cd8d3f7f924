// Another program (a second handle on the same emulated frame) that takes
// the frame's command lock the moment it is free after a given request, so
// the command after that one finds the frame busy.
#pragma once

#include "emulator/panel/PanelFrame.h"
#include "panel/device/CHidDevice.h"
#include "platform/hid/EmulatedBus.h"

#include <atomic>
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
        : frame_(std::move(frame)), other_(platform::hid::EmulatedBus::instance())
    {
        opened_ = other_.Open(devicePath) == panel::HidOk;
        holder_ = std::thread([this] {
            while (!armed_ && !release_)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (release_)
                return;
            panel::CHidDevice::FrameLock hold(other_);
            took_ = hold.result();
            while (!release_)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        frame_->setObserver([this, command, argument](uint8_t c, uint32_t a) {
            if (c != command || (argument && a != *argument) || armed_.exchange(true))
                return;
            // The request keeps the frame a moment, so the other program
            // is already waiting when it is let go.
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
    panel::CHidDevice other_;
    bool opened_ = false;
    std::atomic<bool> armed_{false}, release_{false};
    std::atomic<int> took_{-1};
    std::thread holder_;
};

} // namespace panel_test
