// Generation-independent reads of a frame's identity and state, the touch
// output switch, and the texts of the main window's status summary.
#pragma once

#include "FrameAccess.h"
#include "UiSettings.h"

#include <array>
#include <string>

namespace korvane {

using DeviceInfoBlock = std::array<uint8_t, DeviceInfoSize>;

namespace info {
// Offsets of the 32-bit fields of the device information block.
enum : size_t { UpgradeYear = 8, UpgradeMonth = 12, UpgradeDay = 16, UpgradeHour = 20, UpgradeMinute = 24,
                SerialYear = 32, SerialMonth = 36, SerialDay = 40, SerialHour = 44, SerialMinute = 48 };
}

struct ScreenParams {
    std::array<uint8_t, 32> name{}; // ANSI text, zero-ended when shorter
    int32_t version = 0;            // / 1000000 major, % 1000 minor
    int32_t inches = 0;
    std::string nameBytes() const;  // up to the first zero, at most 32 bytes
};

ScreenParams ParseScreenParams(std::span<const uint8_t, ScreenParamBufferSize> block);
// 0, or the status of the failed read (258: another program holds the frame).
[[nodiscard]] int ReadFirmwareVersion(FrameAccess& f, int32_t& version);
[[nodiscard]] int ReadScreenParams(FrameAccess& f, ScreenParams& out);

// Serial-date fields above 1000000 (unsigned) mark a frame without a date:
// year 8, month, day and hour reduced, minute 9999.
void RepairSerialDate(DeviceInfoBlock& info);
// 0, kFrameBusyStatus when another program holds the frame, else -1.
[[nodiscard]] int ReadDeviceInfo(FrameAccess& f, DeviceInfoBlock& info);
// "%d%02d%02d%02d%02d" of year % 10, month, day, hour, minute.
std::string SerialText(const DeviceInfoBlock& info);

// Reads the touch-off byte's block and re-evaluates flag (1 when a corner
// position exceeds 200); with write, stores value and writes the block back.
// 0, or the status of the failed read or write (258: another program holds
// the frame).
[[nodiscard]] int SetTouchEnabled(FrameAccess& f, uint8_t value, uint8_t& flag, bool write);
// SetTouchEnabled's read and write as one job, whose write goes back when
// its answer was lost and the frame took it (a tool's switch before it opens).
KorvaneOutcome SwitchTouch(FrameAccess& f, uint8_t value, uint8_t& flag);
bool AnyCornerAbove200(const std::array<uint16_t, 4>& corners);

// The calibration text for a read of length bytes, by ClassifyCalRead:
// calibrated, not calibrated (a blank or erased store), or empty for an
// answer that cannot be trusted, as for a failed read.
std::string CalibrationText(std::span<const uint8_t> answer, int length, bool newGeneration, const UiSettings& s);
std::string IsCalibrated(FrameAccess& f, const UiSettings& s);
std::string IsCalibratedOld(FrameAccess& f, const UiSettings& s);
std::string HasHotKeyBar(FrameAccess& f, const UiSettings& s);
std::string UpgradeRecordText(const DeviceInfoBlock& info, const UiSettings& s);
std::string GetUpgradeRecord(FrameAccess& f, const UiSettings& s);
std::string TouchPointText(int n, const UiSettings& s);
std::string GetTouchPointCount(FrameAccess& f, const UiSettings& s);
std::string GetTouchPointCountOld(FrameAccess& f, const UiSettings& s);

struct StatusTexts {
    std::string calibration, hotKeys, upgrade, touchPoints;
};
StatusTexts BuildStatusText(FrameAccess& f, const UiSettings& s);
StatusTexts BuildStatusTextOld(FrameAccess& f, const UiSettings& s);

// The user store: 512 bytes of ANSI text.
bool StoreErased(std::span<const uint8_t> store); // its first 511 bytes are 0xFF
// Text length in bytes: 0 for an erased store, else up to the first zero
// (at most 512).
size_t StoreTextLength(std::span<const uint8_t> store);
// A serial text: 26 to 32 bytes, a space at 10, digits at 11 to 25. Returns
// its length with the bytes in serial, or -1 (33 or more bytes), -2 (23 or
// fewer), -3 (a non-digit at 11..25), -4 (no space at 10).
int ClassifyUserSerial(std::span<const uint8_t> store, std::string& serial);
// The longest prefix of GBK text of at most maxBytes that ends on a
// character boundary.
size_t GbkPrefixLength(std::span<const uint8_t> text, size_t maxBytes);

} // namespace korvane
