// Arbitrary scan pattern and settings bytes into TouchEngine9's Init and
// LoadParams, then a few frames of arbitrary levels. Input: a 16-bit length
// of the settings record, the settings, then the pattern; the last beam-count
// bytes double as frame levels.
#include "../InitFuzzInput.h"
#include "TouchEngine9.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace panel::engine::engine9;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    initfuzz::Input in(data, size, 17664);
    panel::engine::EngineContext& c = in.context;
    TouchEngine9::Init(c, in.Buffer(), in.BufferSize());
    if (!c.state)
        return 0;
    State& s = *static_cast<State*>(c.state);
    for (int f = 0; f < 4; ++f) {
        panel::engine::FrameBuffer& spare = *c.spareFrame;
        uint8_t* levels = in.Buffer() + spare.data.off;
        for (uint32_t k = 0; k < s.frameBeamCount; ++k)
            levels[k] = in.Level(k, f);
        s.lastFrameTime += 10;
        TouchEngine9::SetCurrentData(s, spare);
        std::swap(c.currentFrame, c.spareFrame);
        TouchEngine9::ProcessFrame(c);
    }
    TouchEngine9::LoadParams(c);
    return 0;
}
