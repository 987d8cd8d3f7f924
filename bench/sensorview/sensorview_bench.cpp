// One frame of the Sensors Performance view: the analyzer's push (history
// snapshot, levels, engine feed), the engine, the cell evaluation and the
// drawing of bars, scan lines and verdict, at 1920x1080 and 1366x768, on a
// clear panel and under the device's maximum of ten still touches. The
// frames come every 10 ms; ratio_to_10ms says how much of that one frame
// takes on average, median_us and p99_us are single frames.
#include "Scenarios.h"
#include "FrameSynth.h"
#include "ScanPatternBuilder.h"
#include "panel/app/SensorViewDrawing.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace panel;
using namespace panel::engine;

namespace {

void BM_SensorViewFrame(benchmark::State& state)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);

    beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Typical(1);
    spec.a = uint16_t(state.range(0));
    spec.b = uint16_t(state.range(0) * 9 / 16);
    const bool small = state.range(1) != 0;
    const int width = small ? 1366 : 1920, height = small ? 768 : 1080;
    const int touches = int(state.range(2));
    const beamsim::BuiltPattern pattern = beamsim::ScanPatternBuilder(spec).Build();
    SensorAnalyzer analyzer;
    analyzer.Init(width, height - 60);
    if (!analyzer.LoadDevice(nullptr, std::nullopt, pattern.bytes.data(), pattern.bytes.size())) {
        state.SkipWithError("pattern refused");
        return;
    }
    SensorViewDrawing drawing;
    drawing.Create(width, height);
    drawing.DrawStaticPicture(analyzer, false, "BENCH-0001", {u"    Product SN: BENCH-0001"});
    const auto& tables = TablesFor(1033);
    beamsim::FrameSynth synth(pattern);
    // Placed as the engine benchmark places them.
    replay::AddSpreadDiscs(synth, pattern, touches, 0);
    std::vector<double> us;
    us.reserve(1 << 16);
    beamsim::SynthFrame s;
    FrameJudge judge(1, 1);
    std::vector<CellVisit> visits;
    uint32_t now = 0;
    // Learning frames first, as the view sees after its first second.
    for (int i = 0; i < 100; ++i) {
        synth.Next(s);
        ScanFrame f;
        beamsim::ToScanFrame(s, f);
        analyzer.PushFrame(f, now += 10);
        analyzer.ProcessFrame();
    }
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        synth.Next(s);
        ScanFrame f;
        beamsim::ToScanFrame(s, f);
        analyzer.PushFrame(f, now += 10);
        analyzer.ProcessFrame();
        EvaluateCells(analyzer, judge, &visits);
        drawing.BeginFrame();
        drawing.DrawBars(analyzer, visits);
        drawing.DrawScanLines("Scanning...", QString::asprintf("NUM:%d", int(analyzer.frameCounter)));
        drawing.DrawResult(judge.Failed() ? TestResult::Fail : TestResult::Pass, tables);
        if (judge.Failed())
            drawing.DrawFailure(analyzer, judge, visits, "BENCH-0001");
        benchmark::DoNotOptimize(drawing.composition.constBits());
        if (us.size() < us.capacity())
            us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["median_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
    state.counters["cells"] = double(visits.size());
    state.counters["beams"] = double(analyzer.beams().size());
    state.counters["ratio_to_10ms"] =
        benchmark::Counter(double(state.iterations()) / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Panel nodes along x, screen (0: 1920x1080, 1: 1366x768), touches.
BENCHMARK(BM_SensorViewFrame)
    ->ArgNames({"nodes", "small_screen", "touches"})
    ->ArgsProduct({{96, 160}, {0, 1}, {0, 10}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
