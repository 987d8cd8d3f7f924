// The type 3 engine on mutated scan patterns, packed settings and frames,
// fed the way the host feeds it: Init must refuse or accept without reading
// outside what it was handed, and every stage must run on whatever levels
// and time steps arrive without leaving the work buffer.
#include "../EngineFuzzInput.h"
#include "HostPackedConfig.h"
#include "TouchEngine3.h"

#include <vector>

using namespace panel::engine;
using engine3::TouchEngine3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const beamsim::BuiltPattern pattern =
        beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Typical(3)).Build();
    static const std::vector<uint8_t> defaults = DefaultPackedConfig('S');
    // The base buffer of type 3, so that the arena runs out on busy frames.
    enginefuzz::RunEdited<TouchEngine3>(data, size, pattern.bytes, defaults, 17664,
                                        [](enginefuzz::Input& in, auto& e, uint32_t stamp) {
        EngineContext& c = e.c;
        const size_t beams = TouchEngine3::FrameDataLength(*static_cast<TouchEngine3::State*>(c.state));
        std::vector<uint8_t> levels(beams);
        for (uint8_t& l : levels)
            l = in.Next();
        beamsim::FeedAsHost<TouchEngine3>(c, stamp, levels.data(), levels.size());
        TouchEngine3::ProcessFrame(c);
    });
    return 0;
}
