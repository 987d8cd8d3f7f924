// Driving an engine directly on a built pattern, the way the host does:
// the context over the pattern and packed settings (which the caller keeps),
// and the host's feed for engines that do not feed themselves.
#pragma once

#include "EngineInterface.h"
#include "ScanPatternBuilder.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace beamsim {

inline panel::engine::EngineContext EngineContextFor(const std::vector<uint8_t>& pattern,
                                                     const std::vector<uint8_t>& config, uint8_t touchLimit = 10)
{
    panel::engine::EngineContext c;
    c.touchLimit = touchLimit;
    c.scanPattern = pattern.data();
    c.scanPatternLength = uint32_t(pattern.size());
    c.packedConfig = config.data();
    c.packedConfigLength = uint32_t(config.size());
    return c;
}

// The frame's levels into the spare buffer, the interval from the time
// stamp, then the buffers change places (engines 3, 5 and 9).
template <class E>
void FeedAsHost(panel::engine::EngineContext& c, uint32_t timeStamp, const uint8_t* levels, size_t n)
{
    auto& s = *static_cast<typename E::State*>(c.state);
    panel::engine::FrameBuffer& spare = *c.spareFrame;
    spare.timeStamp = timeStamp;
    spare.length = uint16_t(n);
    std::memcpy(spare.Bytes(), levels, n);
    uint32_t& last = E::LastTimeStamp(s);
    if (timeStamp > last && timeStamp - last < 255)
        E::FrameInterval(s) = uint8_t(timeStamp - last);
    last = timeStamp;
    E::SetCurrentData(s, spare);
    std::swap(c.currentFrame, c.spareFrame);
}

} // namespace beamsim
