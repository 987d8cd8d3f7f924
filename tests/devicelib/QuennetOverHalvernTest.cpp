// libQuennet.so over libHalvern.so and emulated frames on the emulated bus:
// the whole stack, with real packets, scrambling and answer checks.
#include <gtest/gtest.h>

#include "Quennet.h"
#include "emulator/firstline/FrameState.h"
#include "platform/hid/EmulatedBus.h"
#include "platform/hid/InterfaceThread.h"
#include "../support/DynamicSymbols.h"
#include "../support/PlugBackAtOnce.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using emulator::firstline::Answer;
using emulator::firstline::Fault;
using emulator::firstline::FirstLineFrame;
using emulator::firstline::FrameConfig;
using emulator::firstline::FrameState;
using emulator::firstline::Generation;
using platform::hid::EmulatedBus;

namespace emulator::firstline {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of Generation. Failure messages then read old or new.
void PrintTo(Generation g, std::ostream* os) { *os << (g == Generation::Old ? "old" : "new"); }
} // namespace emulator::firstline

namespace {

using Bytes = std::vector<uint8_t>;

// The two sets must be equal, so a helper symbol that leaks out fails the test just as a missing
// name does. A new export has to be added to this list.
TEST(QuennetExports, DynamicSymbolTableHoldsExactlyTheLibraryNames)
{
    const auto names = test_support::DefinedDynamicSymbols(QUENNET_LIBRARY);
    ASSERT_TRUE(names.has_value());
    const std::set<std::string> expected = {
        "VZ_Open", "VZ_Close", "VZ_Release", "VZ_GetDevType", "VZ_GetInform", "VZ_GetTouchPoint", "VZ_GetTouchReport",
        "VZ_SetTouchCalibrate", "VZ_GetScreenParam", "VZ_GetControlParam", "VZ_SetControlParam", "VZ_GetStore",
        "VZ_SetStore", "VZ_GetHardwareStrVersion", "VZ_GetHardwareAsciiVersion", "VZ_GetPair", "VZ_GetArea",
        "VZ_Iap", "VZ_GetIapSta", "VZ_Fct_SetHotKeyBar", "VZ_Fct_GetHotKeyBar", "VZ_Fct_GetDebugInfo",
        "VZ_Fct_GetPointForTrace", "VZ_Fct_GetCalibrateParam", "VZ_GetExtCmd", "VZ_GetAlg", "VZ_GetDevID",
        "VZ_GetDevSubscriptList", "User_TransferCal_Four", "VZ_IsNewVersion", "VZ_OLD_GetControlParam",
        "VZ_OLD_SetControlParam", "VZ_OLD_GetScreenParam", "VZ_OLD_GetTouchReport", "VZ_OLD_SetTouchCalibrate",
        "VZ_OLD_Fct_GetCalibrateParam",
    };
    EXPECT_EQ(*names, expected);
}

// Runs each test below for both generations, with one emulated frame plugged in and opened as
// index 0. The bus is a single shared instance and the library keeps its open frame between calls,
// so both ends of a test close and unplug explicitly.
class QuennetOverHalvern : public ::testing::TestWithParam<Generation> {
protected:
    void SetUp() override
    {
        // The emulated bus goes in before the first library call, so that no call of the test
        // works on another backend.
        platform::hid::setDefaultBackend(&bus());
        // Closing gives up a frame chosen by an earlier test. After a failure, VZ_Open(0) goes
        // back to the frame that was open whatever its index, so without this the open below might
        // look for a frame that is gone.
        EXPECT_EQ(VZ_Close(), 0);
        bus().unplugAll();
        FrameConfig c;
        c.generation = GetParam();
        c.manufacturer = GetParam() == Generation::Old ? "Touch p503" : "Lindquay-70";
        frame_ = std::make_shared<FirstLineFrame>(c, emulator::firstline::makeFrameState(c));
        bus().plug(frame_);
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no body starts
        // without an open frame.
        ASSERT_EQ(VZ_Open(0), 0);
    }
    void TearDown() override
    {
        // The close comes before the unplug, while the frame is still there, and the backend is
        // taken away last, when nothing is open on it.
        EXPECT_EQ(VZ_Close(), 0);
        bus().unplugAll();
        platform::hid::setDefaultBackend(nullptr);
    }
    static EmulatedBus& bus() { return EmulatedBus::instance(); }

