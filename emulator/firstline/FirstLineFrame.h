// An emulated frame of the first line on the emulated HID bus: the packet
// layer (reports, scrambling, checksums, message reassembly, fault
// injection) around a command handler that holds the frame's state.
#pragma once

#include "platform/hid/EmulatedBus.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace emulator::firstline {

enum class Generation { Old, New };

// Identity of the emulated interface.
struct FrameConfig {
    Generation generation = Generation::New;
    std::string manufacturer;          // e.g. "Touch p503" or "Lindquay-70"
    std::string product = "Emulated touch frame";
    std::string serial;                // empty: the frame has none (most have none)
    uint16_t vendorId = 0x1FF7;
    uint16_t productId = 0x0013;
    uint16_t usagePage = 0xFF00;
    uint16_t usage = 0;
    uint16_t reportLength = 64;        // input and output, Windows form
    uint8_t reportId = 5;
};

// The answer to one request message.
struct Answer {
    uint8_t code = 0;                  // byte 1 of every answer packet; normally the command
    std::vector<uint8_t> data;         // at most 2048 bytes
    bool silent = false;               // send no answer at all
};

// The command state of a frame. handle() runs on the host's writing thread,
// once per complete request message, with the frame's lock held, so state
// is never seen half-changed by another request.
class FirstLineDevice {
public:
    virtual ~FirstLineDevice() = default;
    virtual Answer handle(uint8_t command, std::span<const uint8_t> request) = 0;
    // A contact on the display over the frame (see EmulatedEndpoint).
    virtual std::optional<platform::hid::ScreenPoint> screenContact(const platform::hid::ScreenContact&)
    {
        return std::nullopt;
    }
};

enum class Fault {
    None,
    Silence,             // the request is taken, no answer is sent
    WrongAnswerCode,     // answer code 202 (above the highest valid one)
    BadLength,           // a length byte above 60
    BadChecksum,         // the checksum of the first answer packet is off by one
    UnplugMidTransaction, // the request is taken, then the frame is unplugged
    Refuse,              // the request is not carried out; answered with code 202 (a failed write)
    CutAnswer,           // a well-formed answer holding only the first half of its data (a cut read)
};

class FirstLineFrame final : public platform::hid::EmulatedEndpoint {
public:
    FirstLineFrame(const FrameConfig& config, std::unique_ptr<FirstLineDevice> device);

    const FrameConfig& config() const { return config_; }

    // The next `count` answers carry `fault`.
    void injectFault(Fault fault, int count = 1);
    // The nth request (1 = the next) of `command` from now on carries
    // `fault`. Each armed fault fires once; several may be armed, and they
    // come before a fault of injectFault for the same request.
    void faultAt(uint8_t command, int nth, Fault fault);

    // Runs `fn` on the command state under the frame's lock.
    template <typename Fn>
    auto withDevice(Fn&& fn)
    {
        std::lock_guard lock(frameMutex_);
        return fn(*device_);
    }

    // Sends an unsolicited input report (a touch report, say); `data` goes
    // behind the report id, padded with zeros to the report length.
    void sendRaw(std::span<const uint8_t> data);

    // Counters for tests: request messages taken, packets refused for a
    // bad checksum or length.
    int requestsTaken() const;
    int packetsRefused() const;

    void onOutputReport(std::span<const uint8_t> report) override;
    std::optional<platform::hid::ScreenPoint> onScreenContact(const platform::hid::ScreenContact& contact) override;

private:
    void sendAnswer(const Answer& answer, Fault fault);

    FrameConfig config_;
    std::unique_ptr<FirstLineDevice> device_;
    mutable std::mutex frameMutex_;
    std::vector<uint8_t> request_;
    uint8_t requestCommand_ = 0;
    bool inMessage_ = false;
    Fault fault_ = Fault::None;
    int faultCount_ = 0;
    struct ArmedFault {
        uint8_t command;
        int remaining; // requests of the command still to come before it
        Fault fault;
    };
    std::vector<ArmedFault> armed_;
    int requestsTaken_ = 0;
    int packetsRefused_ = 0;
};

// Builds the command state of an emulated frame. Defined beside the frame's
// state (FrameState.cpp); declared weak so the bus still builds and reports
// "no state" before that file exists.
std::unique_ptr<FirstLineDevice> makeFrameState(const FrameConfig& config) __attribute__((weak));

// Factories of the TOUCHFRAME_EMULATE kinds "old" and "new".
std::shared_ptr<platform::hid::EmulatedEndpoint> makeOldFrame(const std::string& manufacturer);
std::shared_ptr<platform::hid::EmulatedEndpoint> makeNewFrame(const std::string& manufacturer);

} // namespace emulator::firstline
