/*
 * Turns hot-key data between bytes, geometry and text without touching a window. A .hck file goes
 * through ReadHckFile and ParseHckBytes into the image of the bars, and WriteHckFile puts such an
 * image back. Touch reports go one at a time into ContactSampler::Step; averaged points then feed
 * ComputeBarGeometry, which lays a bar out anew, or ApplyCorners, which moves an existing one. Key
 * names come from one table built at first use, where the index is the usage code less one. Only
 * the sampler and HeldKeys carry state from call to call.
 */
#include "HotKeyLogic.h"

#include "platform/files/AtomicFile.h"

#include "platform/bytes/LittleEndian.h"

#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace korvane {

std::string WithHckExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot counts as an extension only after the last slash: "a.b/keys" has none and becomes
    // "a.b/keys.hck". The comparison minds case, so "keys.HCK" becomes "keys.HCK.hck".
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    if (hasExt && path.compare(dot + 1, std::string::npos, "hck") == 0)
        return path;
    return path + ".hck";
}

std::optional<HckImage> ParseHckBytes(std::span<const uint8_t> bytes)
{
    if (bytes.size() > HckFileSize)
        return std::nullopt;
    // Without the braces, the tail that a short file does not cover would hold undetermined bytes.
    HckImage image{};
    std::copy(bytes.begin(), bytes.end(), image.begin());
    return image;
}

HckRead ReadHckFile(const std::string& path, HckImage& out)
{
    // The name's own bytes, so names that are not UTF-8 open too; one byte
    // above the format shows an oversized file without reading it whole.
    std::string bytes;
    switch (platform::ReadFileCapped(path, HckFileSize + 1, bytes)) {
    case platform::ReadStatus::Ok:
        break;
    case platform::ReadStatus::TooLarge:
        return HckRead::NotHotKeyFile;
    default:
        return HckRead::OpenFailed;
    }
    // A buffer one byte over the format, should the cap let it through, is refused here.
    auto image = ParseHckBytes(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!image)
        return HckRead::NotHotKeyFile;
    // Written only on success; after either failure the caller's image is as it was.
    out = *image;
    return HckRead::Ok;
}

int WriteHckFile(const std::string& path, std::span<const uint8_t, HckFileSize> image)
{
    return platform::WriteFileAtomic(path, image);
}

// Touched centres lie half a key inside the bar's ends, so n centres span n - 1 key widths.
// Centres 100, 200, 300 give length 3 * 200 / 2 = 300, half 50, start 50, end 350 and key ends 85,
// 170, 255. Touched the other way round, length is -300 and half -50: the bar runs from 350 to 50
// with the same key ends, since both sides of the division are negative.
bool ComputeBarGeometry(HotKeyBar& bar, std::span<const BarPoint> p)
{
    const int n = int(p.size());
    if (n < 2 || n > HotKeyBar::MaxKeys)
        return false;
    // The axis with the wider span from first to last key is the bar's; a tie counts as vertical.
    const bool horizontal = std::abs(int64_t(p[0].x) - p[n - 1].x) > std::abs(int64_t(p[0].y) - p[n - 1].y);
    auto along = [&](int k) -> int64_t { return horizontal ? p[k].x : p[k].y; };
    auto cross = [&](int k) -> int64_t { return horizontal ? p[k].y : p[k].x; };
    const int64_t d1 = along(1) - along(0);
    // Every step must go the way the first one did. A repeated position or a turn back fails
    // before bar is changed, which also keeps length from being zero in the division below.
    for (int k = 1; k < n; ++k) {
        const int64_t d = along(k) - along(k - 1);
        if (d == 0 || (d > 0) != (d1 > 0))
            return false;
    }
    // Signed throughout: a bar touched backwards has a negative length, and
    // its key ends still rise from the first key touched.
    const int64_t length = n * (along(n - 1) - along(0)) / (n - 1);
    const int64_t half = length / (2 * n);
    const int64_t start = along(0) - half;
    bar.flags = horizontal ? uint8_t(bar.flags & ~HotKeyBar::FlagVertical) : uint8_t(bar.flags | HotKeyBar::FlagVertical);
    bar.start = int16_t(start);
    bar.end = int16_t(along(n - 1) + half);
    for (int j = 0; j + 1 < n; ++j)
        bar.keys[j].end = uint8_t(((along(j) + along(j + 1)) / 2 - start) * 255 / length);
    // Set outright: the last key has no next centre to halve the distance to, and it must reach
    // the bar's end.
    bar.keys[n - 1].end = 255;
    int64_t lo = cross(0), hi = cross(0);
    for (int k = 1; k < n; ++k) {
        lo = std::min(lo, cross(k));
        hi = std::max(hi, cross(k));
    }
    bar.crossMin = int16_t(lo);
    bar.crossMax = int16_t(hi);
    return true;
}