    // Hands fn the FrameState behind the frame and returns what fn returns. The cast is to a
    // reference, so a device of another type throws std::bad_cast instead of giving a null pointer
    // to check.
    template <typename Fn>
    auto state(Fn&& fn)
    {
        return frame_->withDevice([&](auto& d) { return fn(dynamic_cast<FrameState&>(d)); });
    }
    bool isNew() const { return GetParam() == Generation::New; }

    std::shared_ptr<FirstLineFrame> frame_;
};

TEST_P(QuennetOverHalvern, IdentityAndInformationBlock)
{
    // 9 is neither of the two valid answers, so a call that returns 0 without writing the flag is
    // caught.
    uint8_t flag = 9;
    ASSERT_EQ(VZ_IsNewVersion(&flag), 0);
    EXPECT_EQ(flag, isNew() ? 1 : 0);
    EXPECT_EQ(VZ_GetDevType(), isNew() ? 70 : 21);
    uint8_t info[VZ_INFO_BLOCK_SIZE];
    ASSERT_EQ(VZ_GetInform(info), 0);
    // The expected block comes from the emulated frame itself: the test is about the bytes
    // arriving unchanged, not about their meaning.
    const auto expected = state([](FrameState& s) { return s.info; });
    EXPECT_EQ(0, std::memcmp(info, expected.data(), sizeof info));
    char version[VZ_VERSION_TEXT_MAX];
    ASSERT_EQ(VZ_GetHardwareAsciiVersion(version), 0);
    EXPECT_STREQ(version, isNew() ? "XQ-IR13PXE07_JY_V1.12" : "XQ-IR12PXE03_JY_V1.05");
}

TEST_P(QuennetOverHalvern, MultiPacketRecordsRoundTrip)
{
    Bytes store(VZ_STORE_SIZE);
    // Byte 0 is 1, byte 1 is 14 and byte 20 is 261 - 256 = 5. As 13 is odd, the pattern repeats
    // only after 256 bytes, so a shifted or swapped stretch of the record shows in the comparison.
    for (size_t i = 0; i < store.size(); ++i)
        store[i] = uint8_t(i * 13 + 1);
    ASSERT_EQ(VZ_SetStore(store.data()), 0);
    Bytes back(VZ_STORE_SIZE);
    int len = 0;
    ASSERT_EQ(VZ_GetStore(back.data(), &len), 0);
    EXPECT_EQ(len, VZ_STORE_SIZE);
    EXPECT_EQ(back, store);

    // The setter takes the whole block, so the block is read first, one byte is changed and
    // everything is written back. The byte sits at 153 in the new block and at 4 in the old one.
    Bytes block(VZ_CONTROL_PARAM_BUFFER);
    ASSERT_EQ(isNew() ? VZ_GetControlParam(block.data()) : VZ_OLD_GetControlParam(block.data()), 0);
    EXPECT_EQ(block[isNew() ? VZ_PAIR_PARAM_OFFSET : VZ_OLD_PAIR_PARAM_OFFSET], isNew() ? 0xAE : 0xAA);
    block[isNew() ? 153 : 4] = 5; // axis bits
    ASSERT_EQ(isNew() ? VZ_SetControlParam(block.data()) : VZ_OLD_SetControlParam(block.data()), 0);
    // Looked up in the frame's own state and not through the getter, so that an offset error
    // shared by getter and setter cannot cancel out.
    EXPECT_EQ(state([&](FrameState& s) { return isNew() ? s.control[153] : s.oldControl[4]; }), 5);

    if (isNew()) {
        // Byte 0 carries the total size and byte 4 the number of matrices, here 3. The total has
        // to fit in one byte. The fill starts at index 8, so it leaves both of these as they were
        // set.
        Bytes set(VZ_CAL_SET_HEAD + 3 * VZ_CAL_MATRIX_SIZE);
        set[0] = uint8_t(set.size());
        set[4] = 3;
        for (size_t i = 8; i < set.size(); ++i)
            set[i] = uint8_t(i);
        ASSERT_EQ(VZ_SetTouchCalibrate(set.data(), unsigned(set.size())), 0);
        // The buffer has room for the largest set, so len alone tells how much of it was filled,
        // and only that part is compared.
        Bytes got(VZ_CAL_SET_MAX);
        ASSERT_EQ(VZ_Fct_GetCalibrateParam(got.data(), &len), 0);
        ASSERT_EQ(size_t(len), set.size());
        EXPECT_EQ(Bytes(got.begin(), got.begin() + len), set);
    } else {
        // Read as x, y pairs: the touches (100,100), (3900,100) and (100,3900) are to land on
        // (0,0), (4095,0) and (0,4095).
        const int32_t sample[6] = {100, 100, 3900, 100, 100, 3900};
        const int32_t target[6] = {0, 0, 4095, 0, 0, 4095};
        ASSERT_EQ(User_TransferCal_Four(sample, target), 0);
        Bytes got(VZ_OLD_CAL_SET_MAX);
        ASSERT_EQ(VZ_OLD_Fct_GetCalibrateParam(got.data(), &len), 0);
        // The frame gives back one leading byte followed by two triangle records, and that leading
        // byte holds their number, 2.
        EXPECT_EQ(len, 1 + 2 * VZ_TRIANGLE_CAL_SIZE);
        EXPECT_EQ(got[0], 2);
    }
}

TEST_P(QuennetOverHalvern, FirmwareUpgradeThroughTheTransport)
{
    Bytes image(1000), header(VZ_FIRMWARE_HEADER_SIZE);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7 + 3);
    // Byte 0 of the header is what the frame shows as info[0] once the upgrade is done, which the
    // check on 0x42 below relies on.
    header[0] = 0x42;
    header[124] = 0xAA;
    header[125] = 0x55;
    ASSERT_EQ(VZ_Iap(image.data(), unsigned(image.size()), header.data()), 0);
    EXPECT_EQ(VZ_GetIapSta(), VZ_IAP_DONE);
    EXPECT_EQ(state([](FrameState& s) { return s.firmware; }), image);
    EXPECT_EQ(state([](FrameState& s) { return s.info[0]; }), 0x42);

