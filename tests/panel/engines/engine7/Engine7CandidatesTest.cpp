// Candidates of TouchEngine7 on simulated frames and on hand-made shadows.
#include "Engine7Pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace engine7test;
using namespace panel::engine;
namespace e7 = panel::engine::engine7;

namespace {

struct Disc {
    int16_t x, y, r;
};

std::vector<Direct::Point> Detect(Direct& d, beamsim::FrameSynth& synth, int learn = 40)
{
    for (int i = 0; i < learn; ++i)
        d.Candidates(synth.Next());
    return d.Candidates(synth.Next());
}

TEST(Engine7Candidates, Probe)
{
    const std::vector<std::vector<Disc>> layouts = {
        {{0, 0, 80}}, {{100, 50, 80}}, {{-300, 200, 80}, {250, -100, 80}},
        {{-400, 0, 50}, {-200, 300, 50}, {0, -300, 50}, {200, 150, 50}, {400, -150, 50}}};
    for (int slant : {1, 3}) for (const auto& discs : layouts) {
        beamsim::BuiltPattern p = DensePattern({{0, 1, 0}, {0, 2, slant}, {0, 3, -slant}, {1, 4, 0}, {1, 5, slant}, {1, 6, -slant}});
        Direct d(p.bytes);
        ASSERT_EQ(d.Init(), 0);
        beamsim::FrameSynth synth(p);
        int id = 0;
        for (const Disc& c : discs)
            synth.AddTouch({++id, c.r, {{400, c.x, c.y}, {100000, c.x, c.y}}});
        const auto pts = Detect(d, synth);
        printf("discs %zu -> %zu:", discs.size(), pts.size());
        for (auto& q : pts) printf(" (%d,%d)", q.x, q.y);
        printf("\n");
    }
}

} // namespace
