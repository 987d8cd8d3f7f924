#include "ScanPattern.h"

namespace panel::engine {

bool CheckScanPatternHeader(std::span<const uint8_t> block, ScanPatternSections& out)
{
    using namespace scanpattern;
    out = {};
    if (block.size() <= kHeaderSize || block[0] != kFormatMarker)
        return false;
    const uint8_t* b = block.data();
    const int64_t total = bytes::GetI32(b + 2);
    int64_t off[3], len[3];
    for (int i = 0; i < 3; ++i) {
        off[i] = bytes::GetI32(b + 6 + 8 * i);
        len[i] = bytes::GetI32(b + 10 + 8 * i);
    }
    if (total <= int64_t(kHeaderSize))
        return false;
    for (int64_t l : len)
        if (l < 0)
            return false;
    if (total > int64_t(block.size()))
        return false;
    if (off[0] < int64_t(kHeaderSize))
        return false;
    if (off[0] + len[0] > off[1] || off[1] + len[1] > off[2] || off[2] + len[2] > total)
        return false;
    out.totalLength = uint32_t(total);
    PatternSection* s[3] = {&out.description, &out.beams, &out.geometry};
    for (int i = 0; i < 3; ++i) {
        s[i]->data = b + off[i];
        s[i]->length = size_t(len[i]);
    }
    return true;
}

uint8_t ScanPatternDeviceType(std::span<const uint8_t> block)
{
    ScanPatternSections s;
    if (!CheckScanPatternHeader(block, s) || s.description.length < 14)
        return 0;
    return s.description.data[13];
}

} // namespace panel::engine
