// The set-up steps engines 6, 7 and 9 share.
#include <gtest/gtest.h>

#include "ScanSetup.h"

#include <vector>

using namespace panel::engine;
using namespace panel::engine::setup;

namespace {

// MakeCalArea comes from the header yet fills this test-local type, so it is generic over the area
// type: the field names here must match the ones it uses.
struct Area {
    int32_t centreX, centreY, extentLeft, extentRight, extentBottom, extentTop;
    int32_t monitorX, monitorY, monitorWidth, monitorHeight;
    uint8_t rotate;
    int16_t hOriginX, hOriginY, hAxisX, hAxisY, vOriginX, vOriginY, vAxisX, vAxisY;
    int16_t hLength, vLength, hHalf, vHalf, hInner, vInner;
};

// Builds a 60-byte little-endian record: a 1920 x 1080 size at 20 and again at 36, one stretch
// byte per side at 44 to 47, the centre at 48, then the h and v axis vectors from 52.
std::vector<uint8_t> CalRect(int16_t hdx, int16_t hdy, int16_t vdx, int16_t vdy, int8_t stretch = 0)
{
    std::vector<uint8_t> r(60, 0);
    auto put32 = [&](size_t at, int32_t v) { for (int i = 0; i < 4; ++i) r[at + i] = uint8_t(uint32_t(v) >> (8 * i)); };
    auto put16 = [&](size_t at, int16_t v) { r[at] = uint8_t(v); r[at + 1] = uint8_t(uint16_t(v) >> 8); };
    put32(20, 1920);
    put32(24, 1080);
    put32(36, 1920);
    put32(40, 1080);
    for (int i = 44; i < 48; ++i)
        r[i] = uint8_t(stretch);
    // About half of 32767, so the centre lands mid-screen: 1920 * 16384 / 32767 = 960, the centreX
    // expected below.
    put16(48, 16384);
    put16(50, 16384);
    put16(52, hdx);
    put16(54, hdy);
    put16(56, vdx);
    put16(58, vdy);
    return r;
}

constexpr AreaMapping kMapping{0, 0, 1024, 768, 64, 40, 192, 1};

TEST(ScanSetup, CalAreaHalvesKeepTheirSignWhateverTheAxisOrientation)
{
    struct Case {
        const char* name;
        int16_t hdx, hdy, vdx, vdy;
        bool hNegative, vNegative;
    };
    // The expected sign is that of hdx * vdy - hdy * vdx, shared by both lengths: turning one axis
    // makes them negative, turning both makes them positive again.
    const Case cases[] = {
        {"x right, y down", 8000, 0, 0, 8000, false, false},
        {"x left", -8000, 0, 0, 8000, true, true},
        {"y up", 8000, 0, 0, -8000, true, true},
        {"both turned", -8000, 0, 0, -8000, false, false},
    };
    for (const Case& c : cases) {
        Area a{};
        // The temporary record lives only until this statement ends, so its pointer must not be
        // kept.
        MakeCalArea(a, CalRect(c.hdx, c.hdy, c.vdx, c.vdy).data(), kMapping);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(a.hLength < 0, c.hNegative);
        EXPECT_EQ(a.vLength < 0, c.vNegative);
        // 2 * 8000 * 1024 / 32767 = 500 units, 8000 * 768 ... = 375.
        EXPECT_EQ(std::abs(a.hLength), 500);
        EXPECT_EQ(std::abs(a.vLength), 375);
        EXPECT_EQ(a.hHalf, 250);
        // Halves come from the magnitude and round down: 375 / 2 = 187, also when vLength is -375.
        EXPECT_EQ(a.vHalf, 187);
        EXPECT_EQ(a.hInner, (500 - 192) / 2);
        EXPECT_EQ(a.vInner, (375 - 192) / 2);
    }
}

TEST(ScanSetup, CalAreaStretchAndDegenerateAxes)
{
    // Stretch 10: 64 * 10 * 960 / (40 * 250) + 960 = 1021 (then times the scale 1).
    Area a{};
    MakeCalArea(a, CalRect(8000, 0, 0, 8000, 10).data(), kMapping);
    EXPECT_EQ(a.extentLeft, 64 * 10 * 960 / (40 * 250) + 960);
    EXPECT_EQ(a.centreX, 960);
    // An axis shorter than two units has a zero half: the stretch is left
    // out instead of dividing by zero.
    Area z{};
    // 2 * 10 * 1024 / 32767 truncates to 0, so only the half width of 960 remains.
    MakeCalArea(z, CalRect(10, 0, 0, 8000, 10).data(), kMapping);
    EXPECT_EQ(z.hHalf, 0);
    EXPECT_EQ(z.extentLeft, 960);
    // Extreme records stay within 64-bit products.
    Area big{};
    AreaMapping wide = kMapping;
    wide.areaWidth = 32767;
    wide.areaHeight = 32767;
    wide.calScale = 0xFFFF;
    MakeCalArea(big, CalRect(32767, 32767, -32768, 32767, 127).data(), wide);
    EXPECT_GT(big.hLength, 0);
}

TEST(ScanSetup, CalRectScaleIsAtLeastOne)
{
    EXPECT_EQ(CalRectScale(CalRect(1, 0, 0, 1).data()), 8191 / 1920);
    std::vector<uint8_t> zero(60, 0);
    EXPECT_EQ(CalRectScale(zero.data()), 1);
    std::vector<uint8_t> huge = CalRect(1, 0, 0, 1);
    // Byte 23 is the top byte of the little-endian width at 20, so 8191 / width truncates to 0 and
    // the floor of 1 applies.
    huge[23] = 0x7F;  // MonitorVirtualWidth near 2^31
    EXPECT_EQ(CalRectScale(huge.data()), 1);
}

} // namespace
