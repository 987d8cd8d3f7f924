#include "FirmwareUpdate.h"

#include "LangStrings.h"
#include "StatusLine.h"

#include "platform/bytes/LittleEndian.h"
#include "panel/config/panel_helpers.h"
#include "panel/engine/ScanPattern.h"
#include "panel/host/TouchEngineHost.h"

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

int CheckScanPatternFile(const std::vector<uint8_t>& data, const uint8_t* info,
                         std::optional<std::span<const uint8_t>> packedConfig)
{
    // Length alone let any file of 31 bytes or more into the frame's flash:
    // the block must be one by its own header and end where it says.
    engine::ScanPatternSections sections;
    if (data.size() <= 30 || data.size() > kMaxScanPatternFile || !engine::CheckScanPatternHeader(data, sections) ||
        sections.totalLength != data.size())
        return kTpxDamaged;
    // Bytes after the last section are none of the pattern's, yet would go
    // into the flash with it.
    if (engine::SectionsEnd(data, sections) != data.size())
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
    std::vector<uint8_t> head(engine::scanpattern::kHeaderSize);
    uint32_t got = uint32_t(head.size());
    if (const int r = device.ReadScanPattern(head.data(), got); r != HidOk)
        return r;
    // What the frame sent already says "no pattern" when it is none: erased
    // flash (0xFF) or anything else without the format's marker, or a
    // length word no block can have (the size the frame gives for its block,
    // which it cannot give for erased flash). A write mends such a frame.
    if (got > 0 && head[0] != engine::scanpattern::kFormatMarker)
        return HidOk;
    if (got >= 6) {
        const uint32_t length = bytes::GetU32(&head[2]);
        if (length < 6 || length > kMaxScanPatternFile)
            return HidOk;
        if (got < head.size())
            // Shorter than a header is a whole block only when its own
            // length word says it ends there.
            return length <= got ? HidOk : HidRecordCut;
    }
    if (got < head.size())
        return HidRecordCut;
    engine::ScanPatternLayout layout;
    if (!engine::CheckScanPatternLayout(head, layout) || layout.total > int64_t(kMaxScanPatternFile))
        return HidOk;
    // A sound block keeps its description just after the header; one whose
    // header puts it further than any pattern would is no sound block, and
    // reading up to 2 MiB to learn its type is not worth an update's wait.
    const size_t end = engine::DeviceTypeHeadSize(layout);
    if (end == 0 || end > kHeldTypeReadLimit)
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
        if (!confirmOtherType || !confirmOtherType(fileType, held))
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

void UpdateFrame(DeviceEntry& entry, const UpdateImages& images, bool batch, const ImportReport& report,
                 const std::function<void(uint16_t, uint8_t, int32_t)>& status, const SleepFn& sleep,
                 const ConfirmOtherType& confirmOtherType)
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

    auto lockFailed = [&](int r) {
        if (report.failed)
            report.failed(r == HidFrameBusy ? kFrameBusyText : images.touchSystem.empty() ? 199 : 198);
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
            if (!confirmOtherType(fileType, heldType))
                return false;
            hold.emplace(device);
            relock = hold->result();
            return relock == HidOk;
        };
    device.SetWorkMode(0);
    // The frame's information is read once; the pattern is checked with it
    // before anything is written, so a refused pattern leaves the frame as
    // it was (its touch system too).
    std::array<uint8_t, kDeviceInfoSize> raw{};
    bool infoRead = false;
    if (!images.touchSystem.empty() || !images.scanPattern.empty()) {
        if (!images.touchSystem.empty())
            sleep(200);
        infoRead = device.ReadInfo(raw.data()) == HidOk;
    }
    int32_t refusal = 0;
    int checked = kTpxAccepted;
    if (!images.scanPattern.empty())
        checked = infoRead ? CheckScanPatternForFrame(device, raw, images.scanPattern, refusal, ask) : 230;
    if (relock != HidOk) {
        lockFailed(relock);
    } else if (checked != kTpxAccepted) {
        // Nothing was written: no touch system and no SSP initialisation either.
        failed(199, uint16_t(checked), refusal);
    } else {
        if (!images.touchSystem.empty() && infoRead) {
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
    }
    if (!batch) {
        if (success)
            device.Restart(4);
        else
            device.SetWorkMode(255);
    }
}

} // namespace panel
