// The touch engine of one device type as the program runs it, through the
// engine host, starting from a valid scan pattern of the beam simulator and
// frames of discs on it. Empty input runs the valid case; the input spoils it.
//
// Set-up: the first byte picks the work buffer (the size
// the device's ten touches need, or a small exact one so that the arena runs
// out on busy frames); the rest is a list of edits, three bytes each: a
// 16-bit position and a value XOR'ed into the pattern (positions beyond it
// go into the packed settings); position 0xFFFF cuts the pattern to
// value/256 of its length. Then a few valid frames run on whatever the
// engine built.
//
// Frames: one host is loaded once and warmed up on frames
// of three discs until it tracks them; every input starts again from that
// warm state (its work buffer and context copied back), so even a short
// input reaches the tracking stages. The first byte picks how many of the
// following frames run (1 to 4, for type 9 1 to 2; all 8 for an empty
// input); the input changes them as SpoiltFrame.h
// says, the header byte going into the status word's level and the view
// flags, three more bytes into the device words.
//
// Compiled once for every type and kind: each target's entry point (made
// by the build) calls EngineHostFuzz with its own.
#include "EngineHostFuzz.h"
#include "FrameSynth.h"
#include "HostPackedConfig.h"
#include "ScanPatternBuilder.h"
#include "SpoiltFrame.h"
#include "TouchEngineHost.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

using namespace panel::engine;

namespace {

// The target's device type, the same on every call of a run.
uint8_t deviceType = 0;
using Host = TouchEngineHost;

const beamsim::BuiltPattern& Pattern()
{
    static const beamsim::BuiltPattern pattern = [] {
        // A small panel of the type: frames stay cheap, so a run reaches
        // every stage many times over.
        beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Typical(deviceType);
        spec.a = 16;
        spec.b = 12;
        if (spec.groupSize)
            spec.groupSize = 16;
        if (deviceType == 9) {
            // Engine 9 crosses every shadow pair of two views and clips each
            // pair by every other view: three views per axis (the straight
            // one and the type-9 panel's first slanted pair), whole on this
            // panel (on 16 x 12 nodes the builder's five per axis run out of
            // node pairs).
            spec.a = 14;
            spec.b = 10;
            spec.offsets = {0, 3, -3};
        }
        beamsim::BuiltPattern p = beamsim::ScanPatternBuilder(spec).Build();
        // The seed must be one the program takes, or nothing past set-up runs.
        Host host;
        EngineOptions options;
        options.touchLimit = 10;
        if (p.bytes.empty() || !host.LoadScanPattern(p.bytes.data(), p.bytes.size(), &options)) {
            std::fprintf(stderr, "type %d: the simulator's pattern is refused (%s)\n", deviceType,
                         HostResultText(host.LastResult()));
            std::abort();
        }
        return p;
    }();
    return pattern;
}

// Three discs: one still, one crossing the touch area, one coming down
// later; 10 ms apart from 0 ms. Type 7 learns its beams for about 300 ms
// first (a disc down before that is learnt as the panel's own).
std::vector<beamsim::SynthFrame> Scene(int count)
{
    const beamsim::BuiltPattern& p = Pattern();
    beamsim::FrameSynth synth(p);
    const auto at = [&](int num, int den, int16_t origin, int16_t extent) {
        return int16_t(origin + extent * num / den);
    };
    const int16_t radius = int16_t(std::max(60, p.touchWidth / 30));
    const uint32_t down = deviceType == 7 ? 320 : 50, end = uint32_t(10 * count);
    const int16_t x0 = p.touchX, y0 = p.touchY, w = p.touchWidth, h = p.touchHeight;
    synth.AddTouch({1, radius, {{down, at(1, 5, x0, w), at(1, 4, y0, h)}, {end, at(1, 5, x0, w), at(1, 4, y0, h)}}});
    synth.AddTouch({2, radius, {{down, at(1, 4, x0, w), at(2, 3, y0, h)}, {end, at(3, 4, x0, w), at(2, 3, y0, h)}}});
    synth.AddTouch({3, radius, {{down + 200, at(3, 5, x0, w), at(1, 3, y0, h)}, {end, at(2, 3, x0, w), at(1, 3, y0, h)}}});
    std::vector<beamsim::SynthFrame> frames(static_cast<size_t>(count));
    for (auto& f : frames)
        synth.Next(f);
    return frames;
}

// With an input, it also spoils the device words (type 8's masks).
void Run(Host& host, beamsim::SynthFrame& f, fuzzing::RepeatedInput* in = nullptr)
{
    ScanFrame frame;
    beamsim::ToScanFrame(f, frame);
    if (in)
        for (int i = 1; i < 4; ++i)
            frame.header[i] ^= in->Next() * 0x01010101u;
    if (host.FeedFrame(frame))
        host.ProcessFrame();
}

int Setup(const uint8_t* data, size_t size)
{
    // Enough valid frames for most engines to learn the panel.
    static std::vector<beamsim::SynthFrame> valid = Scene(8);
    Host host;
    EngineOptions options;
    options.touchLimit = 10;
    if (size && (data[0] & 1))
        options.workBufferRequest = 12000 + 4 * data[0] * 64; // small: the arena runs out
    std::vector<uint8_t> pattern = Pattern().bytes;
    std::vector<uint8_t> config = DefaultPackedConfig(BindingFor(deviceType).modelLetter);
    for (size_t i = 1; i + 3 <= size; i += 3) {
        const size_t at = size_t(data[i] | data[i + 1] << 8);
        const uint8_t value = data[i + 2];
        if (at == 0xFFFF)
            pattern.resize(pattern.size() * value / 256);
        else if (at < pattern.size())
            pattern[at] ^= value;
        else if (at - pattern.size() < config.size())
            config[at - pattern.size()] ^= value;
    }
    options.packedConfig = std::span<const uint8_t>(config);
    if (!host.LoadScanPattern(pattern.data(), pattern.size(), &options))
        return 0;
    for (size_t i = 0; i + 1 < valid.size(); ++i) {
        beamsim::SynthFrame f = valid[i];
        Run(host, f);
    }
    host.ApplyConfig(std::span<const uint8_t>(config));
    beamsim::SynthFrame f = valid.back();
    Run(host, f);
    return 0;
}

// Frames an input runs from the warm state: few, so a run tries many
// inputs; engine 9's frames cost the most.
size_t MostFrames() { return deviceType == 9 ? 2 : 4; }

// The host after the warm-up, with copies of its work buffer and context to
// start every input from, and the scene's frames that follow.
struct Warm {
    Host host;
    std::vector<uint8_t> buffer;
    EngineContext context;
    std::vector<beamsim::SynthFrame> next;

