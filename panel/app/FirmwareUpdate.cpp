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

int ReadHeldPatternSize(CHidDevice& device, uint32_t& size)
{
    // The frame says how much it holds. A board never given a pattern holds
    // nothing, which a read alone cannot tell from a read cut at its start.
    size = 0;
    if (const int r = device.ReadBlock(CmdScanPattern, nullptr, size); r != HidOk)
        return r;
    // More than the frame can hold is no answer about a pattern at all.
    return size > kMaxScanPatternFile ? int(HidSizeOutOfRange) : int(HidOk);
}

namespace {

// The first bytes.size() bytes of the frame's pattern; fewer is a read cut short.
int ReadPatternBytes(CHidDevice& device, std::vector<uint8_t>& bytes)
{
    uint32_t got = uint32_t(bytes.size());
    if (const int r = device.ReadScanPattern(bytes.data(), got); r != HidOk)
        return r;
    return got < bytes.size() ? int(HidRecordCut) : int(HidOk);
}

} // namespace

int ReadHeldPattern(CHidDevice& device, std::vector<uint8_t>& block)
{
    block.clear();
    uint32_t held = 0;
    if (const int r = ReadHeldPatternSize(device, held); r != HidOk || held < engine::scanpattern::kHeaderSize)
        return r;
    uint32_t size = 0;
    if (const int r = device.ReadScanPattern(nullptr, size); r != HidOk) {
        // A total out of range names no pattern; a header shorter than the
        // block the frame announced was cut.
        if (r == HidSizeOutOfRange)
            return HidOk;
        return r == HidProbeTooShort ? int(HidRecordCut) : r;
    }
    if (size > held)
        return HidOk;
    std::vector<uint8_t> bytes(size);
    if (const int r = ReadPatternBytes(device, bytes); r != HidOk)
        return r;
    block = std::move(bytes);
    return HidOk;
}

int WritePatternAndReadBack(CHidDevice& device, const std::vector<uint8_t>& pattern, ReadBackFound& found)
{
    std::vector<uint8_t> bytes;
    return WriteAndReadBack(device, {
        [&] { return device.WriteScanPattern(pattern.data(), uint32_t(pattern.size())); },
        [&] {
            uint32_t size = 0;
            // An empty block after a write cannot be told from a size read cut short.
            if (const int r = ReadHeldPatternSize(device, size); r != HidOk || size == 0)
                return r == HidOk ? int(HidRecordCut) : r;
            bytes.resize(size);
            return ReadPatternBytes(device, bytes);
        },
        [&] { return bytes == pattern; },
    }, found);
}

uint32_t HeldPatternUnreadText(int result)
{
    // Another program took the frame: replugging would not help.
    if (result == HidFrameBusy || result == HidLockFailed)
        return kFrameBusyText;
    return result == HidSizeOutOfRange ? kPatternTooLargeText : kPatternNotReadText;
}

int ReadHeldPatternType(CHidDevice& device, uint8_t& type)
{
    type = 0;
    uint32_t size = 0;
    if (const int r = ReadHeldPatternSize(device, size); r != HidOk || size == 0)
        return r;
    std::vector<uint8_t> head(std::min<size_t>(size, engine::scanpattern::kHeaderSize));
    if (const int r = ReadPatternBytes(device, head); r != HidOk)
        return r;
    // The file check's rule: what it would take is read to its type here, so
    // a file of another type never replaces it unasked.
    engine::ScanPatternLayout layout;
    if (!SoundPatternHeader(head, size, layout))
        return HidOk;
    const size_t end = engine::DeviceTypeHeadSize(layout);
    if (end == 0)
        return HidOk;
    head.resize(end);
    if (const int r = ReadPatternBytes(device, head); r != HidOk)
        return r;
    type = engine::ScanPatternHeadDeviceType(head);
    return HidOk;
}

