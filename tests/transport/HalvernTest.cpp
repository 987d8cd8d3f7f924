#include <gtest/gtest.h>

#include "Halvern.h"
#include "HalvernInternal.h"
#include "PacketProtocol.h"
#include "emulator/firstline/FirstLineFrame.h"
#include "platform/hid/EmulatedBus.h"
#include "platform/hid/InterfaceThread.h"
#include "../support/PlugBackAtOnce.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <numeric>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace emulator::firstline;
using platform::hid::DeviceInfo;
using platform::hid::EmulatedBus;
using platform::hid::EmulatedEndpoint;

namespace {

// Answers with the request reversed, or with `answerSize` counting bytes
// when set; records what it was asked.
class EchoDevice : public FirstLineDevice {
public:
    Answer handle(uint8_t command, std::span<const uint8_t> request) override
    {
        lastCommand = command;
        lastRequest.assign(request.begin(), request.end());
        Answer a;
        a.code = command;
        if (answerSize) {
            a.data.resize(answerSize);
            std::iota(a.data.begin(), a.data.end(), uint8_t(3));
        } else {
            a.data.assign(request.rbegin(), request.rend());
        }
        return a;
    }
    uint8_t lastCommand = 0;
    std::vector<uint8_t> lastRequest;
    size_t answerSize = 0;
};

// An interface that keeps the raw output reports and answers from a script.
class WireEndpoint : public EmulatedEndpoint {
public:
    explicit WireEndpoint(DeviceInfo info) : EmulatedEndpoint(std::move(info)) {}
    void onOutputReport(std::span<const uint8_t> report) override
    {
        std::vector<std::vector<uint8_t>> answer;
        {
            std::lock_guard g(m);
            written.emplace_back(report.begin(), report.end());
            answer.swap(script);
        }
        for (auto& r : answer)
            sendInputReport(r);
    }
    std::mutex m;
    std::vector<std::vector<uint8_t>> written;
    std::vector<std::vector<uint8_t>> script; // sent after the next output report
};

DeviceInfo frameInfo(const std::string& manufacturer, uint16_t vid = 0x1FF7, uint16_t pid = 0x0013, uint16_t len = 64,
                     uint16_t page = 0xFF00)
{
    DeviceInfo i;
    i.vendorId = vid;
    i.productId = pid;
    i.manufacturer = std::u16string(manufacturer.begin(), manufacturer.end());
    i.usagePage = page;
    i.inputReportLength = i.outputReportLength = len;
    i.outputReportId = 5;
    return i;
}

using platform::hid::IoResult;

// The emulated bus through a backend that sends no change events (hidraw
// without a udev monitor), whose nodes can be locked or not (as a node
// flock refuses).
class QuietBackend final : public platform::hid::Backend {
public:
    explicit QuietBackend(bool lockable = true) : lockable_(lockable) {}
    class Handle final : public platform::hid::Device {
    public:
        Handle(std::unique_ptr<platform::hid::Device> d, bool lockable) : d_(std::move(d)), lockable_(lockable) {}
        const DeviceInfo& info() const override { return d_->info(); }
        IoResult writeReport(std::span<const uint8_t> r, int t) override { return d_->writeReport(r, t); }
        IoResult readReport(std::span<uint8_t> b, size_t& n, int t) override { return d_->readReport(b, n, t); }
        IoResult getFeature(std::span<uint8_t> b, size_t& n) override { return d_->getFeature(b, n); }
        IoResult setFeature(std::span<const uint8_t> r) override { return d_->setFeature(r); }
        void flushInput() override { d_->flushInput(); }
        int lockDevice(int t) override { return lockable_ ? d_->lockDevice(t) : Device::lockDevice(t); }
        void unlockDevice() override
        {
            if (lockable_)
                d_->unlockDevice();
        }
        bool removed() override { return d_->removed(); }

