#include "ConfigImport.h"

#include "LangStrings.h"
#include "SettingsCommands.h"
#include "panel/files/ConfigXml.h"

#include <memory>

namespace panel {

int ImportIntoFrame(DeviceEntry& entry, DeviceConfig& record, bool heldExport, const std::string& filePath,
                    const ImportReport& report, const SleepFn& sleep, bool* frameBusy)
{
    CHidDevice& device = *entry.device;
    if (frameBusy)
        *frameBusy = false;
    if (report.begin)
        report.begin(180);
    auto fail = [&] {
        if (report.failed)
            report.failed(193);
        return 232;
    };
    // No other program's command between the read and the write.
    CHidDevice::FrameLock hold(device);
    if (hold.result() != HidOk) {
        if (frameBusy)
            *frameBusy = hold.result() == HidFrameBusy;
        if (report.failed)
            report.failed(hold.result() == HidFrameBusy ? kFrameBusyText : 193);
        return 232;
    }
    const std::u16string stamp = SettingsStamp(u"Settings_V7.0.1.0624_WIN");
    if (heldExport) {
        sleep(50);
        auto scratch = std::make_unique<DeviceConfig>();
        const int read = device.ReadConfig(*scratch);
        // Without the target's own record its factory copy is unknown.
        if (!WholeRecordRead(read))
            return fail();
        if (read == HidOk) {
            // The target keeps its own factory copy.
            record.PackedCopy = scratch->PackedCopy;
            record.PackedCopyLength = scratch->PackedCopyLength;
        }
        sleep(50);
        device.progressDone = 0;
        device.abortFlag = 0;
        StampConfig(record, stamp);
        sleep(50);
        if (device.WriteConfig(record) != HidOk)
            return fail();
    } else {
        const int read = device.ReadConfig(record);
        if (!WholeRecordRead(read))
            return fail();
        if (read != HidOk) {
            record = DeviceConfig{};
            SetConfigDefaults(char(entry.modelLetter), record);
            record.PackedCopyLength = 0;
        }
        if (!LoadConfigFile(filePath, record))
            return fail();
        device.progressDone = 0;
        device.abortFlag = 0;
        sleep(100);
        StampConfig(record, stamp);
        sleep(100);
        device.SetWorkMode(0);
        sleep(100);
        const int written = device.WriteConfig(record);
        sleep(100);
        device.SetWorkMode(7);
        if (written != HidOk)
            return fail();
    }
    entry.pendingTempSettings = false;
    MakeShortSettings(record, entry.shortSettings);
    if (report.done)
        report.done(182);
    return 233;
}

} // namespace panel
