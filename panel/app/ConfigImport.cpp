#include "ConfigImport.h"

#include "LangStrings.h"
#include "SettingsCommands.h"
#include "panel/files/ConfigXml.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace panel {

int ImportIntoFrame(DeviceEntry& entry, DeviceConfig& record, bool heldExport, const std::string& filePath,
                    const ImportReport& report, const SleepFn& sleep, bool* frameBusy, CutNumbers* cuts)
{
    CHidDevice& device = *entry.device;
    if (frameBusy)
        *frameBusy = false;
    if (cuts)
        cuts->clear();
    // The counters hold the last command's figure (a full one) until this
    // job's first transfer: its box shows none of it.
    device.progressDone = 0;
    device.progressTotal = 0;
    if (report.begin)
        report.begin(180);
    const std::u16string stamp = SettingsStamp(u"Settings_V7.0.1.0624_WIN");
    // No other program's command between the read and the write.
    std::optional<CHidDevice::FrameLock> hold;
    auto scratch = std::make_unique<DeviceConfig>();
    // What a lost answer's read back found.
    RecordHeld held = RecordHeld::Before;
    // The user's end stops the import before its next command up to the
    // write (the abort flag ends a wait in flight); the touch mode's
    // put-back still runs.
    const auto stopped = [&report] { return report.stopped && report.stopped(); };
    const auto unlessStopped = [&stopped](FrameSteps::Run run) -> FrameSteps::Run {
        return [&stopped, run = std::move(run)] { return stopped() ? int(HidProtocolError) : run(); };
    };
    FrameSteps steps;
    steps.Add(kFrameBusyText, unlessStopped([&] {
        hold.emplace(device);
        return hold->result();
    }));
    if (heldExport) {
        steps.Add(180, unlessStopped([&] {
            sleep(50);
            const int read = device.ReadConfig(*scratch);
            // Without the target's own record its factory copy is unknown.
            if (!WholeRecordRead(read))
                return read;
            if (read == HidOk) {
                // The target keeps its own factory copy.
                record.PackedCopy = scratch->PackedCopy;
                record.PackedCopyLength = scratch->PackedCopyLength;
            }
            sleep(50);
            device.progressDone = 0;
            StampConfig(record, stamp);
            sleep(50);
            return int(HidOk);
        }));
        steps.Add(233, unlessStopped([&] { return WriteRecordReadBack(device, record, held); }));
    } else {
        steps.Add(180, unlessStopped([&] {
            const int read = device.ReadConfig(record);
            if (!WholeRecordRead(read))
                return read;
            if (read != HidOk) {
                record = DeviceConfig{};
                SetConfigDefaults(char(entry.modelLetter), record);
                record.PackedCopyLength = 0;
            }
            if (!LoadConfigFile(filePath, record, cuts))
                return int(HidMalformedConfig);
            device.progressDone = 0;
            sleep(100);
            StampConfig(record, stamp);
            sleep(100);
            return int(HidOk);
        }));
        // Mode 0 sends no touches: a failure from here on gives the frame
        // mode 7 again (a refused switch may still have been taken).
        steps.Undo([&] { return RestoreWorkMode(device, 7); });
        steps.Add(kImportKeptText, unlessStopped([&] {
            const int r = device.SetWorkMode(0);
            sleep(100);
            return r;
        }));
        steps.Add(233, unlessStopped([&] {
            const int r = WriteRecordReadBack(device, record, held);
            sleep(100);
            return r;
        }));
        steps.Add(kImportWrittenTouchOffText, [&] { return RestoreWorkMode(device, 7); });
    }
    const FrameOutcome outcome = steps.Execute();
    // The record is in the frame once its write went through, whatever followed.
    const bool written = outcome.ok() || outcome.name == kImportWrittenTouchOffText;
    if (written) {
        entry.pendingTempSettings = false;
        MakeShortSettings(record, entry.shortSettings);
    }
    if (outcome.ok()) {
        if (report.done)
            report.done(report.batch ? 182 : 233);
        return 233;
    }
    if (frameBusy)
        *frameBusy = outcome.result == HidFrameBusy;
    // The user's own end before the write is said as such.
    const bool mayHold = outcome.name == 233 && held == RecordHeld::Unknown;
    const int kept = stopped() ? kImportStoppedText : kImportKeptText;
    // A frame gone before its mode 7 was sent: written, and removed.
    const bool writtenGone = !outcome.ok() && written && (outcome.result == HidNoDevice || device.Gone());
    const int status = writtenGone ? int(kImportWrittenFrameRemovedText)
                       : written   ? kImportWrittenTouchOffText
                       : mayHold ? kImportMayHoldText
                       : !PutBackFailed(outcome) ? kept
                                          : kImportTouchOffText;
    if (report.failed)
        report.failed(outcome.result == HidFrameBusy && !stopped() ? kFrameBusyText
                      : report.batch && !stopped() && !mayHold     ? 193
                                                                   : uint32_t(status));
    return status;
}

std::u16string CutNumbersNote(const CutNumbers& cuts)
{
    if (cuts.empty())
        return {};
    const auto u16 = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
    const auto put = [](std::u16string& text, std::u16string_view mark, const std::u16string& value) {
        if (const size_t at = text.find(mark); at != std::u16string::npos)
            text.replace(at, mark.size(), value);
    };
    std::u16string note = GetLangString(kImportCutNumbersText);
    for (size_t i = 0; i < std::min(cuts.size(), kCutNumbersShown); ++i) {
        const CutNumber& c = cuts[i];
        std::u16string line = GetLangString(kCutNumberText);
        put(line, u"%1", u16(c.field));
        put(line, u"%2", u16(std::to_string(c.value)));
        put(line, u"%3", u16(std::to_string(c.min)));
        put(line, u"%4", u16(std::to_string(c.max)));
        put(line, u"%5", u16(std::to_string(c.stored)));
        note += u"\n" + line;
    }
    if (cuts.size() > kCutNumbersShown) {
        std::u16string more = GetLangString(kMoreCutNumbersText);
        put(more, u"%1", u16(std::to_string(cuts.size() - kCutNumbersShown)));
        note += u"\n" + more;
    }
    return note;
}

} // namespace panel
