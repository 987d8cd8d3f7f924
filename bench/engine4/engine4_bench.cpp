// Feed + ProcessFrame of the type-4 engine with 0, 1 and 5 still touches,
// on frames synthesised beforehand (their cost is not measured).
#include "Engine4TestUtil.h"

#include <benchmark/benchmark.h>

namespace {

using namespace engine4test;

void ProcessFrames(benchmark::State& state)
{
    const int touches = int(state.range(0));
    Rig rig;
    if (rig.Init() != 0) {
        state.SkipWithError("Init failed");
        return;
    }
    const int a = rig.st().pitch;
    beamsim::SynthOptions opt;
    opt.statusWord = 0xFFFFFFFF;
    beamsim::FrameSynth synth(rig.pattern, opt);
    const int16_t spots[5][2] = {{-2400, -900}, {-600, 300}, {1000, 500}, {2600, -700}, {-1500, 1000}};
    for (int i = 0; i < touches; ++i)
        synth.AddTouch({i + 1, int16_t(3 * a), {{600, spots[i][0], spots[i][1]}, {3600000, spots[i][0], spots[i][1]}}});
    // Learning (0.6 s without touches), the touches get their ids, then a
    // ring of frames to replay (time stamps keep advancing).
    for (int i = 0; i < 120; ++i) {
        beamsim::SynthFrame f = synth.Next();
        rig.Feed(f);
        TouchEngine4::ProcessFrame(rig.c);
    }
    std::vector<beamsim::SynthFrame> frames(64);
    for (auto& f : frames)
        synth.Next(f);
    uint32_t stamp = frames.back().timeStamp;
    size_t i = 0;
    for (auto _ : state) {
        beamsim::SynthFrame& f = frames[i++ % frames.size()];
        f.timeStamp = stamp += 10;
        rig.Feed(f);
        benchmark::DoNotOptimize(TouchEngine4::ProcessFrame(rig.c));
    }
    int reported = 0;
    engine4::Engine e = rig.engine();
    for (engine4::TouchTrack* t = e.at(rig.st().touches); t; t = e.at(t->next))
        reported += t->state == 3;
    state.counters["tracks"] = reported;
    state.counters["beams"] = rig.st().beamCount;
}

BENCHMARK(ProcessFrames)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
