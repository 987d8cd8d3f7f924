// TouchEngine5 beam update and shadow finder.
#include "Engine5Fixture.h"

#include <gtest/gtest.h>

#include <set>

using namespace e5test;

namespace {

PatternSpec5 OneView(int entries, uint8_t type = 1)
{
    PatternSpec5 p;
    p.list1.push_back({0, type, -400, -400, Entries(0, entries)});
    return p;
}

TEST(Engine5Beams, TimerStepFollowsTheInterval)
{
    Engine e(BuildPattern(OneView(4)));
    for (auto [interval, step] : {std::pair{2, 1}, {1, 1}, {3, 1}, {10, 5}, {40, 20}, {41, 20}}) {
        e.Beams()[0].SetWord(beamflag::kShadowed | 1000);
        e.Beams()[0].SetFloor(992);
        e.S().frameInterval = uint8_t(interval);
        e.Levels({1000});
        EXPECT_EQ(e.Beams()[0].Timer(), step) << "interval " << interval;
    }
}

// A shadowed beam holds while its level stays more than 10 counts under the
// clear level it had (the drop that made the shadow): through the
// receiver's noise, and while a moving finger still covers it although its
// level rises from its lowest. A beam the finger leaves is released at once.
TEST(Engine5Beams, ShadowHoldsWhileCovered)
{
    struct Case {
        uint16_t shadowed;            // level of the shadowing frame (clear 1000)
        std::vector<uint16_t> after;  // levels after it
        uint8_t depth;                // depth of the last
    } cases[] = {
        {900, {903, 897, 905}, 128},       // noise around a deep shadow
        {900, {920, 950, 980}, 128},       // a finger's centre passed, its rim still on the beam
        {900, {990}, 128},                 // 10 under the clear level: the last it holds
        {900, {991}, 0},                   // 9 under it
        {989, {986, 990}, 128},            // a rim beam
        {989, {992}, 0},
        {900, {1500}, 0},                  // the finger left
    };
    for (const Case& c : cases) {
        Engine e(BuildPattern(OneView(4)));
        BeamRecord16& b = e.Beams()[0];
        b.SetWord(1000);
        e.Levels({c.shadowed});
        ASSERT_GE(b.Word(), beamflag::kShadowed);
        for (uint16_t l : c.after)
            e.Levels({l});
        EXPECT_EQ(TouchEngine5::Depths(e.S())[0], c.depth) << c.shadowed << " then " << c.after.back();
    }
}

TEST(Engine5Beams, BlockingReleaseAndLearning)
{
    Engine e(BuildPattern(OneView(4)));
    BeamRecord16& b = e.Beams()[0];
    const uint8_t* depth = TouchEngine5::Depths(e.S());

    // A drop of 10 never shadows; 11 does, with the floor 26 under the
    // clear level.
    b.SetWord(1000);
    e.Levels({990});
    EXPECT_LT(b.Word(), beamflag::kShadowed);
    EXPECT_EQ(depth[0], 0);
    b.SetWord(1000);
    e.Levels({989});
    EXPECT_GE(b.Word(), beamflag::kShadowed);
    EXPECT_EQ(b.Baseline(), 989);
    EXPECT_EQ(b.Floor(), 974);
    EXPECT_EQ(depth[0], 128);

    // Not held: released in the frame after its timer made 30 steps of 5.
    for (int f = 0; f < 30; ++f) {
        e.Levels({989});
        ASSERT_EQ(depth[0], 128) << f;
    }
    EXPECT_EQ(b.Timer(), 150);
    e.Levels({989});
    EXPECT_EQ(depth[0], 0);
    EXPECT_LT(b.Word(), beamflag::kShadowed);
    EXPECT_TRUE(b.Word() & beamflag::kBlocked);  // stays once set

    // A clear level under 26 wraps the floor: the shadow holds until its
    // timer.
    b.SetWord(20);
    e.Levels({5});
    EXPECT_EQ(b.Floor(), 65530);
    e.Levels({19});
    EXPECT_EQ(depth[0], 128);

    // At the baseline the timer restarts; a rise by 1 after a fall lowers it.
    b.SetWord((40u << 16) | 500);
    e.Levels({500});
    EXPECT_EQ(b.Timer(), 0);
    e.Levels({498});
    EXPECT_TRUE(b.Word() & beamflag::kFalling);
    e.Levels({501});
    EXPECT_FALSE(b.Word() & beamflag::kFalling);
    EXPECT_EQ(b.Baseline(), 499);

    // A fresh beam learns: after the timer it grows towards the level and
    // loses "not learned" past 200; a falling baseline at 5 regains it.
    b.SetWord(beamflag::kNotLearned);
    int frames = 0;
    while ((b.Word() & beamflag::kNotLearned) && frames < 200) {
        e.Levels({3200});
        ++frames;
    }
    EXPECT_GT(b.Baseline(), 200);
    EXPECT_LT(frames, 60);
    b.SetWord(beamflag::kFalling | (150u << 16) | 6);
    e.Levels({1});
    EXPECT_EQ(b.Baseline(), 5);
    EXPECT_TRUE(b.Word() & beamflag::kNotLearned);
}

TEST(Engine5Beams, HeldBeamsKeepTheirShadow)
{
    Engine e(BuildPattern(OneView(4)));
    BeamRecord16& b = e.Beams()[0];
    b.SetWord(beamflag::kShadowed | beamflag::kHeld | (149u << 16) | 900);
    b.SetFloor(892);
    e.Levels({900});
    EXPECT_EQ(TouchEngine5::Depths(e.S())[0], 128);
    EXPECT_EQ(b.Timer(), 154);
    e.Levels({900});  // the tick past 150 lets go of the hold
    EXPECT_FALSE(b.Word() & beamflag::kHeld);
    EXPECT_EQ(b.Timer(), 0);
}

// Marks beams shadowed (depth 128) or clear (depth 0) before the finder.
void Shade(Engine& e, int n, const std::set<int>& dark, const std::set<int>& weak = {})
{
    uint8_t* d = TouchEngine5::Depths(e.S());
    for (int k = 0; k < n; ++k) {
        const bool on = dark.count(k) || weak.count(k);
        uint32_t w = on ? beamflag::kShadowed | 1000 : 1000;
        if (weak.count(k))
            w |= beamflag::kNotLearned;
        e.Beams()[k].SetWord(w);
        d[k] = on ? 128 : 0;
    }
}

struct Found {
    int start1, start2, end1, end2, flags, count;
    bool operator==(const Found&) const = default;
};

std::vector<Found> Shadows(Engine& e, ScanView5& v)
{
    std::vector<Found> out;
    for (Shadow* s = e.A().at(v.firstShadow); s && v.shadowCount; ++s) {
        out.push_back({s->start1, s->start2, s->end1, s->end2, s->flags, s->beamCount});
        if (s == e.A().at(v.lastShadow))
            break;
    }
    return out;
}

TEST(Engine5Shadows, RunsWideningAndGaps)
{
    struct Case {
        const char* what;
        std::set<int> dark, weak;
        std::vector<Found> expected;
    };
    // Pitch 32 from -400: beam k spans [-400 + 32k, -368 + 32k].
    const Case cases[] = {
        {"three beams, not widened", {4, 5, 6}, {}, {{-272, -272, -176, -176, 1, 3}}},
        {"one beam grows by a/2 at both ends", {5}, {}, {{-256, -256, -192, -192, 1, 1}}},
        {"one clear beam splits two runs", {2, 3, 5, 6}, {}, {{-336, -336, -272, -272, 1, 2}, {-240, -240, -176, -176, 1, 2}}},
        {"narrow gap limits the widening", {3, 5}, {}, {{-312, -312, -264, -264, 1, 1}, {-248, -248, -200, -200, 1, 1}}},
        {"weak run", {}, {4, 5, 6}, {{-272, -272, -176, -176, 1 | 0x10, 3}}},
        {"weak and strong: strong wins", {4, 5}, {6}, {{-272, -272, -176, -176, 1, 3}}},
        {"run at the end of the list", {10, 11}, {}, {{-80, -80, -16, -16, 1, 2}}},
        {"no shadowed beam", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine e(BuildPattern(OneView(12)));
        Shade(e, 12, c.dark, c.weak);
        ScanView5& v = e.View(0);
        ASSERT_TRUE(TouchEngine5::FindViewShadows(e.S(), v, e.pattern.data()));
        EXPECT_EQ(Shadows(e, v), c.expected);
    }
}

TEST(Engine5Shadows, ShortGapsAndFullViews)
{
    Engine e(BuildPattern(OneView(12)));
    ScanView5& v = e.View(0);
    // Runs of 3 and 1 around a one-beam gap: the gap beam, shadowed before,
    // joins them.
    Shade(e, 12, {2, 3, 4, 6});
    e.Beams()[5].SetWord(beamflag::kBlocked | 1000);
    ASSERT_TRUE(TouchEngine5::FindViewShadows(e.S(), v, e.pattern.data()));
    ASSERT_EQ(v.shadowCount, 1);
    EXPECT_EQ(e.A().at(v.firstShadow)->beamCount, 5);
    // Never shadowed before: marked, but it stays clear.
    Shade(e, 12, {2, 3, 4, 6});
    ASSERT_TRUE(TouchEngine5::FindViewShadows(e.S(), v, e.pattern.data()));
    EXPECT_EQ(v.shadowCount, 2);

    std::set<int> all;
    for (int k = 0; k < 12; ++k)
        all.insert(k);
    Shade(e, 12, all);
    EXPECT_FALSE(TouchEngine5::FindViewShadows(e.S(), v, e.pattern.data()));
    TouchEngine5::FindShadows(e.S(), e.pattern.data());
    EXPECT_FALSE(e.S().shadowViews[0]);
    Shade(e, 12, {});
    TouchEngine5::FindShadows(e.S(), e.pattern.data());
    EXPECT_EQ(e.A().at(e.S().shadowViews[0]), &v);
}

TEST(Engine5Shadows, EdgeShadowsOfAnOpenView)
{
    PatternSpec5 p;
    p.list1.push_back({0, 1, -400, -400, Entries(0, 4)});
    // Slanted view, open at both ends (starts above -512, ends below 512).
    p.list1.push_back({0, 2, -400, -300, Entries(4, 8)});
    Engine e(BuildPattern(p));
    ScanView5& v = e.View(0, 1);
    ASSERT_EQ(v.startEdge, 2 | 0x40);
    ASSERT_EQ(v.endEdge, 2 | 0x80);
    // Leading run: a start-edge shadow from the first position, widened out
    // by a/2 and the widening recorded.
    Shade(e, 12, {4});
    ASSERT_TRUE(TouchEngine5::FindViewShadows(e.S(), v, e.pattern.data()));
    std::vector<Found> s = Shadows(e, v);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], (Found{-416, -316, -352, -252, 2 | 0x40, 1}));
    EXPECT_EQ(v.widenStart, 16);
    // The open end gives a zero-depth end-edge shadow at the last position.
    EXPECT_EQ(s[1].flags, 2 | 0x80 | 0x10);
    EXPECT_EQ(s[1].count, 0);
    EXPECT_EQ(v.widenEnd, 32);
}

} // namespace
