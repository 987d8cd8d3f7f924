// Engine benchmarks that go through the product host: the pattern loaded
// with a touch limit of 10, frames fed 10 ms apart.
#pragma once

#include "FrameSynth.h"
#include "TouchEngineHost.h"

#include <benchmark/benchmark.h>

namespace enginebench {

struct HostFeeder {
    panel::engine::TouchEngineHost host;
    panel::engine::ScanFrame scan;
    uint32_t time = 1000;

    // False (and the benchmark skipped) when the host refuses the pattern.
    bool Load(benchmark::State& state, const beamsim::BuiltPattern& pattern)
    {
        panel::engine::EngineOptions o;
        o.touchLimit = 10;
        if (host.LoadScanPattern(pattern.bytes.data(), pattern.bytes.size(), &o))
            return true;
        state.SkipWithError("load failed");
        return false;
    }
    void Feed(beamsim::SynthFrame& f)
    {
        beamsim::ToScanFrame(f, scan);
        scan.timeStamp = time += 10;
        host.FeedFrame(scan);
    }
    // Learning frames without touches.
    void Learn(const beamsim::BuiltPattern& pattern, int frames)
    {
        beamsim::FrameSynth quiet(pattern);
        beamsim::SynthFrame f;
        for (int i = 0; i < frames; ++i) {
            quiet.Next(f);
            Feed(f);
            host.ProcessFrame();
        }
    }
};

} // namespace enginebench
