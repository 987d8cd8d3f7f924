// Old-generation calibration record from three point pairs.
#pragma once

#include <cstdint>

namespace quennet {

// 52 bytes on the wire: x0, y0, x1, y1, x2, y2, K, A, B, C, D, E, F, each
// a little-endian signed 32-bit value. A device point (x, y) maps to
// X = (A x + B y) / K + C and Y = (D x + E y) / K + F.
struct TriangleCalRecord {
    int32_t points[6] = {};
    int32_t K = 0, A = 0, B = 0, C = 0, D = 0, E = 0, F = 0;

    static constexpr int wireSize = 52;
    void write(uint8_t* out) const;
    static TriangleCalRecord read(const uint8_t* in);
};

// 0, or -320 when C does not fit in 32 bits or the samples lie on one line
// (K = 0), -321 when F does not fit. Products are formed wide enough that no
// 32-bit input overflows them.
int ComputeAffineCal(const int32_t sample[6], const int32_t target[6], TriangleCalRecord& record);

} // namespace quennet
