/*
 * Repairs, seals and checks the parameter blocks of both generations. A repair first rebuilds a
 * block whose magic is wrong, then replaces out-of-range fields one group at a time, and last
 * stores the byte sum over everything before it. New blocks are then run through the check, whose
 * first failure decides its result; old blocks are only sealed. The order matters: zeros left by
 * the rebuild are filled by the range steps, and a change after sealing would break the sum.
 */
#include "PairParamBlock.h"
#include "platform/log/DebugTrace.h"

#include <algorithm>
#include <cstdio>

namespace korvane::tools {

namespace {

bool In(unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; }

void FixByte(std::span<uint8_t> b, size_t o, unsigned lo, unsigned hi, uint8_t repair)
{
    if (!In(b[o], lo, hi))
        b[o] = repair;
}

void FixWord(std::span<uint8_t> b, size_t o, unsigned lo, unsigned hi, uint16_t repair)
{
    if (!In(Get16(b, o), lo, hi))
        Put16(b, o, repair);
}

void SetPenDefaults(PairBlock b)
{
    Put16(b, pp::PenMode, 1);
    Put16(b, pp::PenA, 100);
    Put16(b, pp::PenB, 100);
    Put16(b, pp::PenC, 40);
    Put16(b, pp::PenD, 100);
}

void SetIdDefaults(std::span<uint8_t> b, size_t vid, size_t pid)
{
    const uint16_t v = Get16(b, vid), p = Get16(b, pid);
    // One unusable id resets both, so a default is never paired with a foreign id.
    if (v == 0 || v == 0xFFFF || p == 0 || p == 0xFFFF) {
        Put16(b, vid, 0x08D3);
        Put16(b, pid, 0x1000);
    }
}

bool FixBoardCounts(std::span<uint8_t> b, size_t x, size_t y)
{
    // One axis may have no boards, but not both. A single bad count resets both axes to 1.
    if (b[x] > 24 || b[y] > 10 || (b[x] == 0 && b[y] == 0)) {
        b[x] = b[y] = 1;
        return true;
    }
    return false;
}

bool FixWidthPitch(std::span<uint8_t> b, size_t w, size_t p)
{
    // Width must be strictly below pitch: 90 and 90 are each in range, yet become 50 and 90.
    if (In(b[w], 10, 200) && In(b[p], 10, 200) && b[w] < b[p])
        return false;
    b[w] = 50;
    b[p] = 90;
    return true;
}

void FixStretch(std::span<uint8_t> b, size_t first)
{
    for (size_t e = 0; e < 4; ++e) {
        FixByte(b, first + 2 * e, 1, 200, 128);
        FixByte(b, first + 2 * e + 1, 1, 200, 48);
    }
}

} // namespace

// The sum can't overflow 16 bits for these blocks: the longer one adds 198 bytes, at most 50490. A
// span shorter than n is summed to its end.
uint16_t ByteSum16(std::span<const uint8_t> bytes, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n && i < bytes.size(); ++i)
        sum += bytes[i];
    return uint16_t(sum);
}

void SealPairBlock(PairBlock b) { Put16(b, pp::Sum, ByteSum16(b, pp::Sum)); }
void SealOldPairBlock(OldPairBlock b) { Put16(b, op::Sum, ByteSum16(b, op::Sum)); }
// A block of zeros passes too, its sum being 0, so the full check tests the magic as well.
bool PairBlockSealed(ConstPairBlock b) { return Get16(b, pp::Sum) == ByteSum16(b, pp::Sum); }
bool OldPairBlockSealed(ConstOldPairBlock b) { return Get16(b, op::Sum) == ByteSum16(b, op::Sum); }

