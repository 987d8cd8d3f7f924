// One frame of the Sensors Performance view at 1920x1080: the analyzer's
// push (history snapshot, levels, engine feed), the engine, the cell
// evaluation and the drawing of bars, scan lines and verdict. The frames
// come every 10 ms; the counter ratio_to_10ms says how much of that one
// frame takes.
#include "FrameSynth.h"
#include "ScanPatternBuilder.h"
#include "panel/app/SensorViewDrawing.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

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
    const beamsim::BuiltPattern pattern = beamsim::ScanPatternBuilder(spec).Build();
    SensorAnalyzer analyzer;
    analyzer.Init(1920, 1020);
    if (!analyzer.LoadDevice(nullptr, std::nullopt, pattern.bytes.data(), pattern.bytes.size())) {
        state.SkipWithError("pattern refused");
        return;
    }
    SensorViewDrawing drawing;
    drawing.Create(1920, 1080);
    drawing.DrawStaticPicture(analyzer, false, "BENCH-0001", {u"    Product SN: BENCH-0001"});
    const auto& tables = TablesFor(1033);
    beamsim::FrameSynth synth(pattern);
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
    }
    state.counters["cells"] = double(visits.size());
    state.counters["beams"] = double(analyzer.beams().size());
    state.counters["ratio_to_10ms"] =
        benchmark::Counter(double(state.iterations()) / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SensorViewFrame)->Arg(96)->Arg(160)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
