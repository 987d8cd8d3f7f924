// The type 3 engine as the program runs it: bound in the host, fed the
// beam simulator's type 3 frames.
#include "../EngineHostScene.h"
#include "TouchEngine3.h"
#include "TouchEngine5Tracking.h"

namespace {

using namespace enginescene;
using engine5::TouchEngine5State;

beamsim::PatternSpec Panel()
{
    beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Typical(3);
    spec.a = 32;
    spec.b = 24;
    spec.fan = 6;
    // Type 3 intersects the views with shadows in list order: the straight
    // view first, as the simulator lists them.
    return spec;
}

TouchEngine5State& StateOf(TouchEngineHost& h) { return *static_cast<TouchEngine5State*>(h.Context()->state); }

std::vector<Track> Tracks(TouchEngineHost& h)
{
    std::vector<Track> out;
    TouchEngine5State& st = StateOf(h);
    for (engine5::TouchTrack* t = engine5::tracking::FirstTouch(st); t; t = st.Arena().at(t->next))
        out.push_back({t->id, t->state, t->x, t->y});
    return out;
}

} // namespace

TEST(Engine3Frames, HostLoadsTheTypeAndLearnsEveryViewedBeam)
{
    Scene run(Panel(), 'S', Tracks);
    ASSERT_TRUE(run.loaded) << HostResultText(run.host.LastResult()) << " " << int(run.host.LastInitResult());
    EXPECT_EQ(run.host.LastInitResult(), 0);
    run.Frames(120);
    TouchEngine5State& st = StateOf(run.host);
    const uint32_t* w = engine3::TouchEngine3::Words(st);
    int viewed = 0, learned = 0;
    for (uint32_t i = 0; i < st.beamCount; ++i) {
        viewed += !(w[i] & engine5::beamflag::kUnlisted);
        learned += !(w[i] & (engine5::beamflag::kNotLearned | engine5::beamflag::kUnlisted));
    }
    EXPECT_GT(viewed, 0);
    EXPECT_EQ(learned, viewed);
    EXPECT_EQ(run.result, engineresult::kNothing);
    EXPECT_TRUE(run.Active().empty());
}

TEST(Engine3Frames, StillTouchesAreTrackedNearTheirDiscsWithoutGhosts)
{
    StillTouchesAreTrackedNearTheirDiscs(Panel(), 'S', Tracks);
}

// A touch down a while survives three missed frames and ends on the fourth.
TEST(Engine3Frames, DragKeepsItsIdAndLiftingEndsTheTouchWithinFourFrames)
{
    DragKeepsItsIdAndLiftingEndsTheTouch(Panel(), 'S', Tracks, 4);
}

TEST(Engine3Frames, SuperResponseReportsANewTouchInItsFirstFrame)
{
    const beamsim::BuiltPattern p = beamsim::ScanPatternBuilder(Panel()).Build();
    const int16_t x = int16_t(p.touchX + p.touchWidth / 2), y = int16_t(p.touchY + p.touchHeight / 2);
    Scene run(Panel(), 'S', Tracks, {Disc(1, {{1000, x, y}, {2000, x, y}})});
    run.config[4] |= 1u << 5;  // FunSettings SuperResponse
    run.Load();
    ASSERT_TRUE(run.loaded);
    std::vector<Track> t;
    int frames = 0;
    while (t.empty() && frames < 150) {
        run.Frames(1);
        t = Tracks(run.host);
        ++frames;
    }
    ASSERT_EQ(t.size(), 1u);
    // Confirmed and reported at once: it waits in State 2 for its id, which
    // the same frame hands out.
    EXPECT_EQ(t[0].state, 3);
    EXPECT_NE(t[0].id, 255);
}
