// The engine as the program runs it: bound to device type 6 in the host,
// fed with frames the beam simulator writes for the simulator's own type-6
// pattern.
#include <gtest/gtest.h>

#include "Engine6Fixtures.h"
#include "ScanPatternBuilder.h"
#include "TouchEngineHost.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

using namespace panel::engine;
using namespace panel::engine::engine6;
using engine6test::Reported;
using engine6test::ReportedTouches;

namespace {

struct HostRun {
    static beamsim::PatternSpec Spec() {
        beamsim::PatternSpec s = beamsim::ScanPatternBuilder::Typical(6);
        s.a = 40;
        s.b = 30;
        s.fan = 4;
        return s;
    }
    beamsim::BuiltPattern pattern = beamsim::ScanPatternBuilder(Spec()).Build();
    TouchEngineHost host;
    std::unique_ptr<beamsim::FrameSynth> synth;
    beamsim::SynthFrame frame;
    ScanFrame scan;

    HostRun() {
        EngineOptions options;
        options.workBufferRequest = -1;  // the base buffer the program uses
        options.touchLimit = 10;
        loaded = host.LoadScanPattern(pattern.bytes.data(), pattern.bytes.size(), &options);
        if (loaded)
            synth = std::make_unique<beamsim::FrameSynth>(pattern, beamsim::SynthOptions{});
    }
    bool loaded = false;
    State& state() { return *static_cast<State*>(host.Context()->state); }
    int Pitch() { return state().pitch; }
    int16_t X(double f) { return int16_t(state().areaX + f * state().areaWidth); }
    int16_t Y(double f) { return int16_t(state().areaY + f * state().areaHeight); }

    std::vector<Reported> Frame() {
        synth->Next(frame);
        beamsim::ToScanFrame(frame, scan);
        EXPECT_TRUE(host.FeedFrame(scan));
        host.ProcessFrame();
        return ReportedTouches(state());
    }
    bool Learned() {
        State& s = state();
        const uint32_t* w = BeamWords(s);
        for (uint32_t i = 0; i < s.beamCount; ++i)
            if ((w[i] & kNotLearned) && !(w[i] & kInNoView))
                return false;
        return true;
    }
};

// The simulator's type-6 node layout addresses few nodes of a side, and
// irregularly: on this 2560 × 1920 frame the straight X view has 8 beams,
// some 704 units apart at the widest. Fingers are discs of radius 250, and
// more than two separated ones do not fit between the gaps (five are
// followed on the engine's own dense pattern, Engine6FrameTest).
constexpr int kRadius = 250;

TEST(Engine6Host, LearningCompletesAndSeparatedTouchesGiveAsManyTouches) {
    struct Case { const char* name; std::vector<std::pair<double, double>> at; };
    const Case cases[] = {
        {"one", {{0.5, 0.5}}},
        {"two", {{0.25, 0.3}, {0.7, 0.75}}},
    };
    for (const Case& c : cases) {
        HostRun run;
        ASSERT_TRUE(run.loaded) << HostResultText(run.host.LastResult()) << " " << int(run.host.LastInitResult());
        for (int i = 0; i < 30; ++i)
            EXPECT_TRUE(run.Frame().empty());
        EXPECT_TRUE(run.Learned()) << c.name;
        for (size_t k = 0; k < c.at.size(); ++k) {
            const int16_t x = run.X(c.at[k].first), y = run.Y(c.at[k].second);
            run.synth->AddTouch({int(k + 1), kRadius, {{310, x, y}, {100000, x, y}}});
        }
        size_t most = 0;
        std::vector<Reported> got;
        for (int f = 0; f < 40; ++f) {
            got = run.Frame();
            most = std::max(most, got.size());
        }
        EXPECT_EQ(most, c.at.size()) << c.name;
        EXPECT_EQ(got.size(), c.at.size()) << c.name;
    }
}

TEST(Engine6Host, IdsStayAlongADragAndALiftReleasesWithinThreeFrames) {
    HostRun run;
    ASSERT_TRUE(run.loaded);
    for (int i = 0; i < 30; ++i)
        run.Frame();
    // Two fingers drag across the panel in 800 ms and lift together at 1100 ms.
    run.synth->AddTouch({1, kRadius, {{300, run.X(0.2), run.Y(0.25)}, {500, run.X(0.2), run.Y(0.25)},
                                      {1100, run.X(0.75), run.Y(0.3)}}});
    run.synth->AddTouch({2, kRadius, {{300, run.X(0.25), run.Y(0.75)}, {500, run.X(0.25), run.Y(0.75)},
                                      {1100, run.X(0.8), run.Y(0.7)}}});
    std::map<int, int> idOf;  // by finger (upper, lower)
    int lifted = -1;
    for (int frame = 0; frame < 120; ++frame) {
        const std::vector<Reported> got = run.Frame();
        const uint32_t elapsed = run.frame.elapsedMs;
        if (elapsed >= 550 && elapsed <= 1100) {
            ASSERT_EQ(got.size(), 2u) << elapsed;
            for (const Reported& r : got) {
                const int finger = r.y < run.Y(0.5) ? 0 : 1;
                const auto [it, fresh] = idOf.emplace(finger, r.id);
                EXPECT_EQ(it->second, r.id) << "finger " << finger << " at " << elapsed << " ms";
            }
        }
        if (elapsed > 1100 && got.empty()) {
            lifted = int((elapsed - 1100) / 10);
            break;
        }
    }
    ASSERT_EQ(idOf.size(), 2u);
    EXPECT_NE(idOf[0], idOf[1]);
    ASSERT_GE(lifted, 0);
    EXPECT_LE(lifted, 3);
}

TEST(Engine6Host, StillTouchesLandNearTheirDiscs) {
    std::vector<double> errors;
    for (double fx : {0.3, 0.45, 0.62}) {
        HostRun run;
        ASSERT_TRUE(run.loaded);
        for (int i = 0; i < 30; ++i)
            run.Frame();
        const int16_t x = run.X(fx), y = run.Y(0.4);
        run.synth->AddTouch({1, kRadius, {{310, x, y}, {100000, x, y}}});
        for (int f = 0; f < 40; ++f) {
            const std::vector<Reported> got = run.Frame();
            if (f >= 30 && got.size() == 1)
                errors.push_back(std::hypot(got[0].x - x, got[0].y - y));
        }
    }
    ASSERT_FALSE(errors.empty());
    std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
    // A quarter of the straight views' mean beam spacing (2560 / 8).
    EXPECT_LE(errors[errors.size() / 2], 320 / 4.0);
}

} // namespace

