// TouchEngine7 per frame behind the product host (FeedFrame, Feed and
// ProcessFrame) on pre-synthesised frames with 0, 1, 5 and 10 still touches
// on a dense pattern with slanted views three pitches across. Learning
// frames run before timing. Besides the mean, every frame is timed on its
// own: the counters p50_us and p99_us are the median and the 99th
// percentile of the single frames.
#include "Engine7Pattern.h"

#include "../EngineHostBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace panel::engine;

namespace {

constexpr int kCycleFrames = 200;

void BM_Frame(benchmark::State& state)
{
    const int touches = int(state.range(0));
    const beamsim::BuiltPattern pattern =
        engine7test::DensePattern({{0, 1, 0}, {0, 2, 3}, {0, 3, -3}, {1, 4, 0}, {1, 5, 3}, {1, 6, -3}});
    enginebench::HostFeeder feeder;
    if (!feeder.Load(state, pattern))
        return;
    feeder.Learn(pattern, 60);
    // Ten spots two pitches or more apart on both axes.
    static const int kSpots[10][2] = {{-420, -60}, {-320, 300}, {-220, -320}, {-120, 140}, {-20, -200},
                                      {80, 260},   {180, -120}, {280, 60},    {380, -280}, {460, 200}};
    beamsim::FrameSynth synth(pattern);
    for (int k = 0; k < touches; ++k)
        synth.AddTouch({k + 1, 40, {{0, int16_t(kSpots[k][0]), int16_t(kSpots[k][1])},
                                    {1000000, int16_t(kSpots[k][0]), int16_t(kSpots[k][1])}}});
    std::vector<beamsim::SynthFrame> frames(kCycleFrames);
    for (auto& fr : frames)
        synth.Next(fr);
    size_t i = 0;
    std::vector<double> single;
    single.reserve(1 << 16);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        feeder.Feed(frames[i]);
        benchmark::DoNotOptimize(feeder.host.ProcessFrame());
        const auto t1 = std::chrono::steady_clock::now();
        if (single.size() < single.capacity())
            single.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        i = (i + 1) % frames.size();
    }
    std::sort(single.begin(), single.end());
    if (!single.empty()) {
        state.counters["p50_us"] = single[single.size() / 2];
        state.counters["p99_us"] = single[std::min(single.size() - 1, single.size() * 99 / 100)];
    }
    state.counters["beams"] = static_cast<const engine7::State*>(feeder.host.Context()->state)->beamCount;
}
BENCHMARK(BM_Frame)
    ->Arg(0)->Arg(1)->Arg(5)->Arg(10)
    ->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