// Both refusals come before the first write, so a failed move leaves the bar intact. Corners are
// outer edges, so no half key is added as in ComputeBarGeometry. For a bar from 100 to 500 half is
// 200: corners at 150 and 340 are 190 apart and give -234.
int ApplyCorners(HotKeyBar& bar, BarPoint first, BarPoint last)
{
    if (bar.keyCount < 2)
        return -1;
    const int32_t half = std::abs(int32_t(bar.end) - bar.start) / 2;
    const bool vertical = bar.Vertical();
    const int32_t a0 = vertical ? first.y : first.x, a1 = vertical ? last.y : last.x;
    const int32_t c0 = vertical ? first.x : first.y, c1 = vertical ? last.x : last.y;
    if (std::abs(int64_t(a0) - a1) < half)
        return -234;
    bar.crossMin = int16_t(std::min(c0, c1));
    bar.crossMax = int16_t(std::max(c0, c1));
    const int32_t lo = std::min(a0, a1), hi = std::max(a0, a1);
    // Keeps the bar's direction whichever corner was touched first. Key ends count from start, so
    // swapping the ends would mirror the keys.
    if (bar.start < bar.end) {
        bar.start = int16_t(lo);
        bar.end = int16_t(hi);
    } else {
        bar.start = int16_t(hi);
        bar.end = int16_t(lo);
    }
    return 0;
}

// Contact ticks 0 to 12 add 13 samples, tick 13 is passed over, and tick 14 adds the last sample
// and divides. contacts_ is not reset then: ticks from 15 on match no branch, so one long hold
// gives one point and the next begins only after a lift.
ContactSampler::Event ContactSampler::Step(std::span<const uint8_t> r, bool readOk)
{
    // Done() keeps count_ inside points_ as long as the wanted number is at most MaxPoints.
    if (!readOk || r.size() < 5 || Done())
        return Event::None;
    // A status other than 7 in the low four bits drops the partial sums, so samples from before a
    // lift do not enter the next average.
    if ((r[0] & 0x0F) != 7) {
        contacts_ = 0;
        points_[size_t(count_)] = {};
        return Event::None;
    }
    const int s = contacts_++;
    BarPoint& p = points_[size_t(count_)];
    if (s <= 12) {
        p.x += bytes::GetI16(&r[1]);
        p.y += bytes::GetI16(&r[3]);
        idle_ = 0;
    } else if (s == 14) {
        p.x += bytes::GetI16(&r[1]);
        p.y += bytes::GetI16(&r[3]);
        p.x /= 14;
        p.y /= 14;
        idle_ = 0;
        ++count_;
        return Event::PointDone;
    }
    return s == 0 ? Event::FirstContact : Event::None;
}

