/*
 * Turns the zero-terminated identity fields of a frame into text and reads its settings record,
 * with the model's defaults as fallback.
 */
#include "DeviceEntry.h"

namespace panel {

namespace {

template <size_t N> std::u16string identityText(const std::array<char, N>& bytes)
{
    std::u16string s;
    for (char c : bytes) {
        if (c == 0)
            break;
        // Going through uint8_t keeps high bytes in 0x80-0xFF where char is signed: 0xE9 gives
        // U+00E9, not U+FFE9.
        s.push_back(c == '?' ? u'0' : char16_t(uint8_t(c)));
    }
    return s;
}

} // namespace

void ReadConfigOrDefaults(CHidDevice& device, char modelLetter, DeviceConfig& config)
{
    if (device.ReadConfig(config) != HidOk)
        SetConfigDefaults(modelLetter, config);
}

std::u16string SerialText(const DeviceInfo& info) { return identityText(info.serialNumber); }
std::u16string OrderText(const DeviceInfo& info) { return identityText(info.orderNumber); }

} // namespace panel
