// Arbitrary bytes as a scan pattern: the host must refuse or load them
// without reading outside the block.
#include "TouchEngineHost.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly `size` bytes, so any read past the end is caught.
    std::vector<uint8_t> block(data, data + size);
    panel::engine::TouchEngineHost host;
    host.LoadScanPattern(block.data(), block.size(), nullptr);
    panel::engine::TouchEngineHostBase model;
    if (model.BuildModel(block)) {
        // Walk what was built: every link names a beam, every beam two nodes.
        for (const auto& node : model.Nodes())
            for (uint32_t b : node.links)
                if (b >= model.Beams().size())
                    __builtin_trap();
        for (const auto& beam : model.Beams())
            if (beam.start >= model.Nodes().size() || beam.end >= model.Nodes().size())
                __builtin_trap();
    }
    return 0;
}
