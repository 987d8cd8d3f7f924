// Arbitrary frames into the type 1/2 engine: levels, status words and time
// stamps come from the device. The engine must run every stage on them
// without reading or writing outside its work buffer.
#include "../EngineFuzzInput.h"
#include "HostPackedConfig.h"
#include "TouchEngine1.h"

#include <vector>

using namespace panel::engine;
using namespace panel::engine::engine1;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const beamsim::BuiltPattern pattern = enginefuzz::SlantedPattern(1);
    static const std::vector<uint8_t> config = DefaultPackedConfig('X');
    // A small buffer, so that the arena runs out on busy frames too.
    enginefuzz::Started<TouchEngine1> e(pattern.bytes, config, 20000);
    if (e.result != 0)
        return 0;
    const auto& st = *static_cast<const TouchEngine1State*>(e.c.state);
    const size_t beams = st.frameDataLength;
    // Each frame: 1 byte time step, 1 byte status level, then the levels;
    // short input repeats itself so that learning and tracking happen.
    if (size < 2)
        return 0;
    uint32_t stamp = 1000;
    size_t pos = 0;
    for (int frame = 0; frame < 40; ++frame) {
        FrameBuffer& s = *e.c.spareFrame;
        stamp += data[pos++ % size];
        s.timeStamp = stamp;
        s.status = (uint32_t(data[pos++ % size]) << 24) | 0x1FFFFFFEu;
        e.FeedSpare(beams, [&] { return data[pos++ % size]; });
    }
    return 0;
}
