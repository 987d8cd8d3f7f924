// The type 3 engine as the program runs it: bound in the host, fed the
// beam simulator's type 3 frames.
#include "FrameSynth.h"
#include "HostPackedConfig.h"
#include "ScanPatternBuilder.h"
#include "TouchEngine3.h"
#include "TouchEngine5Tracking.h"
#include "TouchEngineHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

using namespace panel::engine;
using engine5::TouchEngine5State;

beamsim::PatternSpec CrossingViews()
{
    beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Typical(3);
    spec.a = 32;
    spec.b = 24;
    spec.fan = 6;
    // Type 3 intersects the views with shadows in list order: the straight
    // view first, as the simulator lists them.
    return spec;
}

struct Track {
    int id, state, x, y;
};

struct Scene {
    beamsim::BuiltPattern pattern = beamsim::ScanPatternBuilder(CrossingViews()).Build();
    std::vector<uint8_t> config = DefaultPackedConfig('S');
    TouchEngineHost host;
    beamsim::FrameSynth synth;
    beamsim::SynthFrame last;
    ScanFrame frame;
    uint8_t result = 0;

    explicit Scene(std::vector<beamsim::ScriptedTouch> touches, uint8_t smoothing = 0)
        : synth(pattern, Options())
    {
        config[24] = smoothing;
        EngineOptions o;
        o.workBufferRequest = -1;  // the base buffer the program uses
        o.touchLimit = 10;
        o.packedConfig = std::span<const uint8_t>(config);
        loaded = host.LoadScanPattern(pattern.bytes.data(), pattern.bytes.size(), &o);
        for (auto& t : touches)
            synth.AddTouch(t);
    }
    bool loaded = false;
    static beamsim::SynthOptions Options()
    {
        beamsim::SynthOptions o;
        o.statusWord = 0xFFFFFFFFu;
        return o;
    }
    TouchEngine5State& St() { return *static_cast<TouchEngine5State*>(host.Context()->state); }
    void Frames(int n)
    {
        for (int k = 0; k < n; ++k) {
            synth.Next(last);
            beamsim::ToScanFrame(last, frame);
            ASSERT_TRUE(host.FeedFrame(frame));
            result = host.ProcessFrame();
        }
    }
    std::vector<Track> Active()
    {
        std::vector<Track> out;
        EngineArena& ar = St().Arena();
        for (engine5::TouchTrack* t = engine5::tracking::FirstTouch(St()); t; t = ar.at(t->next))
            if (t->state == 3)
                out.push_back({t->id, t->state, t->x, t->y});
        return out;
    }
    int Pitch() { return St().pitch; }
};

beamsim::ScriptedTouch Disc(int id, std::vector<beamsim::Waypoint> path)
{
    beamsim::ScriptedTouch t;
    t.id = id;
    t.radius = 100;
    t.path = std::move(path);
    return t;
}

int Learned(TouchEngine5State& st)
{
    const uint32_t* s = engine3::TouchEngine3::Words(st);
    int n = 0;
    for (uint32_t i = 0; i < st.beamCount; ++i)
        n += !(s[i] & (engine5::beamflag::kNotLearned | engine5::beamflag::kUnlisted));
    return n;
}

} // namespace

TEST(Engine3Frames, HostLoadsTheTypeAndLearnsEveryViewedBeam)
{
    Scene run({});
    ASSERT_TRUE(run.loaded) << HostResultText(run.host.LastResult()) << " " << int(run.host.LastInitResult());
    EXPECT_EQ(run.host.LastInitResult(), 0);
    run.Frames(120);
    int viewed = 0;
    const uint32_t* s = engine3::TouchEngine3::Words(run.St());
    for (uint32_t i = 0; i < run.St().beamCount; ++i)
        viewed += !(s[i] & engine5::beamflag::kUnlisted);
    EXPECT_GT(viewed, 0);
    EXPECT_EQ(Learned(run.St()), viewed);
    EXPECT_EQ(run.result, engineresult::kNothing);
    EXPECT_TRUE(run.Active().empty());
}

