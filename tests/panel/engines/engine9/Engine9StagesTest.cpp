// Stage rules with crisp outcomes, on a set-up engine with hand-set beams,
// depths and records.
#include <gtest/gtest.h>

#include "Engine9Rig.h"
#include "TouchEngine9Tracking.h"

namespace engine9test {
namespace {

using namespace panel::engine::engine9;
using panel::engine::Ref;

class Stages : public ::testing::Test {
protected:
    Stages() : pat(DensePattern()), d(pat.bytes, Config{}.Bytes()) {}
    void SetUp() override
    {
        ASSERT_EQ(d.Init(), 0);
        run = std::make_unique<panel::engine::engine9::Run>(d.state());
        s = &d.state();
        beams = run->Beams();
        levels = run->Levels();
        // Every beam learned and clear unless a test says otherwise.
        for (int k = 0; k < s->beamCount; ++k) {
            beams[k] = 0;
            levels[k] = 0;
        }
    }
    ScanView& XView(int n)
    {
        ScanView* v = run->at(s->viewsX);
        while (n--)
            v = run->at(v->next);
        return *v;
    }
    uint16_t Entry(const ScanView& v, int k) const { return uint16_t(pat.bytes[v.firstEntry + 2 * k] | pat.bytes[v.firstEntry + 2 * k + 1] << 8) & 0x3FFF; }
    void Shade(const ScanView& v, int k, uint8_t depth)
    {
        const uint16_t b = Entry(v, k);
        levels[b] = depth;
        beams[b] = depth >= 64 ? 0xC0000000u : 0;
    }
    Shadow* Shadows(const ScanView& v) { return run->at(v.firstShadow); }

