#include "SettingsCommands.h"

#include "LangStrings.h"
#include "panel/config/panel_helpers.h"
#include "panel/files/ConfigXml.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace panel {

void StampConfig(DeviceConfig& config, const std::u16string& editorName)
{
    SetName(config.EditorName, editorName);
    config.Time = LocalDateTime(&config.Date);
}

std::u16string SettingsStamp(const char16_t* fallback) { return EditorStamp(GetLangString(246), fallback); }

FactorySource ChooseFactoryRecord(bool readOk, DeviceConfig& a, DeviceConfig& b, char modelLetter)
{
    if (readOk && a.PackedCopyLength >= 1 && a.PackedCopyLength <= 2047) {
        // Unpack from a copy: the stored block is part of the destination.
        const std::vector<uint8_t> block(a.PackedCopy.begin(), a.PackedCopy.begin() + a.PackedCopyLength);
        auto trial = std::make_unique<DeviceConfig>(a);
        if (UnpackConfig(block.data(), block.size(), trial.get()) > 0) {
            a = *trial;
            return FactorySource::StoredCopy;
        }
    }
    b = DeviceConfig{};
    SetConfigDefaults(modelLetter, b);
    SetCalibrationDefaults(b);
    if (readOk) {
        b.PackedCopy = a.PackedCopy;
        b.PackedCopyLength = a.PackedCopyLength;
    }
    return FactorySource::Defaults;
}

void ApplyWritten(DeviceEntry& entry, const WrittenSettings& w)
{
    if (!w.written)
        return;
    entry.pendingTempSettings = false;
    entry.shortSettings = w.settings;
}

namespace {

bool writeAndRefresh(CHidDevice& device, const DeviceConfig& config, WrittenSettings& out)
{
    if (device.WriteConfig(config) != HidOk)
        return false;
    out.written = true;
    MakeShortSettings(config, out.settings);
    return true;
}

} // namespace

int FactoryReset(CHidDevice& device, char modelLetter, WrittenSettings& out, const SleepFn&)
{
    CHidDevice::FrameLock hold(device);
    if (hold.result() != HidOk) {
        out.frameBusy = hold.result() == HidFrameBusy;
        return 249;
    }
    auto a = std::make_unique<DeviceConfig>();
    auto b = std::make_unique<DeviceConfig>();
    const int read = device.ReadConfig(*a);
    // Defaults would replace the stored copy that a failed transfer hid.
    if (!WholeRecordRead(read))
        return 249;
    const bool readOk = read == HidOk;
    const FactorySource src = ChooseFactoryRecord(readOk, *a, *b, modelLetter);
    DeviceConfig& chosen = src == FactorySource::StoredCopy ? *a : *b;
    StampConfig(chosen, SettingsStamp(u"Settings_WIN"));
    return writeAndRefresh(device, chosen, out) ? 248 : 249;
}

CommandResult ResetKeepingCopy(CHidDevice& device, char modelLetter, const SleepFn& sleep)
{
    sleep(30);
    auto scratch = std::make_unique<DeviceConfig>();
    if (device.ReadConfig(*scratch) != HidOk)
        return CommandResult::ReadFailed;
    auto config = std::make_unique<DeviceConfig>();
    SetConfigDefaults(modelLetter, *config);
    config->PackedCopy = scratch->PackedCopy;
    config->PackedCopyLength = scratch->PackedCopyLength;
    StampConfig(*config, SettingsStamp(u"Settings_WIN"));
    sleep(30);
    return device.WriteConfig(*config) == HidOk ? CommandResult::Ok : CommandResult::WriteFailed;
}

CommandResult ResetAsNewCopy(CHidDevice& device, char modelLetter, const SleepFn& sleep)
{
    auto config = std::make_unique<DeviceConfig>();
    SetConfigDefaults(modelLetter, *config);
    StampConfig(*config, SettingsStamp(u"Settings_WIN"));
    sleep(30);
    if (RefreshPackedCopy(*config) <= 0)
        return CommandResult::WriteFailed;
    return device.WriteConfig(*config) == HidOk ? CommandResult::Ok : CommandResult::WriteFailed;
}

CommandResult BackupCurrent(CHidDevice& device, const SleepFn& sleep)
{
    sleep(30);
    auto config = std::make_unique<DeviceConfig>();
    if (device.ReadConfig(*config) != HidOk)
        return CommandResult::ReadFailed;
    StampConfig(*config, SettingsStamp(u"Settings_WIN"));
    sleep(30);
    if (RefreshPackedCopy(*config) <= 0)
        return CommandResult::WriteFailed;
    return device.WriteConfig(*config) == HidOk ? CommandResult::Ok : CommandResult::WriteFailed;
}

CommandResult SetMouseProtocol(CHidDevice& device, WrittenSettings& out)
{
    auto config = std::make_unique<DeviceConfig>();
    // A failed read leaves no record to send.
    if (device.ReadConfig(*config) != HidOk)
        return CommandResult::ReadFailed;
    config->ReportProtocol = 4;
    return writeAndRefresh(device, *config, out) ? CommandResult::Ok : CommandResult::WriteFailed;
}

bool ReadConfigText(CHidDevice& device, DeviceConfig& record, std::string& text)
{
    // A failed read leaves no record to print or edit.
    return device.ReadConfig(record) == HidOk && PrintConfigXml(record, text);
}

CommandResult WriteConfigText(CHidDevice& device, DeviceConfig& record, const std::string& text, WrittenSettings& out)
{
    if (!ParseConfigXml(text, record))
        return CommandResult::WriteFailed;
    StampConfig(record, SettingsStamp(u"Settings_V7.0.1.0624_WIN"));
    return writeAndRefresh(device, record, out) ? CommandResult::Ok : CommandResult::WriteFailed;
}

namespace {

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void BusyWaitStop::Closing()
{
    int64_t open = 0;
    closingAt_.compare_exchange_strong(open, std::max<int64_t>(SteadyMs(), 1));
}

bool BusyWaitStop::closingOver() const
{
    const int64_t at = closingAt_.load();
    return at != 0 && SteadyMs() - at >= kClosingWaitMs;
}

void BusyWaitStop::Reset()
{
    removed_ = false;
    closingAt_ = 0;
}

int RunWhenFrameFree(const FrameTry& onFrame, const std::function<int(CHidDevice&)>& steps, const BusyWaitStop* stop)
{
    const int64_t deadline = SteadyMs() + int64_t(kWorkModeRestoreTries) * CHidDevice::LockWait();
    for (;;) {
        if (stop && stop->removed())
            return HidNoDevice;
        const int r = onFrame([&](CHidDevice& device) {
            CHidDevice::FrameLock hold(device, std::min(kBusyTryMs, CHidDevice::LockWait()));
            return hold.result() == HidOk ? steps(device) : hold.result();
        });
        if (r != HidFrameBusy || SteadyMs() >= deadline || (stop && stop->closingOver()))
            return r;
    }
}

int RunWhenFrameFree(CHidDevice& device, const std::function<int(CHidDevice&)>& steps, const BusyWaitStop* stop)
{
    return RunWhenFrameFree([&device](const std::function<int(CHidDevice&)>& use) { return use(device); }, steps, stop);
}

int RestoreWorkMode(CHidDevice& device, int mode, const BusyWaitStop* stop)
{
    return RunWhenFrameFree(device, [mode](CHidDevice& d) { return d.SetWorkMode(mode); }, stop);
}

} // namespace panel
