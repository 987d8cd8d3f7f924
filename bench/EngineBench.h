// Shared parts of the engine benchmarks: touches laid out over the touch
// area and per-frame timing (median and 99th percentile as counters).
#pragma once

#include "EngineRig.h"
#include "FrameSynth.h"
#include "HostPackedConfig.h"
#include "ScanPatternBuilder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace enginebench {

// Discs on five columns and two rows, each moving by (dx, dy) over 2 s.
inline void AddMovingDiscs(beamsim::FrameSynth& synth, const beamsim::BuiltPattern& p, int touches, int16_t radius,
                           int dx, int dy)
{
    const int cols = 5, w = p.touchWidth / (cols + 1), h = p.touchHeight / 3;
    for (int t = 0; t < touches; ++t) {
        beamsim::ScriptedTouch st;
        st.id = t;
        st.radius = radius;
        const int16_t x = int16_t(p.touchX + w * (1 + t % cols));
        const int16_t y = int16_t(p.touchY + h * (1 + t / cols) + (t % 2) * h / 4);
        st.path = {{0, x, y}, {2000, int16_t(x + dx), int16_t(y + dy)}};
        synth.AddTouch(st);
    }
}

// Runs push(frame) over the frames in turn, timing each call on its own.
template <class Push>
void TimeEachFrame(benchmark::State& state, const std::vector<beamsim::SynthFrame>& frames, Push&& push)
{
    std::vector<double> us;
    size_t i = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        push(frames[i]);
        const double d = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(d);
        us.push_back(d * 1e6);
        i = (i + 1) % frames.size();
    }
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// The large frame: 200 x 120 nodes, beams fanning 6 nodes, the most
// slanted views first.
inline beamsim::PatternSpec LargeFrame(int type)
{
    beamsim::PatternSpec s = beamsim::ScanPatternBuilder::Typical(type);
    s.a = 200;
    s.b = 120;
    s.fan = 6;
    s.widestViewsFirst = true;
    return s;
}

// An engine over a synthetic pattern and its model's default settings in a
// work buffer filled with a marker; frames are made by Prepare.
template <class Engine>
struct Rig {
    beamsim::BuiltPattern pattern;
    std::vector<uint8_t> config;
    std::vector<uint32_t> work;
    panel::engine::EngineContext ctx;
    std::vector<beamsim::SynthFrame> frames;
    bool ok = false;

    Rig(const beamsim::PatternSpec& s, char model, size_t workBytes)
        : pattern(beamsim::ScanPatternBuilder(s).Build()), config(panel::engine::DefaultPackedConfig(model)),
          work(workBytes / 4, 0x0F0F0F0Fu)
    {
        ctx = beamsim::EngineContextFor(pattern.bytes, config);
        ok = Engine::Init(ctx, reinterpret_cast<uint8_t*>(work.data()), int32_t(work.size() * 4)) == 0;
    }
    // 60 clear frames through push, then 128 frames with the touches addTouches lays out.
    template <class Push, class AddTouches>
    void Prepare(const beamsim::SynthOptions& o, Push&& push, AddTouches&& addTouches)
    {
        beamsim::FrameSynth learn(pattern, o);
        for (int k = 0; k < 60; ++k)
            push(learn.Next());
        beamsim::FrameSynth synth(pattern, o);
        addTouches(synth);
        for (int k = 0; k < 128; ++k)
            frames.push_back(synth.Next());
    }
};

// A set-up rig's frames through its Push, each timed, and the beam count as
// a counter; false (the run skipped) when the engine refused Init.
template <class Setup>
bool TimeFrames(benchmark::State& state, Setup& s)
{
    if (!s.ok) {
        state.SkipWithError("Init failed");
        return false;
    }
    TimeEachFrame(state, s.frames, [&](const beamsim::SynthFrame& f) { s.Push(f); });
    state.counters["beams"] = double(s.pattern.beams.size());
    return true;
}

// The frame into the spare buffer, then Feed and ProcessFrame (engines that
// take the frame from the spare buffer themselves).
template <class Engine>
void FeedSpareAndProcess(panel::engine::EngineContext& ctx, const beamsim::SynthFrame& f)
{
    panel::engine::FrameBuffer& s = *ctx.spareFrame;
    s.timeStamp = f.timeStamp;
    s.status = f.statusWord;
    s.length = uint16_t(f.data.size());
    std::memcpy(s.Bytes(), f.data.data(), f.data.size());
    Engine::Feed(ctx);
    Engine::ProcessFrame(ctx);
}

// Touch tracks in state 3 (following) on an engine's list.
template <class Arena, class Track>
int FollowedTracks(const Arena& arena, const Track* first)
{
    int active = 0;
    for (const Track* t = first; t; t = arena.at(t->next))
        active += t->state == 3;
    return active;
}

} // namespace enginebench
