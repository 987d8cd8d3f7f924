#include "ReportDescriptors.h"
#include "platform/hid/HidrawBackend.h"
#include "../support/OwnTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform::hid;

namespace {

// A sysfs tree as the kernel lays it out for USB HID devices, and a /dev
// folder whose nodes are FIFOs, so reports can be pushed and read back.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = tf_test::OwnTempFolder("tf-sysfs-");
        fs::create_directories(root_ / "sys/class/hidraw");
        fs::create_directories(root_ / "dev");
    }
    void TearDown() override { fs::remove_all(root_); }

    static void write(const fs::path& p, const std::string& text)
    {
        std::ofstream(p, std::ios::binary) << text;
    }

    // Adds hidraw<n> below USB device <port> with the given identity.
    void addNode(unsigned n, const std::string& port, uint16_t vid, uint16_t pid, const std::string& manufacturer,
                 const std::vector<uint8_t>* descriptor)
    {
        const fs::path usb = root_ / "sys/devices/pci0000:00/usb1" / port;
        const fs::path intf = usb / (port + ":1.0");
        char hidName[32];
        std::snprintf(hidName, sizeof hidName, "0003:%04X:%04X.%04X", vid, pid, n + 1);
        const fs::path hid = intf / hidName;
        fs::create_directories(hid / "hidraw" / ("hidraw" + std::to_string(n)));
        char idText[64];
        std::snprintf(idText, sizeof idText, "%04x", vid);
        write(usb / "idVendor", idText);
        write(usb / "manufacturer", manufacturer + "\n");
        write(usb / "product", "Frame\n");
        write(usb / "serial", "SN42\n");
        write(usb / "bcdDevice", "0203\n");
        write(intf / "bInterfaceNumber", "01\n");
        std::snprintf(idText, sizeof idText, "HID_ID=0003:%08X:%08X\nHID_NAME=x\n", vid, pid);
        write(hid / "uevent", idText);
        if (descriptor)
            write(hid / "report_descriptor", std::string(descriptor->begin(), descriptor->end()));
        const fs::path cls = root_ / "sys/class/hidraw" / ("hidraw" + std::to_string(n));
        fs::create_directories(cls);
        fs::create_directory_symlink(hid, cls / "device");
        ::mkfifo((root_ / "dev" / ("hidraw" + std::to_string(n))).c_str(), 0600);
    }

    HidrawBackend backend() { return HidrawBackend((root_ / "sys").string(), (root_ / "dev").string(), false); }
    std::string dev(const std::string& name) { return (root_ / "dev" / name).string(); }

    fs::path root_;
};

} // namespace

TEST_F(FakeSysfs, WalkIsInNodeOrderWithIdentityFromUsbParent)
{
    addNode(10, "1-3", 0x285F, 0x0101, "Touch p503", &fixtures::kVendorFrame);
    addNode(2, "1-1", 0x1FF7, 0x0013, "Lindquay-70", &fixtures::kTouchDigitiser);
    addNode(0, "1-2", 0x046D, 0xC31C, "Keys Inc", &fixtures::kKeyboard);
    addNode(3, "1-4", 0x08D3, 0x0001, "Touch DEV1A", nullptr); // descriptor unreadable

    auto b = backend();
    const auto list = b.enumerate();
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].path, dev("hidraw0"));
    EXPECT_EQ(list[1].path, dev("hidraw2"));
    EXPECT_EQ(list[2].path, dev("hidraw2") + "#1");
    EXPECT_EQ(list[3].path, dev("hidraw3"));
    EXPECT_EQ(list[4].path, dev("hidraw10"));

    const DeviceInfo& vendor = list[2];
    EXPECT_EQ(vendor.vendorId, 0x1FF7);
    EXPECT_EQ(vendor.productId, 0x0013);
    EXPECT_EQ(vendor.manufacturer, u"Lindquay-70");
    EXPECT_EQ(vendor.serialNumber, u"SN42");
    EXPECT_EQ(vendor.versionNumber, 0x0203);
    EXPECT_EQ(vendor.interfaceNumber, 1);
    EXPECT_EQ(vendor.usagePage, 0xFF00);
    EXPECT_EQ(vendor.inputReportLength, 64);
    EXPECT_EQ(vendor.outputReportLength, 64);
    EXPECT_EQ(vendor.outputReportId, 5);
    EXPECT_EQ(list[1].usagePage, 0x0D);

    // No capabilities: zero lengths, never mistaken for a frame.
    EXPECT_EQ(list[3].inputReportLength, 0);
    EXPECT_EQ(list[3].outputReportLength, 0);
}

