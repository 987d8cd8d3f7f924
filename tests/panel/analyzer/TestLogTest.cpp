#include <gtest/gtest.h>

#include "TestLog.h"
#include "../../support/OwnTempFolder.h"

#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <iterator>

using namespace panel::engine;

namespace {

ViewDeviceInfo Info()
{
    uint8_t raw[43] = {};
    const char serial[] = "AB12?CD34567890";
    const char order[] = "ORD-?\?-00001"; // "??-" alone would be a trigraph
    std::memcpy(raw, serial, 15);
    std::memcpy(raw + 15, order, 12);
    raw[28] = 0x07; raw[29] = 0x03; raw[30] = 0x24; raw[31] = 0x00;
    raw[32] = 2;
    raw[33] = 'K';
    raw[34] = 0x10; raw[35] = 0x27;
    raw[38] = 0x07; raw[39] = 0xE3; raw[40] = 0x03;
    raw[42] = 20;
    return ViewDeviceInfo::Parse(raw);
}

std::u16string Decode(const std::vector<uint8_t>& b)
{
    std::u16string s;
    for (size_t i = 2; i + 1 < b.size(); i += 2)
        s.push_back(char16_t(b[i] | b[i + 1] << 8));
    return s;
}

} // namespace

TEST(TestLog, FileBytes)
{
    const auto& t = TablesFor(1033);
    const ViewDeviceInfo info = Info();
    EXPECT_EQ(info.serial, u"AB120CD34567890");
    const std::vector<StatusLine> status = RenderStatus(DeviceStatus::Parse(std::vector<uint8_t>(60, 0)), t);
    const std::u16string text = BuildLogText(info, status, t);
    const LogTime time{2024, 3, 7, 9, 5, 41};
    const auto bytes = LogFileBytes(t, info.serial, time, info.firmwareVersion, 93, TestResult::Fail, text);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    const std::u16string expected =
        u"Serial Number: AB120CD34567890\r\n"
        u"Test Time Stamp: 2024-03-07 09:05:41\r\n"
        u"Firmware Version: 10000\r\n"
        u"Score: 93\r\n"
        u"Result: FAIL\r\n\r\n"
        u"AB120CD34567890\r\n"
        u"    Product SN: AB120CD34567890\r\n"
        u"    Order SN: ORD-00-00001\r\n"
        u"    Max Touch: 20\r\n"
        u"    Manufacture Date: 2360071\r\n"
        u"    Version: USB v2-Series K-10000\r\n"
        u"    Signature: 0x0003E307\r\n"
        u"\r\n"
        u"Device Messages\r\n"
        u"    NO ERRORS FOUND\r\n"
        u"\r\n"
        u"Sensor Configuration\r\n"
        u"    EM: EXPECTED=0, FOUND=0\r\n"
        u"    PD: EXPECTED=0, FOUND=0";
    EXPECT_EQ(Decode(bytes), expected);
    EXPECT_EQ(bytes.size(), 2 + 2 * expected.size());
}

TEST(TestLog, Scores)
{
    struct Case {
        TestResult r;
        uint32_t clock, cells, bad;
        int score;
    };
    const Case cases[] = {
        {TestResult::Pass, 1237, 0, 0, 99}, {TestResult::Pass, 1235, 0, 0, 100}, {TestResult::Pass, 9, 0, 0, 98},
        {TestResult::Error, 5, 100, 100, 0}, {TestResult::Fail, 0, 200, 20, 93}, {TestResult::Fail, 0, 200, 0, 95},
        {TestResult::Fail, 0, 200, 200, 75}, {TestResult::Fail, 0, 0, 0, 75}, {TestResult::Check, 0, 200, 20, 93},
        {TestResult::None, 0, 0, 0, 75},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogScore(c.r, c.clock, c.cells, c.bad), c.score) << int(c.r) << " " << c.clock;
}

TEST(TestLog, FileNamesAndRewrites)
{
    const LogTime time{2026, 12, 1, 8, 0, 9};
    EXPECT_EQ(LogFileName(time, u"AB12", TestResult::Pass), u"20261201080009-AB12-PASS.log");
    EXPECT_EQ(LogFileName(time, u"AB12", TestResult::Error), u"20261201080009-AB12-ERROR.log");
    EXPECT_EQ(LogFileName(time, u"AB12", TestResult::Check), u"20261201080009-AB12-FAIL.log");
    // A serial from the frame never leaves the log folder.
    EXPECT_EQ(LogFileName(time, u"../x/y", TestResult::Pass), u"20261201080009-___x_y-PASS.log");
    // The serial's field is padded to 15 characters: the padding is no part of the name.
    EXPECT_EQ(LogFileName(time, u"S1-left        ", TestResult::Pass), u"20261201080009-S1-left-PASS.log");

    const std::filesystem::path dir = tf_test::OwnTempFolder("testlog-");
    const auto& t = TablesFor(1033);
    const std::string first = WriteTestLog((dir / "log").string(), t, u"SER", time, 1, 100, TestResult::Pass,
                                           std::u16string(400, u'x'));
    ASSERT_FALSE(first.empty());
    // The same name within one second: the shorter second log leaves no tail.
    const std::string second = WriteTestLog((dir / "log").string(), t, u"SER", time, 1, 99, TestResult::Pass, u"short");
    ASSERT_EQ(first, second);
    std::ifstream in(second, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(bytes, LogFileBytes(t, u"SER", time, 1, 99, TestResult::Pass, u"short"));
    // A folder that cannot be made: nothing written, no crash.
    std::ofstream(dir / "file") << "x";
    EXPECT_TRUE(WriteTestLog((dir / "file" / "log").string(), t, u"SER", time, 1, 99, TestResult::Pass, u"").empty());
    std::filesystem::remove_all(dir);
}
