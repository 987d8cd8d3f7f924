// The host's feed + ProcessFrame of the type 3 engine on the simulator's
// type 3 panel (32 x 24 nodes, beams fanning 6 nodes) in the type's base
// work buffer, with 0, 1, 5 and 10 touches moving slowly. Frames are
// synthesised before timing; the engine has learned the clear frame first.
// Each frame is timed on its own, so the counters give the median and the
// 99th percentile.
#include "../EngineBench.h"
#include "TouchEngine3.h"
#include "TouchEngine5Tracking.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace panel::engine;
using engine3::TouchEngine3;

namespace {

struct Setup : enginebench::Rig<TouchEngine3> {
    static beamsim::PatternSpec Spec()
    {
        beamsim::PatternSpec s = beamsim::ScanPatternBuilder::Typical(3);
        s.a = 32;
        s.b = 24;
        s.fan = 6;
        return s;
    }
    explicit Setup(int touches) : Rig(Spec(), 'S', 17664)
    {
        if (ok)
            Prepare({}, [&](const beamsim::SynthFrame& f) { Push(f); },
                    [&](beamsim::FrameSynth& synth) { enginebench::AddMovingDiscs(synth, pattern, touches, 100, 100, 50); });
    }
    void Push(const beamsim::SynthFrame& f)
    {
        beamsim::FeedAsHost<TouchEngine3>(ctx, f.timeStamp, f.data.data(), f.data.size());
        TouchEngine3::ProcessFrame(ctx);
    }
};

void BM_ProcessFrame(benchmark::State& state)
{
    Setup s(int(state.range(0)));
    if (!enginebench::TimeFrames(state, s))
        return;
    auto& st = *static_cast<TouchEngine3::State*>(s.ctx.state);
    // The S defaults carry a dead-contact kill time: touches that stay
    // within 2a that long are lifted, so few remain at the end.
    state.counters["tracks"] = enginebench::FollowedTracks(st.Arena(), engine5::tracking::FirstTouch(st));
}
BENCHMARK(BM_ProcessFrame)->Arg(0)->Arg(1)->Arg(5)->Arg(10)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
