/*
 * Free functions for checksums, clock values, folders and file names, dotted addresses and text
 * conversion. They share no state, and apart from Crc32Words, which feeds Crc32Mpeg2, none calls
 * another. Bad input is answered with a value instead of an exception: ParseIPv4 gives 0, and the
 * text converters put U+FFFD in place of what they cannot convert. Letter tests and case changes
 * cover ASCII only.
 */
#include "panel_helpers.h"

#include <chrono>
#include <ctime>
#include <filesystem>

namespace panel {

// Passing an earlier result as crc continues that checksum over further bytes; a size of 0 returns
// crc unchanged.
uint32_t Crc32Mpeg2(const uint8_t* data, size_t size, uint32_t crc)
{
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint32_t>(data[i]) << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

uint32_t Crc32Words(const uint8_t* data, size_t count)
{
    // One running CRC passes through all words. The bytes 01 02 03 04 are fed as 04 03 02 01, and
    // data must hold 4 * count bytes.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t w = 0; w < count; ++w) {
        // A little-endian word fed from its top byte down.
        const uint8_t msbFirst[4] = {data[4 * w + 3], data[4 * w + 2], data[4 * w + 1], data[4 * w]};
        crc = Crc32Mpeg2(msbFirst, 4, crc);
    }
    return crc;
}

uint32_t LocalDateTime(uint32_t* date)
{
    // Date and time come from the same instant, so one call cannot pair a time with the wrong day
    // around midnight. 14:07:09 gives 140709.
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    if (date)
        *date = static_cast<uint32_t>((tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday);
    return static_cast<uint32_t>(tm.tm_hour * 10000 + tm.tm_min * 100 + tm.tm_sec);
}

bool EnsureDirectory(const std::string& path)
{
    // The error code keeps file system errors from being thrown. Only the last level is created,
    // so a missing parent leaves the folder missing.
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec))
        std::filesystem::create_directory(path, ec);
    return true;
}

void TrimToFolder(std::string& path)
{
    // "/dir/file" becomes "/dir", while "/file" stays whole because its only separator is at
    // position 0.
    const size_t cut = path.find_last_of("/\\");
    if (cut != std::string::npos && cut > 0)
        path.resize(cut);
}

std::u16string SerialForFileName(std::u16string_view serial)
{
    // Padding counts only at the ends; a space inside becomes '_'. " AB/1 2 " gives "AB_1_2", and
    // a serial of nothing but padding gives an empty string.
    auto pad = [](char16_t c) { return c == u' ' || c == u'\0' || c == u'\t'; };
    while (!serial.empty() && pad(serial.front()))
        serial.remove_prefix(1);
    while (!serial.empty() && pad(serial.back()))
        serial.remove_suffix(1);
    std::u16string out;
    for (char16_t c : serial) {
        const bool ok = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' ||
                        c == u'-';
        out.push_back(ok ? c : u'_');
    }
    return out;
}

std::u16string LowerCaseCopy(std::u16string_view source)
{
    std::u16string out(source);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
    return out;
}

// Call it with a null destination first to learn the room needed. A null source counts as empty
// text and returns 1 for the zero.
size_t CopyWideToU16(const wchar_t* source, char16_t* destination)
{
    size_t n = 0;
    auto put = [&](char16_t u) {
        if (destination)
            destination[n] = u;
        ++n;
    };
    for (; source && *source; ++source) {
        const uint32_t c = static_cast<uint32_t>(*source);
        // Above 0xFFFF a character takes two units: 0x1F600 becomes D83D DE00.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            put(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            put(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            put(c > 0x10FFFF ? u'\uFFFD' : static_cast<char16_t>(c));
        }
    }
    put(0);
    return n;
}

// The numbers 1, 2, 3 and 4 give 0x01020304. Four zeros also give 0, so a caller cannot tell that
// address from an error.
uint32_t ParseIPv4(std::string_view text)
{
    uint32_t numbers[4];
    int count = 0;
    size_t i = 0;
    while (count < 4) {
        while (i < text.size() && text[i] == '.')
            ++i; // empty parts are skipped
        const size_t start = i;
        while (i < text.size() && text[i] != '.')
            ++i;
        if (i == start)
            return 0; // fewer than four numbers
        const std::string_view part = text.substr(start, i - start);
        if (part.size() > 31)
            return 0;
        uint32_t v = 0;
        size_t digits = 0;
        while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9') {
            v = v * 10 + static_cast<uint32_t>(part[digits] - '0');
            // Tested after every digit, so v never passes 2559 and cannot wrap, however many
            // digits follow.
            if (v > 255)
                return 0;
            ++digits;
        }
        // Text after the fourth number is ignored; elsewhere a part is digits only.
        if (digits == 0 || (digits != part.size() && count < 3))
            return 0;
        numbers[count++] = v;
    }
    return (numbers[0] << 24) | (numbers[1] << 16) | (numbers[2] << 8) | numbers[3];
}

// The value wraps after about 49.7 days, so take differences in uint32_t: from 0xFFFFFFF0 to 0x10
// is 32 ms.
uint32_t QpcMilliseconds()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count());
}

std::u16string Utf8ToU16(std::string_view s)
{
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t c = static_cast<uint8_t>(s[i]);
        uint32_t cp = 0xFFFD;
        // Unless a whole sequence is accepted below, one U+FFFD is written and only one byte is
        // consumed, so decoding resumes at the very next byte.
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else {
            const size_t need = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            if (need && i + need <= s.size()) {
                uint32_t v = c & (0x7F >> need);
                bool ok = true;
                for (size_t k = 1; k < need; ++k) {
                    const uint8_t cc = static_cast<uint8_t>(s[i + k]);
                    ok = ok && (cc & 0xC0) == 0x80;
                    v = (v << 6) | (cc & 0x3F);
                }
                // Refuses overlong forms: E0 80 80 would decode to 0, below the 0x800 a three-byte
                // sequence must reach.
                const uint32_t minimum = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
                if (ok && v >= minimum && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                    cp = v;
                    len = need;
                }
            }
        }
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string U16ToUtf8(std::u16string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        // A high unit is joined only with a low unit right after it: D83D DE00 gives 0x1F600. Any
        // other surrogate becomes U+FFFD, as UTF-8 has no form for it.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace panel
