// The mouse on an emulated panel frame: the desktop point's place in scan
// coordinates through the frame's calibration, the finger list, the discs
// the fingers cast on the raw frames of every device type, the touches the
// engine of each type makes of three planted fingers, and the frame's pace.
#include <gtest/gtest.h>

#include "EngineReplay.h"
#include "emulator/panel/MouseFingers.h"
#include "emulator/panel/PanelFrame.h"
#include "panel/device/CHidDevice.h"
#include "platform/bytes/LittleEndian.h"

#include <algorithm>
#include <memory>
#include <string>

using namespace emulator::panel;
using platform::hid::EmulatedBus;
using platform::hid::ScreenContact;

namespace {

::panel::DeviceConfig OneArea(int x, int y, int w, int h, int16_t cx, int16_t cy, int16_t hdx, int16_t vdy)
{
    ::panel::DeviceConfig c;
    c.CalRectCount = 1;
    ::panel::CalRect& r = c.CalRects[0];
    r.VirtualCoordrdinateX = x;
    r.VirtualCoordrdinateY = y;
    r.VirtualCoordinateWidth = w;
    r.VirtualCoordinateHeight = h;
    r.TouchCoordinateX = cx;
    r.TouchCoordinateY = cy;
    r.TouchHorCoordinateDx = hdx;
    r.TouchVerCoordinateDy = vdy;
    return c;
}

} // namespace

TEST(DesktopToScan, ThroughTheCalibrationOrRaw)
{
    const AreaRect desktop{0, 0, 1920, 1080};
    const AreaRect touch{-1000, -500, 2000, 1000}; // scan coordinates are centred
    const auto whole = OneArea(0, 0, 1920, 1080, 16384, 16384, 16384, 16384);
    const auto mirrored = OneArea(0, 0, 1920, 1080, 16384, 16384, -16384, 16384);
    // The right half of the desktop is a monitor over the frame's whole touch area.
    const auto right = OneArea(960, 0, 960, 1080, 16384, 16384, 16384, 16384);
    ::panel::DeviceConfig none;
    const struct {
        const char* name;
        double px, py;
        const ::panel::DeviceConfig* config;
        bool raw;
        std::optional<ScanPoint> expected;
    } cases[] = {
        {"raw: the desktop's centre", 960, 540, &right, true, ScanPoint{0, 0}},
        {"raw: top left", 0, 0, &right, true, ScanPoint{-1000, -500}},
        {"raw: off the desktop", -5, 10, nullptr, true, std::nullopt},
        {"whole: centre", 960, 540, &whole, false, ScanPoint{0, 0}},
        {"whole: a quarter in", 480, 270, &whole, false, ScanPoint{-500, -250}},
        {"mirrored: a quarter in", 480, 270, &mirrored, false, ScanPoint{500, -250}},
        {"right monitor: its centre", 1440, 540, &right, false, ScanPoint{0, 0}},
        {"right monitor: its left edge", 960, 540, &right, false, ScanPoint{-1000, 0}},
        {"right monitor: a point left of it", 480, 540, &right, false, std::nullopt},
        {"no calibration: raw", 480, 270, &none, false, ScanPoint{-500, -250}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopToScan(c.px, c.py, desktop, c.config, c.raw, touch), c.expected) << c.name;
}

TEST(MouseFingers, HeldFingerAndUpToTenPlanted)
{
    MouseFingers f;
    f.Hold({10, 10});
    f.Hold({20, 30}); // moved, the same contact
    ASSERT_EQ(f.fingers().size(), 1u);
    const uint8_t first = f.fingers()[0].id;
    EXPECT_EQ(f.fingers()[0].x, 20);
    f.Lift();
    EXPECT_TRUE(f.fingers().empty());
    f.Hold({20, 30});
    EXPECT_NE(f.fingers()[0].id, first); // a new press, a new contact
    f.Lift();

    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(f.Toggle({i * 1000, 0}, 100), i < 10) << i;
    EXPECT_EQ(f.plantedCount(), 10u);
    EXPECT_TRUE(f.Toggle({3050, 40}, 100)); // near the fourth: taken away
    EXPECT_EQ(f.plantedCount(), 9u);
    EXPECT_TRUE(f.Toggle({3000, 0}, 100)); // planted again
    f.Hold({5, 5});
    const auto all = f.fingers();
    ASSERT_EQ(all.size(), 11u);
    EXPECT_FALSE(all.back().planted);
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j)
            EXPECT_NE(all[i].id, all[j].id);
}

