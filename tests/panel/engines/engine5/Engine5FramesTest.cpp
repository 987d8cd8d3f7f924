// TouchEngine5 frame by frame: simulated discs through the whole engine,
// fed the way the host feeds type 5 (interval, time stamp, swap).
#include <gtest/gtest.h>

#include "Engine5Simulated.h"
#include "TouchEngine5Tracking.h"
#include "EngineBindings.h"
#include "ScanPatternBuilder.h"
#include "TouchEngineHost.h"

#include <map>

using namespace e5test;

namespace {

constexpr int kPitch = 32;

// Three views per axis (straight and slanted by +-2 beams), 26 beams each.
PatternSpec5 Panel()
{
    PatternSpec5 p;
    const int16_t shifts[3] = {0, 64, -64};
    uint16_t beam = 0;
    for (int list = 0; list < 2; ++list)
        for (int v = 0; v < 3; ++v) {
            ViewSpec s{0, uint8_t((list ? 4 : 1) + v), -416, int16_t(-416 + shifts[v]), Entries(beam, 26)};
            (list ? p.list2 : p.list1).push_back(s);
            beam = uint16_t(beam + 26);
        }
    return p;
}

struct FrameRun {
    PatternSpec5 spec = Panel();
    beamsim::BuiltPattern built = Simulated(spec);
    Engine e{built.bytes};
    beamsim::FrameSynth synth;
    beamsim::SynthFrame frame;
    uint8_t lastResult = 0;

    explicit FrameRun(beamsim::SynthOptions o = Quiet()) : synth(built, o) {}
    static beamsim::SynthOptions Quiet()
    {
        beamsim::SynthOptions o;
        o.noise = 0;  // below one 8-bit step the beam update counts every level change
        return o;
    }

    // One frame: what the host's feed does for this type, then the stages.
    void Step()
    {
        synth.Next(frame);
        Feed(e, frame);
        lastResult = TouchEngine5::ProcessFrame(e.ctx);
    }
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i)
            Step();
    }
    // Touches that hold an id, by id.
    std::map<int, engine5::TouchTrack*> WithId()
    {
        std::map<int, engine5::TouchTrack*> out;
        for (engine5::TouchTrack* t = tracking::FirstTouch(e.S()); t; t = e.A().at(t->next))
            if (t->id != 255 && t->state <= 3)
                out[t->id] = t;
        return out;
    }
};

constexpr int kLearnFrames = 80;  // 30 timer steps of 5, then the baseline closes in

beamsim::ScriptedTouch Still(int id, int16_t x, int16_t y, uint32_t from, uint32_t to, int16_t r = 40)
{
    return {id, r, {{from, x, y}, {to, x, y}}};
}

TEST(Engine5Frames, NoTouchNoOutput)
{
    FrameRun run;
    run.Frames(kLearnFrames + 40);
    EXPECT_EQ(run.lastResult, engineresult::kNothing);
    EXPECT_EQ(tracking::FirstTouch(run.e.S()), nullptr);
    EXPECT_FALSE(run.e.S().regions);
}

// The reported position is the middle of a link polygon built from beam
// bands a pitch wide; its edges sit on band borders, so the centre lies
// within one pitch of the disc's centre.
constexpr int kTolerance = kPitch;

TEST(Engine5Frames, StillDiscOneTrackStableId)
{
    for (auto [x, y] : {std::pair{-100, 60}, {200, -150}, {0, 0}}) {
        SCOPED_TRACE(::testing::Message() << x << "," << y);
        FrameRun run;
        const uint32_t start = kLearnFrames * 10;
        run.synth.AddTouch(Still(1, int16_t(x), int16_t(y), start, start + 600));
        run.Frames(kLearnFrames + 10);
        auto ids = run.WithId();
        ASSERT_EQ(ids.size(), 1u);
        const int id = ids.begin()->first;
        for (int f = 0; f < 40; ++f) {
            run.Step();
            ids = run.WithId();
            ASSERT_EQ(ids.size(), 1u) << f;
            EXPECT_EQ(ids.begin()->first, id);
            EXPECT_NEAR(ids.begin()->second->x, x, kTolerance);
            EXPECT_NEAR(ids.begin()->second->y, y, kTolerance);
        }
        EXPECT_EQ(run.lastResult, engineresult::kOk);
        // Lift: the track ends, its id comes back.
        run.Frames(20);
        EXPECT_TRUE(run.WithId().empty());
        EXPECT_EQ(tracking::FirstTouch(run.e.S()), nullptr);
        EXPECT_EQ(run.e.S().freeIdCount, run.e.S().touchLimit);
        EXPECT_EQ(run.lastResult, engineresult::kNothing);
    }
}

