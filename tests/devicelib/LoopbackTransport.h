// Runs the command library over emulated frame states in-process, without
// the packet layer: each request reaches FrameState::handle whole, and its
// answer is checked the way the transport checks it (answer code, length).
#pragma once

#include "FrameState.h"
#include "Transport.h"

#include <memory>
#include <vector>

namespace quennet::test {

class LoopbackTransport final : public Transport {
public:
    // Frames as a scan would find them, frame 0 first.
    std::vector<std::unique_ptr<emulator::firstline::FrameState>> frames;
    uint16_t vendorId = 0x1FF7;
    uint16_t productId = 0x0013;
    int transactions = 0; // requests that reached a frame

    emulator::firstline::FrameState& frame(size_t i = 0) { return *frames.at(i); }
    bool isOpen() const { return open_ >= 0; }
    void reset();

    int open(int index) override;
    int close() override;
    int command(uint8_t command, uint8_t* data, int* len) override;
    int getInfo(uint16_t ids[2]) override;
    int scan(uint8_t* list, uint8_t* count) override;
    int isNewVersion(uint8_t* isNew) override;

private:
    int open_ = -1;
    bool everOpened_ = false;
};

// The transport the library under test uses.
LoopbackTransport& loopback();

// Adds a frame of each generation with logging on; returns the transport.
LoopbackTransport& loopbackWith(std::initializer_list<emulator::firstline::Generation> generations);

} // namespace quennet::test
