#include "Engine1Rig.h"

#include <gtest/gtest.h>

using namespace engine1test;
using namespace panel::engine::engine1::beamstate;

namespace {

// Every beam learned at reference 200, unblocked.
void LearnAll(TouchEngine1State& st, uint32_t level = 200)
{
    uint32_t* s = st.arena->at(st.firstBeamState);
    for (uint32_t i = 0; i < st.beamCount; ++i)
        s[i] = kMeasured | level;
}

beamsim::SynthFrame Flat(Rig& r, uint8_t level, uint32_t stamp)
{
    beamsim::SynthFrame f;
    f.data.assign(r.St().beamCount, level);
    f.timeStamp = stamp;
    f.statusWord = 0xFFFFFFFEu;
    return f;
}

} // namespace

TEST(Engine1Beams, TimerStep)
{
    const std::pair<int, int> cases[] = {{0, 2}, {4, 2}, {5, 2}, {10, 5}, {33, 16}, {40, 20}, {41, 20}, {254, 20}};
    for (auto [interval, step] : cases)
        EXPECT_EQ(engine1::TimerStep(uint8_t(interval)), uint32_t(step)) << interval;
}

TEST(Engine1Beams, FreshBeamLearnsAfterTheSlowStart)
{
    Rig r;
    ASSERT_EQ(r.Init(), 0);
    const uint32_t* s = r.St().arena->at(r.St().firstBeamState);
    // Interval 10: the timer climbs 5 per frame (its low bit is the frame's
    // weak mark and is dropped), the reference 1 per frame up to 15.
    for (int k = 1; k <= 20; ++k) {
        r.Push(Flat(r, 200, 1000 + 10 * k));
        ASSERT_TRUE(s[0] & kNotLearned) << k;
        EXPECT_EQ(RefLevel(s[0]), uint32_t(std::min(k, 15))) << k;
    }
    r.Push(Flat(r, 200, 1210));
    EXPECT_FALSE(s[0] & kNotLearned);
    EXPECT_EQ(RefLevel(s[0]), 15u + (200 - 15) / 8);
    EXPECT_EQ(r.St().arena->at(r.St().currentBeams)[0], 0);
}

TEST(Engine1Beams, DepthAndHysteresis)
{
    Rig r;
    ASSERT_EQ(r.Init(), 0);
    TouchEngine1State& st = r.St();
    st.gradeThreshold = 64;
    uint32_t* s = st.arena->at(st.firstBeamState);
    struct Case {
        uint32_t before;  // state bits besides B = 200, F = 50
        uint8_t level;
        uint8_t depth;
        bool blocked;
    };
    const Case cases[] = {
        {kMeasured, 125, 64, false},             // 64 < G + 10
        {kMeasured | kBlockedBit, 125, 64, true},  // stays while >= G
        {kMeasured | kBlockedBit, 127, 62, false},
        {kMeasured, 113, 74, true},              // reaches G + 10
        {kMeasured, 114, 73, false},
        {kMeasured, 50, 128, true},              // at the floor
        {kMeasured | kBlockedBit, 220, 0, false},
    };
    for (const Case& c : cases) {
        LearnAll(st);
        s[0] = c.before | 200 | (50 << 8);
        beamsim::SynthFrame f = Flat(r, 200, 1000);
        f.data[0] = c.level;
        r.Push(f);
        EXPECT_EQ(st.arena->at(st.currentBeams)[0], c.depth) << int(c.level);
        EXPECT_EQ(s[0] >= kBlocked, c.blocked) << int(c.level);
    }
}

TEST(Engine1Beams, ZeroFrameOnlyDropsMeasurement)
{
    Rig r;
    ASSERT_EQ(r.Init(), 0);
    TouchEngine1State& st = r.St();
    LearnAll(st);
    uint32_t* s = st.arena->at(st.firstBeamState);
    s[1] = kBlocked | 200;
    s[2] = kNotLearned | 30;
    r.Push(Flat(r, 0, 1000));
    EXPECT_EQ(s[0], 200u);
    EXPECT_EQ(s[1], 200u);
    EXPECT_EQ(s[2], kNotLearned | 30);
    for (uint32_t i = 0; i < st.beamCount; ++i)
        EXPECT_EQ(st.arena->at(st.currentBeams)[i], 0);
}

TEST(Engine1Beams, RelearnKeepsTheNoViewMark)
{
    Rig r;
    ASSERT_EQ(r.Init(), 0);
    TouchEngine1State& st = r.St();
    uint32_t* s = st.arena->at(st.firstBeamState);
    s[0] = kMeasured | kBlocked | 0x1234;
    s[1] = kNoView | 200;
    engine1::RelearnBeams(st);
    EXPECT_EQ(s[0], kNotLearned);
    EXPECT_EQ(s[1], kNoView | kNotLearned);
    EXPECT_EQ(st.outputWord, 0xFFFFFFFFu);
    EXPECT_EQ(st.regionHoldOff, 1500);
}

TEST(Engine1Beams, AutomaticRelearnAfterCountdown)
{
    Rig r;
    ASSERT_EQ(r.Init(), 0);
    TouchEngine1State& st = r.St();
    LearnAll(st);
    st.relearnCountdown = 15;
    // Every other beam dark: many short runs, far above a fifth of the beams.
    beamsim::SynthFrame f = Flat(r, 200, 1000);
    for (size_t i = 0; i < f.data.size(); i += 2)
        f.data[i] = 20;
    r.Push(f);
    EXPECT_EQ(st.relearnCountdown, 5u);
    f.timeStamp = 1010;
    r.Push(f);
    EXPECT_EQ(st.relearnCountdown, 0u);
    f.timeStamp = 1020;
    r.Push(f);
    EXPECT_EQ(st.relearnCountdown, 1000u);
    EXPECT_TRUE(st.arena->at(st.firstBeamState)[0] & kNotLearned);

    // AutoReset off: the check never runs.
    st.relearnCountdown = 0xFFFFFFFFu;
    LearnAll(st);
    f.timeStamp = 1030;
    r.Push(f);
    EXPECT_EQ(st.relearnCountdown, 0xFFFFFFFFu);
    EXPECT_FALSE(st.arena->at(st.firstBeamState)[0] & kNotLearned);
}

TEST(Engine1Beams, WeakBeamBesideBrightNeighbours)
{
    Rig r;
    ASSERT_EQ(r.Init(), 0);
    TouchEngine1State& st = r.St();
    LearnAll(st, 230);
    uint32_t* s = st.arena->at(st.firstBeamState);
    ScanView* v = r.XView(0);
    // One beam of the straight view learned far below its neighbours (a dim
    // beam, not a touch): it is marked weak in the frame its level stays low.
    const uint16_t dim = r.Beam(*v, 5);
    s[dim] = kMeasured | 72;  // below a third of 230, above 70
    beamsim::SynthFrame f = Flat(r, 230, 1000);
    f.data[dim] = 20;  // L/2 < B
    r.Push(f);
    EXPECT_TRUE(s[dim] & kWeak);
    EXPECT_FALSE(s[r.Beam(*v, 4)] & kWeak);
}
