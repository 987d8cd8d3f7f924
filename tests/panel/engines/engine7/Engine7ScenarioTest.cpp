// TouchEngine7 behind the product host, fed by the beam simulator.
#include <gtest/gtest.h>

#include "Engine7Pattern.h"

#include <algorithm>

using namespace engine7test;
using namespace panel::engine;
namespace e7 = panel::engine::engine7;

namespace {

std::vector<ViewPlan> Slanted(int slant)
{
    return {{0, 1, 0}, {0, 2, slant}, {0, 3, -slant}, {1, 4, 0}, {1, 5, slant}, {1, 6, -slant}};
}

TEST(Engine7Host, LoadsLearnsAndReportsItsWords)
{
    Rig rig({}, 10, DensePattern(Slanted(3)));
    ASSERT_TRUE(rig.loaded);
    EXPECT_EQ(rig.host.LastResult(), HostResult::Ok);
    State& s = rig.state();
    beamsim::FrameSynth quiet(rig.pattern);
    ASSERT_TRUE(rig.Feed(quiet));
    // The first word back: the status after a re-learn and all zones.
    EXPECT_EQ(rig.scan.header[0], 0xE0000000u | 0x1FFFFFFEu);
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(rig.Feed(quiet));
    // Learning completes: every beam a view lists is learned and clear.
    for (uint32_t i = 0; i < s.beamCount; ++i) {
        if (s.Beams()[i] & e7::beam::kInNoView)
            continue;
        EXPECT_EQ(s.Beams()[i] & (e7::beam::kNotLearned | e7::beam::kBlocked), 0u) << i;
        EXPECT_LT(s.Levels()[i], 10) << i;  // noise of a few levels only
    }
    // After the 1500 ms hold the status leaves 0xE0000000 and idles.
    std::vector<uint32_t> words;
    for (int i = 0; i < 120; ++i) {
        ASSERT_TRUE(rig.Feed(quiet));
        words.push_back(rig.scan.header[0] & 0xE0000000u);
    }
    EXPECT_EQ(words.front(), 0xE0000000u);
    const auto idle = std::find(words.begin(), words.end(), 0x40000000u);
    ASSERT_NE(idle, words.end());
    // Frames without candidates: 0x40000000, 0, 0, ... (each word goes out a frame later).
    ASSERT_GE(words.end() - idle, 4);
    EXPECT_EQ(idle[1], 0u);
    EXPECT_EQ(idle[2], 0u);
    EXPECT_EQ(idle[3], 0x40000000u);
}

TEST(Engine7Host, TouchLightsItsZoneAndCrowdsChangeTheStatus)
{
    Rig rig({}, 10, DensePattern(Slanted(3)));
    ASSERT_TRUE(rig.loaded);
    State& s = rig.state();
    beamsim::FrameSynth quiet(rig.pattern);
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(rig.Feed(quiet));
    ASSERT_NE(s.statusWord, 0xE0000000u);
    // One disc in the middle of zone cell (2, 2) of the 5 x 5 grid.
    beamsim::FrameSynth one(rig.pattern);
    one.AddTouch({1, 70, {{0, 0, 0}, {100000, 0, 0}}});
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(rig.Feed(one));
    EXPECT_EQ(s.clusterSize, 1);
    // Its cell, and at most the neighbours its widened box reaches into.
    ASSERT_NE(s.zoneMask, 0x1FFFFFFEu);
    EXPECT_TRUE(s.zoneMask & (1u << 12) << 1);
    for (int cell = 0; cell < 25; ++cell)
        if (s.zoneMask & (1u << cell) << 1) {
            EXPECT_TRUE(std::abs(cell / 5 - 2) <= 1 && std::abs(cell % 5 - 2) <= 1) << cell;
        }
    EXPECT_EQ(rig.scan.header[0] & 0x1FFFFFFEu, s.zoneMask);
    // Its touch lies within the edge band (this panel is narrower than twenty
    // pitches, so the band covers it all): few objects.
    ASSERT_NE(s.touches.off, 0u);
    EXPECT_EQ(s.statusWord, 0x20000000u);
    // Five discs close together form one cluster: several objects, kept
    // while four or more stay in the cluster; back to three, few objects.
    beamsim::FrameSynth five(rig.pattern);
    const int16_t at[5][2] = {{-350, -250}, {0, -200}, {350, -250}, {-200, 220}, {200, 200}};
    for (int k = 0; k < 5; ++k)
        five.AddTouch({k + 1, 50, {{0, at[k][0], at[k][1]}, {100000, at[k][0], at[k][1]}}});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rig.Feed(five));
        EXPECT_GE(s.clusterSize, 5) << i;
        EXPECT_EQ(s.statusWord, 0x40000000u) << i;
    }
    beamsim::FrameSynth three(rig.pattern);
    for (int k = 0; k < 3; ++k)
        three.AddTouch({k + 1, 50, {{0, at[k][0], at[k][1]}, {100000, at[k][0], at[k][1]}}});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rig.Feed(three));
        EXPECT_EQ(s.clusterSize, 3) << i;
        EXPECT_EQ(s.statusWord, 0x20000000u) << i;
    }
}

