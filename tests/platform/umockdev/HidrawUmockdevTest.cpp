// Both lines' device layers on the hidraw backend as on a desktop: umockdev
// serves sysfs, the /dev/hidraw nodes with their ioctls, reads and writes,
// and the udev uevents, all in this process (the program runs under
// umockdev-wrapper). Behind each node an emulated frame answers, so real
// commands go through libudev, sysfs, the node and the frame's protocol.
#include <gtest/gtest.h>

#include "Quennet.h"
#include "emulator/firstline/FirstLineFrame.h"
#include "emulator/panel/PanelFrame.h"
#include "panel/device/CHidDevice.h"
#include "platform/hid/EmulatedBus.h"
#include "platform/hid/HidrawBackend.h"

#include <umockdev.h>

#include <sys/ioctl.h>
#include <linux/hidraw.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

// Puts emulated frames behind mocked hidraw nodes and checks what HidrawBackend, the VZ_ calls and
// the panel discovery make of them. Each MockNode builds a chain of mocked devices for one frame,
// then turns ioctls, reads and writes on its node into calls on that frame's device. The test body
// issues requests on its own thread while HandlerThread answers them, so what both sides touch
// during a test is atomic. The fixture owns the testbed, the thread and the nodes; nodes go first
// at the end, because they use the testbed to remove themselves.
extern "C" int VZ_Dev_Scan(uint8_t* list, uint8_t* count);

using namespace platform::hid;

