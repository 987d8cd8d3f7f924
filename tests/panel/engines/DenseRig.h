// Dense scan patterns for the engines that read their views entry by entry
// (types 7 and 9), and such a pattern loaded into the product host with
// frames from the beam simulator: shared by the engines' tests and benchmarks.
#pragma once

#include "FrameSynth.h"
#include "ScanPatternBuilder.h"
#include "TouchEngineHost.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

namespace densetest {

struct DenseView {
    int list;   // 0: X views (types 1..3), 1: Y views (4..6)
    int type;
    int shift;  // pitches the second end lies on from the first
};

// The built pattern with dense views, as the engines read them: each entry
// one pitch on from the last at both ends. Sections 1 and 2 and the zone
// cells stay the builder's; the view part and the beam lines are replaced.
// An entry's position is the low edge of its beam's band, so the beam line
// lies half a pitch above it.
inline beamsim::BuiltPattern WithDenseViews(beamsim::BuiltPattern p, const std::vector<DenseView>& plan)
{
    std::vector<uint8_t>& b = p.bytes;
    auto s16 = [&](size_t at) { return int16_t(b[at] | b[at + 1] << 8); };
    const size_t g = p.section3 + 4;
    const int pitch = b[g + 1];
    const int bx0 = s16(g + 4), bx1 = s16(g + 6), by0 = s16(g + 8), by1 = s16(g + 10);
    const int ax0 = s16(g + 12), ax1 = s16(g + 14), ay0 = s16(g + 16), ay1 = s16(g + 18);
    const uint16_t beamCount = uint16_t(b[p.viewPart] | b[p.viewPart + 1] << 8);
    std::vector<uint8_t> views;
    auto u16 = [&](int v) { views.push_back(uint8_t(v)); views.push_back(uint8_t(v >> 8)); };
    std::vector<beamsim::BeamSegment> lines(beamCount, beamsim::BeamSegment{0, 0, 0, 0});
    u16(beamCount);
    uint8_t counts[2] = {0, 0};
    for (const DenseView& v : plan)
        ++counts[v.list];
    views.push_back(counts[0]);
    views.push_back(counts[1]);
    int next = 0;
    for (int list = 0; list < 2; ++list) {
        for (const DenseView& v : plan) {
            if (v.list != list)
                continue;
            const bool x = list == 0;
            const int lo = x ? ax0 : ay0, n = ((x ? ax1 : ay1) - lo) / pitch;
            const int first = v.shift < 0 ? -v.shift : 0, count = n - std::abs(v.shift);
            views.push_back(0);
            views.push_back(uint8_t(v.type));
            views.push_back(0);
            views.push_back(0);
            u16(lo + first * pitch);
            u16(lo + (first + v.shift) * pitch);
            u16(0xFFFE);
            for (int k = 0; k < count && next < beamCount; ++k, ++next) {
                u16(next);
                const int a = lo + (first + k) * pitch + pitch / 2, bb = a + v.shift * pitch;
                lines[next] = x ? beamsim::BeamSegment{int16_t(a), int16_t(by0), int16_t(bb), int16_t(by1)}
                                : beamsim::BeamSegment{int16_t(bx1), int16_t(a), int16_t(bx0), int16_t(bb)};
            }
            u16(0xFFFF);
        }
    }
    b.resize(p.viewPart);
    b.insert(b.end(), views.begin(), views.end());
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(v >> (8 * i));
    };
    put32(2, uint32_t(b.size()));
    put32(26, uint32_t(b.size() - p.section3));
    p.beams = lines;
    return p;
}

// A packed settings record: fixed part, CalRects, TouchRects, tagged items,
// exactly as the writer makes it (nothing after the last item).
struct PackedSettings {
    uint8_t grade = 0;
    uint8_t smooth = 0;
    uint32_t fun = 0;
    uint16_t minSize = 0, maxSize = 0;
    std::vector<std::vector<uint8_t>> calRects;    // 60 bytes each
    std::vector<std::vector<uint8_t>> touchRects;  // 9 bytes each
    std::vector<uint8_t> items;

    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> b(28, 0);
        auto put16 = [&](size_t at, uint16_t v) {
            b[at] = uint8_t(v);
            b[at + 1] = uint8_t(v >> 8);
        };
        b[2] = 0xB2;
        for (int i = 0; i < 4; ++i)
            b[4 + i] = uint8_t(fun >> (8 * i));
        b[10] = grade;
        put16(12, maxSize);
        put16(14, minSize);
        b[24] = smooth;
        b[25] = uint8_t(calRects.size());
        b[26] = uint8_t(touchRects.size());
        for (const auto& c : calRects)
            b.insert(b.end(), c.begin(), c.end());
        for (const auto& t : touchRects)
            b.insert(b.end(), t.begin(), t.end());
        b.insert(b.end(), items.begin(), items.end());
        put16(0, uint16_t(b.size()));
        return b;
    }
};

// A pattern and packed settings loaded into the product host.
struct HostRig {
    HostRig(beamsim::BuiltPattern p, std::vector<uint8_t> config, uint8_t touchLimit)
        : pattern(std::move(p)), configBytes(std::move(config))
    {
        panel::engine::EngineOptions o;
        o.touchLimit = touchLimit;
        o.packedConfig = std::span<const uint8_t>(configBytes);
        loaded = host.LoadScanPattern(pattern.bytes.data(), pattern.bytes.size(), &o);
    }
    // The synthesiser's next frame through the host's feed and ProcessFrame;
    // false when the host refuses the frame.
    bool Step(beamsim::FrameSynth& synth)
    {
        synth.Next(frame);
        beamsim::ToScanFrame(frame, scan);
        if (!host.FeedFrame(scan))
            return false;
        host.ProcessFrame();
        return true;
    }

    beamsim::BuiltPattern pattern;
    std::vector<uint8_t> configBytes;
    panel::engine::TouchEngineHost host;
    bool loaded = false;
    beamsim::SynthFrame frame;
    panel::engine::ScanFrame scan;
};

} // namespace densetest