TEST(Engine7Host, SameSessionWhateverTheBufferFill)
{
    std::vector<std::vector<uint32_t>> words(2);
    std::vector<std::vector<int>> points(2);
    const beamsim::BuiltPattern p = DensePattern(Slanted(2));
    int run = 0;
    for (uint8_t fill : {uint8_t(0x0F), uint8_t(0xA5)}) {
        Direct d(p.bytes, Config{}.Bytes(), 10, 46080, fill);
        ASSERT_EQ(d.Init(), 0);
        beamsim::FrameSynth synth(p);
        synth.AddTouch({1, 60, {{300, -200, 100}, {900, 150, -50}, {100000, 150, -50}}});
        synth.AddTouch({2, 60, {{500, 300, 200}, {100000, 300, 200}}});
        for (int i = 0; i < 120; ++i) {
            const auto pts = d.Candidates(synth.Next());
            words[run].push_back(d.context.currentFrame->status);
            words[run].push_back(d.state().statusWord | d.state().zoneMask);
            for (const auto& q : pts) {
                points[run].push_back(q.x);
                points[run].push_back(q.y);
            }
        }
        ++run;
    }
    EXPECT_EQ(words[0], words[1]);
    EXPECT_EQ(points[0], points[1]);
    EXPECT_FALSE(points[0].empty());
}

} // namespace

namespace {

// Two still discs whose rims meet (centres 2.5 pitches apart, radius 1.25
// pitches) give one candidate that both tracks share; their points then come
// from their own positions, so any bias of the blend toward the prediction
// accumulates. Both tracks must stay where the discs are.
TEST(Engine7Host, TwoStillDiscsSharingACandidateStayPut)
{
    // The panel with its most slanted views first: there the two discs
    // become two tracks on one candidate.
    beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Panel(7);
    spec.offsets.clear();
    spec.widestViewsFirst = true;
    const beamsim::BuiltPattern p = beamsim::ScanPatternBuilder(spec).Build();
    Rig rig({}, 10, p);
    ASSERT_TRUE(rig.loaded);
    const int pitch = p.bytes[p.section3 + 5];
    beamsim::SynthOptions o;
    o.statusWord = 0xFFFFFFFEu;
    beamsim::FrameSynth synth(rig.pattern, o);
    const int16_t x = int16_t(p.touchX + 0.65 * p.touchWidth + 0.3 * pitch);
    const int16_t y = int16_t(p.touchY + 0.5 * p.touchHeight + 0.2 * pitch);
    const int16_t half = int16_t(5 * pitch / 4), radius = int16_t(5 * pitch / 4);
    synth.AddTouch({1, radius, {{600, x, int16_t(y - half)}, {2600, x, int16_t(y - half)}}});
    synth.AddTouch({2, radius, {{600, x, int16_t(y + half)}, {2600, x, int16_t(y + half)}}});
    for (int k = 0; k < 80; ++k)
        ASSERT_TRUE(rig.Feed(synth));
    struct Seen { int id, x, y; };
    auto tracks = [&] {
        std::vector<Seen> out;
        for (auto* t = rig.arena().at(rig.state().touches); t; t = rig.arena().at(t->next))
            if (t->state == 3)
                out.push_back({t->id, t->baseX, t->baseY});
        return out;
    };
    const std::vector<Seen> first = tracks();
    ASSERT_EQ(first.size(), 2u);
    for (int k = 80; k < 255; ++k)
        ASSERT_TRUE(rig.Feed(synth));
    const std::vector<Seen> last = tracks();
    ASSERT_EQ(last.size(), 2u);
    for (const Seen& a : first) {
        const auto b = std::find_if(last.begin(), last.end(), [&](const Seen& s) { return s.id == a.id; });
        ASSERT_NE(b, last.end());
        EXPECT_LE(std::abs(b->x - a.x) + std::abs(b->y - a.y), 4) << a.id;
        EXPECT_LE(std::abs(b->x - x), pitch / 4) << a.id;
    }
}

} // namespace
