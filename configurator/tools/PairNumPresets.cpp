/*
 * Fills a pair block with fixed settings for one of three screen sizes and converts sparse-mode
 * values to combo positions and back. An unknown size is refused before the block is touched.
 * Otherwise common values are written first and the preset's board tables over them. The sum is
 * left at 0, so the block isn't valid until a repair seals it.
 */
#include "PairNumPresets.h"

#include <algorithm>

namespace korvane::tools {

namespace {
struct Preset {
    int inches, xBoards;
    uint8_t xTubes[4], xTails[4], yTubes[2], yTails[2];
};
constexpr Preset kPresets[] = {
    {65, 3, {35, 14, 36, 0}, {11, 13, 0, 0}, {16, 36}, {14, 0}},
    {75, 3, {35, 25, 36, 0}, {11, 15, 0, 0}, {23, 36}, {13, 0}},
    {86, 4, {35, 19, 19, 36}, {11, 17, 17, 0}, {31, 36}, {5, 0}},
};
} // namespace

bool BuildSizePreset(PairBlock b, int inches)
{
    const Preset* p = nullptr;
    for (const auto& c : kPresets)
        if (c.inches == inches)
            p = &c;
    if (!p)
        return false;
    std::fill(b.begin() + 1, b.end(), uint8_t(0));
    b[pp::Magic] = PairMagic;
    for (size_t i = 0; i < pp::PerAxisBoards; ++i) {
        // Boards beyond the preset's count keep these values, which the repair accepts: a 65-inch
        // frame ends up with X tubes 35, 14, 36, 48, 48, 48.
        b[pp::XTubes + i] = b[pp::YTubes + i] = 48;
        b[pp::XTail + i] = b[pp::YTail + i] = 0;
    }
    for (size_t e = 0; e < 4; ++e) {
        b[pp::Stretch + 2 * e] = 48;
        b[pp::Stretch + 2 * e + 1] = 20;
    }
    Put16(b, pp::LongScale, 4096);
    Put16(b, pp::ShortScale, 4096);
    Put16(b, pp::LongCentre, 2048);
    Put16(b, pp::ShortCentre, 2048);
    b[pp::ExtProtocol] = 1;
    for (size_t o : {size_t(pp::LongHead), size_t(pp::LongTail), size_t(pp::ShortHead), size_t(pp::ShortTail)})
        Put16(b, o, 12);
    b[pp::LongAngle] = b[pp::ShortAngle] = 90;
    b[pp::MaxTouch] = b[pp::ReportedTouch] = 50;
    b[pp::TubeWidth] = 50;
    b[pp::TubePitch] = 90;
    b[pp::Sparse] = 1;
    b[pp::YBoards] = 2;
    b[pp::Flags] = 0;
    Put16(b, pp::PenMode, 1);
    Put16(b, pp::PenA, 100);
    Put16(b, pp::PenB, 100);
    Put16(b, pp::PenC, 40);
    Put16(b, pp::PenD, 100);
    b[pp::OnTime] = 65;
    b[pp::SampleSmall] = 95;
    b[pp::SampleLarge] = 110;
    Put16(b, pp::ScreenSize, uint16_t(p->inches));
    b[pp::XBoards] = uint8_t(p->xBoards);
    // Stopping at xBoards keeps the table's padding 0 out of the block, where a tube count of 0
    // would be out of range.
    for (int i = 0; i < p->xBoards; ++i) {
        b[pp::XTubes + i] = p->xTubes[i];
        b[pp::XTail + i] = p->xTails[i];
    }
    for (int i = 0; i < 2; ++i) {
        b[pp::YTubes + i] = p->yTubes[i];
        b[pp::YTail + i] = p->yTails[i];
    }
    Put16(b, pp::VendorId, 0x08D3);
    Put16(b, pp::ProductId, 0x1000);
    return true;
}

int SparseEntries(bool isNew) { return isNew ? 17 : 17; }

// Old values 0, 1, 3 and 31 map to 0, 1, 2 and 16; an even value above 0 shares the entry of the
// odd one below it, as 4 gives 2.
int SparseIndex(bool isNew, uint8_t value) { return isNew ? value : (value + 1) / 2; }

uint8_t SparseValue(bool isNew, int index)
{
    if (isNew)
        return uint8_t(index);
    return index == 0 ? 0 : uint8_t(2 * index - 1);
}

} // namespace korvane::tools
