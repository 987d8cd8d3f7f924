#include <gtest/gtest.h>

#include "Engine1Rig.h"

#include "TouchEngine1Regions.h"

using namespace engine1test;

namespace {

beamsim::PatternSpec CrossingViews()
{
    beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Typical(1);
    spec.fan = 6;
    spec.widestViewsFirst = true;
    return spec;
}

struct Scene {
    Rig r{CrossingViews()};
    uint8_t last = 0;
    explicit Scene(std::vector<std::pair<int, int>> discs, int frames = 50)
    {
        EXPECT_EQ(r.Init(), 0);
        beamsim::FrameSynth synth(r.pattern, Options());
        for (auto [x, y] : discs) {
            beamsim::ScriptedTouch t;
            t.radius = 100;
            t.path = {{300, int16_t(x), int16_t(y)}, {5000, int16_t(x), int16_t(y)}};
            synth.AddTouch(t);
        }
        for (int k = 0; k < frames; ++k)
            last = r.Push(synth.Next());
    }
    std::vector<RegionShape> Regions()
    {
        std::vector<RegionShape> out;
        for (Candidate* c = r.St().arena->at(r.St().regions); c; c = r.St().arena->at(c->next))
            out.push_back(*engine1::ShapeOf(*c, r.St()));
        return out;
    }
};

} // namespace

// One region per disc, its centre within a beam pitch (64) of the disc's:
// shadow edges fall between beams, so a centre can move by up to half a
// pitch on each axis, plus rounding.
TEST(Engine1Regions, OneRegionPerDisc)
{
    {
        Scene s({});
        EXPECT_EQ(s.last, 105);
        EXPECT_TRUE(s.Regions().empty());
    }
    {
        Scene s({{40, -30}});
        EXPECT_EQ(s.last, 0);
        const auto regions = s.Regions();
        ASSERT_EQ(regions.size(), 1u);
        EXPECT_NEAR(regions[0].centreX, 40, 64);
        EXPECT_NEAR(regions[0].centreY, -30, 64);
        EXPECT_EQ(s.r.St().regionCount, 1);
    }
    {
        Scene s({{-250, -200}, {250, 200}});
        auto regions = s.Regions();
        ASSERT_EQ(regions.size(), 2u);
        std::sort(regions.begin(), regions.end(), [](auto& a, auto& b) { return a.centreX < b.centreX; });
        EXPECT_NEAR(regions[0].centreX, -250, 64);
        EXPECT_NEAR(regions[0].centreY, -200, 64);
        EXPECT_NEAR(regions[1].centreX, 250, 64);
        EXPECT_NEAR(regions[1].centreY, 200, 64);
    }
}

// A disc 1.5 pitches inside each border of the acceptance panel: its region
// is centred on it within half a pitch. The panel once listed its most
// slanted views first; a list's first view gets no open ends, so by the
// left and top border that view's shadow stopped where its beams do, and
// the region sat a pitch inward.
TEST(Engine1Regions, DiscsByEveryBorderOfThePanelAreCentred)
{
    const beamsim::BuiltPattern p = beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Panel(1)).Build();
    const int in = 3 * 64 / 2;
    const std::pair<int, int> discs[] = {{p.touchX + in, p.touchY + p.touchHeight / 2},
                                         {p.touchX + p.touchWidth - in, p.touchY + p.touchHeight / 2},
                                         {p.touchX + p.touchWidth / 2, p.touchY + in},
                                         {p.touchX + p.touchWidth / 2, p.touchY + p.touchHeight - in}};
    for (auto [x, y] : discs) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        Rig r(beamsim::ScanPatternBuilder::Panel(1), 1 << 20);
        ASSERT_EQ(r.Init(), 0);
        beamsim::FrameSynth synth(r.pattern, Options());
        beamsim::ScriptedTouch t;
        t.radius = 128;
        t.path = {{300, int16_t(x), int16_t(y)}, {5000, int16_t(x), int16_t(y)}};
        synth.AddTouch(t);
        for (int k = 0; k < 50; ++k)
            r.Push(synth.Next());
        std::vector<RegionShape> regions;
        for (Candidate* c = r.St().arena->at(r.St().regions); c; c = r.St().arena->at(c->next))
            regions.push_back(*engine1::ShapeOf(*c, r.St()));
        ASSERT_EQ(regions.size(), 1u);
        EXPECT_NEAR(regions[0].centreX, x, 32);
        EXPECT_NEAR(regions[0].centreY, y, 32);
    }
}
