#include <gtest/gtest.h>

#include "Engine1Rig.h"

#include "TouchEngine1Stages.h"

using namespace engine1test;
using namespace panel::engine::engine1::beamstate;

namespace {

// The first X view (straight, 16 beams 64 apart from -544, the low edge of
// the first beam's band) with chosen depths; a depth of 128 marks the beam
// blocked.
struct ViewFixture {
    Rig r;
    ScanView* v = nullptr;
    ViewFixture()
    {
        EXPECT_EQ(r.Init(), 0);
        v = r.XView(0);
        uint32_t* s = r.St().arena->at(r.St().firstBeamState);
        for (uint32_t i = 0; i < r.St().beamCount; ++i)
            s[i] = kMeasured | 200;
        std::fill_n(r.St().arena->at(r.St().currentBeams), r.St().beamCount, 0);
    }
    void Set(int k, uint8_t depth, uint32_t state = kMeasured | kBlocked | 200)
    {
        const uint16_t b = r.Beam(*v, k);
        r.St().arena->at(r.St().currentBeams)[b] = depth;
        r.St().arena->at(r.St().firstBeamState)[b] = state;
    }
    std::vector<Shadow> Shadows()
    {
        const Shadow* s = r.St().arena->at(v->shadows);
        return s ? std::vector<Shadow>(s, s + v->shadowCount) : std::vector<Shadow>{};
    }
    static int P(int k) { return -544 + 64 * k; }
};

} // namespace

TEST(Engine1Shadows, TwoRunsShareTheBeamBetween)
{
    ViewFixture f;
    f.Set(4, 128);
    f.Set(5, 128);
    f.Set(6, 60, kMeasured | 200);  // one clear beam between the runs
    f.Set(7, 128);
    f.Set(8, 128);
    ASSERT_TRUE(engine1::FindShadowsGeneral(*f.v, f.r.St()));
    const auto s = f.Shadows();
    ASSERT_EQ(s.size(), 2u);
    // Facing edges take half of 60: sums 128 + 30, 30 + 128, so 30/128 of a
    // step (15) past the clear beam's position on each side; the gap of 34
    // lets both widen by 34/4 = 8.
    EXPECT_EQ(s[0].start1, ViewFixture::P(4) - 8);
    EXPECT_EQ(s[0].end1, ViewFixture::P(6) + 15 + 8);
    EXPECT_EQ(s[1].start1, ViewFixture::P(7) - 15 - 8);
    EXPECT_EQ(s[1].end1, ViewFixture::P(9) + 8);
    EXPECT_EQ(s[0].start2, s[0].start1);  // straight view: side 2 = side 1
    EXPECT_EQ(s[0].blockedCount, 2);
    EXPECT_EQ(s[0].flags, 1);
    EXPECT_EQ(f.v->nonWeakCount, 2);

    // Type 10 joins across a beam of depth >= X/2 (60 >= 50); type 9 needs X.
    f.v->type = 10;
    ASSERT_TRUE(engine1::FindShadowsType10(*f.v, f.r.St()));
    ASSERT_EQ(f.v->shadowCount, 1);
    EXPECT_EQ(f.Shadows()[0].blockedCount, 5);
    f.v->type = 9;
    ASSERT_TRUE(engine1::FindShadowsType9(*f.v, f.r.St()));
    EXPECT_EQ(f.v->shadowCount, 2);
}

TEST(Engine1Shadows, LostBeamsMakeAWeakShadowAndShallowDips)
{
    ViewFixture f;
    f.Set(3, 128, kMeasured | kLost);
    f.Set(4, 128, kMeasured | kLost);
    f.Set(5, 128);
    // Two neighbouring dips 60 + 50 > X = 100 before a clear beam: shallow.
    f.Set(10, 60, kMeasured | 200);
    f.Set(11, 50, kMeasured | 200);
    f.Set(12, 5, kMeasured | 200);
    ASSERT_TRUE(engine1::FindShadowsGeneral(*f.v, f.r.St()));
    const auto s = f.Shadows();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].flags & shadowflag::kWeak, shadowflag::kWeak);  // 1 learned <= 2 lost
    EXPECT_EQ(s[0].blockedCount, 3);
    EXPECT_EQ(s[1].blockedCount, 1);
    EXPECT_EQ(s[1].flags & shadowflag::kWeak, 0);
    // end1 = P(12) - (128 - 50)/128 step; start1 = end1 - 110/128 step.
    const int end1 = ViewFixture::P(12) - (78 * 64 >> 7);
    EXPECT_EQ(s[1].end1, end1 + 32);  // widened by W = 32 (gaps are large)
    EXPECT_EQ(s[1].start1, end1 - (110 * 64 >> 7) - 32);
    EXPECT_EQ(f.v->nonWeakCount, 1);
}

