// The command library over in-process frame states: what each export sends,
// what it makes of the answer, and that no answer reaches past the caller's
// buffer.
#include <gtest/gtest.h>

#include "LoopbackTransport.h"
#include "Quennet.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using emulator::firstline::Answer;
using emulator::firstline::FrameState;
using emulator::firstline::Generation;
using quennet::test::loopbackWith;

namespace {

using Bytes = std::vector<uint8_t>;
using Log = std::vector<std::pair<int, Bytes>>;

// Reduces the frame's log to command and data pairs, in order of arrival, so that a whole exchange
// compares with one ==.
Log sent(const FrameState& f)
{
    Log l;
    for (const auto& r : f.log)
        l.emplace_back(r.command, r.data);
    return l;
}

// Bytes rise by 7 modulo 256, so seed 1 gives 1, 8, 15. As 7 is odd, no value recurs within 256
// bytes, and a shifted or dropped byte shows up in a comparison.
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes r;
    for (const auto& p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

// The new generation's command numbers are read from the protocol constants, so the expectations
// follow them instead of repeating the values.
const auto& nc() { return protocol::protocolConstants().newCommands; }

// One row of the request table: an export call and the exact requests it must cause on a frame of
// the given generation.
struct LayoutCase {
    const char* name;
    Generation generation;
    std::function<int()> call;
    // A function rather than a finished log, so the protocol constants and byte patterns are read
    // when the test runs, not while the static table is being built.
    std::function<Log()> expected;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class RequestLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RequestLayout, SendsTheseRequests)
{
    const auto& c = GetParam();
    // Each case starts on its own loopback with one frame, so the log compared below holds the
    // requests of this call alone.
    auto& t = loopbackWith({c.generation});
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(sent(t.frame()), c.expected());
}

// Two old records of 52 bytes each. The blocks here use different seeds, so sending one in place
// of another fails the comparison.
const Bytes kRecords = pattern(104, 1);
const Bytes kStore = pattern(512, 3);
const Bytes kBar = pattern(170, 5);
const Bytes kOldControl = pattern(324, 9);
const Bytes kControl = pattern(768, 11);
// The smallest non-empty new-generation set: a size word of 44 and a count of 1, both low byte
// first, then one matrix of 36 bytes. 8 + 36 = 44.
Bytes calSet44()
{
    Bytes s = concat({{44, 0, 0, 0, 1, 0, 0, 0}, pattern(36, 13)});
    return s;
}
// Shared by all layout cases and never cleared between them. A case whose export reads its input
// from the buffer must therefore set those bytes itself before the call.
uint8_t scratch[8192];
// The length output shared by the tests in this file. It keeps its value from one call to the
// next, so a test that expects it untouched first stores a marker in it.
int len;

// Some buffers are input as well as output: VZ_GetPair sends scratch[1] after the selector when
// scratch[0] is 2, but not when it is 0. Hot key bar indexes go out as their low two bits, 5 as 1
// and 6 as 2. The touch report's 400 travels low byte first as 0x90, 0x01. List reads ask with
// 0xFF first and then item by item.
const LayoutCase kLayouts[] = {
    {"PairWithSecondByte", Generation::Old,
     [] { scratch[0] = 2; scratch[1] = 9; return VZ_GetPair(scratch, &len, 7); }, [] { return Log{{45, {7, 9}}}; }},
    {"PairSelectorOnly", Generation::New,
     [] { scratch[0] = 0; scratch[1] = 9; return VZ_GetPair(scratch, &len, 7); }, [] { return Log{{45, {7}}}; }},
    {"Area", Generation::New, [] { return VZ_GetArea(3, scratch, &len); }, [] { return Log{{46, {3}}}; }},
    {"GetStore", Generation::Old, [] { return VZ_GetStore(scratch, &len); }, [] { return Log{{50, {}}}; }},
    {"SetStore", Generation::New, [] { return VZ_SetStore(kStore.data()); }, [] { return Log{{51, kStore}}; }},
    {"SetHotKeyBarMasksIndex", Generation::Old, [] { return VZ_Fct_SetHotKeyBar(kBar.data(), 5); },
     [] { return Log{{52, concat({{1}, kBar})}}; }},
    {"GetHotKeyBarMasksIndex", Generation::New, [] { return VZ_Fct_GetHotKeyBar(scratch, 6); },
     [] { return Log{{53, {2}}}; }},
    {"DebugText", Generation::Old, [] { return VZ_Fct_GetDebugInfo(scratch, &len); }, [] { return Log{{182, {}}}; }},
    {"TracePoints", Generation::New, [] { return VZ_Fct_GetPointForTrace(scratch, &len); },
     [] { return Log{{183, {}}}; }},
    {"ExtCmdList", Generation::New, [] { unsigned n; return VZ_GetExtCmd(scratch, &n); },
     [] { return Log{{54, {0xFF}}, {54, {0}}, {54, {1}}, {54, {2}}}; }},
    {"Algorithm", Generation::Old, [] { scratch[0] = 9; return VZ_GetAlg(scratch, &len); },
     [] { return Log{{208, {9}}}; }},
    {"TouchPoint", Generation::New, [] { return VZ_GetTouchPoint(scratch, &len); }, [] { return Log{{38, {}}}; }},
    {"Inform", Generation::Old, [] { return VZ_GetInform(scratch); }, [] { return Log{{201, {}}}; }},
    {"OldCalibrationWriteTwoRecords", Generation::Old, [] { return VZ_OLD_SetTouchCalibrate(kRecords.data(), 104); },
     [] {
         // The old upload opens with an empty request, sends each 52-byte record by itself and
         // closes with the count. The clear case below is the opening request alone.
         return Log{{198, {}}, {198, Bytes(kRecords.begin(), kRecords.begin() + 52)},
                    {198, Bytes(kRecords.begin() + 52, kRecords.end())}, {198, {2}}};
     }},
    {"OldCalibrationClear", Generation::Old, [] { return VZ_OLD_SetTouchCalibrate(nullptr, 0); },
     [] { return Log{{198, {}}}; }},
    {"OldCalibrationReadEmpty", Generation::Old, [] { return VZ_OLD_Fct_GetCalibrateParam(scratch, &len); },
     [] { return Log{{185, {0xFF}}}; }},
    {"OldGetControl", Generation::Old, [] { return VZ_OLD_GetControlParam(scratch); }, [] { return Log{{42, {}}}; }},
    {"OldSetControl", Generation::Old, [] { return VZ_OLD_SetControlParam(kOldControl.data()); },
     [] { return Log{{41, kOldControl}}; }},
    {"OldScreen", Generation::Old, [] { return VZ_OLD_GetScreenParam(scratch); }, [] { return Log{{40, {}}}; }},
    {"OldTouchReport", Generation::Old, [] { return VZ_OLD_GetTouchReport(scratch); }, [] { return Log{{199, {}}}; }},
    {"NewTouchReport", Generation::New, [] { return VZ_GetTouchReport(scratch, 400, 1); },
     [] { return Log{{nc().getTouchReport, {0x90, 0x01, 1}}}; }},
    {"NewTouchKeepAlive", Generation::New, [] { return VZ_GetTouchReport(scratch, 400, 0); },
     [] { return Log{{nc().getTouchReport, {0x90, 0x01, 0}}}; }},
    {"NewCalibrationWrite", Generation::New, [] { return VZ_SetTouchCalibrate(calSet44().data(), 44); },
     [] {
         // The new upload sends the matrices before the head: the 8 bytes at the front of the
         // caller's set go out last, after the empty opening request and the 36 bytes of data.
         const Bytes s = calSet44();
         return Log{{nc().setCalibration, {}}, {nc().setCalibration, Bytes(s.begin() + 8, s.end())},
                    {nc().setCalibration, Bytes(s.begin(), s.begin() + 8)}};
     }},
    {"NewCalibrationClear", Generation::New, [] { return VZ_SetTouchCalibrate(nullptr, 0); },
     [] { return Log{{nc().setCalibration, {}}}; }},
    {"NewCalibrationReadEmpty", Generation::New, [] { return VZ_Fct_GetCalibrateParam(scratch, &len); },
     [] { return Log{{nc().getCalibration, {0xFF}}}; }},
    {"NewGetControl", Generation::New, [] { return VZ_GetControlParam(scratch); },
     [] { return Log{{nc().getControlParam, {}}}; }},
    {"NewSetControlSendsWireSize", Generation::New, [] { return VZ_SetControlParam(kControl.data()); },
     [] {
         // The caller's block is longer than what travels. Only the first controlParamWireSize
         // bytes may be sent.
         const size_t n = protocol::protocolConstants().controlParamWireSize;
         return Log{{nc().setControlParam, Bytes(kControl.begin(), kControl.begin() + long(n))}};
     }},
    {"NewScreen", Generation::New, [] { return VZ_GetScreenParam(scratch); },
     [] { return Log{{nc().getScreenParam, {}}}; }},
};

// The case name becomes part of the test name, so names in the table must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Quennet, RequestLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Answers ----

TEST(QuennetAnswers, IdentityOfBothGenerations)
{
    // Position in the list is the index used by VZ_Open: 0 is the old frame, 1 the new one.
    auto& t = loopbackWith({Generation::Old, Generation::New});
    uint16_t vid = 1, pid = 1;
    EXPECT_EQ(VZ_GetDevID(&vid, &pid), VZ_E_NO_DEVICE_ID) << "no frame opened yet";
    // A failed call leaves the caller's value as it was.
    EXPECT_EQ(vid, 1);

    uint8_t list[VZ_DEVICE_LIST_MAX] = {}, count = 0, isNew = 9;
    ASSERT_EQ(VZ_GetDevSubscriptList(list, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(list[1], 1);
    // No VZ_Open has been called, yet the device type is that of frame 0 and VZ_GetDevID succeeds
    // further down, where it failed at the start.
    EXPECT_EQ(VZ_GetDevType(), 21);
    ASSERT_EQ(VZ_IsNewVersion(&isNew), 0);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(VZ_GetDevID(&vid, &pid), 0);
    EXPECT_EQ(vid, 0x1FF7);

    // The first frame is closed before the second is opened. From here on the same exports
    // describe frame 1.
    EXPECT_EQ(VZ_Close(), 0);
    ASSERT_EQ(VZ_Open(1), 0);
    EXPECT_EQ(VZ_GetDevType(), 70);
    ASSERT_EQ(VZ_IsNewVersion(&isNew), 0);
    EXPECT_EQ(isNew, 1);
    EXPECT_EQ(VZ_Close(), 0);
    // Asking for the version does not open a frame by itself: once closed, it reports that there
    // is no device.
    EXPECT_EQ(VZ_IsNewVersion(&isNew), VZ_E_NO_DEVICE);
    EXPECT_EQ(t.frames.size(), 2u);
}

TEST(QuennetAnswers, InformIsDescrambledAndVersionTextsFollowIt)
{
    auto& t = loopbackWith({Generation::Old});
    // The decimal digits carry the version text: 1203105 splits into 12, 03, 1 and 05, which gives
    // IR12, PXE03 and V1.05.
    const uint32_t v = 1203105;
    // The number sits in the first four bytes of the info block, low byte first.
    for (int i = 0; i < 4; ++i)
        t.frame().info[size_t(i)] = uint8_t(v >> (8 * i));
    uint8_t info[VZ_INFO_BLOCK_SIZE];
    ASSERT_EQ(VZ_GetInform(info), 0);
    EXPECT_EQ(0, std::memcmp(info, t.frame().info.data(), sizeof info));

    char ascii[VZ_VERSION_TEXT_MAX];
    ASSERT_EQ(VZ_GetHardwareAsciiVersion(ascii), 0);
    EXPECT_STREQ(ascii, "XQ-IR12PXE03_JY_V1.05");
    uint16_t wide[VZ_VERSION_TEXT_MAX];
    ASSERT_EQ(VZ_GetHardwareStrVersion(wide), 0);
    // The u16string is built up to the first zero unit, so this also requires the export to
    // terminate the wide text.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide)), u"XQ-IR12PXE03_JY_V1.05");

    // V taken unsigned: the widest value still fits the text buffer.
    std::memset(t.frame().info.data(), 0xFF, 4);
    // Four 0xFF bytes are 4294967295, which splits into 42949, 67, 2 and 95. The text is 24
    // characters plus the terminator; read as signed, the number would be -1.
    ASSERT_EQ(VZ_GetHardwareAsciiVersion(ascii), 0);
    EXPECT_STREQ(ascii, "XQ-IR42949PXE67_JY_V2.95");
}

TEST(QuennetAnswers, ControlBlocksRoundTripInBothGenerations)
{
    {
        auto& t = loopbackWith({Generation::Old});
        uint8_t block[VZ_OLD_CONTROL_PARAM_SIZE];
        ASSERT_EQ(VZ_OLD_GetControlParam(block), 0);
        // The byte at the pair parameter offset is 0xAA in the old block and 0xAE in the new one,
        // so a block of the wrong generation or a shifted copy is noticed.
        EXPECT_EQ(block[VZ_OLD_PAIR_PARAM_OFFSET], 0xAA);
        block[3] = 1; // mouse mode
        ASSERT_EQ(VZ_OLD_SetControlParam(block), 0);
        EXPECT_EQ(t.frame().oldControl[3], 1);
    }
    {
        auto& t = loopbackWith({Generation::New});
        const unsigned wire = protocol::protocolConstants().controlParamWireSize;
        uint8_t block[VZ_CONTROL_PARAM_BUFFER];
        // The fill marks bytes the export does not write. The check at block[wire] relies on it.
        std::memset(block, 0x5C, sizeof block);
        ASSERT_EQ(VZ_GetControlParam(block), 0);
        EXPECT_EQ(block[VZ_PAIR_PARAM_OFFSET], 0xAE);
        EXPECT_EQ(block[wire], 0x5C) << "bytes behind the wire size are the caller's";
        // The changed byte lies inside the wire size; a change behind it would not reach the
        // frame.
        block[151] = 2;
        ASSERT_EQ(VZ_SetControlParam(block), 0);
        EXPECT_EQ(t.frame().control[151], 2);
    }
}

TEST(QuennetAnswers, CalibrationRoundTripsInBothGenerations)
{
    {
        auto& t = loopbackWith({Generation::Old});
        // Non-zero fill, so the 0 expected in out[0] must have been written by the read.
        std::vector<uint8_t> out(VZ_OLD_CAL_SET_MAX, 0x33);
        ASSERT_EQ(VZ_OLD_Fct_GetCalibrateParam(out.data(), &len), 0);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(len, 1) << "no records: the count byte alone";
        ASSERT_EQ(VZ_OLD_SetTouchCalibrate(kRecords.data(), 104), 0);
        ASSERT_EQ(VZ_OLD_Fct_GetCalibrateParam(out.data(), &len), 0);
        // One count byte and two records: 1 + 2 * 52 = 105.
        EXPECT_EQ(len, 105);
        EXPECT_EQ(out[0], 2);
        EXPECT_EQ(Bytes(out.begin() + 1, out.begin() + 105), kRecords);
        EXPECT_EQ(t.frame().triangles.size(), 2u);
    }
    {
        auto& t = loopbackWith({Generation::New});
        // Size word 80 and count 2, which agree: 8 + 2 * 36 = 80.
        Bytes set = concat({{80, 0, 0, 0, 2, 0, 0, 0}, pattern(72, 21)});
        ASSERT_EQ(VZ_SetTouchCalibrate(set.data(), 80), 0);
        std::vector<uint8_t> out(VZ_CAL_SET_MAX);
        ASSERT_EQ(VZ_Fct_GetCalibrateParam(out.data(), &len), 0);
        EXPECT_EQ(len, 80);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 80), set);
        EXPECT_EQ(t.frame().matrices.size(), 2u);

        // A set that disagrees with itself is refused before anything is sent.
        t.frame().log.clear();
        // Now the size word says 81 while the count and the length passed in still mean 80.
        set[0] = 81;
        EXPECT_EQ(VZ_SetTouchCalibrate(set.data(), 80), VZ_E_INVALID_ARGUMENT);
        EXPECT_TRUE(t.frame().log.empty());
        // 53 is not a multiple of the 52-byte record, so the old upload is refused as well.
        EXPECT_EQ(VZ_OLD_SetTouchCalibrate(kRecords.data(), 53), VZ_E_INVALID_ARGUMENT);
        EXPECT_TRUE(t.frame().log.empty());
    }
}

// A calibration read delivers the frame's set whole or fails: a caller that
// puts the set back after a failed upload must never get bytes the frame did
// not send. Only a blank or an erased store holds none; any other count
// outside 1..128, or a size word that disagrees with its count, fails.
TEST(QuennetAnswers, CalibrationReadsDeliverWholeSetsOrFail)
{
    using Kind = FrameState::CalReadAnswer;
    // One way for the frame to answer a calibration read, and what the caller must get from it.
    struct Case {
        const char* what;
        Kind answer;
        bool erased;
        int status;
        bool recordsDelivered; // else only the head, as the frame sent it
        uint32_t count = 0;    // what OddCount and SizeDisagrees answer
        // Set for cases about the size word. The old head is a single count byte and has no size
        // word to disagree with.
        bool newOnly = false;
    };
    // Two failures are kept apart. VZ_E_ANSWER_HEADER stands for an answer that is cut or does not
    // arrive as asked, VZ_E_CAL_UNREADABLE for a complete head whose values cannot be right. A
    // count one too high is 4, which is within 1..128, so the range check alone would not catch
    // it.
    const Case cases[] = {
        {"whole", Kind::Whole, false, 0, true},
        {"silent", Kind::Silent, false, VZ_E_REPORT_IO, false},
        {"head cut short", Kind::CutHead, false, VZ_E_ANSWER_HEADER, false},
        {"record cut short", Kind::CutRecord, false, VZ_E_ANSWER_HEADER, false},
        {"record empty", Kind::EmptyRecord, false, VZ_E_ANSWER_HEADER, false},
        {"count one too high", Kind::CountTooHigh, false, VZ_E_ANSWER_HEADER, false},
        {"erased store", Kind::Whole, true, 0, false},
        // A count the store cannot hold is no answer, never "holds none";
        // its own status, as the store answers it every time.
        {"count 129", Kind::OddCount, false, VZ_E_CAL_UNREADABLE, false, 129},
        {"count 200", Kind::OddCount, false, VZ_E_CAL_UNREADABLE, false, 200},
        {"count 254", Kind::OddCount, false, VZ_E_CAL_UNREADABLE, false, 254},
        {"size of 3, count 0", Kind::SizeDisagrees, false, VZ_E_CAL_UNREADABLE, false, 0, true},
        {"size of 3, count all ones", Kind::SizeDisagrees, false, VZ_E_CAL_UNREADABLE, false, 0xFFFFFFFF, true},
    };
    for (const Generation g : {Generation::New, Generation::Old}) {
        const bool isNew = g == Generation::New;
        // A new set is an 8-byte head and 36-byte matrices, an old one a single count byte and
        // 52-byte records.
        const size_t head = isNew ? VZ_CAL_SET_HEAD : 1, record = isNew ? VZ_CAL_MATRIX_SIZE : VZ_TRIANGLE_CAL_SIZE;
        for (const Case& c : cases) {
            if (c.newOnly && !isNew)
                continue;
            SCOPED_TRACE(std::string(isNew ? "new, " : "old, ") + c.what);
            auto& t = loopbackWith({g});
            FrameState& f = t.frame();
            // Three records in both generations; the new size word is 8 + 3 * 36 = 116.
            Bytes set = isNew ? Bytes{116, 0, 0, 0, 3, 0, 0, 0} : Bytes{3};
            // Seeds 1, 41 and 81 make the records differ, so a repeated or swapped record fails.
            // They go straight into the frame's store, so the read is tested without depending on
            // the upload.
            for (uint8_t i = 0; i < 3; ++i) {
                const Bytes r = pattern(record, uint8_t(40 * i + 1));
                set.insert(set.end(), r.begin(), r.end());
                if (isNew)
                    std::copy(r.begin(), r.end(), f.matrices.emplace_back().begin());
                else
                    std::copy(r.begin(), r.end(), f.triangles.emplace_back().begin());
            }
            f.calReadAnswer = c.answer;
            f.calReadCount = c.count;
            f.calibrationErased = c.erased;
            std::vector<uint8_t> out(isNew ? VZ_CAL_SET_MAX : VZ_OLD_CAL_SET_MAX, 0x77);
            // No successful read yields -7, so finding it afterwards proves the length was not
            // written.
            len = -7;
            EXPECT_EQ(isNew ? VZ_Fct_GetCalibrateParam(out.data(), &len) : VZ_OLD_Fct_GetCalibrateParam(out.data(), &len),
                      c.status);
            // Three outcomes: a failure without a length, a full set equal to what was stored, or
            // success with the head alone.
            if (c.status != 0) {
                EXPECT_EQ(len, -7) << "no length after a failure";
            } else if (c.recordsDelivered) {
                ASSERT_EQ(len, int(set.size()));
                EXPECT_EQ(Bytes(out.begin(), out.begin() + len), set);
            } else {
                EXPECT_EQ(len, int(head));
                // An erased store answers all ones. The read succeeds, and the length is that of
                // the head: 8 bytes for the new generation, 1 for the old.
                EXPECT_EQ(Bytes(out.begin(), out.begin() + len), Bytes(head, 0xFF)) << "the head as the frame sent it";
                EXPECT_EQ(f.log.size(), 1u) << "no record is asked for";
            }
        }
    }

    // A new-generation head whose size word disagrees with its count.
    auto& t = loopbackWith({Generation::New});
    // One matrix needs a size word of 8 + 36 = 44; 80 would fit two. The intercept stands in for
    // the frame's own answer to the request.
    t.frame().intercept = [](uint8_t command, std::span<const uint8_t>) -> std::optional<Answer> {
        return Answer{command, {80, 0, 0, 0, 1, 0, 0, 0}, false};
    };
    std::vector<uint8_t> out(VZ_CAL_SET_MAX);
    EXPECT_EQ(VZ_Fct_GetCalibrateParam(out.data(), &len), VZ_E_CAL_UNREADABLE);

    // A blank store: count 0 (new: with the size word 8, or 0 where the
    // store is zero-filled), nothing more asked.
    const struct {
        Generation g;
        Bytes head;
        bool played; // answered as it stands rather than from an empty frame
    } blanks[] = {
        {Generation::New, {8, 0, 0, 0, 0, 0, 0, 0}, false},
        {Generation::Old, {0}, false},
        {Generation::New, Bytes(8, 0), true},
    };
    for (const auto& [g, head, played] : blanks) {
        auto& blank = loopbackWith({g});
        // An empty new frame answers with the size word 8, so the zero-filled head has to be
        // played in. The lambda keeps its own copy of the bytes.
        if (played)
            blank.frame().intercept = [answer = head](uint8_t command, std::span<const uint8_t>) -> std::optional<Answer> {
                return Answer{command, answer, false};
            };
        // Large enough for either generation: 1 + 128 * 52 = 6657 bytes for the old set against 8
        // + 128 * 36 = 4616 for the new.
        std::vector<uint8_t> got(VZ_OLD_CAL_SET_MAX, 0x77);
        ASSERT_EQ(g == Generation::New ? VZ_Fct_GetCalibrateParam(got.data(), &len)
                                       : VZ_OLD_Fct_GetCalibrateParam(got.data(), &len),
                  0);
        // The head reaches the caller unchanged: a size word of 0 is not turned into 8.
        EXPECT_EQ(Bytes(got.begin(), got.begin() + len), head);
        EXPECT_EQ(blank.frame().log.size(), 1u);
    }
}

TEST(QuennetAnswers, GenerationNeutralRecords)
{
    auto& t = loopbackWith({Generation::New});
    FrameState& f = t.frame();

    std::vector<uint8_t> io(VZ_TRANSFER_MAX);
    // Input to VZ_GetPair, which reads this byte before it overwrites the buffer with the answer.
    io[0] = 2;
    ASSERT_EQ(VZ_GetPair(io.data(), &len, 7), 0);
    EXPECT_EQ(size_t(len), f.tubePairs(true));
    EXPECT_EQ(io[30], 40) << "the frame's weak tube";

    unsigned count = 0;
    // Room for every slot, not just the three in use. Entries lie VZ_EXTCMD_SIZE apart, so the
    // text checked below is that of the second entry.
    std::vector<uint8_t> slots(VZ_EXTCMD_SLOTS * VZ_EXTCMD_SIZE);
    ASSERT_EQ(VZ_GetExtCmd(slots.data(), &count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(slots.data() + VZ_EXTCMD_SIZE), "RS232-Mouse");

    uint8_t store[VZ_STORE_SIZE];
    ASSERT_EQ(VZ_SetStore(kStore.data()), 0);
    ASSERT_EQ(VZ_GetStore(store, &len), 0);
    EXPECT_EQ(len, VZ_STORE_SIZE);
    EXPECT_EQ(Bytes(store, store + 512), kStore);

    uint8_t bar[VZ_HOTKEY_BAR_SIZE];
    // Written with index 3 and read back with index 7: both have the low two bits 3 and address
    // the same bar.
    ASSERT_EQ(VZ_Fct_SetHotKeyBar(kBar.data(), 3), 0);
    ASSERT_EQ(VZ_Fct_GetHotKeyBar(bar, 7), 0);
    EXPECT_EQ(Bytes(bar, bar + 170), kBar);

    std::vector<uint8_t> text(VZ_TRANSFER_MAX);
    ASSERT_EQ(VZ_Fct_GetDebugInfo(text.data(), &len), 0);
    // The text is taken by its length; the test does not count on a terminator.
    EXPECT_EQ(std::string(text.begin(), text.begin() + len), f.debugText);

    uint8_t touch[VZ_TOUCH_REPORT_BUFFER] = {};
    ASSERT_EQ(VZ_GetTouchPoint(touch, &len), 0);
    EXPECT_EQ(len, -1) << "a one-byte answer means no touch point";

    // The queued contact comes back in five bytes: the first value, then x and y as 16-bit
    // numbers, low byte first. 1200 is 0xB0, 0x04 and -5 is 0xFB, 0xFF, hence the casts to int16_t
    // to recover the sign.
    f.queuedContacts.push_back({0x07, 1200, -5});
    ASSERT_EQ(VZ_GetTouchReport(touch, 400, 1), 0);
    EXPECT_EQ(touch[0], 0x07);
    EXPECT_EQ(int16_t(touch[1] | touch[2] << 8), 1200);
    EXPECT_EQ(int16_t(touch[3] | touch[4] << 8), -5);
}

// ---- Bounds: the frame decides how much comes back ----

constexpr uint8_t kCanary = 0xC5;
// Must differ from kCanary, or answer bytes written past the buffer would look untouched.
constexpr uint8_t kFlood = 0xEE;

// An export together with the buffer size its caller is told to provide. The call takes the buffer
// as a parameter so that the test can put guard bytes behind it.
struct BoundCase {
    const char* name;
    Generation generation;
    size_t room; // the caller's documented buffer
    std::function<int(uint8_t*)> call;
    int expectedLen; // -1: the export reports no length
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class AnswerBounds : public ::testing::TestWithParam<BoundCase> {};

// Every answer is 2048 bytes, and every list claims far more items than any
// caller has room for.
TEST_P(AnswerBounds, NeverWritesPastTheCallersBuffer)
{
    const auto& c = GetParam();
    auto& t = loopbackWith({c.generation});
    t.frame().intercept = [](uint8_t command, std::span<const uint8_t> req) -> std::optional<Answer> {
        Bytes flood(VZ_TRANSFER_MAX, kFlood);
        // A one-byte 0xFF request asks a list for its head, so this answer decides how many items
        // the export goes on to fetch.
        if (req.size() == 1 && req[0] == 0xFF) {
            // A head of flood bytes would be refused as unreadable before any copying. 0x1208 =
            // 4616 = 8 + 128 * 36 is the largest set that agrees with itself.
            if (command == nc().getCalibration)
                return Answer{command, {0x08, 0x12, 0, 0, 128, 0, 0, 0}, false}; // 128 matrices, 4616 bytes
            // 185 reads the old calibration, where more than 128 would be refused. The other lists
            // claim 250 items, far more than there are slots.
            flood[0] = command == 185 ? 128 : 250;
        }
        // Commands above 201 are answered under their number without the top bit, for example 208
        // as 80. With the wrong number the export would fail on the header and never reach the
        // copy under test.
        return Answer{uint8_t(command <= 201 ? command : command & 0x7F), flood, false};
    };
    // The 256 bytes behind the documented room are the guard area checked after the call.
    std::vector<uint8_t> area(c.room + 256, kCanary);
    len = -7;
    // Too long an answer has to be cut to size, not refused: the call must succeed.
    ASSERT_EQ(c.call(area.data()), 0);
    for (size_t i = c.room; i < area.size(); ++i) {
        ASSERT_EQ(area[i], kCanary) << "overwritten at " << i;
    }
    if (c.expectedLen >= 0) {
        EXPECT_EQ(len, c.expectedLen);
    }
}

// Where a length is reported, it is what was stored and not what the frame sent. For the command
// list that is the number of slots, for the calibration sets the full size of 128 records.
const BoundCase kBounds[] = {
    {"Inform", Generation::Old, VZ_INFO_BLOCK_SIZE, [](uint8_t* b) { return VZ_GetInform(b); }, -1},
    {"Store", Generation::New, VZ_STORE_SIZE, [](uint8_t* b) { return VZ_GetStore(b, &len); }, VZ_STORE_SIZE},
    {"HotKeyBar", Generation::Old, VZ_HOTKEY_BAR_SIZE, [](uint8_t* b) { return VZ_Fct_GetHotKeyBar(b, 0); }, -1},
    {"OldControl", Generation::Old, VZ_OLD_CONTROL_PARAM_SIZE, [](uint8_t* b) { return VZ_OLD_GetControlParam(b); }, -1},
    {"NewControl", Generation::New, VZ_CONTROL_PARAM_BUFFER, [](uint8_t* b) { return VZ_GetControlParam(b); }, -1},
    {"OldScreen", Generation::Old, VZ_SCREEN_PARAM_BUFFER, [](uint8_t* b) { return VZ_OLD_GetScreenParam(b); }, -1},
    {"NewScreen", Generation::New, VZ_SCREEN_PARAM_BUFFER, [](uint8_t* b) { return VZ_GetScreenParam(b); }, -1},
    {"OldTouchReport", Generation::Old, VZ_TOUCH_REPORT_BUFFER, [](uint8_t* b) { return VZ_OLD_GetTouchReport(b); }, -1},
    {"NewTouchReport", Generation::New, VZ_TOUCH_REPORT_BUFFER,
     [](uint8_t* b) { return VZ_GetTouchReport(b, 400, 1); }, -1},
    {"TouchPoint", Generation::New, VZ_TOUCH_REPORT_BUFFER, [](uint8_t* b) { return VZ_GetTouchPoint(b, &len); },
     VZ_TOUCH_REPORT_BUFFER},
    {"ExtCmdListCappedAtSlots", Generation::New, VZ_EXTCMD_SLOTS * VZ_EXTCMD_SIZE,
     [](uint8_t* b) {
         // This export counts items in an unsigned of its own. Copying it to len lets the shared
         // length check cover the cap.
         unsigned n = 0;
         const int rc = VZ_GetExtCmd(b, &n);
         len = int(n);
         return rc;
     },
     VZ_EXTCMD_SLOTS},
    {"OldCalibration128Records", Generation::Old, VZ_OLD_CAL_SET_MAX,
     [](uint8_t* b) { return VZ_OLD_Fct_GetCalibrateParam(b, &len); }, VZ_OLD_CAL_SET_MAX},
    {"NewCalibration128Matrices", Generation::New, VZ_CAL_SET_MAX,
     [](uint8_t* b) { return VZ_Fct_GetCalibrateParam(b, &len); }, VZ_CAL_SET_MAX},
};

INSTANTIATE_TEST_SUITE_P(Quennet, AnswerBounds, ::testing::ValuesIn(kBounds),
                         [](const auto& info) { return std::string(info.param.name); });

// A record one byte short of its length is a cut read: the export fails and
// the caller's buffer keeps what it held; the full length reads.
TEST(QuennetAnswers, RecordsOneByteShortAreCutReads)
{
    // An export and the number of answer bytes it needs at least.
    struct Record {
        const char* name;
        Generation generation;
        size_t size;
        std::function<int(uint8_t*)> call;
    };
    // The new control block is measured by its wire size, not by the larger buffer its caller
    // provides.
    const Record records[] = {
        {"HotKeyBar", Generation::New, VZ_HOTKEY_BAR_SIZE, [](uint8_t* b) { return VZ_Fct_GetHotKeyBar(b, 2); }},
        {"Inform", Generation::New, VZ_INFO_BLOCK_SIZE, [](uint8_t* b) { return VZ_GetInform(b); }},
        {"Store", Generation::Old, VZ_STORE_SIZE, [](uint8_t* b) { return VZ_GetStore(b, &len); }},
        {"OldControl", Generation::Old, VZ_OLD_CONTROL_PARAM_SIZE, [](uint8_t* b) { return VZ_OLD_GetControlParam(b); }},
        {"NewControl", Generation::New, protocol::protocolConstants().controlParamWireSize,
         [](uint8_t* b) { return VZ_GetControlParam(b); }},
    };
    for (const auto& r : records) {
        SCOPED_TRACE(r.name);
        // The full length runs as the counterpart: it shows that the missing byte alone made the
        // first read fail.
        for (const size_t answered : {r.size - 1, r.size}) {
            // A new loopback for each length, because a failed answer closes the frame.
            auto& t = loopbackWith({r.generation});
            t.frame().intercept = [answered](uint8_t command, std::span<const uint8_t>) -> std::optional<Answer> {
                return Answer{uint8_t(command <= 201 ? command : command & 0x7F), Bytes(answered, 1), false};
            };
            Bytes out(VZ_TRANSFER_MAX, 0x77);
            if (answered < r.size) {
                EXPECT_EQ(r.call(out.data()), VZ_E_ANSWER_HEADER);
                // The whole buffer is compared, so even a partial copy of the short answer would
                // be found.
                EXPECT_EQ(out, Bytes(VZ_TRANSFER_MAX, 0x77));
            } else {
                EXPECT_EQ(r.call(out.data()), 0);
            }
        }
    }
}

// ---- Answer errors ----

TEST(QuennetAnswers, FailuresCopyNothingAndCloseTheFrame)
{
    auto& t = loopbackWith({Generation::Old});
    // The answer carries a number that belongs to none of the commands sent here, so the export
    // must refuse it whatever its data.
    t.frame().intercept = [](uint8_t, std::span<const uint8_t>) -> std::optional<Answer> {
        return Answer{202, {1, 2, 3}, false};
    };
    uint8_t out[VZ_TRANSFER_MAX];
    std::memset(out, 0x77, sizeof out);
    len = 55;
    EXPECT_EQ(VZ_GetStore(out, &len), VZ_E_ANSWER_HEADER);
    EXPECT_EQ(len, 55);
    EXPECT_EQ(out[0], 0x77);
    // After a bad answer the frame does not stay open.
    EXPECT_FALSE(t.isOpen());

    // Still a header error and not a missing device: the export has reached the frame again
    // although the last failure closed it.
    EXPECT_EQ(VZ_Fct_GetDebugInfo(out, &len), VZ_E_ANSWER_HEADER);
    EXPECT_EQ(len, 0) << "debug text reports an empty answer";
    // The selector VZ_GetAlg reads from the buffer. On failure this export sets the length to 0,
    // unlike VZ_GetStore, which left 55 in place above.
    out[0] = 4;
    len = 55;
    EXPECT_EQ(VZ_GetAlg(out, &len), VZ_E_ANSWER_HEADER);
    EXPECT_EQ(len, 0);

    // A list stops at its first failing step.
    int calls = 0;
    // Requests 1 and 2, the count and slot 0, go through to the frame. Request 3, for slot 1, gets
    // silence, and no fourth may follow.
    t.frame().intercept = [&](uint8_t command, std::span<const uint8_t>) -> std::optional<Answer> {
        if (++calls == 3)
            return Answer{0, {}, true}; // silence
        return std::nullopt;
    };
    unsigned n = 0;
    EXPECT_EQ(VZ_GetExtCmd(out, &n), VZ_E_REPORT_IO);
    EXPECT_EQ(calls, 3);
    // The count from the first answer stays with the caller although the list was not completed,
    // so it is only meaningful when the call returns 0.
    EXPECT_EQ(n, 3u);
}

} // namespace
