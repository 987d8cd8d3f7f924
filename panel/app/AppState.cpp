/*
 * Defines the settings block with its default values and reads the bounds of its two date ranges.
 */
#include "AppState.h"

#include "platform/bytes/LittleEndian.h"

namespace panel {

[[gnu::used]] AppStateBlock AppState = {
    {'<', 's', 'e', 't', 't', 'i', 'n', 'g', 's', '_', 'c', 'o', 'n', 'f', 'i', 'g', '_', 'm', 'e', 'm', '_', 'b', 'u',
     'f', 'f', 'e', 'r', '>'},
    0xFF,
    0x01,
    {},
    {},
    LangEnglish,
};

uint32_t AppStateRange(int which, bool high)
{
    // Range 2, high bound: 8 + 4 = byte 12. Any which other than 2 reads range 1.
    const int offset = (which == 2 ? 8 : 0) + (high ? 4 : 0);
    return bytes::GetU32(AppState.ranges + offset);
}

} // namespace panel
