// Stage 5 of TouchEngine7: trails of hand-built touches through the output
// filter, its leash, the catch-up point and the settling of the lag.
#include <gtest/gtest.h>

#include "Engine7Pattern.h"
#include "TouchEngine9Output.h"

#include <memory>

using namespace engine7test;
using namespace panel::engine;
namespace e7 = panel::engine::engine7;

namespace {

struct P {
    int x, y;
    bool operator==(const P&) const = default;
};

struct TrailSample {
    int x, y;
    uint16_t duration;
    uint8_t cls = 0;
    uint8_t repeat = 1;
};

class Output : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(e.Init(), 0);
        s = &e.state();
        s->smoothSteps = 6;
        s->frameInterval = 16;
        run = std::make_unique<e7::Run>(*s);
    }

    // A touch in the given state, its filter not started.
    e7::TouchTrack* Touch(uint8_t state)
    {
        EngineArena& a = e.arena();
        const uint32_t o = a.Take(kKeptRecords);
        EXPECT_NE(o, 0u);
        auto* t = reinterpret_cast<e7::TouchTrack*>(a.base() + o);
        std::memset(t, 0, sizeof *t);
        t->state = state;
        t->ringCount = 255;
        t->next = s->touches;
        s->touches = Ref<e7::TouchTrack>(o);
        return t;
    }
    // A filter that has started at p with its first ring sample.
    void Started(e7::TouchTrack* t, P p)
    {
        t->ringCount = 1;
        t->ringIndex = 0;
        t->lastTime = 16;
        t->ringX[0] = t->outX = t->targetX = t->filterX = int16_t(p.x);
        t->ringY[0] = t->outY = t->targetY = t->filterY = int16_t(p.y);
    }
    void Trail(e7::TouchTrack* t, const std::vector<TrailSample>& samples)
    {
        EngineArena& a = e.arena();
        for (const TrailSample& q : samples) {
            const uint32_t o = a.Take(kKeptPolygons);
            ASSERT_NE(o, 0u);
            *reinterpret_cast<e7::TrailNode*>(a.base() + o) =
                e7::TrailNode{int16_t(q.x), int16_t(q.y), q.duration, q.cls, q.repeat, {}};
            engine9::output::LinkNewest(*run, t->trail, o);
        }
    }
    // The touch's output points, oldest first.
    std::vector<P> Points(const e7::TouchTrack* t)
    {
        std::vector<P> out;
        const EngineArena& a = e.arena();
        const e7::OutPoint* newest = a.at(t->points);
        if (!newest)
            return out;
        for (const e7::OutPoint* n = a.at(newest->next);; n = a.at(n->next)) {
            out.push_back({n->x, n->y});
            if (n == newest)
                break;
        }
        return out;
    }

    Direct e{DensePattern().bytes};
    e7::State* s = nullptr;
    std::unique_ptr<e7::Run> run;
};

// While the ring fills, each sample is filtered halfway toward the newest
// ring sample and the output moves halfway toward the target, which trails
// the filtered point by at most the leash.
TEST_F(Output, FillingRingFiltersHalfwayAndOutputMovesHalfwayToTheTarget)
{
    e7::TouchTrack* t = Touch(3);
    Started(t, {1000, 1000});
    const int step = std::max(2, int(s->pitch) / 3);
    const P fed[] = {{1000 + step, 1000}, {1000 + 3 * step, 1000 + step}, {1000 + 6 * step, 1000 + 3 * step}};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const P ring{t->ringX[t->ringIndex], t->ringY[t->ringIndex]};
        const P out{t->outX, t->outY};
        const size_t before = Points(t).size();
        e7::CheckOutlier(*run, t, fed[k].x, fed[k].y, 16, 0);
        ASSERT_EQ(t->ringCount, k + 2);
        const P filtered{fed[k].x + (ring.x - fed[k].x) / 2, fed[k].y + (ring.y - fed[k].y) / 2};
        EXPECT_EQ((P{t->filterX, t->filterY}), filtered);
        EXPECT_EQ((P{t->ringX[k + 1], t->ringY[k + 1]}), filtered);
        EXPECT_EQ((P{t->outX, t->outY}), (P{(out.x + t->targetX) / 2, (out.y + t->targetY) / 2}));
        EXPECT_EQ((P{t->outStepX, t->outStepY}), (P{t->outX - out.x, t->outY - out.y}));
        EXPECT_LE(engine9::VectorLength(filtered.x - t->targetX, filtered.y - t->targetY, s->pattern, s->cosTable,
                                   s->angleTable),
                  t->leash + 1);
        const std::vector<P> pts = Points(t);
        ASSERT_EQ(pts.size(), before + 1);
        EXPECT_EQ(pts.back(), (P{t->outX, t->outY}));
    }
}

