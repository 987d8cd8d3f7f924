// The scan-pattern block a panel frame reports about itself: header layout,
// little-endian readers and the host's header checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/bytes/LittleEndian.h"

namespace panel::engine {

// The engines' names for the shared little-endian helpers; callers check the
// range first.
inline uint16_t ReadU16(const uint8_t* p) { return bytes::GetU16(p); }
inline int16_t ReadS16(const uint8_t* p) { return bytes::GetI16(p); }
inline uint32_t ReadU32(const uint8_t* p) { return bytes::GetU32(p); }
inline int32_t ReadS32(const uint8_t* p) { return bytes::GetI32(p); }
inline void WriteU16(uint8_t* p, uint16_t v) { bytes::PutU16(p, v); }
inline void WriteU32(uint8_t* p, uint32_t v) { bytes::PutU32(p, v); }

namespace scanpattern {
inline constexpr uint8_t kFormatMarker = 7;
inline constexpr uint8_t kFormatVersion = 1;
inline constexpr size_t kHeaderSize = 30;
inline constexpr size_t kDescriptionSize = 85;   // section 1 without node groups
inline constexpr size_t kNodeGroupSize = 3;
inline constexpr int kMaxNodeGroups = 128;
inline constexpr uint8_t kGeometryTag = 0xB0;
inline constexpr size_t kGeometryHeaderSize = 30;
inline constexpr uint16_t kTableMarker = 0xB0B0;
inline constexpr size_t kTablePartMinimum = 346;  // marker + AngleTables
inline constexpr size_t kAngleCosines = 46;
inline constexpr size_t kAngleBytes = 252;
inline constexpr size_t kZoneCellSize = 32;
inline constexpr uint16_t kViewStart = 0xFFFE;
inline constexpr uint16_t kListEnd = 0xFFFF;
inline constexpr size_t kPlainViewHead = 10;      // entries start here
inline constexpr size_t kEncodedViewHead = 20;
inline constexpr size_t kEncodedEntrySize = 16;
inline constexpr size_t kWideBeamEntrySize = 22;  // types 4, 6 and 8
static_assert(2 + 2 * kAngleCosines + kAngleBytes == kTablePartMinimum);
} // namespace scanpattern

// One section of the block, already known to lie inside it.
struct PatternSection {
    const uint8_t* data = nullptr;
    size_t length = 0;
};

struct ScanPatternSections {
    uint32_t totalLength = 0;  // T
    PatternSection description; // section 1
    PatternSection beams;       // section 2
    PatternSection geometry;    // section 3
};

// The host's header checks. Offsets and lengths come from the device or a
// file, so every end is computed in 64 bits and each section must lie
// inside [30, T] with T inside the block.
bool CheckScanPatternHeader(std::span<const uint8_t> block, ScanPatternSections& out);

// Where the block's last section ends, counted from the block's start.
inline size_t SectionsEnd(std::span<const uint8_t> block, const ScanPatternSections& s)
{
    return size_t(s.geometry.data - block.data()) + s.geometry.length;
}

// The device type of section 1 (byte 13); 0 when the header is not sound
// or section 1 is too short to hold it.
uint8_t ScanPatternDeviceType(std::span<const uint8_t> block);

} // namespace panel::engine