    // The frame refusing the second chunk surfaces as the chunk step's code.
    int chunks = 0;
    state([&](FrameState& s) {
        // The && chain counts only requests of command 180 that carry data: the first raises
        // chunks to 1 and passes, the second raises it to 2 and is refused. Everything else gets
        // nullopt and is left to the frame's own handling.
        s.intercept = [&](uint8_t command, std::span<const uint8_t> req) -> std::optional<Answer> {
            if (command == 180 && !req.empty() && ++chunks == 2)
                return Answer{202, {}, false};
            return std::nullopt;
        };
        return 0;
    });
    EXPECT_EQ(VZ_Iap(image.data(), unsigned(image.size()), header.data()), VZ_E_IAP_CHUNK);
    EXPECT_EQ(VZ_GetIapSta(), VZ_E_IAP_CHUNK);
    // The interceptor holds references to locals of this test, among them chunks, while frame_
    // lives on into TearDown. It has to be taken out before they go.
    state([](FrameState& s) {
        s.intercept = nullptr;
        return 0;
    });
}

struct TransportFault {
    const char* name;
    Fault fault;
    int expected;
};

TEST_P(QuennetOverHalvern, AnswerErrorsSurfaceAndTheFrameReopens)
{
    const TransportFault faults[] = {
        {"wrong answer code", Fault::WrongAnswerCode, VZ_E_ANSWER_HEADER},
        {"length above 60", Fault::BadLength, VZ_E_ANSWER_HEADER},
        {"bad checksum", Fault::BadChecksum, VZ_E_ANSWER_CHECKSUM},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        // 0x77 and the length 55 are marks: a failed read has to leave both the buffer and the
        // length as the caller set them.
        Bytes out(VZ_STORE_SIZE, 0x77);
        int len = 55;
        frame_->injectFault(f.fault);
        EXPECT_EQ(VZ_GetStore(out.data(), &len), f.expected);
        EXPECT_EQ(len, 55);
        EXPECT_EQ(out[0], 0x77);
        // VZ_IsNewVersion does not open a frame by itself, so it can show that the frame is
        // closed. It has to come before the next VZ_GetStore, which opens the frame again and
        // would hide that.
        uint8_t flag = 0;
        EXPECT_EQ(VZ_IsNewVersion(&flag), VZ_E_NO_DEVICE) << "a failed command leaves the frame closed";
        EXPECT_EQ(VZ_GetStore(out.data(), &len), 0) << "the next command opens frame 0 again";
    }

    // This fault comes last because the frame does not return: from here on even the device type
    // query finds no device.
    frame_->injectFault(Fault::UnplugMidTransaction);
    uint8_t block[VZ_CONTROL_PARAM_BUFFER];
    EXPECT_EQ(isNew() ? VZ_GetControlParam(block) : VZ_OLD_GetControlParam(block), VZ_E_REPORT_IO);
    EXPECT_EQ(VZ_GetDevType(), VZ_E_NO_DEVICE);
}

