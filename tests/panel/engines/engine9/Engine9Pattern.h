// Dense type-9 scan patterns for the engine's tests and benchmark.
#pragma once

#include "ScanPatternBuilder.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace engine9test {

// A type-9 pattern whose views are dense, as the engine reads them: each
// entry one pitch on from the last on both sides. Sections 1 and 2 come from
// the builder; the view part of section 3 and the beam lines are replaced:
// straight views (types 1, 4) and views slanted by one pitch either way
// (types 2, 3, 5, 6) by `slant` pitches. An entry's position is the low edge of its beam's
// band, so the beam line lies half a pitch above it.
inline beamsim::BuiltPattern DensePattern(int slant = 1, beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Typical(9))
{
    if (spec.fan < 0)
        spec.fan = 1; // 176 beams in sections 1 and 2
    beamsim::BuiltPattern p = beamsim::ScanPatternBuilder(spec).Build();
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
    views.push_back(3);
    views.push_back(3);
    int next = 0;
    for (int list = 0; list < 2; ++list) {
        const bool x = list == 0;
        const int lo = x ? ax0 : ay0, n = ((x ? ax1 : ay1) - lo) / pitch;
        for (int shift : {0, slant, -slant}) {
            const int type = (x ? 1 : 4) + (shift > 0 ? 1 : shift < 0 ? 2 : 0);
            const int first = shift < 0 ? -shift : 0, count = n - std::abs(shift);
            views.push_back(0);
            views.push_back(uint8_t(type));
            views.push_back(0);
            views.push_back(0);
            u16(lo + first * pitch);
            u16(lo + (first + shift) * pitch);
            u16(0xFFFE);
            for (int k = 0; k < count && next < beamCount; ++k, ++next) {
                u16(next);
                const int a = lo + (first + k) * pitch + pitch / 2, bb = a + shift * pitch;
                lines[next] = x ? beamsim::BeamSegment{int16_t(a), int16_t(by0), int16_t(bb), int16_t(by1)}
                                : beamsim::BeamSegment{int16_t(bx1), int16_t(a), int16_t(bx0), int16_t(bb)};
            }
            u16(0xFFFF);
        }
    }
    b.resize(p.viewPart);
    b.insert(b.end(), views.begin(), views.end());
    auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i)); };
    put32(2, uint32_t(b.size()));
    put32(26, uint32_t(b.size() - p.section3));
    p.beams = lines;
    return p;
}

} // namespace engine9test
