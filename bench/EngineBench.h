// Shared parts of the engine benchmarks: touches laid out over the touch
// area and per-frame timing (median and 99th percentile as counters).
#pragma once

#include "FrameSynth.h"
#include "ScanPatternBuilder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

} // namespace enginebench
