// The engine behind the product host on simulated frames: touches found,
// numbered, followed and released.
//
// Tolerance: the beam pitch here is 64 units. A shadow's edges are placed
// from the depths of its boundary beams and the touch point from the
// crossings of the shadows' middle lines, so a still disc's point lies well
// within half a pitch (32) of its centre; a moving one may also trail by a
// frame's travel.
#include "Engine9Rig.h"

#include <cmath>
#include <vector>
#include <map>
#include <set>

namespace engine9test {
namespace {

constexpr int kLearnFrames = 30;
constexpr double kStillTolerance = 32;

double Dist(int x0, int y0, int x1, int y1) { return std::hypot(double(x0 - x1), double(y0 - y1)); }

beamsim::ScriptedTouch Disc(int id, int x, int y, uint32_t from, uint32_t to, int16_t radius = 60)
{
    beamsim::ScriptedTouch t;
    t.id = id;
    t.radius = radius;
    t.path = {{from, int16_t(x), int16_t(y)}, {to, int16_t(x), int16_t(y)}};
    return t;
}

class Scenario : public ::testing::Test {
protected:
    explicit Scenario(uint8_t limit = 10, Config config = {}, int slant = 1)
        : rig(limit, config, slant), synth(rig.pattern) {}
    void SetUp() override
    {
        ASSERT_TRUE(rig.loaded) << int(rig.host.LastInitResult());
        for (int i = 0; i < kLearnFrames; ++i)
            rig.Feed(synth);
    }
    // Runs until `ms` after the first frame.
    void RunUntil(uint32_t ms)
    {
        while (rig.frame.elapsedMs < ms)
            rig.Feed(synth);
    }

