// Arbitrary scan pattern and settings bytes into TouchEngine7's Init and
// LoadParams, then a few frames of arbitrary levels and status words through
// Feed and ProcessFrame. Input: a 16-bit length of the settings record, the
// settings, then the pattern; pattern bytes double as frame levels.
#include "TouchEngine7.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace panel::engine::engine7;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t configLength = std::min<size_t>(size - 2, size_t(data[0] | data[1] << 8));
    std::vector<uint8_t> config(data + 2, data + 2 + configLength);
    std::vector<uint8_t> pattern(data + 2 + configLength, data + size);
    constexpr size_t kBuffer = 46080;
    std::vector<uint32_t> buffer(kBuffer / 4);
    std::memset(buffer.data(), 0x0F, kBuffer);
    panel::engine::EngineContext c;
    c.touchLimit = 10;
    c.options = pattern.empty() ? 0 : pattern.back() & 0x10;
    c.scanPattern = pattern.data();
    c.scanPatternLength = uint32_t(pattern.size());
    c.packedConfig = config.data();
    c.packedConfigLength = uint32_t(config.size());
    TouchEngine7::Init(c, reinterpret_cast<uint8_t*>(buffer.data()), int32_t(kBuffer));
    if (!c.state)
        return 0;
    State& s = *static_cast<State*>(c.state);
    for (int f = 0; f < 6; ++f) {
        panel::engine::FrameBuffer& spare = *c.spareFrame;
        for (uint32_t k = 0; k < s.frameBeamCount; ++k)
            spare.Bytes()[k] = pattern.empty() ? 0 : uint8_t(pattern[(k * 7 + f) % pattern.size()] + f * 40);
        spare.timeStamp = 1000 + 10 * uint32_t(f);
        spare.status = f & 1 ? 0xE0000000u : 0x1FFFFFFEu;
        TouchEngine7::Feed(c);
        TouchEngine7::ProcessFrame(c);
    }
    TouchEngine7::LoadParams(c);
    return 0;
}
