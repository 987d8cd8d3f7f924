#include "FirmwareUpdate.h"

#include "LangStrings.h"
#include "SettingsCommands.h"
#include "StatusLine.h"

#include "platform/bytes/LittleEndian.h"
#include "panel/config/panel_helpers.h"
#include "panel/engine/ScanPattern.h"
#include "panel/host/TouchEngineHost.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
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

bool SoundPatternHeader(std::span<const uint8_t> head, size_t blockSize, engine::ScanPatternLayout& layout)
{
    return blockSize <= kMaxScanPatternFile && engine::CheckScanPatternLayout(head, layout) &&
           layout.total <= int64_t(blockSize);
}

int CheckScanPatternFile(const std::vector<uint8_t>& data, const uint8_t* info,
                         std::optional<std::span<const uint8_t>> packedConfig)
{
    // Length alone let any file of 31 bytes or more into the frame's flash:
    // the block must be one by its own header and end where it says.
    engine::ScanPatternLayout layout;
    if (!SoundPatternHeader(data, data.size(), layout) || layout.total != int64_t(data.size()))
        return kTpxDamaged;
    // Bytes after the last section are none of the pattern's, yet would go
    // into the flash with it.
    if (layout.offset[2] + layout.length[2] != layout.total)
        return kTpxTrailingBytes;
    // A sound header says nothing of the rest: the file must load as the
    // program loads the frame's pattern at run time, with the same options
    // (the base work buffer alone refuses large frames).
    auto host = std::make_unique<engine::TouchEngineHost>();
    const engine::EngineOptions options = engine::EngineOptionsForFrame(info, packedConfig);
    if (host->LoadScanPattern(data.data(), data.size(), &options))
        return kTpxAccepted;
    switch (host->LastResult()) {
    case engine::HostResult::PatternRefused: return kTpxLayoutRefused;
    case engine::HostResult::NoEngine: return kTpxNoEngine;
    default: return kTpxEngineRefused;
    }
}

int ReadHeldPatternType(CHidDevice& device, uint8_t& type)
{
    type = 0;
    // The frame says how much it holds. A board never given a pattern holds
    // nothing, which a read alone cannot tell from a read cut at its start.
    uint32_t size = 0;
    if (const int r = device.ReadBlock(CmdScanPattern, nullptr, size); r != HidOk)
        return r;
    if (size == 0)
        return HidOk;
    std::vector<uint8_t> head(std::min<size_t>(size, engine::scanpattern::kHeaderSize));
    uint32_t got = uint32_t(head.size());
    if (const int r = device.ReadScanPattern(head.data(), got); r != HidOk)
        return r;
    if (got < head.size())
        return HidRecordCut;
    // The file check's rule: what it would take is read to its type here, so
    // a file of another type never replaces it unasked.
    engine::ScanPatternLayout layout;
    if (!SoundPatternHeader(head, size, layout))
        return HidOk;
    const size_t end = engine::DeviceTypeHeadSize(layout);
    if (end == 0)
        return HidOk;
    head.resize(end);
    got = uint32_t(end);
    if (const int r = device.ReadScanPattern(head.data(), got); r != HidOk)
        return r;
    if (got < end)
        return HidRecordCut;
    type = engine::ScanPatternHeadDeviceType(head);
    return HidOk;
}

