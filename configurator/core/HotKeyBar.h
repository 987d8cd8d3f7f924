// One hot-key bar of a frame: a strip of the touch area whose keys send
// keyboard chords. 170 bytes on the wire, little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane {

struct HotKeyEntry {
    static constexpr size_t Size = 5;
    uint8_t end = 0;                 // end along the bar in 1/255 of its length
    std::array<uint8_t, 4> codes{};  // keyboard usage codes sent together; 0 and 255 are empty

    static bool IsEmptyCode(uint8_t c) { return c == 0 || c == 255; }
};

struct HotKeyBar {
    static constexpr size_t Size = 170;
    static constexpr size_t KeysOffset = 10;
    static constexpr int MaxKeys = 32;
    static constexpr uint8_t FlagVertical = 0x01;
    static constexpr uint8_t FlagOn = 0x04;

    uint8_t flags = 0;
    uint8_t keyCount = 0;
    int16_t crossMin = 0, crossMax = 0; // across the bar
    int16_t start = 0, end = 0;         // along the bar; start > end when the keys run backwards
    std::array<HotKeyEntry, MaxKeys> keys{};

    // As every reader takes a bar: an erased flags byte (0xFF) reads as 0,
    // a key count above 32 as 0.
    static HotKeyBar Read(std::span<const uint8_t, Size> bytes);
    void Write(std::span<uint8_t, Size> bytes) const;
    std::array<uint8_t, Size> Bytes() const;

    bool Vertical() const { return flags & FlagVertical; }
    // What the bar page shows as switched on.
    bool SwitchedOn() const { return (flags & FlagOn) && flags < 0xF0; }
    // A configured bar (given it was read without error).
    bool Configured() const { return (flags & FlagOn) && keyCount >= 2 && keyCount <= MaxKeys; }
};

static_assert(HotKeyBar::KeysOffset + HotKeyBar::MaxKeys * HotKeyEntry::Size == HotKeyBar::Size);

} // namespace korvane
