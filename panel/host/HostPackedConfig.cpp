/*
 * Reads the 32-bit little-endian settings word at byte 4, or 0 from a short record, and packs
 * default records.
 */
#include "HostPackedConfig.h"

#include "ScanPattern.h"
#include "panel/config/DeviceConfig.h"

namespace panel::engine {

uint32_t PackedConfigView::FunSettings() const
{
    return bytes_.size() >= 8 ? bytes::GetU32(bytes_.data() + 4) : 0;
}

std::vector<uint8_t> DefaultPackedConfig(char letter)
{
    DeviceConfig config;
    SetConfigDefaults(letter, config);
    return PackConfig(config);
}

} // namespace panel::engine
