// RandR rotation bits to degrees, and which output's CRTC a monitor is.
#include <gtest/gtest.h>

#include "platform/display/MonitorRotation.h"

using namespace platform::display;

TEST(MonitorRotation, RandrBitsToDegrees)
{
    const struct {
        uint16_t bits;
        int degrees;
    } cases[] = {
        {RandrRotate0, 0},
        {RandrRotate90, 90},
        {RandrRotate180, 180},
        {RandrRotate270, 270},
        // Reflections do not change the turn.
        {RandrRotate90 | RandrReflectX, 90},
        {RandrRotate270 | RandrReflectY, 270},
        {RandrRotate0 | RandrReflectX | RandrReflectY, 0},
        {RandrReflectX, 0},                    // no rotation bit
        {RandrRotate90 | RandrRotate180, 0},   // not one rotation
        {0, 0},
        {uint16_t(0x40 | RandrRotate180), 180}, // unknown high bits ignored
    };
    for (const auto& c : cases)
        EXPECT_EQ(RandrRotationDegrees(c.bits), c.degrees) << c.bits;
}

TEST(MonitorRotation, OutputMatchedByNameThenByGeometry)
{
    const std::vector<RandrOutput> outputs = {
        {"DP-1", 0, 0, 1920, 1080, RandrRotate0},
        {"HDMI-1", 1920, 0, 1080, 1920, RandrRotate90},   // a turned panel: its CRTC is tall
        {"DP-2", 3000, 0, 1366, 768, RandrRotate270},
        {"DP-3", 3000, 0, 1366, 768, RandrRotate270},     // mirrors DP-2
        {"VGA-1", 5000, 0, 800, 600, RandrRotate180},
        {"VGA-2", 5000, 0, 800, 600, RandrRotate0},       // mirrors VGA-1, turned otherwise
    };
    const struct {
        const char* name;
        int x, y, w, h;
        std::optional<int> degrees;
    } cases[] = {
        {"HDMI-1", 1920, 0, 1080, 1920, 90},
        {"HDMI-1", 0, 0, 10, 10, 90},          // the name decides
        {"", 1920, 0, 1080, 1920, 90},         // no name: the geometry
        {"XINERAMA0", 1920, 0, 1080, 1920, 90},
        {"DP-1", 1920, 0, 1080, 1920, 0},
        {"", 3000, 0, 1366, 768, 270},         // mirrors that agree
        {"", 5000, 0, 800, 600, std::nullopt}, // mirrors that disagree
        {"", 1920, 0, 1920, 1080, std::nullopt},
        {"eDP-9", 7, 7, 7, 7, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchOutputRotation(c.name, c.x, c.y, c.w, c.h, outputs), c.degrees) << c.name << " " << c.x;
    EXPECT_EQ(MatchOutputRotation("DP-1", 0, 0, 1920, 1080, {}), std::nullopt);
}

TEST(MonitorRotation, NoDisplayGivesNoOutputs)
{
    EXPECT_TRUE(QueryRandrOutputs(":9999").empty());
}
