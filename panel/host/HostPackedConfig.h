// The host's access to the packed settings record (marker 0xB2) that every
// engine reads. The record itself belongs to the panel settings code; the
// host only copies it and, without one, makes the default record of the
// device type's model letter.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace panel::engine {

namespace packedconfig {
inline constexpr uint8_t kMarker = 0xB2;
inline constexpr size_t kFixedSize = 28; // up to the CalRect records
inline constexpr uint32_t kFunSettingsDefault = 0x101F05;
inline constexpr uint32_t kFunSettingsS = 0x305F05;
inline constexpr uint16_t kDeadContactsKillTimeS = 16;
} // namespace packedconfig

// Read-only view of the fields the host relies on.
class PackedConfigView {
public:
    explicit PackedConfigView(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool Valid() const { return bytes_.size() >= packedconfig::kFixedSize && Marker() == packedconfig::kMarker; }
    uint16_t TotalLength() const { return bytes_.size() >= 2 ? uint16_t(bytes_[0] | bytes_[1] << 8) : 0; }
    uint8_t Marker() const { return bytes_.size() >= 3 ? bytes_[2] : 0; }
    uint32_t FunSettings() const;

private:
    std::span<const uint8_t> bytes_;
};

// The settings record's defaults for a model letter (0: none), packed.
std::vector<uint8_t> DefaultPackedConfig(char modelLetter);

} // namespace panel::engine
