#include <gtest/gtest.h>

#include "platform/hid/EmulatedBus.h"
#include "platform/hid/HidBackend.h"
#include "../support/LockHolder.h"
#include "../support/OwnTempFolder.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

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

namespace {

// Senses touches and counts what it is handed.
class SensingEndpoint : public EmulatedEndpoint {
public:
    SensingEndpoint() : EmulatedEndpoint(DeviceInfo{}) {}
    void onOutputReport(std::span<const uint8_t>) override {}
    std::optional<ScreenPoint> onScreenContact(const ScreenContact& c) override
    {
        ++(c.down ? downs : lifts);
        return ScreenPoint{c.x, c.y};
    }
    int downs = 0, lifts = 0;
};

} // namespace

// A press goes to the frame the chooser names (also in the programs' form,
// "...#<bus path>"), its moves and lift to the same frame.
TEST(EmulatedBus, ContactGoesToTheChosenFrameUntilItsLift)
{
    EmulatedBus& bus = EmulatedBus::instance();
    auto a = std::make_shared<SensingEndpoint>(), b = std::make_shared<SensingEndpoint>();
    bus.plug(a);
    const std::string pathB = bus.plug(b);
    std::string chosen = "hid#vid_1234&pid_0001#" + pathB;
    bus.setContactChooser([&] { return chosen; });
    ScreenContact c;
    c.down = true;
    ASSERT_TRUE(bus.screenContact(c));
    chosen.clear(); // the choice changes while the button is held
    ASSERT_TRUE(bus.screenContact(c));
    c.down = false;
    bus.screenContact(c);
    EXPECT_EQ(b->downs, 2);
    EXPECT_EQ(b->lifts, 1);
    EXPECT_EQ(a->downs + a->lifts, 0);
    c.down = true; // no choice: the first that senses touches
    bus.screenContact(c);
    EXPECT_EQ(a->downs, 1);
    bus.setContactChooser(nullptr);
    bus.unplugAll();
}

