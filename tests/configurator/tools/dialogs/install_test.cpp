// The factory tools reach the main window, the about box and the advanced
// options only through the tool hooks, so each hook they own must be filled.
#include <gtest/gtest.h>

#include "KorvaneFactoryTools.h"
#include "KorvaneTools.h"

TEST(FactoryTools, InstallFillsEveryHookTheyOwn)
{
    korvane::InstallFactoryTools();
    const korvane::KorvaneTools& t = korvane::Tools();
    EXPECT_TRUE(t.firmware);
    EXPECT_TRUE(t.pairNum);
    EXPECT_TRUE(t.saveUpar);
    EXPECT_TRUE(t.factoryPresets);
    EXPECT_TRUE(t.penWidthConfig);
    EXPECT_TRUE(t.penWidthTest);
    EXPECT_TRUE(t.serialProtocol);
}
