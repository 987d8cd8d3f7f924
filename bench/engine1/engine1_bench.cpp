// Feed + ProcessFrame of the type 1/2 engine on a large synthetic frame
// (200 x 120 nodes, beams fanning 6 nodes, the most slanted views first:
// about 4,100 beams) with 0, 1 and 5 touches moving slowly. Frames are synthesised before timing; the engine
// has learned the clear frame first.
#include "../EngineBench.h"
#include "TouchEngine1.h"
#include "TouchEngine1Regions.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace panel::engine;
using namespace panel::engine::engine1;

namespace {

struct Setup : enginebench::Rig<TouchEngine1> {
    explicit Setup(int touches) : Rig(enginebench::LargeFrame(1), 'X', 46080)
    {
        beamsim::SynthOptions o;
        o.statusWord = 0xFFFFFFFEu;
        const auto spread = [&](beamsim::FrameSynth& synth) {
            for (int t = 0; t < touches; ++t) {
                beamsim::ScriptedTouch st;
                st.id = t;
                st.radius = 200;
                const int16_t x = int16_t(-4000 + 2000 * t), y = int16_t(-1500 + 700 * t);
                st.path = {{0, x, y}, {2000, int16_t(x + 600), int16_t(y + 300)}};
                synth.AddTouch(st);
            }
        };
        if (ok)
            Prepare(o, [&](const beamsim::SynthFrame& f) { Push(f); }, spread);
    }
    void Push(const beamsim::SynthFrame& f) { enginebench::FeedSpareAndProcess<TouchEngine1>(ctx, f); }
};

void BM_ProcessFrame(benchmark::State& state)
{
    Setup s(int(state.range(0)));
    if (!s.ok) {
        state.SkipWithError("Init failed");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        s.Push(s.frames[i]);
        i = (i + 1) % s.frames.size();
    }
    state.counters["beams"] = double(s.pattern.beams.size());
    const auto& st = *static_cast<const TouchEngine1State*>(s.ctx.state);
    state.counters["tracks"] = enginebench::FollowedTracks(*st.arena, st.arena->at(st.touches));
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ProcessFrame)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
