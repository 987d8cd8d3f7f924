// ProcessFrame of TouchEngine6 (with Feed) on synthesised frames of a
// 160 × 90 beam frame with three views per axis, after the beams learned.
#include "Engine6Pattern.h"

#include "TouchEngine6Group.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace engine6test;
using namespace panel::engine;
using namespace panel::engine::engine6;

namespace {

Spec BenchSpec() {
    Spec s;
    s.nx = 160;
    s.ny = 90;
    s.views = {{1, 1, 0, 1}, {1, 2, 6, 2}, {1, 3, -6, 4}, {2, 4, 0, 0x10}, {2, 5, 6, 0x20}, {2, 6, -6, 0x40}};
    return s;
}

// Touches on a 5 × 2 grid move out and back in 2 s, so the 200 frames
// replay as one continuous motion; time stamps keep advancing. Median and
// p99 of the single frames are reported as counters (µs).
void ProcessFrame(benchmark::State& st) {
    const int touches = int(st.range(0));
    const Pattern p = MakePattern(BenchSpec());
    Engine e(p.bytes);
    beamsim::FrameSynth synth(p.built, beamsim::SynthOptions{});
    uint32_t time = 1000;
    for (int i = 0; i < 40; ++i) {
        beamsim::SynthFrame f = synth.Next();
        e.Feed(f.data, time += 10);
        TouchEngine6::ProcessFrame(e.ctx);
    }
    const uint32_t start = 400;
    for (int t = 0; t < touches; ++t) {
        const int16_t x = int16_t(200 + 300 * (t % 5)), y = int16_t(200 + 450 * (t / 5));
        synth.AddTouch({t + 1, 15, {{start, x, y}, {start + 1000, int16_t(x + 150), int16_t(y + 200)},
                                    {start + 2000, x, y}, {start + 1000000, x, y}}});
    }
    std::vector<beamsim::SynthFrame> frames;
    for (int i = 0; i < 240; ++i)
        frames.push_back(synth.Next());
    frames.erase(frames.begin(), frames.begin() + 40);  // the touches are down
    size_t k = 0;
    int regions = 0;
    std::vector<double> us;
    us.reserve(size_t(st.max_iterations));
    for (auto _ : st) {
        const beamsim::SynthFrame& f = frames[k];
        k = (k + 1) % frames.size();
        const auto t0 = std::chrono::steady_clock::now();
        e.Feed(f.data, time += 10);
        regions += TouchEngine6::ProcessFrame(e.ctx) == 0;
        const auto t1 = std::chrono::steady_clock::now();
        const double d = std::chrono::duration<double>(t1 - t0).count();
        st.SetIterationTime(d);
        us.push_back(d * 1e6);
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        st.counters["median_us"] = us[us.size() / 2];
        st.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
    int reported = 0;
    for (TouchTrack* t = e.arena().at(e.state().touches); t; t = e.arena().at(t->next))
        reported += t->state == 3;
    st.counters["beams"] = double(e.state().beamCount);
    st.counters["reported_touches"] = reported;
    st.counters["frames_with_regions"] = benchmark::Counter(double(regions), benchmark::Counter::kAvgIterations);
}
BENCHMARK(ProcessFrame)->Arg(0)->Arg(1)->Arg(5)->Arg(10)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
