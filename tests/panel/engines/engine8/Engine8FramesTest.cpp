// The type 8 engine as the program runs it: bound in the host, fed the
// beam simulator's type 8 frames.
#include <gtest/gtest.h>

#include "../EngineHostScene.h"
#include "TouchEngine1Regions.h"
#include "TouchEngine8.h"

namespace {

using namespace enginescene;
using engine8::TouchEngine8State;

// Scenes and the pattern built separately in the ring test both start from this spec, so the disc
// centre worked out from one fits the panel simulated by the other.
beamsim::PatternSpec CrossingViews()
{
    beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Typical(8);
    spec.a = 32;
    spec.b = 24;
    spec.fan = 6;
    spec.widestViewsFirst = true;
    return spec;
}

TouchEngine8State& StateOf(TouchEngineHost& h) { return *static_cast<TouchEngine8State*>(h.Context()->state); }

// Copies the linked touches into plain values in list order, so the shared scene checks need not
// know this engine's records. The walk ends when at() yields null for the last next.
std::vector<Track> Tracks(TouchEngineHost& h)
{
    std::vector<Track> out;
    engine1::TouchEngine1State& st = StateOf(h).core;
    for (engine1::TouchTrack* t = st.arena->at(st.touches); t; t = st.arena->at(t->next))
        out.push_back({t->id, t->state, t->x, t->y});
    return out;
}

} // namespace

TEST(Engine8Frames, HostLoadsTheTypeAndLearnsEveryViewedBeam)
{
    Scene run(CrossingViews(), 'X', Tracks);
    ASSERT_TRUE(run.loaded) << HostResultText(run.host.LastResult()) << " " << int(run.host.LastInitResult());
    EXPECT_EQ(run.host.LastInitResult(), 0);
    // No disc is passed to the scene, so these are frames of an untouched panel.
    run.Frames(120);
    const engine1::TouchEngine1State& st = StateOf(run.host).core;
    const uint32_t* s = engine1::BeamStates(StateOf(run.host).core);
    int viewed = 0, learned = 0;
    for (uint32_t i = 0; i < st.beamCount; ++i) {
        // A learned beam needs both bits clear, so learned can't exceed viewed, and equality below
        // means no viewed beam is left unlearned.
        viewed += !(s[i] & engine1::beamstate::kNoView);
        learned += !(s[i] & (engine1::beamstate::kNotLearned | engine1::beamstate::kNoView));
    }
    // Without this, a pattern with no viewed beams would pass as 0 == 0.
    EXPECT_GT(viewed, 0);
    EXPECT_EQ(learned, viewed);
    EXPECT_EQ(run.result, engineresult::kNoRegion);
    EXPECT_TRUE(run.Active().empty());
    // The frame handed back carries the engine's status byte and all-ones mask.
    EXPECT_EQ(run.frame.flags, 0xFF);
}

TEST(Engine8Frames, StillTouchesAreTrackedNearTheirDiscsWithoutGhosts)
{
    StillTouchesAreTrackedNearTheirDiscs(CrossingViews(), 'X', Tracks);
}

// A touch down a while survives three missed frames and ends on the fourth.
TEST(Engine8Frames, DragKeepsItsIdAndLiftingEndsTheTouchWithinFourFrames)
{
    DragKeepsItsIdAndLiftingEndsTheTouch(CrossingViews(), 'X', Tracks, 4);
}

TEST(Engine8Frames, ANewTouchStartsItsPointRingWithItsFirstPointTwice)
{
    const beamsim::BuiltPattern p = beamsim::ScanPatternBuilder(CrossingViews()).Build();
    const int16_t x = int16_t(p.touchX + p.touchWidth / 2), y = int16_t(p.touchY + p.touchHeight / 2);
    Scene run(CrossingViews(), 'X', Tracks, {Disc(1, {{1000, x, y}, {2000, x, y}})});
    ASSERT_TRUE(run.loaded);
    engine1::TouchEngine1State& st = StateOf(run.host).core;
    int frames = 0;
    // Stepping one frame at a time stops at the frame where the list first fills, before later
    // frames can change the ring. The bound of 150 ends the loop if no touch appears, and the null
    // check below then fails.
    while (!st.touches && frames < 150) {
        run.Frames(1);
        ++frames;
    }
    const engine1::TouchTrack* t = st.arena->at(st.touches);
    ASSERT_NE(t, nullptr);
    // The track refers to the last node of a circular list, so one step along next reaches the
    // oldest point.
    const PointNode* last = st.arena->at(t->points);
    ASSERT_NE(last, nullptr);
    const PointNode* first = st.arena->at(last->next);
    EXPECT_NE(first, last);
    EXPECT_EQ(st.arena->at(first->next), last);  // two nodes
    EXPECT_EQ(first->x, last->x);
    EXPECT_EQ(first->y, last->y);
}
