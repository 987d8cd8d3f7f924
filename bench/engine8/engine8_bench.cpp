// Feed + ProcessFrame of the type 8 engine on a large synthetic frame
// (200 x 120 nodes, beams fanning 6 nodes, the most slanted views first)
// with 0, 1, 5 and 10 touches moving slowly. Frames are synthesised before
// timing; the engine has learned the clear frame first. Each frame is timed
// on its own, so the counters give the median and the 99th percentile.
#include "../EngineBench.h"
#include "TouchEngine1Regions.h"
#include "TouchEngine8.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace panel::engine;
using namespace panel::engine::engine8;

namespace {

struct Setup : enginebench::Rig<TouchEngine8> {
    explicit Setup(int touches) : Rig(enginebench::LargeFrame(8), 'X', 46080)
    {
        beamsim::SynthOptions o;
        o.statusWord = 0xFFFFFFFFu;
        if (ok)
            Prepare(o, [&](const beamsim::SynthFrame& f) { Push(f); },
                    [&](beamsim::FrameSynth& synth) { enginebench::AddMovingDiscs(synth, pattern, touches, 200, 300, 150); });
    }
    void Push(const beamsim::SynthFrame& f) { enginebench::FeedSpareAndProcess<TouchEngine8>(ctx, f); }
};

void BM_ProcessFrame(benchmark::State& state)
{
    Setup s(int(state.range(0)));
    if (!enginebench::TimeFrames(state, s))
        return;
    const auto& st = static_cast<const TouchEngine8State*>(s.ctx.state)->core;
    state.counters["tracks"] = enginebench::FollowedTracks(*st.arena, st.arena->at(st.touches));
}
BENCHMARK(BM_ProcessFrame)->Arg(0)->Arg(1)->Arg(5)->Arg(10)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
