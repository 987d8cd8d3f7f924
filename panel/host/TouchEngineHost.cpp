/*
 * Works out the options a frame is run with and the size of the engine's work buffer, and
 * instantiates the host for the product engines. EngineOptionsForFrame requests size 0, which
 * sends WorkBufferSize to its computed branch.
 */
#include "TouchEngineHost.h"

namespace panel::engine {

const char* HostResultText(HostResult r)
{
    switch (r) {
    case HostResult::Ok: return "loaded";
    case HostResult::PatternRefused: return "scan pattern refused";
    case HostResult::NoEngine: return "no touch engine for this device type";
    case HostResult::EngineRefused: return "the touch engine refused the scan pattern";
    case HostResult::NoMemory: return "out of memory";
    }
    return "?";
}

int32_t WorkBufferSize(uint8_t deviceType, const EngineOptions* options, uint8_t touchLimit)
{
    const int32_t base = BindingFor(deviceType).baseWorkBuffer;
    if (!options || options->workBufferRequest < 0)
        return base;
    if (options->workBufferRequest > 0)
        return options->workBufferRequest;
    const int32_t n = touchLimit;
    // The floor is 1 MiB. With n = 100 the sum is (10240 << 2) + 512000 = 552960 plus the base; a
    // byte limit keeps the shift at 5 or less.
    return std::max<int32_t>(1048576, (10240 << (n / 50)) + base + 5120 * n);
}

EngineOptions EngineOptionsForFrame(const uint8_t* info, std::optional<std::span<const uint8_t>> packedConfig)
{
    EngineOptions options;
    options.workBufferRequest = 0;
    options.touchLimit = info ? info[42] : 0;
    options.packedConfig = packedConfig;
    options.options = info ? info[32] : 0;
    options.groupOptions = info ? info[33] : 0;
    return options;
}

// The program's host, with the engines built in.
template class TouchEngineHostT<ProductEngines>;

} // namespace panel::engine