namespace {

ScreenContact At(double px, double py, bool down, bool plant = false)
{
    ScreenContact c;
    c.desktop = {0, 0, 1920, 1080};
    c.desktopX = px;
    c.desktopY = py;
    c.x = px / 1920;
    c.y = py / 1080;
    c.down = down;
    c.plant = plant;
    return c;
}

// Beams the frame reads well below their clear level.
int Shadowed(const ::panel::ScanFrame& f, uint32_t bytes, bool wide)
{
    int n = 0;
    for (uint32_t i = 0; i + (wide ? 1 : 0) < bytes; i += wide ? 2 : 1) {
        const int level = wide ? (f.data[i] | f.data[i + 1] << 8) / 16 : f.data[i];
        n += level < 150;
    }
    return n;
}

class PanelFrameMouse : public ::testing::TestWithParam<int> {};

// A frame alone on the bus, opened as the host opens it; none on failure.
std::shared_ptr<PanelFrame> PlugAlone(const PanelFrameConfig& config, ::panel::CHidDevice& device)
{
    auto& bus = EmulatedBus::instance();
    bus.unplugAll();
    auto frame = std::make_shared<PanelFrame>(config);
    bus.plug(frame);
    const auto list = ::panel::EnumDeviceInterfaces({}, bus, ::panel::InterfaceClass::Hid);
    if (list.size() != 1 || device.Open(list[0].path) != ::panel::HidOk) {
        ADD_FAILURE() << "the frame did not open";
        return nullptr;
    }
    return frame;
}

} // namespace

// A press puts a disc on the frame where the calibration says the point
// is; the raw frames shadow the beams it covers and the touch reports carry
// it, until the release.
TEST_P(PanelFrameMouse, DiscShadowsTheRawFramesUntilTheRelease)
{
    auto& bus = EmulatedBus::instance();
    PanelFrameConfig config;
    config.deviceType = uint8_t(GetParam());
    ::panel::CHidDevice device(bus);
    const auto frame = PlugAlone(config, device);
    ASSERT_TRUE(frame);
    std::vector<uint8_t> buffer(20000);
    ::panel::ScanFrame f;
    f.capacity = uint32_t(buffer.size());
    f.data = buffer.data();
    const bool wide = GetParam() == 5;
    const auto read = [&] {
        f.flags = 255;
        f.header.fill(0xFF);
        f.cursor = f.data;
        EXPECT_EQ(device.GetFrameData(f), ::panel::HidOk);
        return Shadowed(f, f.received, wide);
    };
    EXPECT_EQ(read(), 0);

    ASSERT_TRUE(bus.screenContact(At(960, 540, true)));
    const auto fingers = frame->mouseFingers();
    ASSERT_EQ(fingers.size(), 1u);
    EXPECT_LE(std::abs(fingers[0].x), 2); // the display's centre is the frame's
    EXPECT_LE(std::abs(fingers[0].y), 2);
    EXPECT_GT(read(), 2);
    std::array<::panel::TouchPoint, 9> points{};
    ::panel::TouchList touches;
    touches.points = points.data();
    touches.capacity = sizeof(::panel::TouchPoint) * points.size();
    ASSERT_EQ(device.ReadTouches(touches), ::panel::HidOk);
    ASSERT_NE(touches.head, nullptr);
    const auto [w, h] = frame->touchExtents();
    EXPECT_NEAR(touches.head->x, w / 2, 2); // counted from the touch area's corner
    EXPECT_NEAR(touches.head->y, h / 2, 2);
    EXPECT_EQ(touches.head->width, 4 * frame->pitch());

    bus.screenContact(At(960, 540, false));
    EXPECT_TRUE(frame->mouseFingers().empty());
    EXPECT_EQ(read(), 0);
    // The next touch report ends the contact (state 2), the one after has none.
    const uint8_t id = touches.head->id;
    ASSERT_EQ(device.ReadTouches(touches), ::panel::HidOk);
    ASSERT_NE(touches.head, nullptr);
    EXPECT_EQ(touches.head->id, id);
    EXPECT_EQ(touches.head->state, 2);
    ASSERT_EQ(device.ReadTouches(touches), ::panel::HidOk);
    EXPECT_EQ(touches.head, nullptr);
    bus.unplugAll();
}

