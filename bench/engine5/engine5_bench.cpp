// TouchEngine5::ProcessFrame on a panel of five views per axis (48 beams
// each, 480 beams), with 0, 1 and 5 still touches, after the beams learned.
#include "Engine5Simulated.h"
#include "TouchEngine5Tracking.h"

#include <benchmark/benchmark.h>

using namespace e5test;

namespace {

constexpr int kBeams = 48;

PatternSpec5 Panel()
{
    PatternSpec5 p;
    p.xOuter = 840;
    p.yOuter = 840;
    p.xIn = 790;
    p.yIn = 790;
    const int16_t shifts[5] = {0, 64, -64, 128, -128};
    uint16_t beam = 0;
    for (int list = 0; list < 2; ++list)
        for (int v = 0; v < 5; ++v) {
            ViewSpec s{0, uint8_t((list ? 4 : 1) + std::min(v, 2)), -768, int16_t(-768 + shifts[v]), Entries(beam, kBeams)};
            (list ? p.list2 : p.list1).push_back(s);
            beam = uint16_t(beam + kBeams);
        }
    return p;
}

void ProcessFrame(benchmark::State& state)
{
    const int touches = int(state.range(0));
    const PatternSpec5 spec = Panel();
    const beamsim::BuiltPattern built = Simulated(spec);
    Engine e(built.bytes);
    beamsim::SynthOptions o;
    o.noise = 0;
    beamsim::FrameSynth synth(built, o);
    // Apart on both axes, so that every touch owns its shadows.
    const int16_t at[5][2] = {{-500, -300}, {-250, 450}, {0, -100}, {250, 200}, {500, -500}};
    for (int i = 0; i < touches; ++i)
        synth.AddTouch({i + 1, 40, {{1000, at[i][0], at[i][1]}, {3600000, at[i][0], at[i][1]}}});
    // Learn, then let the touches settle with ids.
    for (int f = 0; f < 160; ++f) {
        Feed(e, synth.Next());
        TouchEngine5::ProcessFrame(e.ctx);
    }
    std::vector<beamsim::SynthFrame> frames(32);
    for (auto& f : frames)
        synth.Next(f);
    size_t k = 0;
    for (auto _ : state) {
        Feed(e, frames[k]);
        benchmark::DoNotOptimize(TouchEngine5::ProcessFrame(e.ctx));
        k = (k + 1) % frames.size();
    }
    int ids = 0;
    for (TouchTrack* t = tracking::FirstTouch(e.S()); t; t = e.A().at(t->next))
        ids += t->id != 255;
    state.counters["touches_with_id"] = ids;
}
BENCHMARK(ProcessFrame)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
