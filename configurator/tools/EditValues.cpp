/*
 * Turns typed text into numbers and works out how a test contact is drawn and labelled. Both
 * parsers skip leading blanks, pass over a sign or a 0x prefix, then share one digit reader that
 * stops at the first character it can't use. They report no error: text without digits gives 0,
 * and overlong numbers stay large so that a caller can saturate them.
 */
#include "EditValues.h"

#include <algorithm>
#include <cstdio>

namespace korvane::tools {

namespace {
constexpr int64_t Limit = int64_t(1) << 40; // far beyond any field; keeps the sum from overflowing

int64_t Digits(std::string_view t, size_t i, int base)
{
    int64_t v = 0;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        // Past Limit, digits are still consumed but dropped. The last accepted step leaves v below
        // 2^44, so SaturateU16 still yields 0xFFFF.
        if (v < Limit)
            v = v * base + d;
    }
    return v;
}

size_t SkipSpace(std::string_view t)
{
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t'))
        ++i;
    return i;
}
} // namespace

int64_t ParseDecimal(std::string_view t)
{
    size_t i = SkipSpace(t);
    const bool minus = i < t.size() && t[i] == '-';
    if (minus || (i < t.size() && t[i] == '+'))
        ++i;
    const int64_t v = Digits(t, i, 10);
    return minus ? -v : v;
}

int64_t ParseHex(std::string_view t)
{
    size_t i = SkipSpace(t);
    if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X'))
        i += 2;
    return Digits(t, i, 16);
}

WidthTestShape ContactShape(int index, int32_t x, int32_t y, uint32_t cx, uint32_t cy, bool hasArea,
                            std::string_view noSize)
{
    WidthTestShape s;
    s.hasArea = hasArea;
    if (hasArea) {
        // Unsigned arithmetic: a contact reaching past the top-left edge starts at 0.
        const uint32_t ux = uint32_t(x), uy = uint32_t(y), hw = cx / 2, hh = cy / 2;
        // For x = 5000 and cx = 2000, hw is 1000 and the ellipse spans pixels 40 to 60.
        s.left = ux > hw ? (ux - hw) / 100 : 0;
        s.top = uy > hh ? (uy - hh) / 100 : 0;
        s.right = (ux + hw) / 100;
        s.bottom = (uy + hh) / 100;
        s.textX = s.right;
        s.textY = s.bottom;
        std::snprintf(s.text, sizeof s.text, "ID:%d POS(%d,%d) WH(%d,%d)", index, int(s.left), int(s.top),
                      int(s.right - s.left), int(s.bottom - s.top));
    } else {
        const int32_t X = x / 100, Y = y / 100;
        s.left = X - 15;
        s.top = Y - 15;
        s.right = X + 15;
        s.bottom = Y + 15;
        s.textX = s.right;
        s.textY = s.bottom;
        // The label is cut at 64 bytes and needs no terminator; with two numbers of up to 11
        // characters the text takes at most 89 of the 96 bytes.
        std::snprintf(s.text, sizeof s.text, "%.*s:%d,%d", int(std::min<size_t>(noSize.size(), 64)), noSize.data(), int(cx),
                      int(cy));
    }
    return s;
}

} // namespace korvane::tools
