// Arbitrary scan pattern and settings bytes into TouchEngine7's Init and
// LoadParams, then a few frames of arbitrary levels and status words through
// Feed and ProcessFrame. Input: a 16-bit length of the settings record, the
// settings, then the pattern; pattern bytes double as frame levels.
#include "../InitFuzzInput.h"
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
    initfuzz::Input in(data, size, 46080);
    panel::engine::EngineContext& c = in.context;
    c.options = in.pattern.empty() ? 0 : in.pattern.back() & 0x10;
    TouchEngine7::Init(c, in.Buffer(), in.BufferSize());
    if (!c.state)
        return 0;
    State& s = *static_cast<State*>(c.state);
    for (int f = 0; f < 6; ++f) {
        panel::engine::FrameBuffer& spare = *c.spareFrame;
        for (uint32_t k = 0; k < s.frameBeamCount; ++k)
            spare.Bytes()[k] = in.Level(k, f);
        spare.timeStamp = 1000 + 10 * uint32_t(f);
        spare.status = f & 1 ? 0xE0000000u : 0x1FFFFFFEu;
        TouchEngine7::Feed(c);
        TouchEngine7::ProcessFrame(c);
    }
    TouchEngine7::LoadParams(c);
    return 0;
}
