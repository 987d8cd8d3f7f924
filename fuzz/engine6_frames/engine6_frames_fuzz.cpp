// Frames from the device into TouchEngine6, fed as the host feeds type 6:
// a valid pattern (the simulator's beams in the engine's view layout) and
// frames of a disc crossing it, spoilt by the input. Empty input runs the
// valid case. The input, repeated as needed, changes forty frames: per frame
// a time-step byte, a view-flags byte, then one byte XOR'ed into each level;
// a time step of 0xFF cuts the frame's length to the next byte. Lengths
// beyond the engine's frame buffer are refused, as the host refuses them.
#include "Engine6Pattern.h"
#include "FrameSynth.h"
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
    synth.AddTouch({1, 15, {{50, int16_t(p.built.touchWidth / 4), y}, {400, int16_t(3 * p.built.touchWidth / 4), y}}});
    std::vector<beamsim::SynthFrame> frames;
    for (int i = 0; i < 40; ++i)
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
    size_t pos = 0;
    auto next = [&]() -> uint8_t { return size ? data[pos++ % size] : 0; };
    uint32_t stamp = valid[0].timeStamp;
    for (beamsim::SynthFrame f : valid) {
        const uint8_t step = next();
        stamp += 10 + step;
        const uint8_t views = uint8_t(0xFF ^ next());
        for (uint8_t& level : f.data)
            level ^= next();
        if (step == 0xFF)
            f.data.resize(std::min<size_t>(f.data.size(), next()));
        if (f.data.size() > e.state().bufferBeams)
            continue;
        e.Feed(f.data, stamp, views);
        panel::engine::TouchEngine6::ProcessFrame(e.ctx);
    }
    return 0;
}
