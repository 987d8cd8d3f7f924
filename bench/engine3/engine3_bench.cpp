// The host's feed + ProcessFrame of the type 3 engine on the simulator's
// type 3 panel (32 x 24 nodes, beams fanning 6 nodes) in the type's base
// work buffer, with 0, 1, 5 and 10 touches moving slowly. Frames are
// synthesised before timing; the engine has learned the clear frame first.
// Each frame is timed on its own, so the counters give the median and the
// 99th percentile.
#include "../EngineBench.h"
#include "EngineRig.h"
#include "FrameSynth.h"
#include "HostPackedConfig.h"
#include "ScanPatternBuilder.h"
#include "TouchEngine3.h"
#include "TouchEngine5Tracking.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace panel::engine;
using engine3::TouchEngine3;

namespace {

struct Setup {
    beamsim::BuiltPattern pattern;
    std::vector<uint8_t> config = DefaultPackedConfig('S');
    std::vector<uint32_t> work = std::vector<uint32_t>(17664 / 4, 0x0F0F0F0Fu);
    EngineContext ctx;
    std::vector<beamsim::SynthFrame> frames;
    bool ok = false;

    explicit Setup(int touches)
    {
        beamsim::PatternSpec s = beamsim::ScanPatternBuilder::Typical(3);
        s.a = 32;
        s.b = 24;
        s.fan = 6;
        pattern = beamsim::ScanPatternBuilder(s).Build();
        ctx = beamsim::EngineContextFor(pattern.bytes, config);
        ok = TouchEngine3::Init(ctx, reinterpret_cast<uint8_t*>(work.data()), int32_t(work.size() * 4)) == 0;
        if (!ok)
            return;
        beamsim::SynthOptions o;
        beamsim::FrameSynth learn(pattern, o);
        for (int k = 0; k < 60; ++k)
            Push(learn.Next());
        beamsim::FrameSynth synth(pattern, o);
        enginebench::AddMovingDiscs(synth, pattern, touches, 100, 100, 50);
        for (int k = 0; k < 128; ++k)
            frames.push_back(synth.Next());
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
    if (!s.ok) {
        state.SkipWithError("Init failed");
        return;
    }
    enginebench::TimeEachFrame(state, s.frames, [&](const beamsim::SynthFrame& f) { s.Push(f); });
    state.counters["beams"] = double(s.pattern.beams.size());
    auto& st = *static_cast<TouchEngine3::State*>(s.ctx.state);
    int active = 0;
    for (const engine5::TouchTrack* t = engine5::tracking::FirstTouch(st); t; t = st.Arena().at(t->next))
        active += t->state == 3;
    // The S defaults carry a dead-contact kill time: touches that stay
    // within 2a that long are lifted, so few remain at the end.
    state.counters["tracks"] = active;
}
BENCHMARK(BM_ProcessFrame)->Arg(0)->Arg(1)->Arg(5)->Arg(10)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
