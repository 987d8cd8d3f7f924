// Feed + ProcessFrame of the type 8 engine on a large synthetic frame
// (200 x 120 nodes, beams fanning 6 nodes, the most slanted views first)
// with 0, 1, 5 and 10 touches moving slowly. Frames are synthesised before
// timing; the engine has learned the clear frame first. Each frame is timed
// on its own, so the counters give the median and the 99th percentile.
#include "FrameSynth.h"
#include "HostPackedConfig.h"
#include "ScanPatternBuilder.h"
#include "TouchEngine1Regions.h"
#include "TouchEngine8.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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
        ctx.touchLimit = 10;
        ctx.scanPattern = pattern.bytes.data();
        ctx.scanPatternLength = uint32_t(pattern.bytes.size());
        ctx.packedConfig = config.data();
        ctx.packedConfigLength = uint32_t(config.size());
        ok = TouchEngine8::Init(ctx, reinterpret_cast<uint8_t*>(work.data()), int32_t(work.size() * 4)) == 0;
        if (!ok)
            return;
        beamsim::SynthOptions o;
        o.statusWord = 0xFFFFFFFFu;
        beamsim::FrameSynth learn(pattern, o);
        for (int k = 0; k < 60; ++k)
            Push(learn.Next());
        beamsim::FrameSynth synth(pattern, o);
        const int cols = 5, w = pattern.touchWidth / (cols + 1), h = pattern.touchHeight / 3;
        for (int t = 0; t < touches; ++t) {
            beamsim::ScriptedTouch st;
            st.id = t;
            st.radius = 200;
            const int16_t x = int16_t(pattern.touchX + w * (1 + t % cols));
            const int16_t y = int16_t(pattern.touchY + h * (1 + t / cols) + (t % 2) * h / 4);
            st.path = {{0, x, y}, {2000, int16_t(x + 300), int16_t(y + 150)}};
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
    std::vector<double> us;
    size_t i = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        s.Push(s.frames[i]);
        const double d = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(d);
        us.push_back(d * 1e6);
        i = (i + 1) % s.frames.size();
    }
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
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
