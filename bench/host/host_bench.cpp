// Input cost for the engines: loading a large scan pattern, creating the
// engine context and work buffer, feeding frames, and the simulator's frame
// rate. The engine is the host tests' small engine, so the figures are the
// host's own.
#include "FrameSynth.h"
#include "HostTestEngine.h"
#include "ScanPatternBuilder.h"

#include <benchmark/benchmark.h>

using namespace panel::engine;

namespace {

// The pattern is built once and shared, so its cost stays out of the loops that use it.
const beamsim::BuiltPattern& LargePattern()
{
    static const beamsim::BuiltPattern p = [] {
        // Three fields are replaced; the rest keep the values Typical(1) gives.
        beamsim::PatternSpec s = beamsim::ScanPatternBuilder::Typical(1);
        s.a = 200;
        s.b = 120;
        s.fan = 4;
        return beamsim::ScanPatternBuilder(s).Build();
    }();
    return p;
}

void BM_BuildModelLargePattern(benchmark::State& state)
{
    const auto& p = LargePattern();
    // One model is reused, so every pass after the first builds over an already filled model.
    TouchEngineHostBase model;
    for (auto _ : state) {
        benchmark::DoNotOptimize(model.BuildModel(p.bytes));
    }
    state.counters["beams"] = double(model.Beams().size());
    state.counters["nodes"] = double(model.Nodes().size());
}
BENCHMARK(BM_BuildModelLargePattern)->Unit(benchmark::kMicrosecond);

void BM_LoadAndCreateEngine(benchmark::State& state)
{
    const auto& p = LargePattern();
    hosttest::TestHost host;
    EngineOptions o;
    o.workBufferRequest = int32_t(state.range(0)); // -1: the base size, 0: computed (1 MiB and up)
    o.touchLimit = 10;
    for (auto _ : state) {
        // Loading is inside the loop, so each pass pays for the whole load on the same host.
        if (!host.LoadScanPattern(p.bytes.data(), p.bytes.size(), &o))
            state.SkipWithError("load failed");
    }
    state.counters["beams"] = double(host.Beams().size());
    // Shows which buffer size each of the two arguments led to.
    state.counters["buffer"] = double(host.WorkBufferRequested());
}
BENCHMARK(BM_LoadAndCreateEngine)->Arg(-1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_CreateEngine(benchmark::State& state)
{
    const auto& p = LargePattern();
    hosttest::TestHost host;
    EngineOptions o;
    o.workBufferRequest = int32_t(state.range(0));
    // An error set before the loop makes it run zero passes, so no engine is created without a
    // pattern. Loading here leaves only CreateEngine in the timing.
    if (!host.LoadScanPattern(p.bytes.data(), p.bytes.size(), &o))
        state.SkipWithError("load failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(host.CreateEngine(&o));
}
BENCHMARK(BM_CreateEngine)->Arg(-1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_SynthFrame(benchmark::State& state)
{
    const auto& p = LargePattern();
    beamsim::FrameSynth synth(p);
    synth.AddTouch({1, 120, {{0, -2000, -1000}, {1000000, 2000, 1000}}});
    synth.AddTouch({2, 80, {{0, 1500, -1200}, {1000000, -1500, 1200}}});
    // The same frame object is refilled on every pass.
    beamsim::SynthFrame frame;
    for (auto _ : state) {
        synth.Next(frame);
        benchmark::DoNotOptimize(frame.data.data());
    }
    // Adds an items per second figure, here the simulator's frame rate.
    state.SetItemsProcessed(state.iterations());
    state.counters["beams"] = double(p.beams.size());
}
BENCHMARK(BM_SynthFrame)->Unit(benchmark::kMicrosecond);

void BM_FeedAndProcessFrame(benchmark::State& state)
{
    const auto& p = LargePattern();
    hosttest::TestHost host;
    if (!host.LoadScanPattern(p.bytes.data(), p.bytes.size(), nullptr))
        state.SkipWithError("load failed");
    beamsim::FrameSynth synth(p);
    beamsim::SynthFrame frame;
    // One frame is made before the loop and fed again each time, so synthesis is not timed; the
    // conversion to ScanFrame is.
    synth.Next(frame);
    ScanFrame sf;
    uint32_t t = 0;
    for (auto _ : state) {
        beamsim::ToScanFrame(frame, sf);
        // Time stamps go 10, 20, 30, so each repeat of the frame still arrives later than the
        // last.
        sf.timeStamp = t += 10;
        host.FeedFrame(sf);
        benchmark::DoNotOptimize(host.ProcessFrame());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FeedAndProcessFrame)->Unit(benchmark::kMicrosecond);

} // namespace

// Replaces main: parses the benchmark flags, then runs what the BENCHMARK lines registered.
BENCHMARK_MAIN();