namespace {

TEST(Engine6Host, TheFrameCarriesTheRequestedViewsAndZoneWordsBack) {
    HostRun run;
    ASSERT_TRUE(run.loaded);
    // After the 3 s hold of the zone mask a finger sweeps fast to and fro,
    // so the engine asks for fewer views and names the zones it is in.
    const int16_t y = run.Y(0.5), x0 = run.X(0.1), x1 = run.X(0.9);
    run.synth->AddTouch({1, kRadius, {{3000, x0, y}, {3300, x1, y}, {3600, x0, y}, {3900, x1, y}, {4200, x0, y}}});
    int narrowed = 0, zoned = 0;
    for (int i = 0; i < 430; ++i) {
        // What the last frame decided goes out with the next one.
        State& s = run.state();
        const uint8_t views = s.requestedViewMask;
        uint32_t zones[4];
        std::copy(std::begin(s.zoneMask), std::end(s.zoneMask), zones);
        run.Frame();
        EXPECT_EQ(run.scan.flags, views) << i;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(run.scan.header[k], zones[k]) << i << " word " << k;
        narrowed += views != 0xFF;
        zoned += zones[0] != 0xFFFFFFFFu;
    }
    EXPECT_GT(narrowed, 0);
    EXPECT_GT(zoned, 0);
}

} // namespace

namespace {

// Without a touch the requested views follow the rotation (on this panel's
// few views it stays at the first of each axis, 0x33); they never fall back
// to all views (0xFF).
TEST(Engine6Host, IdleFramesRequestRotatingViews) {
    HostRun run;
    ASSERT_TRUE(run.loaded);
    for (int i = 0; i < 300; ++i)
        run.Frame();
    std::vector<uint8_t> sent;
    for (int i = 0; i < 12; ++i) {
        run.Frame();
        sent.push_back(run.scan.flags);
    }
    for (uint8_t v : sent)
        EXPECT_EQ(v, 0x33);
}

} // namespace
