// Typed numbers and the pen-width test's geometry.

#include <gtest/gtest.h>

#include "EditValues.h"

using namespace korvane::tools;

// Pins down how typed text becomes a number, how that number is limited to a field's width, and
// how a contact becomes a rectangle with a label. Parsing and limiting are separate steps: 70000
// comes out of the parser whole, and saturation then turns it into 65535.
TEST(EditValues, ParsingAndSaturation)
{
    const std::pair<const char*, int64_t> dec[] = {{"", 0}, {"42", 42}, {"-5", -5}, {" 7x", 7}, {"x7", 0}, {"70000", 70000}};
    for (auto [t, v] : dec)
        EXPECT_EQ(ParseDecimal(t), v) << t;
    EXPECT_GT(ParseDecimal("99999999999999999999999"), 0xFFFF); // no overflow into a small number
    EXPECT_EQ(ParseDecimal("-5"), -5);
    EXPECT_EQ(ParseHex("08D3"), 0x08D3);
    EXPECT_EQ(ParseHex("1ff7"), 0x1FF7);
    EXPECT_EQ(ParseHex("0x1000"), 0x1000);
    // Parsing stops at the first character that is no digit of the base, and keeps what came
    // before.
    EXPECT_EQ(ParseHex("12g4"), 0x12);
    // Out of the field's width: the nearest end, never a wrapped valid-looking value.
    EXPECT_EQ(SaturateU16(70000), 0xFFFF);
    EXPECT_EQ(SaturateU16(-1), 0);
    EXPECT_EQ(SaturateU8(300), 255);
}

TEST(EditValues, WidthTestShapes)
{
    // Coordinates and sizes are divided by 100: the centre is (500,300) and the size 20 by 10, so
    // left is 500 - 10 = 490.
    const auto e = ContactShape(0, 50000, 30000, 2000, 1000, true);
    EXPECT_EQ((std::array<int64_t, 6>{e.left, e.top, e.right, e.bottom, e.textX, e.textY}),
              (std::array<int64_t, 6>{490, 295, 510, 305, 510, 305}));
    EXPECT_STREQ(e.text, "ID:0 POS(490,295) WH(20,10)");

    // The centre is (5,5), so left would be -5 and is clamped to 0. The label gives the clamped
    // width, 15 and not 20.
    const auto edge = ContactShape(2, 500, 500, 2000, 2000, true);
    EXPECT_EQ((std::array<int64_t, 4>{edge.left, edge.top, edge.right, edge.bottom}), (std::array<int64_t, 4>{0, 0, 15, 15}));
    EXPECT_STREQ(edge.text, "ID:2 POS(0,0) WH(15,15)");

    // Without a diameter the box is 30 wide around the truncated centre (123,67), and the label
    // shows the raw size.
    const auto sq = ContactShape(1, 12345, 6789, 3, 4, false);
    EXPECT_EQ((std::array<int64_t, 6>{sq.left, sq.top, sq.right, sq.bottom, sq.textX, sq.textY}),
              (std::array<int64_t, 6>{108, 52, 138, 82, 138, 82}));
    EXPECT_STREQ(sq.text, "无直径:3,4");
}
