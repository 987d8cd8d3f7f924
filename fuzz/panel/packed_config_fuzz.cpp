// The packed settings record as a frame or a diagnosis file hands it over.
#include "panel/config/DeviceConfig.h"

#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    panel::UnpackConfig(data, size, nullptr);
    auto config = std::make_unique<panel::DeviceConfig>();
    if (panel::UnpackConfig(data, size, config.get()) != 15728)
        return 0;
    // Whatever was read packs into a record that reads back the same.
    const std::vector<uint8_t> packed = panel::PackConfig(*config);
    auto again = std::make_unique<panel::DeviceConfig>();
    if (panel::UnpackConfig(packed.data(), packed.size(), again.get()) != 15728 ||
        panel::PackConfig(*again) != packed)
        std::abort();
    return 0;
}