    private:
        std::unique_ptr<platform::hid::Device> d_;
        bool lockable_;
    };
    std::vector<DeviceInfo> enumerate() override { return EmulatedBus::instance().enumerate(); }
    std::unique_ptr<platform::hid::Device> open(const std::string& path) override
    {
        auto d = EmulatedBus::instance().open(path);
        return d ? std::make_unique<Handle>(std::move(d), lockable_) : nullptr;
    }
    int addChangeListener(ChangeListener) override { return 0; }
    void removeChangeListener(int) override {}

private:
    bool lockable_;
};

class HalvernTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::hid::setDefaultBackend(&bus());
        halvern::testing::setLockWaitMs(0);
        halvern::testing::setReadTimeoutMs(0);
        EXPECT_EQ(VZ_Dev_Close(), 0);
        bus().unplugAll();
    }
    void TearDown() override
    {
        EXPECT_EQ(VZ_Register(nullptr, nullptr), 0);
        EXPECT_EQ(VZ_Dev_Close(), 0);
        bus().unplugAll();
        bus().setPathNumbering(EmulatedBus::PathNumbering::LowestFree);
        halvern::testing::setLockWaitMs(0);
    }
    static EmulatedBus& bus() { return EmulatedBus::instance(); }

    std::shared_ptr<FirstLineFrame> plugFrame(Generation g, const std::string& manufacturer, EchoDevice** device = nullptr,
                                              uint16_t vid = 0x1FF7, const std::string& serial = {})
    {
        FrameConfig c;
        c.generation = g;
        c.manufacturer = manufacturer;
        c.vendorId = vid;
        c.serial = serial;
        auto dev = std::make_unique<EchoDevice>();
        if (device)
            *device = dev.get();
        auto f = std::make_shared<FirstLineFrame>(c, std::move(dev));
        bus().plug(f);
        return f;
    }

    static int deviceType() { return VZ_Dev_Command(0, nullptr, nullptr); }
    // The next command reaches `comes` (status 0) when `taken`, else fails
    // with `notTaken` (no frame); frame 0 and the twin, if any, take nothing
    // in either case.
    static void expectNextCommand(bool taken, FirstLineFrame& comes, FirstLineFrame& zero, FirstLineFrame* twin,
                                  int notTaken = protocol::kErrNoDevice)
    {
        const int before = comes.requestsTaken(), zeroBefore = zero.requestsTaken();
        const int twinBefore = twin ? twin->requestsTaken() : 0;
        uint8_t data[2048] = {};
        int len = 0;
        EXPECT_EQ(VZ_Dev_Command(63, data, &len), taken ? 0 : notTaken);
        EXPECT_EQ(comes.requestsTaken() - before, taken ? 1 : 0);
        EXPECT_EQ(zero.requestsTaken(), zeroBefore) << "frame 0 took the frame's place";
        if (twin) {
            EXPECT_EQ(twin->requestsTaken(), twinBefore) << "its twin took the frame's place";
        }
    }
    static int isNew()
    {
        uint8_t n = 99;
        const int rc = VZ_Dev_isNewVersion(&n);
        return rc == 0 ? n : rc;
    }
};

} // namespace

