#include "FirmwareUpdate.h"

#include "platform/bytes/LittleEndian.h"
#include "panel/config/panel_helpers.h"
#include "panel/engine/ScanPattern.h"
#include "panel/host/TouchEngineHost.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <strings.h>

namespace panel {

int CheckTouchSystemFile(const std::string& path, const std::vector<uint8_t>& data, uint32_t* bits)
{
    if (data.empty())
        return 221;
    const size_t slash = path.find_last_of('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (const size_t dot = name.find_last_of('.'); dot != std::string::npos)
        name.resize(dot);
    if (name.size() != 12)
        return 220;
    if (data.size() < kTouchSystemMinimum || data.size() % 4 != 0)
        return 221;
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", Crc32Words(data.data(), data.size() / 4));
    if (strncasecmp(crc, name.c_str(), 8) != 0)
        return 222;
    if (bits)
        *bits = bytes::GetU32(data.data() + 463 * 4) >> 20;
    return 223;
}

int CheckScanPatternFile(const std::vector<uint8_t>& data)
{
    // Length alone let any file of 31 bytes or more into the frame's flash:
    // the block must be one by its own header and end where it says.
    engine::ScanPatternSections sections;
    if (data.size() <= 30 || data.size() > kMaxScanPatternFile || !engine::CheckScanPatternHeader(data, sections) ||
        sections.totalLength != data.size())
        return kTpxDamaged;
    // A sound header says nothing of the rest: the file must load as the
    // host loads the frame's pattern at run time.
    auto host = std::make_unique<engine::TouchEngineHost>();
    if (host->LoadScanPattern(data.data(), data.size(), nullptr))
        return kTpxAccepted;
    switch (host->LastResult()) {
    case engine::HostResult::PatternRefused: return kTpxLayoutRefused;
    case engine::HostResult::NoEngine: return kTpxNoEngine;
    default: return kTpxEngineRefused;
    }
}

bool TouchSystemApplies(uint8_t modelLetter, uint32_t bits)
{
    static constexpr char letters[] = "XWSPNK";
    const int upper = std::toupper(modelLetter);
    for (int i = 0; i < 6; ++i)
        if (upper == letters[i])
            return (bits >> i) & 1;
    return true;
}

void UpdateFrame(DeviceEntry& entry, const UpdateImages& images, bool batch, const ImportReport& report,
                 const std::function<void(uint16_t, uint8_t, int32_t)>& status, const SleepFn& sleep)
{
    CHidDevice& device = *entry.device;
    bool success = true;
    auto step = [&](uint32_t text) {
        if (report.begin)
            report.begin(text);
        sleep(200);
        device.progressDone = 0;
        device.abortFlag = 0;
        sleep(200);
    };
    auto failed = [&](uint32_t text, uint16_t id, int32_t arg) {
        if (report.failed)
            report.failed(text);
        success = false;
        status(id, 2, arg);
    };
    auto done = [&](uint32_t text, uint16_t id) {
        if (report.done)
            report.done(text);
        status(id, 0, 0);
    };

    device.SetWorkMode(0);
    if (!images.touchSystem.empty()) {
        sleep(200);
        std::array<uint8_t, kDeviceInfoSize> raw{};
        if (device.ReadInfo(raw.data()) == HidOk) {
            if (!TouchSystemApplies(ParseDeviceInfo(raw).modelLetter, images.bits)) {
                failed(198, 228, 0);
            } else {
                step(194);
                if (device.WriteTouchSystem(images.touchSystem.data(), uint32_t(images.touchSystem.size())) != HidOk)
                    failed(198, 228, 0);
                else
                    done(196, 229);
            }
        }
    }
    if (!images.scanPattern.empty()) {
        step(195);
        if (device.WriteScanPattern(images.scanPattern.data(), uint32_t(images.scanPattern.size())) != HidOk)
            failed(199, 230, 0);
        else
            done(197, 231);
        step(265);
        uint16_t code = 0;
        const int r = device.InitSsp(code);
        // Any failure is one, not only result 16.
        if (r != HidOk)
            failed(199, 263, code ? code : int32_t(0xE000 | r));
        else
            done(197, 264);
    }
    if (!batch) {
        if (success)
            device.Restart(4);
        else
            device.SetWorkMode(255);
    }
}

} // namespace panel
