// Per-frame cost of every bound touch engine through the replay driver (the
// host's FeedFrame and ProcessFrame, as the program runs them) at 0, 1, 5 and
// 10 still touches on the largest typical panel of its type. Reports the
// median and 99th percentile of single frames and the heap allocations per
// frame (every global operator new is counted).
#include "EngineReplay.h"
#include "Scenarios.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
std::atomic<uint64_t> gAllocations{0};
}

void* operator new(std::size_t n)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

beamsim::PatternSpec LargestPanel(uint8_t type)
{
    beamsim::PatternSpec s = beamsim::ScanPatternBuilder::Panel(type);
    if (type == 1) {
        s.a = 200; // 4,076 beams
        s.b = 120;
    }
    return s;
}

void EngineFrame(benchmark::State& state, uint8_t type)
{
    const int touches = int(state.range(0));
    const beamsim::BuiltPattern pattern = beamsim::ScanPatternBuilder(LargestPanel(type)).Build();
    replay::EngineReplay r;
    const int pitch = replay::PatternPitch(pattern);
    beamsim::FrameSynth synth(pattern, replay::SimulatedFrames(7, type == 5 || type == 3 ? 0 : -1));
    for (int k = 0; k < touches; ++k) {
        beamsim::ScriptedTouch t;
        t.id = k + 1;
        t.radius = int16_t(2 * pitch);
        const int16_t x = int16_t(pattern.touchX + pattern.touchWidth * (k + 1) / (touches + 1) + pitch / 3);
        const int16_t y = int16_t(pattern.touchY + pattern.touchHeight * ((3 * k) % 10 + 1) / 11 + pitch / 5);
        t.path = {{600, x, y}, {100000000, x, y}};
        synth.AddTouch(t);
    }
    // Learning and settling frames, then a ring of frames replayed with
    // time stamps that keep running. The scene starts again (engine loaded
    // afresh, the same learning frames) every kRestart frames, outside the
    // timing: a disc held still longer than the settings' dead-contact time
    // (16 s for the type 3 model) is dropped as a dead contact, and the
    // benchmark would time an empty panel.
    constexpr uint64_t kRestart = 1000;
    std::vector<beamsim::SynthFrame> learn(80), frames(64);
    for (beamsim::SynthFrame& g : learn)
        synth.Next(g);
    for (beamsim::SynthFrame& g : frames)
        synth.Next(g);
    panel::engine::ScanFrame sf;
    uint32_t time = learn.front().timeStamp - 10;
    auto restart = [&] {
        if (!r.Load(pattern.bytes))
            return false;
        for (beamsim::SynthFrame& g : learn) {
            beamsim::ToScanFrame(g, sf);
            sf.timeStamp = time += 10;
            r.Step(sf);
        }
        return true;
    };
    if (!restart()) {
        state.SkipWithError(r.Error().c_str());
        return;
    }
    std::vector<double> us;
    us.reserve(1 << 16);
    size_t k = 0;
    uint64_t allocations = 0, frameCount = 0;
    int reported = 0;
    for (auto _ : state) {
        if (frameCount % kRestart == 0 && frameCount) {
            if (!restart()) {
                state.SkipWithError(r.Error().c_str());
                break;
            }
            k = 0;
        }
        beamsim::SynthFrame& g = frames[k++ % frames.size()];
        beamsim::ToScanFrame(g, sf);
        sf.timeStamp = time += 10;
        const uint64_t before = gAllocations.load(std::memory_order_relaxed);
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(r.Step(sf));
        const auto t1 = std::chrono::steady_clock::now();
        allocations += gAllocations.load(std::memory_order_relaxed) - before;
        ++frameCount;
        if (us.size() < us.capacity())
            us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        reported = int(r.Touches().size());
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["median_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
        state.counters["p99_of_10ms"] = us[std::min(us.size() - 1, us.size() * 99 / 100)] / 10000.0;
    }
    state.counters["allocs_per_frame"] = frameCount ? double(allocations) / double(frameCount) : 0;
    state.counters["beams"] = double(pattern.beams.size());
    state.counters["reported"] = reported;
}

void Engine1(benchmark::State& s) { EngineFrame(s, 1); }
void Engine3(benchmark::State& s) { EngineFrame(s, 3); }
void Engine4(benchmark::State& s) { EngineFrame(s, 4); }
void Engine5(benchmark::State& s) { EngineFrame(s, 5); }
void Engine6(benchmark::State& s) { EngineFrame(s, 6); }
void Engine7(benchmark::State& s) { EngineFrame(s, 7); }
void Engine8(benchmark::State& s) { EngineFrame(s, 8); }
void Engine9(benchmark::State& s) { EngineFrame(s, 9); }

BENCHMARK(Engine1)->Arg(0)->Arg(1)->Arg(5)->Arg(10);
BENCHMARK(Engine3)->Arg(0)->Arg(1)->Arg(5)->Arg(10);
BENCHMARK(Engine4)->Arg(0)->Arg(1)->Arg(5)->Arg(10);
BENCHMARK(Engine5)->Arg(0)->Arg(1)->Arg(5)->Arg(10);
BENCHMARK(Engine6)->Arg(0)->Arg(1)->Arg(5)->Arg(10);
BENCHMARK(Engine7)->Arg(0)->Arg(1)->Arg(5)->Arg(10);
BENCHMARK(Engine8)->Arg(0)->Arg(1)->Arg(5)->Arg(10);
BENCHMARK(Engine9)->Arg(0)->Arg(1)->Arg(5)->Arg(10);

} // namespace

BENCHMARK_MAIN();