namespace {

// A vendor collection with one numbered report of 63 bytes each way, as the
// emulated frames declare theirs.
std::vector<uint8_t> VendorDescriptor(const DeviceInfo& info)
{
    // The usage page is stored low byte first, so 0xFF00 would go in as 00 FF. Only the low byte
    // of the usage and of the report id is kept.
    return {0x06, uint8_t(info.usagePage), uint8_t(info.usagePage >> 8), 0x09, uint8_t(info.usage), 0xA1, 0x01,
            0x85, uint8_t(info.outputReportId), 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x3F,
            0x09, 0x01, 0x81, 0x02, 0x09, 0x02, 0x91, 0x02, 0xC0};
}

// The mask keeps the result at exactly four upper-case digits, so 0x5 gives "0005" and the buffer
// cannot be outgrown.
std::string Hex4(unsigned v)
{
    char s[8];
    std::snprintf(s, sizeof s, "%04X", v & 0xFFFF);
    return s;
}

// The default GLib main context, run on its own thread: umockdev calls the
// node handlers there.
class HandlerThread {
public:
    HandlerThread()
    {
        // TRUE makes each iteration block until there is something to dispatch, so the loop sees
        // stop_ only after an iteration returns.
        thread_ = std::thread([this] {
            while (!stop_)
                g_main_context_iteration(nullptr, TRUE);
        });
    }
    ~HandlerThread()
    {
        stop_ = true;
        // Without the wakeup the join could wait forever on a blocked iteration. The flag is set
        // first, so the woken loop finds it; a wakeup that comes before the thread blocks still
        // makes its next iteration return.
        g_main_context_wakeup(nullptr);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One hidraw node on a USB interface, served by an emulated frame.
class MockNode {
public:
    // Devices are created from parent to child, since each call needs the path returned for its
    // parent. The "add" event comes last, so whoever reacts to it finds the attributes in place
    // and the handler attached.
    MockNode(UMockdevTestbed* bed, unsigned number, std::shared_ptr<EmulatedEndpoint> frame)
        : bed_(bed), frame_(std::move(frame))
    {
        const DeviceInfo info = frame_->info();
        const std::string n = std::to_string(number), usbName = "1-" + n;
        // Name and value pairs up to the first nullptr after the parent are sysfs attributes;
        // those up to the second are udev properties.
        usb_ = umockdev_testbed_add_device(bed_, "usb", usbName.c_str(), nullptr, "idVendor", Hex4(info.vendorId).c_str(),
                                           "idProduct", Hex4(info.productId).c_str(), "manufacturer",
                                           toUtf8(info.manufacturer).c_str(), "product", "Touch frame", "bcdDevice",
                                           "0100", nullptr, "DEVTYPE", "usb_device", nullptr);
        // An interface number below zero becomes 0, which is why the first test compares against
        // the same maximum. The name takes the number in decimal and the attribute in two hex
        // digits: interface 10 on node 2 gives "1-2:1.10" and "0A".
        const std::string ifName = usbName + ":1." + std::to_string(std::max(info.interfaceNumber, 0));
        char ifNumber[4];
        std::snprintf(ifNumber, sizeof ifNumber, "%02X", std::max(info.interfaceNumber, 0));
        interface_ = umockdev_testbed_add_device(bed_, "usb", ifName.c_str(), usb_, "bInterfaceNumber", ifNumber, nullptr,
                                                 "DEVTYPE", "usb_interface", nullptr);
        // HID_ID wants eight digits for each id, hence the four zeros in front: 0x1A2B and 0x3C
        // give "0003:00001A2B:0000003C". The leading 0003 agrees with the bus type that OnIoctl
        // reports.
        const std::string hidId = "0003:0000" + Hex4(info.vendorId) + ":0000" + Hex4(info.productId);
        const std::string hidName = "0003:" + Hex4(info.vendorId) + ":" + Hex4(info.productId) + "." + n;
        hid_ = umockdev_testbed_add_device(bed_, "hid", hidName.c_str(), interface_, nullptr, "HID_ID", hidId.c_str(),
                                           nullptr);
        std::vector<uint8_t> descriptor = VendorDescriptor(info);
        // The descriptor contains zero bytes, which would cut it short if it were set as a text
        // attribute.
        umockdev_testbed_set_attribute_binary(bed_, hid_, "report_descriptor", descriptor.data(), gssize(descriptor.size()));
        const std::string name = "hidraw" + n, dev = "/dev/" + name, major = "241:" + n;
        raw_ = umockdev_testbed_add_device(bed_, "hidraw", name.c_str(), hid_, "dev", major.c_str(), nullptr, "DEVNAME",
                                           dev.c_str(), nullptr);
        // umockdev makes no node file for a device served by a handler.
        const std::string file = std::string(umockdev_testbed_get_root_dir(bed_)) + dev;
        g_file_set_contents(file.c_str(), "", 0, nullptr);

        // The bus path serves only this mock's own side of the frame. The code under test opens
        // the /dev path instead and reaches device_ through the handlers below.
        path_ = EmulatedBus::instance().plug(frame_);
        device_ = EmulatedBus::instance().open(path_);
        handler_ = umockdev_ioctl_base_new();
        // The signals keep a raw pointer to this node, so it must not move in memory. The fixture
        // therefore holds nodes by unique_ptr, which lets its vector grow.
        g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(OnIoctl), this);
        g_signal_connect(handler_, "handle-read", G_CALLBACK(OnRead), this);
        g_signal_connect(handler_, "handle-write", G_CALLBACK(OnWrite), this);
        GError* error = nullptr;
        // A failure here is only recorded; the fixture's add() turns it into a test failure
        // through attached().
        attached_ = umockdev_testbed_attach_ioctl(bed_, dev.c_str(), handler_, &error);
        if (error)
            g_error_free(error);
        dev_ = dev;
        umockdev_testbed_uevent(bed_, raw_, "add");
    }
    ~MockNode()
    {
        // The removal still needs the four sysfs paths, so they are freed after it. It does
        // nothing if a test has already removed the node.
        remove();
        g_object_unref(handler_);
        for (gchar* s : {usb_, interface_, hid_, raw_})
            g_free(s);
    }
    // The handler is detached before device_ is reset, because OnRead and OnWrite use that pointer
    // on the handler thread. The mocked devices go from child to parent, the reverse of their
    // creation.
    void remove()
    {
        if (removed_)
            return;
        removed_ = true;
        umockdev_testbed_uevent(bed_, raw_, "remove");
        umockdev_testbed_detach_ioctl(bed_, dev_.c_str(), nullptr);
        for (gchar* s : {raw_, hid_, interface_, usb_})
            umockdev_testbed_remove_device(bed_, s);
        device_.reset();
        EmulatedBus::instance().unplug(path_);
    }

    bool attached() const { return attached_; }
    const std::shared_ptr<EmulatedEndpoint>& frame() const { return frame_; }
    // Input reports reach the program without their trailing zero bytes, as
    // a frame sends short reports and hidraw hands each over at its length.
    std::atomic<bool> trimReports{false};
    // The node stays readable but never has a report (a silent frame).
    std::atomic<bool> silent{false};
    std::atomic<int> reads{0};

private:
    // Characters outside ASCII become '?', one for each UTF-16 unit, so a frame's manufacturer
    // reads back unchanged only if it is plain ASCII.
    static std::string toUtf8(const std::u16string& s)
    {
        std::string out;
        for (char16_t c : s)
            out.push_back(c < 0x80 ? char(c) : '?');
        return out;
    }
    // Answers only the raw info request; FALSE leaves any other ioctl unhandled. TRUE means the
    // request has been completed, and that includes completing it with an error.
    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto* node = static_cast<MockNode*>(self);
        if (umockdev_ioctl_client_get_request(client) != HIDIOCGRAWINFO)
            return FALSE;
        GError* error = nullptr;
        // The ioctl argument is a pointer, so it has to be resolved to a buffer of the structure's
        // size before the reply can be written.
        UMockdevIoctlData* data =
            umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(hidraw_devinfo), &error);
        if (!data) {
            g_clear_error(&error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        const DeviceInfo info = node->frame_->info();
        hidraw_devinfo raw{};
        raw.bustype = 3;
        // The kernel's fields are signed: vendor ids above 0x7FFF arrive negative.
        raw.vendor = int16_t(info.vendorId);
        // For example, 0x8001 is stored as -32767, and the reader has to bring it back to 0x8001.
        raw.product = int16_t(info.productId);
        std::memcpy(data->data, &raw, sizeof raw);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    // Hands the written bytes to the frame whole. A write either succeeds at its full length or
    // fails with ENODEV, whatever the frame's reason; a partial write is never reported.
    static gboolean OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto* node = static_cast<MockNode*>(self);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        const IoResult r = node->device_ ? node->device_->writeReport({arg->data, size_t(arg->data_len)}, 0) : IoResult::Gone;
        if (r == IoResult::Ok)
            umockdev_ioctl_client_complete(client, glong(arg->data_len), 0);
        else
            umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    static gboolean OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto* node = static_cast<MockNode*>(self);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        ++node->reads;
        uint8_t report[4096];
        size_t got = 0;
        // A short wait keeps a polling reader from spinning on an empty queue.
        if (node->silent || !node->device_
            || node->device_->readReport({report, sizeof report}, got, 5) != IoResult::Ok || got == 0) {
            // A silent node, a closed device, a failed read and an empty report all look the same
            // to the reader: nothing yet. With silent set, the check stops before readReport, so
            // this answer comes without the short wait.
            umockdev_ioctl_client_complete(client, -1, EAGAIN);
            return TRUE;
        }
        // At least one byte stays, even in a report of zeros. Zeros that belong to the data go
        // too: a 64-byte report whose last nonzero byte is the third arrives as 3 bytes, and the
        // reader has to fill in the rest.
        if (node->trimReports)
            while (got > 1 && report[got - 1] == 0)
                --got;
        // A report longer than the caller's buffer is cut to fit, and the remainder is dropped.
        got = std::min(got, size_t(arg->data_len));
        std::memcpy(arg->data, report, got);
        umockdev_ioctl_client_complete(client, glong(got), 0);
        return TRUE;
    }

    // Borrowed from the fixture, which must keep it alive until the node is gone.
    UMockdevTestbed* bed_;
    std::shared_ptr<EmulatedEndpoint> frame_;
    std::unique_ptr<Device> device_;
    std::string path_, dev_;
    gchar *usb_ = nullptr, *interface_ = nullptr, *hid_ = nullptr, *raw_ = nullptr;
    UMockdevIoctlBase* handler_ = nullptr;
    bool attached_ = false, removed_ = false;
};

// The two generations also differ in manufacturer string, which the first test expects to read
// back through sysfs.
std::shared_ptr<EmulatedEndpoint> FirstLine(emulator::firstline::Generation g)
{
    emulator::firstline::FrameConfig c;
    c.generation = g;
    c.manufacturer = g == emulator::firstline::Generation::Old ? "Touch p503" : "Lindquay-70";
    return std::make_shared<emulator::firstline::FirstLineFrame>(c, emulator::firstline::makeFrameState(c));
}

class DesktopFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* preload = std::getenv("LD_PRELOAD");
        // Without the preloaded library the mocked nodes would not be seen, so the test is
        // skipped. TearDown runs even then, with bed_ still null.
        if (!preload || !std::strstr(preload, "umockdev-preload"))
            GTEST_SKIP() << "not under umockdev-wrapper";
        bed_ = umockdev_testbed_new();
    }
    void TearDown() override
    {
        // Closing is expected to succeed even in tests that opened nothing through these calls.
        EXPECT_EQ(VZ_Close(), 0);
        // The first test installs a backend that lives on its own stack, so the pointer must not
        // carry over into the next test.
        setDefaultBackend(nullptr);
        nodes_.clear();
        if (bed_)
            g_object_unref(bed_);
    }
    MockNode& add(std::shared_ptr<EmulatedEndpoint> frame)
    {
        // The number is the count before insertion, so the first frame becomes /dev/hidraw0 and
        // the next /dev/hidraw1. The tests rely on this numbering.
        nodes_.push_back(std::make_unique<MockNode>(bed_, unsigned(nodes_.size()), std::move(frame)));
        EXPECT_TRUE(nodes_.back()->attached());
        return *nodes_.back();
    }

