// Whole frames through Feed and ProcessFrame with the beam simulator.
#include <gtest/gtest.h>

#include "Engine4TestUtil.h"

#include <algorithm>

namespace {

using namespace engine4test;
using namespace panel::engine::engine4;

struct Seen {
    int id;
    int x, y;
};

struct FrameRig : Rig {
    beamsim::SynthOptions opt;
    FrameRig() {
        EXPECT_EQ(Init(), 0);
        opt.statusWord = 0xFFFFFFFF;
    }
    // Runs frames until `ms`, returning the reported touches (id != 255) of the last frame.
    std::vector<Seen> Run(beamsim::FrameSynth& synth, int frames, uint8_t* lastResult = nullptr) {
        beamsim::SynthFrame f;
        uint8_t r = 0;
        for (int i = 0; i < frames; ++i) {
            synth.Next(f);
            Feed(f);
            r = TouchEngine4::ProcessFrame(c);
        }
        if (lastResult)
            *lastResult = r;
        return Reported();
    }
    std::vector<Seen> Reported() {
        std::vector<Seen> out;
        Engine e = engine();
        for (TouchTrack* t = e.at(st().touches); t; t = e.at(t->next))
            if (t->state == 3)
                out.push_back({t->id, t->x, t->y});
        return out;
    }
};

TEST(Engine4Frames, NoTouchGivesNothingAfterLearning)
{
    FrameRig rig;
    beamsim::FrameSynth synth(rig.pattern, rig.opt);
    uint8_t r = 0;
    EXPECT_TRUE(rig.Run(synth, 80, &r).empty());
    EXPECT_EQ(r, panel::engine::engineresult::kNothing);
    EXPECT_FALSE(rig.st().touches);
}

// The simulator's type-4 frames have their beams a few pitches apart along
// each side; a position is only known to about one such gap, so that is the
// tolerance.
int BeamSpacing(Rig& rig)
{
    Engine e = rig.engine();
    const ScanView& v = *e.at(rig.st().viewList1); // the straight X view
    int widest = 0;
    for (const uint8_t* p = e.P(v.firstEntry); p <= e.P(v.lastEntry); p += 16)
        widest = std::max(widest, Entry{p}.E1() - Entry{p}.S1());
    return widest;
}

int Near(const std::vector<Seen>& v, int x, int y, int tol)
{
    for (const Seen& s : v)
        if (std::abs(s.x - x) <= tol && std::abs(s.y - y) <= tol)
            return s.id;
    return -1;
}

TEST(Engine4Frames, OneStillDiscGivesOneTrackWithAStableId)
{
    FrameRig rig;
    const int a = rig.st().pitch, tol = BeamSpacing(rig);
    ASSERT_GE(tol, a);
    beamsim::FrameSynth synth(rig.pattern, rig.opt);
    synth.AddTouch({1, int16_t(3 * a), {{500, 1000, 500}, {3000, 1000, 500}}});
    uint8_t r = 0;
    rig.Run(synth, 50, &r); // learning
    EXPECT_EQ(r, panel::engine::engineresult::kNothing);
    std::vector<Seen> seen = rig.Run(synth, 20, &r);
    EXPECT_EQ(r, panel::engine::engineresult::kOk);
    ASSERT_EQ(seen.size(), 1u);
    const int id = Near(seen, 1000, 500, tol);
    EXPECT_GE(id, 1);
    for (int k = 0; k < 5; ++k) {
        seen = rig.Run(synth, 20);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(Near(seen, 1000, 500, tol), id) << k;
    }
}

TEST(Engine4Frames, TwoDiscsFarApartGiveTwoIds)
{
    FrameRig rig;
    const int a = rig.st().pitch, tol = BeamSpacing(rig);
    beamsim::FrameSynth synth(rig.pattern, rig.opt);
    synth.AddTouch({1, int16_t(3 * a), {{500, -1500, 900}, {3000, -1500, 900}}});
    synth.AddTouch({2, int16_t(3 * a), {{500, 2000, -900}, {3000, 2000, -900}}});
    std::vector<Seen> seen = rig.Run(synth, 80);
    ASSERT_EQ(seen.size(), 2u);
    const int id1 = Near(seen, -1500, 900, tol), id2 = Near(seen, 2000, -900, tol);
    EXPECT_GE(id1, 1);
    EXPECT_GE(id2, 1);
    EXPECT_NE(id1, id2);
}

TEST(Engine4Frames, MovingDiscIsFollowedAndLiftEndsIt)
{
    FrameRig rig;
    const int a = rig.st().pitch, tol = BeamSpacing(rig);
    beamsim::FrameSynth synth(rig.pattern, rig.opt);
    // Still for 0.3 s, then 30a to the right in 1 s, then still until the lift at 2.2 s.
    const int x0 = -1000, y0 = 300, x1 = x0 + 30 * a;
    // Wider than two beam gaps, so its centre moves smoothly from beam to beam
    // rather than in steps of a gap (which is more than the match radius 4a).
    const int R = 6;
    synth.AddTouch({1, int16_t(R * a),
                    {{500, int16_t(x0), int16_t(y0)}, {800, int16_t(x0), int16_t(y0)},
                     {1800, int16_t(x1), int16_t(y0)}, {2200, int16_t(x1), int16_t(y0)}}});
    std::vector<Seen> seen = rig.Run(synth, 80);
    const int id = Near(seen, x0, y0, tol);
    ASSERT_GE(id, 1);
    for (int k = 1; k <= 10; ++k) {
        seen = rig.Run(synth, 10);
        const int x = x0 + 30 * a * k / 10;
        // The filter trails the disc by a few frames of motion.
        ASSERT_EQ(seen.size(), 1u) << k;
        EXPECT_EQ(seen[0].id, id) << k;
        EXPECT_LE(std::abs(seen[0].x - x), tol + 6 * a) << k;
        EXPECT_LE(std::abs(seen[0].y - y0), tol) << k;
    }
    seen = rig.Run(synth, 30);
    EXPECT_EQ(Near(seen, x1, y0, tol), id);
    uint8_t r = 0;
    seen = rig.Run(synth, 30, &r);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(r, panel::engine::engineresult::kNothing); // the id is back in the ring
    EXPECT_EQ(rig.st().freeIdCount, rig.st().touchLimit);
}

} // namespace