    Rig rig;
    beamsim::FrameSynth synth;
};

TEST_F(Scenario, NoTouchGivesNothingAfterLearning)
{
    for (int i = 0; i < 100; ++i) {
        rig.Feed(synth);
        ASSERT_EQ(rig.TrackCount(), 0) << "frame " << i;
    }
}

TEST_F(Scenario, StillDiscIsOneTrackWithAStableId)
{
    synth.AddTouch(Disc(1, 300, -200, 400, 1400));
    RunUntil(420);
    std::set<int> ids;
    int frames = 0;
    while (rig.frame.elapsedMs < 1350) {
        rig.Feed(synth);
        const auto touches = rig.Touches();
        ASSERT_EQ(touches.size(), 1u) << "at " << rig.frame.elapsedMs << " ms";
        ids.insert(touches[0].id);
        EXPECT_LE(Dist(touches[0].x, touches[0].y, 300, -200), kStillTolerance);
        ++frames;
    }
    EXPECT_GT(frames, 50);
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(rig.TrackCount(), 1);
}

TEST_F(Scenario, TwoDiscsFarApartGetDistinctIds)
{
    synth.AddTouch(Disc(1, -600, -400, 400, 1000));
    synth.AddTouch(Disc(2, 500, 450, 400, 1000));
    RunUntil(500);
    std::map<int, std::pair<int, int>> firstSeen;
    while (rig.frame.elapsedMs < 950) {
        rig.Feed(synth);
        const auto touches = rig.Touches();
        ASSERT_EQ(touches.size(), 2u) << "at " << rig.frame.elapsedMs << " ms";
        EXPECT_NE(touches[0].id, touches[1].id);
        for (const auto& t : touches) {
            const bool first = Dist(t.x, t.y, -600, -400) <= kStillTolerance;
            const bool second = Dist(t.x, t.y, 500, 450) <= kStillTolerance;
            EXPECT_TRUE(first || second) << t.x << "," << t.y;
            // Each id stays with its disc.
            auto [it, fresh] = firstSeen.emplace(t.id, std::make_pair(first ? 1 : 2, 0));
            EXPECT_EQ(it->second.first, first ? 1 : 2);
        }
    }
    EXPECT_EQ(firstSeen.size(), 2u);
}

TEST_F(Scenario, MovingDiscIsFollowed)
{
    // 1200 units in 1 s: 12 units per 10 ms frame.
    beamsim::ScriptedTouch t;
    t.id = 1;
    t.radius = 60;
    t.path = {{400, -600, -300}, {1400, 600, 300}};
    synth.AddTouch(t);
    RunUntil(450);
    std::set<int> ids;
    int lastX = -10000;
    while (rig.frame.elapsedMs < 1390) {
        rig.Feed(synth);
        const auto touches = rig.Touches();
        ASSERT_EQ(touches.size(), 1u) << "at " << rig.frame.elapsedMs << " ms";
        ASSERT_EQ(rig.frame.truth.size(), 1u);
        const auto& truth = rig.frame.truth[0];
        ids.insert(touches[0].id);
        EXPECT_LE(Dist(touches[0].x, touches[0].y, truth.x, truth.y), kStillTolerance + 2 * 12)
            << "at " << rig.frame.elapsedMs << " ms";
        EXPECT_GE(touches[0].x, lastX - 4);  // moves along its path
        lastX = touches[0].x;
    }
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_GT(lastX, 500);
}

TEST_F(Scenario, LiftEndsTheTrack)
{
    synth.AddTouch(Disc(1, 0, 100, 400, 800));
    RunUntil(700);
    ASSERT_EQ(rig.Touches().size(), 1u);
    RunUntil(810);  // the disc is gone from here on
    int framesToEnd = 0;
    while (!rig.Touches().empty() && framesToEnd < 10) {
        rig.Feed(synth);
        ++framesToEnd;
    }
    EXPECT_LE(framesToEnd, 3);
    for (int i = 0; i < 5; ++i)
        rig.Feed(synth);
    EXPECT_EQ(rig.TrackCount(), 0);
}

// Slanted views four pitches across: crossing quads of X and Y shadows are
// clipped by them for real (a quad the wrong way round kept the part outside
// each strip, losing touches and keeping ghosts).
class SteepScenario : public Scenario {
protected:
    SteepScenario() : Scenario(10, {}, 4) {}
};

TEST_F(SteepScenario, FiveMovingTouchesKeepTheirIds)
{
    static const int kStart[5][2] = {{-700, -500}, {-300, 450}, {100, -100}, {450, 150}, {750, 650}};
    for (int k = 0; k < 5; ++k) {
        beamsim::ScriptedTouch t;
        t.id = k + 1;
        t.radius = 60;
        const int16_t x = int16_t(kStart[k][0]), y = int16_t(kStart[k][1]);
        t.path = {{300, x, y}, {1300, int16_t(x + 200), int16_t(y + 100)}, {2300, x, y}};
        synth.AddTouch(t);
    }
    RunUntil(400);
    std::map<int, int> idOfTruth;
    while (rig.frame.elapsedMs < 2250) {
        rig.Feed(synth);
        const auto touches = rig.Touches();
        ASSERT_EQ(touches.size(), 5u) << "at " << rig.frame.elapsedMs << " ms";
        std::set<int> ids;
        for (const auto& t : touches) {
            ids.insert(t.id);
            int nearest = -1;
            for (const auto& truth : rig.frame.truth)
                if (Dist(t.x, t.y, truth.x, truth.y) <= kStillTolerance + 8)
                    nearest = truth.id;
            ASSERT_GE(nearest, 0) << t.x << "," << t.y << " at " << rig.frame.elapsedMs << " ms";
            auto [it, fresh] = idOfTruth.emplace(nearest, t.id);
            EXPECT_EQ(it->second, t.id);
        }
        EXPECT_EQ(ids.size(), 5u);
    }
}

TEST_F(Scenario, JumpFarAwayBecomesANewTouch)
{
    // 1000 units in one frame: far beyond the jump radius (300 p / d = 480).
    beamsim::ScriptedTouch t;
    t.id = 1;
    t.radius = 60;
    t.path = {{400, -500, 0}, {700, -500, 0}, {701, 500, 0}, {1200, 500, 0}};
    synth.AddTouch(t);
    RunUntil(700);
    auto before = rig.Touches();
    ASSERT_EQ(before.size(), 1u);
    const int oldId = before[0].id;
    rig.Feed(synth);  // first frame at the new place: the touch holds, a partner waits there
    ASSERT_EQ(rig.frame.truth[0].x, 500);
    auto held = rig.Touches();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].id, oldId);
    EXPECT_LE(Dist(held[0].x, held[0].y, -500, 0), kStillTolerance);
    RunUntil(800);
    const auto after = rig.Touches();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0].id, oldId);
    EXPECT_LE(Dist(after[0].x, after[0].y, 500, 0), kStillTolerance);
}

