// Hot-key bars without windows: the .hck file, the bar geometry from touched
// key centres, the corner move of the quick set, the contact sampler both
// use, key names and the chord editor's number rule.
#pragma once

#include "HotKeyBar.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvane {

// .hck: the four bars in order, 170 bytes each, no header.
inline constexpr size_t HckFileSize = 4 * HotKeyBar::Size;
using HckImage = std::array<uint8_t, HckFileSize>;

// Appends ".hck" unless the last extension is exactly "hck".
std::string WithHckExtension(const std::string& path);

// A file's bytes as the four bars: a shorter file leaves the rest zero (bars
// switched off); a longer one is no hot-key file.
std::optional<HckImage> ParseHckBytes(std::span<const uint8_t> bytes);

enum class HckRead { Ok, OpenFailed, NotHotKeyFile };
// Reads at most one byte beyond the format, so any file is refused cheaply.
HckRead ReadHckFile(const std::string& path, HckImage& out);
// Temporary file beside the target, renamed into place; 0, or why it
// failed (an errno or the writer's refusal).
[[nodiscard]] int WriteHckFile(const std::string& path, std::span<const uint8_t, HckFileSize> image);

struct BarPoint {
    int32_t x = 0, y = 0;
};

// Orientation, start/end, key ends and cross range from the averaged key
// centres, in touch order. False (bar untouched) for fewer than 2 or more
// than 32 points, or keys not touched in order along the bar.
bool ComputeBarGeometry(HotKeyBar& bar, std::span<const BarPoint> points);

// Moves the bar to two touched outer corners. 0, -1 (fewer than two keys)
// or -234 (corners closer than half the present bar).
int ApplyCorners(HotKeyBar& bar, BarPoint first, BarPoint last);

// Averages frame contacts into points: 14 samples per point, the 14th
// contact tick skipped, a lifted finger restarting the point.
class ContactSampler {
public:
    static constexpr int MaxPoints = 128;
    enum class Event { None, FirstContact, PointDone };

    explicit ContactSampler(int wanted) : wanted_(wanted) {}
    // One report (64 bytes, status at 0, x at 1, y at 3); a failed read changes nothing.
    Event Step(std::span<const uint8_t> report, bool readOk);
    // Every tick: counts idle time; true when the idle limit has passed.
    int& Idle() { return idle_; }
    int Count() const { return count_; }
    bool Done() const { return count_ >= wanted_; }
    std::span<const BarPoint> Points() const { return std::span(points_).first(size_t(count_)); }

private:
    int wanted_;
    int count_ = 0, contacts_ = 0, idle_ = 0;
    std::array<BarPoint, MaxPoints> points_{};
};

// The keyboard/keypad usage page, usages 0x01..0xE7.
struct KeyUsage {
    uint8_t usage;
    std::string name;
    std::string describe;
};
inline constexpr int KeyUsageCount = 231;
const std::array<KeyUsage, KeyUsageCount>& KeyUsageTable();
// Name of a usage; empty for reserved and unknown ones.
std::string KeyName(uint8_t usage);
// "a+LeftShift"; a nameless code as its number; "No Key" without codes.
std::string ChordText(const HotKeyEntry& entry);

// A code box: a signed decimal number, its low 8 bits; 0 when no number.
uint8_t ParseKeyCode(const std::string& text);

// The hot-key test's held keys: at most 32, in press order.
class HeldKeys {
public:
    static constexpr int Max = 32;
    // False when the key is already held or the list is full.
    bool Press(uint32_t keyData);
    void ReleaseAll() { keys_.clear(); }
    const std::vector<uint32_t>& Keys() const { return keys_; }
    // "( A ) + ( B )", an entry left out when a later one has the same name.
    template <class NameFn>
    std::string Text(NameFn name) const
    {
        std::vector<std::string> names;
        for (uint32_t k : keys_)
            names.push_back(name(k).substr(0, 256));
        std::string text;
        for (size_t i = 0; i < names.size(); ++i) {
            bool later = false;
            for (size_t j = i + 1; j < names.size(); ++j)
                later = later || names[j] == names[i];
            if (later)
                continue;
            text += (text.empty() ? "( " : " + ( ") + names[i] + " )";
        }
        return text;
    }

private:
    std::vector<uint32_t> keys_;
};

} // namespace korvane