int RepairPairParams(PairBlock b, RepairVariant v)
{
    const bool tube = v == RepairVariant::TubeCount, factory = v == RepairVariant::Factory,
               pen = v == RepairVariant::PenWidth;

    // 1. Wrong magic.
    if (b[pp::Magic] != PairMagic) {
        if (factory) {
            // Everything after the magic is zero here; the later steps turn zeros into defaults,
            // such as 1 board per axis, 48 tubes and angle 90. The pen fields stay 0, as step 13
            // skips this variant.
            std::fill(b.begin() + 1, b.end(), uint8_t(0));
            b[pp::Magic] = PairMagic;
        } else {
            // The pen variant refuses the block below, but by then it already holds these
            // defaults, without a sum.
            std::fill(b.begin(), b.end(), uint8_t(0));
            b[pp::Magic] = PairMagic;
            b[pp::Sparse] = pen ? 0 : 1;
            Put16(b, pp::ScreenSize, 55);
            b[pp::MaxTouch] = b[pp::ReportedTouch] = 64;
            b[pp::XBoards] = 3;
            b[pp::YBoards] = 2;
            b[pp::XTubes] = 48;
            b[pp::XTubes + 1] = 34;
            b[pp::XTubes + 2] = 24;
            b[pp::XTail + 1] = 3;
            b[pp::YTubes] = 42;
            b[pp::YTubes + 1] = 24;
            b[pp::YTail] = 4;
            b[pp::ExtProtocol] = 1;
            SetPenDefaults(b);
            if (pen)
                return -1;
        }
    }
    // 2. Board counts.
    if (FixBoardCounts(b, pp::XBoards, pp::YBoards) && pen)
        return -1;
    // 3. All six boards of each axis, whatever the counts.
    for (size_t i = 0; i < pp::PerAxisBoards; ++i) {
        // Zero tubes are out of range but a zero tail is valid, so a cleared block gets 48 tubes
        // and keeps its tails at 0.
        FixByte(b, pp::XTubes + i, 1, 48, 48);
        FixByte(b, pp::YTubes + i, 1, 48, 48);
        FixByte(b, pp::XTail + i, 0, 60, 8);
        FixByte(b, pp::YTail + i, 0, 60, 8);
    }
    // 4. Corners.
    for (size_t o : {size_t(pp::LongHead), size_t(pp::LongTail), size_t(pp::ShortHead), size_t(pp::ShortTail)}) {
        if (!In(Get16(b, o), 1, 12345)) {
            // The pen variant stops at the first bad corner, after replacing it; the other
            // variants go through all four.
            Put16(b, o, 9);
            if (pen)
                return -1;
        }
    }
    // 5. Scan timing.
    if (tube) {
        FixByte(b, pp::OnTime, 20, 200, 65);
        FixByte(b, pp::SampleSmall, 20, 200, 95);
        FixByte(b, pp::SampleLarge, 20, 200, 110);
    }
    // 6, 7.
    FixByte(b, pp::LongAngle, 5, 150, 90);
    FixByte(b, pp::ShortAngle, 5, 150, 90);
    if (b[pp::Sparse] > 32)
        b[pp::Sparse] = 0;
    // 8.
    if (FixWidthPitch(b, pp::TubeWidth, pp::TubePitch) && pen)
        return -1;
    if (factory) {
        FixByte(b, pp::MaxTouch, 1, 64, 20);
        FixByte(b, pp::ReportedTouch, 1, 64, 20);
    }
    // 9, 10, 11, 12.
    FixStretch(b, pp::Stretch);
    FixWord(b, pp::LongScale, 100, 20000, 4096);
    FixWord(b, pp::ShortScale, 100, 20000, 4096);
    FixWord(b, pp::LongCentre, 100, 20000, 2048);
    FixWord(b, pp::ShortCentre, 100, 20000, 2048);
    FixWord(b, pp::ScreenSize, 5, 250, factory ? 55 : 65);
    SetIdDefaults(b, pp::VendorId, pp::ProductId);
    // 13. Pen-diameter fields.
    if (!factory) {
        // One bad field resets all five: PenA at 30001 also puts PenMode back to 1 and PenC to 40.
        bool bad = (Get16(b, pp::PenMode) & 0x1000) != 0;
        for (size_t o : {size_t(pp::PenA), size_t(pp::PenB), size_t(pp::PenC), size_t(pp::PenD)})
            bad = bad || Get16(b, o) > 30000;
        if (bad)
            SetPenDefaults(b);
    }
    // 14, 15.
    SealPairBlock(b);
    std::string trace;
    // Scan timing is left out for the pen variant because step 5 did not repair it. For the
    // factory variant only the trace comes of this call, since 0 is returned whatever the check
    // says.
    const int check = CheckPairParamBlock(b, trace, !pen);
    platform::DebugTrace(trace);
    return tube ? check : 0;
}

