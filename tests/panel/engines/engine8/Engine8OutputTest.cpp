#include <gtest/gtest.h>

#include "TouchEngine8Output.h"

#include <vector>

using namespace panel::engine;
using namespace panel::engine::engine8;

TEST(Engine8Output, FeedExchangesFlagsAndMasks)
{
    FrameBuffer a{}, b{};
    a.timeStamp = 100;
    b.timeStamp = 112;
    b.flags = 0x12;
    b.status = 0x1;
    b.deviceWords[0] = 2;
    b.deviceWords[1] = 3;
    b.deviceWords[2] = 4;
    b.data = Ref<uint8_t>(64);
    EngineContext c;
    c.currentFrame = &a;
    c.spareFrame = &b;
    FrameExchange x;
    x.lastTimeStamp = 100;
    ASSERT_EQ(Feed(c, x), 0);
    EXPECT_EQ(x.frameInterval, 12);
    EXPECT_EQ(x.fedFlags, 0x12);
    const uint32_t device[4] = {1, 2, 3, 4};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(x.deviceMask[i], device[i]);  // unmasked
    EXPECT_EQ(x.currentBeams.off, 64u);
    // The buffer going back carries status 0xFF and a mask of all ones.
    EXPECT_EQ(a.flags, 0xFF);
    EXPECT_EQ(a.status, ~0u);
    EXPECT_EQ(a.deviceWords[2], ~0u);
    EXPECT_EQ(c.currentFrame, &b);
    EXPECT_EQ(c.spareFrame, &a);

    // A time stamp going back keeps the interval.
    a.timeStamp = 50;
    Feed(c, x);
    EXPECT_EQ(x.frameInterval, 12);
}

TEST(Engine8Output, ZoneCellColours)
{
    const uint32_t all[4] = {~0u, ~0u, ~0u, ~0u}, none[4] = {}, dev[4] = {0, 0, 0, 0x80000000u};
    const uint32_t inDev[4] = {0, 0, 0, 0x80000001u}, outDev[4] = {1, 0, 0, 0};
    EXPECT_EQ(ZoneCellColour(inDev, dev, all), 0xD000FF00u);  // the engine mask is all ones
    EXPECT_EQ(ZoneCellColour(outDev, dev, all), 0x50A0A0A0u);
    EXPECT_EQ(ZoneCellColour(inDev, dev, none), 0xD0FFFF00u);
    EXPECT_EQ(ZoneCellColour(outDev, dev, none), 0u);
}

TEST(Engine8Output, MissedFramesAndCoasting)
{
    uint8_t misses = 0;
    EXPECT_EQ(MissedState(0, true, misses, 10), 2);  // no crowd test
    EXPECT_EQ(MissedState(0, false, misses, 10), 255);

    // An older touch in State 3 survives three misses and ends on the fourth.
    misses = 0;
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(MissedState(3, true, misses, 200), 3);
    EXPECT_EQ(MissedState(3, true, misses, 200), 7);
    // A young one ends on its second.
    misses = 0;
    EXPECT_EQ(MissedState(1, false, misses, 20), 1);
    EXPECT_EQ(MissedState(1, false, misses, 20), 7);

    Coast t{100, 100, 107, 93, 0, 0};
    CoastQuarterStep(t);
    EXPECT_EQ(t.avgX, 101);  // 7/4 toward zero
    EXPECT_EQ(t.avgY, 99);   // -7/4 toward zero
    EXPECT_EQ(t.x, 101);
    EXPECT_EQ(t.predX, 108);
    EXPECT_EQ(t.predY, 92);

    EXPECT_TRUE(Confirms(true, 0, 0));
    EXPECT_FALSE(Confirms(false, 33, 5));
    EXPECT_TRUE(Confirms(false, 34, 3));
}

TEST(Engine8Output, PenFilterSettles)
{
    struct Case {
        int32_t move;
        uint32_t timer;
        bool releasedNear, settles;
    };
    // a = 40: twice the move must reach 20.
    const Case cases[] = {
        {10, 0, false, true}, {9, 24, false, false}, {9, 25, false, true},
        {50, 199, true, false}, {0, 200, true, true},
    };
    for (const Case& k : cases)
        EXPECT_EQ(PenSettles(k.move, 40, k.timer, k.releasedNear), k.settles) << k.move << " " << k.timer;
}
