#include <gtest/gtest.h>

#include "Engine1Rig.h"

#include "TouchEngine1Regions.h"
#include "TouchEngine1Stages.h"
#include "TouchEngineHost.h"

#include <map>

using namespace engine1test;

namespace {

beamsim::PatternSpec CrossingViews()
{
    beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Typical(1);
    spec.fan = 6;
    spec.widestViewsFirst = true;
    return spec;
}

// Beams lie a = 64 apart and shadow edges fall between them, so a tracked
// centre may sit up to half a pitch off on each axis, plus the rounding of
// the edge placement: one pitch is the tolerance.
constexpr int kTolerance = 64;

struct Track {
    int id, state, x, y;
};

struct Scene {
    Rig r{CrossingViews()};
    beamsim::FrameSynth synth{r.pattern, Options()};
    explicit Scene(std::vector<beamsim::ScriptedTouch> touches)
    {
        EXPECT_EQ(r.Init(), 0);
        for (auto& t : touches)
            synth.AddTouch(t);
    }
    beamsim::SynthFrame last;
    void Frames(int n)
    {
        for (int k = 0; k < n; ++k) {
            synth.Next(last);
            r.Push(last);
        }
    }
    std::vector<Track> Tracks()
    {
        std::vector<Track> out;
        for (TouchTrack* t = r.St().arena->at(r.St().touches); t; t = r.St().arena->at(t->next))
            out.push_back({t->id, t->state, t->x, t->y});
        return out;
    }
    std::vector<Track> Active()
    {
        std::vector<Track> out;
        for (const Track& t : Tracks())
            if (t.state == 3)
                out.push_back(t);
        return out;
    }
};

beamsim::ScriptedTouch Disc(int id, std::vector<beamsim::Waypoint> path)
{
    beamsim::ScriptedTouch t;
    t.id = id;
    t.radius = 100;
    t.path = std::move(path);
    return t;
}

} // namespace

TEST(Engine1Track, NoTouchNoTrack)
{
    Scene run({});
    run.Frames(80);
    EXPECT_TRUE(run.Tracks().empty());
    EXPECT_FALSE(run.r.St().regions);
}

TEST(Engine1Track, StillDiscKeepsOneId)
{
    Scene run({Disc(1, {{300, 40, -30}, {3000, 40, -30}})});
    run.Frames(45);
    const auto first = run.Active();
    ASSERT_EQ(first.size(), 1u);
    const int id = first[0].id;
    EXPECT_NE(id, 255);
    for (int k = 0; k < 60; ++k) {
        run.Frames(1);
        const auto now = run.Active();
        ASSERT_EQ(now.size(), 1u) << k;
        EXPECT_EQ(now[0].id, id);
        EXPECT_NEAR(now[0].x, 40, kTolerance);
        EXPECT_NEAR(now[0].y, -30, kTolerance);
    }
}

TEST(Engine1Track, TwoDiscsTwoIds)
{
    Scene run({Disc(1, {{300, -250, -200}, {3000, -250, -200}}), Disc(2, {{300, 250, 200}, {3000, 250, 200}})});
    run.Frames(80);
    auto now = run.Active();
    ASSERT_EQ(now.size(), 2u);
    std::sort(now.begin(), now.end(), [](auto& a, auto& b) { return a.x < b.x; });
    EXPECT_NE(now[0].id, now[1].id);
    EXPECT_NEAR(now[0].x, -250, kTolerance);
    EXPECT_NEAR(now[0].y, -200, kTolerance);
    EXPECT_NEAR(now[1].x, 250, kTolerance);
    EXPECT_NEAR(now[1].y, 200, kTolerance);
}

