// A type-9 engine behind the product host, fed by the beam simulator.
#pragma once

#include "FrameSynth.h"
#include "ScanPatternBuilder.h"
#include "TouchEngine9.h"
#include "TouchEngineHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace engine9test {

using panel::engines::engine9::State;
using panel::engines::engine9::TouchEngine9;
using panel::engines::engine9::TouchTrack;
using panel::engines::engine9::OutPoint;

// A type-9 pattern whose views are dense, as the engine reads them: each
// entry one pitch on from the last on both sides. Sections 1 and 2 come from
// the builder; the view part of section 3 and the beam lines are replaced:
// straight views (types 1, 4) and views slanted by one pitch either way
// (types 2, 3, 5, 6). An entry's position is the low edge of its beam's
// band, so the beam line lies half a pitch above it.
inline beamsim::BuiltPattern DensePattern(beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Typical(9))
{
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
        for (int shift : {0, 1, -1}) {
            const int type = (x ? 1 : 4) + (shift > 0 ? 1 : shift < 0 ? 2 : 0);
            const int first = shift < 0 ? 1 : 0, count = n - (shift != 0);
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

// A packed settings record: fixed part, CalRects, then tagged items.
struct Config {
    uint8_t grade = 0;
    uint8_t smooth = 0;
    uint32_t fun = 0;
    uint16_t minSize = 0, maxSize = 0;
    std::vector<std::vector<uint8_t>> calRects;  // 60 bytes each
    std::vector<uint8_t> items;

    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> b(28, 0);
        b[2] = 0xB2;
        for (int i = 0; i < 4; ++i)
            b[4 + i] = uint8_t(fun >> (8 * i));
        b[10] = grade;
        b[12] = uint8_t(maxSize);
        b[13] = uint8_t(maxSize >> 8);
        b[14] = uint8_t(minSize);
        b[15] = uint8_t(minSize >> 8);
        b[24] = smooth;
        b[25] = uint8_t(calRects.size());
        for (const auto& c : calRects)
            b.insert(b.end(), c.begin(), c.end());
        b.insert(b.end(), items.begin(), items.end());
        b.push_back(0);
        b.push_back(0);
        b[0] = uint8_t(b.size());
        b[1] = uint8_t(b.size() >> 8);
        return b;
    }
};

struct Reported {
    int id;
    int x, y;   // newest output point
    int state;
};

class Rig {
public:
    explicit Rig(uint8_t touchLimit = 10, const Config& config = {},
                 beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Typical(9))
        : pattern(DensePattern(spec)), configBytes(config.Bytes())
    {
        panel::engine::EngineOptions o;
        o.touchLimit = touchLimit;
        o.packedConfig = std::span<const uint8_t>(configBytes);
        loaded = host.LoadScanPattern(pattern.bytes.data(), pattern.bytes.size(), &o);
    }

    State& state() { return *static_cast<State*>(host.Context()->state); }
    panel::engine::EngineArena& arena() { return *state().arena.get(); }

    void Feed(beamsim::FrameSynth& synth)
    {
        synth.Next(frame);
        beamsim::ToScanFrame(frame, scan);
        ASSERT_TRUE(host.FeedFrame(scan));
        host.ProcessFrame();
    }

    // Touches with an id, each at its newest output point.
    std::vector<Reported> Touches()
    {
        std::vector<Reported> out;
        auto& a = arena();
        for (TouchTrack* t = a.at(state().touches); t; t = a.at(t->next)) {
            if (t->state < 3 || t->state > 6 || !t->points)
                continue;
            const OutPoint* p = a.at(t->points);
            out.push_back({t->id, p->x, p->y, t->state});
        }
        return out;
    }

    int TrackCount()
    {
        int n = 0;
        for (TouchTrack* t = arena().at(state().touches); t; t = arena().at(t->next))
            ++n;
        return n;
    }

    beamsim::BuiltPattern pattern;
    std::vector<uint8_t> configBytes;
    panel::engine::TouchEngineHost host;
    bool loaded = false;
    beamsim::SynthFrame frame;
    panel::engine::ScanFrame scan;
};

// The engine on its own, as the host would create it.
struct Direct {
    std::vector<uint8_t> pattern;
    std::vector<uint8_t> config;
    std::vector<uint32_t> buffer;
    panel::engine::EngineContext context;

    Direct(std::vector<uint8_t> p, std::vector<uint8_t> c, uint8_t limit = 10, size_t size = 17664)
        : pattern(std::move(p)), config(std::move(c)), buffer(size / 4)
    {
        std::memset(buffer.data(), 0x0F, size);
        context.touchLimit = limit;
        context.scanPattern = pattern.data();
        context.scanPatternLength = uint32_t(pattern.size());
        context.packedConfig = config.data();
        context.packedConfigLength = uint32_t(config.size());
    }
    uint8_t Init(int32_t size = -1)
    {
        return panel::engines::engine9::TouchEngine9::Init(context, reinterpret_cast<uint8_t*>(buffer.data()),
                                  size < 0 ? int32_t(buffer.size() * 4) : size);
    }
    panel::engines::engine9::State& state() { return *static_cast<panel::engines::engine9::State*>(context.state); }
};

} // namespace engine9test
