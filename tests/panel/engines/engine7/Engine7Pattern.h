// Dense type-7 scan patterns, the engine on its own and behind the host, for
// the engine's tests, fuzz target and benchmark.
#pragma once

#include "FrameSynth.h"
#include "ScanPatternBuilder.h"
#include "TouchEngine7.h"
#include "TouchEngineHost.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace engine7test {

using panel::engine::engine7::State;
using panel::engine::engine7::TouchEngine7;

inline void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

struct ViewPlan {
    int list;   // 0: X views (types 1..3), 1: Y views (4..6)
    int type;
    int shift;  // pitches the second end lies on from the first
};

// A type-7 pattern whose views are dense, as the engine reads them: each
// entry one pitch on from the last at both ends. Sections 1 and 2 and the
// zone cells come from the builder; the view part and the beam lines are
// replaced. An entry's position is the low edge of its beam's band, so the
// beam line lies half a pitch above it.
inline beamsim::BuiltPattern DensePattern(std::vector<ViewPlan> plan = {{0, 1, 0}, {0, 2, 1}, {0, 3, -1},
                                                                        {1, 4, 0}, {1, 5, 1}, {1, 6, -1}},
                                          beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Typical(7))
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
    uint8_t counts[2] = {0, 0};
    for (const ViewPlan& v : plan)
        ++counts[v.list];
    views.push_back(counts[0]);
    views.push_back(counts[1]);
    int next = 0;
    for (int list = 0; list < 2; ++list) {
        for (const ViewPlan& v : plan) {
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
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 26, uint32_t(b.size() - p.section3));
    p.beams = lines;
    return p;
}

// A packed settings record: fixed part, CalRects, TouchRects, tagged items.
struct Config {
    uint8_t grade = 0;
    uint8_t smooth = 0;
    uint32_t fun = (1u << 8) | (1u << 9) | (1u << 10);  // AxisMask, AreaMask, AutoReset
    uint16_t minSize = 0, maxSize = 0;
    std::vector<std::vector<uint8_t>> calRects;    // 60 bytes each
    std::vector<std::vector<uint8_t>> touchRects;  // 9 bytes each
    std::vector<uint8_t> items;

    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> b(28, 0);
        b[2] = 0xB2;
        for (int i = 0; i < 4; ++i)
            b[4 + i] = uint8_t(fun >> (8 * i));
        b[10] = grade;
        Put16(b, 12, maxSize);
        Put16(b, 14, minSize);
        b[24] = smooth;
        b[25] = uint8_t(calRects.size());
        b[26] = uint8_t(touchRects.size());
        for (const auto& c : calRects)
            b.insert(b.end(), c.begin(), c.end());
        for (const auto& t : touchRects)
            b.insert(b.end(), t.begin(), t.end());
        b.insert(b.end(), items.begin(), items.end());
        Put16(b, 0, uint16_t(b.size()));
        return b;
    }
};

// The engine on its own, as the host would create it.
struct Direct {
    std::vector<uint8_t> pattern;
    std::vector<uint8_t> config;
    std::vector<uint32_t> buffer;
    panel::engine::EngineContext context;
    uint8_t result = 0xFF;

    Direct(std::vector<uint8_t> p, std::vector<uint8_t> c = Config{}.Bytes(), uint8_t limit = 10,
           size_t size = 46080, uint8_t fill = 0x0F)
        : pattern(std::move(p)), config(std::move(c)), buffer(size / 4)
    {
        std::memset(buffer.data(), fill, size);
        context.touchLimit = limit;
        context.scanPattern = pattern.data();
        context.scanPatternLength = uint32_t(pattern.size());
        context.packedConfig = config.data();
        context.packedConfigLength = uint32_t(config.size());
    }
    uint8_t Init(int32_t size = -1)
    {
        result = TouchEngine7::Init(context, reinterpret_cast<uint8_t*>(buffer.data()),
                                    size < 0 ? int32_t(buffer.size() * 4) : size);
        return result;
    }
    State& state() { return *static_cast<State*>(context.state); }
    panel::engine::EngineArena& arena() { return state().arena(); }
    uint32_t* beams() { return state().Beams(); }
    panel::engine::engine7::ScanView* view(bool x, int i)
    {
        auto* v = arena().at(x ? state().viewsX : state().viewsY);
        while (v && i-- > 0)
            v = arena().at(v->next);
        return v;
    }
    // What the host does for a type-7 frame, then ProcessFrame.
    void Feed(const std::vector<uint8_t>& levels, uint32_t time, uint32_t word = 0x1FFFFFFE)
    {
        panel::engine::FrameBuffer& spare = *context.spareFrame;
        std::memcpy(spare.Bytes(), levels.data(), std::min<size_t>(levels.size(), state().frameBeamCount));
        spare.timeStamp = time;
        spare.length = uint16_t(levels.size());
        spare.status = word;
        TouchEngine7::Feed(context);
        TouchEngine7::ProcessFrame(context);
    }
    void Feed(const beamsim::SynthFrame& f) { Feed(f.data, f.timeStamp, f.statusWord); }

    // A frame up to the end of the candidate stage; the points it found.
    struct Point {
        int x, y;
    };
    std::vector<Point> Candidates(const beamsim::SynthFrame& f)
    {
        panel::engine::FrameBuffer& spare = *context.spareFrame;
        std::memcpy(spare.Bytes(), f.data.data(), std::min<size_t>(f.data.size(), state().frameBeamCount));
        spare.timeStamp = f.timeStamp;
        spare.length = uint16_t(f.data.size());
        spare.status = f.statusWord;
        TouchEngine7::Feed(context);
        State& s = state();
        panel::engine::engine7::AgeTouches(s);
        panel::engine::engine7::UpdateBeams(s);
        panel::engine::engine7::FindShadowsAndCandidates(s);
        std::vector<Point> out;
        for (auto* c = arena().at(s.candidates); c; c = arena().at(c->next)) {
            const auto* p = arena().at(panel::engine::Ref<panel::engine::engine7::CandidatePoint>(c->area));
            out.push_back({p->x, p->y});
        }
        panel::engine::ResetClipFrame(*s.clip);
        panel::engine::engine7::UpdateStatus(s);
        return out;
    }
};

// The engine behind the product host, fed by the beam simulator.
struct Rig {
    explicit Rig(const Config& config = {}, uint8_t touchLimit = 10, beamsim::BuiltPattern p = DensePattern())
        : pattern(std::move(p)), configBytes(config.Bytes())
    {
        panel::engine::EngineOptions o;
        o.touchLimit = touchLimit;
        o.packedConfig = std::span<const uint8_t>(configBytes);
        loaded = host.LoadScanPattern(pattern.bytes.data(), pattern.bytes.size(), &o);
    }
    State& state() { return *static_cast<State*>(host.Context()->state); }
    panel::engine::EngineArena& arena() { return state().arena(); }
    bool Feed(beamsim::FrameSynth& synth)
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

} // namespace engine7test