TEST(Engine1Track, MovingDiscIsFollowed)
{
    // 300 units in 1.5 s: 2 units per 10 ms frame.
    Scene run({Disc(1, {{300, -200, -100}, {800, -200, -100}, {2300, 100, 50}, {4000, 100, 50}})});
    run.Frames(80);  // still at the start, then moving
    ASSERT_EQ(run.Active().size(), 1u);
    const int id = run.Active()[0].id;
    for (int k = 0; k < 150; ++k) {
        run.Frames(1);
        const auto now = run.Active();
        ASSERT_EQ(now.size(), 1u) << k;
        EXPECT_EQ(now[0].id, id);
        ASSERT_FALSE(run.last.truth.empty());
        // A moving touch lags by about a frame's motion and is smoothed.
        EXPECT_NEAR(now[0].x, run.last.truth[0].x, kTolerance + 8) << k;
        EXPECT_NEAR(now[0].y, run.last.truth[0].y, kTolerance + 8) << k;
    }
}

TEST(Engine1Track, LiftEndsTheTrackAndKeepsItsId)
{
    // A tap of 400 ms (younger than 500 ms when it ends: it leaves a
    // released point), then another touch elsewhere.
    Scene run({Disc(1, {{300, 40, -30}, {700, 40, -30}}), Disc(2, {{1300, -200, 150}, {3000, -200, 150}})});
    run.Frames(60);
    const auto down = run.Active();
    ASSERT_EQ(down.size(), 1u);
    const int firstId = down[0].id;
    // After the lift (frame 70) the track runs out through states 7, 8, 9.
    std::vector<int> states;
    bool released = false;
    for (int k = 0; k < 25; ++k) {
        run.Frames(1);
        for (const Track& t : run.Tracks())
            if (t.id == firstId && (states.empty() || states.back() != t.state))
                states.push_back(t.state);
        released = released || run.r.St().releasedPoints;
    }
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ(std::vector<int>(states.end() - 3, states.end()), (std::vector<int>{7, 8, 9}));
    for (const Track& t : run.Tracks())
        EXPECT_NE(t.id, firstId);
    // The lifted touch left a released point where it was.
    EXPECT_TRUE(released);
    // The second disc (down at 1300 ms) does not get the id just released.
    run.Frames(80);
    const auto again = run.Active();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0].id, firstId);
}

TEST(Engine1Track, IdsWaitForAFreeSlot)
{
    Rig r(CrossingViews());
    r.ctx.touchLimit = 2;
    ASSERT_EQ(r.Init(), 0);
    TouchEngine1State& st = r.St();
    // Three tracks holding ids 1 and 2 block the third.
    EXPECT_EQ(engine1::AllocTouchId(st), 1);
    EXPECT_EQ(engine1::AllocTouchId(st), 2);
    EXPECT_EQ(engine1::AllocTouchId(st), 1);  // wraps after the limit: nobody holds ids yet
}

// The program's host binds the engine for types 1 and 2 and drives it.
TEST(Engine1Track, ThroughTheHost)
{
    for (uint8_t type : {1, 2}) {
        beamsim::PatternSpec spec = CrossingViews();
        spec.deviceType = type;
        const beamsim::BuiltPattern p = beamsim::ScanPatternBuilder(spec).Build();
        TouchEngineHost host;
        EngineOptions options;
        options.touchLimit = 10;
        ASSERT_TRUE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), &options)) << int(type);
        beamsim::FrameSynth synth(p, Options());
        synth.AddTouch(Disc(1, {{300, 40, -30}, {3000, 40, -30}}));
        beamsim::SynthFrame f;
        ScanFrame frame;
        for (int k = 0; k < 60; ++k) {
            synth.Next(f);
            beamsim::ToScanFrame(f, frame);
            ASSERT_TRUE(host.FeedFrame(frame));
            host.ProcessFrame();
        }
        const auto& st = *static_cast<const TouchEngine1State*>(host.Context()->state);
        const TouchTrack* t = st.arena->at(st.touches);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->state, 3);
        EXPECT_NEAR(t->x, 40, kTolerance);
    }
}

