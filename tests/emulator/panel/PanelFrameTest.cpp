// CHidDevice against the emulated panel frame on the emulated HID bus.
#include <gtest/gtest.h>

#include "FrameSynth.h"
#include "ScanPatternBuilder.h"
#include "emulator/panel/PanelFrame.h"
#include "platform/bytes/LittleEndian.h"
#include "panel/device/CHidDevice.h"

#include <chrono>
#include <memory>
#include <thread>

using namespace panel;
using emulator::panel::Fault;
using emulator::panel::PanelFrame;
using platform::hid::EmulatedBus;

namespace {

class EmulatedPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus.unplugAll();
        std::string error;
        ASSERT_EQ(platform::hid::plugFromList(bus, "panel:S5-left,panel:K1", error), 2) << error;
        const auto list = EnumDeviceInterfaces({}, bus, InterfaceClass::Hid);
        ASSERT_EQ(list.size(), 2u);
        for (const auto& entry : list)
            EXPECT_EQ(entry.kind, KindReportHid);
        path = list.back().path; // the first plugged
        frame = std::dynamic_pointer_cast<PanelFrame>(bus.find(path.substr(path.rfind('#') + 1)));
        ASSERT_TRUE(frame);
        ASSERT_EQ(device.Open(path), HidOk);
    }
    void TearDown() override { bus.unplugAll(); }

    EmulatedBus& bus = EmulatedBus::instance();
    std::string path;
    std::shared_ptr<PanelFrame> frame;
    CHidDevice device{EmulatedBus::instance()};
};

} // namespace

TEST_F(EmulatedPanelTest, IdentityAndSettingsRoundTrip)
{
    std::array<uint8_t, kDeviceInfoSize> raw{};
    ASSERT_EQ(device.ReadInfo(raw.data()), HidOk);
    const DeviceInfo info = ParseDeviceInfo(raw);
    EXPECT_EQ(std::string(info.serialNumber.data(), 7), "S5-left");
    EXPECT_EQ(info.modelLetter, 'S');
    EXPECT_EQ(TouchSystemDate(info.touchSystemVersion), 20240307u);

    auto config = std::make_unique<DeviceConfig>();
    ASSERT_EQ(device.ReadConfig(*config), HidOk);
    EXPECT_EQ(config->FunSettings, 0x305F05u);
    EXPECT_EQ(config->CalRectCount, 1);
    EXPECT_GT(config->PackedCopyLength, 0); // the stored packed copy travels along

    config->SmoothQuality = 100;
    config->CalRects[0].StretchLeft = -25;
    SetName(config->EditorName, u"Settings_emulated_WIN");
    ASSERT_EQ(device.WriteConfig(*config), HidOk);
    EXPECT_EQ(frame->written(CmdConfig), PackConfig(*config));
    auto again = std::make_unique<DeviceConfig>();
    ASSERT_EQ(device.ReadConfig(*again), HidOk);
    EXPECT_EQ(PackConfig(*again), PackConfig(*config));
    EXPECT_EQ(again->CalRects[0].StretchLeft, -25);
}

// The size request (argument -1) answers the size of the block the frame
// holds: its own pattern, what was written, 0 for a board never given one;
// a read the frame cuts short leaves the size it answers whole.
TEST_F(EmulatedPanelTest, TheSizeRequestAnswersWhatTheFrameHolds)
{
    auto sizeHeld = [&] {
        uint32_t size = 12345;
        EXPECT_EQ(device.ReadBlock(CmdScanPattern, nullptr, size), HidOk);
        return size;
    };
    const std::vector<uint8_t> own = frame->block(CmdScanPattern);
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(sizeHeld(), own.size());
    frame->endNextReadAfter(10);
    EXPECT_EQ(sizeHeld(), own.size());
    const std::vector<uint8_t> shorter(own.begin(), own.begin() + 100);
    ASSERT_EQ(device.WriteScanPattern(shorter.data(), uint32_t(shorter.size())), HidOk);
    EXPECT_EQ(sizeHeld(), shorter.size());
    frame->setBlock(CmdScanPattern, {});
    EXPECT_EQ(sizeHeld(), 0u);
}

