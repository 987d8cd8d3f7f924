// Numbers typed into the tools' edits. Values beyond a field's width are
// saturated, not wrapped, so the repair sees them as out of range instead of
// taking a different, valid-looking number.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvane::tools {

// Decimal with an optional leading minus; reading stops at the first other
// character; empty text gives 0.
int64_t ParseDecimal(std::string_view text);
// Hexadecimal, optional "0x"; reading stops at the first other character.
int64_t ParseHex(std::string_view text);

inline uint16_t SaturateU16(int64_t v) { return v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : uint16_t(v); }
inline uint8_t SaturateU8(int64_t v) { return v < 0 ? 0 : v > 0xFF ? 0xFF : uint8_t(v); }

// The pen-width test: where a contact is drawn (pixels) and what is written.
struct WidthTestShape {
    bool hasArea = false;
    // Ellipse bounds, or the square's corners (left, top) .. (right, bottom).
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    // Text origin.
    int64_t textX = 0, textY = 0;
    // "ID:%d POS(%d,%d) WH(%d,%d)" or "无直径:%d,%d" (UTF-8).
    char text[96] = {};
};
// x, y, cx, cy in hundredths of a pixel; index is the contact's number in its message.
// `noSize` is the label of a contact without a size ("无直径" in the
// interface's language), never a format.
WidthTestShape ContactShape(int index, int32_t x, int32_t y, uint32_t cx, uint32_t cy, bool hasArea,
                            std::string_view noSize = "无直径");

} // namespace korvane::tools
