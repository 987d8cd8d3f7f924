// Device answers: the report parsers, and CHidDevice driven by a frame that
// answers every request with the next 64 bytes of the input.
#include "panel/device/CHidDevice.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Plays the input back as device answers. at_ moves through the bytes and is not reset, so
// successive reads get successive pieces; only the pointer is kept, so the input has to outlive
// the device. Writes report success without being looked at, which leaves the answers independent
// of the request.
class InputDevice : public platform::hid::Device {
public:
    InputDevice(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    const platform::hid::DeviceInfo& info() const override { return info_; }
    platform::hid::IoResult writeReport(std::span<const uint8_t>, int) override { return platform::hid::IoResult::Ok; }
    platform::hid::IoResult readReport(std::span<uint8_t> buffer, size_t& received, int) override
    {
        // Used-up input looks like a device gone quiet: the read times out and leaves the buffer
        // and received untouched.
        if (at_ >= size_)
            return platform::hid::IoResult::TimedOut;
        // The first byte of each answer says how long it is, as hidraw may
        // deliver short reports.
        const size_t want = std::min<size_t>(data_[at_++] % 65, buffer.size());
        // The length byte is already consumed, so a last lone byte gives an Ok read of zero bytes.
        // A length byte of 200 asks for 200 % 65 = 5 bytes, and 64 asks for a full report.
        received = std::min(want, size_ - at_);
        std::memcpy(buffer.data(), data_ + at_, received);
        at_ += received;
        return platform::hid::IoResult::Ok;
    }
    platform::hid::IoResult getFeature(std::span<uint8_t>, size_t&) override { return platform::hid::IoResult::Failed; }
    platform::hid::IoResult setFeature(std::span<const uint8_t>) override { return platform::hid::IoResult::Failed; }
    void flushInput() override {}

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    platform::hid::DeviceInfo info_;
};

class InputBackend : public platform::hid::Backend {
public:
    InputBackend(const uint8_t* data, size_t size) : data_(data), size_(size)
    {
        // These ids agree with the vid, pid and mi parts of the path passed to Open below.
        info_.vendorId = 0xAAEC;
        info_.productId = 0xC021;
        info_.interfaceNumber = 0;
        info_.path = "fuzz";
    }
    std::vector<platform::hid::DeviceInfo> enumerate() override { return {info_}; }
    std::unique_ptr<platform::hid::Device> open(const std::string&) override
    {
        // Opening again replays the input from its start, as a new InputDevice begins with at_ at
        // 0.
        return std::make_unique<InputDevice>(data_, size_);
    }
    int addChangeListener(ChangeListener) override { return 0; }
    void removeChangeListener(int) override {}

private:
    const uint8_t* data_;
    size_t size_;
    platform::hid::DeviceInfo info_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const uint8_t> report(data + 1, size - 1);
    panel::ParseAckReport(report);
    panel::ParseDataReport(report);
    panel::ParseBlockReport(report);
    panel::HostReportCommandPosition(report);
    std::array<panel::TouchPoint, 12> points{};
    panel::TouchList list;
    list.points = points.data();
    // In bytes: room for 0 to 12 points, so at most the whole array.
    list.capacity = sizeof(panel::TouchPoint) * (data[0] % 13);
    panel::ParseTouchReport(report, list);

    InputBackend backend(data + 1, size - 1);
    panel::CHidDevice device(backend);
    if (device.Open("hid#vid_aaec&pid_c021&mi_00#fuzz") != panel::HidOk)
        return 0;
    uint8_t buffer[200];
    // At most 199, one below the buffer's size.
    uint32_t n = data[0] % 200;
    // Only that nothing crashes or overreads matters, not what each read gives.
    switch (data[0] % 6) {
    case 0: (void)device.ReadBlock(panel::CmdStatus, buffer, n); break;
    case 1: {
        auto config = std::make_unique<panel::DeviceConfig>();
        (void)device.ReadConfig(*config);
        break;
    }
    case 2: {
        uint16_t code = 0;
        (void)device.InitSsp(code);
        break;
    }
    case 3: {
        // The same byte picks the case and the size: 9 gives case 3 with 72 bytes, 255 gives case
        // 3 with 2040.
        std::vector<uint8_t> frameData(data[0] * 8u);
        panel::ScanFrame frame;
        frame.capacity = static_cast<uint32_t>(frameData.size());
        frame.data = frameData.data();
        (void)device.GetFrameData(frame);
        break;
    }
    case 4: (void)device.ReadTouches(list); break;
    default: (void)device.ReadScanPattern(nullptr, n); break;
    }
    return 0;
}
