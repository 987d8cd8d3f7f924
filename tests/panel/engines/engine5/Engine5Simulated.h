// The fixture's pattern as the frame synthesiser sees it, and the host's
// type-5 feed of one synthesised frame; the frame tests and the benchmark
// drive the engine through both.
#pragma once

#include "Engine5Fixture.h"
#include "FrameSynth.h"

#include <cstring>
#include <utility>

namespace e5test {

// One segment per beam, from the middle of its band on side 1 to the middle
// on side 2 (bands `pitch` wide from each view's first positions).
inline beamsim::BuiltPattern Simulated(const PatternSpec5& p, int pitch = 32)
{
    beamsim::BuiltPattern b;
    b.deviceType = 5;
    b.bytesPerBeam = 2;
    b.bytes = BuildPattern(p);
    for (int list = 0; list < 2; ++list)
        for (const ViewSpec& v : list ? p.list2 : p.list1)
            for (size_t j = 0; j < v.entries.size(); ++j) {
                const int16_t a1 = int16_t(v.first1 + pitch * j + pitch / 2);
                const int16_t a2 = int16_t(v.first2 + pitch * j + pitch / 2);
                if (list == 0)
                    b.beams.push_back({a1, int16_t(-p.yOuter), a2, p.yOuter});
                else
                    b.beams.push_back({p.xOuter, a1, int16_t(-p.xOuter), a2});
            }
    return b;
}

// What the host's feed does for this type: levels and time stamp into the
// spare frame, the frame interval, then the swap.
inline void Feed(Engine& e, const beamsim::SynthFrame& f)
{
    FrameBuffer& spare = *e.ctx.spareFrame;
    spare.timeStamp = f.timeStamp;
    spare.length = uint16_t(f.data.size());
    std::memcpy(spare.Bytes(), f.data.data(), f.data.size());
    TouchEngine5State& s = e.S();
    const uint32_t diff = spare.timeStamp - s.lastFrameTime;
    if (spare.timeStamp > s.lastFrameTime && diff < 255)
        s.frameInterval = uint8_t(diff);
    s.lastFrameTime = spare.timeStamp;
    TouchEngine5::SetCurrentData(s, spare);
    std::swap(e.ctx.currentFrame, e.ctx.spareFrame);
}

} // namespace e5test