// A record answered only in part is a failed read: nothing of it reaches the
// caller (who would write a block back whose tail it never got), the frame is
// closed as after any failed command, and a whole answer reads as before.
TEST_P(QuennetOverHalvern, CutRecordReadsFailAndCopyNothing)
{
    // The fault is attached to a command number, so command must be the one that call really
    // sends. Otherwise the read would succeed and the fault would stay armed for a later row.
    struct Read {
        const char* name;
        uint8_t command;
        std::function<int(uint8_t*)> call;
    };
    const uint8_t control = isNew() ? protocol::protocolConstants().newCommands.getControlParam : 42;
    const Read reads[] = {
        {"control block", control,
         [&](uint8_t* b) { return isNew() ? VZ_GetControlParam(b) : VZ_OLD_GetControlParam(b); }},
        {"store", 50, [](uint8_t* b) {
             int len = 0;
             return VZ_GetStore(b, &len);
         }},
        {"hot-key bar", 53, [](uint8_t* b) { return VZ_Fct_GetHotKeyBar(b, 1); }},
        {"information block", 201, [](uint8_t* b) { return VZ_GetInform(b); }},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.name);
        Bytes out(VZ_TRANSFER_MAX, 0x77);
        frame_->faultAt(r.command, 1, Fault::CutAnswer);
        EXPECT_EQ(r.call(out.data()), VZ_E_ANSWER_HEADER);
        EXPECT_EQ(out, Bytes(VZ_TRANSFER_MAX, 0x77)) << "nothing of a cut read is handed on";
        uint8_t flag = 0;
        EXPECT_EQ(VZ_IsNewVersion(&flag), 0) << "a cut read leaves the frame open: closing gives up the choice";
        EXPECT_EQ(r.call(out.data()), 0) << "the whole answer reads";
    }
}

