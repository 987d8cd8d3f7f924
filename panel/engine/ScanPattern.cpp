/*
 * Validates the header of a scan-pattern block and hands out its three sections as pointers into
 * the caller's buffer, without copying. The layout check needs just the header bytes; the full
 * check builds on it and also requires the stated total to fit the block. The device type can be
 * read through either route, from a whole block or from its leading bytes.
 */
#include "ScanPattern.h"

namespace panel::engine {

bool CheckScanPatternLayout(std::span<const uint8_t> head, ScanPatternLayout& out)
{
    using namespace scanpattern;
    out = {};
    if (head.size() < kHeaderSize || head[0] != kFormatMarker)
        return false;
    const uint8_t* b = head.data();
    const int64_t total = bytes::GetI32(b + 2);
    int64_t off[3], len[3];
    for (int i = 0; i < 3; ++i) {
        // Offset and length pairs start at bytes 6, 14 and 22, so the last length ends at byte 30.
        off[i] = bytes::GetI32(b + 6 + 8 * i);
        len[i] = bytes::GetI32(b + 10 + 8 * i);
    }
    if (total <= int64_t(kHeaderSize))
        return false;
    for (int64_t l : len)
        if (l < 0)
            return false;
    if (off[0] < int64_t(kHeaderSize))
        return false;
    // Gaps are allowed, overlaps are not: a section at 30 with length 85 lets the next start at
    // 115, not 114.
    if (off[0] + len[0] > off[1] || off[1] + len[1] > off[2] || off[2] + len[2] > total)
        return false;
    out.total = total;
    for (int i = 0; i < 3; ++i) {
        out.offset[i] = off[i];
        out.length[i] = len[i];
    }
    return true;
}

bool CheckScanPatternHeader(std::span<const uint8_t> block, ScanPatternSections& out)
{
    out = {};
    ScanPatternLayout layout;
    if (block.size() <= scanpattern::kHeaderSize || !CheckScanPatternLayout(block, layout) ||
        layout.total > int64_t(block.size()))
        return false;
    out.totalLength = uint32_t(layout.total);
    PatternSection* s[3] = {&out.description, &out.beams, &out.geometry};
    for (int i = 0; i < 3; ++i) {
        s[i]->data = block.data() + layout.offset[i];
        s[i]->length = size_t(layout.length[i]);
    }
    return true;
}

uint8_t ScanPatternDeviceType(std::span<const uint8_t> block)
{
    ScanPatternSections s;
    return CheckScanPatternHeader(block, s) ? ScanPatternHeadDeviceType(block) : 0;
}

uint8_t ScanPatternHeadDeviceType(std::span<const uint8_t> head)
{
    ScanPatternLayout layout;
    if (!CheckScanPatternLayout(head, layout))
        return 0;
    const size_t end = DeviceTypeHeadSize(layout);
    // With section 1 at offset 30, end is 44 and the type is head[43].
    return end == 0 || end > head.size() ? 0 : head[end - 1];
}

} // namespace panel::engine
