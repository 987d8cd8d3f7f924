// Feed + ProcessFrame of the type 1/2 engine on a large synthetic frame
// (200 x 120 nodes, beams fanning 6 nodes, the most slanted views first:
// about 4,100 beams) with 0, 1 and 5 touches moving slowly. Frames are synthesised before timing; the engine
// has learned the clear frame first.
#include "FrameSynth.h"
#include "HostPackedConfig.h"
#include "ScanPatternBuilder.h"
#include "TouchEngine1.h"
#include "TouchEngine1Regions.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace panel::engine;
using namespace panel::engine::engine1;

namespace {

struct Setup {
    beamsim::BuiltPattern pattern;
    std::vector<uint8_t> config = DefaultPackedConfig('X');
    std::vector<uint32_t> work = std::vector<uint32_t>(46080 / 4, 0x0F0F0F0Fu);
    EngineContext ctx;
    std::vector<beamsim::SynthFrame> frames;

    explicit Setup(int touches)
    {
        beamsim::PatternSpec s = beamsim::ScanPatternBuilder::Typical(1);
        s.a = 200;
        s.b = 120;
        s.fan = 6;
        s.widestViewsFirst = true;
        pattern = beamsim::ScanPatternBuilder(s).Build();
        ctx.touchLimit = 10;
        ctx.scanPattern = pattern.bytes.data();
        ctx.scanPatternLength = uint32_t(pattern.bytes.size());
        ctx.packedConfig = config.data();
        ctx.packedConfigLength = uint32_t(config.size());
        ok = TouchEngine1::Init(ctx, reinterpret_cast<uint8_t*>(work.data()), int32_t(work.size() * 4)) == 0;
        beamsim::SynthOptions o;
        o.statusWord = 0xFFFFFFFEu;
        beamsim::FrameSynth learn(pattern, o);
        for (int k = 0; k < 60; ++k)
            Push(learn.Next());
        beamsim::FrameSynth synth(pattern, o);
        for (int t = 0; t < touches; ++t) {
            beamsim::ScriptedTouch st;
            st.id = t;
            st.radius = 200;
            const int16_t x = int16_t(-4000 + 2000 * t), y = int16_t(-1500 + 700 * t);
            st.path = {{0, x, y}, {2000, int16_t(x + 600), int16_t(y + 300)}};
            synth.AddTouch(st);
        }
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
        TouchEngine1::Feed(ctx);
        TouchEngine1::ProcessFrame(ctx);
    }
    bool ok = false;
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
    int active = 0;
    for (const TouchTrack* t = st.arena->at(st.touches); t; t = st.arena->at(t->next))
        active += t->state == 3;
    state.counters["tracks"] = active;
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ProcessFrame)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