// Two frames, the second one opened: after a failed command the next open
// and the next command reopen that frame, never the first; once it is gone
// they say so.
TEST_P(QuennetOverHalvern, AFailureNeverMovesToAnotherFrame)
{
    // The second frame takes over the first one's configuration, so the fill of the stores, 0x5A
    // against 0x11, is what tells the two apart.
    FrameConfig c = frame_->config();
    auto second = std::make_shared<FirstLineFrame>(c, emulator::firstline::makeFrameState(c));
    bus().plug(second);
    second->withDevice([](auto& d) { dynamic_cast<FrameState&>(d).store.fill(0x5A); });
    state([](FrameState& s) {
        s.store.fill(0x11);
        return 0;
    });
    // The buffer is zeroed and has the same length each time, so two results are equal exactly
    // when the bytes read are, whatever length the record has.
    const auto store = [] {
        Bytes out(VZ_TRANSFER_MAX, 0);
        int len = 0;
        EXPECT_EQ(VZ_GetStore(out.data(), &len), 0);
        return out;
    };
    const Bytes firstStore = store();
    // The close gives up the first frame, so that VZ_Open(1) goes by its index.
    EXPECT_EQ(VZ_Close(), 0);
    ASSERT_EQ(VZ_Open(1), 0);
    const Bytes secondStore = store();
    // If both stores read the same, none of the checks below could tell which frame answered, so
    // the test stops here.
    ASSERT_NE(secondStore, firstStore);
    Bytes out(VZ_TRANSFER_MAX, 0);
    int len = 0;
    // One the transport fails, and a cut record, which only this library sees.
    for (const Fault fault : {Fault::WrongAnswerCode, Fault::CutAnswer}) {
        SCOPED_TRACE(fault == Fault::CutAnswer ? "cut record" : "wrong answer code");
        second->faultAt(50, 1, fault);
        EXPECT_EQ(VZ_GetStore(out.data(), &len), VZ_E_ANSWER_HEADER);
        EXPECT_EQ(VZ_Open(0), 0);
        EXPECT_EQ(store(), secondStore) << "the open reopened the frame that was open";
        // The fault was used up by the failed read above, as the successful read in between shows.
        // It is armed again to try the second way back: a plain command with no open before it.
        second->faultAt(50, 1, fault);
        EXPECT_EQ(VZ_GetStore(out.data(), &len), VZ_E_ANSWER_HEADER);
        EXPECT_EQ(store(), secondStore) << "the next command reopened the frame that was open";
    }

    // The order of the calls matters. The read, the type query and the first VZ_Open(0) all report
    // the loss, and that open also ends the search for the lost frame. Only the second VZ_Open(0)
    // goes by index and reaches the first frame.
    second->injectFault(Fault::UnplugMidTransaction);
    EXPECT_EQ(VZ_GetStore(out.data(), &len), VZ_E_REPORT_IO);
    EXPECT_EQ(VZ_GetDevType(), VZ_E_NO_DEVICE) << "no other frame in its place";
    EXPECT_EQ(VZ_Open(0), VZ_E_NO_DEVICE) << "no other frame in its place";
    EXPECT_EQ(VZ_Open(0), 0) << "the frame said gone, an open is by index again";
    EXPECT_EQ(store(), firstStore);
}