    UMockdevTestbed* bed_ = nullptr;
    // Runs from the fixture's construction until after TearDown, so requests are served for as
    // long as nodes exist.
    HandlerThread handlers_;
    std::vector<std::unique_ptr<MockNode>> nodes_;
};

TEST_F(DesktopFrames, BothLinesFindTheirFramesAndTalkToThem)
{
    using emulator::firstline::Generation;
    // The order matters: the old frame is node 0 and the new one node 1, so below the index passed
    // to VZ_Open doubles as the expected isNew value.
    MockNode& old = add(FirstLine(Generation::Old));
    MockNode& fresh = add(FirstLine(Generation::New));
    MockNode& panelNode = add(emulator::panel::makePanelFrame("S5-left"));
    for (MockNode* n : {&old, &fresh, &panelNode})
        n->trimReports = true;

    HidrawBackend backend("/sys", "/dev", false);
    const std::vector<DeviceInfo> found = backend.enumerate();
    ASSERT_EQ(found.size(), 3u);
    for (size_t i = 0; i < found.size(); ++i) {
        const DeviceInfo want = nodes_[i]->frame()->info();
        SCOPED_TRACE(found[i].path);
        EXPECT_EQ(found[i].path, "/dev/hidraw" + std::to_string(i));
        EXPECT_EQ(found[i].vendorId, want.vendorId);
        EXPECT_EQ(found[i].productId, want.productId);
        EXPECT_EQ(found[i].manufacturer, want.manufacturer);
        EXPECT_EQ(found[i].usagePage, want.usagePage);
        // The 63 data bytes plus the report id.
        EXPECT_EQ(found[i].inputReportLength, 64);
        EXPECT_EQ(found[i].outputReportLength, 64);
        EXPECT_EQ(found[i].interfaceNumber, std::max(want.interfaceNumber, 0));
    }
    setDefaultBackend(&backend);

    // First line: the transport admits the two frames, the command library
    // reads each one's identity through the node.
    uint8_t list[50] = {};
    uint8_t count = 0;
    ASSERT_EQ(VZ_Dev_Scan(list, &count), 0);
    // Three nodes are present, but the panel frame must not be counted.
    EXPECT_EQ(count, 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(VZ_Close(), 0);
        ASSERT_EQ(VZ_Open(i), 0);
        // Starts at neither 0 nor 1, so a call that reports success without writing the flag is
        // caught.
        uint8_t isNew = 9;
        ASSERT_EQ(VZ_IsNewVersion(&isNew), 0);
        EXPECT_EQ(isNew, i);
        uint8_t info[VZ_INFO_BLOCK_SIZE];
        EXPECT_EQ(VZ_GetInform(info), 0);
    }
    EXPECT_EQ(VZ_Close(), 0);

    // Panel line: the program's discovery finds the report interface and
    // reads the frame's identity (short reports padded as Windows does).
    const auto interfaces = panel::EnumDeviceInterfaces({}, backend, panel::InterfaceClass::Hid);
    // The two first line frames must be left out here, the counterpart of the count of 2 above.
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(interfaces[0].kind, panel::KindReportHid);
    panel::CHidDevice device(backend);
    ASSERT_EQ(device.Open(interfaces[0].path), panel::HidOk);
    uint8_t info[panel::kDeviceInfoSize];
    EXPECT_EQ(device.ReadInfo(info), panel::HidOk);
}