// The leash follows the speed of the fed samples: the full maxLeash at rest,
// none from leashSpeed on; an uncertain sample's step counts a quarter.
TEST_F(Output, LeashShortensWithSpeedAndUncertainStepsCountAQuarter)
{
    const int top = int16_t(s->leashSpeed);
    ASSERT_GT(top, 8);
    struct Case {
        const char* name;
        int step;      // speed of a certain sample (twice the step, fed over 64 ms)
        uint8_t cls;
        int leash;     // expected
    };
    const int slow = top / 2;
    const Case cases[] = {
        {"still", 0, 0, s->maxLeash},
        {"slow", slow, 0, (top - slow) * s->maxLeash / top},
        {"at leashSpeed", top, 0, 0},
        {"uncertain at leashSpeed", top, 0x40, (top - top / 4) * s->maxLeash / top},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e7::TouchTrack* t = Touch(3);
        Started(t, {2000, 2000});
        // Held back only beyond filterRadius; the step is far below it.
        e7::CheckOutlier(*run, t, 2000 + 2 * c.step, 2000, 64, c.cls);
        ASSERT_EQ(t->ringCount, 2);
        EXPECT_EQ(t->sampleClass, c.cls);
        EXPECT_EQ(t->lastClass, c.cls);
        EXPECT_EQ(t->leash, c.leash);
    }
}

