// TOUCHFRAME_EMULATE picks the emulated bus and plugs the frames it lists,
// and Halvern finds them there.
#include <gtest/gtest.h>

#include "Halvern.h"

#include <cstdlib>

TEST(EmulateEnv, HalvernScansTheListedFrames)
{
    ::setenv("TOUCHFRAME_EMULATE", "old:Touch p503,new:Lindquay-70", 1);
    uint8_t list[50] = {};
    uint8_t count = 0;
    ASSERT_EQ(VZ_Dev_Scan(list, &count), 0);
    ASSERT_EQ(count, 2);
    uint8_t isNew = 9;
    ASSERT_EQ(VZ_Dev_isNewVersion(&isNew), 0);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(VZ_Dev_Command(0, nullptr, nullptr), 21);
    EXPECT_EQ(VZ_Dev_Close(), 0);
    ASSERT_EQ(VZ_Dev_Open(1), 0);
    ASSERT_EQ(VZ_Dev_isNewVersion(&isNew), 0);
    EXPECT_EQ(isNew, 1);
    EXPECT_EQ(VZ_Dev_Command(0, nullptr, nullptr), 70);
    // A real command reaches the frame's state and comes back whole.
    uint8_t data[2048] = {};
    int len = 0;
    EXPECT_EQ(VZ_Dev_Command(201, data, &len), 0);
    EXPECT_EQ(len, 128);
    EXPECT_EQ(VZ_Dev_Close(), 0);
}