TEST(Engine1Track, OutputWordAfterRelearnAndIdle)
{
    Rig r(CrossingViews());
    ASSERT_EQ(r.Init(), 0);
    beamsim::FrameSynth synth(r.pattern, Options());
    std::vector<uint32_t> words;
    for (int k = 0; k < 260; ++k) {
        r.Push(synth.Next());
        words.push_back(r.St().outputWord);
    }
    // 1500 ms of hold-off after the re-learn of Init: all ones.
    for (int k = 0; k < 149; ++k)
        ASSERT_EQ(words[k], 0xFFFFFFFFu) << k;
    // Then the idle cycle: 50 quiet frames first, then one all-ones frame
    // every 11.
    const auto first = std::find(words.begin(), words.end(), 0x1FFFFFFFu) - words.begin();
    ASSERT_LT(first, 160);
    for (int k = 0; k < 50; ++k)
        EXPECT_EQ(words[first + k], 0x1FFFFFFFu) << k;
    EXPECT_EQ(words[first + 50], 0xFFFFFFFFu);
    for (int k = 1; k <= 10; ++k)
        EXPECT_EQ(words[first + 50 + k], 0x1FFFFFFFu) << k;
    EXPECT_EQ(words[first + 61], 0xFFFFFFFFu);
}

TEST(Engine1Track, AreaMaskOffGivesTheViewLevel)
{
    Rig r(CrossingViews());
    r.config[4 + 1] &= uint8_t(~0x02);  // FunSettings bit 9
    ASSERT_EQ(r.Init(), 0);
    beamsim::FrameSynth synth(r.pattern, Options());
    for (int k = 0; k < 30; ++k) {
        r.Push(synth.Next());
        EXPECT_EQ(r.St().outputWord, r.St().viewLevel | 0x1FFFFFFEu);
    }
    // Feed hands the word of the frame before back in the spare buffer.
    const uint32_t before = r.St().outputWord;
    r.Push(synth.Next());
    EXPECT_EQ(r.ctx.spareFrame->status, before);
}

namespace {

int RingSize(TouchEngine1State& st, const TouchTrack& t)
{
    const PointNode* last = st.arena->at(t.points);
    if (!last)
        return 0;
    int n = 1;
    for (const PointNode* p = st.arena->at(last->next); p != last; p = st.arena->at(p->next))
        ++n;
    return n;
}

} // namespace

TEST(Engine1Track, OutputPointsWithAndWithoutSmoothing)
{
    {
        // Smoothing off: one new point per frame.
        Scene run({Disc(1, {{300, 40, -30}, {3000, 40, -30}})});
        run.Frames(60);
        TouchEngine1State& st = run.r.St();
        for (int k = 0; k < 10; ++k) {
            run.Frames(1);
            const TouchTrack* t = st.arena->at(st.touches);
            ASSERT_NE(t, nullptr);
            ASSERT_EQ(t->state, 3);
            EXPECT_EQ(RingSize(st, *t), 2);  // the last point kept by ageing, and this frame's
        }
    }
    {
        // SmoothQuality 5 (3 steps): the filter's first frame adds nothing;
        // it settles after 60 ms on the average, near the still disc.
        Scene run({Disc(1, {{300, 40, -30}, {3000, 40, -30}})});
        run.r.config[24] = 5;
        ASSERT_EQ(TouchEngine1::LoadParams(run.r.ctx), 0);
        ASSERT_EQ(run.r.St().smoothSteps, 3);
        TouchEngine1State& st = run.r.St();
        bool sawCreation = false;
        for (int k = 0; k < 80; ++k) {
            const TouchTrack* before = st.arena->at(st.touches);
            const bool had = before && before->filter;
            run.Frames(1);
            const TouchTrack* t = st.arena->at(st.touches);
            if (t && t->filter && !had) {
                sawCreation = true;
                EXPECT_EQ(RingSize(st, *t), 0);  // a strong region reports at once, without a point
            }
        }
        EXPECT_TRUE(sawCreation);
        const TouchTrack* t = st.arena->at(st.touches);
        ASSERT_NE(t, nullptr);
        const PointNode* p = st.arena->at(t->points);
        ASSERT_NE(p, nullptr);
        EXPECT_NEAR(p->x, 40, kTolerance);
        EXPECT_NEAR(p->y, -30, kTolerance);
    }
}
