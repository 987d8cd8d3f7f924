// Shared fixture of the type-4 engine tests: a built pattern, its packed
// settings and a work buffer.
#pragma once

#include "FrameSynth.h"
#include "HostPackedConfig.h"
#include "ScanPattern.h"
#include "ScanPatternBuilder.h"
#include "TouchEngine4.h"


#include <algorithm>
#include <vector>

namespace engine4test {

using namespace panel::engine;
using namespace panel::engine::engine4;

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
        if (!pattern.bytes.empty()) {
            CopyCandidateRects();
            SideEntries();
        }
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

    // The simulator writes each encoded entry as its beam's two end points.
    // The engine reads the part of side 1 (S1..E1) and of side 2 (S2..E2)
    // that the entry's beam stands for, with reach bytes: X views have side 1
    // at the smaller y, Y views at the larger x. The simulator's beams lie
    // several pitches apart, so each entry takes the sides up to halfway to
    // its neighbours, and its edges may move half that into it.
    void SideEntries() {
        uint8_t* vp = pattern.bytes.data() + pattern.viewPart;
        uint32_t pos = 4;
        for (int i = 0, n = vp[2] + vp[3]; i < n; ++i) {
            const uint8_t type = vp[pos + 1];
            std::vector<uint8_t*> entries;
            uint32_t q = pos + 20;
            for (; ReadU16(vp + q + 14) != 0xFFFF; q += 16)
                entries.push_back(vp + q);
            pos = q + 16;
            if (type > 6)
                continue;
            std::vector<int> p1, p2;
            for (uint8_t* e : entries) {
                const beamsim::BeamSegment& seg = pattern.beams[ReadU16(e + 14)];
                const bool firstOnSide1 = type <= 3 ? seg.y0 < seg.y1 : seg.x0 > seg.x1;
                const int a0 = type <= 3 ? seg.x0 : seg.y0, a1 = type <= 3 ? seg.x1 : seg.y1;
                p1.push_back(firstOnSide1 ? a0 : a1);
                p2.push_back(firstOnSide1 ? a1 : a0);
            }
            const size_t m = entries.size();
            auto half = [&](const std::vector<int>& p, size_t k, bool before) {
                if (m == 1)
                    return 32;
                if (before)
                    return k > 0 ? (p[k] - p[k - 1]) / 2 : (p[1] - p[0]) / 2;
                return k + 1 < m ? (p[k + 1] - p[k]) / 2 : (p[m - 1] - p[m - 2]) / 2;
            };
            for (size_t k = 0; k < m; ++k) {
                uint8_t* e = entries[k];
                const int b1 = half(p1, k, true), f1 = half(p1, k, false), b2 = half(p2, k, true), f2 = half(p2, k, false);
                WriteU16(e + 0, uint16_t(p1[k] - b1));
                WriteU16(e + 2, uint16_t(p2[k] - b2));
                WriteU16(e + 4, uint16_t(p1[k] + f1));
                WriteU16(e + 6, uint16_t(p2[k] + f2));
                e[8] = uint8_t(std::clamp((b1 + f1) / 2, 1, 255));
                e[9] = uint8_t(std::clamp((b2 + f2) / 2, 1, 255));
                e[10] = e[8];
                e[11] = e[9];
            }
        }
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
    engine4::State& st() { return *static_cast<engine4::State*>(c.state); }
    engine4::Engine engine() { return engine4::Engine(st()); }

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

} // namespace engine4test
