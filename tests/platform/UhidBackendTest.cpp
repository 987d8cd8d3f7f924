// The hidraw backend against the kernel's own HID stack: a virtual frame made
// through /dev/uhid with a frame's report descriptor is enumerated, opened,
// written, read and unplugged as the programs do. Where /dev/uhid is absent
// or closed to this user (as on CI) the test says so and skips; it is the
// check to run on a Linux desktop, as root.
#include <gtest/gtest.h>

#include "ReportDescriptors.h"
#include "platform/hid/HidrawBackend.h"

#include <linux/input.h>
#include <linux/uhid.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <span>
#include <thread>
#include <unistd.h>

using namespace platform::hid;

namespace {

class VirtualFrame {
public:
    explicit VirtualFrame(int fd) : fd_(fd) {}
    ~VirtualFrame()
    {
        if (created_)
            destroy();
    }

    bool create(const std::vector<uint8_t>& descriptor, uint16_t vendor, uint16_t product)
    {
        uhid_event ev{};
        ev.type = UHID_CREATE2;
        std::snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name, "tf-uhid %04x:%04x",
                      vendor, product);
        std::memcpy(ev.u.create2.rd_data, descriptor.data(), descriptor.size());
        ev.u.create2.rd_size = uint16_t(descriptor.size());
        ev.u.create2.bus = BUS_USB;
        ev.u.create2.vendor = vendor;
        ev.u.create2.product = product;
        created_ = send(ev);
        return created_;
    }
    bool destroy()
    {
        uhid_event ev{};
        ev.type = UHID_DESTROY;
        created_ = false;
        return send(ev);
    }
    bool input(std::span<const uint8_t> report)
    {
        uhid_event ev{};
        ev.type = UHID_INPUT2;
        ev.u.input2.size = uint16_t(report.size());
        std::memcpy(ev.u.input2.data, report.data(), report.size());
        return send(ev);
    }
    // The next output report the kernel hands to the device, skipping the
    // start, open and close events.
    std::vector<uint8_t> nextOutput(int timeoutMs)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            uhid_event ev{};
            if (::read(fd_, &ev, sizeof ev) <= 0)
                return {};
            if (ev.type == UHID_OUTPUT)
                return {ev.u.output.data, ev.u.output.data + ev.u.output.size};
        }
        return {};
    }

private:
    bool send(const uhid_event& ev) { return ::write(fd_, &ev, sizeof ev) == ssize_t(sizeof ev); }

    int fd_;
    bool created_ = false;
};

std::vector<uint8_t> FullReport(uint8_t id)
{
    std::vector<uint8_t> r(64, 0x5A);
    r[0] = id;
    return r;
}

// The interface of the virtual frame once the kernel has made its node.
std::optional<DeviceInfo> waitForInterface(HidrawBackend& backend, uint16_t vendor, uint16_t product)
{
    for (int i = 0; i < 100; ++i) {
        for (const DeviceInfo& d : backend.enumerate())
            if (d.vendorId == vendor && d.productId == product && d.usagePage == 0xFF00)
                return d;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return std::nullopt;
}

} // namespace

TEST(UhidFrames, EnumerateOpenWriteReadAndUnplugThroughTheKernel)
{
    const int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        GTEST_SKIP() << "/dev/uhid is absent or not writable here (" << std::strerror(errno)
                     << "): run this test as root on a Linux desktop to check the hidraw backend against the kernel";

    struct Case {
        const char* line;
        const std::vector<uint8_t>* descriptor;
        uint16_t vendor, product;
        uint8_t outId;
        std::vector<uint8_t> in; // as the device sends it, id first
    };
    const Case cases[] = {
        {"first line, old", &fixtures::kVendorFrame, 0x08D3, 0xFE01, 5, FullReport(5)},
        {"first line, new", &fixtures::kVendorFrame, 0x1FF7, 0xFE02, 5, {5, 0x42, 1, 2, 3}},
        {"panel", &fixtures::kPanelFrame, 0xAAEC, 0xFE03, 17, {6, 0xE7, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        VirtualFrame frame(fd);
        ASSERT_TRUE(frame.create(*c.descriptor, c.vendor, c.product));
        HidrawBackend backend("/sys", "/dev", false);
        const auto info = waitForInterface(backend, c.vendor, c.product);
        ASSERT_TRUE(info) << "no hidraw node for the virtual frame";
        EXPECT_EQ(info->inputReportLength, 64);
        EXPECT_EQ(info->outputReportLength, 64);
        EXPECT_EQ(info->outputReportId, c.outId);

        auto device = backend.open(info->path);
        ASSERT_TRUE(device) << info->path << ": " << std::strerror(errno);
        uint8_t out[64] = {c.outId, 0xB1, 0x00, 0x01};
        ASSERT_EQ(device->writeReport(out, 500), IoResult::Ok);
        const auto sent = frame.nextOutput(1000);
        ASSERT_EQ(sent.size(), 64u);
        EXPECT_TRUE(std::equal(sent.begin(), sent.end(), out));

        // Every input report reaches the caller as 64 bytes, zeros after the data.
        ASSERT_TRUE(frame.input(c.in));
        uint8_t buf[64];
        std::memset(buf, 0xEE, sizeof buf);
        size_t got = 0;
        ASSERT_EQ(device->readReport(buf, got, 1000), IoResult::Ok);
        ASSERT_EQ(got, 64u);
        EXPECT_TRUE(std::equal(c.in.begin(), c.in.end(), buf));
        EXPECT_TRUE(std::all_of(buf + c.in.size(), buf + 64, [](uint8_t v) { return v == 0; }));

        // Unplugged: the open interface reports it, the walk no longer lists it.
        ASSERT_TRUE(frame.destroy());
        EXPECT_EQ(device->readReport(buf, got, 1000), IoResult::Gone);
        device.reset();
        bool listed = true;
        for (int i = 0; i < 100 && listed; ++i) {
            listed = false;
            for (const DeviceInfo& d : backend.enumerate())
                listed |= d.path == info->path && d.vendorId == c.vendor && d.productId == c.product;
            if (listed)
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        EXPECT_FALSE(listed);
    }
    ::close(fd);
}