TEST(Engine5Frames, TwoDiscsTwoTracks)
{
    FrameRun run;
    const uint32_t start = kLearnFrames * 10;
    run.synth.AddTouch(Still(1, -250, -200, start, start + 500));
    run.synth.AddTouch(Still(2, 220, 180, start, start + 500));
    run.Frames(kLearnFrames + 20);
    const auto ids = run.WithId();
    ASSERT_EQ(ids.size(), 2u);
    std::vector<std::pair<int, int>> at;
    for (auto& [id, t] : ids)
        at.push_back({t->x, t->y});
    std::sort(at.begin(), at.end());
    EXPECT_NEAR(at[0].first, -250, kTolerance);
    EXPECT_NEAR(at[0].second, -200, kTolerance);
    EXPECT_NEAR(at[1].first, 220, kTolerance);
    EXPECT_NEAR(at[1].second, 180, kTolerance);
}

TEST(Engine5Frames, MovingDiscIsFollowed)
{
    FrameRun run;
    const uint32_t start = kLearnFrames * 10;
    // 300 units in 600 ms: 5 units a frame.
    run.synth.AddTouch({1, 40, {{start, -200, -100}, {start + 600, 100, 100}}});
    run.Frames(kLearnFrames + 10);
    auto ids = run.WithId();
    ASSERT_EQ(ids.size(), 1u);
    const int id = ids.begin()->first;
    for (int f = 0; f < 45; ++f) {
        run.Step();
        ids = run.WithId();
        ASSERT_EQ(ids.size(), 1u) << f;
        EXPECT_EQ(ids.begin()->first, id);
        ASSERT_EQ(run.frame.truth.size(), 1u);
        EXPECT_NEAR(ids.begin()->second->x, run.frame.truth[0].x, kTolerance) << f;
        EXPECT_NEAR(ids.begin()->second->y, run.frame.truth[0].y, kTolerance) << f;
    }
}

TEST(Engine5Frames, IdsComeBackInTheOrderTheyWereFreed)
{
    // Touch limit 2: ids 1 and 2, then 1 freed before 2, so the next two
    // touches get 1 and then 2.
    FrameRun run;
    run.e.Start(46080, 2);
    const uint32_t s = kLearnFrames * 10;  // frame k is at k * 10 ms
    run.synth.AddTouch(Still(1, -250, -200, s, s + 300));
    run.synth.AddTouch(Still(2, 220, 180, s + 100, s + 500));
    run.synth.AddTouch(Still(3, 220, -180, s + 800, s + 1200));
    run.synth.AddTouch(Still(4, -220, 180, s + 900, s + 1200));
    auto until = [&](uint32_t ms) {
        while (run.frame.elapsedMs < ms || run.frame.data.empty())
            run.Step();
    };
    until(s + 250);
    auto ids = run.WithId();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NEAR(ids[1]->x, -250, kTolerance);
    EXPECT_NEAR(ids[2]->x, 220, kTolerance);
    until(s + 700);  // both lifted, 1 before 2
    EXPECT_TRUE(run.WithId().empty());
    until(s + 860);
    ids = run.WithId();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids.begin()->first, 1);
    EXPECT_NEAR(ids.begin()->second->x, 220, kTolerance);
    until(s + 960);
    ids = run.WithId();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NEAR(ids[2]->x, -220, kTolerance);
}

TEST(Engine5Frames, HostBindsTypeFive)
{
    // The simulator's own type-5 pattern loads through the host; with no
    // touch nothing is reported.
    auto built = beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Typical(5)).Build();
    TouchEngineHost host;
    ASSERT_TRUE(host.LoadScanPattern(built.bytes.data(), uint32_t(built.bytes.size()), nullptr));
    beamsim::FrameSynth synth(built, FrameRun::Quiet());
    for (int f = 0; f < 100; ++f) {
        beamsim::SynthFrame fr = synth.Next();
        ScanFrame sf;
        beamsim::ToScanFrame(fr, sf);
        ASSERT_TRUE(host.FeedFrame(sf));
        EXPECT_EQ(host.ProcessFrame(), engineresult::kNothing);
    }
}

} // namespace

namespace {

TEST(Engine5Frames, FiveDiscsFiveTracks)
{
    FrameRun run;
    const uint32_t start = kLearnFrames * 10;
    // Apart on both axes: discs that share an axis's shadows own none of
    // them and are never reported.
    const int16_t at[5][2] = {{-300, -200}, {-150, 250}, {0, -50}, {150, 150}, {300, -300}};
    for (int i = 0; i < 5; ++i)
        run.synth.AddTouch(Still(i + 1, at[i][0], at[i][1], start, start + 1000));
    run.Frames(kLearnFrames + 30);
    const auto ids = run.WithId();
    EXPECT_EQ(ids.size(), 5u);
    for (auto& [id, t] : ids) {
        bool near = false;
        for (auto& p : at)
            near = near || (std::abs(t->x - p[0]) <= kTolerance && std::abs(t->y - p[1]) <= kTolerance);
        EXPECT_TRUE(near) << id;
    }
}

} // namespace

