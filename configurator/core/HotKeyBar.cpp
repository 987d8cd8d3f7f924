/*
 * Converts a hot-key bar between its 170-byte wire form and the struct. Read and Write use the
 * same offsets, so a change to one must be made in the other.
 */
#include "HotKeyBar.h"

#include "platform/bytes/LittleEndian.h"

namespace korvane {

HotKeyBar HotKeyBar::Read(std::span<const uint8_t, Size> b)
{
    HotKeyBar bar;
    bar.flags = b[0] == 0xFF ? 0 : b[0];
    // A count of 32 is kept and 33 becomes 0; the key entries are read either way.
    bar.keyCount = b[1] > MaxKeys ? 0 : b[1];
    bar.crossMin = bytes::GetI16(&b[2]);
    bar.crossMax = bytes::GetI16(&b[4]);
    bar.start = bytes::GetI16(&b[6]);
    bar.end = bytes::GetI16(&b[8]);
    for (int k = 0; k < MaxKeys; ++k) {
        // Key 2 starts at 10 + 2 * 5 = 20, and key 31 fills bytes 165 to 169, the last of the bar.
        const uint8_t* e = &b[KeysOffset + k * HotKeyEntry::Size];
        bar.keys[k].end = e[0];
        for (int c = 0; c < 4; ++c)
            bar.keys[k].codes[c] = e[1 + c];
    }
    return bar;
}

void HotKeyBar::Write(std::span<uint8_t, Size> b) const
{
    b[0] = flags;
    b[1] = keyCount;
    bytes::PutU16(&b[2], uint16_t(crossMin));
    bytes::PutU16(&b[4], uint16_t(crossMax));
    bytes::PutU16(&b[6], uint16_t(start));
    bytes::PutU16(&b[8], uint16_t(end));
    // All 32 entries are written whatever keyCount says, so unused ones keep their bytes.
    for (int k = 0; k < MaxKeys; ++k) {
        uint8_t* e = &b[KeysOffset + k * HotKeyEntry::Size];
        e[0] = keys[k].end;
        for (int c = 0; c < 4; ++c)
            e[1 + c] = keys[k].codes[c];
    }
}

std::array<uint8_t, HotKeyBar::Size> HotKeyBar::Bytes() const
{
    std::array<uint8_t, Size> b{};
    Write(b);
    return b;
}

} // namespace korvane