// Every field the engine reads it has set itself: the same frames give the
// same touches and points whatever the work buffer held before Init.
TEST(Engine9Determinism, FillOfTheWorkBufferDoesNotMatter)
{
    const beamsim::BuiltPattern pattern = DensePattern(4);
    Config cfg;
    cfg.smooth = 6;
    Direct a(pattern.bytes, cfg.Bytes(), 10, 17664, 0x0F);
    Direct b(pattern.bytes, cfg.Bytes(), 10, 17664, 0xA5);
    ASSERT_EQ(a.Init(), 0);
    ASSERT_EQ(b.Init(), 0);
    beamsim::FrameSynth synth(pattern);
    beamsim::ScriptedTouch t = Disc(1, -300, 200, 300, 900);
    t.path.insert(t.path.begin() + 1, beamsim::Waypoint{600, 200, -100});
    synth.AddTouch(t);
    synth.AddTouch(Disc(2, 600, 600, 500, 700));
    auto trace = [](Direct& d) {
        std::vector<int> out;
        panel::engine::EngineArena& ar = *d.state().arena.get();
        for (TouchTrack* t = ar.at(d.state().touches); t; t = ar.at(t->next)) {
            out.insert(out.end(), {t->id, t->state, t->baseX, t->baseY});
            if (const OutPoint* p = ar.at(t->points))
                out.insert(out.end(), {p->x, p->y});
        }
        out.push_back(d.state().tapHold);
        return out;
    };
    int touched = 0;
    for (int i = 0; i < 120; ++i) {
        const beamsim::SynthFrame f = synth.Next();
        a.Feed(f);
        b.Feed(f);
        const auto ta = trace(a);
        ASSERT_EQ(ta, trace(b)) << "frame " << i;
        touched += ta.size() > 1;
    }
    EXPECT_GT(touched, 50);
}

TEST_F(Scenario, OverlayDetailLevels)
{
    synth.AddTouch(Disc(1, -400, 300, 300, 2000));
    synth.AddTouch(Disc(2, 500, -300, 300, 2000));
    RunUntil(500);
    panel::engine::DebugOverlay& ov = *rig.host.Overlay();
    int segments[5] = {}, markers[5] = {};
    for (uint8_t detail = 0; detail <= 4; ++detail) {
        ov.detail = detail;
        rig.Feed(synth);
        segments[detail] = ov.segmentCount;
        markers[detail] = ov.markerCount;
        EXPECT_EQ(rig.Touches().size(), 2u);
    }
    EXPECT_EQ(segments[0] + markers[0], 0);
    EXPECT_EQ(segments[1] + markers[1], 0);
    EXPECT_GT(markers[2], 0);              // touch crosses
    EXPECT_GT(segments[3], segments[2]);   // every view's shadows and the candidates
    EXPECT_GT(segments[4], segments[3]);   // candidates before and after pruning
    EXPECT_GT(ov.peakUse, ov.fixedUse);
    EXPECT_EQ(ov.arenaSize, rig.host.WorkBufferRequested() - 60);
}

class LimitedScenario : public Scenario {
protected:
    LimitedScenario() : Scenario(2) {}
};

TEST_F(LimitedScenario, ThirdTouchWaitsWithoutAnId)
{
    synth.AddTouch(Disc(1, -700, -500, 400, 900));
    synth.AddTouch(Disc(2, 700, -500, 400, 900));
    synth.AddTouch(Disc(3, 0, 500, 400, 900));
    RunUntil(600);
    const auto touches = rig.Touches();
    ASSERT_EQ(touches.size(), 2u);
    EXPECT_NE(touches[0].id, touches[1].id);
    EXPECT_EQ(rig.TrackCount(), 3);
    int waiting = 0;
    for (TouchTrack* t = rig.arena().at(rig.state().touches); t; t = rig.arena().at(t->next))
        waiting += t->state == 2 && t->id == 0;
    EXPECT_EQ(waiting, 1);
}

class SmoothScenario : public Scenario {
protected:
    static Config Smooth()
    {
        Config c;
        c.smooth = 6;
        return c;
    }
    SmoothScenario() : Scenario(10, Smooth()) {}
};

TEST_F(SmoothScenario, StillDiscOutputsOnceAt100MsThenStaysNear)
{
    synth.AddTouch(Disc(1, -200, 300, 400, 1000));
    RunUntil(400);
    // Points of the first frames, read as the host reads them.
    int firstOutputAt = -1;
    int points = 0;
    while (rig.frame.elapsedMs < 950) {
        rig.Feed(synth);
        auto& a = rig.arena();
        for (TouchTrack* t = a.at(rig.state().touches); t; t = a.at(t->next)) {
            if (!t->offers)
                continue;
            for (const OutPoint* p = a.at(panel::engine::Ref<OutPoint>(t->offers));; p = a.at(p->next)) {
                ++points;
                if (firstOutputAt < 0)
                    firstOutputAt = int(rig.frame.elapsedMs);
                EXPECT_LE(Dist(p->x, p->y, -200, 300), kStillTolerance);
                if (p == a.at(t->points))
                    break;
            }
        }
    }
    // The first point waits for 100 ms of samples.
    EXPECT_GE(firstOutputAt, 400 + 90);
    EXPECT_LE(firstOutputAt, 400 + 140);
    EXPECT_GT(points, 10);
}

} // namespace
} // namespace engine9test