TEST(HalvernAdmission, TableOfInterfaces)
{
    struct Case {
        const char* name;
        DeviceInfo info;
        bool admitted;
        int type;
        bool newGeneration;
    };
    const Case cases[] = {
        {"listed vendor, 65-byte reports", frameInfo("Touch p503", 0x1FF7, 0x0013, 65), false, 0, false},
        {"vendor page, usage 0, foreign vendor", frameInfo("Touch p503", 0x1234, 0x0001, 64), true, 21, false},
        {"foreign vendor, other page", frameInfo("Touch p503", 0x1234, 0x0001, 64, 0x0D), false, 0, false},
        {"vendor 0x285F any product, other page", frameInfo("Lindquay-70", 0x285F, 0x7777, 64, 0x0D), true, 70, true},
        {"vendor 0x1FF7 other product, other page", frameInfo("Lindquay-70", 0x1FF7, 0x0014, 64, 0x0D), false, 0, false},
        {"old and new pattern: old", frameInfo("Touch p503 Lindquay-70"), true, 21, false},
        {"hex pattern", frameInfo("x Touch DEV1A y"), true, 26, false},
        {"last hex pattern", frameInfo("Touch DEV2F"), true, 47, false},
        {"QEV L", frameInfo("Touchscreen QEV L size"), true, 132, false},
        {"Palvox", frameInfo("By Palvox"), true, 3, false},
        {"p903", frameInfo("Touch p903"), true, 25, false},
        {"Lindquay-61", frameInfo("Lindquay-61"), true, 61, true},
        {"Lindquay-60 is not listed", frameInfo("Lindquay-60"), false, 0, false},
        {"patterns are case-sensitive", frameInfo("touch p503"), false, 0, false},
        {"no capabilities", frameInfo("Touch p503", 0x1FF7, 0x0013, 0), false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        halvern::Classification cl;
        ASSERT_EQ(halvern::admit(c.info, cl), c.admitted);
        if (c.admitted) {
            EXPECT_EQ(cl.type, c.type);
            EXPECT_EQ(cl.newGeneration, c.newGeneration);
        }
    }
}

TEST_F(HalvernTest, ScanListsAdmittedFramesAndKeepsTheFirstOpen)
{
    bus().plug(std::make_shared<WireEndpoint>(frameInfo("Unknown maker")));  // takes no number
    plugFrame(Generation::Old, "Touch p503");
    bus().plug(std::make_shared<WireEndpoint>(frameInfo("Touch p303", 0x1FF7, 0x0013, 0))); // no capabilities
    plugFrame(Generation::New, "Lindquay-70", nullptr, 0x285F);
    plugFrame(Generation::Old, "Touch DEV1A");

    uint8_t list[50] = {};
    uint8_t count = 0;
    ASSERT_EQ(VZ_Dev_Scan(list, &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[1], 1);
    EXPECT_EQ(list[2], 2);
    EXPECT_EQ(deviceType(), 21);
    EXPECT_EQ(isNew(), 0);

    // Opening while a frame is open keeps the open one.
    EXPECT_EQ(VZ_Dev_Close(), 0);
    ASSERT_EQ(VZ_Dev_Open(1), 0);
    EXPECT_EQ(VZ_Dev_Open(0), 0);
    EXPECT_EQ(deviceType(), 70);
    EXPECT_EQ(isNew(), 1);

    // The ids of the frame opened last survive its closing.
    EXPECT_EQ(VZ_Dev_Close(), 0);
    EXPECT_EQ(isNew(), -1);
    uint16_t ids[2] = {};
    EXPECT_EQ(VZ_Dev_GetInfo(ids), 0);
    EXPECT_EQ(ids[0], 0x285F);
    EXPECT_EQ(ids[1], 0x0013);

    EXPECT_EQ(VZ_Dev_Open(3), -1);
    EXPECT_EQ(VZ_Dev_Open(-1), -1);
    EXPECT_EQ(isNew(), -1);
}

TEST_F(HalvernTest, ScanWithoutFramesLeavesOutputsAlone)
{
    uint8_t list[50];
    std::fill(std::begin(list), std::end(list), 0xAB);
    uint8_t count = 0xCD;
    EXPECT_EQ(VZ_Dev_Scan(list, &count), -1);
    EXPECT_EQ(count, 0xCD);
    EXPECT_EQ(list[0], 0xAB);
    EXPECT_EQ(VZ_Dev_Command(0, nullptr, nullptr), -1);
}

TEST_F(HalvernTest, ScanStopsListingAtFifty)
{
    for (int i = 0; i < 55; ++i)
        bus().plug(std::make_shared<WireEndpoint>(frameInfo("Touch p503")));
    uint8_t list[64];
    std::fill(std::begin(list), std::end(list), 0xAB);
    uint8_t count = 0;
    ASSERT_EQ(VZ_Dev_Scan(list, &count), 0);
    EXPECT_EQ(count, 50);
    EXPECT_EQ(list[49], 49);
    EXPECT_EQ(list[50], 0xAB);
}

TEST_F(HalvernTest, WirePacketsOfBothGenerations)
{
    const auto& table = protocol::protocolConstants().packetScramble;
    for (bool old : {true, false}) {
        SCOPED_TRACE(old);
        bus().unplugAll();
        EXPECT_EQ(VZ_Dev_Close(), 0);
        auto wire = std::make_shared<WireEndpoint>(frameInfo(old ? "Touch p503" : "Lindquay-70"));
        bus().plug(wire);
        // The frame answers command 45 with the bytes 1, 2 (answer code 45).
        protocol::Report answer;
        const uint8_t answerBytes[2] = {1, 2};
        protocol::buildPacket(45, answer, answerBytes, false, !old);
        // Real frames scramble every byte behind the header too.
        if (old)
            for (size_t i = 6; i < 64; ++i)
                answer[i] ^= table[i];
        wire->script.push_back(std::vector<uint8_t>(answer.begin(), answer.end()));

        uint8_t data[2048] = {7};
        int len = 1;
        ASSERT_EQ(VZ_Dev_Command(45, data, &len), 0);
        EXPECT_EQ(len, 2);
        EXPECT_EQ(data[0], 1);
        EXPECT_EQ(data[1], 2);

        ASSERT_EQ(wire->written.size(), 1u);
        const auto& w = wire->written[0];
        const uint8_t plain[5] = {5, 45, 1, 7, 0x2E};
        EXPECT_EQ(w[0], 5);
        for (size_t i = 1; i < 64; ++i)
            EXPECT_EQ(w[i], i < 5 ? uint8_t(plain[i] ^ (old ? table[i] : 0)) : 0) << i;
    }
}

TEST_F(HalvernTest, LongMessagesRoundTripThroughTheEmulatedFrame)
{
    for (Generation g : {Generation::Old, Generation::New}) {
        bus().unplugAll();
        EXPECT_EQ(VZ_Dev_Close(), 0);
        EchoDevice* dev = nullptr;
        plugFrame(g, g == Generation::Old ? "Touch p503" : "Lindquay-70", &dev);
        for (size_t n : {0u, 1u, 59u, 61u, 121u, 2048u}) {
            SCOPED_TRACE(n);
            uint8_t data[2048];
            std::iota(data, data + n, uint8_t(n));
            std::vector<uint8_t> sent(data, data + n);
            int len = static_cast<int>(n);
            ASSERT_EQ(VZ_Dev_Command(51, data, &len), 0);
            EXPECT_EQ(dev->lastCommand, 51);
            EXPECT_EQ(dev->lastRequest, sent);
            ASSERT_EQ(len, static_cast<int>(n));
            EXPECT_TRUE(std::equal(sent.rbegin(), sent.rend(), data));
        }
        // Command 0 with pointers goes to the frame like any other.
        uint8_t data[2048] = {};
        int len = 0;
        ASSERT_EQ(VZ_Dev_Command(0, data, &len), 0);
        EXPECT_EQ(dev->lastCommand, 0);
    }
}

TEST_F(HalvernTest, AnswerErrorsCloseTheFrameAndTheNextCommandReopensIt)
{
    struct Case {
        Fault fault;
        int expect;
    };
    const Case cases[] = {
        {Fault::WrongAnswerCode, protocol::kErrAnswerHeader},
        {Fault::BadLength, protocol::kErrAnswerHeader},
        {Fault::BadChecksum, protocol::kErrAnswerChecksum},
        {Fault::Silence, protocol::kErrReportIo},
    };
    halvern::testing::setReadTimeoutMs(100);
    EchoDevice* dev = nullptr;
    auto frame = plugFrame(Generation::Old, "Touch p503", &dev);
    dev->answerSize = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        frame->injectFault(c.fault);
        uint8_t data[2048] = {};
        int len = 5;
        EXPECT_EQ(VZ_Dev_Command(42, data, &len), c.expect);
        EXPECT_EQ(len, 0);
        EXPECT_EQ(isNew(), -1);
        len = 0;
        EXPECT_EQ(VZ_Dev_Command(42, data, &len), 0);
        EXPECT_EQ(len, 100);
        EXPECT_EQ(isNew(), 0);
    }
}

TEST_F(HalvernTest, UnplugInTheMiddleFailsAndNoOtherFrameTakesOver)
{
    auto first = plugFrame(Generation::Old, "Touch p503");
    plugFrame(Generation::New, "Lindquay-70");
    ASSERT_EQ(VZ_Dev_Open(0), 0);
    first->injectFault(Fault::UnplugMidTransaction);
    uint8_t data[2048] = {};
    int len = 0;
    EXPECT_EQ(VZ_Dev_Command(42, data, &len), protocol::kErrReportIo);
    EXPECT_EQ(isNew(), -1);
    // Frame 0 is now the other one: neither the next command nor an open
    // takes it in place of the frame that went.
    EXPECT_EQ(VZ_Dev_Command(42, data, &len), protocol::kErrNoDevice);
    EXPECT_EQ(VZ_Dev_Command(42, data, &len), protocol::kErrNoDevice);
    EXPECT_EQ(VZ_Dev_Open(0), protocol::kErrNoDevice);
    EXPECT_EQ(isNew(), -1);
    // The open has said the frame is gone: the next one opens frame 0.
    EXPECT_EQ(VZ_Dev_Open(0), 0);
    EXPECT_EQ(isNew(), 1);
}

// The frame that went, plugged back (a new path), is the choice again when
// it is the one frame alike to it (vendor, product, serial number and
// maker) and was so when it went; beside a twin, or with another serial
// number, the frame that comes is not taken in its place. A frame still at
// its path is that frame, whatever twin is listed before it. Frame 0 stays
// apart.
TEST_F(HalvernTest, AFramePluggedBackIsTakenAgainOnlyByItsSerialNumber)
{
    struct Case {
        const char* name;
        const char* serial;      // of the frame that went
        const char* comesSerial; // of the frame plugged after it; null: the same frame back; "none": nothing
        const char* twin;        // serial number of an alike frame that stays attached; null: none
        bool twinFirst;          // the twin is listed before the frame
        bool released;           // let go on purpose and still attached, not unplugged
        bool taken;
    };
    const Case cases[] = {
        {"SameFrameWithSerial", "A-1", nullptr, nullptr, false, false, true},
        // Without a serial number only the one alike frame can be told again.
        {"SameFrameWithoutSerial", "", nullptr, nullptr, false, false, true},
        {"SameFrameWithoutSerialBesideItsTwin", "", nullptr, "", false, false, false},
        {"GoneBesideItsTwin", "", "none", "", false, false, false},
        {"OtherFrameOtherSerial", "A-1", "B-2", nullptr, false, false, false},
        {"OtherFrameWithoutSerial", "A-1", "", nullptr, false, false, false},
        // Two frames that carry one serial number are twins like any others.
        {"SameFrameBesideATwinOfItsSerial", "A-1", nullptr, "A-1", true, false, false},
        {"StillAttachedBehindATwinOfItsSerial", "A-1", nullptr, "A-1", true, true, true},
        {"StillAttachedBehindATwinWithoutSerial", "", nullptr, "", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(VZ_Dev_Close(), 0);
        bus().unplugAll();
        auto zero = plugFrame(Generation::Old, "Touch p503");
        const auto plugTwin = [&] { return plugFrame(Generation::New, "Lindquay-70", nullptr, 0x1FF7, c.twin); };
        auto twin = c.twin && c.twinFirst ? plugTwin() : nullptr;
        auto chosen = plugFrame(Generation::New, "Lindquay-70", nullptr, 0x1FF7, c.serial);
        if (c.twin && !c.twinFirst)
            twin = plugTwin();
        ASSERT_EQ(VZ_Dev_Open(c.twinFirst ? 2 : 1), 0);
        uint8_t data[2048] = {};
        int len = 0;
        if (c.released) {
            EXPECT_EQ(VZ_Dev_Release(), 0);
        } else {
            chosen->injectFault(Fault::UnplugMidTransaction);
            EXPECT_EQ(VZ_Dev_Command(63, data, &len), protocol::kErrReportIo);
        }
        const bool none = c.comesSerial && std::string(c.comesSerial) == "none";
        auto comes = c.comesSerial && !none ? plugFrame(Generation::New, "Lindquay-70", nullptr, 0x1FF7, c.comesSerial)
                                            : chosen;
        if (!c.comesSerial && !c.released)
            bus().plug(chosen);
        expectNextCommand(c.taken, *comes, *zero, twin.get());
    }
}

// The chosen frame leaves; a frame comes (another, or the same one back) and
// the kernel gives it the freed path, or (counting up) a new one. A path
// whose node left names that frame no more: the frame that comes is the
// chosen one only by its serial number, or by the twin rule where that tells
// nothing (the one frame alike, and it was so when the chosen one left).
// Whether the loss was noticed by a command before the frame came, or only
// after, changes nothing: a command that meets the loss before anything of
// it went out goes to the chosen frame when it is back. Each row runs over
// the bus, which says its changes, and over a backend that says none (the
// loss is then judged by the command that meets it): a frame at the freed
// path came after the leaving, so it is no twin; one at another path may
// have been plugged beside the chosen frame unheard, so a frame back there
// before a command noticed is not taken.
TEST_F(HalvernTest, AFrameIsTheChosenOneByWhoItIsNeverByItsPath)
{
    using Numbering = EmulatedBus::PathNumbering;
    struct Case {
        const char* name;
        const char* serial; // of the chosen frame
        const char* twin;   // serial of an alike frame attached beside it; null: none
        int twinLeaves;     // the twin is unplugged: 1 after the chosen one, -1 before; 0 stays
        const char* comes;  // serial of the frame that comes; null: the chosen one back
        bool noticedBefore; // a command met the loss before the frame came
        bool taken;
        bool twinAfterChoice = false; // the twin is plugged once the frame was chosen
        bool nothingComes = false;
    };
    const Case cases[] = {
        {"AnotherWithoutSerialBesideATwin", "", "", 0, "", false, false},
        {"AnotherWithoutSerialBesideATwinNoticed", "", "", 0, "", true, false},
        {"AnotherOfABatchSerialBesideATwin", "LOT-7", "LOT-7", 0, "LOT-7", false, false},
        {"AnotherWithoutSerialTheTwinGoneMeanwhile", "", "", 1, "", false, false},
        {"AnotherOfABatchSerialTheTwinGoneMeanwhile", "LOT-7", "LOT-7", 1, "LOT-7", true, false},
        // Which of the two comes back, the twin or the chosen one, is unknown.
        {"AnotherWithoutSerialTheTwinGoneBefore", "", "", -1, "", false, false},
        {"AnotherWithAnotherSerial", "A-1", nullptr, 0, "B-2", false, false},
        {"AnotherWithoutSerialForOneWithSerial", "A-1", nullptr, 0, "", false, false},
        {"SameWithSerial", "A-1", nullptr, 0, nullptr, false, true},
        {"SameWithSerialNoticed", "A-1", nullptr, 0, nullptr, true, true},
        {"SameWithSerialBesideAnotherSerial", "A-1", "B-2", 0, nullptr, false, true},
        {"SameWithoutSerialAlone", "", nullptr, 0, nullptr, false, true},
        {"SameWithoutSerialAloneNoticed", "", nullptr, 0, nullptr, true, true},
        {"SameWithoutSerialBesideATwin", "", "", 0, nullptr, false, false},
        {"SameWithoutSerialBesideATwinPluggedAfterTheChoice", "", "", 0, nullptr, false, false, true},
        {"GoneBesideATwinPluggedAfterTheChoice", "", "", 0, nullptr, false, false, true, true},
    };
    QuietBackend quiet;
    for (const bool heard : {true, false})
        for (const Numbering numbering : {Numbering::LowestFree, Numbering::CountUp})
            for (const Case& c : cases) {
                const bool kernel = numbering == Numbering::LowestFree;
                SCOPED_TRACE(std::string(c.name) + (kernel ? " at the freed path" : " at a new path") +
                             (heard ? "" : ", no change events"));
                ASSERT_EQ(VZ_Dev_Close(), 0);
                bus().unplugAll();
                bus().setPathNumbering(numbering);
                platform::hid::setDefaultBackend(heard ? static_cast<platform::hid::Backend*>(&bus()) : &quiet);
                const auto alike = [&](const char* serial) {
                    return plugFrame(Generation::New, "Lindquay-70", nullptr, 0x1FF7, serial);
                };
                auto zero = plugFrame(Generation::Old, "Touch p503");
                auto chosen = alike(c.serial);
                auto twin = c.twin && !c.twinAfterChoice ? alike(c.twin) : nullptr;
                ASSERT_EQ(VZ_Dev_Open(1), 0);
                uint8_t data[2048] = {};
                int len = 0;
                ASSERT_EQ(VZ_Dev_Command(63, data, &len), 0);
                ASSERT_EQ(chosen->requestsTaken(), 1);
                if (c.twinAfterChoice)
                    twin = alike(c.twin);
                const std::string path = chosen->info().path;
                const auto twinLeaves = [&] {
                    twin->unplug();
                    twin = nullptr;
                };
                if (c.twinLeaves < 0)
                    twinLeaves();
                chosen->unplug();
                if (c.twinLeaves > 0)
                    twinLeaves();
                if (c.noticedBefore) {
                    len = 0;
                    EXPECT_EQ(VZ_Dev_Command(63, data, &len), protocol::kErrReportIo);
                }
                auto comes = c.comes ? alike(c.comes) : chosen;
                if (!c.comes && !c.nothingComes)
                    bus().plug(chosen);
                if (!c.nothingComes) {
                    EXPECT_EQ(comes->info().path == path, kernel);
                }
                const bool taken = c.taken && (heard || kernel || c.comes || c.noticedBefore);
                // The command that meets the loss had sent nothing: it goes to
                // the chosen frame back, or says the loss.
                if (!c.noticedBefore)
                    expectNextCommand(taken, *comes, *zero, twin.get(), protocol::kErrReportIo);
                expectNextCommand(taken, *comes, *zero, twin.get());
            }
    platform::hid::setDefaultBackend(&bus());
}

// A frame that leaves after the first packet of a long request and is back
// at once: the frame may have taken that packet, so the rest of the request
// is never sent again to the frame back (nor to any other).
TEST_F(HalvernTest, ARequestCutByARemovalIsNeverSentAgain)
{
    class LeavingEndpoint : public WireEndpoint {
    public:
        using WireEndpoint::WireEndpoint;
        void onOutputReport(std::span<const uint8_t> report) override
        {
            WireEndpoint::onOutputReport(report);
            if (!left.exchange(true))
                unplug();
        }
        std::atomic<bool> left{false};
    };
    for (const char* serial : {"A-1", ""}) {
        SCOPED_TRACE(*serial ? "with a serial number" : "without one, alone");
        ASSERT_EQ(VZ_Dev_Close(), 0);
        bus().unplugAll();
        DeviceInfo info = frameInfo("Touch p503");
        info.serialNumber = std::u16string(serial, serial + std::strlen(serial));
        auto frame = std::make_shared<LeavingEndpoint>(info);
        bus().plug(frame);
        ASSERT_EQ(VZ_Dev_Open(0), 0);
        tf_test::PlugBackAtOnce back(frame);
        uint8_t data[2048] = {};
        int len = 100; // two packets
        EXPECT_EQ(VZ_Dev_Command(42, data, &len), protocol::kErrReportIo);
        EXPECT_TRUE(back.back());
        std::lock_guard g(frame->m);
        EXPECT_EQ(frame->written.size(), 1u) << "the request went out again";
    }
}

// A release (the frame restarts) keeps the frame as the choice: back under
// a new path it is taken again; not back, a command gives -1 and frame 0
// takes nothing. A close gives the choice up: frame 0 again.
TEST_F(HalvernTest, AReleasedFrameIsTheChoiceUntilAClose)
{
    for (const bool back : {true, false}) {
        SCOPED_TRACE(back ? "Back" : "NotBack");
        ASSERT_EQ(VZ_Dev_Close(), 0);
        bus().unplugAll();
        auto zero = plugFrame(Generation::Old, "Touch p503");
        auto chosen = plugFrame(Generation::New, "Lindquay-70", nullptr, 0x1FF7, "A-1");
        ASSERT_EQ(VZ_Dev_Open(1), 0);
        EXPECT_EQ(VZ_Dev_Release(), 0);
        chosen->unplug();
        if (back)
            bus().plug(chosen);
        const int before = chosen->requestsTaken(), zeroBefore = zero->requestsTaken();
        uint8_t data[2048] = {};
        int len = 0;
        EXPECT_EQ(VZ_Dev_Command(63, data, &len), back ? 0 : protocol::kErrNoDevice);
        EXPECT_EQ(chosen->requestsTaken() - before, back ? 1 : 0);
        EXPECT_EQ(zero->requestsTaken(), zeroBefore) << "frame 0 took the released frame's place";
        EXPECT_EQ(VZ_Dev_Close(), 0);
        len = 0;
        EXPECT_EQ(VZ_Dev_Command(63, data, &len), 0);
        EXPECT_EQ(zero->requestsTaken(), zeroBefore + 1) << "after a close, frame 0 again";
    }
}

// A lock wait the user gives up is no lost frame: it stays open (the
// generation query still answers) and the next command goes to it.
TEST_F(HalvernTest, AGivenUpLockWaitKeepsTheFrame)
{
    auto zero = plugFrame(Generation::Old, "Touch p503");
    auto chosen = plugFrame(Generation::New, "Lindquay-70", nullptr, 0x1FF7, "A-1");
    ASSERT_EQ(VZ_Dev_Open(1), 0);
    // Another program's handle holds the frame's lock.
    auto other = bus().open(chosen->info().path);
    ASSERT_TRUE(other);
    ASSERT_EQ(other->lockDevice(0), 0);
    uint8_t data[2048] = {};
    int len = 0;
    {
        const std::atomic<bool> givenUp{true};
        platform::hid::LockWaitGiveUp job(givenUp);
        EXPECT_EQ(VZ_Dev_Command(42, data, &len), protocol::kLockGivenUp);
    }
    EXPECT_EQ(isNew(), 1) << "the frame was let go";
    other->unlockDevice();
    len = 0;
    EXPECT_EQ(VZ_Dev_Command(42, data, &len), 0);
    EXPECT_EQ(chosen->requestsTaken(), 1);
    EXPECT_EQ(zero->requestsTaken(), 0);
}

// No export runs on the interface thread: each ends the program there with
// its name, before anything reaches the frame.
TEST_F(HalvernTest, EveryExportIsRefusedOnTheInterfaceThread)
{
    static uint8_t buffer[2048];
    static uint16_t ids[2];
    static uint8_t byte;
    static int len;
    struct Export {
        const char* name;
        std::function<int()> run;
    };
    const Export exports[] = {
        {"VZ_Dev_Open", [] { return VZ_Dev_Open(0); }},
        {"VZ_Dev_Close", [] { return VZ_Dev_Close(); }},
        {"VZ_Dev_Release", [] { return VZ_Dev_Release(); }},
        {"VZ_Dev_GetInfo", [] { return VZ_Dev_GetInfo(ids); }},
        {"VZ_Dev_Scan", [] { return VZ_Dev_Scan(buffer, &byte); }},
        {"VZ_Dev_isNewVersion", [] { return VZ_Dev_isNewVersion(&byte); }},
        {"VZ_Dev_Command", [] { return VZ_Dev_Command(42, buffer, &len); }},
        {"VZ_Register", [] { return VZ_Register(nullptr, nullptr); }},
        {"VZ_Direct_Write", [] { return VZ_Direct_Write(buffer); }},
    };
    plugFrame(Generation::Old, "Touch p503");
    for (const auto& e : exports) {
        EXPECT_DEATH(
            {
                platform::hid::SetInterfaceThread();
                (void)e.run();
            },
            std::string("frame command ") + e.name + " on the interface thread")
            << e.name;
    }
    // Another thread is the interface thread: the export runs here.
    std::thread([] { platform::hid::SetInterfaceThread(); }).join();
    EXPECT_EQ(VZ_Dev_Open(0), 0);
    platform::hid::SetInterfaceThread(std::thread::id{});
}

TEST_F(HalvernTest, TooLongRequestFailsBeforeAnythingIsSent)
{
    auto frame = plugFrame(Generation::New, "Lindquay-70");
    ASSERT_EQ(VZ_Dev_Open(0), 0);
    uint8_t data[2049] = {};
    for (int bad : {2049, -1}) {
        int len = bad;
        EXPECT_EQ(VZ_Dev_Command(51, data, &len), protocol::kErrRequestTooLong);
        EXPECT_EQ(len, bad);
        EXPECT_EQ(isNew(), -1);
    }
    EXPECT_EQ(frame->requestsTaken(), 0);
}

TEST_F(HalvernTest, AnswerLongerThanTheBufferIsRefused)
{
    auto wire = std::make_shared<WireEndpoint>(frameInfo("Lindquay-70"));
    bus().plug(wire);
    // 35 full packets with the more bit: 2100 bytes, beyond the 2048 of the buffer.
    std::vector<uint8_t> big(2100, 0x5A);
    protocol::forEachPacket(50, std::span<const uint8_t>(big.data(), 2100), true, protocol::protocolConstants(),
                            [&](protocol::Report& p) {
                                wire->script.emplace_back(p.begin(), p.end());
                                return 0;
                            });
    std::vector<uint8_t> storage(2048 + 64, 0xEE);
    int len = 0;
    EXPECT_EQ(VZ_Dev_Command(50, storage.data(), &len), protocol::kErrAnswerHeader);
    EXPECT_EQ(len, 0);
    for (size_t i = 2048; i < storage.size(); ++i)
        ASSERT_EQ(storage[i], 0xEE) << i;
}

// The lock is the frame's own: a holder with another runtime folder (another
// user, root, another session) still keeps every other command out.
TEST_F(HalvernTest, FrameLockHeldElsewhereGives258WhateverTheRuntimeFolder)
{
    ::setenv("XDG_RUNTIME_DIR", "/tmp/tf-runtime-a", 1);
    auto frame = plugFrame(Generation::Old, "Touch p503");
    ASSERT_EQ(VZ_Dev_Open(0), 0);
    // Another program's open handle of the same frame, holding its lock.
    auto other = bus().open(bus().enumerate().at(0).path);
    ASSERT_TRUE(other);
    std::thread([&] {
        ::setenv("XDG_RUNTIME_DIR", "/tmp/tf-runtime-b", 1);
        EXPECT_EQ(other->lockDevice(0), 0);
    }).join();
    EXPECT_EQ(halvern::testing::lockWaitMs(), 5000); // the bound every command waits
    halvern::testing::setLockWaitMs(100);
    uint8_t data[2048] = {};
    int len = 0;
    EXPECT_EQ(VZ_Dev_Command(42, data, &len), 258);
    EXPECT_EQ(isNew(), 0) << "a lock another program holds leaves the frame open";
    EXPECT_EQ(frame->requestsTaken(), 0);

    // A waiting command goes on once the holder lets go.
    halvern::testing::setLockWaitMs(0);
    std::atomic<int> rc{1};
    std::thread waiter([&] {
        int n = 0;
        rc = VZ_Dev_Command(42, data, &n);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(frame->requestsTaken(), 0);
    other->unlockDevice();
    waiter.join();
    EXPECT_EQ(rc.load(), 0);
    EXPECT_EQ(frame->requestsTaken(), 1);
    // Released after the transaction: the other program gets it at once.
    EXPECT_EQ(other->lockDevice(0), 0);
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(HalvernTest, ReaderThreadDeliversReportsUntilStopped)
{
    EXPECT_EQ(VZ_Register(nullptr, nullptr), 0);
    auto frame = plugFrame(Generation::New, "Lindquay-70");
    ASSERT_EQ(VZ_Dev_Open(0), 0);
    struct Seen {
        std::mutex m;
        std::vector<std::vector<uint8_t>> reports;
    } seen;
    auto callback = [](void* user, const uint8_t* report, int length) {
        auto* s = static_cast<Seen*>(user);
        std::lock_guard g(s->m);
        s->reports.emplace_back(report, report + length);
    };
    ASSERT_EQ(VZ_Register(callback, &seen), 0);
    const uint8_t touch[5] = {7, 0x10, 0x00, 0x20, 0x00};
    frame->sendRaw(touch);
    frame->sendRaw(touch);
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard g(seen.m);
            if (seen.reports.size() == 2)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(VZ_Register(nullptr, nullptr), 0);
    std::lock_guard g(seen.m);
    ASSERT_EQ(seen.reports.size(), 2u);
    EXPECT_EQ(seen.reports[0].size(), 64u);
    EXPECT_EQ(seen.reports[0][0], 5);
    EXPECT_EQ(seen.reports[0][1], 7);
    EXPECT_EQ(seen.reports[0][4], 0x20);
    // Stopped: later reports reach nobody.
    seen.reports.clear();
    frame->sendRaw(touch);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(seen.reports.empty());
}

TEST_F(HalvernTest, DirectWriteSendsTheReportAsGiven)
{
    uint8_t report[64];
    std::iota(report, report + 64, uint8_t(100));
    EXPECT_EQ(VZ_Direct_Write(report), protocol::kErrReportIo);
    auto wire = std::make_shared<WireEndpoint>(frameInfo("Touch p503"));
    bus().plug(wire);
    ASSERT_EQ(VZ_Dev_Open(0), 0);
    ASSERT_EQ(VZ_Direct_Write(report), 0);
    ASSERT_EQ(wire->written.size(), 1u);
    EXPECT_EQ(wire->written[0][0], 5);
    EXPECT_TRUE(std::equal(report + 1, report + 64, wire->written[0].begin() + 1));
}

TEST_F(HalvernTest, FrameThatCannotBeLockedGivesMinus99AndGetsNoRequest)
{
    auto frame = plugFrame(Generation::New, "Lindquay-70");
    QuietBackend backend(false);
    platform::hid::setDefaultBackend(&backend);
    uint8_t data[2048] = {};
    int len = 0;
    EXPECT_EQ(VZ_Dev_Command(42, data, &len), protocol::kErrLockObject);
    EXPECT_EQ(frame->requestsTaken(), 0);
    EXPECT_EQ(isNew(), -1);
    EXPECT_EQ(VZ_Dev_Close(), 0);
    platform::hid::setDefaultBackend(&bus());
}

TEST_F(HalvernTest, EmulatedFrameDropsBadPacketsAndKeepsWholeMessages)
{
    EchoDevice* dev = nullptr;
    auto frame = plugFrame(Generation::Old, "Touch p503", &dev);
    auto handle = bus().open(frame->info().path);
    ASSERT_TRUE(handle);
    protocol::Report p;
    const uint8_t payload[60] = {1, 2, 3};
    // First half of a two-packet request, then a packet with a bad checksum.
    protocol::buildPacket(51, p, payload, true, false);
    ASSERT_EQ(handle->writeReport(p, 90), platform::hid::IoResult::Ok);
    protocol::buildPacket(51, p, payload, false, false);
    p[4] ^= 0x40;
    ASSERT_EQ(handle->writeReport(p, 90), platform::hid::IoResult::Ok);
    EXPECT_EQ(frame->packetsRefused(), 1);
    EXPECT_EQ(frame->requestsTaken(), 0);
    uint8_t in[64];
    size_t got = 0;
    EXPECT_EQ(handle->readReport(in, got, 20), platform::hid::IoResult::TimedOut);
    // A fresh whole request goes through.
    uint8_t data[2048] = {9, 8, 7};
    int len = 3;
    ASSERT_EQ(VZ_Dev_Command(51, data, &len), 0);
    EXPECT_EQ(dev->lastRequest, (std::vector<uint8_t>{9, 8, 7}));
}