// A tool's frame taken out and plugged back before the tool's next command
// (at its old path, as the kernel numbers nodes, or at a new one): that
// command, which met the loss before anything of it went out, reaches the
// same frame; another frame plugged in its place is never taken. A frame
// that left while it answered is back at once: the command fails all the
// same, and only the next one reaches it.
TEST_P(QuennetOverHalvern, AFrameBackBeforeTheNextCommandIsTakenBack)
{
    using Numbering = EmulatedBus::PathNumbering;
    struct Case {
        const char* name;
        const char* serial;
        const char* comes; // serial of the frame plugged after; null: the same frame back
        bool cut;          // it left while it answered the command (and came back at once)
        // Whether the library is expected to end up on the frame that is plugged in afterwards. It
        // decides the return codes and request counts checked below.
        bool taken;
    };
    // An empty serial leaves no serial to compare, yet the frame, alone on the bus, is expected to
    // be taken back. With serials, B-2 in the place of A-1 is refused even where it gets the old
    // path.
    const Case cases[] = {
        {"SameWithSerial", "A-1", nullptr, false, true},
        {"SameWithoutSerialAlone", "", nullptr, false, true},
        {"AnotherWithAnotherSerial", "A-1", "B-2", false, false},
        // The frame took the request: sending it again could do it twice.
        {"CutWithSerial", "A-1", nullptr, true, true},
        {"CutWithoutSerialAlone", "", nullptr, true, true},
    };
    const int type = isNew() ? 70 : 21;
    // Frames made here differ in nothing but the serial, so a replacement cannot be told by its
    // type or manufacturer.
    const auto plug = [&](const char* serial) {
        FrameConfig c;
        c.generation = GetParam();
        c.manufacturer = isNew() ? "Lindquay-70" : "Touch p503";
        c.serial = serial;
        auto f = std::make_shared<FirstLineFrame>(c, emulator::firstline::makeFrameState(c));
        bus().plug(f);
        return f;
    };
    // Five cases under two numberings make ten runs for each generation: the frame comes back once
    // at its old path and once at a new one.
    for (const Numbering numbering : {Numbering::LowestFree, Numbering::CountUp})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (numbering == Numbering::LowestFree ? " at its path" : " at a new path"));
            EXPECT_EQ(VZ_Close(), 0);
            bus().unplugAll();
            bus().setPathNumbering(numbering);
            auto chosen = plug(c.serial);
            ASSERT_EQ(VZ_Open(0), 0);
            ASSERT_EQ(VZ_GetDevType(), type);
            Bytes out(VZ_TRANSFER_MAX, 0);
            int len = 0;
            // The frame that is on the bus for the closing checks: the chosen one, unless a frame
            // with another serial takes its place.
            auto comes = chosen;
            if (c.cut) {
                // Has to exist before the fault is set off, because the frame leaves and returns
                // within the single VZ_GetStore below. A difference of 2 in the request count
                // would mean the library had repeated the request.
                tf_test::PlugBackAtOnce back(chosen);
                chosen->injectFault(Fault::UnplugMidTransaction);
                const int before = chosen->requestsTaken();
                EXPECT_EQ(VZ_GetStore(out.data(), &len), VZ_E_REPORT_IO) << "the answer was lost";
                EXPECT_TRUE(back.back());
                EXPECT_EQ(chosen->requestsTaken() - before, 1) << "sent again";
            } else {
                // The frame leaves while no command is running. The next command may therefore
                // still go to the same frame and succeed, with one request counted, but it must
                // fail with a count of 0 when another frame is there.
                chosen->unplug();
                comes = c.comes ? plug(c.comes) : chosen;
                if (!c.comes)
                    bus().plug(chosen);
                // Nothing of it had gone out when the command met the loss.
                const int before = comes->requestsTaken();
                EXPECT_EQ(VZ_GetStore(out.data(), &len), c.taken ? 0 : VZ_E_REPORT_IO) << "the first command";
                EXPECT_EQ(comes->requestsTaken() - before, c.taken ? 1 : 0);
            }
            // After a refused replacement the code changes: the first command reported the loss as
            // VZ_E_REPORT_IO, and later ones find no open frame and give VZ_E_NO_DEVICE.
            EXPECT_EQ(VZ_GetDevType(), c.taken ? type : VZ_E_NO_DEVICE);
            const int before = comes->requestsTaken();
            EXPECT_EQ(VZ_GetStore(out.data(), &len), c.taken ? 0 : VZ_E_NO_DEVICE);
            EXPECT_EQ(comes->requestsTaken() - before, c.taken ? 1 : 0);
        }
    // The bus is shared, so a numbering left at CountUp would carry over into later tests.
    bus().setPathNumbering(Numbering::LowestFree);
}