TEST(Engine3Frames, StillTouchesAreTrackedNearTheirDiscsWithoutGhosts)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> at;  // disc centres
    };
    // Centres on the simulator's typical type 3 panel, well apart on both axes.
    const Case cases[] = {
        {"one near the centre", {{0, 0}}},
        {"two", {{-1, -1}, {1, 1}}},
        {"five", {{-2, -2}, {-1, 1}, {0, -1}, {1, 2}, {2, 0}}},
    };
    for (const Case& k : cases) {
        Scene probe({});
        ASSERT_TRUE(probe.loaded);
        const int cx = probe.pattern.touchX + probe.pattern.touchWidth / 2;
        const int cy = probe.pattern.touchY + probe.pattern.touchHeight / 2;
        // Five discs sit on distinct columns and rows, each a fifth of the
        // area apart.
        const bool five = k.at.size() == 5;
        const int sx = probe.pattern.touchWidth / (five ? 5 : 6), sy = probe.pattern.touchHeight / (five ? 5 : 4);
        std::vector<beamsim::ScriptedTouch> discs;
        std::vector<std::pair<int, int>> centres;
        for (size_t i = 0; i < k.at.size(); ++i) {
            const int x = cx + k.at[i].first * sx, y = cy + k.at[i].second * sy;
            centres.push_back({x, y});
            discs.push_back(Disc(int(i + 1), {{1000, int16_t(x), int16_t(y)}, {3000, int16_t(x), int16_t(y)}}));
        }
        Scene run(discs);
        run.Frames(200);
        const std::vector<Track> active = run.Active();
        ASSERT_EQ(active.size(), k.at.size()) << k.name;
        std::set<int> ids;
        std::vector<int> errors;
        for (const Track& t : active) {
            ids.insert(t.id);
            int best = 1 << 30;
            for (auto [x, y] : centres)
                best = std::min(best, std::max(std::abs(t.x - x), std::abs(t.y - y)));
            errors.push_back(best);
        }
        EXPECT_EQ(ids.size(), active.size()) << k.name;
        std::sort(errors.begin(), errors.end());
        EXPECT_LE(errors[errors.size() / 2], run.Pitch() / 4) << k.name;
        EXPECT_LE(errors.back(), run.Pitch()) << k.name;
    }
}

TEST(Engine3Frames, DragKeepsItsIdAndLiftingEndsTheTouchWithinFourFrames)
{
    Scene probe({});
    ASSERT_TRUE(probe.loaded);
    const int y = probe.pattern.touchY + probe.pattern.touchHeight / 2;
    const int x0 = probe.pattern.touchX + probe.pattern.touchWidth / 4;
    const int x1 = probe.pattern.touchX + 3 * probe.pattern.touchWidth / 4;
    // Down at 1 s, still until 1.5 s, dragged until 2.5 s, lifted after.
    Scene run({Disc(1, {{1000, int16_t(x0), int16_t(y)}, {1500, int16_t(x0), int16_t(y)},
                        {2500, int16_t(x1), int16_t(y)}})});
    run.Frames(150);
    ASSERT_EQ(run.Active().size(), 1u);
    const int id = run.Active()[0].id;
    for (int k = 0; k < 100; ++k) {
        run.Frames(1);
        const std::vector<Track> a = run.Active();
        ASSERT_EQ(a.size(), 1u) << "frame " << k;
        EXPECT_EQ(a[0].id, id);
        EXPECT_LE(std::abs(a[0].y - y), run.Pitch());
    }
    EXPECT_GT(run.Active()[0].x, x1 - 2 * run.Pitch());
    // The disc is gone after the frame at 2.5 s. A touch down that long
    // survives three missed frames and ends on the fourth.
    run.Frames(1);
    int frames = 0;
    while (!run.Active().empty() && frames < 10) {
        run.Frames(1);
        ++frames;
    }
    EXPECT_LE(frames, 4);
    EXPECT_GE(frames, 1);
}
