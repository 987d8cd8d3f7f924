// TouchEngine7 per frame behind the product host (FeedFrame, Feed and
// ProcessFrame) on pre-synthesised frames with 0, 1, 5 and 10 still touches
// on a dense pattern with slanted views three pitches across. Learning
// frames run before timing. Reports the median and the 99th percentile.
#include "Engine7Pattern.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace panel::engine;

namespace {

constexpr int kCycleFrames = 200;

void BM_Frame(benchmark::State& state)
{
    const int touches = int(state.range(0));
    const beamsim::BuiltPattern pattern =
        engine7test::DensePattern({{0, 1, 0}, {0, 2, 3}, {0, 3, -3}, {1, 4, 0}, {1, 5, 3}, {1, 6, -3}});
    TouchEngineHost host;
    EngineOptions o;
    o.touchLimit = 10;
    if (!host.LoadScanPattern(pattern.bytes.data(), pattern.bytes.size(), &o)) {
        state.SkipWithError("load failed");
        return;
    }
    beamsim::FrameSynth quiet(pattern);
    beamsim::SynthFrame f;
    ScanFrame scan;
    uint32_t time = 1000;
    for (int i = 0; i < 60; ++i) {
        quiet.Next(f);
        beamsim::ToScanFrame(f, scan);
        scan.timeStamp = time += 10;
        host.FeedFrame(scan);
        host.ProcessFrame();
    }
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
    for (auto _ : state) {
        beamsim::ToScanFrame(frames[i], scan);
        scan.timeStamp = time += 10;
        host.FeedFrame(scan);
        benchmark::DoNotOptimize(host.ProcessFrame());
        i = (i + 1) % frames.size();
    }
    state.counters["beams"] = static_cast<const engine7::State*>(host.Context()->state)->beamCount;
}
BENCHMARK(BM_Frame)
    ->Arg(0)->Arg(1)->Arg(5)->Arg(10)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p99", [](const std::vector<double>& v) {
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[std::min(s.size() - 1, size_t(double(s.size()) * 0.99))];
    });

} // namespace
BENCHMARK_MAIN();