// While the filtered point stays within the leash, the lag allowed shrinks
// from the leash toward minLeash (twice that after an uncertain sample) over
// 128 ms of settling; below that the target stays.
TEST_F(Output, SettlingShrinksTheLagTowardMinLeash)
{
    s->minLeash = 6;
    struct Case {
        const char* name;
        uint8_t lastClass;
        int leash;
        int finalLag;
    };
    const Case cases[] = {
        {"certain", 0, 40, 6},
        {"after an uncertain sample", 0x40, 40, 12},
        {"leash already short", 0, 5, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e7::TouchTrack* t = Touch(3);
        const P f{3000, 1500};
        Started(t, {f.x - 4, f.y});  // out and target 4 behind
        t->ringCount = 4;
        t->outX = t->targetX = int16_t(f.x - (c.leash > 4 ? c.leash - 1 : 4));
        t->filterX = int16_t(f.x);
        t->leash = int16_t(c.leash);
        t->lastClass = c.lastClass;
        int lag = f.x - t->outX;
        for (int k = 1; k <= 16; ++k) {
            t->filterX = int16_t(f.x);
            t->filterY = int16_t(f.y);
            e7::EmitFiltered(*run, t);
            const int settle = std::min(16 * k, 128);
            EXPECT_EQ(t->settleTime, settle) << k;
            const int b = c.lastClass >= 0x10 ? 2 * s->minLeash : s->minLeash;
            const int allowed = c.leash > b ? c.leash - (((c.leash - b) * settle) >> 7) : c.leash;
            const int now = f.x - t->outX;
            EXPECT_LE(now, lag) << k;
            EXPECT_GE(now, std::min(allowed, lag)) << k;
            EXPECT_EQ(t->outY, f.y);
            lag = now;
        }
        // The halving truncates: the last step may stay one short.
        EXPECT_GE(lag, c.finalLag);
        EXPECT_LE(lag, c.finalLag + 1);
    }
}

// Beyond the leash the settling starts over; a target farther than
// catchUpDist from the output gives one more point on the way, bent by the
// last output step.
TEST_F(Output, CatchUpPointWhenTheTargetIsFarBehind)
{
    const int far = s->catchUpDist;
    struct Case {
        const char* name;
        int leash, distance;  // F from out along x
        P outStep;
        bool catchUp;
    };
    const Case cases[] = {
        {"at catchUpDist", 10, 10 + far, {0, 0}, false},
        {"just beyond", 10, 11 + far, {0, 0}, true},
        {"far, bent by the last step", 10, 60 + far, {-18, 12}, true},
        {"no leash: target is the filtered point", 0, far + 1, {0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e7::TouchTrack* t = Touch(3);
        const P out{1000, 1000};
        Started(t, out);
        t->ringCount = 4;
        t->settleTime = 64;
        t->leash = int16_t(c.leash);
        t->outStepX = int16_t(c.outStep.x);
        t->outStepY = int16_t(c.outStep.y);
        t->filterX = int16_t(out.x + c.distance);
        t->filterY = int16_t(out.y);
        e7::EmitFiltered(*run, t);
        EXPECT_EQ(t->settleTime, 0);
        const P target{out.x + c.distance - c.leash, out.y};
        EXPECT_EQ((P{t->targetX, t->targetY}), target);
        const std::vector<P> pts = Points(t);
        ASSERT_EQ(pts.size(), c.catchUp ? 2u : 1u);
        P from = out;
        if (c.catchUp) {
            // About a sixth of the way, plus a sixth of the last step.
            const P q = pts[0];
            EXPECT_NEAR(q.x, out.x + (target.x - out.x + c.outStep.x) / 6, 1);
            EXPECT_NEAR(q.y, out.y + (target.y - out.y + c.outStep.y) / 6, 1);
            from = q;
        }
        const P last{(from.x + target.x) / 2, (from.y + target.y) / 2};
        EXPECT_EQ(pts.back(), last);
        EXPECT_EQ((P{t->outStepX, t->outStepY}), (P{last.x - from.x, last.y - from.y}));
    }
}

// With smoothing on, a touch without a trail is left alone in every state
// (no last move for an ending touch); an ending touch with a trail makes one
// move toward its newest ring sample and no extra point.
TEST_F(Output, TouchWithoutTrailIsLeftAloneWhileSmoothing)
{
    struct Case {
        uint8_t state;
        bool trail;
        size_t newPoints;
    };
    const Case cases[] = {{3, false, 0}, {4, false, 0}, {5, false, 0}, {7, false, 0}, {4, true, 1}, {7, true, 1}};
    s->catchUpDist = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << int(c.state) << (c.trail ? " with trail" : ""));
        s->touches = {};
        e7::TouchTrack* t = Touch(c.state);
        Started(t, {500, 500});
        t->ringCount = 4;
        t->ringIndex = 2;
        t->ringX[2] = 530;
        t->ringY[2] = 500;
        t->leash = 0;
        if (c.trail)
            Trail(t, {{540, 500, 16}, {550, 500, 16}});
        const size_t before = Points(t).size();
        e7::UpdateTouches(*s);
        EXPECT_EQ(Points(t).size(), before + c.newPoints);
        if (c.newPoints) {
            EXPECT_EQ((P{t->outX, t->outY}), (P{515, 500}));
            EXPECT_NE(t->offers, 0u);
            EXPECT_TRUE(t->trail);  // not fed; freed once the touch is gone on
        } else {
            EXPECT_EQ((P{t->outX, t->outY}), (P{500, 500}));
            EXPECT_EQ(t->offers, 0u);
        }
    }
}

// The output starts as engine 9's: nothing before 32 ms of samples, a still
// touch once at 100 ms at its average; a released tap is output at the
// average of its samples, the open tap window notwithstanding.
TEST_F(Output, StartAndTapOutputTheAverageWithoutTheDoubleTapSnap)
{
    struct Case {
        const char* name;
        uint8_t state;
        int frames;  // of 16 ms, samples at (600 + k % 2, 700)
        size_t points;
    };
    const Case cases[] = {
        {"32 ms", 3, 2, 0},
        {"96 ms still", 3, 6, 0},
        {"112 ms still", 3, 7, 1},
        {"tap released", 7, 3, 1},
    };
    s->tapHold = 500;
    s->tapX = 604;
    s->tapY = 702;
    s->doubleTapRadiusSq = 100 * 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s->touches = {};
        e7::TouchTrack* t = Touch(c.state);
        std::vector<TrailSample> samples;
        for (int k = 0; k < c.frames; ++k)
            samples.push_back({600 + 2 * (k % 2), 700, 16});
        Trail(t, samples);
        t->settleTime = 77;
        t->outStepX = t->outStepY = 5;
        e7::UpdateTouches(*s);
        const std::vector<P> pts = Points(t);
        ASSERT_EQ(pts.size(), c.points);
        if (c.points) {
            EXPECT_EQ(pts[0], (P{600 + (c.frames / 2) * 2 / c.frames, 700}));
            EXPECT_EQ(t->ringCount, 1);
            EXPECT_EQ(t->settleTime, 0);
            EXPECT_EQ((P{t->outStepX, t->outStepY}), (P{0, 0}));
            EXPECT_FALSE(t->trail);
        } else {
            EXPECT_EQ(t->ringCount, 255);
            EXPECT_TRUE(t->trail);
        }
    }
}