    beamsim::BuiltPattern pat;
    Direct d;
    std::unique_ptr<panel::engine::engine9::Run> run;
    State* s = nullptr;
    uint32_t* beams = nullptr;
    uint8_t* levels = nullptr;
};

TEST_F(Stages, DepthAndBlockingHysteresis)
{
    s->blockThreshold = 51;
    s->relearnHoldOff = -1;
    // Learned beam: baseline 100, floor 20 (floor held so it stays put).
    beams[0] = beam::kFloorHeld | 20u << 8 | 100u;
    struct Step {
        uint8_t level;
        uint8_t depth;
        bool shadowed;
    };
    // (100 - g) * 128 / 80: 60 -> 64 (>= 61 blocks), 66 -> 54 (kept), 69 -> 49 (< 51 frees).
    const Step steps[] = {{60, 64, true}, {66, 54, true}, {69, 49, false}, {66, 54, false}, {62, 60, false}, {61, 62, true}};
    for (const Step& st : steps) {
        levels[0] = st.level;
        TouchEngine9::UpdateBeams(*run);
        EXPECT_EQ(levels[0], st.depth) << int(st.level);
        EXPECT_EQ(beams[0] >= 0xC0000000u, st.shadowed) << int(st.level);
        beams[0] = (beams[0] & 0xFF000000u) | 20u << 8 | 100u;  // keep baseline and floor fixed
    }
}

TEST_F(Stages, TimerStepFollowsTheFrameInterval)
{
    s->relearnHoldOff = -1;
    struct Case {
        uint8_t interval;
        uint32_t afterThree;
    };
    // s = 1 at 3 ms: an even timer never advances; s = 5 at 10 ms: +4 a frame.
    for (const Case& c : {Case{3, 0}, Case{10, 12}, Case{41, 60}}) {
        s->frameInterval = c.interval;
        beams[0] = 100u;  // learned, baseline 100, timer 0
        for (int i = 0; i < 3; ++i) {
            levels[0] = 150;  // above the baseline: the timer runs
            TouchEngine9::UpdateBeams(*run);
        }
        EXPECT_EQ((beams[0] >> 16) & 0xFF, c.afterThree) << int(c.interval);
    }
}

TEST_F(Stages, RelearnNeedsMoreThan50HalfCoveredBeams)
{
    for (int half : {50, 51}) {
        SetUp();
        s->relearnHoldOff = 0;
        for (int k = 0; k < s->beamCount; ++k) {
            beams[k] = 20u << 8 | 100u;
            levels[k] = k < half ? 60 : 120;  // depth 64 is half covered
        }
        TouchEngine9::UpdateBeams(*run);
        EXPECT_EQ(bool(beams[0] & beam::kNotLearned), half == 51) << half;
        EXPECT_EQ(s->relearnHoldOff, half == 51 ? 10000 : 0);
    }
}

TEST_F(Stages, LoneShadowedBeamEdgesFollowItsNeighbours)
{
    s->shadowWiden = 0;
    ScanView& v = XView(0);
    const int step = s->pitch;
    const int p10 = v.start1 + 10 * step;
    struct Case {
        uint8_t neighbour;
        int shift;  // outward move of both edges
    };
    for (const Case& c : {Case{0, 0}, Case{32, step / 4}}) {
        for (int k = 0; k < 20; ++k)
            Shade(v, k, 0);
        Shade(v, 9, c.neighbour);
        Shade(v, 10, 128);
        Shade(v, 11, c.neighbour);
        const uint32_t low = run->a.low;
        ASSERT_TRUE(TouchEngine9::FindViewShadows(*run, v));
        ASSERT_EQ(v.shadowCount, 1);
        const Shadow& sh = Shadows(v)[0];
        EXPECT_EQ(sh.nearA, p10 - c.shift);
        EXPECT_EQ(sh.nearB, p10 - c.shift);
        EXPECT_EQ(sh.farA, p10 + step + c.shift);
        EXPECT_EQ(sh.farB, p10 + step + c.shift);
        EXPECT_EQ(sh.beamCount, 1);
        EXPECT_EQ(sh.flags, 1);  // learned beam: not weak
        run->a.low = low;
    }
}

TEST_F(Stages, FullyShadowedViewIsLeftOutClearViewIsScanned)
{
    ScanView& v = XView(0);
    EXPECT_TRUE(TouchEngine9::FindViewShadows(*run, v));
    EXPECT_EQ(v.shadowCount, 0);
    for (int k = 0; k < 33; ++k)
        Shade(v, k, 128);
    EXPECT_FALSE(TouchEngine9::FindViewShadows(*run, v));
}

TEST_F(Stages, OpenEndGivesAnEdgeShadow)
{
    s->shadowWiden = 0;
    ScanView& v = XView(1);  // slanted: open at both ends
    ASSERT_TRUE(v.endEdge & 0x80);
    const int n = 32;
    levels[Entry(v, n - 1)] = 64;  // last beam half dark, not shadowed
    ASSERT_TRUE(TouchEngine9::FindViewShadows(*run, v));
    const Shadow& edge = Shadows(v)[v.shadowCount - 1];
    const int endA = v.start1 + n * s->pitch;
    EXPECT_EQ(edge.farA, endA);
    EXPECT_EQ(edge.farA - edge.nearA, s->pitch / 2);
    EXPECT_EQ(edge.beamCount, 0);
    EXPECT_EQ(edge.flags, 0x80 | 0x10 | 2);
}

TEST_F(Stages, CloseShadowsWidenByAQuarterOfTheirGap)
{
    ScanView& v = XView(0);
    // One clear beam of depth 112 between two dark ones leaves a gap of 8.
    Shade(v, 5, 128);
    Shade(v, 6, 112);
    beams[Entry(v, 6)] = 0;
    Shade(v, 7, 128);
    ASSERT_TRUE(TouchEngine9::FindViewShadows(*run, v));
    ASSERT_EQ(v.shadowCount, 2);
    const Shadow* sh = Shadows(v);
    const int p6 = v.start1 + 6 * s->pitch;
    EXPECT_EQ(sh[0].farA, p6 + 28 + 2);
    EXPECT_EQ(sh[1].nearA, p6 + 36 - 2);
    EXPECT_EQ(sh[0].nearA, v.start1 + 5 * s->pitch - 2);
    EXPECT_EQ(sh[1].farA, v.start1 + 8 * s->pitch + 2);
}

TEST_F(Stages, EstimatePointWeighsLineCrossingsAgainstTheBoxCentre)
{
    EngineArena& a = run->a;
    auto shadow = [&](uint8_t type, int lo, int hi) {
        auto* sh = reinterpret_cast<Shadow*>(a.base() + a.CarveLow(sizeof(Shadow)));
        *sh = Shadow{int16_t(lo), int16_t(lo), int16_t(hi), int16_t(hi), 1, type, 2, 0};
        return sh;
    };
    Shadow* x = shadow(1, 90, 110);  // middle line x = 100
    Shadow* y = shadow(4, 40, 60);   // middle line y = 50
    Candidate* c = TouchEngine9::NewPairCandidate(x, y, a);
    ASSERT_NE(c, nullptr);
    x->useCount = y->useCount = 1;
    panel::engine::Polygon* p = panel::engine::AllocPolygon(4, a);
    ASSERT_NE(p, nullptr);
    *p = panel::engine::Polygon{80, 30, 140, 80, p->vertex};
    c->polygon = run->ref(p);
    c->area = 3000;
    ASSERT_TRUE(TouchEngine9::EstimatePoint(*run, c));
    const CandidatePoint* pt = run->at(Ref<CandidatePoint>(c->area));
    // Centre (110, 55) at weight 15, crossing (100, 50) at weight 90.
    EXPECT_EQ(pt->x, (15 * 110 + 90 * 100) / 105);
    EXPECT_EQ(pt->y, (15 * 55 + 90 * 50) / 105);
    EXPECT_EQ(pt->width, 60);
    EXPECT_EQ(pt->area, 3000u);
    // With one line the point is the box centre.
    x->flags |= shadowflag::kWeak;
    Candidate* c2 = TouchEngine9::NewPairCandidate(x, y, a);
    c2->polygon = run->ref(p);
    c2->area = 3000;
    ASSERT_TRUE(TouchEngine9::EstimatePoint(*run, c2));
    pt = run->at(Ref<CandidatePoint>(c2->area));
    EXPECT_EQ(pt->x, 110);
    EXPECT_EQ(pt->y, 55);
}

TEST_F(Stages, MissTrackInteriorSurvivesTwoFramesBorderNone)
{
    EngineArena& a = run->a;
    auto track = [&](int x) {
        TouchEngine9::CandidateView cv{};
        panel::engine::Polygon* p = panel::engine::AllocPolygon(4, a);
        *p = panel::engine::Polygon{int16_t(x - 30), -30, int16_t(x + 30), 30, p->vertex};
        cv.polygon = p;
        cv.point = {int16_t(x), 0, 60, 60, 3600};
        TouchTrack* t = TouchEngine9::NewTouch(*run, cv);
        t->state = 3;
        return t;
    };
    TouchTrack* inner = track(0);
    TouchTrack* border = track(s->activeX1 - 20);
    for (int miss = 1; miss <= 3; ++miss) {
        TouchEngine9::MissTrack(*run, inner);
        TouchEngine9::MissTrack(*run, border);
        EXPECT_EQ(inner->state, miss < 3 ? 3 : 7) << miss;
        EXPECT_EQ(border->state, 7) << miss;
    }
}

TEST_F(Stages, ShortTouchOpensAndRepeatCancelsTheTapWindow)
{
    EngineArena& a = run->a;
    for (int round = 0; round < 2; ++round) {
        TouchEngine9::CandidateView cv{};
        panel::engine::Polygon* p = panel::engine::AllocPolygon(4, a);
        *p = panel::engine::Polygon{-30, -30, 30, 30, p->vertex};
        cv.polygon = p;
        cv.point = {0, 0, 60, 60, 3600};
        TouchTrack* t = TouchEngine9::NewTouch(*run, cv);
        t->state = 7;
        t->age = 150;
        TouchEngine9::OutputPoint(*run, 40, 50, t);
        TouchEngine9::AgeTouches(*run);
        EXPECT_EQ(s->tapX, 40);
        EXPECT_EQ(s->tapY, 50);
        // The first opens a 700 ms window; the same point again closes it.
        EXPECT_EQ(s->tapHold, round == 0 ? 700 : 0);
        t->state = 0xFF;
        TouchEngine9::AgeTouches(*run);
    }
}

} // namespace
} // namespace engine9test

namespace engine9test {
namespace {

// The blend toward the prediction rounds to the nearest unit, mirrored on
// both sides of the origin (truncating the absolute sum pulled each point
// toward the origin by up to a unit).
TEST(Engine9Blend, RoundsToNearestOnBothSidesOfTheOrigin)
{
    struct Track { int16_t predictX, predictY; };
    struct Case { int16_t x, px; int64_t k; int16_t expect; };
    const Case cases[] = {
        {10, 11, 2, 11},       // 10 + 2/3 of a unit
        {10, 12, 1, 10},       // d 4: 10 + 2/5
        {10, 11, 1, 11},       // a half goes toward the prediction
        {634, 633, 1024, 633},
        {100, 130, 900, 115},  // d 900 = k: halfway
    };
    for (const Case& c : cases) {
        for (int sign : {1, -1}) {
            const Track t{int16_t(sign * c.px), 0};
            int16_t x = int16_t(sign * c.x), y = 0;
            panel::engine::engine9::BlendTowardPrediction(x, y, &t, c.k);
            EXPECT_EQ(x, sign * c.expect) << c.x << " " << c.px << " sign " << sign;
            EXPECT_EQ(y, 0);
        }
    }
}

} // namespace
} // namespace engine9test
