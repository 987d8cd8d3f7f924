// A type-9 engine behind the product host, fed by the beam simulator.
#pragma once

#include "Engine9Pattern.h"
#include "EngineRig.h"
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

// Packed settings exactly as the writer makes them (no padding after the items).
struct Config : densetest::PackedSettings {
};

// Holds plain copies, not pointers into the arena, so a test can compare a touch from before a
// frame with one from after it.
struct Reported {
    int id;
    int x, y;   // newest output point
    int state;
};

class Rig : public densetest::HostRig {
public:
    explicit Rig(uint8_t touchLimit = 10, const Config& config = {}, int slant = 1)
        : HostRig(DensePattern(slant), config.Bytes(), touchLimit)
    {
    }

    State& state() { return *static_cast<State*>(host.Context()->state); }
    panel::engine::EngineArena& arena() { return *state().arena.get(); }

    // A failed ASSERT leaves only this function, so the calling test runs on after a frame that
    // could not be stepped.
    void Feed(beamsim::FrameSynth& synth) { ASSERT_TRUE(Step(synth)); }

    // Touches with an id, each at its newest output point.
    std::vector<Reported> Touches()
    {
        std::vector<Reported> out;
        auto& a = arena();
        for (TouchTrack* t = a.at(state().touches); t; t = a.at(t->next)) {
            // Skips a waiting track (state 2), an ended one (state 7) and one with no output point
            // yet, which has no position to report.
            if (t->state < 3 || t->state > 6 || !t->points)
                continue;
            const OutPoint* p = a.at(t->points);
            out.push_back({t->id, p->x, p->y, t->state});
        }
        return out;
    }

    // Counts tracks in whatever state, so it can exceed Touches().size(): with a limit of 2 and
    // three discs it gives 3 against 2.
    int TrackCount()
    {
        int n = 0;
        for (TouchTrack* t = arena().at(state().touches); t; t = arena().at(t->next))
            ++n;
        return n;
    }

};

// The engine on its own, as the host would create it.
struct Direct {
    // Must stay declared before context, which is built from these members once p and c have been
    // moved from.
    std::vector<uint8_t> pattern;
    std::vector<uint8_t> config;
    std::vector<uint32_t> buffer;
    panel::engine::EngineContext context;

    // size must be a multiple of 4, since the buffer holds size / 4 words but the fill writes size
    // bytes. The non-zero fill exposes a field that Init leaves unset.
    Direct(std::vector<uint8_t> p, std::vector<uint8_t> c, uint8_t limit = 10, size_t size = 17664, uint8_t fill = 0x0F)
        : pattern(std::move(p)), config(std::move(c)), buffer(size / 4),
          context(beamsim::EngineContextFor(pattern, config, limit))
    {
        std::memset(buffer.data(), fill, size);
    }
    // A negative size stands for the whole buffer. A smaller one makes Init run short of room
    // while the memory behind it stays full size.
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
        // The interval is kept in one byte, so a gap of 255 ms or more, or a time that does not
        // advance, leaves the previous value.
        if (f.timeStamp > s.lastFrameTime && f.timeStamp - s.lastFrameTime < 255)
            s.frameInterval = uint8_t(f.timeStamp - s.lastFrameTime);
        s.lastFrameTime = f.timeStamp;
        panel::engine::engine9::TouchEngine9::SetCurrentData(s, spare);
        // The swap makes the frame just filled the current one for ProcessFrame and frees the
        // older buffer for the next Feed.
        std::swap(context.currentFrame, context.spareFrame);
        panel::engine::engine9::TouchEngine9::ProcessFrame(context);
    }
};

} // namespace engine9test
