// Frames from the device into TouchEngine6, fed as the host feeds type 6:
// a valid pattern (the simulator's beams in the engine's view layout) and
// frames of a disc crossing it, spoilt by the input. Empty input runs the
// valid case. The input changes 24 frames as SpoiltFrame.h says; the
// header byte goes into the frame's view flags. Lengths beyond the engine's
// frame buffer are refused, as the host refuses them.
#include "Engine6Pattern.h"
#include "FrameSynth.h"
#include "SpoiltFrame.h"
#include "TouchEngine6.h"

#include <algorithm>
#include <vector>

using namespace engine6test;

namespace {

const Pattern& SeedPattern()
{
    static const Pattern p = [] {
        Spec s;
        s.nx = 40;
        s.ny = 24;
        s.views = {{1, 1, 0, 1}, {1, 2, 3, 2}, {1, 3, -3, 4}, {2, 4, 0, 0x10}, {2, 5, 3, 0x20}, {2, 6, -3, 0x40}};
        return MakePattern(s);
    }();
    return p;
}

std::vector<beamsim::SynthFrame> ValidFrames()
{
    const Pattern& p = SeedPattern();
    beamsim::FrameSynth synth(p.built);
    const int16_t y = int16_t(p.built.touchHeight / 2);
    synth.AddTouch({1, 15, {{50, int16_t(p.built.touchWidth / 4), y}, {220, int16_t(3 * p.built.touchWidth / 4), y}}});
    std::vector<beamsim::SynthFrame> frames;
    for (int i = 0; i < 24; ++i)
        frames.push_back(synth.Next());
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<beamsim::SynthFrame> valid = ValidFrames();
    Engine e(SeedPattern().bytes);
    if (e.result != 0 || !e.ctx.state)
        __builtin_trap(); // the seed must be one the engine takes
    fuzzing::RepeatedInput in(data, size);
    uint32_t stamp = valid[0].timeStamp;
    for (beamsim::SynthFrame f : valid) {
        const fuzzing::FrameSpoil spoil = fuzzing::SpoilFrame(in, f.data);
        stamp += spoil.step;
        if (f.data.size() > e.state().bufferBeams)
            continue;
        e.Feed(f.data, stamp, uint8_t(0xFF ^ spoil.header));
        panel::engine::engine6::TouchEngine6::ProcessFrame(e.ctx);
    }
    return 0;
}
