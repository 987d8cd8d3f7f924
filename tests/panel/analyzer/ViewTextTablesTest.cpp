/*
 * Checks how a raw status block turns into the lines of the view, and which controller gets a
 * ring. A block is parsed into a DeviceStatus, RenderStatus turns that into ordered lines with the
 * tables TablesFor picks for a language id, and the tests compare the resulting text. The ring
 * tests read the same counts and CRC word but expect controller numbers instead of text. Each test
 * builds its own input, so their order doesn't matter.
 */
#include <gtest/gtest.h>

#include "ViewTextTables.h"

using namespace panel::engine;

namespace {

// Keeps only the text of each rendered line, so the comparisons cover wording and order.
std::vector<std::u16string> Texts(const DeviceStatus& s, uint16_t lang = 1033)
{
    std::vector<std::u16string> out;
    for (const auto& l : RenderStatus(s, TablesFor(lang)))
        out.push_back(l.text);
    return out;
}

// The found count comes before the expected one here, while the rendered lines print EXPECTED
// first: Status(0, 0, 3, 0) means three EM found and none expected.
DeviceStatus Status(uint32_t errors, uint32_t messages, uint8_t emFound = 0, uint8_t emExpected = 0,
                    uint8_t pdFound = 0, uint8_t pdExpected = 0, uint32_t crc = 0)
{
    DeviceStatus s;
    s.errors = errors;
    s.messages = messages;
    s.emFound = emFound;
    s.emExpected = emExpected;
    s.pdFound = pdFound;
    s.pdExpected = pdExpected;
    s.sspCrcFailed = crc;
    return s;
}

} // namespace

