/*
 * Reads the settings word at byte 4 of a packed block, giving 0 for blocks under 8 bytes, and
 * builds a default block per device letter.
 */
#include "HostPackedConfig.h"

#include "ScanPattern.h"

namespace panel::engine {

uint32_t PackedConfigView::FunSettings() const
{
    return bytes_.size() >= 8 ? ReadU32(bytes_.data() + 4) : 0;
}

std::vector<uint8_t> DefaultPackedConfig(char letter)
{
    using namespace packedconfig;
    const bool s = letter == 'S' || letter == 's';
    std::vector<uint8_t> out(kFixedSize, 0);
    out[2] = kMarker;
    WriteU32(out.data() + 4, s ? kFunSettingsS : kFunSettingsDefault);
    if (s) {
        // Tag 2, length 2: DeadContactsKillTime in seconds.
        out.insert(out.end(), {2, 2, uint8_t(kDeadContactsKillTimeS), uint8_t(kDeadContactsKillTimeS >> 8)});
    }
    // Written last, since the tag item lengthens the block.
    WriteU16(out.data(), uint16_t(out.size()));
    return out;
}

} // namespace panel::engine
