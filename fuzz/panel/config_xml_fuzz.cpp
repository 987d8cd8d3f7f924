// The configuration file and the servicing editor's text.
#include "panel/files/ConfigXml.h"

#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto config = std::make_unique<panel::DeviceConfig>();
    panel::SetConfigDefaults('K', *config);
    panel::ParseConfigXml(std::string_view(reinterpret_cast<const char*>(data), size), *config);
    // Any record a file leaves behind prints and packs within bounds.
    panel::PrintConfigXml(*config);
    panel::PackConfig(*config);
    return 0;
}
