// The type 8 engine on mutated scan patterns, packed settings and frames:
// all three come from the device. Init must refuse or accept without
// reading outside what it was handed, and every stage must run on whatever
// levels, flags and masks arrive without leaving the work buffer.
#include "../EngineFuzzInput.h"
#include "EngineRig.h"
#include "HostPackedConfig.h"
#include "ScanPatternBuilder.h"
#include "TouchEngine8.h"

#include <cstring>
#include <vector>

using namespace panel::engine;
using namespace panel::engine::engine8;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const beamsim::BuiltPattern pattern = [] {
        beamsim::PatternSpec s = beamsim::ScanPatternBuilder::Typical(8);
        s.fan = 6;
        s.widestViewsFirst = true;
        return beamsim::ScanPatternBuilder(s).Build();
    }();
    static const std::vector<uint8_t> defaults = DefaultPackedConfig('X');
    if (size < 3)
        return 0;
    enginefuzz::Input in{data, size};
    const auto next = [&]() { return in.Next(); };
    std::vector<uint8_t> p = pattern.bytes;
    std::vector<uint8_t> config = defaults;
    in.Mutate(p, config);
    // A small buffer, so that the arena runs out on busy frames too.
    std::vector<uint32_t> work(20000 / 4, 0x0F0F0F0Fu);
    EngineContext c = beamsim::EngineContextFor(p, config);
    const uint8_t r = TouchEngine8::Init(c, reinterpret_cast<uint8_t*>(work.data()), int32_t(work.size() * 4));
    if ((r != 0 && r < 100) || !c.state)
        return 0;
    const auto& st = *static_cast<const TouchEngine8State*>(c.state);
    const size_t beams = st.core.frameDataLength;
    uint32_t stamp = 1000;
    const int frames = in.FrameCount();
    for (int frame = 0; frame < frames; ++frame) {
        FrameBuffer& s = *c.spareFrame;
        stamp += next();
        s.timeStamp = stamp;
        s.flags = next();
        s.status = uint32_t(next()) << 24 | next();
        for (uint32_t& w : s.deviceWords)
            w = uint32_t(next()) * 0x01010101u;
        s.length = uint16_t(beams);
        for (size_t i = 0; i < beams; ++i)
            s.Bytes()[i] = next();
        TouchEngine8::Feed(c);
        TouchEngine8::ProcessFrame(c);
    }
    return 0;
}
