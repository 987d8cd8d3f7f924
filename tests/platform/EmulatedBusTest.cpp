#include "platform/hid/EmulatedBus.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace platform::hid;

namespace {

// Answers every output report with the same bytes.
class EchoEndpoint : public EmulatedEndpoint {
public:
    EchoEndpoint() : EmulatedEndpoint(makeInfo()) {}
    static DeviceInfo makeInfo()
    {
        DeviceInfo i;
        i.vendorId = 0x1234;
        i.inputReportLength = i.outputReportLength = 64;
        return i;
    }
    void onOutputReport(std::span<const uint8_t> report) override { sendInputReport(report); }
};

} // namespace

TEST(EmulatedBus, PlugOpenEchoUnplug)
{
    EmulatedBus& bus = EmulatedBus::instance();
    std::atomic<int> changes{0};
    const int id = bus.addChangeListener([&] { ++changes; });
    const std::string path = bus.plug(std::make_shared<EchoEndpoint>());
    EXPECT_EQ(changes.load(), 1);
    ASSERT_EQ(bus.enumerate().size(), 1u);
    EXPECT_EQ(bus.enumerate()[0].path, path);

    auto a = bus.open(path);
    auto b = bus.open(path);
    ASSERT_TRUE(a && b);
    uint8_t report[64] = {5, 1, 2, 3};
    ASSERT_EQ(a->writeReport(report, 90), IoResult::Ok);
    // Every open handle gets its own copy, as with hidraw.
    uint8_t buf[64];
    size_t got = 0;
    ASSERT_EQ(b->readReport(buf, got, 100), IoResult::Ok);
    EXPECT_EQ(got, 64u);
    EXPECT_EQ(buf[3], 3);
    a->flushInput();
    EXPECT_EQ(a->readReport(buf, got, 10), IoResult::TimedOut);

    EXPECT_TRUE(bus.unplug(path));
    EXPECT_EQ(changes.load(), 2);
    EXPECT_EQ(a->readReport(buf, got, 1000), IoResult::Gone);
    EXPECT_EQ(a->writeReport(report, 90), IoResult::Gone);
    EXPECT_FALSE(bus.open(path));
    EXPECT_TRUE(bus.enumerate().empty());
    bus.removeChangeListener(id);
}

TEST(EmulatedBus, SpecListsFramesAndReportsBadEntries)
{
    EmulatedBus& bus = EmulatedBus::instance();
    std::string error;
    EXPECT_EQ(plugFromList(bus, "old:Touch p503,new:Lindquay-70,,ghost:X7,new:", error), 2);
    EXPECT_NE(error.find("'ghost:X7': unknown kind"), std::string::npos) << error;
    EXPECT_NE(error.find("'new:': no name"), std::string::npos) << error;
    const auto list = bus.enumerate();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].manufacturer, u"Touch p503");
    EXPECT_EQ(list[1].manufacturer, u"Lindquay-70");
    bus.unplugAll();
}
