// ProcessFrame of TouchEngine6 (with Feed) on synthesised frames of a
// 160 × 90 beam frame with three views per axis, after the beams learned.
#include "Engine6Pattern.h"

#include <benchmark/benchmark.h>

using namespace engine6test;
using namespace panel::engine;
using namespace panel::engine::engine6;

namespace {

Spec BenchSpec() {
    Spec s;
    s.nx = 160;
    s.ny = 90;
    s.views = {{1, 1, 0, 1}, {1, 2, 6, 2}, {1, 3, -6, 4}, {2, 4, 0, 0x10}, {2, 5, 6, 0x20}, {2, 6, -6, 0x40}};
    return s;
}

void ProcessFrame(benchmark::State& st) {
    const int touches = int(st.range(0));
    const Pattern p = MakePattern(BenchSpec());
    Engine e(p.bytes);
    beamsim::FrameSynth synth(p.built, beamsim::SynthOptions{});
    for (int i = 0; i < 40; ++i) {
        beamsim::SynthFrame f = synth.Next();
        e.Feed(f.data, f.timeStamp);
        TouchEngine6::ProcessFrame(e.ctx);
    }
    const uint32_t start = 400;
    for (int t = 0; t < touches; ++t) {
        const int16_t x = int16_t(200 + 280 * t), y = int16_t(150 + 120 * (t % 3));
        synth.AddTouch({t + 1, 15, {{start, x, y}, {start + 2000, int16_t(x + 150), int16_t(y + 200)}}});
    }
    std::vector<beamsim::SynthFrame> frames;
    for (int i = 0; i < 200; ++i)
        frames.push_back(synth.Next());
    size_t k = 0;
    int regions = 0;
    for (auto _ : st) {
        const beamsim::SynthFrame& f = frames[k];
        k = (k + 1) % frames.size();
        e.Feed(f.data, f.timeStamp);
        regions += TouchEngine6::ProcessFrame(e.ctx) == 0;
    }
    st.counters["beams"] = double(e.state().beamCount);
    st.counters["frames_with_regions"] = benchmark::Counter(double(regions), benchmark::Counter::kAvgIterations);
}
BENCHMARK(ProcessFrame)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
