// The pair parameter blocks of both generations: field offsets, the closing
// sum, the three repair variants and the validity check of a new block.
// Blocks are plain byte spans; 16-bit fields are little-endian at any offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace korvane::tools {

inline constexpr size_t PairBlockSize = 128, OldPairBlockSize = 200;
inline constexpr size_t PairBlockOffset = 20, OldPairBlockOffset = 15; // in the control blocks
inline constexpr uint8_t PairMagic = 0xAE, OldPairMagic = 0xAA;

using PairBlock = std::span<uint8_t, PairBlockSize>;
using ConstPairBlock = std::span<const uint8_t, PairBlockSize>;
using OldPairBlock = std::span<uint8_t, OldPairBlockSize>;
using ConstOldPairBlock = std::span<const uint8_t, OldPairBlockSize>;

// New block (PairParamBlock).
namespace pp {
enum : size_t {
    Magic = 0, Sparse = 1, ScreenSize = 2, MaxTouch = 4, ReportedTouch = 5, XBoards = 6, YBoards = 7,
    XTubes = 8, XTail = 14, YTubes = 20, YTail = 26, TubeWidth = 32, TubePitch = 33,
    ShortHead = 34, LongHead = 36, ShortTail = 38, LongTail = 40, LongAngle = 42, ShortAngle = 43,
    MaskedLamps = 44, Flags = 45, VendorId = 46, ProductId = 48, PenMode = 50, PenA = 52, PenB = 54,
    PenC = 56, PenD = 58, AxisBits = 60, LongScale = 61, LongCentre = 63, ShortScale = 65, ShortCentre = 67,
    ExtProtocol = 69, Stretch = 70, OnTime = 78, SampleSmall = 79, SampleLarge = 80, Sum = 126,
};
inline constexpr size_t PerAxisBoards = 6;
} // namespace pp

// Old block (OldPairParamBlock).
namespace op {
enum : size_t {
    Magic = 0, ScreenSize = 1, Sparse = 2, MaxTouch = 3, ReportedTouch = 4, XBoards = 5, YBoards = 6,
    XTubes = 7, YTubes = 22, TubeWidth = 32, TubePitch = 33, MaskedLamps = 34, LongCornerDist = 35,
    ShortCornerDist = 36, LongOffset = 37, ShortOffset = 39, LongAngle = 41, ShortAngle = 42, LongHead = 43,
    ShortHead = 45, Flags = 47, SerialWidthScale = 48, UsbWidthScale = 50, VendorId = 52, ProductId = 54,
    LongTail = 56, ShortTail = 58, Fixed30 = 60, KindArea = 61, KindAreaEnd = 169, AxisBits = 169,
    LongScale = 170, LongCentre = 172, ShortScale = 174, ShortCentre = 176, ExtProtocol = 178, Stretch = 179,
    XTubesHigh = 187, Sum = 198,
};
inline constexpr size_t XBoardsLow = 15, XBoardsHigh = 9, YBoardsMax = 10;
} // namespace op

inline uint16_t Get16(std::span<const uint8_t> b, size_t o) { return uint16_t(b[o] | b[o + 1] << 8); }
inline void Put16(std::span<uint8_t> b, size_t o, uint16_t v)
{
    b[o] = uint8_t(v);
    b[o + 1] = uint8_t(v >> 8);
}

// 16-bit sum of the first n bytes, each unsigned.
uint16_t ByteSum16(std::span<const uint8_t> bytes, size_t n);
void SealPairBlock(PairBlock b);       // sum of 0..125 at 126
void SealOldPairBlock(OldPairBlock b); // sum of 0..197 at 198
bool PairBlockSealed(ConstPairBlock b);
bool OldPairBlockSealed(ConstOldPairBlock b);

enum class RepairVariant { TubeCount, Factory, PenWidth };

// Repairs a new block in place. Tube-count: the check's result; factory: 0;
// pen-width: -1 when it refused (later steps not run, sum not stored), else 0.
int RepairPairParams(PairBlock b, RepairVariant v);
// Old block; the pen-width variant does not exist there and is taken as the
// tube-count one.
void RepairOldPairParams(OldPairBlock b, RepairVariant v);

// 0 valid, -1 invalid or wrong sum, 214/215/216 for bytes 78/79/80 (unless
// withScanTiming is false). trace receives "SUPF\r\n", "sumcheck" or nothing.
int CheckPairParamBlock(ConstPairBlock b, std::string& trace, bool withScanTiming = true);
// The same, with the trace on standard output.
int CheckPairParamBlock(ConstPairBlock b);

} // namespace korvane::tools
