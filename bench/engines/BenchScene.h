// The scenes the engine benchmarks time: still discs of radius two pitches
// placed by fractions of the touch area on a type's panel, learning frames
// first, then a ring of frames. Shared by bench_engines and the scene dump
// that checks a speed change keeps every engine's output.
#pragma once

#include "EngineReplay.h"
#include "Scenarios.h"

#include <vector>

namespace benchscene {

// The acceptance panel of the type, or with `largest` the largest typical
// panel of it (type 1 and 2: 200 x 120 nodes, 4,076 beams; types 7 and 8
// run on the same panel; the other types' panels are fixed by their views).
inline beamsim::PatternSpec Panel(uint8_t type, bool largest)
{
    beamsim::PatternSpec s = beamsim::ScanPatternBuilder::Panel(type);
    if (largest && (type == 1 || type == 2 || type == 7 || type == 8)) {
        s.a = 200;
        s.b = 120;
    }
    return s;
}

struct Scene {
    beamsim::BuiltPattern pattern;
    std::vector<beamsim::SynthFrame> learn, frames;
};

inline Scene Make(uint8_t type, int touches, bool largest, size_t ring = 64)
{
    Scene sc{beamsim::ScanPatternBuilder(Panel(type, largest)).Build(), {}, {}};
    const beamsim::BuiltPattern& pattern = sc.pattern;
    beamsim::FrameSynth synth(pattern, replay::SimulatedFrames(7, type == 5 || type == 3 ? 0 : -1));
    replay::AddSpreadDiscs(synth, pattern, touches, 600);
    sc.learn.resize(80);
    sc.frames.resize(ring);
    for (beamsim::SynthFrame& g : sc.learn)
        synth.Next(g);
    for (beamsim::SynthFrame& g : sc.frames)
        synth.Next(g);
    return sc;
}

} // namespace benchscene