TEST_F(DesktopFrames, ARawInfoIoctlGivesUnsignedIds)
{
    MockNode& node = add(emulator::panel::makePanelFrame("S1-left"));
    HidrawBackend backend("/sys", "/dev", false);
    const auto found = backend.enumerate();
    ASSERT_EQ(found.size(), 1u);
    const auto device = backend.open(found[0].path);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->info().vendorId, node.frame()->info().vendorId);
    // Makes sure the chosen frame really exercises the sign case; with a smaller id the comparison
    // above would prove nothing.
    EXPECT_GT(device->info().vendorId, 0x7FFF); // negative in the kernel's record
}

TEST_F(DesktopFrames, ASilentNodeTimesOutInsteadOfSpinning)
{
    MockNode& node = add(FirstLine(emulator::firstline::Generation::New));
    node.silent = true;
    HidrawBackend backend("/sys", "/dev", false);
    const auto device = backend.open("/dev/hidraw0");
    ASSERT_TRUE(device);
    uint8_t buffer[64];
    size_t got = 0;
    // Each read on the node fails with EAGAIN at once, so the 100 ms limit has to come from the
    // backend itself.
    EXPECT_EQ(device->readReport(buffer, got, 100), IoResult::TimedOut);
    EXPECT_EQ(got, 0u);
}

TEST_F(DesktopFrames, UeventsAnnounceFramesComingAndGoing)
{
    // Only this test passes true, as it is the one that listens for changes.
    HidrawBackend backend("/sys", "/dev", true);
    std::atomic<int> changes{0};
    backend.addChangeListener([&] { ++changes; });
    // Polls up to 200 times at 10 ms, about two seconds, then compares once more so that a change
    // during the last sleep counts. It accepts more than n, since one event may be announced more
    // than once.
    const auto waitFor = [&](int n) {
        for (int i = 0; i < 200 && changes < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return changes >= n;
    };
    // Added after the listener is registered, so that its arrival is noticed.
    MockNode& node = add(emulator::panel::makePanelFrame("S3-left"));
    ASSERT_TRUE(waitFor(1)) << "no arrival";
    EXPECT_EQ(backend.enumerate().size(), 1u);
    // Taken after the arrival, so the removal has to bring at least one further change: with 1
    // counted so far, the wait is for 2.
    const int before = changes;
    node.remove();
    ASSERT_TRUE(waitFor(before + 1)) << "no removal";
    EXPECT_TRUE(backend.enumerate().empty());
}

} // namespace
