// Per-frame cost of every bound touch engine through the replay driver (the
// host's FeedFrame and ProcessFrame, as the program runs them) at 0, 1, 5 and
// 10 still touches, on the type's acceptance panel (EngineN) and on its
// largest typical panel (EngineNLarge). Reports the median and 99th
// percentile of single frames, their share of the 10 ms frame period and the
// heap allocations per frame (every global operator new is counted).
#include "BenchScene.h"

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

void EngineFrame(benchmark::State& state, uint8_t type, bool largest)
{
    const int touches = int(state.range(0));
    benchscene::Scene scene = benchscene::Make(type, touches, largest);
    const beamsim::BuiltPattern& pattern = scene.pattern;
    replay::EngineReplay r;
    // Learning and settling frames, then a ring of frames replayed with
    // time stamps that keep running. The scene starts again (engine loaded
    // afresh, the same learning frames) every kRestart frames, outside the
    // timing: a disc held still longer than the settings' dead-contact time
    // (16 s for the type 3 model) is dropped as a dead contact, and the
    // benchmark would time an empty panel.
    constexpr uint64_t kRestart = 1000;
    std::vector<beamsim::SynthFrame>& learn = scene.learn;
    std::vector<beamsim::SynthFrame>& frames = scene.frames;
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
        // Percent of the device's 10 ms frame period.
        state.counters["p99_pct_of_frame"] = us[std::min(us.size() - 1, us.size() * 99 / 100)] / 100.0;
    }
    state.counters["allocs_per_frame"] = frameCount ? double(allocations) / double(frameCount) : 0;
    state.counters["beams"] = double(pattern.beams.size());
    state.counters["reported"] = reported;
}

template <uint8_t Type, bool Largest>
void Engine(benchmark::State& s)
{
    EngineFrame(s, Type, Largest);
}

BENCHMARK(Engine<1, false>)->Name("Engine1")->Arg(0)->Arg(1)->Arg(5)->Arg(10);
BENCHMARK(Engine<3, false>)->Name("Engine3")->Arg(0)->Arg(1)->Arg(5)->Arg(10);
BENCHMARK(Engine<4, false>)->Name("Engine4")->Arg(0)->Arg(1)->Arg(5)->Arg(10);
BENCHMARK(Engine<5, false>)->Name("Engine5")->Arg(0)->Arg(1)->Arg(5)->Arg(10);
BENCHMARK(Engine<6, false>)->Name("Engine6")->Arg(0)->Arg(1)->Arg(5)->Arg(10);
BENCHMARK(Engine<7, false>)->Name("Engine7")->Arg(0)->Arg(1)->Arg(5)->Arg(10);
BENCHMARK(Engine<8, false>)->Name("Engine8")->Arg(0)->Arg(1)->Arg(5)->Arg(10);
BENCHMARK(Engine<9, false>)->Name("Engine9")->Arg(0)->Arg(1)->Arg(5)->Arg(10);
// The largest typical panels where they differ from the acceptance panels
// (types 3 to 6 and 9: the acceptance panel is the largest their views make).
BENCHMARK(Engine<1, true>)->Name("Engine1Large")->Arg(0)->Arg(1)->Arg(5)->Arg(10);
BENCHMARK(Engine<7, true>)->Name("Engine7Large")->Arg(0)->Arg(1)->Arg(5)->Arg(10);
BENCHMARK(Engine<8, true>)->Name("Engine8Large")->Arg(0)->Arg(1)->Arg(5)->Arg(10);

} // namespace

BENCHMARK_MAIN();
