// The control parameter blocks of both frame generations. The program reads
// a whole block, changes its own fields and writes the whole block back, so
// the classes wrap the bytes as read: unnamed bytes stay as they were.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane {

enum class WorkMode { MultiTouch, WinInk, Mouse, MacSingleTouch, Unknown };

// New generation. The library moves its own wire size; 768 bytes hold it.
class ControlParamBlock {
public:
    static constexpr size_t BufferSize = 768;
    static constexpr size_t PairOffset = 20, PairSize = 128;
    enum : size_t {
        TouchOff = 148, OptionFlags = 149, RightClickHold = 150, WorkModeByte = 151, ExtPort = 152,
        AxisBits = 153, PenDownLevel = 154, Agc = 156, AgcSize = 6, LongScale = 162, LongOffset = 164,
        ShortScale = 166, ShortOffset = 168, SerialPenScale = 170, UsbPenScale = 172,
    };
    // Inside the pair block.
    static constexpr size_t PairMaxTouchPoints = 4;
    static constexpr size_t PairCorners[4] = {34, 36, 38, 40};

    std::array<uint8_t, BufferSize> bytes{};

    uint8_t touchOff() const { return bytes[TouchOff]; }
    void setTouchOff(uint8_t v) { bytes[TouchOff] = v; }
    WorkMode workMode() const;
    bool setWorkMode(WorkMode m); // false for a mode this generation lacks
    uint16_t u16(size_t offset) const;
    void setU16(size_t offset, uint16_t v);
    std::span<uint8_t, PairSize> pair() { return std::span<uint8_t, BufferSize>(bytes).subspan<PairOffset, PairSize>(); }
    std::span<const uint8_t, PairSize> pair() const
    {
        return std::span<const uint8_t, BufferSize>(bytes).subspan<PairOffset, PairSize>();
    }
    uint8_t maxTouchPoints() const { return pair()[PairMaxTouchPoints]; }
    std::array<uint16_t, 4> corners() const;
};

// Old generation: 324 bytes on the wire, kept in a buffer of 372.
class OldControlParamBlock {
public:
    static constexpr size_t WireSize = 324, BufferSize = 372;
    static constexpr size_t PairOffset = 15, PairSize = 200;
    enum : size_t {
        TouchOff = 0, OptionFlags = 1, RightClickHold = 2, WorkModeByte = 3, AxisBits = 4, PenDownLevel = 5,
        LongScale = 6, LongOffset = 8, ShortScale = 10, ShortOffset = 12, ExtPort = 14, SerialPenDiameter = 314,
        UsbPenDiameter = 316, Agc = 318, AgcSize = 6,
    };
    static constexpr size_t PairMaxTouchPoints = 3;
    static constexpr size_t PairCorners[4] = {43, 45, 56, 58};

    std::array<uint8_t, BufferSize> bytes{};

    std::span<uint8_t, WireSize> wire() { return std::span<uint8_t, BufferSize>(bytes).first<WireSize>(); }
    std::span<const uint8_t, WireSize> wire() const
    {
        return std::span<const uint8_t, BufferSize>(bytes).first<WireSize>();
    }
    uint8_t touchOff() const { return bytes[TouchOff]; }
    void setTouchOff(uint8_t v) { bytes[TouchOff] = v; }
    WorkMode workMode() const;
    bool setWorkMode(WorkMode m);
    uint16_t u16(size_t offset) const;
    void setU16(size_t offset, uint16_t v);
    std::span<uint8_t, PairSize> pair() { return std::span<uint8_t, BufferSize>(bytes).subspan<PairOffset, PairSize>(); }
    std::span<const uint8_t, PairSize> pair() const
    {
        return std::span<const uint8_t, BufferSize>(bytes).subspan<PairOffset, PairSize>();
    }
    uint8_t maxTouchPoints() const { return pair()[PairMaxTouchPoints]; }
    std::array<uint16_t, 4> corners() const;
};

static_assert(ControlParamBlock::PairOffset + ControlParamBlock::PairSize == ControlParamBlock::TouchOff);
static_assert(ControlParamBlock::UsbPenScale + 2 <= ControlParamBlock::BufferSize);
static_assert(OldControlParamBlock::PairOffset + OldControlParamBlock::PairSize == 215);
static_assert(OldControlParamBlock::Agc + OldControlParamBlock::AgcSize == OldControlParamBlock::WireSize);

// 0 reports touches; 255 is an erased block and counts as 0.
inline bool TouchOutputOn(uint8_t touchOff) { return touchOff == 0 || touchOff == 255; }

// What the options dialog shows for stored values.
inline uint16_t ShownScale(uint16_t v) { return v >= 1 && v <= 10239 ? v : 4096; }
inline uint16_t ShownOffset(uint16_t v) { return v >= 1 && v <= 10239 ? v : 2048; }
inline uint16_t ShownPenDiameter(uint16_t v) { return v >= 30001 ? 100 : v; }

} // namespace korvane
