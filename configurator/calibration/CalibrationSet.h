// Calibration records of both frame generations, as the frames send and
// accept them and as .cal files store them. Everything is little-endian and
// read or written field by field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "HeldCalibration.h"
#include "platform/bytes/LittleEndian.h"

namespace korvane {

using quennet::HeldCalibration;

float LoadF32(const uint8_t* p);
void StoreF32(uint8_t* p, float v);

// One perspective map from frame coordinates onto logical display units
// 0..32767: X = (a x + b y + c) / (g x + h y + 1), Y = (d x + e y + f) / (...).
struct CalibrationMatrix {
    static constexpr size_t kSize = 36;
    float a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0;
    std::array<uint8_t, 4> reserved{}; // zero when computed, carried otherwise

    static CalibrationMatrix Decode(const uint8_t* p);
    void Encode(uint8_t* p) const;
    // Applies the map in double precision.
    void Map(double x, double y, double& X, double& Y) const;
};

// New generation: uint32 size (8 + 36 n), uint32 count n, n matrices.
namespace CalibrationSet {
constexpr size_t kHeaderSize = 8;
constexpr uint32_t kMaxCount = quennet::calread::kMaxRecords;
constexpr size_t kMaxSize = kHeaderSize + CalibrationMatrix::kSize * kMaxCount; // 4616
constexpr size_t SizeFor(uint32_t count) { return kHeaderSize + CalibrationMatrix::kSize * count; }
static_assert(SizeFor(1) == 44 && kMaxSize == 4616);
static_assert(kHeaderSize == quennet::calread::kNewHead && CalibrationMatrix::kSize == quennet::calread::kNewRecord);

// A well-formed set: count in 1..128 and the size field equal to both
// 8 + 36 count and the number of bytes given.
bool IsWellFormed(std::span<const uint8_t> bytes);
// A set of one matrix (44 bytes) as the calibration screen sends it.
std::vector<uint8_t> Build(const CalibrationMatrix& m);
} // namespace CalibrationSet

// Old generation: 13 little-endian int32; a device point maps to
// X = (A x + B y) / K + C, Y = (D x + E y) / K + F.
struct TriangleCalRecord {
    static constexpr size_t kSize = 52;
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int32_t K = 0, A = 0, B = 0, C = 0, D = 0, E = 0, F = 0;

    static TriangleCalRecord Decode(const uint8_t* p);
    void Encode(uint8_t* p) const;
    bool operator==(const TriangleCalRecord&) const = default;
};

// Old generation: one count byte, then that many records.
namespace OldCalibrationSet {
constexpr size_t kMaxCount = quennet::calread::kMaxRecords;
constexpr size_t kMaxSize = 1 + TriangleCalRecord::kSize * kMaxCount; // 6657
static_assert(kMaxSize == 6657 && TriangleCalRecord::kSize == quennet::calread::kOldRecord);
// Count byte in 1..128 and exactly that many records.
bool IsWellFormed(std::span<const uint8_t> bytes);
} // namespace OldCalibrationSet

// One raw contact of either generation, read from a 64-byte answer.
struct TouchReport {
    static constexpr size_t kBufferSize = 64;
    uint8_t status = 0;
    int16_t x = 0;
    int16_t y = 0;

    bool HasContact() const { return (status & 0x0F) == 7; }
    static TouchReport Decode(const uint8_t* p); // reads bytes 0..4
    void Encode(uint8_t* p) const;
};

} // namespace korvane
