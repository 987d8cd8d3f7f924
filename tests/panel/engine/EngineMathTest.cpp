// The engines' shared vector length over the pattern's angle tables.
#include <gtest/gtest.h>

#include "EngineMath.h"

#include <cmath>

using panel::engine::VectorLength;

namespace {

// Cosines for 0 to 45 degrees are stored low byte first with 16384 as 1.0. Angles give whole
// degrees, indexed by the smaller component over the larger in 256ths.
struct Tables {
    uint8_t cosines[92] = {};
    uint8_t angles[252] = {};
    Tables()
    {
        const double pi = std::acos(-1.0);
        for (int k = 0; k <= 45; ++k) {
            const auto c = uint16_t(std::lround(std::cos(k * pi / 180) * 16384));
            cosines[2 * k] = uint8_t(c);
            cosines[2 * k + 1] = uint8_t(c >> 8);
        }
        for (int i = 0; i < 252; ++i)
            angles[i] = uint8_t(std::lround(std::atan(i / 256.0) * 180 / pi));
    }
};

TEST(VectorLength, StandardTablesAndTheDevicesBadBytes)
{
    Tables t;
    struct Case {
        int x, y;
        int expected;
    };
    // For (300, -400) the ratio 0.75 gives 37 degrees, and 400 / cos 37 is cut down to 500. Signs
    // do not matter.
    const Case cases[] = {
        {0, 0, 0}, {-7, 0, 7}, {0, 9, 9}, {6, 6, (6 << 14) / 11585}, {300, -400, 500}, {-400, 300, 500},
        {1000, 1, 1000}, {30000, 29000, 41703},  // 44 degrees: 30000 / cos 44
    };
    for (const Case& c : cases)
        EXPECT_EQ(VectorLength(c.x, c.y, t.cosines, t.angles), c.expected) << c.x << "," << c.y;

    // An angle byte above 45 reads as 45; a zero cosine divides by the
    // caller's fallback.
    t.angles[192] = 200;  // 300/400 * 256
    // 11585 is cos 45 times 16384, the last entry of the table.
    EXPECT_EQ(VectorLength(300, 400, t.cosines, t.angles), (400 << 14) / 11585);
    t.cosines[90] = t.cosines[91] = 0;
    // The fallback stands in for the cosine: (6 << 14) / 8192 = 12. Without one given, the larger
    // component comes back unchanged.
    EXPECT_EQ(VectorLength(6, 6, t.cosines, t.angles, 8192), 12);
    EXPECT_EQ(VectorLength(6, 6, t.cosines, t.angles), 6);
}

} // namespace
