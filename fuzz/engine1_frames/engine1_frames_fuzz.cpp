// Arbitrary frames into the type 1/2 engine: levels, status words and time
// stamps come from the device. The engine must run every stage on them
// without reading or writing outside its work buffer.
#include "FrameSynth.h"
#include "HostPackedConfig.h"
#include "ScanPatternBuilder.h"
#include "TouchEngine1.h"

#include <cstring>
#include <vector>

using namespace panel::engine;
using namespace panel::engine::engine1;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const beamsim::BuiltPattern pattern = [] {
        beamsim::PatternSpec s = beamsim::ScanPatternBuilder::Typical(1);
        s.fan = 6;
        s.widestViewsFirst = true;
        return beamsim::ScanPatternBuilder(s).Build();
    }();
    static const std::vector<uint8_t> config = DefaultPackedConfig('X');
    // A small buffer, so that the arena runs out on busy frames too.
    std::vector<uint32_t> work(20000 / 4, 0x0F0F0F0Fu);
    EngineContext c;
    c.touchLimit = 10;
    c.scanPattern = pattern.bytes.data();
    c.scanPatternLength = uint32_t(pattern.bytes.size());
    c.packedConfig = config.data();
    c.packedConfigLength = uint32_t(config.size());
    if (TouchEngine1::Init(c, reinterpret_cast<uint8_t*>(work.data()), int32_t(work.size() * 4)) != 0)
        return 0;
    const auto& st = *static_cast<const TouchEngine1State*>(c.state);
    const size_t beams = st.frameDataLength;
    // Each frame: 1 byte time step, 1 byte status level, then the levels;
    // short input repeats itself so that learning and tracking happen.
    if (size < 2)
        return 0;
    uint32_t stamp = 1000;
    size_t pos = 0;
    for (int frame = 0; frame < 40; ++frame) {
        FrameBuffer& s = *c.spareFrame;
        stamp += data[pos++ % size];
        s.timeStamp = stamp;
        s.status = (uint32_t(data[pos++ % size]) << 24) | 0x1FFFFFFEu;
        s.length = uint16_t(beams);
        for (size_t i = 0; i < beams; ++i)
            s.Bytes()[i] = data[pos++ % size];
        TouchEngine1::Feed(c);
        TouchEngine1::ProcessFrame(c);
    }
    return 0;
}
