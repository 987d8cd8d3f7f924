// Arbitrary scan-pattern and packed-settings bytes into TouchEngine6's Init
// (which runs LoadParams), then two frames of levels from the same input.
#include "TouchEngine6.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace panel::engine;
using namespace panel::engine::engine6;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const size_t split = std::min<size_t>(size - 2, size_t(data[0] | data[1] << 8));
    std::vector<uint8_t> pattern(data + 2, data + 2 + split);
    std::vector<uint8_t> config(data + 2 + split, data + size);
    std::vector<uint32_t> buffer(46080 / 4);
    std::memset(buffer.data(), 0x0F, buffer.size() * 4);
    EngineContext ctx;
    ctx.touchLimit = 10;
    ctx.scanPattern = pattern.data();
    ctx.scanPatternLength = uint32_t(pattern.size());
    ctx.packedConfig = config.data();
    ctx.packedConfigLength = uint32_t(config.size());
    TouchEngine6::Init(ctx, reinterpret_cast<uint8_t*>(buffer.data()), 46080);
    if (!ctx.state || !ctx.currentFrame || !ctx.spareFrame)
        return 0;
    auto& s = *static_cast<TouchEngine6::State*>(ctx.state);
    for (int frame = 0; frame < 2; ++frame) {
        FrameBuffer& f = *ctx.spareFrame;
        f.timeStamp = 1000 + 10 * uint32_t(frame);
        for (uint32_t i = 0; i < s.bufferBeams; ++i)
            f.Bytes()[i] = config.empty() ? uint8_t(i * 37) : config[(i + frame) % config.size()];
        TouchEngine6::Feed(ctx);
        TouchEngine6::ProcessFrame(ctx);
    }
    return 0;
}