// No command of the library runs on the interface thread: each ends the
// program there with its name (the configuration program's windows call
// them directly); on any other thread it runs as before.
TEST_P(QuennetOverHalvern, EveryCommandIsRefusedOnTheInterfaceThread)
{
    // Static storage lets the lambdas below use these without a capture. Their contents do not
    // matter, as each call is expected to end the process.
    static uint8_t b[16 * VZ_TRANSFER_MAX];
    static int len;
    static unsigned count;
    static uint8_t n;
    static uint16_t w;
    static int32_t points[8];
    struct Command {
        const char* name;
        std::function<int()> run;
    };
    const std::vector<Command> commands = {
        {"VZ_Open", [] { return VZ_Open(0); }},
        {"VZ_Close", [] { return VZ_Close(); }},
        {"VZ_Release", [] { return VZ_Release(); }},
        {"VZ_GetDevType", [] { return VZ_GetDevType(); }},
        {"VZ_GetDevSubscriptList", [] { return VZ_GetDevSubscriptList(b, &n); }},
        {"VZ_GetDevID", [] { return VZ_GetDevID(&w, &w); }},
        {"VZ_IsNewVersion", [] { return VZ_IsNewVersion(&n); }},
        {"VZ_GetInform", [] { return VZ_GetInform(b); }},
        {"VZ_GetHardwareStrVersion", [] { return VZ_GetHardwareStrVersion(reinterpret_cast<uint16_t*>(b)); }},
        {"VZ_GetHardwareAsciiVersion", [] { return VZ_GetHardwareAsciiVersion(reinterpret_cast<char*>(b)); }},
        {"VZ_GetPair", [] { return VZ_GetPair(b, &len, 0); }},
        {"VZ_GetArea", [] { return VZ_GetArea(0, b, &len); }},
        {"VZ_GetStore", [] { return VZ_GetStore(b, &len); }},
        {"VZ_SetStore", [] { return VZ_SetStore(b); }},
        {"VZ_Fct_SetHotKeyBar", [] { return VZ_Fct_SetHotKeyBar(b, 0); }},
        {"VZ_Fct_GetHotKeyBar", [] { return VZ_Fct_GetHotKeyBar(b, 0); }},
        {"VZ_Fct_GetDebugInfo", [] { return VZ_Fct_GetDebugInfo(b, &len); }},
        {"VZ_Fct_GetPointForTrace", [] { return VZ_Fct_GetPointForTrace(b, &len); }},
        {"VZ_GetExtCmd", [] { return VZ_GetExtCmd(b, &count); }},
        {"VZ_GetAlg", [] { return VZ_GetAlg(b, &len); }},
        {"VZ_GetTouchPoint", [] { return VZ_GetTouchPoint(b, &len); }},
        {"VZ_Iap", [] { return VZ_Iap(b, 1024, b); }},
        {"User_TransferCal_Four", [] { return User_TransferCal_Four(points, points); }},
        {"VZ_GetTouchReport", [] { return VZ_GetTouchReport(b, 0, 0); }},
        {"VZ_SetTouchCalibrate", [] { return VZ_SetTouchCalibrate(b, 0); }},
        {"VZ_Fct_GetCalibrateParam", [] { return VZ_Fct_GetCalibrateParam(b, &len); }},
        {"VZ_GetControlParam", [] { return VZ_GetControlParam(b); }},
        {"VZ_SetControlParam", [] { return VZ_SetControlParam(b); }},
        {"VZ_GetScreenParam", [] { return VZ_GetScreenParam(b); }},
        {"VZ_OLD_GetTouchReport", [] { return VZ_OLD_GetTouchReport(b); }},
        {"VZ_OLD_SetTouchCalibrate", [] { return VZ_OLD_SetTouchCalibrate(b, 0); }},
        {"VZ_OLD_GetScreenParam", [] { return VZ_OLD_GetScreenParam(b); }},
        {"VZ_OLD_GetControlParam", [] { return VZ_OLD_GetControlParam(b); }},
        {"VZ_OLD_SetControlParam", [] { return VZ_OLD_SetControlParam(b); }},
        {"VZ_OLD_Fct_GetCalibrateParam", [] { return VZ_OLD_Fct_GetCalibrateParam(b, &len); }},
    };
    // EXPECT_DEATH runs its statement in a child process, so the thread is marked there and this
    // process stays unmarked for the next row. The pattern includes the command's name, so dying
    // for another reason, or under another command's name, fails.
    for (const auto& c : commands) {
        EXPECT_DEATH(
            {
                platform::hid::SetInterfaceThread();
                (void)c.run();
            },
            std::string("frame command ") + c.name + " on the interface thread")
            << c.name;
    }
    // Another thread is the interface thread: the command runs here.
    std::thread([] { platform::hid::SetInterfaceThread(); }).join();
    EXPECT_EQ(VZ_GetDevType(), isNew() ? 70 : 21);
    // A default thread id matches no running thread. Clearing the mark matters even though the
    // marked thread has ended, since the system may give its id to a later thread.
    platform::hid::SetInterfaceThread(std::thread::id{});
}

// Without the name generator the test names would end in the indices 0 and 1 instead of Old and
// New.
INSTANTIATE_TEST_SUITE_P(Quennet, QuennetOverHalvern, ::testing::Values(Generation::Old, Generation::New),
                         [](const auto& info) { return std::string(info.param == Generation::Old ? "Old" : "New"); });

} // namespace