TEST(ViewTextTables, StatusSections)
{
    using V = std::vector<std::u16string>;
    const V tail = {u"", u"Sensor Configuration", u"    EM: EXPECTED=0, FOUND=0", u"    PD: EXPECTED=0, FOUND=0"};
    // The head is taken by value, so appending the shared tail changes only this row's copy.
    auto with = [&](V head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Case {
        const char* name;
        DeviceStatus status;
        V lines;
    };
    // The reboot line has no message bit of its own: it appears when some message bit is set but
    // bit 22, the cold boot, is clear. With bits 9 and 23 set it lands between their two lines.
    // Error bit 0 prints "ok" and, like the other error bits, replaces NO ERRORS FOUND.
    const Case cases[] = {
        {"no errors, no messages", Status(0, 0), with({u"", u"Device Messages", u"    NO ERRORS FOUND"})},
        {"message bit 0 then the reboot line", Status(0, 1),
         with({u"", u"Device Messages", u"    NO ERRORS FOUND", u"    Unknown problem with configuration file",
               u"    Device was rebooted"})},
        {"cold boot only", Status(0, 1u << 22),
         with({u"", u"Device Messages", u"    NO ERRORS FOUND", u"    This is a cold boot"})},
        {"errors in ascending order", Status((1u << 31) | (1u << 17) | 1u, 0),
         with({u"", u"Device Messages", u"    ok", u"    Failed to communicate with EM controllers",
               u"    General error"})},
        {"reboot line stands where bit 22 would", Status(0, (1u << 23) | (1u << 9)),
         with({u"", u"Device Messages", u"    NO ERRORS FOUND", u"    Current frame was re-scanned",
               u"    Device was rebooted", u"    M operation of EM or PD is not confirmed on time"})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Texts(c.status), c.lines) << c.name;
}

TEST(ViewTextTables, SspCrcLines)
{
    // EM controllers 0..2, only bit 17 (controller 1) failed.
    auto lines = Texts(Status(0, 0, 3, 3, 0, 0, 1u << 17));
    // Seven lines are there without any CRC output, at indexes 0 to 6; the CRC heading and its row
    // of marks make nine.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[5], u"    EM: EXPECTED=3, FOUND=3");
    EXPECT_EQ(lines[7], u"    EM SSP CRC: ");
    EXPECT_EQ(lines[8], u"      0(√)  1(×)  2(√)  ");
    // No expected count: no CRC lines however many were found.
    EXPECT_EQ(Texts(Status(0, 0, 3, 0)).size(), 7u);
    // PD bits start at 0.
    lines = Texts(Status(0, 0, 0, 0, 2, 2, 1u << 0));
    EXPECT_EQ(lines.back(), u"      0(×)  1(√)  ");
    // Counts past the word: bits of 32 and more read clear, no shift past the width.
    lines = Texts(Status(0, 0, 20, 20, 40, 40, 0xFFFFFFFFu));
    // EM controller n uses bit 16 + n, so 15 reads bit 31 and fails, while 16 would need bit 32
    // and passes. PD controller n uses bit n, which moves the same edge to 31 and 32. Shifting a
    // 32-bit value by 32 or more is undefined in C++.
    EXPECT_NE(lines[8].find(u"15(×)  16(√)"), std::u16string::npos);
    EXPECT_NE(lines.back().find(u"31(×)  32(√)"), std::u16string::npos);
}

TEST(ViewTextTables, LanguageChoice)
{
    EXPECT_EQ(std::u16string(TablesFor(2052).labels[label::Pass]), u"通过");
    EXPECT_EQ(std::u16string(TablesFor(2052).errors[31]), u"一般错误");
    EXPECT_EQ(std::u16string(TablesFor(1042).labels[label::Pass]), u"PASS");
    // Index 32 lies just past the 32 message bits, which leaves room for the reboot line.
    EXPECT_EQ(std::u16string(TablesFor(1033).messages[32]), u"Device was rebooted");
    // A label row left null would be undefined behaviour once a string is built from it, so both
    // languages must fill every row.
    for (uint16_t lang : {1033, 2052})
        for (int r = 0; r < kViewLabelRows; ++r)
            EXPECT_NE(TablesFor(lang).labels[r], nullptr);
}

TEST(ViewTextTables, ParseReadsTheFieldsAndToleratesShortBlocks)
{
    // Words are little-endian: byte 7 is the top byte of the word at 4, so 0x80 there gives
    // 0x80000000, and byte 43 does the same for the word at 40.
    uint8_t b[60] = {};
    b[0] = 0x01;
    b[7] = 0x80;
    b[12] = 4;
    b[13] = 5;
    b[16] = 6;
    b[17] = 7;
    b[43] = 0x12;
    const DeviceStatus s = DeviceStatus::Parse(b);
    EXPECT_EQ(s.errors, 1u);
    EXPECT_EQ(s.messages, 0x80000000u);
    EXPECT_EQ(s.emFound, 4);
    EXPECT_EQ(s.emExpected, 5);
    EXPECT_EQ(s.pdFound, 6);
    EXPECT_EQ(s.pdExpected, 7);
    EXPECT_EQ(s.sspCrcFailed, 0x12000000u);
    // The errors word is cut after three of its four bytes and still reads 1, so the absent top
    // byte counts as zero.
    EXPECT_EQ(DeviceStatus::Parse(std::span<const uint8_t>(b, 3)).errors, 1u);
}

// The controller to ring: the first missing one, else the lowest CRC failure
// of that kind; none when nothing is expected or all is well.
TEST(ControllerRings, RingedController)
{
    struct Case {
        uint8_t emFound, emExpected, pdFound, pdExpected;
        uint32_t crc;
        int em, pd;
    };
    // Controllers count from 0, so the found count is also the number of the first missing one: 2
    // of 3 gives 2. In 0x00040002, bit 18 gives EM 18 - 16 = 2 and bit 1 gives PD 1. The last row
    // shows that an EM failure is reported even past the expected count.
    for (const Case c : {Case{0, 0, 0, 0, 0xFFFFFFFF, -1, -1},  // nothing expected
                         Case{0, 3, 0, 2, 0, 0, 0},             // none answered
                         Case{2, 3, 1, 2, 0, 2, 1},             // the first missing
                         Case{3, 3, 2, 2, 0, -1, -1},           // all there, no CRC failure
                         Case{3, 3, 2, 2, 0x00040002, 2, 1},    // EM bits from 16, PD from 0
                         Case{3, 3, 2, 2, 0x80000000, 15, -1}}) {
        DeviceStatus s;
        s.emFound = c.emFound;
        s.emExpected = c.emExpected;
        s.pdFound = c.pdFound;
        s.pdExpected = c.pdExpected;
        s.sspCrcFailed = c.crc;
        // The flag selects the kind, false for EM and true for PD; -1 means no ring.
        EXPECT_EQ(RingedController(s, false), c.em) << c.crc;
        EXPECT_EQ(RingedController(s, true), c.pd) << c.crc;
    }
}

// Circles of one board share its number, so a failing controller rings all
// of its groups.
TEST(ControllerRings, CirclesOfABoardShareItsNumber)
{
    std::vector<ControllerCircle> list(5);
    const uint8_t boards[5] = {0x21, 0x22, 0x21, 0x23, 0x22};
    for (int i = 0; i < 5; ++i)
        list[size_t(i)].board = boards[i];
    // Numbers follow the first appearance of a board in the list, not its value, and are written
    // into the circles in place. The first circle of a board stays unshared; later ones repeat its
    // number with shared set, as the second 0x21 gets {0, true}.
    NumberControllerCircles(list);
    std::vector<std::pair<int, bool>> got;
    for (const auto& c : list)
        got.push_back({c.controller, c.shared});
    EXPECT_EQ(got, (std::vector<std::pair<int, bool>>{{0, false}, {1, false}, {0, true}, {2, false}, {1, true}}));
}

// The view's own lines come in the view's language.
TEST(ViewTextTables, LinesOfTheView)
{
    struct Case {
        uint16_t language;
        std::u16string touches, back, oneBack, past, noRoom, levelsOnly;
    } cases[] = {
        {1033, u"Touches: 7", u"Frame 70123 (12 frames back)", u"Frame 5 (1 frame back)",
         u"Past touches are not available for device type 8: the recorded levels and verdict are shown.",
         u"The touch engine of device type 9 ran out of its work buffer: touches may be lost.",
         u"Touch analysis is not available for device type 10: levels only."},
        {2052, u"触摸点：7", u"第70123帧（往前12帧）", u"第5帧（往前1帧）",
         u"设备类型8无法显示过去的触摸点：显示的是记录的信号强度和判定结果。",
         u"设备类型9的触摸引擎工作缓冲区已用尽：触摸点可能丢失。", u"设备类型10不支持触摸分析：仅显示信号强度。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        const ViewTextTables& t = TablesFor(c.language);
        EXPECT_EQ(TouchCountLine(7, t), c.touches);
        EXPECT_EQ(HistoryLine(70123, 12, t), c.back);
        // Exactly one frame back takes the singular in English; the Chinese wording stays the
        // same.
        EXPECT_EQ(HistoryLine(5, 1, t), c.oneBack);
        EXPECT_EQ(PastTouchesLine(8, t), c.past);
        EXPECT_EQ(NoRoomLine(9, t), c.noRoom);
        EXPECT_EQ(LevelsOnlyLine(10, t), c.levelsOnly);
    }
    // Frame numbers count in 64 bits.
    EXPECT_EQ(HistoryLine(5000000000ull, 2, TablesFor(1033)), u"Frame 5000000000 (2 frames back)");
}
