#include <gtest/gtest.h>

#include "TouchEngine8Beams.h"

#include "TouchEngine1.h"

#include <vector>

using namespace panel::engine;
using namespace panel::engine::engine8;
namespace bs = panel::engine::engine1::beamstate;

namespace {

// A learned beam with reference 100 and floor 25 (a quarter of it).
constexpr uint32_t kLearned = bs::WithFloor(bs::WithRef(0, 100), 25);

struct Frame {
    std::vector<uint32_t> states;
    std::vector<uint8_t> bytes;
    void Add(uint32_t n, uint32_t state, uint8_t level)
    {
        states.insert(states.end(), n, state);
        bytes.insert(bytes.end(), n, level);
    }
};

} // namespace

TEST(Engine8Beams, TimerStep)
{
    const std::pair<uint8_t, uint32_t> cases[] = {{0, 1}, {2, 1}, {3, 1}, {10, 5}, {40, 20}, {41, 20}, {255, 20}};
    for (auto [interval, step] : cases)
        EXPECT_EQ(TimerStep(interval), step) << int(interval);
}

TEST(Engine8Beams, LearningAndDepth)
{
    bool relearn = false;
    uint32_t r = 0xFFFFFFFFu;
    // A new beam climbs one per frame while its timer runs, and is learned
    // once its reference passes 35 (the type 1 engine: 25).
    uint32_t s = bs::kNotLearned | bs::WithRef(0, 30);
    for (int f = 0; f < 5; ++f) {
        uint8_t L = 200;
        EXPECT_EQ(UpdateBeams(&s, &L, 1, 10, 64, r, relearn), kResultNone);
        EXPECT_EQ(L, 0);  // bright enough: depth 0 while learning
    }
    EXPECT_EQ(bs::RefLevel(s), 35u);
    EXPECT_TRUE(s & bs::kNotLearned);
    uint8_t L = 200;
    UpdateBeams(&s, &L, 1, 10, 64, r, relearn);
    EXPECT_EQ(bs::RefLevel(s), 36u);
    EXPECT_FALSE(s & bs::kNotLearned);

    // Depth of a learned beam and the blocking hysteresis (grade 64).
    struct Case {
        uint8_t level;
        bool wasBlocked;
        uint8_t depth;
        bool blocked;
    };
    const Case cases[] = {
        {100, true, 0, false},   // at the reference
        {50, false, 85, true},   // (100-50)*128/75 = 85 >= 74
        {55, false, 76, true},
        {58, false, 71, false},  // between 64 and 74: unchanged
        {58, true, 71, true},
        {70, true, 51, false},   // below 64: unblocked
        {20, false, 128, true},  // at or below the floor
    };
    for (const Case& k : cases) {
        uint32_t st = kLearned | (k.wasBlocked ? bs::kBlocked : 0);
        uint8_t b = k.level;
        UpdateBeams(&st, &b, 1, 10, 64, r, relearn);
        EXPECT_EQ(b, k.depth) << int(k.level);
        EXPECT_EQ((st & bs::kBlocked) == bs::kBlocked, k.blocked) << int(k.level);
    }
}

TEST(Engine8Beams, RelearnAndDarkReport)
{
    bool relearn = false;
    BeamCounts n;
    // 60 of 1000 partly shadowed (depth 68, level 60): q2 = 5, no re-learn.
    Frame a;
    a.Add(940, kLearned, 100);
    a.Add(60, kLearned, 60);
    uint32_t r = 0;
    EXPECT_EQ(UpdateBeams(a.states.data(), a.bytes.data(), 1000, 10, 64, r, relearn, &n), kResultNone);
    EXPECT_EQ(n.partly, 60u);
    EXPECT_EQ(n.counted, 940u);
    EXPECT_FALSE(relearn);

    // 200 partly shadowed: q2 = 16, re-learn and a 3 s pause.
    Frame b;
    b.Add(800, kLearned | bs::kNoView, 100);
    b.Add(200, kLearned, 60);
    r = 0;
    UpdateBeams(b.states.data(), b.bytes.data(), 1000, 10, 64, r, relearn);
    EXPECT_TRUE(relearn);
    EXPECT_EQ(r, kRelearnPause);
    EXPECT_EQ(b.states[0], bs::kNoView | bs::kNotLearned);
    EXPECT_EQ(b.states[999], bs::kNotLearned);

    // 700 dark and 40 partly shadowed among 1000: 107, but only when the
    // countdown has run out; AutoReset off never reports it.
    for (uint32_t start : {0u, 0xFFFFFFFFu, 25u}) {
        Frame c;
        c.Add(260, kLearned, 100);
        c.Add(700, kLearned, 10);
        c.Add(40, kLearned, 60);
        r = start;
        const uint8_t res = UpdateBeams(c.states.data(), c.bytes.data(), 1000, 10, 64, r, relearn);
        EXPECT_EQ(res, start == 0 ? kResultDark : kResultNone) << start;
        EXPECT_FALSE(relearn);
        if (start == 25) {
            EXPECT_EQ(r, 15u);
        }
    }

    // A frame of zeros counts nothing.
    Frame z;
    z.Add(100, kLearned | bs::kBlocked, 0);
    r = 0;
    EXPECT_EQ(UpdateBeams(z.states.data(), z.bytes.data(), 100, 10, 64, r, relearn, &n), kResultNone);
    EXPECT_EQ(n.counted + n.partly + n.dark, 0u);
    EXPECT_EQ(z.states[0] & bs::kBlocked, 0u);
}

TEST(Engine8Beams, UnlearnAtThirtyAndTimerLimitOf150)
{
    bool relearn = false;
    uint32_t r = 0xFFFFFFFFu;
    struct Case {
        const char* name;
        uint32_t state;
        uint8_t level;
        uint32_t ref, timer;
        bool learned;
    };
    // Interval 10: timer step 5.
    const Case cases[] = {
        // Below-reference mode, level back at the reference: B - 1.
        {"31 sinks to 30: unlearned", bs::kBelowRef | bs::WithRef(0, 31), 40, 30, 0, false},
        {"32 sinks to 31: still learned", bs::kBelowRef | bs::WithRef(0, 32), 40, 31, 0, true},
        // Above the reference: the timer counts to 150 before B moves.
        {"timer 145 counts on", bs::WithTimer(kLearned, 145), 120, 100, 150, true},
        {"timer 150 lets B approach", bs::WithTimer(kLearned, 150), 120, 105, 150, true},
        // Not learned, level above B: B climbs while the timer runs.
        {"learning at 35 stays", bs::kNotLearned | bs::WithRef(0, 34), 200, 35, 5, false},
    };
    for (const Case& k : cases) {
        uint32_t s = k.state;
        uint8_t L = k.level;
        UpdateBeams(&s, &L, 1, 10, 64, r, relearn);
        EXPECT_EQ(bs::RefLevel(s), k.ref) << k.name;
        EXPECT_EQ(bs::Timer(s), k.timer) << k.name;
        EXPECT_EQ(!(s & bs::kNotLearned), k.learned) << k.name;
    }
}
