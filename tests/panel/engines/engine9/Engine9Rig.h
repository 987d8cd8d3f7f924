// A type-9 engine behind the product host, fed by the beam simulator.
#pragma once

#include "Engine9Pattern.h"
#include "FrameSynth.h"
#include "ScanPatternBuilder.h"
#include "TouchEngine9.h"
#include "TouchEngineHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace engine9test {

using panel::engine::engine9::State;
using panel::engine::engine9::TouchEngine9;
using panel::engine::engine9::TouchTrack;
using panel::engine::engine9::OutPoint;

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
    explicit Rig(uint8_t touchLimit = 10, const Config& config = {}, int slant = 1)
        : pattern(DensePattern(slant)), configBytes(config.Bytes())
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

    Direct(std::vector<uint8_t> p, std::vector<uint8_t> c, uint8_t limit = 10, size_t size = 17664, uint8_t fill = 0x0F)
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
        return panel::engine::engine9::TouchEngine9::Init(context, reinterpret_cast<uint8_t*>(buffer.data()),
                                  size < 0 ? int32_t(buffer.size() * 4) : size);
    }
    panel::engine::engine9::State& state() { return *static_cast<panel::engine::engine9::State*>(context.state); }
    // What the host does for a type-9 frame, then ProcessFrame.
    void Feed(const beamsim::SynthFrame& f)
    {
        panel::engine::FrameBuffer& spare = *context.spareFrame;
        auto& s = state();
        std::memcpy(reinterpret_cast<uint8_t*>(buffer.data()) + spare.data.off, f.data.data(), f.data.size());
        spare.timeStamp = f.timeStamp;
        spare.length = uint16_t(f.data.size());
        if (f.timeStamp > s.lastFrameTime && f.timeStamp - s.lastFrameTime < 255)
            s.frameInterval = uint8_t(f.timeStamp - s.lastFrameTime);
        s.lastFrameTime = f.timeStamp;
        panel::engine::engine9::TouchEngine9::SetCurrentData(s, spare);
        std::swap(context.currentFrame, context.spareFrame);
        panel::engine::engine9::TouchEngine9::ProcessFrame(context);
    }
};

} // namespace engine9test
