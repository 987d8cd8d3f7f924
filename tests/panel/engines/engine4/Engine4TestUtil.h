// Shared fixture of the type-4 engine tests: a built pattern, its packed
// settings and a work buffer.
#pragma once

#include "FrameSynth.h"
#include "HostPackedConfig.h"
#include "ScanPattern.h"
#include "ScanPatternBuilder.h"
#include "TouchEngine4.h"

#include <gtest/gtest.h>

#include <vector>

namespace e4test {

using namespace panel::engine;

struct Rig {
    beamsim::BuiltPattern pattern;
    std::vector<uint8_t> config;
    std::vector<uint32_t> buffer; // 4-aligned work buffer
    EngineContext c;

    // A frame of 128 x 60 nodes: enough entries per view for the run tests.
    static beamsim::PatternSpec Spec() {
        beamsim::PatternSpec s = beamsim::ScanPatternBuilder::Typical(4);
        s.a = 128;
        s.b = 60;
        return s;
    }
    explicit Rig(beamsim::PatternSpec spec = Spec())
        : pattern(beamsim::ScanPatternBuilder(spec).Build()), config(DefaultPackedConfig('K')) {
        CopyCandidateRects();
    }

    // The simulator writes each cell's touch rectangle only; the engine
    // tests its candidates against the candidate rectangle before it.
    void CopyCandidateRects() {
        uint8_t* s3 = pattern.bytes.data() + pattern.section3;
        const uint8_t* geo = s3 + 4;
        uint8_t* cells = s3 + 4 + s3[1] + 346;
        const uint32_t n = uint32_t(geo[28]) * geo[29];
        if (n > 128)
            return;
        for (uint32_t i = 0; i < n; ++i)
            std::memcpy(cells + 32 * i + 16, cells + 32 * i + 24, 8);
    }

    uint8_t Init(int32_t size = 46080, uint8_t touchLimit = 10) {
        buffer.assign(size / 4 + 1, 0x0F0F0F0F);
        c = EngineContext{};
        c.touchLimit = touchLimit;
        c.scanPattern = pattern.bytes.data();
        c.scanPatternLength = uint32_t(pattern.bytes.size());
        c.packedConfig = config.data();
        c.packedConfigLength = uint32_t(config.size());
        return TouchEngine4::Init(c, reinterpret_cast<uint8_t*>(buffer.data()), size);
    }
    e4::State& st() { return *static_cast<e4::State*>(c.state); }
    e4::Engine engine() { return e4::Engine(st()); }

    // Host's share of a frame: copy into the spare buffer, then Feed.
    void Feed(const beamsim::SynthFrame& f) {
        FrameBuffer& s = *c.spareFrame;
        s.timeStamp = f.timeStamp;
        s.length = uint16_t(f.data.size());
        s.flags = f.flags;
        s.status = 0xFFFFFFFF;
        s.deviceWords[0] = s.deviceWords[1] = s.deviceWords[2] = 0xFFFFFFFF;
        std::memcpy(s.Bytes(), f.data.data(), f.data.size());
        TouchEngine4::Feed(c);
    }
};

} // namespace e4test