namespace {

TEST(Engine5Frames, KillTimeLiftsAStillTouchAndReturnsItsId)
{
    FrameRun run;
    std::vector<uint8_t> cfg = Config();
    cfg.insert(cfg.end(), {2, 2, 1, 0});  // DeadContactsKillTime 1 s
    cfg[0] = uint8_t(cfg.size());
    run.e.config = cfg;
    run.e.ctx.packedConfig = run.e.config.data();
    run.e.ctx.packedConfigLength = uint32_t(run.e.config.size());
    ASSERT_EQ(TouchEngine5::LoadParams(run.e.ctx), 0);
    ASSERT_EQ(run.e.S().deadKillTime, 1000u);
    const uint32_t start = kLearnFrames * 10;
    run.synth.AddTouch(Still(1, -100, 60, start, start + 3000));
    run.Frames(kLearnFrames + 10);
    ASSERT_EQ(run.WithId().size(), 1u);
    // 1000 ms still: Reported clears, states 4, 5, 6 lead back to 1 with
    // id 1 returned; the touch, reset to its region, is reported again and
    // takes the next id of the ring.
    std::vector<int> states;
    for (int f = 0; f < 130; ++f) {
        run.Step();
        engine5::TouchTrack* t = tracking::FirstTouch(run.e.S());
        ASSERT_NE(t, nullptr);
        if (states.empty() || states.back() != t->state)
            states.push_back(t->state);
    }
    // 6 becomes 1 in ageing and 2 in the same frame's id step.
    const std::vector<int> lift{3, 4, 5, 6, 2, 3};
    EXPECT_TRUE(std::search(states.begin(), states.end(), lift.begin(), lift.end()) != states.end());
    const auto ids = run.WithId();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids.begin()->first, 2);
}

} // namespace

namespace {

// Noisy levels shadow beams at random; a small work buffer runs the arena
// dry. Neither may break the engine: it keeps running, and its touches stay
// within the limit.
TEST(Engine5Frames, NoiseAndAShortArenaAreSurvived)
{
    for (int32_t size : {46080, 9000, 6000}) {
        SCOPED_TRACE(size);
        beamsim::SynthOptions o;
        o.noise = 3;
        o.jitterMs = 4;
        FrameRun run(o);
        run.e.Start(size, 10);
        ASSERT_EQ(run.e.result, 0);
        run.synth.AddTouch({1, 60, {{300, -300, -200}, {2000, 300, 250}}});
        run.synth.AddTouch({2, 30, {{500, 200, -250}, {1800, -250, 200}}});
        run.synth.AddTouch({3, 90, {{900, 0, 0}, {1500, 50, -50}}});
        for (int f = 0; f < 260; ++f) {
            run.Step();
            int n = 0;
            for (engine5::TouchTrack* t = tracking::FirstTouch(run.e.S()); t && n < 1000; t = run.e.A().at(t->next))
                ++n;
            ASSERT_LT(n, 1000);
            ASSERT_LE(run.WithId().size(), 10u);
            ASSERT_LE(run.e.A().low, run.e.A().high);
        }
    }
}

} // namespace

// A shadow that no candidate uses still holds its beams while it crosses a
// tracked touch (a view whose shadow makes no candidate near a border would
// otherwise release its beams after the release time and count the finger's
// place as clear glass from then on); one that crosses no touch does not.
TEST(Engine5Frames, UnusedShadowsUnderATouchHoldTheirBeams)
{
    FrameRun run;
    const uint32_t start = kLearnFrames * 10;
    run.synth.AddTouch(Still(1, -100, 60, start, start + 600));
    run.Frames(kLearnFrames + 10);
    ASSERT_EQ(run.WithId().size(), 1u);
    TouchEngine5State& st = run.e.S();
    EngineArena& a = run.e.A();
    auto heldBeams = [&] {
        int n = 0;
        for (uint32_t b = 0; b < st.beamCount; ++b)
            n += (TouchEngine5::BeamWord(st, b) & beamflag::kHeld) != 0;
        return n;
    };
    auto release = [&](int16_t moveTouch) {
        for (uint32_t b = 0; b < st.beamCount; ++b)
            TouchEngine5::SetBeamWord(st, b, TouchEngine5::BeamWord(st, b) & ~beamflag::kHeld);
        int shadows = 0;
        for (int axis = 0; axis < 2; ++axis)
            for (ScanView5* v = a.at(st.shadowViews[axis]); v; v = a.at(v->nextWithShadows))
                for (int i = 0; v->firstShadow && i < v->shadowCount; ++i, ++shadows)
                    a.at(v->firstShadow)[i].useCount = 0;
        for (engine5::TouchTrack* t = tracking::FirstTouch(st); t; t = a.at(t->next))
            t->x = int16_t(t->x + moveTouch), t->y = int16_t(t->y + moveTouch);
        return shadows;
    };
    ASSERT_GT(release(0), 0);
    regions::HoldBeamsUnderTouches(st, run.e.ctx.scanPattern);
    EXPECT_GT(heldBeams(), 0) << "shadows under the touch";
    release(3000); // the touch far away: nothing crosses it
    regions::HoldBeamsUnderTouches(st, run.e.ctx.scanPattern);
    EXPECT_EQ(heldBeams(), 0);
}