TEST_F(EmulatedPanelTest, ScanPatternAndRawFrames)
{
    uint32_t size = 0;
    ASSERT_EQ(device.ReadScanPattern(nullptr, size), HidOk);
    const std::vector<uint8_t> expected = frame->block(CmdScanPattern);
    ASSERT_EQ(size, expected.size());
    std::vector<uint8_t> pattern(size);
    ASSERT_EQ(device.ReadScanPattern(pattern.data(), size), HidOk);
    EXPECT_EQ(pattern, expected);

    const beamsim::BuiltPattern built =
        beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Typical(5)).Build();
    beamsim::ScriptedTouch touch;
    touch.id = 3;
    touch.radius = 300;
    const int16_t cx = static_cast<int16_t>(built.touchX + built.touchWidth / 2);
    const int16_t cy = static_cast<int16_t>(built.touchY + built.touchHeight / 2);
    touch.path = {{0, cx, cy}, {1000, cx, cy}};
    frame->addTouch(touch);

    std::vector<uint8_t> buffer(10240);
    ScanFrame f;
    f.flags = 255;
    f.header.fill(0xFF);
    f.capacity = 10240;
    f.data = buffer.data();
    uint32_t last = 0;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(device.GetFrameData(f), HidOk) << "frame " << i;
        EXPECT_EQ(f.received, built.beams.size() * 2u); // type 5: two bytes per beam
        if (i > 0) {
            EXPECT_GT(f.timeStamp, last);
        }
        last = f.timeStamp;
        EXPECT_EQ(bytes::GetU32(f.header.data()), 0xFFFFFFFFu); // zones active: the touch lies on the frame
    }
    EXPECT_EQ(frame->framesSent(), 20);

    std::array<TouchPoint, 9> points{};
    TouchList list;
    list.points = points.data();
    list.capacity = sizeof(TouchPoint) * points.size();
    ASSERT_EQ(device.ReadTouches(list), HidOk);
    ASSERT_NE(list.head, nullptr);
    EXPECT_EQ(list.head->id, 3);
    EXPECT_EQ(list.head->x, cx);
    EXPECT_EQ(list.head->y, cy);
    EXPECT_EQ(list.head->area, 600 * 600);
    EXPECT_EQ(list.head->next, nullptr);
}

TEST_F(EmulatedPanelTest, InitSspEarlyEndAndAbort)
{
    frame->setSspResults({0, 0, 0, 5});
    uint16_t code = 0;
    EXPECT_EQ(device.InitSsp(code), HidSspItemError);
    EXPECT_EQ(code, 0x0105);

    frame->endNextReadAfter(30);
    std::array<uint8_t, kDeviceInfoSize> raw{};
    uint32_t size = kDeviceInfoSize;
    ASSERT_EQ(device.ReadBlock(CmdInfo, raw.data(), size), HidOk);
    EXPECT_EQ(size, 30u);

    CHidDevice* dev = &device;
    frame->setObserver([dev](uint8_t command, uint32_t argument) {
        if (command == CmdScanPattern && argument == 3)
            dev->removed = true; // a removal handler on another thread
    });
    std::vector<uint8_t> pattern(frame->block(CmdScanPattern).size());
    size = static_cast<uint32_t>(pattern.size());
    ASSERT_GT(size, 5 * kMaxChunk);
    EXPECT_EQ(device.ReadScanPattern(pattern.data(), size), HidProtocolError);
    EXPECT_EQ(device.progressDone, 4 * 58);
}

