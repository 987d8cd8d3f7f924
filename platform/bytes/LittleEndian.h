// Little-endian fields of byte records, at any offset (no alignment needed).
// Records are read and written field by field through these, never by casting
// structs onto outside bytes. Callers check the range before calling.
#pragma once

#include <cstdint>

namespace bytes {

constexpr uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
constexpr int16_t GetI16(const uint8_t* p) { return int16_t(GetU16(p)); }
constexpr uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
constexpr int32_t GetI32(const uint8_t* p) { return int32_t(GetU32(p)); }

constexpr void PutU16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
constexpr void PutU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
constexpr void PutI16(uint8_t* p, int16_t v) { PutU16(p, uint16_t(v)); }
constexpr void PutI32(uint8_t* p, int32_t v) { PutU32(p, uint32_t(v)); }

} // namespace bytes
