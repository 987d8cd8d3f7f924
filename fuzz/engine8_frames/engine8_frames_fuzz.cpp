// The type 8 engine on mutated scan patterns, packed settings and frames:
// all three come from the device. Init must refuse or accept without
// reading outside what it was handed, and every stage must run on whatever
// levels, flags and masks arrive without leaving the work buffer.
#include "../EngineFuzzInput.h"
#include "HostPackedConfig.h"
#include "TouchEngine8.h"

#include <vector>

using namespace panel::engine;
using namespace panel::engine::engine8;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const beamsim::BuiltPattern pattern = enginefuzz::SlantedPattern(8);
    static const std::vector<uint8_t> defaults = DefaultPackedConfig('X');
    // A small buffer, so that the arena runs out on busy frames too.
    enginefuzz::RunEdited<TouchEngine8>(data, size, pattern.bytes, defaults, 20000,
                                        [](enginefuzz::Input& in, auto& e, uint32_t stamp) {
        const auto next = [&]() { return in.Next(); };
        const size_t beams = static_cast<const TouchEngine8State*>(e.c.state)->core.frameDataLength;
        FrameBuffer& s = *e.c.spareFrame;
        s.timeStamp = stamp;
        s.flags = next();
        s.status = uint32_t(next()) << 24 | next();
        for (uint32_t& w : s.deviceWords)
            w = uint32_t(next()) * 0x01010101u;
        e.FeedSpare(beams, next);
    });
    return 0;
}
