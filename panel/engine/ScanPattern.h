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

// The header's own fields: T and each section's offset and length.
struct ScanPatternLayout {
    int64_t total = 0;
    int64_t offset[3] = {}, length[3] = {};
};

// The header checks that need only its 30 bytes: the marker, and the three
// sections in order inside [30, T]. Offsets and lengths come from the
// device or a file, so every end is computed in 64 bits.
bool CheckScanPatternLayout(std::span<const uint8_t> head, ScanPatternLayout& out);

// The host's header checks: the layout, with T inside the block.
bool CheckScanPatternHeader(std::span<const uint8_t> block, ScanPatternSections& out);

// How many leading bytes of a block hold its device type (section 1's byte
// 13); 0 when section 1 is too short to hold it.
inline size_t DeviceTypeHeadSize(const ScanPatternLayout& layout)
{
    return layout.length[0] < 14 ? 0 : size_t(layout.offset[0]) + 14;
}

// Where the block's last section ends, counted from the block's start.
inline size_t SectionsEnd(std::span<const uint8_t> block, const ScanPatternSections& s)
{
    return size_t(s.geometry.data - block.data()) + s.geometry.length;
}

// The device type of section 1 (byte 13); 0 when the header is not sound
// or section 1 is too short to hold it.
uint8_t ScanPatternDeviceType(std::span<const uint8_t> block);
// The same from the block's first bytes alone (at least DeviceTypeHeadSize of
// its layout): 0 when they are too few, the header is not sound or section
// 1 too short.
uint8_t ScanPatternHeadDeviceType(std::span<const uint8_t> head);

} // namespace panel::engine
