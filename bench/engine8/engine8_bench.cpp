// Feed + ProcessFrame of the type 8 engine on a large synthetic frame
// (200 x 120 nodes, beams fanning 6 nodes, the most slanted views first)
// with 0, 1, 5 and 10 touches moving slowly. Frames are synthesised before
// timing; the engine has learned the clear frame first. Each frame is timed
// on its own, so the counters give the median and the 99th percentile.
#include "../EngineBench.h"
#include "EngineRig.h"
#include "FrameSynth.h"
#include "HostPackedConfig.h"
#include "ScanPatternBuilder.h"
#include "TouchEngine1Regions.h"
#include "TouchEngine8.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace panel::engine;
using namespace panel::engine::engine8;

namespace {

struct Setup {
    beamsim::BuiltPattern pattern;
    std::vector<uint8_t> config = DefaultPackedConfig('X');
    std::vector<uint32_t> work = std::vector<uint32_t>(46080 / 4, 0x0F0F0F0Fu);
    EngineContext ctx;
    std::vector<beamsim::SynthFrame> frames;
    bool ok = false;

    explicit Setup(int touches)
    {
        beamsim::PatternSpec s = beamsim::ScanPatternBuilder::Typical(8);
        s.a = 200;
        s.b = 120;
        s.fan = 6;
        s.widestViewsFirst = true;
        pattern = beamsim::ScanPatternBuilder(s).Build();
        ctx = beamsim::EngineContextFor(pattern.bytes, config);
        ok = TouchEngine8::Init(ctx, reinterpret_cast<uint8_t*>(work.data()), int32_t(work.size() * 4)) == 0;
        if (!ok)
            return;
        beamsim::SynthOptions o;
        o.statusWord = 0xFFFFFFFFu;
        beamsim::FrameSynth learn(pattern, o);
        for (int k = 0; k < 60; ++k)
            Push(learn.Next());
        beamsim::FrameSynth synth(pattern, o);
        enginebench::AddMovingDiscs(synth, pattern, touches, 200, 300, 150);
        for (int k = 0; k < 128; ++k)
            frames.push_back(synth.Next());
    }
    void Push(const beamsim::SynthFrame& f)
    {
        FrameBuffer& s = *ctx.spareFrame;
        s.timeStamp = f.timeStamp;
        s.status = f.statusWord;
        s.length = uint16_t(f.data.size());
        std::memcpy(s.Bytes(), f.data.data(), f.data.size());
        TouchEngine8::Feed(ctx);
        TouchEngine8::ProcessFrame(ctx);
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
    const auto& st = static_cast<const TouchEngine8State*>(s.ctx.state)->core;
    int active = 0;
    for (const engine1::TouchTrack* t = st.arena->at(st.touches); t; t = st.arena->at(t->next))
        active += t->state == 3;
    state.counters["tracks"] = active;
}
BENCHMARK(BM_ProcessFrame)->Arg(0)->Arg(1)->Arg(5)->Arg(10)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