// The overlay: from detail 2 the touch's output points go to its item and
// the prediction and position crosses are drawn, never crosses at the ring
// samples (engine 9 draws those); at detail 4 a cross at each fed sample.
TEST_F(Output, OverlayDrawsNoRingCrosses)
{
    struct Case {
        uint8_t detail;
        int predictMarkers, fedMarkers;
        size_t itemPoints;
    };
    const Case cases[] = {{0, 0, 0, 0}, {2, 2, 0, 2}, {4, 2, 4, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.detail));
        DebugOverlay overlay;
        overlay.detail = c.detail;
        s->overlay = &overlay;
        s->touches = {};
        e7::TouchTrack* t = Touch(3);
        t->id = 1;
        Started(t, {500, 500});
        t->ringCount = 4;
        for (int k = 0; k < 4; ++k)
            t->ringX[k] = t->ringY[k] = 500;
        t->predictX = 520;
        t->predictY = 500;
        Trail(t, {{505, 500, 16}, {510, 500, 16}});
        e7::UpdateTouches(*s);
        s->overlay = nullptr;
        EXPECT_EQ(Points(t).size(), 2u);
        int ring = 0, predict = 0, fed = 0;
        for (const OverlayMarker* m = overlay.markers.head; m; m = m->next) {
            ring += m->colour == 0xFF0FF0FFu;
            predict += m->colour == 0xAFFF0000u;
            fed += m->colour == 0xFE7CFC00u;
        }
        EXPECT_EQ(ring, 0);
        EXPECT_EQ(predict, c.predictMarkers);
        EXPECT_EQ(fed, c.fedMarkers);
        size_t itemPoints = 0;
        if (overlay.items && overlay.items->points)
            for (const TrailPoint* q = overlay.items->points->next;; q = q->next) {
                ++itemPoints;
                if (q == overlay.items->points)
                    break;
            }
        EXPECT_EQ(itemPoints, c.itemPoints);
    }
}


