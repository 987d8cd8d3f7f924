// Little-endian fields of byte records, at any offset (no alignment).
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

// Reads and writes 16-bit and 32-bit numbers byte by byte, lowest byte first, whatever the
// machine's own byte order; p must point to 2 or 4 accessible bytes.
inline uint16_t getLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline int16_t getLeI16(const uint8_t* p) { return int16_t(getLe16(p)); }
inline uint32_t getLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t getLeI32(const uint8_t* p) { return int32_t(getLe32(p)); }
inline void putLe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void putLe32(uint8_t* p, uint32_t v)
{
    // 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

} // namespace korvane