    Warm()
    {
        const int kWarmFrames = deviceType == 7 ? 80 : 60, kNext = 8;
        EngineOptions options;
        options.touchLimit = 10;
        // Engine 9 refines every pair of a noisy frame against every view
        // until its arena runs out: the base buffer bounds that work.
        if (deviceType == 9)
            options.workBufferRequest = -1;
        const beamsim::BuiltPattern& p = Pattern();
        if (!host.LoadScanPattern(p.bytes.data(), p.bytes.size(), &options))
            std::abort(); // accepted once at start: must be accepted always
        std::vector<beamsim::SynthFrame> scene = Scene(kWarmFrames + kNext);
        for (int i = 0; i < kWarmFrames; ++i)
            Run(host, scene[size_t(i)]);
        next.assign(scene.begin() + kWarmFrames, scene.end());
        buffer.assign(host.WorkBuffer(), host.WorkBuffer() + host.WorkBufferCapacity());
        context = *host.Context();
    }
    // The engine keeps all its state in the work buffer and the context.
    void Restore()
    {
        std::memcpy(host.WorkBuffer(), buffer.data(), buffer.size());
        *host.Context() = context;
    }
};

int Frames(const uint8_t* data, size_t size)
{
    static Warm warm;
    warm.Restore();
    fuzzing::RepeatedInput in(data, size);
    const size_t frames = size ? 1 + in.Next() % MostFrames() : warm.next.size();
    uint32_t stamp = warm.next[0].timeStamp;
    for (size_t i = 0; i < frames; ++i) {
        beamsim::SynthFrame f = warm.next[i];
        const fuzzing::FrameSpoil spoil = fuzzing::SpoilFrame(in, f.data);
        stamp += spoil.step - 10;
        f.timeStamp = stamp;
        f.statusWord ^= uint32_t(spoil.header) << 24;
        f.flags ^= spoil.header;
        Run(warm.host, f, &in);
        stamp += 10;
    }
    return 0;
}

} // namespace

int EngineHostFuzz(uint8_t type, bool setup, const uint8_t* data, size_t size)
{
    deviceType = type;
    return setup ? Setup(data, size) : Frames(data, size);
}