TEST_F(FakeSysfs, ReportsComeInWindowsForm)
{
    addNode(0, "1-1", 0x046D, 0xC31C, "Keys", &fixtures::kKeyboard);      // unnumbered
    addNode(1, "1-2", 0x1FF7, 0x0013, "Lindquay-70", &fixtures::kTouchDigitiser);
    auto b = backend();

    // Unnumbered: the 8 bytes the device sent gain a leading 0.
    auto kb = b.open(dev("hidraw0"));
    ASSERT_TRUE(kb);
    const int side = ::open(dev("hidraw0").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(side, 0);
    const uint8_t keys[8] = {2, 0, 4, 0, 0, 0, 0, 0};
    ASSERT_EQ(::write(side, keys, 8), 8);
    uint8_t buf[65];
    size_t got = 0;
    ASSERT_EQ(kb->readReport(buf, got, 100), IoResult::Ok);
    ASSERT_EQ(got, 9u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(0, std::memcmp(buf + 1, keys, 8));
    EXPECT_EQ(kb->readReport(buf, got, 20), IoResult::TimedOut);
    ::close(side);

    // The vendor collection of a shared node keeps only its own report ids.
    auto vendor = b.open(dev("hidraw1") + "#1");
    ASSERT_TRUE(vendor);
    EXPECT_EQ(vendor->info().usagePage, 0xFF00);
    const int side2 = ::open(dev("hidraw1").c_str(), O_RDWR | O_NONBLOCK);
    const uint8_t touch[14] = {1, 1, 0, 10, 0, 20, 0};
    ASSERT_EQ(::write(side2, touch, sizeof touch), 14);
    EXPECT_EQ(vendor->readReport(buf, got, 50), IoResult::TimedOut);
    uint8_t answer[64] = {5, 42, 1, 9};
    ASSERT_EQ(::write(side2, answer, 64), 64);
    ASSERT_EQ(vendor->readReport(buf, got, 100), IoResult::Ok);
    ASSERT_EQ(got, 64u);
    EXPECT_EQ(0, std::memcmp(buf, answer, 64));

    // Writes go out as given, id first.
    uint8_t out[64] = {5, 42, 0, 42};
    ASSERT_EQ(vendor->writeReport(out, 90), IoResult::Ok);
    uint8_t raw[128];
    ASSERT_EQ(::read(side2, raw, sizeof raw), 64);
    EXPECT_EQ(0, std::memcmp(raw, out, 64));
    ::close(side2);

    // A short report (hidraw gives each at its own length) is padded with
    // zeros to the collection's 64 bytes, as Windows hands it over; a longer
    // one is refused.
    const int side3 = ::open(dev("hidraw1").c_str(), O_RDWR | O_NONBLOCK);
    const uint8_t ack[6] = {5, 0xAC, 0x01, 0x7F, 0x02, 0x03};
    ASSERT_EQ(::write(side3, ack, sizeof ack), 6);
    std::memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(vendor->readReport(buf, got, 100), IoResult::Ok);
    ASSERT_EQ(got, 64u);
    EXPECT_EQ(0, std::memcmp(buf, ack, sizeof ack));
    EXPECT_TRUE(std::all_of(buf + sizeof ack, buf + 64, [](uint8_t v) { return v == 0; }));
    uint8_t tooLong[65] = {5};
    ASSERT_EQ(::write(side3, tooLong, sizeof tooLong), 65);
    EXPECT_EQ(vendor->readReport(buf, got, 100), IoResult::Failed);
    ::close(side3);

    EXPECT_FALSE(b.open(dev("hidraw1") + "#2"));
    EXPECT_FALSE(b.open(dev("hidraw7")));
    EXPECT_FALSE(b.open("/elsewhere/hidraw1"));
}

// The command lock is the node's own: every open of it (each collection, any
// process) is serialised, and closing a handle frees it.
TEST_F(FakeSysfs, DeviceLockIsOnTheNodeItself)
{
    addNode(1, "1-2", 0x1FF7, 0x0013, "Lindquay-70", &fixtures::kTouchDigitiser);
    auto b = backend();
    auto first = b.open(dev("hidraw1") + "#1");
    auto second = b.open(dev("hidraw1"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->lockDevice(0), 0);
    EXPECT_EQ(second->lockDevice(20), 258);
    // Another process sees the lock on the node, whatever folder it runs in.
    const std::string node = dev("hidraw1");
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK);
        ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    first->unlockDevice();
    EXPECT_EQ(second->lockDevice(0), 0);
    second.reset(); // closing drops it
    EXPECT_EQ(first->lockDevice(0), 0);
}
