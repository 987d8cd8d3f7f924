#include "SettingsCommands.h"

#include "LangStrings.h"
#include "panel/config/panel_helpers.h"
#include "panel/files/ConfigXml.h"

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

namespace {

bool writeAndRefresh(DeviceEntry& entry, const DeviceConfig& config)
{
    if (entry.device->WriteConfig(config) != HidOk)
        return false;
    entry.pendingTempSettings = false;
    MakeShortSettings(config, entry.shortSettings);
    return true;
}

} // namespace

int FactoryReset(DeviceEntry& entry, const SleepFn&)
{
    auto a = std::make_unique<DeviceConfig>();
    auto b = std::make_unique<DeviceConfig>();
    const int read = entry.device ? entry.device->ReadConfig(*a) : HidNoDevice;
    // Defaults would replace the stored copy that a failed transfer hid.
    if (!WholeRecordRead(read))
        return 249;
    const bool readOk = read == HidOk;
    const FactorySource src = ChooseFactoryRecord(readOk, *a, *b, char(entry.modelLetter));
    DeviceConfig& chosen = src == FactorySource::StoredCopy ? *a : *b;
    StampConfig(chosen, SettingsStamp(u"Settings_WIN"));
    return entry.device && writeAndRefresh(entry, chosen) ? 248 : 249;
}

CommandResult ResetKeepingCopy(DeviceEntry& entry, const SleepFn& sleep)
{
    sleep(30);
    auto scratch = std::make_unique<DeviceConfig>();
    if (entry.device->ReadConfig(*scratch) != HidOk)
        return CommandResult::ReadFailed;
    auto config = std::make_unique<DeviceConfig>();
    SetConfigDefaults(char(entry.modelLetter), *config);
    config->PackedCopy = scratch->PackedCopy;
    config->PackedCopyLength = scratch->PackedCopyLength;
    StampConfig(*config, SettingsStamp(u"Settings_WIN"));
    sleep(30);
    return entry.device->WriteConfig(*config) == HidOk ? CommandResult::Ok : CommandResult::WriteFailed;
}

CommandResult ResetAsNewCopy(DeviceEntry& entry, const SleepFn& sleep)
{
    auto config = std::make_unique<DeviceConfig>();
    SetConfigDefaults(char(entry.modelLetter), *config);
    StampConfig(*config, SettingsStamp(u"Settings_WIN"));
    sleep(30);
    if (RefreshPackedCopy(*config) <= 0)
        return CommandResult::WriteFailed;
    return entry.device->WriteConfig(*config) == HidOk ? CommandResult::Ok : CommandResult::WriteFailed;
}

CommandResult BackupCurrent(DeviceEntry& entry, const SleepFn& sleep)
{
    sleep(30);
    auto config = std::make_unique<DeviceConfig>();
    if (entry.device->ReadConfig(*config) != HidOk)
        return CommandResult::ReadFailed;
    StampConfig(*config, SettingsStamp(u"Settings_WIN"));
    sleep(30);
    if (RefreshPackedCopy(*config) <= 0)
        return CommandResult::WriteFailed;
    return entry.device->WriteConfig(*config) == HidOk ? CommandResult::Ok : CommandResult::WriteFailed;
}

CommandResult SetMouseProtocol(DeviceEntry& entry)
{
    auto config = std::make_unique<DeviceConfig>();
    // The original wrote whatever the failed read left; never send that.
    if (entry.device->ReadConfig(*config) != HidOk)
        return CommandResult::ReadFailed;
    config->ReportProtocol = 4;
    return writeAndRefresh(entry, *config) ? CommandResult::Ok : CommandResult::WriteFailed;
}

bool ReadConfigText(DeviceEntry& entry, DeviceConfig& record, std::string& text)
{
    // The original printed whatever a failed read left; never edit that.
    return entry.device->ReadConfig(record) == HidOk && PrintConfigXml(record, text);
}

CommandResult WriteConfigText(DeviceEntry& entry, DeviceConfig& record, const std::string& text)
{
    if (!ParseConfigXml(text, record))
        return CommandResult::WriteFailed;
    StampConfig(record, SettingsStamp(u"Settings_V7.0.1.0624_WIN"));
    return writeAndRefresh(entry, record) ? CommandResult::Ok : CommandResult::WriteFailed;
}

} // namespace panel
