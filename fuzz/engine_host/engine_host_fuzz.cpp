// The touch engine of one device type as the program runs it, through the
// engine host, starting from a valid scan pattern of the beam simulator and
// frames of a disc crossing it. Empty input runs that valid case; the input
// spoils it.
//
// Set-up (TF_FUZZ_SETUP 1): the input is a list of edits, three bytes each:
// a 16-bit position and a value XOR'ed into the pattern (positions beyond it
// go into the packed settings); position 0xFFFF cuts the pattern to value/256
// of its length. Then a few valid frames run on whatever the engine built.
//
// Frames (TF_FUZZ_SETUP 0): the input changes the frames as SpoiltFrame.h
// says; the header byte goes into the status word's level.
#include "FrameSynth.h"
#include "HostPackedConfig.h"
#include "ScanPatternBuilder.h"
#include "SpoiltFrame.h"
#include "TouchEngineHost.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

using namespace panel::engine;

namespace {

constexpr uint8_t kType = TF_DEVICE_TYPE;
// Enough valid frames for the engine to report the disc (type 4 after about
// 40 frames with it, type 5 after about 16), few enough for quick runs.
// Type 7 learns its beams for about 300 ms first (a disc down before that
// is learnt as the panel's own): its disc comes down later.
constexpr int kFrames = kType == 4 ? 56 : kType == 5 ? 30 : kType == 7 ? 60 : 24;
constexpr uint32_t kDownMs = kType == 7 ? 320 : 50;
using Host = TouchEngineHost;

const beamsim::BuiltPattern& Pattern()
{
    static const beamsim::BuiltPattern pattern = [] {
        beamsim::BuiltPattern p = beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Typical(kType)).Build();
        // The seed must be one the program takes, or nothing past set-up runs.
        Host host;
        EngineOptions options;
        options.touchLimit = 10;
        if (p.bytes.empty() || !host.LoadScanPattern(p.bytes.data(), p.bytes.size(), &options)) {
            std::fprintf(stderr, "type %d: the simulator's pattern is refused (%s)\n", kType,
                         HostResultText(host.LastResult()));
            std::abort();
        }
        return p;
    }();
    return pattern;
}

std::vector<beamsim::SynthFrame> ValidFrames(int count)
{
    const beamsim::BuiltPattern& p = Pattern();
    beamsim::FrameSynth synth(p);
    const int16_t x0 = int16_t(p.touchX + p.touchWidth / 4), x1 = int16_t(p.touchX + 3 * p.touchWidth / 4);
    const int16_t y = int16_t(p.touchY + p.touchHeight / 2);
    const int16_t radius = int16_t(std::max(60, p.touchWidth / 30));
    synth.AddTouch({1, radius, {{kDownMs, x0, y}, {uint32_t(10 * count), x1, y}}});
    std::vector<beamsim::SynthFrame> frames(static_cast<size_t>(count));
    for (auto& f : frames)
        synth.Next(f);
    return frames;
}

void Run(Host& host, beamsim::SynthFrame& f)
{
    ScanFrame frame;
    beamsim::ToScanFrame(f, frame);
    if (host.FeedFrame(frame))
        host.ProcessFrame();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::vector<beamsim::SynthFrame> valid = ValidFrames(kFrames);
    Host host;
    EngineOptions options;
    options.touchLimit = 10;

#if TF_FUZZ_SETUP
    std::vector<uint8_t> pattern = Pattern().bytes;
    std::vector<uint8_t> config = DefaultPackedConfig(BindingFor(kType).modelLetter);
    for (size_t i = 0; i + 3 <= size; i += 3) {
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
    for (int i = 0; i < 6; ++i) {
        beamsim::SynthFrame f = valid[size_t(10 + i)];
        Run(host, f);
    }
    host.ApplyConfig(std::span<const uint8_t>(config));
    beamsim::SynthFrame f = valid[20];
    Run(host, f);
#else
    const beamsim::BuiltPattern& p = Pattern();
    if (!host.LoadScanPattern(p.bytes.data(), p.bytes.size(), &options))
        std::abort(); // accepted once at start: must be accepted always
    fuzzing::RepeatedInput in(data, size);
    uint32_t stamp = valid[0].timeStamp;
    for (beamsim::SynthFrame f : valid) {
        const fuzzing::FrameSpoil spoil = fuzzing::SpoilFrame(in, f.data);
        stamp += spoil.step;
        f.timeStamp = stamp;
        f.statusWord ^= uint32_t(spoil.header) << 24;
        Run(host, f);
    }
#endif
    return 0;
}
