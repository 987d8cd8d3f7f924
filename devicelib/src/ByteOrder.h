// Little-endian field access on byte records.
#pragma once

#include <cstdint>

namespace quennet {

inline uint32_t readU32(const uint8_t* p)
{
    // Each byte is widened before its shift, since a promoted signed int could not hold 0x80 <<
    // 24; bytes 78 56 34 12 give 0x12345678 on any host.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline int32_t readI32(const uint8_t* p) { return static_cast<int32_t>(readU32(p)); }

inline void writeU32(uint8_t* p, uint32_t v)
{
    // Each cast keeps only the low eight bits, so no masking is needed.
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline void writeI32(uint8_t* p, int32_t v) { writeU32(p, static_cast<uint32_t>(v)); }

} // namespace quennet
