// Whole frames through TouchEngine6 on synthesised type-6 frames: touches
// found, numbered, followed and released.
#include "Engine6Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

using namespace engine6test;
using namespace panel::engine;
using namespace panel::engine::engine6;

namespace {

// 400 × 300 frame, pitch 10, a straight and a slanted view per axis.
Spec PanelSpec() {
    Spec s;
    s.nx = 40;
    s.ny = 30;
    s.zoneCols = 4;
    s.zoneRows = 3;
    s.views = {{1, 1, 0}, {1, 2, 6}, {2, 4, 0}, {2, 5, 6}};
    return s;
}

struct Session {
    Pattern pattern;
    Engine engine;
    beamsim::FrameSynth synth;

    explicit Session(uint8_t smooth = 255)
        : pattern(MakePattern(PanelSpec())), engine(pattern.bytes, MakeConfig(1u << 9, 50, smooth)),
          synth(pattern.built, beamsim::SynthOptions{}) {
        EXPECT_EQ(engine.result, 0);
        for (int i = 0; i < 30; ++i)
            Frame();
    }
    // A still touch from `from` ms for `ms` ms (times after learning).
    void Still(int id, int x, int y, uint32_t from = 0, uint32_t ms = 100000, int radius = 12) {
        synth.AddTouch({id, int16_t(radius), {{300 + from, int16_t(x), int16_t(y)}, {300 + from + ms, int16_t(x), int16_t(y)}}});
    }
    std::vector<Reported> Frame() {
        beamsim::SynthFrame f = synth.Next();
        engine.Feed(f.data, f.timeStamp);
        TouchEngine6::ProcessFrame(engine.ctx);
        return ReportedTouches(engine.state());
    }
};

TEST(Engine6Frame, SeparatedTouchesGiveAsManyTouchesAndNoGhosts) {
    struct Case { const char* name; std::vector<std::pair<int, int>> at; };
    const Case cases[] = {
        {"one", {{200, 150}}},
        {"two", {{100, 80}, {290, 210}}},
        {"five", {{60, 60}, {330, 60}, {200, 150}, {70, 240}, {320, 240}}},
    };
    for (const Case& c : cases) {
        Session run;
        for (size_t i = 0; i < c.at.size(); ++i)
            run.Still(int(i + 1), c.at[i].first, c.at[i].second);
        size_t most = 0;
        std::vector<Reported> got;
        for (int f = 0; f < 30; ++f) {
            got = run.Frame();
            most = std::max(most, got.size());
        }
        EXPECT_EQ(most, c.at.size()) << c.name;  // never a ghost
        ASSERT_EQ(got.size(), c.at.size()) << c.name;
        std::vector<int> ids;
        for (const Reported& r : got)
            ids.push_back(r.id);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << c.name;
    }
}

TEST(Engine6Frame, StillTouchesAreReportedWithinAQuarterPitch) {
    // One touch at a time at places spread over the sub-pitch offsets; the
    // median distance of the reported point, once settled, from the truth.
    for (uint8_t smooth : {uint8_t(0), uint8_t(255)}) {
        std::vector<double> errors;
        for (int k = 0; k < 16; ++k) {
            Session run(smooth);
            const int x = 60 + 17 * k + (k * 3) % 10, y = 50 + 13 * k + (k * 7) % 10;
            run.Still(1, x, y, 0, 100000, 15);
            for (int f = 0; f < 30; ++f) {
                const std::vector<Reported> got = run.Frame();
                if (f < 20)
                    continue;  // settled
                ASSERT_EQ(got.size(), 1u) << x << "," << y;
                errors.push_back(std::hypot(got[0].x - x, got[0].y - y));
            }
        }
        std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
        EXPECT_LE(errors[errors.size() / 2], 10 / 4.0) << int(smooth);
    }
}

TEST(Engine6Frame, IdsStayAlongADragAndALiftReleasesWithinThreeFrames) {
    Session run;
    // Two fingers drag across the panel in 600 ms and lift together.
    run.synth.AddTouch({1, 12, {{300, 60, 80}, {400, 60, 80}, {1000, 330, 100}}});
    run.synth.AddTouch({2, 12, {{300, 70, 220}, {400, 70, 220}, {1000, 340, 200}}});
    std::map<int, int> idOf;  // by finger (upper, lower)
    int frame = 0, lifted = -1;
    for (; frame < 120; ++frame) {
        const std::vector<Reported> got = run.Frame();
        const uint32_t now = 300 + 10 * uint32_t(frame + 1);
        if (now <= 1000 && frame > 15) {
            ASSERT_EQ(got.size(), 2u) << frame;
            for (const Reported& r : got) {
                const int finger = r.y < 150 ? 0 : 1;
                auto [it, fresh] = idOf.emplace(finger, r.id);
                EXPECT_EQ(it->second, r.id) << "finger " << finger << " frame " << frame;
            }
        }
        if (now > 1010 && got.empty()) {
            lifted = frame;
            break;
        }
    }
    ASSERT_EQ(idOf.size(), 2u);
    EXPECT_NE(idOf[0], idOf[1]);
    ASSERT_GE(lifted, 0);
    EXPECT_LE(lifted - 70, 3);  // the last frame with the fingers down is 69
}

} // namespace

namespace {

TEST(Engine6Frame, ZoneMaskFollowsATouchAndItsLift) {
    // 4 × 3 cells of 100 × 100; a touch at (200, 150) lies in cell 6 (row 1,
    // column 2) and its widened box reaches columns 1 and 2 only.
    Session run;
    State& s = run.engine.state();
    // All ones for 3 s after learning, then while nothing is on.
    for (int f = 0; f < 300; ++f)
        run.Frame();
    EXPECT_EQ(s.outputHold, 0);
    EXPECT_EQ(s.zoneMask[0], 0xFFFFFFFFu);
    run.Still(1, 200, 150, 3000, 300);
    uint32_t down = 0;
    int frame = 0;
    for (; frame < 30; ++frame) {
        run.Frame();
        if (frame == 20)
            down = s.zoneMask[0];
    }
    EXPECT_TRUE(down & (1u << 6));
    for (int cell : {0, 3, 4, 7, 8, 11})
        EXPECT_FALSE(down & (1u << cell)) << cell;
    EXPECT_EQ(s.zoneMask[1] | s.zoneMask[2] | s.zoneMask[3], 0u);
    // Lifted after 300 ms: after the lost touch's 100 ms nothing is on again.
    for (; frame < 60; ++frame)
        run.Frame();
    EXPECT_EQ(s.zoneMask[0], 0xFFFFFFFFu);
}

} // namespace
