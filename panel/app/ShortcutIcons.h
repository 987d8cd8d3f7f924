// The shortcut icons printed along a whiteboard frame's sides: the key
// table, an icon's action and its text, the strip layout in tenths of a
// millimetre, the checks of OK, and the capture of the two touches per side
// that places a strip on the frame. No Qt here; the dialogs sit on top.
#pragma once

#include "panel/config/DeviceConfig.h"
#include "panel/device/report_protocol.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace panel {

// Mask bits of the sides and their ButtonPos.
enum SideBit : uint32_t { SideLeft = 1, SideRight = 2, SideTop = 4, SideBottom = 8 };
enum ButtonPosition : uint8_t { PosLeft = 0, PosTop = 1, PosRight = 2, PosBottom = 3 };
inline constexpr std::array<uint32_t, 4> kSideOrder = {SideLeft, SideRight, SideTop, SideBottom};
uint8_t SidePosition(uint32_t sideBit);
uint32_t SideBitOf(uint8_t buttonPos); // 0 for a position above 3
bool IsVerticalSide(uint8_t buttonPos);
// The string id of a side's name ("Left", "Top", ...), by ButtonPos (low two bits).
inline constexpr uint32_t SideNameText(uint8_t buttonPos)
{
    constexpr uint32_t kNames[4] = {285, 287, 286, 288};
    return kNames[buttonPos & 3];
}

struct KeyName {
    uint8_t code; // USB HID keyboard usage
    uint8_t vk;   // Windows virtual-key code
    const char* name;
};
extern const std::array<KeyName, 93> kKeyNameTable;
// The first row with the code or the virtual key; null when none.
const KeyName* KeyByCode(uint8_t code);
const KeyName* KeyByVk(int vk);

struct IconAction {
    bool configured = false;
    uint8_t flags = 0; // KeyConfigBit
    std::u16string name;
    uint32_t msgId = 0, wparam = 0, lparam = 0;
    uint16_t key1 = 0, key2 = 0;
    bool operator==(const IconAction&) const = default;
};

// Virtual-key codes of the modifiers the capture looks at.
enum ModifierVk : int { VkShift = 0x10, VkControl = 0x11, VkMenu = 0x12, VkLWin = 0x5B, VkRWin = 0x5C };

// A key press in an action edit: the keys held down (virtual keys) and the
// key of this press give the action and its text ("Ctrl+Alt+Del").
IconAction CaptureKeys(const std::set<int>& down, int pressedVk, std::u16string& text);
// The action's row text: key names, or "name,0x..,0x..,0x..".
std::u16string ActionText(const IconAction& a);
IconAction ActionFromInfo(const ButtonInfo& info);
// The row type 0 keys, 1 broadcast, 2 window message; -1 none.
int ActionType(const IconAction& a);

// The message dialog's number edits: digits, an 'x' second, hex digits from
// the third character on; at most 10 characters.
std::u16string FilterNumberText(const std::u16string& text);
// Hexadecimal when it holds a-f/A-F or starts with "0x", else decimal.
uint32_t ParseNumber(const std::u16string& text);

struct SideLayout {
    uint8_t buttonPos = 0;
    int count = 0;               // 1..32
    int widthMm = 0, heightMm = 0;
    std::vector<int64_t> spacingMm; // per row; the last one is taken as 0
    std::vector<IconAction> actions;
};
// Fills the side's ButtonRect (calibration values kept). False, and nothing
// changed, when the strip would pass 32767 tenths of a millimetre.
bool StoreSide(const SideLayout& layout, ButtonRect& rect);
// False when the table holds no icons or more than 32.
bool LoadSide(const ButtonRect& rect, SideLayout& layout);

enum class OkResult { Unconfigured, Uncalibrated, Unchanged, Write };
// The edit record holds one table per side at its ButtonPos. For the first
// two results `side` (when given) is the ButtonPos of the side that fails.
OkResult CheckShortcuts(const DeviceConfig& edit, const DeviceConfig& frame, uint32_t sideMask,
                        uint8_t* side = nullptr);
// A table whose icon layout was saved (OK's first check).
bool LayoutSaved(const ButtonRect& r);
// A table whose six calibration values are not all 0 (OK's second check).
bool PositionsCalibrated(const ButtonRect& r);
// The checked sides' tables into the frame record, from index 0 on in the
// order left, right, top, bottom.
void ApplyShortcuts(const DeviceConfig& edit, uint32_t sideMask, DeviceConfig& frame);
// The frame record's tables into an edit record (zeroed first); tables with
// a ButtonPos above 3 are skipped. Returns the mask of the sides found.
uint32_t LoadShortcuts(const DeviceConfig& frame, DeviceConfig& edit);

// The position calibration's capture: per checked side two held touches
// (first and last icon), then the strip mapped into frame coordinates.
class ShortcutCapture {
public:
    struct Step {
        uint8_t side = 0; // ButtonPos
        uint8_t stage = 0;
        uint32_t firstPrompt = 0, lastPrompt = 0;
        int16_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    // A side the calibration could not place keeps its six values at 0:
    // 305 when its layout was never saved, 294 when the touches gave nothing.
    struct Unplaced {
        uint8_t side = 0; // ButtonPos
        uint32_t text = 0;
        bool operator==(const Unplaced&) const = default;
    };
    struct TickResult {
        std::optional<uint32_t> prompt; // a new prompt string
        bool finished = false;          // results written; 280 only when every side was placed
        std::vector<Unplaced> unplaced; // at the end: the sides left at zero, in step order
    };

    explicit ShortcutCapture(uint8_t sideMask);
    uint32_t FirstPrompt() const;
    // Touch thread.
    void OnTouches(const TouchList& list, uint32_t device, int16_t rawX, int16_t rawY);
    // Interface thread, every 33 ms; writes the mapped strips into edit.
    TickResult Tick(DeviceConfig& edit);

    int bar() const;
    const std::vector<Step>& steps() const { return steps_; }
    size_t current() const { return current_; }

private:
    mutable std::mutex lock_;
    std::vector<Step> steps_;
    size_t current_ = 0;
    uint32_t device_ = 0;
    uint8_t contact_ = 0;
    int16_t extentX_ = 0, extentY_ = 0;
    int32_t x_ = 0, y_ = 0;
    bool captured_ = false, held_ = false, waitLift_ = false;
    int bar_ = 0;
    bool done_ = false;
};

} // namespace panel