// Smoothing off: a reporting touch outputs its trail samples as they are,
// oldest first, once each, and offers the first of them; below state 3
// nothing is output and offers is none; state 0 keeps its trail.
TEST_F(Output, WithoutSmoothingTheTrailIsOutputAsItIs)
{
    s->smoothSteps = 0;
    struct Case {
        uint8_t state;
        bool output, trailKept;
    };
    const Case cases[] = {{3, true, false}, {4, false, false}, {2, false, false}, {0, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state));
        s->touches = {};
        e7::TouchTrack* t = Touch(c.state);
        // A point from the frame before stays and is not offered again.
        e7::OutputPoint(*run, 1, 2, t);
        Trail(t, {{10, 20, 16}, {30, 40, 16, 0x40}, {50, 60, 16}});
        e7::UpdateTouches(*s);
        const std::vector<P> want = c.output ? std::vector<P>{{1, 2}, {10, 20}, {30, 40}, {50, 60}} : std::vector<P>{{1, 2}};
        EXPECT_EQ(Points(t), want);
        EXPECT_EQ(bool(t->trail), c.trailKept);
        if (c.output) {
            const auto* first = e.arena().at(Ref<e7::OutPoint>(t->offers));
            ASSERT_TRUE(first);
            EXPECT_EQ((P{first->x, first->y}), (P{10, 20}));
        } else {
            EXPECT_EQ(t->offers, 0u);
        }
    }
}

// Behind the host: a disc rests, is dragged along x and rests again. The
// still touch is output once it has 100 ms of samples; while it moves every
// frame adds a point that trails it on the leash; at rest the output stands
// still within the settled lag.
TEST(Engine7OutputHost, DiscRestsMovesAndRestsOnTheLeash)
{
    Config config;
    config.smooth = 6;
    Rig rig(config, 10, DensePattern({{0, 1, 0}, {0, 2, 3}, {0, 3, -3}, {1, 4, 0}, {1, 5, 3}, {1, 6, -3}}));
    ASSERT_TRUE(rig.loaded);
    State& s = rig.state();
    EngineArena& a = rig.arena();
    // Learning and the status hold first (200 frames of 10 ms), then the disc.
    beamsim::FrameSynth synth(rig.pattern);
    synth.AddTouch({1, 128, {{2000, -600, 100}, {2400, -600, 100}, {3400, 600, 100}, {4400, 600, 100}}});
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(rig.Feed(synth));
    int firstOutput = -1;
    P rest{};
    for (int ms = 0; ms < 2400; ms += 10) {
        ASSERT_TRUE(rig.Feed(synth));
        const e7::TouchTrack* t = a.at(s.touches);
        ASSERT_TRUE(t) << ms;
        ASSERT_EQ(t->state, 3) << ms;
        ASSERT_FALSE(t->next) << ms;
        const e7::OutPoint* out = a.at(t->points);
        if (!out) {
            EXPECT_EQ(t->offers, 0u) << ms;
            continue;
        }
        if (firstOutput < 0)
            firstOutput = ms;
        const P base{t->baseX, t->baseY}, o{out->x, out->y};
        if (ms >= 700 && ms <= 1200) {
            EXPECT_NE(t->offers, 0u) << ms;
            EXPECT_GT(base.x - o.x, 0) << ms;
            EXPECT_LE(base.x - o.x, s.maxLeash) << ms;
            EXPECT_LE(std::abs(base.y - o.y), 8) << ms;
        }
        if (ms == 1900)
            rest = o;
        if (ms > 1900) {
            EXPECT_EQ(o, rest) << ms;
            EXPECT_LE(std::abs(base.x - o.x), 2 * s.minLeash) << ms;
            EXPECT_LE(std::abs(base.y - o.y), 2 * s.minLeash) << ms;
        }
    }
    EXPECT_GE(firstOutput, 90);
    EXPECT_LE(firstOutput, 150);
}

} // namespace
