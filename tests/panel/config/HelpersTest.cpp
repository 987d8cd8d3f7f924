/*
 * Pins the small helpers for checksums, IPv4 texts, paths and text conversion against fixed inputs
 * and results.
 */
#include <gtest/gtest.h>

#include "panel/config/panel_helpers.h"

#include <cstring>

using namespace panel;

TEST(PanelHelpers, Crc32MatchesMpeg2CheckValueAndWordOrder)
{
    const char* check = "123456789";
    EXPECT_EQ(Crc32Mpeg2(reinterpret_cast<const uint8_t*>(check), 9), 0x0376E6E7u);
    // Words are little-endian in memory and fed from their top byte, so the
    // bytes "4321" "8765" feed the stream "12345678".
    const char* words = "43218765";
    // The second argument counts 4-byte words, not bytes. Empty input returns the start value
    // 0xFFFFFFFF, as nothing is inverted at the end.
    EXPECT_EQ(Crc32Words(reinterpret_cast<const uint8_t*>(words), 2), 0x49E3C2FBu);
    EXPECT_EQ(Crc32Words(nullptr, 0), 0xFFFFFFFFu);
}

TEST(PanelHelpers, ParseIPv4)
{
    // Failure is reported as 0. Empty parts are skipped and reading stops after the fourth number,
    // so "1.2.3.4.5" passes.
    const struct {
        const char* text;
        uint32_t expected;
    } cases[] = {
        {"192.168.1.10", 0xC0A8010A}, {"192.168.1", 0}, {"1..2.3.4", 0x01020304}, {"127.0.0.1", 0x7F000001},
        {"1.2.3.256", 0}, {"1.2.3.4.5", 0x01020304}, {"1.2.3.4 trailing", 0x01020304}, {"a.b.c.d", 0},
        {"", 0}, {"1.2x.3.4", 0}, {"00000000000000000000000000000001.2.3.4", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseIPv4(c.text), c.expected) << c.text;
}

TEST(PanelHelpers, PathsAndTexts)
{
    const struct {
        const char* in;
        const char* out;
    } trims[] = {{"C:\\a\\b.txt", "C:\\a"}, {"/home/u/b.tdx", "/home/u"}, {"b.txt", "b.txt"}, {"/b", "/b"}};
    // A separator at position 0 does not count, so "/b" stays whole.
    for (const auto& t : trims) {
        std::string p = t.in;
        TrimToFolder(p);
        EXPECT_EQ(p, t.out);
    }
    EXPECT_EQ(LowerCaseCopy(u"VID_AAEC&Ä"), u"vid_aaec&Ä");
    char16_t out[8];
    // The count includes the zero: one unit for the letter, two surrogates and the end make 4.
    EXPECT_EQ(CopyWideToU16(L"a\U0001F600", nullptr), 4u);
    EXPECT_EQ(CopyWideToU16(L"a\U0001F600", out), 4u);
    EXPECT_EQ(out[1], 0xD83D);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(U16ToUtf8(Utf8ToU16("设置 ok")), "设置 ok");
    EXPECT_EQ(Utf8ToU16("\xff"), u"\uFFFD");
}