// Three fingers planted one after the other, apart on both axes, on the
// panel the engines are accepted on: the raw frames the host reads from
// the frame, through the engine of the type, give three touches, each on
// its finger. The frames must say that every zone was scanned (status word
// and the three device words), or an engine that keeps to the zones the
// device scanned (type 4) drops the touches elsewhere.
TEST_P(PanelFrameMouse, ThreePlantedFingersAreThreeTouches)
{
    const auto type = uint8_t(GetParam());
    auto& bus = EmulatedBus::instance();
    PanelFrameConfig config;
    config.deviceType = type;
    config.pattern = beamsim::ScanPatternBuilder::Panel(type);
    ::panel::CHidDevice device(bus);
    const auto frame = PlugAlone(config, device);
    ASSERT_TRUE(frame);
    replay::EngineReplay engine;
    ASSERT_TRUE(engine.Load(frame->block(::panel::CmdScanPattern))) << engine.Error();

    std::vector<uint8_t> buffer(20000);
    ::panel::ScanFrame raw;
    raw.capacity = uint32_t(buffer.size());
    raw.data = buffer.data();
    // Frames as the Sensors Performance view reads and feeds them.
    const auto run = [&](int frames) {
        for (int k = 0; k < frames; ++k) {
            raw.flags = 255;
            raw.header.fill(0xFF);
            raw.cursor = raw.data;
            ASSERT_EQ(device.GetFrameData(raw), ::panel::HidOk);
            panel::engine::ScanFrame f;
            f.timeStamp = raw.timeStamp;
            f.length = raw.received;
            f.flags = raw.flags;
            for (int i = 0; i < 4; ++i)
                f.header[i] = bytes::GetU32(&raw.header[size_t(4 * i)]);
            f.capacity = raw.received;
            f.data = f.cursor = raw.data;
            engine.Step(f);
        }
    };
    run(60); // learning
    for (const auto& [px, py] : {std::pair{0.30, 0.30}, {0.50, 0.70}, {0.68, 0.45}}) {
        bus.screenContact(At(1920 * px, 1080 * py, true, true));
        run(20);
    }
    run(30);
    const auto fingers = frame->mouseFingers();
    ASSERT_EQ(fingers.size(), 3u);
    std::vector<replay::ReportedTouch> down;
    std::string seen;
    for (const auto& t : engine.Touches())
        if (t.Down()) {
            down.push_back(t);
            seen += " touch " + std::to_string(t.x) + "," + std::to_string(t.y);
        }
    EXPECT_EQ(down.size(), 3u) << seen;
    const int pitch = frame->pitch();
    for (const auto& f : fingers)
        EXPECT_TRUE(std::any_of(down.begin(), down.end(), [&](const auto& t) {
            return std::max(std::abs(t.x - f.x), std::abs(t.y - f.y)) <= 3 * pitch / 2;
        })) << "finger at " << f.x << "," << f.y << seen;
    bus.unplugAll();
}

INSTANTIATE_TEST_SUITE_P(EveryType, PanelFrameMouse, ::testing::Range(1, 10),
                         [](const auto& info) { return "Type" + std::to_string(info.param); });

