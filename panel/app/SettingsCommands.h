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

// The whole factory reset; the status string id: 248 done, 249 failed.
int FactoryReset(DeviceEntry& entry, const SleepFn& sleep);

enum class CommandResult { Ok, WriteFailed, ReadFailed };
// "MulanPox!": series defaults keeping the frame's stored copy.
CommandResult ResetKeepingCopy(DeviceEntry& entry, const SleepFn& sleep);
// "GrovinTelsa!": series defaults that become the stored copy too.
CommandResult ResetAsNewCopy(DeviceEntry& entry, const SleepFn& sleep);
// "NumPrl!": the current record becomes its own stored copy.
CommandResult BackupCurrent(DeviceEntry& entry, const SleepFn& sleep);
// "Huxlendrami!": report protocol 4 (mouse).
CommandResult SetMouseProtocol(DeviceEntry& entry);
// The servicing editor: the frame's record as XML text (false when it
// cannot be read), and the edited text written back.
bool ReadConfigText(DeviceEntry& entry, DeviceConfig& record, std::string& text);
CommandResult WriteConfigText(DeviceEntry& entry, DeviceConfig& record, const std::string& text);

} // namespace panel
