// The type 3 shadow finder: runs split at any single clear beam, and every
// shadow widens by a third of the pitch.
#include <gtest/gtest.h>

#include "EngineRig.h"
#include "HostPackedConfig.h"
#include "ScanPatternBuilder.h"
#include "TouchEngine3.h"

#include <algorithm>
#include <vector>

namespace {

using namespace panel::engine;
using engine5::ScanView5;
using engine5::Shadow;
using engine5::TouchEngine5;
using engine5::TouchEngine5State;

struct Rig {
    beamsim::BuiltPattern pattern = beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Typical(3)).Build();
    std::vector<uint8_t> config = DefaultPackedConfig('S');
    std::vector<uint64_t> work = std::vector<uint64_t>(17664 / 8);
    EngineContext c;
    Rig()
    {
        c = beamsim::EngineContextFor(pattern.bytes, config);
    }
    uint8_t Init() { return engine3::TouchEngine3::Init(c, reinterpret_cast<uint8_t*>(work.data()), 17664); }
    TouchEngine5State& St() { return *static_cast<TouchEngine5State*>(c.state); }
    // The straight X view with every beam learned and clear, then the given
    // depths at its entries (128: shadowed).
    std::vector<Shadow> Find(const std::vector<std::pair<int, uint8_t>>& depths, uint32_t clearWord = 0)
    {
        TouchEngine5State& s = St();
        ScanView5& v = *s.Arena().at(s.views[0]);
        uint32_t* words = engine3::TouchEngine3::Words(s);
        uint8_t* dep = TouchEngine5::Depths(s);
        const auto beamAt = [&](int k) { return (pattern.bytes[v.firstEntry + 2 * k] | pattern.bytes[v.firstEntry + 2 * k + 1] << 8) & 0x3FFF; };
        for (uint32_t q = v.firstEntry, k = 0; q <= v.lastEntry; q += 2, ++k) {
            words[beamAt(int(k))] = clearWord;
            dep[beamAt(int(k))] = 0;
        }
        for (auto [k, d] : depths) {
            dep[beamAt(k)] = d;
            if (d == 128)
                words[beamAt(k)] = engine5::beamflag::kShadowed;
        }
        std::vector<Shadow> out;
        EXPECT_TRUE(TouchEngine5::FindViewShadows(s, v, c.scanPattern));
        for (Shadow* sh = s.Arena().at(v.firstShadow); sh && sh <= s.Arena().at(v.lastShadow); ++sh)
            out.push_back(*sh);
        first = v.first1;
        step = v.pitch;
        return out;
    }
    int first = 0, step = 0;
};

} // namespace

TEST(Engine3Shadows, ASingleClearBeamAlwaysSplitsTheRuns)
{
    Rig r;
    ASSERT_EQ(r.Init(), 0);
    const int a = r.St().pitch;
    // Beams 3..5 and 7..9 shadowed; beam 6 between them is deep (100) but
    // not shadowed: the type 5 engine would join the runs at this depth.
    const std::vector<Shadow> s = r.Find({{3, 128}, {4, 128}, {5, 128}, {6, 100}, {7, 128}, {8, 128}, {9, 128}});
    ASSERT_EQ(s.size(), 2u);
    EXPECT_LT(s[0].end1, s[1].start1);
    EXPECT_EQ(s[0].beamCount, 3);
    EXPECT_EQ(s[1].beamCount, 3);
    // The clear beam's half depth moves both edges towards it, by 50/128 of
    // a step; the widening is then limited to a quarter of the gap left.
    const int p6 = r.first + 6 * r.step, p7 = r.first + 7 * r.step;
    const int shift = 50 * r.step / 128, widen = std::min(a / 3, (p7 - p6 - 2 * shift) / 4);
    EXPECT_EQ(s[0].end1, p6 + shift + widen);
    EXPECT_EQ(s[1].start1, p7 - shift - widen);
}

TEST(Engine3Shadows, AShadowAtTheMinimumWidthStillWidensByAThirdOfThePitch)
{
    Rig r;
    ASSERT_EQ(r.Init(), 0);
    const int a = r.St().pitch;
    const std::vector<Shadow> s = r.Find({{10, 128}, {11, 128}, {12, 128}});
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].start1, r.first + 10 * r.step - a / 3);
    EXPECT_EQ(s[0].end1, r.first + 13 * r.step + a / 3);
    EXPECT_EQ(s[0].start2 - s[0].start1, s[0].end2 - s[0].end1);
}

// The beam update leaves every clear beam with the "shadowed before" bit, so
// the short-gap mark alone would join two fingers' runs across clear glass;
// a gap beam joins them only when it is partly shadowed.
TEST(Engine3Shadows, AShortGapJoinsTheRunsOnlyWhenPartlyShadowed)
{
    Rig r;
    ASSERT_EQ(r.Init(), 0);
    const uint32_t clear = engine5::beamflag::kBlocked;
    const std::vector<std::pair<int, uint8_t>> runs = {{3, 128}, {4, 128}, {5, 128}, {7, 128}, {8, 128}, {9, 128}};
    EXPECT_EQ(r.Find(runs, clear).size(), 2u) << "clear glass between the runs";
    std::vector<std::pair<int, uint8_t>> partly = runs;
    partly.push_back({6, 20});
    const std::vector<Shadow> joined = r.Find(partly, clear);
    ASSERT_EQ(joined.size(), 1u) << "a partly shadowed beam between them";
    EXPECT_EQ(joined[0].beamCount, 7);
}