// Without a node file the lock goes to the handles in the order they
// asked: one that lets go and asks again at once waits behind one already
// waiting.
TEST(EmulatedBus, TheInProcessLockIsHandedOverInTheOrderAsked)
{
    EmulatedBus& bus = EmulatedBus::instance();
    auto endpoint = std::make_shared<EchoEndpoint>();
    const std::string path = bus.plug(endpoint);
    auto a = bus.open(path);
    auto b = bus.open(path);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->lockDevice(0), 0);
    std::atomic<int> waiter{-1};
    std::thread second([&] { waiter = b->lockDevice(5000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // b waits
    a->unlockDevice();
    EXPECT_EQ(a->lockDevice(200), 258);
    second.join();
    EXPECT_EQ(waiter.load(), 0);
    b->unlockDevice();
    EXPECT_EQ(a->lockDevice(0), 0);
    a->unlockDevice();
    bus.unplug(path);
}

// Without a node file the lock is among this process's handles; with one,
// each handle takes flock on its own open of the file, as on a hidraw node,
// so another process holding it keeps every handle out.
TEST(EmulatedBus, NodeFileMakesTheCommandLockOneOtherProcessesTake)
{
    EmulatedBus& bus = EmulatedBus::instance();
    auto endpoint = std::make_shared<EchoEndpoint>();
    const std::string path = bus.plug(endpoint);
    auto inProcess = bus.open(path);
    ASSERT_TRUE(inProcess);

    const std::filesystem::path folder = tf_test::OwnTempFolder("tf-emulated-node-");
    const std::string node = (folder / "node").string();
    std::FILE* f = std::fopen(node.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    endpoint->setNodeFile(node);
    auto a = bus.open(path);
    auto b = bus.open(path);
    ASSERT_TRUE(a && b);
    {
        tf_test::LockHolder other(node);
        ASSERT_TRUE(other.held());
        EXPECT_EQ(a->lockDevice(50), 258);
        EXPECT_EQ(inProcess->lockDevice(0), 0); // opened before: the process's own lock
        inProcess->unlockDevice();
    }
    EXPECT_EQ(a->lockDevice(0), 0);
    EXPECT_EQ(b->lockDevice(20), 258);
    a->unlockDevice();
    EXPECT_EQ(b->lockDevice(0), 0);
    b.reset(); // closing drops it
    EXPECT_EQ(a->lockDevice(0), 0);
    a->unlockDevice();

    // A node file that cannot be opened gives no lock, never an unserialised one.
    endpoint->setNodeFile(node + "-missing");
    auto c = bus.open(path);
    EXPECT_EQ(c->lockDevice(0), -99);
    bus.unplug(path);
    std::filesystem::remove_all(folder);
}

// A lock wait the waiting thread's job gives up ends with 259 and takes no
// lock, even one freed right after the Cancel; with the job's scope gone,
// the thread's next wait is a plain one again. Both kinds of lock.
TEST(EmulatedBus, AGivenUpLockWaitTakesNothingAndEndsWithItsJob)
{
    for (const bool withNode : {false, true}) {
        SCOPED_TRACE(withNode ? "node file" : "in-process lock");
        EmulatedBus& bus = EmulatedBus::instance();
        auto endpoint = std::make_shared<EchoEndpoint>();
        const std::string path = bus.plug(endpoint);
        const std::filesystem::path folder = tf_test::OwnTempFolder("tf-emulated-giveup-");
        const std::string node = (folder / "node").string();
        if (withNode) {
            std::FILE* f = std::fopen(node.c_str(), "w");
            ASSERT_TRUE(f);
            std::fclose(f);
            endpoint->setNodeFile(node);
        }
        auto holder = bus.open(path);
        auto waiter = bus.open(path);
        ASSERT_TRUE(holder && waiter);
        ASSERT_EQ(holder->lockDevice(0), 0);
        std::atomic<bool> cancel{false};
        std::atomic<int> waited{-1};
        std::thread job([&] {
            {
                const LockWaitGiveUp scope(cancel);
                EXPECT_EQ(LockWaitGiveUp::current(), &cancel);
                waited = waiter->lockDevice(20000);
            }
            EXPECT_EQ(LockWaitGiveUp::current(), nullptr) << "the job's end leaves its cancel behind";
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the job waits
        cancel = true;
        holder->unlockDevice(); // freed after the Cancel: still not taken
        job.join();
        EXPECT_EQ(waited.load(), 259);
        EXPECT_EQ(holder->lockDevice(0), 0) << "the given-up wait took the lock";
        holder->unlockDevice();
        // A thread without a scope waits as before.
        EXPECT_EQ(waiter->lockDevice(0), 0);
        waiter->unlockDevice();
        bus.unplug(path);
        std::filesystem::remove_all(folder);
    }
}

// The one test of TOUCHFRAME_EMULATE: set, even empty, means the emulated
// bus (with no frame when empty), as the programs' backend chooses it.
TEST(EmulatedBus, FramesAreEmulatedWhenTheVariableIsSetEvenEmpty)
{
    const char* before = std::getenv("TOUCHFRAME_EMULATE");
    const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
    const struct {
        const char* value;
        bool emulated;
    } cases[] = {{nullptr, false}, {"", true}, {"new:Lindquay-70", true}, {"bad entry", true}};
    for (const auto& c : cases) {
        if (c.value)
            ::setenv("TOUCHFRAME_EMULATE", c.value, 1);
        else
            ::unsetenv("TOUCHFRAME_EMULATE");
        EXPECT_EQ(platform::hid::FramesEmulated(), c.emulated) << (c.value ? c.value : "unset");
    }
    if (kept)
        ::setenv("TOUCHFRAME_EMULATE", kept->c_str(), 1);
    else
        ::unsetenv("TOUCHFRAME_EMULATE");
}
