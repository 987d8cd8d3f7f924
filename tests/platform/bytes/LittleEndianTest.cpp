#include <gtest/gtest.h>

#include "platform/bytes/LittleEndian.h"

#include <array>

namespace {

// Fields sit at odd offsets in the records, and the high bit must survive
// both widths and the signed readers.
TEST(LittleEndian, RoundTripsAtUnalignedOffsetsWithHighBits)
{
    std::array<uint8_t, 11> b{};
    bytes::PutU16(b.data() + 1, 0xBEEF);
    bytes::PutU32(b.data() + 3, 0x80C0FFEEu);
    bytes::PutI16(b.data() + 7, -2);
    EXPECT_EQ(b, (std::array<uint8_t, 11>{0, 0xEF, 0xBE, 0xEE, 0xFF, 0xC0, 0x80, 0xFE, 0xFF, 0, 0}));
    EXPECT_EQ(bytes::GetU16(b.data() + 1), 0xBEEF);
    EXPECT_EQ(bytes::GetI16(b.data() + 1), int16_t(-16657));
    EXPECT_EQ(bytes::GetU32(b.data() + 3), 0x80C0FFEEu);
    EXPECT_EQ(bytes::GetI32(b.data() + 3), int32_t(0x80C0FFEEu));
    EXPECT_EQ(bytes::GetI16(b.data() + 7), -2);

    bytes::PutI32(b.data() + 7, -123456789);
    EXPECT_EQ(bytes::GetI32(b.data() + 7), -123456789);
    EXPECT_EQ(b[10], 0xF8);
}

// Usable in constant expressions, so record layouts can be checked at compile time.
static_assert([] {
    uint8_t b[4]{};
    bytes::PutU32(b, 0x01020304u);
    return b[0] == 4 && b[3] == 1 && bytes::GetU16(b + 1) == 0x0203;
}());

} // namespace
