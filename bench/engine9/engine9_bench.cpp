// TouchEngine9::ProcessFrame per frame, behind the product host, on
// pre-synthesised frames with 0, 1 and 5 touches (still, and moving back
// and forth) on a dense pattern with slanted views four pitches across.
// Each iteration feeds one frame (a copy of 176 level bytes)
// and processes it; learning frames run before timing.
#include "Engine9Pattern.h"
#include "FrameSynth.h"
#include "TouchEngine9.h"
#include "TouchEngineHost.h"

#include "../EngineHostBench.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace panel::engine;

namespace {

constexpr int kCycleFrames = 200;  // 2 s of frames, repeated

beamsim::ScriptedTouch Touch(int id, int x, int y, bool moving)
{
    beamsim::ScriptedTouch t;
    t.id = id;
    t.radius = 60;
    const int16_t x0 = int16_t(x), y0 = int16_t(y);
    const int16_t x1 = int16_t(moving ? x + 200 : x), y1 = int16_t(moving ? y + 100 : y);
    t.path = {{0, x0, y0}, {1000, x1, y1}, {2000, x0, y0}, {100000, x0, y0}};
    return t;
}

void BM_ProcessFrame(benchmark::State& state)
{
    const int touches = int(state.range(0));
    const bool moving = state.range(1) != 0;
    const beamsim::BuiltPattern pattern = engine9test::DensePattern(4);
    enginebench::HostFeeder feeder;
    if (!feeder.Load(state, pattern))
        return;
    feeder.Learn(pattern, 30);
    static const int kSpots[5][2] = {{-700, -500}, {-300, 450}, {100, -100}, {450, 150}, {750, 650}};
    beamsim::FrameSynth synth(pattern);
    for (int k = 0; k < touches; ++k)
        synth.AddTouch(Touch(k + 1, kSpots[k][0], kSpots[k][1], moving));
    std::vector<beamsim::SynthFrame> frames(kCycleFrames);
    for (auto& fr : frames)
        synth.Next(fr);
    size_t i = 0;
    for (auto _ : state) {
        feeder.Feed(frames[i]);
        benchmark::DoNotOptimize(feeder.host.ProcessFrame());
        i = (i + 1) % frames.size();
    }
    // Touches with an id at the end, as a check that the input did its job.
    const auto& s = *static_cast<const panel::engine::engine9::State*>(feeder.host.Context()->state);
    const EngineArena& a = *s.arena.get();
    int reporting = 0;
    for (const auto* t = a.at(s.touches); t; t = a.at(t->next))
        reporting += t->state == 3;
    state.counters["reporting"] = reporting;
    state.counters["beams"] = s.beamCount;
}
BENCHMARK(BM_ProcessFrame)
    ->ArgNames({"touches", "moving"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({5, 0})
    ->Args({1, 1})
    ->Args({5, 1})
    ->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
