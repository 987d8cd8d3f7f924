// Dense type-7 scan patterns, the engine on its own and behind the host, for
// the engine's tests, fuzz target and benchmark.
#pragma once

#include "../DenseRig.h"
#include "EngineRig.h"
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

// Stores the low byte first: 0x1234 at offset 4 gives b[4] = 0x34 and b[5] = 0x12. The vector is
// not grown and the index is not checked, so at + 1 must already lie inside it.
inline void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
// Same byte order as Put16 over four bytes, so at + 3 must lie inside the vector.
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

using ViewPlan = densetest::DenseView;

// A type-7 pattern whose views are dense (densetest::WithDenseViews).
inline beamsim::BuiltPattern DensePattern(std::vector<ViewPlan> plan = {{0, 1, 0}, {0, 2, 1}, {0, 3, -1},
                                                                        {1, 4, 0}, {1, 5, 1}, {1, 6, -1}},
                                          beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Typical(7))
{
    return densetest::WithDenseViews(beamsim::ScanPatternBuilder(spec).Build(), plan);
}

// Packed settings with AxisMask, AreaMask and AutoReset on.
struct Config : densetest::PackedSettings {
    // Assigns rather than ors, so fun becomes exactly 0x700 whatever the base type had set.
    Config() { fun = (1u << 8) | (1u << 9) | (1u << 10); }
};

// The engine on its own, as the host would create it.
struct Direct {
    std::vector<uint8_t> pattern;
    std::vector<uint8_t> config;
    std::vector<uint32_t> buffer;
    // Must stay declared after pattern and config: members are initialised in declaration order,
    // and the constructor builds this one from those two after the arguments have been moved into
    // them.
    panel::engine::EngineContext context;
    // Return value of the latest Init; 0xFF until the first call, while the tests expect 0 for
    // success.
    uint8_t result = 0xFF;

    // size must be a multiple of 4, because the buffer gets size / 4 words (46080 gives 11520)
    // while the fill writes size bytes.
    Direct(std::vector<uint8_t> p, std::vector<uint8_t> c = Config{}.Bytes(), uint8_t limit = 10,
           size_t size = 46080, uint8_t fill = 0x0F)
        : pattern(std::move(p)), config(std::move(c)), buffer(size / 4),
          context(beamsim::EngineContextFor(pattern, config, limit))
    {
        // Overwrites the vector's zeros, so with the default fill memory that Init leaves unset
        // reads as 0x0F bytes and not as a plausible zero.
        std::memset(buffer.data(), fill, size);
    }
    // A negative size stands for the whole buffer; any other value, 0 included, is passed on
    // unchanged, so a test can state a size that differs from the allocation.
    uint8_t Init(int32_t size = -1)
    {
        result = TouchEngine7::Init(context, reinterpret_cast<uint8_t*>(buffer.data()),
                                    size < 0 ? int32_t(buffer.size() * 4) : size);
        return result;
    }
    // Use only after a successful Init; arena(), beams() and view() all go through this pointer.
    State& state() { return *static_cast<State*>(context.state); }
    panel::engine::EngineArena& arena() { return state().arena(); }
    uint32_t* beams() { return state().Beams(); }
    // Follows i links from the head of the chosen list: 0 gives the first view, 2 the third. Null
    // when the list ends sooner.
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
        // The copy stops at frameBeamCount, but length below still reports the full size of
        // levels. With fewer levels the remaining bytes of the spare frame keep their earlier
        // content.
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
    // Runs the stages by hand in place of ProcessFrame and reads the candidate list straight after
    // it is built. The clip reset and status update come only once the points are copied out.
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
            // The candidate's area field is used here as the arena offset of its CandidatePoint.
            const auto* p = arena().at(panel::engine::Ref<panel::engine::engine7::CandidatePoint>(c->area));
            out.push_back({p->x, p->y});
        }
        panel::engine::ResetClipFrame(*s.clip);
        panel::engine::engine7::UpdateStatus(s);
        return out;
    }
};

// The engine behind the product host, fed by the beam simulator.
struct Rig : densetest::HostRig {
    explicit Rig(const Config& config = {}, uint8_t touchLimit = 10, beamsim::BuiltPattern p = DensePattern())
        : HostRig(std::move(p), config.Bytes(), touchLimit)
    {
    }
    State& state() { return *static_cast<State*>(host.Context()->state); }
    panel::engine::EngineArena& arena() { return state().arena(); }
    // Advances by one frame per call; the result needs checking each time, as the host test does.
    bool Feed(beamsim::FrameSynth& synth) { return Step(synth); }
};

} // namespace engine7test
