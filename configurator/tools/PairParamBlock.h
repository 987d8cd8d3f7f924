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
// Values in the axis byte of both blocks.
inline constexpr uint8_t AxisSwap = 4, AxisFlipX = 2, AxisFlipY = 1;

using PairBlock = std::span<uint8_t, PairBlockSize>;
using ConstPairBlock = std::span<const uint8_t, PairBlockSize>;
using OldPairBlock = std::span<uint8_t, OldPairBlockSize>;
using ConstOldPairBlock = std::span<const uint8_t, OldPairBlockSize>;

// New block (PairParamBlock).
namespace pp {
inline constexpr size_t Magic = 0;
inline constexpr size_t Sparse = 1;
inline constexpr size_t ScreenSize = 2;
inline constexpr size_t MaxTouch = 4;
inline constexpr size_t ReportedTouch = 5;
inline constexpr size_t XBoards = 6;
inline constexpr size_t YBoards = 7;
inline constexpr size_t XTubes = 8;
inline constexpr size_t XTail = 14;
inline constexpr size_t YTubes = 20;
inline constexpr size_t YTail = 26;
inline constexpr size_t TubeWidth = 32;
inline constexpr size_t TubePitch = 33;
inline constexpr size_t ShortHead = 34;
inline constexpr size_t LongHead = 36;
inline constexpr size_t ShortTail = 38;
inline constexpr size_t LongTail = 40;
inline constexpr size_t LongAngle = 42;
inline constexpr size_t ShortAngle = 43;
inline constexpr size_t MaskedLamps = 44;
inline constexpr size_t Flags = 45;
inline constexpr size_t VendorId = 46;
inline constexpr size_t ProductId = 48;
inline constexpr size_t PenMode = 50;
inline constexpr size_t PenA = 52;
inline constexpr size_t PenB = 54;
inline constexpr size_t PenC = 56;
inline constexpr size_t PenD = 58;
inline constexpr size_t AxisBits = 60;
inline constexpr size_t LongScale = 61;
inline constexpr size_t LongCentre = 63;
inline constexpr size_t ShortScale = 65;
inline constexpr size_t ShortCentre = 67;
inline constexpr size_t ExtProtocol = 69;
inline constexpr size_t Stretch = 70;
inline constexpr size_t OnTime = 78;
inline constexpr size_t SampleSmall = 79;
inline constexpr size_t SampleLarge = 80;
inline constexpr size_t Sum = 126;
inline constexpr size_t PerAxisBoards = 6;
} // namespace pp

// Old block (OldPairParamBlock).
namespace op {
inline constexpr size_t Magic = 0;
inline constexpr size_t ScreenSize = 1;
inline constexpr size_t Sparse = 2;
inline constexpr size_t MaxTouch = 3;
inline constexpr size_t ReportedTouch = 4;
inline constexpr size_t XBoards = 5;
inline constexpr size_t YBoards = 6;
inline constexpr size_t XTubes = 7;
inline constexpr size_t YTubes = 22;
inline constexpr size_t TubeWidth = 32;
inline constexpr size_t TubePitch = 33;
inline constexpr size_t MaskedLamps = 34;
inline constexpr size_t LongCornerDist = 35;
inline constexpr size_t ShortCornerDist = 36;
inline constexpr size_t LongOffset = 37;
inline constexpr size_t ShortOffset = 39;
inline constexpr size_t LongAngle = 41;
inline constexpr size_t ShortAngle = 42;
inline constexpr size_t LongHead = 43;
inline constexpr size_t ShortHead = 45;
inline constexpr size_t Flags = 47;
inline constexpr size_t SerialWidthScale = 48;
inline constexpr size_t UsbWidthScale = 50;
inline constexpr size_t VendorId = 52;
inline constexpr size_t ProductId = 54;
inline constexpr size_t LongTail = 56;
inline constexpr size_t ShortTail = 58;
inline constexpr size_t Fixed30 = 60;
inline constexpr size_t KindArea = 61;
inline constexpr size_t KindAreaEnd = 169;
inline constexpr size_t AxisBits = 169;
inline constexpr size_t LongScale = 170;
inline constexpr size_t LongCentre = 172;
inline constexpr size_t ShortScale = 174;
inline constexpr size_t ShortCentre = 176;
inline constexpr size_t ExtProtocol = 178;
inline constexpr size_t Stretch = 179;
inline constexpr size_t XTubesHigh = 187;
inline constexpr size_t Sum = 198;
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
