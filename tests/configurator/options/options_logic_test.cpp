// The options' tables: rotation, mirror, picture, work-mode radios.

#include <gtest/gtest.h>

#include "OptionsLogic.h"

using namespace korvane;

TEST(AxisTables, FourRotationsOrTwoMirrorsAreTheIdentity)
{
    // Three bits give eight orientations, and all of them are tried. No rotation may leave a value
    // as it was, so a function that returned its input would fail.
    for (uint8_t b = 0; b < 8; ++b) {
        EXPECT_EQ(RotateAxis(RotateAxis(RotateAxis(RotateAxis(b)))), b) << int(b);
        EXPECT_EQ(FlipAxis(FlipAxis(b)), b) << int(b);
        EXPECT_NE(RotateAxis(b), b);
    }
    EXPECT_EQ(RotateAxis(0), 6);
    EXPECT_EQ(RotateAxis(6), 3);
    EXPECT_EQ(RotateAxis(3), 5);
    EXPECT_EQ(RotateAxis(5), 0);
}

TEST(AxisTables, ErasedOrWildAxisByte)
{
    // 200 gives the same results as 0: picture 178, next rotation 6 and no box ticked.
    EXPECT_EQ(OrientationBitmap(200), 178);
    EXPECT_EQ(RotateAxis(200), 6);
    const AxisBoxes none = BoxesOf(200);
    EXPECT_FALSE(none.swap || none.flipX || none.flipY);
    const int bitmaps[8] = {178, 184, 182, 180, 185, 181, 179, 183};
    for (uint8_t b = 0; b < 8; ++b)
        EXPECT_EQ(OrientationBitmap(b), bitmaps[b]);
    // 5 is 4 for swap plus 1 for the y flip; the x flip would be 2.
    const AxisBoxes five = BoxesOf(5);
    EXPECT_TRUE(five.swap && !five.flipX && five.flipY);
    EXPECT_EQ(CollectAxis(0xF8, {true, false, true}), 5) << "only the three bits";
}

TEST(OptionFlags, ThinPenBitSetsSevenAndClearsSix)
{
    // Bit 0 holds the option, while bits 7 and 6 come out as 1 and 0 either way. Bits 1 to 5 are
    // kept, so 0x7F becomes 0xBE.
    EXPECT_EQ(CollectFlags(0x40, true), 0x81);
    EXPECT_EQ(CollectFlags(0x7F, false), 0xBE);
    EXPECT_TRUE(ThinPenOff(0x81));
    // Bit 0 counts only while bit 7 is set and bit 6 is clear.
    EXPECT_FALSE(ThinPenOff(0xC1));
    EXPECT_FALSE(ThinPenOff(0x01));
}

TEST(WorkMode, RadiosDifferByGeneration)
{
    struct Case { bool isNew; uint8_t mode; int radio; };
    const Case cases[] = {{true, 0, RadioMultiTouch}, {true, 1, RadioSecond}, {true, 2, RadioMouse}, {true, 9, RadioMultiTouch},
                          {false, 0, RadioMultiTouch}, {false, 1, RadioMouse}, {false, 2, RadioSecond}};
    for (const Case& c : cases) {
        EXPECT_EQ(RadioForWorkMode(c.isNew, c.mode), c.radio) << c.isNew << int(c.mode);
        // The unknown mode 9 selects the multi-touch radio, which stands for 0, so it cannot be
        // converted back.
        if (c.mode <= 2) {
            EXPECT_EQ(WorkModeForRadio(c.isNew, c.radio), c.mode);
        }
    }
    EXPECT_EQ(RightClickPosition(3), 30);
    // At ten positions a step this would be 100, but 10 gives 20 instead, and 11 gives 40 for
    // pen-down.
    EXPECT_EQ(RightClickPosition(10), 20);
    EXPECT_EQ(PenDownPosition(11), 40);
    EXPECT_EQ(ClampPenValue(0, true), 0);
    EXPECT_EQ(ClampPenValue(0, false), 1);
    EXPECT_EQ(ClampPenValue(40000, false), 30000);
}