int CheckScanPatternForFrame(CHidDevice& device, const std::array<uint8_t, kDeviceInfoSize>& info,
                             const std::vector<uint8_t>& pattern, int32_t& argument,
                             const ConfirmOtherType& confirmOtherType)
{
    argument = 0;
    const uint8_t fileType = engine::ScanPatternDeviceType(pattern);
    // The type a yes was given for; kUnreadableHeld for a block too large to be one.
    constexpr int kUnreadableHeld = 0x100;
    int accepted = 0;
    for (;;) {
        // The pattern the frame holds is the only type it shows; a read the
        // frame ended early names none and must not let any file through.
        uint8_t held = 0;
        const int read = ReadHeldPatternType(device, held);
        // A block larger than the frame takes cannot be read as a pattern:
        // the user may still write over it (single mode asks), batch refuses.
        if (read == HidSizeOutOfRange) {
            if (accepted == kUnreadableHeld)
                break;
            const OtherTypeAnswer answer = confirmOtherType ? confirmOtherType(fileType, 0) : OtherTypeAnswer::No;
            if (answer == OtherTypeAnswer::FrameRemoved)
                return kTpxFrameRemoved;
            if (answer != OtherTypeAnswer::Yes)
                return kTpxHeldPatternUnread;
            accepted = kUnreadableHeld;
            continue;
        }
        if (read != HidOk)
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
    const bool withTouchSystem = !images.touchSystem.empty();
    const bool withPattern = !images.scanPattern.empty();
    auto line = [batch](uint32_t text) { return batch ? text : SingleUpdateLine(text); };
    // The file the update is named by on the status line: the touch
    // system's when one is loaded.
    const uint32_t failedLine = withTouchSystem ? 198 : 199;
    const uint16_t failedStatus = withTouchSystem ? 228 : 230;
    auto step = [&](uint32_t text) {
        if (report.begin)
            report.begin(text);
        sleep(200);
        device.progressDone = 0;
        sleep(200);
    };
    auto failed = [&](uint32_t text, uint16_t id, uint8_t severity, int32_t arg) {
        if (report.failed)
            report.failed(text);
        status(id, severity, arg);
    };
    auto done = [&](uint32_t text, uint16_t id) {
        if (report.done)
            report.done(line(text));
        status(id, 0, 0);
    };
    // The counters hold the last command's figure (a full one) until this
    // job's first transfer: its box shows none of it.
    device.progressDone = 0;
    device.progressTotal = 0;
    // The box says from the start what runs: a busy wait or the other-type
    // question is no "Please insert a device...".
    if (report.begin)
        report.begin(kUpdateReadingText);

    // The whole update is one step for other programs; a frame another
    // program keeps busy is sent nothing, no restart either.
    std::optional<CHidDevice::FrameLock> hold;
    // The other-type question has no time limit, so the frame is let go
    // while it is open and taken again after a yes.
    int relock = HidOk;
    bool declined = false;
    ConfirmOtherType ask;
    if (!batch && confirmOtherType)
        ask = [&](uint8_t fileType, uint8_t heldType) {
            hold.reset();
            const OtherTypeAnswer answer = confirmOtherType(fileType, heldType);
            declined = answer == OtherTypeAnswer::No;
            if (answer != OtherTypeAnswer::Yes)
                return answer;
            hold.emplace(device);
            relock = hold->result();
            return relock == HidOk ? OtherTypeAnswer::Yes : OtherTypeAnswer::No;
        };
    // The user's end stops the update before its next command (the abort
    // flag ends a wait in flight); the restart, which gives the frame back
    // to work, still runs.
    const auto stopped = [&report] { return report.stopped && report.stopped(); };
    const auto unlessStopped = [&stopped](FrameSteps::Run run) -> FrameSteps::Run {
        return [&stopped, run = std::move(run)] { return stopped() ? int(HidProtocolError) : run(); };
    };
    // Work mode 0 was asked for: from then on the frame may hold part of it.
    bool changing = false;
    // A write whose answer was lost, not known to be in the frame or not;
    // a pattern write whose read back found the frame's pattern from before.
    bool touchSystemMayHold = false, patternMayHold = false, patternHeldBefore = false;
    // Each step is named by the status text it fails with; the box's line
    // follows from that name (the file it is about).
    FrameSteps steps;
    steps.Add(failedStatus, unlessStopped([&] {
        hold.emplace(device);
        return hold->result();
    }));
    // The frame's information is read once, and the files checked with it
    // (the question too), before work mode 0: a frame refused, given up or
    // kept busy meanwhile is left as it was, its mode and touch system too.
    std::array<uint8_t, kDeviceInfoSize> raw{};
    steps.Add(withTouchSystem ? kTtsIdentityUnread : kTpxIdentityUnread,
              unlessStopped([&] { return device.ReadInfo(raw.data()); }));
    if (withTouchSystem)
        steps.Add(228, [&] {
            return int(TouchSystemApplies(ParseDeviceInfo(raw).modelLetter, images.bits) ? HidOk : HidNotSupported);
        });
    int32_t refusal = 0;
    int checked = kTpxAccepted;
    if (withPattern)
        steps.Add(kTpxWrongType, unlessStopped([&] {
            checked = CheckScanPatternForFrame(device, raw, images.scanPattern, refusal, ask);
            if (relock != HidOk)
                return relock;
            return int(checked == kTpxAccepted ? HidOk : HidNotSupported);
        }));
    // From work mode 0 on, a failure gives the frame its touch mode back (a
    // refused switch may still have been taken, so its own failure too).
    steps.Add(failedStatus, unlessStopped([&] {
        changing = true;
        return device.SetWorkMode(0);
    })).UndoAlsoIfItFails([&] {
        return changing ? RestoreWorkMode(device, 255) : int(HidOk);
    });
    if (withTouchSystem)
        steps.Add(228, unlessStopped([&] {
            sleep(200);
            step(194);
            if (stopped()) // during the step's pauses
                return int(HidProtocolError);
            const int r = device.WriteTouchSystem(images.touchSystem.data(), uint32_t(images.touchSystem.size()));
            if (r == HidOk)
                done(196, 229);
            // No read of a touch system exists: a lost answer may have been taken.
            touchSystemMayHold = WriteMayBeTaken(device, r);
            return r;
        }));
    uint16_t sspCode = 0;
    if (withPattern) {
        // The touch system written before it stays: said with the failure.
        steps.Add(withTouchSystem ? kTpxFailedTtsWrittenText : 230, unlessStopped([&] {
            step(195);
            if (stopped()) // during the step's pauses
                return int(HidProtocolError);
            // Its answer may be lost: the pattern read back tells.
            ReadBackFound found = ReadBackFound::NotRead;
            const int r = WritePatternAndReadBack(device, images.scanPattern, found);
            patternMayHold = r != HidOk && found == ReadBackFound::NoAnswer;
            patternHeldBefore = r != HidOk && found == ReadBackFound::Other;
            if (r == HidOk)
                done(197, 231);
            return r;
        }));
        steps.Add(263, unlessStopped([&] {
            step(265);
            if (stopped()) // during the step's pauses
                return int(HidProtocolError);
            const int r = device.InitSsp(sspCode);
            if (r == HidOk)
                done(197, 264);
            return r;
        }));
    }
    // A batch leaves each frame in work mode 0 for the next one's turn.
    if (!batch)
        steps.Add(kUpdateNotRestartedText, [&] { return device.Restart(4); });

    const FrameOutcome outcome = steps.Execute();
    if (outcome.ok())
        return;
    const int r = outcome.result;
    const uint16_t name = uint16_t(outcome.name);
    if (stopped() && name != kUpdateNotRestartedText) {
        // The user's own end: said as such, with what the frame may hold.
        if (changing)
            failed(kUpdateStoppedText, uint16_t(kUpdateStoppedText), SevError, 0);
        else
            failed(kUpdateDeclinedText, uint16_t(kUpdateDeclinedText), SevWarning, 0);
    } else if (r == HidFrameBusy || (name == kTpxWrongType && relock != HidOk)) {
        // Another program kept the frame, also when it was taken again
        // after the question.
        const int lock = r == HidFrameBusy ? r : relock;
        failed(lock == HidFrameBusy ? kFrameBusyText : line(failedLine), failedStatus, FailureSeverity(lock), 0);
    } else if (name == kTpxWrongType && declined) {
        // The user's own choice: said, not shown as a failure.
        failed(kUpdateDeclinedText, uint16_t(kUpdateDeclinedText), SevWarning, 0);
    } else if (name == kTpxWrongType) {
        // The check names its own refusal.
        failed(line(199), uint16_t(checked), FailureSeverity(r), refusal);
    } else if (name == 263) {
        // Every failed result is a failure, not only 16.
        failed(line(199), 263, SevError, sspCode ? sspCode : int32_t(0xE000 | r));
    } else {
        const bool touchSystem = name == 228;
        const bool pattern = name == 230 || name == kTpxFailedTtsWrittenText;
        // A pattern's failure says what its read back found.
        const uint16_t said = touchSystem && touchSystemMayHold ? uint16_t(kTtsMayHoldText)
                              : pattern && patternMayHold
                                  ? uint16_t(name == 230 ? kTpxMayHoldText : kTpxMayHoldTtsWrittenText)
                              : pattern && patternHeldBefore
                                  ? uint16_t(name == 230 ? kTpxHeldBeforeText : kTpxHeldBeforeTtsWrittenText)
                                  : name;
        failed(line(touchSystem ? 198 : pattern ? 199 : failedLine), said, FailureSeverity(r), 0);
    }
    // Mode 0 sends no touches: said when the touch mode could not be put
    // back (a restart that was not sent closed the frame: its own text says
    // to replug it).
    if (PutBackFailed(outcome) && outcome.name != kUpdateNotRestartedText)
        status(uint16_t(kTouchOutputOffText), FailureSeverity(outcome.restoreResult), 0);
}

} // namespace panel