namespace {

// Seeded random levels (and dark bursts) after learning: every stage runs on
// shadows no disc makes; the arena, use counts and lists must hold up.
TEST(Engine4Frames, RandomFramesKeepTheEngineSound)
{
    FrameRig rig;
    beamsim::FrameSynth synth(rig.pattern, rig.opt);
    rig.Run(synth, 60);
    beamsim::SynthFrame f;
    uint64_t s = 12345;
    auto next = [&] {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(s >> 33);
    };
    for (int i = 0; i < 400; ++i) {
        synth.Next(f);
        const uint32_t mode = next() % 4;
        for (uint8_t& b : f.data)
            b = mode == 0 ? uint8_t(next()) : mode == 1 ? uint8_t(next() % 8 ? 200 : 10) : b;
        rig.Feed(f);
        const uint8_t r = TouchEngine4::ProcessFrame(rig.c);
        ASSERT_TRUE(r == 0 || r == panel::engine::engineresult::kNothing);
        Engine e = rig.engine();
        ASSERT_LE(e.arena.low, e.arena.high);
        int ids = 0;
        for (TouchTrack* t = e.at(rig.st().touches); t; t = e.at(t->next))
            ids += t->id != 255;
        ASSERT_EQ(ids + rig.st().freeIdCount, rig.st().touchLimit);
    }
}

} // namespace

// A shadow no region uses still holds its beams while it crosses a tracked
// touch (near a border some views' shadows make no candidate; left to time
// out, their beams would learn the finger as clear glass); one that crosses
// no touch does not.
TEST(Engine4Frames, UnusedShadowsUnderATouchHoldTheirBeams)
{
    FrameRig rig;
    const int a = rig.st().pitch;
    beamsim::FrameSynth synth(rig.pattern, rig.opt);
    synth.AddTouch({1, int16_t(3 * a), {{500, 1000, 500}, {3000, 1000, 500}}});
    ASSERT_EQ(rig.Run(synth, 70).size(), 1u);
    Engine e = rig.engine();
    State& st = rig.st();
    const uint32_t beams = st.beamCount;
    auto held = [&] {
        int n = 0;
        for (uint32_t b = 0; b < beams; ++b)
            n += (e.Beams()[b] & kHeld) != 0;
        return n;
    };
    auto unuse = [&](int16_t moveTouch) {
        for (uint32_t b = 0; b < beams; ++b)
            e.Beams()[b] &= ~kHeld;
        int shadows = 0;
        for (ScanView* v : {e.at(st.xChain), e.at(st.yChain)})
            for (; v; v = e.at(v->nextChained))
                for (Shadow* s = e.at(v->firstShadow); s && s <= e.at(v->lastShadow); ++s, ++shadows)
                    s->useCount = 0;
        for (TouchTrack* t = e.at(st.touches); t; t = e.at(t->next))
            t->x = int16_t(t->x + moveTouch), t->y = int16_t(t->y + moveTouch);
        return shadows;
    };
    ASSERT_GT(unuse(0), 0);
    QuietUsedShadows(e);
    EXPECT_GT(held(), 0) << "shadows under the touch";
    unuse(6000);
    QuietUsedShadows(e);
    EXPECT_EQ(held(), 0);
}