namespace {

// Index i holds usage i + 1. The listed names end at 0xA4 and the remaining pointers are null, so
// the modifier and reserved branches must leave the loop before names[i] is read. Reserved usages
// keep an empty name, which ChordText replaces by a number.
std::array<KeyUsage, KeyUsageCount> BuildTable()
{
    static const char* const names[KeyUsageCount] = {
        "ErrorRollOver", "POSTFail", "ErrorUndefined", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l",
        "m", "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "1", "2", "3", "4", "5", "6", "7", "8",
        "9", "0", "Return", "ESCAPE", "DELETE", "Tab", "Spacebar", "-", "=", "[", "]", "\\", "Non-US#", ";",
        "\xE2\x80\x98", "Grave Accent", ",", ".", "/", "CapsLock", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8",
        "F9", "F10", "F11", "F12", "PrintScreen", "ScrollLock1", "Pause", "Insert", "Home", "PageUp",
        "Delete Forward", "End", "PageDown", "RightArrow", "LeftArrow", "DownArrow", "UpArrow", "NumLock", "/", "*",
        "-", "+", "ENTER", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", ".", "Non-US\\", "Application", "Power",
        "=", "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24", "Execute", "Help",
        "Menu", "Select", "Stop", "Again", "Undo", "Cut", "Copy", "Paste", "Find", "Mute", "Volume Up",
        "Volume Down", "Locking Caps Lock", "Locking Num Lock", "Locking Scro", "Comma", "Equal Sign", "Kanji1",
        "Kanji2", "Kanji3", "Kanji4", "Kanji5", "Kanji6", "Kanji7", "Kanji8", "Kanji9", "LANG1", "LANG2", "LANG3",
        "LANG4", "LANG5", "LANG6", "LANG7", "LANG8", "LANG9", "AlternateErase", "SysReq/Attenti", "Cancel", "Clear",
        "Prior", "Return", "Separator", "Out", "Oper", "Clear/Again", "CrSel/Props", "ExSel"};
    static const char* const modifiers[8] = {"LeftControl", "LeftShift",  "LeftAlt",  "Left GUI",
                                             "RightControl", "RightShift", "RightAlt", "Right GUI"};
    static const char* const shifted = "!@#$%^&*()";
    static const char* const punct[12] = {"- and (underscore)", "= and +", "[ and {", "] and }", "\\ and |",
                                          "Non-US # and ~", "; and :", "' and \"", "Grave Accent and Tilde",
                                          ", and <", ". and >", "/ and ?"};
    static const char* const keypad[17] = {"Keypad Num Lock and Clear", "Keypad /", "Keypad *", "Keypad -",
                                           "Keypad +", "Keypad ENTER", "Keypad   1 and End",
                                           "Keypad   2 and Down Arrow", "Keypad   3 and PageDn",
                                           "Keypad   4 and Left Arrow", "Keypad   5", "Keypad   6 and Right Arrow",
                                           "Keypad   7 and Home", "Keypad   8 and Up Arrow", "Keypad   9 and PageUp",
                                           "Keypad   0 and Insert", "Keypad   . and Delete"};
    std::array<KeyUsage, KeyUsageCount> t;
    for (int i = 0; i < KeyUsageCount; ++i) {
        const int u = i + 1;
        KeyUsage& k = t[size_t(i)];
        k.usage = uint8_t(u);
        if (u >= 0xE0) {
            k.name = k.describe = modifiers[u - 0xE0];
            continue;
        }
        if (u >= 0xA5) {
            k.describe = "Reserved";
            continue;
        }
        k.name = names[i];
        // Usage 0x04 gives "Keyboard a and A" and 0x1E pairs "1" with "!". The offsets tie each
        // sub-table to its first usage, so they must move together.
        if (u >= 0x04 && u <= 0x1D)
            k.describe = "Keyboard " + k.name + " and " + char(k.name[0] - 'a' + 'A');
        else if (u >= 0x1E && u <= 0x27)
            k.describe = "Keyboard " + k.name + " and " + shifted[u - 0x1E];
        else if (u >= 0x2D && u <= 0x38)
            k.describe = std::string("Keyboard ") + punct[u - 0x2D];
        else if (u >= 0x53 && u <= 0x63)
            k.describe = keypad[u - 0x53];
        else if (u == 0x67)
            k.describe = "Keypad =";
        else if (u == 0x85 || u == 0x86)
            k.describe = "Keypad " + k.name;
        else
            k.describe = "Keyboard " + k.name;
    }
    return t;
}

} // namespace

const std::array<KeyUsage, KeyUsageCount>& KeyUsageTable()
{
    // Built at the first call; the language runs this initialisation once, also with several
    // threads.
    static const auto table = BuildTable();
    return table;
}

std::string KeyName(uint8_t usage)
{
    if (usage < 1 || usage > KeyUsageCount)
        return {};
    return KeyUsageTable()[usage - 1u].name;
}

std::string ChordText(const HotKeyEntry& entry)
{
    std::string text;
    for (uint8_t c : entry.codes) {
        if (HotKeyEntry::IsEmptyCode(c))
            continue;
        // A reserved code such as 0xA5 has an empty name and shows as "165".
        std::string name = KeyName(c);
        if (name.empty())
            name = std::to_string(c);
        text += (text.empty() ? "" : "+") + name;
    }
    return text.empty() ? "No Key" : text;
}

uint8_t ParseKeyCode(const std::string& text)
{
    // As a signed decimal reader: leading blanks, a sign, digits; anything else ends it.
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos)
        return 0;
    bool negative = false;
    if (text[i] == '-' || text[i] == '+')
        negative = text[i++] == '-';
    // "260" gives 4, "-1" gives 255, and a sign without digits gives 0.
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + uint32_t(text[i] - '0'); // wraps; only the low 8 bits count
    return uint8_t(negative ? 0u - value : value);
}

// Refusing a key already held keeps repeated key-down events from filling the list.
bool HeldKeys::Press(uint32_t keyData)
{
    if (std::find(keys_.begin(), keys_.end(), keyData) != keys_.end() || keys_.size() >= size_t(Max))
        return false;
    keys_.push_back(keyData);
    return true;
}

} // namespace korvane
