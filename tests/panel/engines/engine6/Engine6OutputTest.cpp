// Output points of TouchEngine6: held-back doubtful samples, the initial
// hold and dead zone of a resting touch, curve pieces, the tap snap.
#include <gtest/gtest.h>

#include "Engine6Pattern.h"
#include "TouchEngine6Group.h"

#include <vector>

using namespace engine6test;
using namespace panel::engine;
using namespace panel::engine::engine6;

namespace {

struct Point {
    int x, y;
    bool operator==(const Point&) const = default;
};

struct Filter {
    Engine e{MakePattern(Spec{}).bytes};
    TouchTrack* t = nullptr;

    explicit Filter(uint8_t smoothing = 6) {
        State& s = e.state();
        ResetClipFrame(*s.clip);
        s.smoothing = smoothing;
        s.tapWindow = 0;
        t = NewTouchRecord(s);
        t->state = 3;
        Certain(true);
        s.touches = e.arena().ref(t);
    }
    void Certain(bool yes) {
        // Certain: no miss, four shadows of its own; doubtful: an uncertain region.
        t->regionMisses = yes ? 0 : 64;
        t->regionSolidShadows = t->regionOwnShadows = 4;
    }
    void Sample(int x, int y, int dt = 10) { ASSERT_TRUE(QueueSample(e.state(), *t, x, y, dt)); }
    // Runs the stage; the points it reported for the touch.
    std::vector<Point> Track() {
        EngineArena& a = e.arena();
        // Earlier frames' points are trimmed as the ageing stage does.
        while (t->points && a.at(t->points)->next != t->points) {
            OutputPoint* last = a.at(t->points);
            last->next = a.at(last->next)->next;
        }
        TrackTouches(e.state());
        std::vector<Point> out;
        if (!t->link)
            return out;
        for (Ref<OutputPoint> p(t->link);; p = a.at(p)->next) {
            out.push_back({a.at(p)->x, a.at(p)->y});
            if (p == t->points)
                break;
        }
        return out;
    }
    int Queued() {
        int n = 0;
        if (TouchSample* last = e.arena().at(t->samples))
            for (TouchSample* p = e.arena().at(last->next);; p = e.arena().at(p->next)) {
                ++n;
                if (p == last)
                    break;
            }
        return n;
    }
};

TEST(Engine6Output, WithoutSmoothingReportedTouchesReportEverySampleAsIs) {
    Filter f(0);
    f.Sample(100, 50);
    f.Sample(103, 52);
    f.Certain(false);
    f.Sample(107, 55);
    EXPECT_EQ(f.Track(), (std::vector<Point>{{100, 50}, {103, 52}, {107, 55}}));
    // Any other state drops the samples unreported.
    f.t->state = 2;
    f.Sample(110, 60);
    EXPECT_TRUE(f.Track().empty());
    EXPECT_EQ(f.Queued(), 0);
}

TEST(Engine6Output, ARestingTouchIsAveragedForAHundredMsThenHeldInsideItsDeadZone) {
    Filter f;
    std::vector<std::vector<Point>> frames;
    const int xs[] = {100, 102, 98, 101, 99, 100, 102, 98, 101, 99, 100, 101, 100};
    for (int x : xs) {
        f.Sample(x, 60);
        frames.push_back(f.Track());
    }
    // Nothing while the first points are summed (100 ms of samples), then
    // their mean once.
    size_t first = 0;
    while (first < frames.size() && frames[first].empty())
        ++first;
    ASSERT_LT(first, frames.size());
    EXPECT_GE(first, 9u);
    ASSERT_EQ(frames[first].size(), 1u);
    EXPECT_NEAR(frames[first][0].x, 100, 1);
    EXPECT_EQ(frames[first][0].y, 60);
    // Afterwards the point stays where it was while the input wobbles
    // within the dead zone.
    for (size_t k = first + 1; k < frames.size(); ++k) {
        ASSERT_EQ(frames[k].size(), 1u) << k;
        EXPECT_EQ(frames[k][0], frames[first][0]) << k;
    }
}

TEST(Engine6Output, LeavingTheHoldAreaStartsCurvePiecesThatCatchUp) {
    Filter f;
    f.Sample(100, 60);
    EXPECT_TRUE(f.Track().empty());  // the hold begins
    // A fast move out of the hold area: the mean so far is emitted, then
    // curve pieces (at most three points a frame) lead toward the input.
    std::vector<int> gaps;
    for (int k = 1; k <= 8; ++k) {
        f.t->velocityX = 500;  // fast: a small dead zone
        f.Sample(100 + 30 * k, 60);
        const std::vector<Point> got = f.Track();
        ASSERT_FALSE(got.empty()) << k;
        EXPECT_LE(got.size(), k == 1 ? 4u : 3u) << k;
        gaps.push_back(100 + 30 * k - got.back().x);
    }
    // First piece 100 → 130 (length 30, step 29): curve points 114 and 128,
    // each output two thirds of the way from the last one: 109, then 121.
    EXPECT_EQ(gaps.front(), 130 - 121);
    for (int g : gaps)
        EXPECT_GT(g, 0);  // never ahead of the touch
    EXPECT_LT(gaps.back(), 30);
}

TEST(Engine6Output, DoubtfulSamplesWaitForACertainOneOrUntilTheySpanFortyMs) {
    struct Case { const char* name; std::vector<std::pair<bool, int>> samples; int queuedAfter; };
    const Case cases[] = {
        // certain, dt
        {"doubtful tail waits", {{true, 10}, {false, 10}, {false, 10}}, 2},
        {"certain one releases the doubtful before it", {{true, 10}, {false, 10}, {true, 10}}, 0},
        {"doubtful beyond 40 ms pass from the oldest", {{true, 10}, {false, 20}, {false, 20}, {false, 20}}, 2},
    };
    for (const Case& c : cases) {
        Filter f;
        f.Sample(100, 60);
        f.Track();  // started
        for (auto [certain, dt] : c.samples) {
            f.Certain(certain);
            f.Sample(100, 60, dt);
        }
        f.Track();
        EXPECT_EQ(f.Queued(), c.queuedAfter) << c.name;
    }
}

TEST(Engine6Output, AShortTapGivesOnePointSnappedOntoARecentCloseTap) {
    struct Case { const char* name; uint16_t window; int tapX; Point expect; };
    const Case cases[] = {
        {"no earlier tap", 0, 104, {100, 60}},
        {"close and recent", 500, 104, {104, 60}},
        {"too far", 500, 160, {100, 60}},
    };
    for (const Case& c : cases) {
        Filter f;
        State& s = f.e.state();
        s.tapWindow = c.window;
        s.tapX = int16_t(c.tapX);
        s.tapY = 60;
        f.Sample(99, 60);
        f.Track();
        f.Sample(101, 60);
        f.Track();
        // Lost before the hold emitted anything: the release gives the mean.
        f.t->state = 7;
        EXPECT_EQ(f.Track(), std::vector<Point>{c.expect}) << c.name;
    }
}

TEST(Engine6Output, TouchesOnAButtonGroupReportNoPoints) {
    Filter f(0);
    f.t->buttonGroup = 2;
    f.Sample(100, 60);
    EXPECT_TRUE(f.Track().empty());
    EXPECT_EQ(f.t->link, 0u);
}

TEST(Engine6Output, CatchUpStepTakesAFifthOrTheCubicTermWithoutOverflow) {
    Filter f;
    const State& s = f.e.state();  // catchUpBias = (a/2)² = 25
    struct Case { int32_t r, step; };
    for (const Case c : {Case{0, 0}, {1, 1}, {5, 2}, {50, 49}, {3000, 2999}, {65534, 65533}})
        EXPECT_EQ(CatchUpStep(s, c.r), c.step) << c.r;
}

} // namespace
