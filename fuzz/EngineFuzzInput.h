// Fuzz input for the touch engines: the bytes repeat as a stream; the first
// ones edit a copy of a valid scan pattern and of the packed settings (each
// edit a 16-bit offset and the byte written there, the settings cut to a
// length), the rest make frames.
#pragma once

#include "EngineRig.h"
#include "ScanPatternBuilder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace enginefuzz {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    uint8_t Next() { return data[pos++ % size]; }

    // Up to 7 edits of the pattern, a settings length of 28..283 bytes and
    // up to 7 edits of the settings.
    void Mutate(std::vector<uint8_t>& pattern, std::vector<uint8_t>& config)
    {
        const int n = Next() % 8, m = Next() % 8;
        for (int i = 0; i < n; ++i) {
            const size_t at = (size_t(Next()) | size_t(Next()) << 8) % pattern.size();
            pattern[at] = Next();
        }
        config.resize(28 + Next(), 0);
        for (int i = 0; i < m; ++i) {
            const size_t at = (size_t(Next()) | size_t(Next()) << 8) % config.size();
            config[at] = Next();
        }
    }
    // Long time steps learn in a few frames (the timer step grows with them).
    int FrameCount() { return 4 + Next() % 24; }
};

// The typical pattern of an engine type with beams fanning 6 nodes, the
// most slanted views first.
inline beamsim::BuiltPattern SlantedPattern(int type)
{
    beamsim::PatternSpec s = beamsim::ScanPatternBuilder::Typical(type);
    s.fan = 6;
    s.widestViewsFirst = true;
    return beamsim::ScanPatternBuilder(s).Build();
}

// Engine E's Init over a pattern and settings, in a work buffer of the given
// size filled with a marker (a small one lets the arena run out).
template <class E>
struct Started {
    std::vector<uint32_t> work;
    panel::engine::EngineContext c;
    uint8_t result;

    Started(const std::vector<uint8_t>& pattern, const std::vector<uint8_t>& config, size_t workBytes)
        : work(workBytes / 4, 0x0F0F0F0Fu), c(beamsim::EngineContextFor(pattern, config))
    {
        result = E::Init(c, reinterpret_cast<uint8_t*>(work.data()), int32_t(work.size() * 4));
    }
    // Results from 100 up are warnings: the engine runs.
    bool Running() const { return (result == 0 || result >= 100) && c.state; }

    // The frame's levels from next() into the spare buffer (its other fields
    // set by the caller), then Feed and ProcessFrame.
    template <class Next>
    void FeedSpare(size_t beams, Next&& next)
    {
        panel::engine::FrameBuffer& s = *c.spareFrame;
        s.length = uint16_t(beams);
        for (size_t i = 0; i < beams; ++i)
            s.Bytes()[i] = next();
        E::Feed(c);
        E::ProcessFrame(c);
    }
};

// Engine E over the input's edits of a valid pattern and settings, in a
// work buffer of `workBytes`, then as many frames as the input says: each
// frame's time step first, then `frame(in, e, stamp)` feeds and runs it.
// Nothing when the input is too short or Init refuses.
template <class E, class Frame>
void RunEdited(const uint8_t* data, size_t size, const std::vector<uint8_t>& pattern,
               const std::vector<uint8_t>& defaults, size_t workBytes, Frame&& frame)
{
    if (size < 3)
        return;
    Input in{data, size};
    std::vector<uint8_t> p = pattern;
    std::vector<uint8_t> config = defaults;
    in.Mutate(p, config);
    Started<E> e(p, config, workBytes);
    if (!e.Running())
        return;
    uint32_t stamp = 1000;
    const int frames = in.FrameCount();
    for (int f = 0; f < frames; ++f) {
        stamp += in.Next();
        frame(in, e, stamp);
    }
}

} // namespace enginefuzz
