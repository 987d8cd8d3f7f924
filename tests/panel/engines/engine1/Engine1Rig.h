// A type 1 engine on a beam-simulator pattern, driven the way the host
// drives it (Init, frame copy into the spare buffer, Feed, ProcessFrame).
#pragma once

#include "FrameSynth.h"
#include "HostPackedConfig.h"
#include "ScanPatternBuilder.h"
#include "TouchEngine1.h"

#include <cstring>
#include <vector>

namespace engine1test {

using namespace panel::engine;
using namespace panel::engine::engine1;

struct Rig {
    beamsim::BuiltPattern pattern;
    std::vector<uint8_t> config;
    std::vector<uint32_t> work;
    EngineContext ctx;

    explicit Rig(beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Typical(1), uint32_t workBytes = 46080)
        : pattern(beamsim::ScanPatternBuilder(spec).Build()), config(DefaultPackedConfig('X')),
          work(workBytes / 4, 0x0F0F0F0Fu)
    {
        ctx.touchLimit = 10;
        // The model defaults smooth the output; the tests see raw positions
        // unless they ask for smoothing (SmoothQuality, byte 24).
        config[24] = 0;
    }

    uint8_t Init()
    {
        ctx.scanPattern = pattern.bytes.data();
        ctx.scanPatternLength = uint32_t(pattern.bytes.size());
        ctx.packedConfig = config.data();
        ctx.packedConfigLength = uint32_t(config.size());
        std::fill(work.begin(), work.end(), 0x0F0F0F0Fu);
        return TouchEngine1::Init(ctx, reinterpret_cast<uint8_t*>(work.data()), int32_t(work.size() * 4));
    }
    TouchEngine1State& St() { return *static_cast<TouchEngine1State*>(ctx.state); }

    // One frame through Feed and ProcessFrame; the output of the frame before.
    uint8_t Push(const beamsim::SynthFrame& f)
    {
        FrameBuffer& s = *ctx.spareFrame;
        s.timeStamp = f.timeStamp;
        s.status = f.statusWord;
        s.length = uint16_t(f.data.size());
        std::memcpy(s.Bytes(), f.data.data(), f.data.size());
        TouchEngine1::Feed(ctx);
        return TouchEngine1::ProcessFrame(ctx);
    }

    ScanView* XView(int i)
    {
        ScanView* v = St().arena->at(St().firstXView);
        while (v && i--)
            v = St().arena->at(v->next);
        return v;
    }
    ScanView* YView(int i)
    {
        ScanView* v = St().arena->at(St().firstYView);
        while (v && i--)
            v = St().arena->at(v->next);
        return v;
    }
    uint16_t Beam(const ScanView& v, int k) const
    {
        const uint8_t* p = pattern.bytes.data() + v.firstEntry + 2 * k;
        return uint16_t((p[0] | p[1] << 8) & 0x3FFF);
    }
};

// Levels at every beam's clear level, all views' groups active.
inline beamsim::SynthOptions Options(uint64_t seed = 1)
{
    beamsim::SynthOptions o;
    o.seed = seed;
    o.statusWord = 0xFFFFFFFEu;
    return o;
}

} // namespace engine1test