TEST_F(EmulatedPanelTest, WritesWorkModeAndRestart)
{
    std::vector<uint8_t> image(2000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(device.WriteTouchSystem(image.data(), static_cast<uint32_t>(image.size())), HidOk);
    EXPECT_EQ(frame->written(CmdTouchSystem), image);
    EXPECT_EQ(device.progressDone, 2000);

    std::vector<uint8_t> pattern = frame->block(CmdScanPattern);
    pattern.back() ^= 1;
    ASSERT_EQ(device.WriteScanPattern(pattern.data(), static_cast<uint32_t>(pattern.size())), HidOk);
    EXPECT_EQ(frame->block(CmdScanPattern), pattern);

    ShortSettings s;
    s.SmoothQuality = 42;
    ASSERT_EQ(device.WriteTempConfig(s), HidOk);
    EXPECT_EQ(frame->written(CmdTempConfig).at(3), 42);

    ASSERT_EQ(device.SetWorkMode(3), HidOk);
    EXPECT_EQ(frame->workMode(), 11);
    EXPECT_EQ(device.Restart(0), HidOk);
    EXPECT_EQ(frame->restartCode(), 1);
    EXPECT_FALSE(frame->plugged()); // it comes back as a new arrival
    EXPECT_EQ(device.SetWorkMode(1), HidNoDevice);
}

// A frame named by TOUCHFRAME_EMULATE arrives again after a restart, with
// what it stored, as a real frame does after an update.
TEST_F(EmulatedPanelTest, RestartedFrameArrivesAgain)
{
    std::vector<uint8_t> pattern = frame->block(CmdScanPattern);
    pattern.back() ^= 1;
    ASSERT_EQ(device.WriteScanPattern(pattern.data(), static_cast<uint32_t>(pattern.size())), HidOk);
    ASSERT_EQ(device.Restart(0), HidOk);
    EXPECT_FALSE(frame->plugged());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!frame->plugged() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(frame->plugged());
    const auto list = EnumDeviceInterfaces({}, bus, InterfaceClass::Hid);
    ASSERT_EQ(list.size(), 2u);
    CHidDevice again{EmulatedBus::instance()};
    ASSERT_EQ(again.Open(list.back().path), HidOk);
    std::array<uint8_t, kDeviceInfoSize> raw{};
    EXPECT_EQ(again.ReadInfo(raw.data()), HidOk);
    EXPECT_EQ(frame->block(CmdScanPattern), pattern);
}

TEST_F(EmulatedPanelTest, FaultInjection)
{
    std::array<uint8_t, kDeviceInfoSize> raw{};
    frame->injectFault(Fault::Silence);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device.ReadInfo(raw.data()), HidReadFailed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));

    frame->injectFault(Fault::WrongReport);
    EXPECT_EQ(device.ReadInfo(raw.data()), HidProtocolError);
    frame->injectFault(Fault::BadAck);
    EXPECT_EQ(device.WriteTempConfig(ShortSettings{}), HidProtocolError);
    EXPECT_EQ(device.ReadInfo(raw.data()), HidOk); // faults last as long as asked

    frame->injectFault(Fault::Unplug);
    EXPECT_EQ(device.ReadInfo(raw.data()), HidReadFailed);
    // The node answered "gone": the next command is refused as for a
    // removed frame, with nothing sent.
    EXPECT_EQ(device.ReadInfo(raw.data()), HidNoDevice);
    EXPECT_EQ(EnumDeviceInterfaces({}, bus, InterfaceClass::Hid).size(), 1u);
}

// A fault placed at the Nth command of one kind hits that command alone:
// a failed write leaves the frame with what it held, a cut read is a cut
// record, and the commands around it go through.
TEST_F(EmulatedPanelTest, FaultAtTheNthCommandOfAKind)
{
    auto config = std::make_unique<DeviceConfig>();
    ASSERT_EQ(device.ReadConfig(*config), HidOk);
    frame->faultAt(CmdConfig, 2, Fault::FailWrite);
    frame->faultAt(CmdInfo, 1, Fault::CutRead);
    std::array<uint8_t, kDeviceInfoSize> raw{};
    EXPECT_NE(device.ReadInfo(raw.data()), HidOk);
    EXPECT_EQ(device.ReadInfo(raw.data()), HidOk);
    config->SmoothQuality = 77;
    EXPECT_EQ(device.WriteConfig(*config), HidOk); // a write counts once
    EXPECT_EQ(frame->block(CmdConfig), PackConfig(*config));
    config->SmoothQuality = 78;
    const std::vector<uint8_t> before = frame->block(CmdConfig);
    EXPECT_NE(device.WriteConfig(*config), HidOk);
    EXPECT_EQ(frame->block(CmdConfig), before);
    EXPECT_EQ(device.WriteConfig(*config), HidOk);
    EXPECT_EQ(frame->block(CmdConfig), PackConfig(*config));

    frame->faultAt(CmdWorkMode, 1, Fault::Unplug);
    EXPECT_EQ(device.ReadInfo(raw.data()), HidOk);
    EXPECT_EQ(device.SetWorkMode(3), HidOk); // no answer is awaited; the frame left
    EXPECT_NE(device.ReadInfo(raw.data()), HidOk);
}

// The view's frame thread, the device worker and the interface thread share
// one frame: commands from two threads at once each get their own answer.
TEST_F(EmulatedPanelTest, CommandsFromTwoThreadsEachGetTheirAnswer)
{
    std::array<uint8_t, kDeviceInfoSize> want{};
    ASSERT_EQ(device.ReadInfo(want.data()), HidOk);
    int infoFailures = 0, configFailures = 0;
    std::thread other([&] {
        for (int i = 0; i < 300; ++i) {
            auto config = std::make_unique<DeviceConfig>();
            configFailures += device.ReadConfig(*config) != HidOk || config->CalRectCount != 1;
        }
    });
    for (int i = 0; i < 600; ++i) {
        std::array<uint8_t, kDeviceInfoSize> raw{};
        infoFailures += device.ReadInfo(raw.data()) != HidOk || raw != want;
    }
    other.join();
    EXPECT_EQ(infoFailures, 0);
    EXPECT_EQ(configFailures, 0);
}