// A named frame of a size that cannot be laid out with addresses of its
// type's beam words is made the largest of its shape that can (it had a
// pattern without an axis of views, or none at all, and its engine reported
// ghosts or nothing), and a size not understood gives the default one: both
// are said on stderr, naming the entry and the size made.
TEST(PanelFrameMouse, NamedFramesOfSizesTheTypeCannotAddressAreSaid)
{
    struct Case {
        const char* name;
        const char* note; // what stderr says of the size made; empty: nothing
    };
    const Case cases[] = {
        {"S1-left@400x300", ""},
        {"S2-left@400x300", ""},
        {"S8-left@400x300", ""},
        {"S3-left@400x300", "'panel:S3-left@400x300': a type-3 frame of 144x108 nodes, not 400x300"},
        {"S9-left@96x54", "'panel:S9-left@96x54': a type-9 frame of 65x36 nodes, not 96x54"},
        {"S5-left", ""},
        {"K1-demo@1000x1000", "'panel:K1-demo@1000x1000': the size after '@' is not AxB nodes with sides 2 to 400; a type-1 frame of "},
        {"K1-demo@96x54junk", "'panel:K1-demo@96x54junk': the size after '@' is not AxB"},
        {"K1-demo@96", "'panel:K1-demo@96': the size after '@' is not AxB"},
        {"K1-demo@-96x54", "'panel:K1-demo@-96x54': the size after '@' is not AxB"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        const auto frame = makePanelFrame(c.name);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(frame, nullptr) << c.name;
        if (*c.note)
            EXPECT_NE(said.find(c.note), std::string::npos) << said;
        else
            EXPECT_EQ(said, "") << c.name;
    }
}

// Frames made by name (as TOUCHFRAME_EMULATE plugs them) come calibrated for
// the display the program mounts them on: a smaller screen's corners are
// the frame's, so the mouse reaches the whole frame.
TEST(PanelFrameMouse, NamedFramesSpanTheDisplayTheyAreMountedOn)
{
    auto& bus = EmulatedBus::instance();
    bus.unplugAll();
    mountNamedFramesOn({0, 0, 1366, 768});
    auto endpoint = makePanelFrame("K1-mounted");
    mountNamedFramesOn({0, 0, 1920, 1080});
    auto frame = std::static_pointer_cast<PanelFrame>(endpoint);
    bus.plug(frame);
    ScreenContact c;
    c.desktop = {0, 0, 1366, 768};
    c.desktopX = 1366 - 1;
    c.desktopY = 768 - 1;
    c.x = c.desktopX / 1366;
    c.y = c.desktopY / 768;
    c.down = true;
    ASSERT_TRUE(bus.screenContact(c));
    const auto fingers = frame->mouseFingers();
    ASSERT_EQ(fingers.size(), 1u);
    const auto [w, h] = frame->touchExtents();
    // The centre is the origin: the bottom-right pixel is half the touch area away.
    EXPECT_NEAR(fingers[0].x, w / 2, frame->pitch());
    EXPECT_NEAR(fingers[0].y, h / 2, frame->pitch());
    c.down = false;
    bus.screenContact(c);
    bus.unplugAll();
}

// A raw-frame read waits for the next frame to be due, one frame interval
// after the last, as a real frame's does.
TEST(PanelFramePace, RawFramesComeOnePerInterval)
{
    auto& bus = EmulatedBus::instance();
    bus.unplugAll();
    PanelFrameConfig config;
    config.paced = true;
    auto frame = std::make_shared<PanelFrame>(config);
    int64_t now = 5000;
    std::vector<int64_t> waits;
    frame->setClock([&] { return now; },
                    [&](int64_t until) {
                        waits.push_back(until - now);
                        now = until;
                    });
    bus.plug(frame);
    ::panel::CHidDevice device(bus);
    const auto list = ::panel::EnumDeviceInterfaces({}, bus, ::panel::InterfaceClass::Hid);
    ASSERT_EQ(device.Open(list[0].path), ::panel::HidOk);
    std::vector<uint8_t> buffer(20000);
    ::panel::ScanFrame f;
    f.capacity = uint32_t(buffer.size());
    f.data = buffer.data();
    for (int i = 0; i < 5; ++i) {
        f.cursor = f.data;
        ASSERT_EQ(device.GetFrameData(f), ::panel::HidOk);
    }
    const int64_t interval = frame->frameIntervalMs() * 1000;
    EXPECT_EQ(waits, (std::vector<int64_t>(4, interval)));
    // A reader that comes late gets the frame at once.
    now += 5 * interval;
    f.cursor = f.data;
    ASSERT_EQ(device.GetFrameData(f), ::panel::HidOk);
    EXPECT_EQ(waits.size(), 4u);
    bus.unplugAll();
}
