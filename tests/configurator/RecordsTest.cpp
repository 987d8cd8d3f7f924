/*
 * Checks the byte positions and decoding rules of records exchanged with a touch frame, without
 * needing one. The layout tests fill raw arrays or control blocks, go through the accessors and
 * compare single bytes, so a shifted field shows. The status and switch tests put such bytes into
 * a FakeFrame, call the function and then look at its result and at the fake's counters. The last
 * tests take plain byte arrays and check how a serial number and GBK text are measured. In the
 * tables, neighbouring rows often stand on either side of a limit.
 */
#include <gtest/gtest.h>

#include "ControlParamBlock.h"
#include "DeviceStatus.h"
#include "FakeFrame.h"
#include "HotKeyBar.h"
#include "platform/bytes/LittleEndian.h"

using namespace korvane;
using korvane::test::FakeFrame;

namespace {

TEST(HotKeyBarRecord, ByteLayoutRoundTrips)
{
    std::array<uint8_t, HotKeyBar::Size> raw{};
    // The step of 7 is odd, so neighbouring bytes differ and a field read one byte off is caught:
    // byte 10 gets 73, byte 169 gets 1186 mod 256 = 162.
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = uint8_t(i * 7 + 3);
    raw[0] = 0x05; // vertical, switched on
    raw[1] = 3;
    // Flags, key count, then four little-endian 16-bit values: 0xF4, 0x01 is 0x01F4 = 500 and
    // 0xAC, 0x0D is 0x0DAC = 3500. The keys follow at byte 10 with five bytes each, one end and
    // four codes, so the last code of key 31 is at 10 + 31 * 5 + 4 = 169.
    const uint8_t head[] = {0x05, 3, 0x10, 0x00, 0xF4, 0x01, 0xAC, 0x0D, 0xF4, 0x01};
    std::copy(std::begin(head), std::end(head), raw.begin());
    const HotKeyBar bar = HotKeyBar::Read(raw);
    EXPECT_TRUE(bar.Vertical());
    EXPECT_EQ(bar.crossMin, 16);
    EXPECT_EQ(bar.crossMax, 500);
    EXPECT_EQ(bar.start, 3500);
    EXPECT_EQ(bar.end, 500) << "keys may run from the larger coordinate to the smaller";
    EXPECT_EQ(bar.keys[0].end, raw[10]);
    EXPECT_EQ(bar.keys[31].codes[3], raw[169]);
    EXPECT_EQ(bar.Bytes(), raw);

    HotKeyBar neg;
    neg.start = -2;
    EXPECT_EQ(neg.Bytes()[6], 0xFE);
    EXPECT_EQ(neg.Bytes()[7], 0xFF);
}

TEST(HotKeyBarRecord, ReadersNormaliseAndJudgeConfiguredBars)
{
    // Taken literally, these bytes would mean a switched-on bar with 255 keys. Read turns both
    // flags and count into 0 instead.
    std::array<uint8_t, HotKeyBar::Size> erased;
    erased.fill(0xFF);
    const HotKeyBar e = HotKeyBar::Read(erased);
    EXPECT_EQ(e.flags, 0);
    EXPECT_EQ(e.keyCount, 0);
    EXPECT_FALSE(e.SwitchedOn());
    EXPECT_FALSE(e.Configured());

    // Configured wants bit 0x04 and 2 to 32 keys. SwitchedOn ignores the count but is false when
    // the high flag bits are set, so 0xF4 with 5 keys is configured and yet off.
    struct Case {
        uint8_t flags, count;
        bool configured, shownOn;
    } cases[] = {{0x04, 2, true, true},   {0x04, 1, false, true}, {0x04, 32, true, true}, {0x04, 33, false, true},
                 {0x00, 5, false, false}, {0xF4, 5, true, false}, {0x05, 4, true, true}};
    for (const auto& c : cases) {
        std::array<uint8_t, HotKeyBar::Size> raw{};
        raw[0] = c.flags;
        raw[1] = c.count;
        const HotKeyBar b = HotKeyBar::Read(raw);
        EXPECT_EQ(b.Configured(), c.configured) << int(c.flags) << "/" << int(c.count);
        EXPECT_EQ(b.SwitchedOn(), c.shownOn) << int(c.flags) << "/" << int(c.count);
    }
}

TEST(ControlBlocks, NewGenerationFieldOffsets)
{
    ControlParamBlock b;
    b.setTouchOff(1);
    ASSERT_TRUE(b.setWorkMode(WorkMode::WinInk));
    b.bytes[ControlParamBlock::AxisBits] = 6;
    b.setU16(ControlParamBlock::LongScale, 0x1234);
    b.setU16(ControlParamBlock::UsbPenScale, 150);
    // pair() begins at byte 20 of the block, so index 4 is byte 24 and index 40 is byte 60.
    b.pair()[4] = 10;                      // maximum touch points
    bytes::PutU16(&b.pair()[40], 201);           // long-side tail corner
    EXPECT_EQ(b.bytes[148], 1);
    EXPECT_EQ(b.bytes[151], 1);
    EXPECT_EQ(b.bytes[153], 6);
    EXPECT_EQ(b.bytes[162], 0x34);
    EXPECT_EQ(b.bytes[163], 0x12);
    EXPECT_EQ(b.bytes[172], 150);
    EXPECT_EQ(b.bytes[24], 10);
    EXPECT_EQ(b.bytes[60], 201);
    EXPECT_EQ(b.maxTouchPoints(), 10);
    EXPECT_EQ(b.corners(), (std::array<uint16_t, 4>{0, 0, 0, 201}));
    // A mode this generation cannot store is refused and the byte keeps the earlier mode, so a
    // caller has to look at the result.
    EXPECT_FALSE(b.setWorkMode(WorkMode::MacSingleTouch));
    EXPECT_EQ(b.workMode(), WorkMode::WinInk);
}

TEST(ControlBlocks, OldGenerationFieldOffsetsAndUntouchedBytes)
{
    OldControlParamBlock b;
    for (size_t i = 0; i < OldControlParamBlock::WireSize; ++i)
        b.bytes[i] = uint8_t(i ^ 0x5A);
    const auto before = b.bytes;
    b.setTouchOff(0);
    b.bytes[OldControlParamBlock::RightClickHold] = 3;
    ASSERT_TRUE(b.setWorkMode(WorkMode::Mouse));
    b.bytes[OldControlParamBlock::AxisBits] = 4;
    b.setU16(OldControlParamBlock::ShortOffset, 2048);
    b.setU16(OldControlParamBlock::SerialPenDiameter, 30000);
    b.setU16(OldControlParamBlock::UsbPenDiameter, 1);
    EXPECT_EQ(b.bytes[3], 1) << "mouse is 1 in the old generation";
    EXPECT_EQ(b.bytes[12], 0x00);
    EXPECT_EQ(b.bytes[13], 0x08);
    EXPECT_EQ(b.bytes[314], 0x30);
    EXPECT_EQ(b.bytes[315], 0x75);
    // None of the setters above may reach bytes 215 to 313, which end right before the serial pen
    // diameter at 314.
    for (size_t i = 215; i <= 313; ++i)
        ASSERT_EQ(b.bytes[i], before[i]) << "byte " << i;
    EXPECT_EQ(b.maxTouchPoints(), b.bytes[18]);
    // The corners are not evenly spaced: the first is at 58, the last two at 71 and 73. One stride
    // cannot reach them.
    EXPECT_EQ(b.corners()[0], bytes::GetU16(&b.bytes[58]));
    EXPECT_EQ(b.corners()[2], bytes::GetU16(&b.bytes[71]));
    EXPECT_EQ(b.corners()[3], bytes::GetU16(&b.bytes[73]));
    EXPECT_FALSE(b.setWorkMode(WorkMode::WinInk));

    // The same stored 1 means WinInk here and Mouse in the old block, so a raw mode byte must not
    // be carried from one to the other.
    ControlParamBlock n;
    n.bytes[151] = 1;
    b.bytes[3] = 1;
    EXPECT_EQ(n.workMode(), WorkMode::WinInk);
    EXPECT_EQ(b.workMode(), WorkMode::Mouse);
    EXPECT_TRUE(TouchOutputOn(255));
    EXPECT_TRUE(TouchOutputOn(0));
    EXPECT_FALSE(TouchOutputOn(1));
    // Values out of range are replaced for display. A pen diameter is kept up to 30000 and becomes
    // 100 at 30001; an offset of 10240 becomes 2048, while a scale of 10239 is still kept.
    EXPECT_EQ(ShownScale(0), 4096);
    EXPECT_EQ(ShownOffset(10240), 2048);
    EXPECT_EQ(ShownScale(10239), 10239);
    EXPECT_EQ(ShownPenDiameter(30001), 100);
    EXPECT_EQ(ShownPenDiameter(30000), 30000);
}

TEST(DeviceStatus, SerialTextAndRepairedDates)
{
    // Normally the text is the last digit of the year, then two digits each for month, day, hour
    // and minute: 3 05 06 07 08. A repaired date starts with 8 and has 9999 in place of the
    // minute, so it is 11 characters long instead of 9.
    struct Case {
        uint32_t y, mo, d, h, mi;
        const char* text;
    } cases[] = {
        {2023, 5, 6, 7, 8, "305060708"},
        {2023, 1000001, 6, 7, 8, "80506079999"},     // month 1000001 % 12 = 5
        {2024, 12, 31, 23, 59, "412312359"},
        {0xFFFFFFFF, 1, 2, 3, 4, "80102039999"},      // -1 as unsigned exceeds: the signed rest stays
    };
    for (const auto& c : cases) {
        FakeFrame f;
        const uint32_t v[] = {c.y, c.mo, c.d, c.h, c.mi};
        for (int i = 0; i < 5; ++i)
            bytes::PutU32(&f.info[32 + 4 * i], v[i]);
        DeviceInfoBlock info{};
        ASSERT_EQ(ReadDeviceInfo(f, info), 0);
        EXPECT_EQ(SerialText(info), c.text) << c.y << "/" << c.mo;
    }
    FakeFrame gone;
    gone.present = false;
    DeviceInfoBlock untouched{};
    untouched[0] = 9;
    EXPECT_EQ(ReadDeviceInfo(gone, untouched), -1);
    EXPECT_EQ(untouched[0], 9);
}

TEST(DeviceStatus, TouchSwitchReadsCornersAndWritesOnlyWhenAsked)
{
    // With a non-zero flag the corners decide: a single value above 200 keeps it at 1, four times
    // 200 clears it. Whether the block is written back depends on the write argument alone, not on
    // the flag.
    struct Case {
        bool newGen;
        std::array<uint16_t, 4> corners;
        uint8_t flagIn;
        bool write;
        uint8_t flagOut;
        int writes;
    } cases[] = {
        {true, {9, 9, 9, 201}, 1, false, 1, 0},
        {true, {200, 200, 200, 200}, 1, false, 0, 0},
        {false, {9, 9, 9, 201}, 1, true, 1, 1},
        {false, {201, 9, 9, 9}, 0, true, 0, 1}, // a zero flag is not re-evaluated
        {true, {9, 9, 9, 9}, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        FakeFrame f;
        f.newGen = c.newGen;
        for (int i = 0; i < 4; ++i) {
            bytes::PutU16(&f.control.pair()[ControlParamBlock::PairCorners[i]], c.corners[i]);
            bytes::PutU16(&f.oldControl.pair()[OldControlParamBlock::PairCorners[i]], c.corners[i]);
        }
        f.control.bytes[700] = 0x77; // unnamed bytes survive the write
        uint8_t flag = c.flagIn;
        EXPECT_EQ(SetTouchEnabled(f, 1, flag, c.write), 0);
        EXPECT_EQ(flag, c.flagOut);
        EXPECT_EQ(f.writes, c.writes);
        if (c.write) {
            EXPECT_EQ(c.newGen ? f.control.touchOff() : f.oldControl.touchOff(), 1);
        }
        EXPECT_EQ(f.control.bytes[700], 0x77);
    }
    FakeFrame idle;
    uint8_t zero = 0;
    EXPECT_EQ(SetTouchEnabled(idle, 1, zero, false), 0);
    EXPECT_EQ(idle.calls, 0) << "write false with flag 0 does not touch the frame";

    // The failed command's own status, so a caller can tell a frame that
    // another program holds (258) from one that does not answer.
    for (int status : {-2, 258}) {
        FakeFrame failing;
        failing.failAll = status;
        uint8_t one = 1;
        EXPECT_EQ(SetTouchEnabled(failing, 0, one, true), status);
        // A block that could not be read must not be written back.
        EXPECT_EQ(failing.writes, 0);
    }
}

TEST(DeviceStatus, StatusTexts)
{
    // Neither folder exists and no language file is loaded, so the texts expected below are the
    // built-in ones.
    UiSettings builtIn(ProgramFiles("/nonexistent", "Korvane", "/nonexistent/xdg"));
    // Reads as the device library delivers them: a head, then the records
    // it announces. Only a blank or erased store is "not calibrated"; a
    // count the store cannot hold or records cut short is no answer to go
    // by, and shows nothing, as a failed read does.
    auto newRead = [](uint32_t size, uint32_t count, size_t len) {
        // The length is given apart from the count so that a read can be cut short. It must be at
        // least 8, the room both head values need.
        std::vector<uint8_t> r(len, 0x5A);
        bytes::PutU32(&r[0], size);
        bytes::PutU32(&r[4], count);
        return r;
    };
    auto oldRead = [](uint8_t count, size_t len) {
        std::vector<uint8_t> r(len, 0x5A);
        r[0] = count;
        return r;
    };
    const std::string yes = "设备校准", no = "当前设备没有进行过校准", failed;
    // A new-generation read is 8 + 36 * count bytes, so 44 for one matrix and 4616 for 128; an old
    // one is 1 + 52 * count, so 53 and 6657. A size of 116 stands for three matrices and
    // contradicts a count of 0.
    const struct {
        const char* what;
        bool newGen;
        std::vector<uint8_t> read;
        std::string text;
    } reads[] = {
        {"new, one matrix", true, newRead(44, 1, 44), yes},
        {"new, 128 matrices", true, newRead(4616, 128, 4616), yes},
        {"new, blank", true, newRead(8, 0, 8), no},
        {"new, zero-filled", true, newRead(0, 0, 8), no},
        {"new, erased", true, std::vector<uint8_t>(8, 0xFF), no},
        {"new, count 129", true, newRead(8 + 36 * 129, 129, 8), failed},
        {"new, count 200", true, newRead(8 + 36 * 200, 200, 8), failed},
        {"new, size of 3, count 0", true, newRead(116, 0, 8), failed},
        {"new, size of 3, count all ones", true, newRead(116, 0xFFFFFFFF, 8), failed},
        {"new, matrix cut short", true, newRead(44, 1, 35), failed},
        {"old, one record", false, oldRead(1, 53), yes},
        {"old, 128 records", false, oldRead(128, 6657), yes},
        {"old, blank", false, oldRead(0, 1), no},
        {"old, erased", false, oldRead(0xFF, 1), no},
        {"old, count 129", false, oldRead(129, 1), failed},
        {"old, count 254", false, oldRead(254, 1), failed},
        {"old, record cut short", false, oldRead(1, 52), failed},
    };
    for (const auto& r : reads) {
        FakeFrame f;
        f.newGen = r.newGen;
        f.calibration = r.read;
        EXPECT_EQ(r.newGen ? IsCalibrated(f, builtIn) : IsCalibratedOld(f, builtIn), r.text) << r.what;
    }

    FakeFrame f;
    EXPECT_EQ(HasHotKeyBar(f, builtIn), "无快捷键");
    f.bars[2][0] = 0x04;
    f.bars[2][1] = 1;
    EXPECT_EQ(HasHotKeyBar(f, builtIn), "无快捷键") << "one key is no bar";
    // Bar 2 keeps its single key, so this also shows that the search goes on past an unusable bar.
    f.bars[3][0] = 0x04;
    f.bars[3][1] = 2;
    EXPECT_EQ(HasHotKeyBar(f, builtIn), "有快捷键");

    struct Year {
        int32_t year;
        const char* text;
    } years[] = {{1999, "无升级记录(可升级)"}, {2000, "2000Y-03M-04D-05H-06M"}, {10000, "10000Y-03M-04D-05H-06M"},
                 {10001, "无升级记录(可升级)"}};
    for (const auto& y : years) {
        DeviceInfoBlock b{};
        bytes::PutU32(&b[8], uint32_t(y.year));
        for (int i = 1; i < 5; ++i)
            bytes::PutU32(&b[8 + 4 * i], uint32_t(2 + i));
        EXPECT_EQ(UpgradeRecordText(b, builtIn), y.text) << y.year;
    }

    f.control.pair()[4] = 10;
    f.oldControl.pair()[3] = 6;
    EXPECT_EQ(GetTouchPointCount(f, builtIn), "触摸点数:10P");
    EXPECT_EQ(GetTouchPointCountOld(f, builtIn), "触摸点数:6P");

    FakeFrame gone;
    gone.failAll = -1;
    const StatusTexts t = BuildStatusText(gone, builtIn);
    EXPECT_EQ(t.upgrade, "");
    EXPECT_EQ(t.touchPoints, "");
    EXPECT_EQ(t.calibration, "");
    EXPECT_EQ(gone.opens, 1) << "a failed upgrade-record read opens frame 0 again";
}

TEST(UserStore, SerialTextClassification)
{
    auto store = [](std::string text) {
        std::array<uint8_t, StoreSize> s{};
        std::copy_n(text.begin(), std::min(text.size(), s.size()), s.begin());
        return s;
    };
    const std::string valid = "AB12345678 123456789012345"; // 26
    // A serial is 10 characters, a space, 15 digits and up to 6 more characters: lengths 26 and 32
    // pass, 33 gives -1. Too short is -2, a non-digit or the end of the text among the digits is
    // -3, another separator is -4.
    struct Case {
        std::string text;
        int expect;
    } cases[] = {
        {valid, 26},
        {valid + "xyz789", 32},
        {valid + "xyz7890", -1},
        {"AB12345678 1234567890123", -2},  // 24 bytes... positions 24 and 25 are missing
        {"AB12345678 12345678901", -2},    // 22
        {"AB12345678 12345678901234", -3}, // 25: position 25 is the end
        {"AB12345678 1234567x9012345", -3},
        {"AB12345678-123456789012345", -4},
        {std::string(600, 'a'), -1},
    };
    cases[3].expect = -3; // 24 bytes pass the length test and fail at the digits
    for (const auto& c : cases) {
        std::string serial;
        EXPECT_EQ(ClassifyUserSerial(store(c.text), serial), c.expect) << c.text;
        if (c.expect > 0) {
            EXPECT_EQ(serial, c.text);
        }
    }
    std::array<uint8_t, StoreSize> erased;
    erased.fill(0xFF);
    // A plain search for the ending zero would find a text of 511 bytes here, yet the length has
    // to be 0.
    erased[511] = 0;
    std::string serial;
    EXPECT_EQ(ClassifyUserSerial(erased, serial), -2) << "an erased store is empty";
    EXPECT_EQ(StoreTextLength(erased), 0u);
}

TEST(UserStore, GbkCutsAtCharacterBoundaries)
{
    // "a" + two double-byte characters + "b"
    const uint8_t text[] = {'a', 0xC9, 0xE8, 0xB6, 0xA8, 'b'};
    // Characters begin at 0, 1, 3 and 5, and the text ends at 6. A limit of 2 or 4 falls inside a
    // double-byte character and drops back to 1 or 3.
    struct Case {
        size_t max, expect;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 5}, {6, 6}, {100, 6}};
    for (const auto& c : cases)
        EXPECT_EQ(GbkPrefixLength(text, c.max), c.expect) << c.max;
    // A lead byte at the very end has no second byte to be cut from, so it counts as one byte and
    // is kept.
    const uint8_t danglingLead[] = {'a', 0xC9};
    EXPECT_EQ(GbkPrefixLength(danglingLead, 2), 2u);
}

} // namespace