int CheckScanPatternForFrame(CHidDevice& device, const std::array<uint8_t, kDeviceInfoSize>& info,
                             const std::vector<uint8_t>& pattern, int32_t& argument,
                             const ConfirmOtherType& confirmOtherType)
{
    argument = 0;
    const uint8_t fileType = engine::ScanPatternDeviceType(pattern);
    uint8_t accepted = 0;
    for (;;) {
        // The pattern the frame holds is the only type it shows; a read the
        // frame ended early names none and must not let any file through.
        uint8_t held = 0;
        if (ReadHeldPatternType(device, held) != HidOk)
            return kTpxHeldPatternUnread;
        // A frame without a sound pattern has nothing to compare with: a new
        // pattern is how it is mended.
        if (!held || fileType == held || held == accepted)
            break;
        argument = WrongTypeArgument(fileType, held);
        // The held pattern may itself be the wrong one (an earlier flash),
        // so the user may override; nobody is asked in batch.
        const OtherTypeAnswer answer = confirmOtherType ? confirmOtherType(fileType, held) : OtherTypeAnswer::No;
        if (answer == OtherTypeAnswer::FrameRemoved) {
            argument = 0;
            return kTpxFrameRemoved;
        }
        if (answer != OtherTypeAnswer::Yes)
            return kTpxWrongType;
        argument = 0;
        // Other programs had the frame while the question was open: the
        // type the yes was for is read again.
        accepted = held;
    }
    auto config = std::make_unique<DeviceConfig>();
    ReadConfigOrDefaults(device, char(ParseDeviceInfo(info).modelLetter), *config);
    const std::vector<uint8_t> packed = PackConfig(*config);
    return CheckScanPatternFile(pattern, info.data(), std::span<const uint8_t>(packed));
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

namespace {

// A single update's box closes after its frame: its lines ask for no next
// device, as a batch's do.
uint32_t SingleUpdateLine(uint32_t text)
{
    switch (text) {
    case 196: return 1580;
    case 197: return 1581;
    case 198: return 1582;
    case 199: return 1583;
    default: return text;
    }
}

} // namespace

void UpdateFrame(DeviceEntry& entry, const UpdateImages& images, bool batch, const ImportReport& report,
                 const std::function<void(uint16_t, uint8_t, int32_t)>& status, const SleepFn& sleep,
                 const ConfirmOtherType& confirmOtherType)
{
    CHidDevice& device = *entry.device;
    bool success = true;
    auto line = [batch](uint32_t text) { return batch ? text : SingleUpdateLine(text); };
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
            report.failed(line(text));
        success = false;
        status(id, 2, arg);
    };
    auto done = [&](uint32_t text, uint16_t id) {
        if (report.done)
            report.done(line(text));
        status(id, 0, 0);
    };

    auto lockFailed = [&](int r) {
        if (report.failed)
            report.failed(r == HidFrameBusy ? kFrameBusyText : line(images.touchSystem.empty() ? 199 : 198));
        success = false;
        status(images.touchSystem.empty() ? 230 : 228, FailureSeverity(r), 0);
    };

    // The whole update is one step for other programs; a frame another
    // program keeps busy is sent nothing, no restart either.
    std::optional<CHidDevice::FrameLock> hold;
    hold.emplace(device);
    if (const int r = hold->result(); r != HidOk) {
        lockFailed(r);
        return;
    }
    // The other-type question has no time limit, so the frame is let go
    // while it is open and taken again after a yes.
    int relock = HidOk;
    ConfirmOtherType ask;
    if (!batch && confirmOtherType)
        ask = [&](uint8_t fileType, uint8_t heldType) {
            hold.reset();
            const OtherTypeAnswer answer = confirmOtherType(fileType, heldType);
            if (answer != OtherTypeAnswer::Yes)
                return answer;
            hold.emplace(device);
            relock = hold->result();
            return relock == HidOk ? OtherTypeAnswer::Yes : OtherTypeAnswer::No;
        };
    // The frame's information is read once, and the pattern checked with it
    // (the question too), before work mode 0: a frame refused, given up or
    // kept busy meanwhile is left as it was, its mode and touch system too.
    std::array<uint8_t, kDeviceInfoSize> raw{};
    if (const int r = device.ReadInfo(raw.data()); r != HidOk) {
        // Unknown model and options: nothing goes in, and the cut read is said.
        const bool touchSystem = !images.touchSystem.empty();
        if (report.failed)
            report.failed(line(touchSystem ? 198 : 199));
        success = false;
        status(uint16_t(touchSystem ? kTtsIdentityUnread : kTpxIdentityUnread), FailureSeverity(r), 0);
        return;
    }
    int32_t refusal = 0;
    int checked = kTpxAccepted;
    if (!images.scanPattern.empty())
        checked = CheckScanPatternForFrame(device, raw, images.scanPattern, refusal, ask);
    if (relock != HidOk) {
        lockFailed(relock);
        return;
    }
    if (checked != kTpxAccepted) {
        // Nothing was written: no touch system and no SSP initialisation either.
        failed(199, uint16_t(checked), refusal);
        return;
    }
    device.SetWorkMode(0);
    if (!images.touchSystem.empty()) {
        sleep(200);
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
    if (!images.scanPattern.empty()) {
        step(195);
        if (device.WriteScanPattern(images.scanPattern.data(), uint32_t(images.scanPattern.size())) != HidOk)
            failed(199, 230, 0);
        else
            done(197, 231);
        step(265);
        uint16_t code = 0;
        const int r = device.InitSsp(code);
        // Every failed result is a failure, not only 16.
        if (r != HidOk)
            failed(199, 263, code ? code : int32_t(0xE000 | r));
        else
            done(197, 264);
    }
    if (batch)
        return;
    if (success) {
        device.Restart(4);
        return;
    }
    // Mode 0 sends no touches: the frame gets its touch mode back as a
    // calibration's end does, and is said to be without when it cannot.
    if (const int r = RestoreWorkMode(device, 255); r != HidOk)
        status(uint16_t(kTouchOutputOffText), FailureSeverity(r), 0);
}

} // namespace panel