void RepairOldPairParams(OldPairBlock b, RepairVariant v)
{
    const bool factory = v == RepairVariant::Factory;
    if (b[op::Magic] != OldPairMagic) {
        if (factory) {
            std::fill(b.begin() + 1, b.end(), uint8_t(0));
        } else {
            std::fill(b.begin(), b.end(), uint8_t(0));
            b[op::ExtProtocol] = 1;
            b[op::ScreenSize] = 65;
            b[op::Sparse] = 5;
            b[op::XBoards] = 3;
            b[op::YBoards] = 2;
        }
        b[op::Magic] = OldPairMagic;
    }
    FixBoardCounts(b, op::XBoards, op::YBoards);
    // X tubes lie in two runs, 15 bytes from 7 and 9 from 187, which together match the limit of
    // 24 boards; the 10 Y bytes fill 22 to 31.
    for (size_t i = 0; i < op::XBoardsLow; ++i)
        FixByte(b, op::XTubes + i, 1, 64, 64);
    for (size_t i = 0; i < op::XBoardsHigh; ++i)
        FixByte(b, op::XTubesHigh + i, 1, 64, 64);
    for (size_t i = 0; i < op::YBoardsMax; ++i)
        FixByte(b, op::YTubes + i, 1, 64, 64);
    for (size_t o : {size_t(op::LongHead), size_t(op::LongTail), size_t(op::ShortHead), size_t(op::ShortTail)})
        FixWord(b, o, 1, 12345, factory ? 9 : 12);
    if (!factory) {
        FixByte(b, op::LongCornerDist, 1, 250, 120);
        FixByte(b, op::ShortCornerDist, 1, 250, 120);
        FixWord(b, op::LongOffset, 0, 50000, 0);
        FixWord(b, op::ShortOffset, 0, 50000, 0);
        b[op::Fixed30] = 30;
    }
    FixByte(b, op::LongAngle, 5, 150, 90);
    FixByte(b, op::ShortAngle, 5, 150, 90);
    // Zero and the odd values 1 to 31 survive: 4 fails the first test, 33 the second.
    if ((b[op::Sparse] != 0 && b[op::Sparse] % 2 == 0) || b[op::Sparse] > 32)
        b[op::Sparse] = 0;
    FixWidthPitch(b, op::TubeWidth, op::TubePitch);
    FixByte(b, op::ReportedTouch, 1, 64, factory ? 20 : 40);
    FixByte(b, op::MaxTouch, 1, 64, factory ? 20 : 40);
    FixStretch(b, op::Stretch);
    if (!factory) {
        // The first four bytes form a little-endian 32-bit value. Anything but 0 or 2 clears bytes
        // 61 to 168 and stops short of the axis byte at 169.
        const uint32_t kind = uint32_t(Get16(b, op::KindArea)) | uint32_t(Get16(b, op::KindArea + 2)) << 16;
        if (kind != 0 && kind != 2)
            std::fill(b.begin() + op::KindArea, b.begin() + op::KindAreaEnd, uint8_t(0));
    }
    FixWord(b, op::LongScale, 100, 20000, 4096);
    FixWord(b, op::ShortScale, 100, 20000, 4096);
    FixWord(b, op::LongCentre, 100, 20000, 2048);
    FixWord(b, op::ShortCentre, 100, 20000, 2048);
    FixByte(b, op::ScreenSize, 5, 250, factory ? 55 : 65);
    SetIdDefaults(b, op::VendorId, op::ProductId);
    FixWord(b, op::SerialWidthScale, 1, 9999, 1000);
    FixWord(b, op::UsbWidthScale, 1, 9999, 1000);
    SealOldPairBlock(b);
}

int CheckPairParamBlock(ConstPairBlock b, std::string& trace, bool withScanTiming)
{
    trace.clear();
    if (b[pp::Magic] != PairMagic || b[pp::XBoards] > 15 || b[pp::YBoards] > 10
        || (b[pp::XBoards] == 0 && b[pp::YBoards] == 0))
        return -1;
    // The count may be up to 15, but the block stores six boards per axis; without the cap the
    // loop would run from the tubes into the tails.
    for (size_t i = 0; i < std::min<size_t>(b[pp::XBoards], 6); ++i)
        if (!In(b[pp::XTubes + i], 1, 48) || b[pp::XTail + i] > 60)
            return -1;
    for (size_t i = 0; i < std::min<size_t>(b[pp::YBoards], 6); ++i)
        if (!In(b[pp::YTubes + i], 1, 48) || b[pp::YTail + i] > 60)
            return -1;
    if (!In(b[pp::TubeWidth], 1, 200) || !In(b[pp::TubePitch], 1, 200) || b[pp::TubeWidth] >= b[pp::TubePitch])
        return -1;
    for (size_t o : {size_t(pp::LongHead), size_t(pp::LongTail), size_t(pp::ShortHead), size_t(pp::ShortTail)})
        if (!In(Get16(b, o), 1, 12345))
            return -1;
    if (withScanTiming) {
        // These codes come only when all the tests above passed, so a bad corner hides a bad
        // timing byte.
        if (!In(b[pp::OnTime], 20, 200))
            return 214;
        if (!In(b[pp::SampleSmall], 20, 200))
            return 215;
        if (!In(b[pp::SampleLarge], 20, 200))
            return 216;
    }
    if (!In(b[pp::LongAngle], 5, 150) || !In(b[pp::ShortAngle], 5, 150))
        return -1;
    for (size_t o : {size_t(pp::LongScale), size_t(pp::LongCentre), size_t(pp::ShortScale), size_t(pp::ShortCentre)})
        if (!In(Get16(b, o), 100, 20000))
            return -1;
    if (!In(Get16(b, pp::ScreenSize), 5, 250))
        return -1;
    // Tested last, so the trace "sumcheck" means that all the field tests above passed.
    if (!PairBlockSealed(b)) {
        trace = "sumcheck";
        return -1;
    }
    trace = "SUPF\r\n";
    return 0;
}

int CheckPairParamBlock(ConstPairBlock b)
{
    std::string trace;
    const int r = CheckPairParamBlock(b, trace);
    platform::DebugTrace(trace);
    return r;
}

} // namespace korvane::tools
