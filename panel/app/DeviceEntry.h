// One attached panel frame of the main window's list.
#pragma once

#include "panel/device/CHidDevice.h"

#include <cstdint>
#include <memory>
#include <string>

namespace panel {

enum EntryState : uint8_t { EntryInUse = 1, EntryRemoved = 2, EntryOpenFailed = 5 };

struct DeviceEntry {
    // 32 bits, so that indexes stay unique (a byte would wrap after 256
    // arrivals).
    uint32_t index = 0;
    uint8_t state = EntryInUse;
    std::unique_ptr<CHidDevice> device;
    std::string path; // lower case
    std::u16string serial; // 15 characters, '?' shown as '0'
    std::u16string order;  // 12 characters
    bool pendingTempSettings = false;
    ShortSettings shortSettings{};
    uint8_t modelLetter = 0;
    uint32_t firmwareVersion = 0;
    uint32_t manufactureDate = 0;
    uint32_t touchSystemDate = 0;
};

// The identity texts of DeviceInfo bytes 0-14 and 15-26: each byte as a
// character, '?' as '0', up to the first zero byte.
std::u16string SerialText(const DeviceInfo& info);
std::u16string OrderText(const DeviceInfo& info);
inline const std::u16string kUnknownSerial(15, u'?');

// The frame's settings record as its engine is run with it: the model's
// defaults when the frame's own cannot be read.
void ReadConfigOrDefaults(CHidDevice& device, char modelLetter, DeviceConfig& config);

} // namespace panel
