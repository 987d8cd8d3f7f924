// The panel frame's settings record and its packed forms.
//
// DeviceConfig is held as plain fields; its 15,728-byte image (and the images
// of the records inside it) is produced and read field by field, so the byte
// layout stays exact without casting structures onto bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace panel {

constexpr size_t kCalRectSize = 60;
constexpr size_t kTouchRectSize = 9;
constexpr size_t kButtonRectHeaderSize = 24;
constexpr size_t kButtonInfoSize = 88;
constexpr size_t kButtonRectSize = kButtonRectHeaderSize + 32 * kButtonInfoSize;
constexpr size_t kDeviceConfigSize = 15728;
constexpr size_t kShortSettingsSize = 16;
constexpr size_t kShortConfigSize = 18;
constexpr size_t kMaxCalRects = 32;
constexpr size_t kMaxTouchRects = 32;
constexpr size_t kMaxButtonRects = 4;
constexpr size_t kMaxIcons = 32;
constexpr size_t kMaxNameChars = 31;        // names hold 31 characters and a zero
constexpr size_t kPackedCopyCapacity = 2048;
constexpr uint8_t kConfigMarker = 0xB2;

static_assert(kButtonRectSize == 2840);

// FunSettings bits by their names in the configuration file.
enum FunBit : uint32_t {
    FunRButton = 1u << 0, FunMouse = 1u << 1, FunHid = 1u << 2, FunGestureDisable = 1u << 3,
    FunFerrinI2C = 1u << 4, FunSuperResponse = 1u << 5, FunComm0 = 1u << 7, FunAxisMask = 1u << 8,
    FunAreaMask = 1u << 9, FunAutoReset = 1u << 10, FunCalCoord = 1u << 11, FunCalOutArea = 1u << 12,
    FunSerialNum = 1u << 13, FunNoWaitUsbEnum = 1u << 14, FunComm0ReportWidthHeight = 1u << 15,
    FunRemoteCtrlCompliant = 1u << 16, FunUsbKeyBoard = 1u << 17, FunHidMandatory = 1u << 18,
    FunAndroid50Compliant = 1u << 19, FunPalm = 1u << 20, FunErrorLedGuess = 1u << 21,
    FunCalButton = 1u << 22, FunComm1 = 1u << 23, FunDClickOptDisable = 1u << 24,
    FunHeartDisable = 1u << 27, FunStopWD = 1u << 31,
};

// KeyConfig bits of an icon.
enum KeyConfigBit : uint8_t {
    KeyCombination = 1u << 0, KeyBroadcastMessage = 1u << 1, KeyWindowMessage = 1u << 2,
    KeyCtrl = 1u << 4, KeyShift = 1u << 5, KeyAlt = 1u << 6, KeyWin = 1u << 7,
};

enum class IconKind { None, KeyCombination, BroadcastMessage, WindowMessage };
// Bit 0 wins over bit 1, bit 1 over bit 2.
IconKind IconKindOf(uint8_t keyConfig);

using Name16 = std::array<char16_t, 32>;
// Characters before the first zero, at most 31 (a name is always terminated).
size_t NameLength(const Name16& name);
std::u16string NameText(const Name16& name);
// Stores text cut to 31 characters and terminated.
void SetName(Name16& name, std::u16string_view text);

struct CalRect {
    uint32_t TuioAddress = 0;
    uint16_t TuioWord = 0;          // switch bit 15, port bits 0-14
    uint16_t FlashWord = 0;
    uint8_t Protocol = 0;
    uint8_t TouchRectId = 0;
    uint8_t MonitorId = 0;
    uint8_t MonitorRotate = 0;
    int32_t MonitorVirtualX = 0, MonitorVirtualY = 0, MonitorVirtualWidth = 0, MonitorVirtualHeight = 0;
    int32_t VirtualCoordrdinateX = 0, VirtualCoordrdinateY = 0, VirtualCoordinateWidth = 0,
            VirtualCoordinateHeight = 0;
    int8_t StretchLeft = 0, StretchRight = 0, StretchTop = 0, StretchBottom = 0;
    int16_t TouchCoordinateX = 0, TouchCoordinateY = 0, TouchHorCoordinateDx = 0,
            TouchHorCoordinateDy = 0, TouchVerCoordinateDx = 0, TouchVerCoordinateDy = 0;
    bool operator==(const CalRect&) const = default;
};

struct TouchRect {
    int16_t Left = 0, Right = 0, Top = 0, Bottom = 0;
    uint8_t MaxContacts = 0;
    bool operator==(const TouchRect&) const = default;
};

