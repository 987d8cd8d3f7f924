// The .hwf firmware file: a big-endian keystream seed, then the scrambled
// data D = 896-byte prefix, firmware image, 128-byte FirmwareHeader. The
// keystream is its own inverse, so the same call scrambles and descrambles.
//
// The file carries only a size, an optional byte sum and a model id; nothing
// proves where it came from. That is the format's own limit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvane::tools {

inline constexpr size_t FirmwarePrefixSize = 896;
inline constexpr size_t FirmwareHeaderSize = 128;
inline constexpr size_t FirmwareSeedSize = 4;
// Seed, prefix and header: the shortest file that holds them.
inline constexpr size_t FirmwareMinFileSize = FirmwareSeedSize + FirmwarePrefixSize + FirmwareHeaderSize;
// Files of this size or more are not read.
inline constexpr size_t FirmwareMaxFileSize = 1048576;
inline constexpr uint32_t FirmwareSumMarker = 0x50ABCDEF;
inline constexpr uint32_t FirmwareHeaderValid = 0x55AA;
static_assert(FirmwareMinFileSize == 1028);

// Constants of the format: they must equal those of the firmware files in
// use. These are ours.
struct FirmwareKeystreamConstants {
    uint32_t tapMask = 0x80200003u;
    uint32_t defaultSeed = 0x6D2B79F5u;
};

class FirmwareKeystream {
public:
    FirmwareKeystream(uint32_t seed, const FirmwareKeystreamConstants& c = {})
        : r_(seed != 0 ? seed : c.defaultSeed), tap_(c.tapMask)
    {
    }
    uint8_t NextKeystreamByte();

private:
    uint32_t r_;
    uint32_t tap_;
    uint32_t f_ = 0; // never cleared between steps or bytes
};

struct FirmwareHeader {
    std::array<uint8_t, FirmwareHeaderSize> bytes{};

    uint32_t field(size_t offset) const;
    void setField(size_t offset, uint32_t v);
    uint32_t version() const { return field(0); }
    uint32_t modelId() const { return field(4); }
    uint32_t fileSize() const { return field(28); }
    uint32_t sumMarker() const { return field(32); }
    uint32_t imageSum() const { return field(36); }
    // "%04dY-%02dM-%02dD-%02dH-%02dM" of the release date.
    std::string ReleaseDate() const;
};

// D := file bytes 4.. XOR keystream. Returns S - 4, or -1 (out untouched)
// when the file is shorter than 1028 bytes or 1 MiB or more.
int DescrambleFirmware(std::span<const uint8_t> file, std::vector<uint8_t>& out,
                       const FirmwareKeystreamConstants& c = {});

struct DecodedFirmware {
    size_t fileSize = 0; // S
    std::vector<uint8_t> data; // D
    FirmwareHeader header;
    uint32_t imageSum = 0;

    std::span<const uint8_t> image() const
    {
        return std::span<const uint8_t>(data).subspan(FirmwarePrefixSize, data.size() - FirmwarePrefixSize - FirmwareHeaderSize);
    }
};

// Descrambles and takes the header; false for a file of refused size.
bool DecodeFirmware(std::span<const uint8_t> file, DecodedFirmware& out, const FirmwareKeystreamConstants& c = {});

// The model id an open frame expects; -1 for an old-generation type outside
// the table (an identification error).
int64_t ExpectedModelId(bool isNew, int deviceType);

enum class FirmwareCheck { Ok, Mismatch, IdentificationError };

// Model id, size and sum against the open frame.
FirmwareCheck CheckFirmwareForFrame(const DecodedFirmware& fw, bool isNew, int deviceType);
// Size and the list of known model ids, for showing a file.
bool CheckFirmwareForShow(const DecodedFirmware& fw, bool isNew);

} // namespace korvane::tools
