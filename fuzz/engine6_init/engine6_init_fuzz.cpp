// Arbitrary scan-pattern and packed-settings bytes into TouchEngine6's Init
// (which runs LoadParams), then two frames of levels from the same input.
// Inputs starting with 0xF6 instead drive a valid type-6 pattern through
// many frames: settings bits, scripted touches and raw levels from the
// input, the overlay on at a detail level from the input.
#include "Engine6Pattern.h"
#include "TouchEngine6.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace panel::engine;
using namespace panel::engine::engine6;

namespace {

void ArbitraryPattern(const uint8_t* data, size_t size) {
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
        return;
    auto& s = *static_cast<TouchEngine6::State*>(ctx.state);
    for (int frame = 0; frame < 2; ++frame) {
        FrameBuffer& f = *ctx.spareFrame;
        f.timeStamp = 1000 + 10 * uint32_t(frame);
        for (uint32_t i = 0; i < s.bufferBeams; ++i)
            f.Bytes()[i] = config.empty() ? uint8_t(i * 37) : config[(i + frame) % config.size()];
        TouchEngine6::Feed(ctx);
        TouchEngine6::ProcessFrame(ctx);
    }
}

// 0xF6, settings byte, smoothing, detail, touch limit, then per touch 7
// bytes (x0, y0, x1, y1, radius, start, length in frames); a byte 0xEE ends
// the touches and the rest are raw levels for a few frames.
void Frames(const uint8_t* data, size_t size) {
    static const engine6test::Pattern pattern = [] {
        engine6test::Spec s;
        s.nx = 24;
        s.ny = 16;
        s.zoneCols = 4;
        s.zoneRows = 3;
        s.views = {{1, 1, 0}, {1, 2, 4}, {2, 4, 0}, {2, 5, 4}, {2, 6, -3}};
        return engine6test::MakePattern(s);
    }();
    if (size < 5)
        return;
    const uint8_t bits = data[1];
    uint32_t fun = 0;
    for (int b : {5, 8, 9, 10, 20, 24})
        if (bits & (1u << (b % 8)))
            fun |= 1u << b;
    std::vector<uint8_t> config = engine6test::MakeConfig(fun, 50, data[2]);
    config[12] = data[3];  // MaxPointSizeMM
    engine6test::Engine e(pattern.bytes, config, 46080, uint8_t(data[4] % 12), uint8_t(data[4]));
    if (e.result != 0)
        return;
    auto overlay = CreateDebugOverlay();
    overlay->detail = uint8_t(data[3] % 5);
    TouchEngine6::SetOverlay(e.state(), overlay.get());
    beamsim::FrameSynth synth(pattern.built, beamsim::SynthOptions{uint64_t(bits) + 1, 200, 20, 3, 1000, 10, bits & 3u});
    size_t at = 5;
    int id = 0;
    const uint32_t learned = 25 * 10;
    while (at + 7 <= size && data[at] != 0xEE && id < 16) {
        const uint8_t* t = data + at;
        const uint32_t from = learned + 10u * t[5], to = from + 10u * (1 + t[6]);
        synth.AddTouch({++id, int16_t(t[4] % 40 + 4),
                        {{from, int16_t(t[0]), int16_t(t[1] * 160 / 255)},
                         {to, int16_t(t[2]), int16_t(t[3] * 160 / 255)}}});
        at += 7;
    }
    for (int frame = 0; frame < 25 + 80; ++frame) {
        beamsim::SynthFrame f = synth.Next();
        e.Feed(f.data, f.timeStamp);
        TouchEngine6::ProcessFrame(e.ctx);
    }
    // Raw levels, one frame per beam count of bytes.
    const uint32_t n = e.state().bufferBeams;
    std::vector<uint8_t> levels(n);
    uint32_t time = 5000;
    for (++at; at + n <= size; at += n) {
        std::memcpy(levels.data(), data + at, n);
        time += levels[0] % 40;
        e.Feed(levels, time);
        TouchEngine6::ProcessFrame(e.ctx);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    if (data[0] == 0xF6)
        Frames(data, size);
    else
        ArbitraryPattern(data, size);
    return 0;
}