struct ButtonInfo {
    int16_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    uint8_t KeyConfig = 0;
    // The 64 bytes at offset 12 hold either the three keys or the name.
    uint8_t Key1 = 0, Key2 = 0, Key3 = 0;
    Name16 Name{};
    int32_t LPARAM = 0, WPARAM = 0, MsgId = 0;
    bool operator==(const ButtonInfo&) const = default;
};

struct ButtonRect {
    uint8_t AreaId = 0, ButtonPos = 0, ButtonRow = 0, ButtonCol = 0;
    uint16_t ButtonWidth = 0, ButtonHeight = 0, RectWidth = 0, RectHeight = 0;
    int16_t TouchCoordinateX = 0, TouchCoordinateY = 0, TouchHorCoordinateDx = 0,
            TouchHorCoordinateDy = 0, TouchVerCoordinateDx = 0, TouchVerCoordinateDy = 0;
    std::array<ButtonInfo, kMaxIcons> Icons{};
    // ButtonRow x ButtonCol, or 0 when that exceeds the 32 records.
    size_t IconCount() const;
    bool operator==(const ButtonRect&) const = default;
};

struct DeviceConfig {
    Name16 EditorName{};
    uint32_t Date = 0;              // yyyymmdd
    uint32_t Time = 0;              // hhmmss
    uint32_t FunSettings = 0;
    uint16_t ExpandSettings = 0;
    uint8_t ReportProtocol = 0;
    uint8_t SmoothQuality = 0;
    uint8_t SensitivityGrade = 0;
    uint8_t SensitivityGradeEx = 0;
    uint16_t MaxPointSizeMM = 0;
    uint16_t MinPointSizeMM = 0;
    uint16_t ErrorLedSumParam = 0;
    uint16_t ErrorLedGroupParam = 0;
    uint8_t ErrorAxisValueLimit = 0;
    uint8_t MaxContactsLimit = 0;
    uint16_t DeadContactsKillTime = 0;
    uint16_t Unused94 = 0;
    uint32_t TuioAddress = 0;       // first number of the address in the high byte
    uint16_t TuioWord = 0;
    uint16_t FlashWord = 0;
    uint8_t CalRectCount = 0;
    uint8_t TouchRectCount = 0;
    uint8_t ButtonRectCount = 0;
    std::array<CalRect, kMaxCalRects> CalRects{};
    std::array<TouchRect, kMaxTouchRects> TouchRects{};
    uint8_t Unused2315 = 0;
    std::array<ButtonRect, kMaxButtonRects> ButtonRects{};
    std::array<uint8_t, kPackedCopyCapacity> PackedCopy{};
    uint16_t PackedCopyLength = 0;
    uint16_t Unused15726 = 0;
    bool operator==(const DeviceConfig&) const = default;
};

struct ShortSettings {
    uint32_t FunSettings = 0;
    uint8_t SmoothQuality = 0, SensitivityGrade = 0, SensitivityGradeEx = 0, Unused = 0;
    uint16_t MaxPointSizeMM = 0, MinPointSizeMM = 0;
    uint8_t StretchLeft = 0, StretchRight = 0, StretchTop = 0, StretchBottom = 0;
    bool operator==(const ShortSettings&) const = default;
};

// Byte images of the records, in the frame's layout.
void WriteCalRect(const CalRect& r, uint8_t* out);
CalRect ReadCalRect(const uint8_t* in);
void WriteTouchRect(const TouchRect& r, uint8_t* out);
TouchRect ReadTouchRect(const uint8_t* in);
void WriteButtonRectHeader(const ButtonRect& r, uint8_t* out);
void ReadButtonRectHeader(const uint8_t* in, ButtonRect& r);
void WriteButtonInfo(const ButtonInfo& b, uint8_t* out);
ButtonInfo ReadButtonInfo(const uint8_t* in);
std::vector<uint8_t> DeviceConfigToBytes(const DeviceConfig& c);
// false when fewer than 15,728 bytes are given.
bool DeviceConfigFromBytes(std::span<const uint8_t> bytes, DeviceConfig& c);

void SetConfigDefaults(char modelLetter, DeviceConfig& config);
void SetCalibrationDefaults(DeviceConfig& config);

// Packed length; with a buffer (which must hold that length) also the record.
uint32_t PackConfig(const DeviceConfig& config, uint8_t* buffer);
std::vector<uint8_t> PackConfig(const DeviceConfig& config);
// Without config: the total length after the first checks. With config:
// 15728 when read, 0 when the marker is missing, -1 when malformed.
int UnpackConfig(const uint8_t* packed, size_t size, DeviceConfig* config);
int RefreshPackedCopy(DeviceConfig& config);

void MakeShortSettings(const DeviceConfig& config, ShortSettings& out);
uint32_t PackShortConfig(const ShortSettings& settings, uint8_t* buffer);

} // namespace panel