TEST(Engine1Shadows, DarkViewIsNotLinked)
{
    ViewFixture f;
    for (int k = 0; k < 16; ++k)
        f.Set(k, 128);
    engine1::FindShadows(f.r.St());
    for (ScanView* v = f.r.St().arena->at(f.r.St().xChain); v; v = f.r.St().arena->at(v->nextChain))
        EXPECT_NE(v, f.v);
    EXPECT_TRUE(f.r.St().arena->at(f.r.St().firstBeamState)[f.r.Beam(*f.v, 3)] & kDarkView);
    EXPECT_EQ(f.v->shadowCount, 0);
}

TEST(Engine1Shadows, ViewAboveTheDeviceLevelIsSkipped)
{
    ViewFixture f;
    f.Set(4, 128);
    f.r.St().deviceLevel = 0;
    engine1::FindShadows(f.r.St());
    // Only group-0 views (the straight ones) are linked.
    int linked = 0;
    for (ScanView* v = f.r.St().arena->at(f.r.St().xChain); v; v = f.r.St().arena->at(v->nextChain)) {
        EXPECT_EQ(v->group, 0u);
        ++linked;
    }
    EXPECT_EQ(linked, 1);
    EXPECT_EQ(f.r.St().arena->at(f.r.St().xChain), f.v);
    EXPECT_EQ(f.v->shadowCount, 1);
}

// A still disc seen through the engine's own beam stage: every straight view
// shows one ordinary shadow covering the disc.
TEST(Engine1Shadows, DiscGivesOneShadowPerStraightView)
{
    Rig r;
    ASSERT_EQ(r.Init(), 0);
    beamsim::FrameSynth synth(r.pattern, Options());
    beamsim::ScriptedTouch t;
    t.radius = 100;
    t.path = {{400, 40, -30}, {2000, 40, -30}};
    synth.AddTouch(t);
    for (int k = 0; k < 50; ++k)
        r.Push(synth.Next());
    TouchEngine1State& st = r.St();
    for (ScanView* v : {r.XView(0), r.YView(0)}) {
        ASSERT_EQ(v->shadowCount, 1) << int(v->type);
        const Shadow& s = *st.arena->at(v->shadows);
        const int centre = v == r.XView(0) ? 40 : -30;
        // Beams lie 64 apart: edges land within a step of the disc's rim
        // (plus the widening of a/2 = 32).
        EXPECT_LE(s.start1, centre - 100 + 32);
        EXPECT_GE(s.start1, centre - 100 - 64 - 32);
        EXPECT_GE(s.end1, centre + 100 - 32);
        EXPECT_LE(s.end1, centre + 100 + 64 + 32);
        EXPECT_EQ(s.flags & shadowflag::kWeak, 0);
    }
    // Both chains are headed by a view with a shadow.
    EXPECT_TRUE(st.xChain);
    EXPECT_TRUE(st.yChain);
}

TEST(Engine1Shadows, ShortGapBesideALongRunIsClosed)
{
    ViewFixture f;
    f.Set(0, 128);
    f.Set(1, 128);
    for (int k = 3; k <= 14; ++k)
        f.Set(k, 128);
    // Beam 2 is a one-beam gap before a run of 12 (>= 4 * 1 + 8): closed.
    engine1::MarkShortGaps(*f.v, f.r.St());
    const uint32_t* s = f.r.St().arena->at(f.r.St().firstBeamState);
    EXPECT_TRUE(s[f.r.Beam(*f.v, 2)] & kBlockedBit);
    // Beam 15 trails the run, but the view is closed at its end.
    EXPECT_FALSE(s[f.r.Beam(*f.v, 15)] & kBlockedBit);
    f.v->endEdge |= shadowflag::kEndEdge;
    engine1::MarkShortGaps(*f.v, f.r.St());
    EXPECT_TRUE(s[f.r.Beam(*f.v, 15)] & kBlockedBit);
}

// Half-step view (flags 2): the slot finder over beams and continuation
// groups sees the disc as one shadow.
TEST(Engine1Shadows, HalfStepViewSeesTheDisc)
{
    beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Typical(1);
    spec.halfSteps = true;
    Rig r(spec);
    ASSERT_EQ(r.Init(), 0);
    beamsim::FrameSynth synth(r.pattern, Options());
    beamsim::ScriptedTouch t;
    t.radius = 120;
    t.path = {{400, 0, 0}, {2000, 0, 0}};
    synth.AddTouch(t);
    for (int k = 0; k < 50; ++k)
        r.Push(synth.Next());
    ScanView* v = r.XView(0);
    ASSERT_EQ(v->flags, 2);
    ASSERT_EQ(v->nonWeakCount, 1);
    const Shadow* s = r.St().arena->at(v->shadows);
    int found = 0;
    for (int i = 0; i < v->shadowCount; ++i)
        if (!(s[i].flags & shadowflag::kWeak)) {
            ++found;
            // The simulator lays every entry a node apart, the engine a beam
            // and its half step: only the width is comparable.
            EXPECT_GT(s[i].end1 - s[i].start1, 0);
            EXPECT_LT(s[i].end1 - s[i].start1, 2 * 120 + 3 * 64);
        }
    EXPECT_EQ(found, 1);
}
