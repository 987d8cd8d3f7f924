// Arbitrary scan pattern and settings bytes into TouchEngine9's Init and
// LoadParams, then a few frames of arbitrary levels. Input: a 16-bit length
// of the settings record, the settings, then the pattern; the last beam-count
// bytes double as frame levels.
#include "TouchEngine9.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace panel::engine::engine9;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t configLength = std::min<size_t>(size - 2, size_t(data[0] | data[1] << 8));
    std::vector<uint8_t> config(data + 2, data + 2 + configLength);
    std::vector<uint8_t> pattern(data + 2 + configLength, data + size);
    std::vector<uint32_t> buffer(17664 / 4);
    std::memset(buffer.data(), 0x0F, 17664);
    panel::engine::EngineContext c;
    c.touchLimit = 10;
    c.scanPattern = pattern.data();
    c.scanPatternLength = uint32_t(pattern.size());
    c.packedConfig = config.data();
    c.packedConfigLength = uint32_t(config.size());
    TouchEngine9::Init(c, reinterpret_cast<uint8_t*>(buffer.data()), 17664);
    if (!c.state)
        return 0;
    State& s = *static_cast<State*>(c.state);
    for (int f = 0; f < 4; ++f) {
        panel::engine::FrameBuffer& spare = *c.spareFrame;
        uint8_t* levels = reinterpret_cast<uint8_t*>(buffer.data()) + spare.data.off;
        for (uint32_t k = 0; k < s.frameBeamCount; ++k)
            levels[k] = pattern.empty() ? 0 : uint8_t(pattern[(k * 7 + f) % pattern.size()] + f * 40);
        s.lastFrameTime += 10;
        TouchEngine9::SetCurrentData(s, spare);
        std::swap(c.currentFrame, c.spareFrame);
        TouchEngine9::ProcessFrame(c);
    }
    TouchEngine9::LoadParams(c);
    return 0;
}
