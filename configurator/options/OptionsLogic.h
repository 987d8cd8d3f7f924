// The advanced options without windows: the axis byte's rotation, mirror
// and picture, the work-mode radios of both generations, and the options
// model holding the open frame's control block.
#pragma once

#include "ControlParamBlock.h"
#include "FrameAccess.h"

#include <array>
#include <cstdint>

namespace korvane {

// Axis bits: 4 swap X and Y, 2 flip X, 1 flip Y.
uint8_t RotateAxis(uint8_t axis);
uint8_t FlipAxis(uint8_t axis);
int OrientationBitmap(uint8_t axis);
struct AxisBoxes {
    bool swap = false, flipX = false, flipY = false;
};
AxisBoxes BoxesOf(uint8_t axis);                  // none checked above 15
uint8_t CollectAxis(uint8_t axis, AxisBoxes boxes); // keeps nothing but the three bits
uint8_t CollectFlags(uint8_t flags, bool thinPenOff);
bool ThinPenOff(uint8_t flags);

// Radio ids: 1006 multi-touch, 1007 WinInk (new) or Mac (old), 1020 mouse.
enum : int { RadioMultiTouch = 1006, RadioSecond = 1007, RadioMouse = 1020 };
int RadioForWorkMode(bool newGeneration, uint8_t mode);
uint8_t WorkModeForRadio(bool newGeneration, int radio);

// Trackbar positions.
inline int RightClickPosition(uint8_t seconds) { return seconds > 9 ? 20 : seconds * 10; }
inline int PenDownPosition(uint8_t level) { return level > 10 ? 40 : level * 10; }

// Clamps of the pen-diameter edits: new generation 0..30000 (scale), old 1..30000.
inline uint16_t ClampPenValue(long v, bool newGeneration)
{
    if (v > 30000)
        return 30000;
    if (v < (newGeneration ? 0 : 1))
        return newGeneration ? 0 : 1;
    return uint16_t(v);
}

// Where a field lives in each generation's block.
struct OptionField {
    size_t newOffset, oldOffset;
    bool wide;
};
namespace field {
inline constexpr OptionField TouchOff{ControlParamBlock::TouchOff, OldControlParamBlock::TouchOff, false};
inline constexpr OptionField Flags{ControlParamBlock::OptionFlags, OldControlParamBlock::OptionFlags, false};
inline constexpr OptionField RightClick{ControlParamBlock::RightClickHold, OldControlParamBlock::RightClickHold, false};
inline constexpr OptionField Mode{ControlParamBlock::WorkModeByte, OldControlParamBlock::WorkModeByte, false};
inline constexpr OptionField Axis{ControlParamBlock::AxisBits, OldControlParamBlock::AxisBits, false};
inline constexpr OptionField PenDown{ControlParamBlock::PenDownLevel, OldControlParamBlock::PenDownLevel, false};
inline constexpr OptionField LongScale{ControlParamBlock::LongScale, OldControlParamBlock::LongScale, true};
inline constexpr OptionField LongOffset{ControlParamBlock::LongOffset, OldControlParamBlock::LongOffset, true};
inline constexpr OptionField ShortScale{ControlParamBlock::ShortScale, OldControlParamBlock::ShortScale, true};
inline constexpr OptionField ShortOffset{ControlParamBlock::ShortOffset, OldControlParamBlock::ShortOffset, true};
inline constexpr OptionField SerialPen{ControlParamBlock::SerialPenScale, OldControlParamBlock::SerialPenDiameter, true};
inline constexpr OptionField UsbPen{ControlParamBlock::UsbPenScale, OldControlParamBlock::UsbPenDiameter, true};
} // namespace field

// The two copies of the dialog and the library calls that move them.
class OptionsModel {
public:
    bool newGeneration = false;
    bool ready = false;
    ControlParamBlock newCopy;
    OldControlParamBlock oldCopy;

    // Asks the frame's generation; a failure leaves newGeneration as it was.
    [[nodiscard]] int ReadGeneration();
    // Reads the block of the open frame's generation into its copy.
    [[nodiscard]] int Read();
    // Writes the copy of the open frame's generation, only when ready.
    [[nodiscard]] int Write();
    uint16_t Get(OptionField f) const;
    void Set(OptionField f, uint16_t v);
    // Writes, reads back, and writes once more when the frame did not keep
    // the value of f. 0, or the status of the write that failed.
    [[nodiscard]] int WriteChecked(OptionField f);
    // Clears the open frame's calibration with its own generation's call.
    [[nodiscard]] static int ResetCalibration();
    // Reads a block of its own, sets the touch-off byte to 0, writes it;
    // a failed write puts the byte back.
    [[nodiscard]] static KorvaneOutcome EnableTouchForTest();
};

} // namespace korvane
