/*
 * Converts calibration matrices, triangle records and raw touch reports to their byte layouts and
 * back. Decode and Encode of a type go through the fields in the same order and must be changed
 * together. They take bare pointers and check no length, so the caller has to provide the full
 * record. The two IsWellFormed functions leave the verdict to ClassifyCalRead, whose flag selects
 * the new or the old layout.
 */
#include "CalibrationSet.h"

#include <bit>
#include <cstring>

namespace korvane {

float LoadF32(const uint8_t* p) { return std::bit_cast<float>(bytes::GetU32(p)); }
void StoreF32(uint8_t* p, float v) { bytes::PutU32(p, std::bit_cast<uint32_t>(v)); }

CalibrationMatrix CalibrationMatrix::Decode(const uint8_t* p)
{
    CalibrationMatrix m;
    float* fields[8] = {&m.a, &m.b, &m.c, &m.d, &m.e, &m.f, &m.g, &m.h};
    for (int i = 0; i < 8; ++i)
        *fields[i] = LoadF32(p + 4 * i);
    // Kept as raw bytes, so decoding and encoding again gives back the same 36 bytes.
    std::memcpy(m.reserved.data(), p + 32, 4);
    return m;
}

void CalibrationMatrix::Encode(uint8_t* p) const
{
    const float fields[8] = {a, b, c, d, e, f, g, h};
    for (int i = 0; i < 8; ++i)
        StoreF32(p + 4 * i, fields[i]);
    std::memcpy(p + 32, reserved.data(), 4);
}

void CalibrationMatrix::Map(double x, double y, double& X, double& Y) const
{
    // With g = h = 0 the divisor is 1 and the map is affine.
    const double w = double(g) * x + double(h) * y + 1.0;
    X = (double(a) * x + double(b) * y + double(c)) / w;
    Y = (double(d) * x + double(e) * y + double(f)) / w;
}

bool CalibrationSet::IsWellFormed(std::span<const uint8_t> bytes)
{
    return quennet::ClassifyCalRead(bytes, true) == HeldCalibration::Some;
}

std::vector<uint8_t> CalibrationSet::Build(const CalibrationMatrix& m)
{
    std::vector<uint8_t> out(SizeFor(1));
    bytes::PutU32(out.data(), uint32_t(out.size()));
    bytes::PutU32(out.data() + 4, 1);
    m.Encode(out.data() + kHeaderSize);
    return out;
}

TriangleCalRecord TriangleCalRecord::Decode(const uint8_t* p)
{
    TriangleCalRecord r;
    int32_t* fields[13] = {&r.x0, &r.y0, &r.x1, &r.y1, &r.x2, &r.y2, &r.K, &r.A, &r.B, &r.C, &r.D, &r.E, &r.F};
    for (int i = 0; i < 13; ++i)
        *fields[i] = bytes::GetI32(p + 4 * i);
    return r;
}

void TriangleCalRecord::Encode(uint8_t* p) const
{
    const int32_t fields[13] = {x0, y0, x1, y1, x2, y2, K, A, B, C, D, E, F};
    for (int i = 0; i < 13; ++i)
        bytes::PutI32(p + 4 * i, fields[i]);
}

bool OldCalibrationSet::IsWellFormed(std::span<const uint8_t> bytes)
{
    return quennet::ClassifyCalRead(bytes, false) == HeldCalibration::Some;
}

TouchReport TouchReport::Decode(const uint8_t* p)
{
    TouchReport t;
    t.status = p[0];
    // The two bytes are joined unsigned first, so the top bit becomes the sign: FF FF gives 65535
    // and then -1.
    t.x = int16_t(uint16_t(p[1] | p[2] << 8));
    t.y = int16_t(uint16_t(p[3] | p[4] << 8));
    return t;
}

void TouchReport::Encode(uint8_t* p) const
{
    p[0] = status;
    p[1] = uint8_t(uint16_t(x));
    p[2] = uint8_t(uint16_t(x) >> 8);
    p[3] = uint8_t(uint16_t(y));
    p[4] = uint8_t(uint16_t(y) >> 8);
}

} // namespace korvane
