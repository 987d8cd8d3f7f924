// Writes of the whole settings record from the About and Status pages:
// the factory reset, the typed reset and backup commands, the report
// protocol command and the servicing editor's result.
#pragma once

#include "DeviceEntry.h"
#include "TouchServices.h" // SleepFn

#include <string>

namespace panel {

// Editor name, date and time of a record about to be written.
void StampConfig(DeviceConfig& config, const std::u16string& editorName);
// "Settings_<from V7.>_WIN" from string 246, else the fallback.
std::u16string SettingsStamp(const char16_t* fallback);

enum class FactorySource { StoredCopy, Defaults };
// Which record the factory reset writes: `a` (read from the frame) when its
// stored copy is 1..2047 bytes and unpacks over it; otherwise `b` filled with
// the series and calibration defaults, keeping a's stored copy when the read
// succeeded.
FactorySource ChooseFactoryRecord(bool readOk, DeviceConfig& a, DeviceConfig& b, char modelLetter);

// The commands below talk only to the frame, so they can run on the device
// worker; a write of the whole record reports the working settings it left,
// which the caller puts into the frame's entry on the interface thread.
struct WrittenSettings {
    bool written = false;
    ShortSettings settings{};
    // Another program kept the frame's command lock: nothing was sent.
    bool frameBusy = false;
};
// The entry's copy after a record was written: no unsaved fine tuning left.
void ApplyWritten(DeviceEntry& entry, const WrittenSettings& w);

// The whole factory reset, its read and write under one hold of the frame's
// command lock; the status string id: 248 done, 249 failed.
int FactoryReset(CHidDevice& device, char modelLetter, WrittenSettings& out, const SleepFn& sleep);

enum class CommandResult { Ok, WriteFailed, ReadFailed };
// "MulanPox!": series defaults keeping the frame's stored copy.
CommandResult ResetKeepingCopy(CHidDevice& device, char modelLetter, const SleepFn& sleep);
// "GrovinTelsa!": series defaults that become the stored copy too.
CommandResult ResetAsNewCopy(CHidDevice& device, char modelLetter, const SleepFn& sleep);
// "NumPrl!": the current record becomes its own stored copy.
CommandResult BackupCurrent(CHidDevice& device, const SleepFn& sleep);
// "Huxlendrami!": report protocol 4 (mouse).
CommandResult SetMouseProtocol(CHidDevice& device, WrittenSettings& out);
// The servicing editor: the frame's record as XML text (false when it
// cannot be read), and the edited text written back.
bool ReadConfigText(CHidDevice& device, DeviceConfig& record, std::string& text);
CommandResult WriteConfigText(CHidDevice& device, DeviceConfig& record, const std::string& text, WrittenSettings& out);

// A work mode the frame must get back after a calibration or capture (mode
// 7 turns its touch output on again): tried again while another program
// keeps the frame busy, up to this many lock waits (30 s in all).
inline constexpr int kWorkModeRestoreTries = 6;
// The last SetWorkMode result; HidFrameBusy when every try found it busy.
int RestoreWorkMode(CHidDevice& device, int mode);

} // namespace panel
