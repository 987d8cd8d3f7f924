/*
 * Runs the commands that change a device's settings record: reset, backup, protocol switch and
 * writing edited text. Each command queues FrameSteps, usually a read that builds the new record
 * and then the write, and turns the name of the step that failed into its result. A write whose
 * own result leaves doubt is settled by reading the device again. Some commands report the written
 * settings in a WrittenSettings, which ApplyWritten carries into the device entry. The last
 * functions retry work while the frame is busy, and use that to put back work mode, settings and
 * touch output.
 */
#include "SettingsCommands.h"

#include "LangStrings.h"
#include "panel/config/panel_helpers.h"
#include "panel/files/ConfigXml.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace panel {

// One LocalDateTime call gives both fields: it returns the time and fills the date through the
// pointer.
void StampConfig(DeviceConfig& config, const std::u16string& editorName)
{
    SetName(config.EditorName, editorName);
    config.Time = LocalDateTime(&config.Date);
}

std::u16string SettingsStamp(const char16_t* fallback) { return EditorStamp(GetLangString(246), fallback); }

// The result tells the caller which argument holds the record: a for StoredCopy, b for Defaults. A
// stored copy is used if its length is 1 to 2047 and it unpacks; a length of 0 or 2048 goes
// straight to the defaults.
FactorySource ChooseFactoryRecord(bool readOk, DeviceConfig& a, DeviceConfig& b, char modelLetter)
{
    if (readOk && a.PackedCopyLength >= 1 && a.PackedCopyLength <= 2047) {
        // Unpack from a copy: the stored block is part of the destination.
        const std::vector<uint8_t> block(a.PackedCopy.begin(), a.PackedCopy.begin() + a.PackedCopyLength);
        // Unpacking goes into a trial record, so a failed attempt leaves a untouched and its
        // packed copy can still be carried into b below.
        auto trial = std::make_unique<DeviceConfig>(a);
        if (UnpackConfig(block.data(), block.size(), trial.get()) > 0) {
            a = *trial;
            return FactorySource::StoredCopy;
        }
    }
    b = DeviceConfig{};
    SetConfigDefaults(modelLetter, b);
    SetCalibrationDefaults(b);
    // The defaults keep the device's packed copy, even one that did not unpack. After a failed
    // read a holds nothing worth keeping, so b stays without it.
    if (readOk) {
        b.PackedCopy = a.PackedCopy;
        b.PackedCopyLength = a.PackedCopyLength;
    }
    return FactorySource::Defaults;
}

// Without a completed write the entry keeps both its pending flag and its old short settings.
void ApplyWritten(DeviceEntry& entry, const WrittenSettings& w)
{
    if (!w.written)
        return;
    entry.pendingTempSettings = false;
    entry.shortSettings = w.settings;
}

// Returns the write's own result, except that a matching read back turns it into HidOk. The
// parameter found tells the other cases apart: NotRead when the write's result rules out that the
// device took it, NoAnswer when the read failed, Other when something else is there.
int WriteAndReadBack(CHidDevice& device, const ReadBackStep& step, ReadBackFound& found)
{
    found = ReadBackFound::NotRead;
    const int r = step.write();
    if (!WriteMayBeTaken(device, r))
        return r;
    // Lives to the end of the function, so it covers the read back but not the write above.
    const platform::job::End::Scope unstopped(nullptr);
    if (step.read() != HidOk) {
        found = ReadBackFound::NoAnswer;
        return r;
    }
    found = step.same() ? ReadBackFound::Same : ReadBackFound::Other;
    return found == ReadBackFound::Same ? int(HidOk) : r;
}

// Compares the packed forms of both records. Since a record is taken whole or not at all, a read
// back that differs means the old one is still there, so just NoAnswer leaves held as Unknown.
int WriteRecordReadBack(CHidDevice& device, const DeviceConfig& record, RecordHeld& held)
{
    auto now = std::make_unique<DeviceConfig>();
    ReadBackFound found = ReadBackFound::NotRead;
    const int r = WriteAndReadBack(device, {
        [&] { return device.WriteConfig(record); },
        [&] { return device.ReadConfig(*now); },
        // The frame takes a record whole or not at all.
        [&] { return PackConfig(*now) == PackConfig(record); },
    }, found);
    held = found == ReadBackFound::NoAnswer ? RecordHeld::Unknown : RecordHeld::Before;
    return r;
}

namespace {

// What a typed command's lost answer's read back found.
struct ReadBack {
    RecordHeld held = RecordHeld::Before;
};

// The record's write, the last step of each command: the working settings it
// leaves are reported once it went through.
void addWrite(FrameSteps& steps, CHidDevice& device, const DeviceConfig& config, WrittenSettings* out, ReadBack& back)
{
    // The lambda keeps references to config, out and back, so these must outlive Execute. A null
    // out means the caller does not want the written settings.
    steps.Add(248, [&device, &config, out, &back] {
        const int r = WriteRecordReadBack(device, config, back.held);
        if (r == HidOk && out) {
            out->written = true;
            MakeShortSettings(config, out->settings);
        }
        return r;
    });
}

// A command's outcome in the Status page's terms: its read step is named 0x52.
constexpr uint32_t kReadStep = 0x52;

// The record's read, a command's first step, and what the command builds
// from it before its write.
void addRead(FrameSteps& steps, CHidDevice& device, DeviceConfig& into, const SleepFn& sleep,
             std::function<int()> build)
{
    // The build function runs inside the read step, so its failure also carries the name kReadStep
    // and is reported as ReadFailed.
    steps.Add(kReadStep, [&device, &into, sleep, build = std::move(build)] {
        sleep(30);
        if (const int r = device.ReadConfig(into); r != HidOk)
            return r;
        const int built = build();
        sleep(30);
        return built;
    });
}
CommandResult commandResult(const FrameOutcome& outcome, const ReadBack& back)
{
    if (outcome.ok())
        return CommandResult::Ok;
    if (outcome.name == kReadStep)
        return CommandResult::ReadFailed;
    return back.held == RecordHeld::Unknown ? CommandResult::MayHold : CommandResult::WriteFailed;
}

} // namespace

// Returns a text number, not a Hid result: 248 for success, otherwise whether the device may hold
// the new record or kept the old one.
int FactoryReset(CHidDevice& device, char modelLetter, WrittenSettings& out, const SleepFn&)
{
    // Declared outside the steps so that the lock taken in the first one lasts through the read,
    // the choice and the write, until the function returns.
    std::optional<CHidDevice::FrameLock> hold;
    auto a = std::make_unique<DeviceConfig>();
    auto b = std::make_unique<DeviceConfig>();
    DeviceConfig* chosen = nullptr;
    FrameSteps steps;
    steps.Add(kFrameBusyText, [&] {
        hold.emplace(device);
        return hold->result();
    });
    RecordHeld held = RecordHeld::Before;
    steps.Add(kReadStep, [&] {
        const int read = device.ReadConfig(*a);
        // Defaults would replace the stored copy that a failed transfer hid.
        if (!WholeRecordRead(read))
            return read;
        // A read can pass the check above without being HidOk; it then counts as not read, and the
        // defaults are chosen.
        const FactorySource src = ChooseFactoryRecord(read == HidOk, *a, *b, modelLetter);
        chosen = src == FactorySource::StoredCopy ? a.get() : b.get();
        StampConfig(*chosen, SettingsStamp(u"Settings_WIN"));
        return int(HidOk);
    });
    steps.Add(248, [&] {
        const int r = WriteRecordReadBack(device, *chosen, held);
        if (r == HidOk) {
            out.written = true;
            MakeShortSettings(*chosen, out.settings);
        }
        return r;
    });
    const FrameOutcome outcome = steps.Execute();
    out.frameBusy = outcome.result == HidFrameBusy;
    if (outcome.ok())
        return 248;
    // A failed write's read back said what the frame holds.
    return outcome.name == 248 && held == RecordHeld::Unknown ? kResetMayHoldText : kResetKeptText;
}

// The device is read just for its packed copy, which moves into the fresh defaults unchanged.
CommandResult ResetKeepingCopy(CHidDevice& device, char modelLetter, const SleepFn& sleep)
{
    auto scratch = std::make_unique<DeviceConfig>();
    auto config = std::make_unique<DeviceConfig>();
    FrameSteps steps;
    ReadBack back;
    addRead(steps, device, *scratch, sleep, [&] {
        SetConfigDefaults(modelLetter, *config);
        config->PackedCopy = scratch->PackedCopy;
        config->PackedCopyLength = scratch->PackedCopyLength;
        StampConfig(*config, SettingsStamp(u"Settings_WIN"));
        return int(HidOk);
    });
    addWrite(steps, device, *config, nullptr, back);
    return commandResult(steps.Execute(), back);
}

// Reads nothing from the device: the stamped defaults are packed as the new stored copy, which
// replaces the old one. If packing fails, nothing is sent.
CommandResult ResetAsNewCopy(CHidDevice& device, char modelLetter, const SleepFn& sleep)
{
    auto config = std::make_unique<DeviceConfig>();
    SetConfigDefaults(modelLetter, *config);
    StampConfig(*config, SettingsStamp(u"Settings_WIN"));
    sleep(30);
    if (RefreshPackedCopy(*config) <= 0)
        return CommandResult::WriteFailed;
    FrameSteps steps;
    ReadBack back;
    addWrite(steps, device, *config, nullptr, back);
    return commandResult(steps.Execute(), back);
}

// The stamp is set before packing. A packing failure happens in the read step, so it comes back as
// ReadFailed and nothing is written.
CommandResult BackupCurrent(CHidDevice& device, const SleepFn& sleep)
{
    auto config = std::make_unique<DeviceConfig>();
    FrameSteps steps;
    ReadBack back;
    addRead(steps, device, *config, sleep, [&] {
        StampConfig(*config, SettingsStamp(u"Settings_WIN"));
        return RefreshPackedCopy(*config) > 0 ? int(HidOk) : int(HidMalformedConfig);
    });
    addWrite(steps, device, *config, nullptr, back);
    return commandResult(steps.Execute(), back);
}

CommandResult SetMouseProtocol(CHidDevice& device, WrittenSettings& out)
{
    auto config = std::make_unique<DeviceConfig>();
    FrameSteps steps;
    ReadBack back;
    // A failed read leaves no record to send.
    steps.Add(kReadStep, [&] {
        const int r = device.ReadConfig(*config);
        config->ReportProtocol = 4;
        return r;
    });
    addWrite(steps, device, *config, &out, back);
    return commandResult(steps.Execute(), back);
}

bool ReadConfigText(CHidDevice& device, DeviceConfig& record, std::string& text)
{
    // A failed read leaves no record to print or edit.
    return device.ReadConfig(record) == HidOk && PrintConfigXml(record, text);
}

// Text that does not parse ends the command before anything is sent, and is reported as
// WriteFailed.
CommandResult WriteConfigText(CHidDevice& device, DeviceConfig& record, const std::string& text, WrittenSettings& out)
{
    ReadBack back;
    if (!ParseConfigXml(text, record))
        return CommandResult::WriteFailed;
    StampConfig(record, SettingsStamp(u"Settings_V7.0.1.0624_WIN"));
    FrameSteps steps;
    addWrite(steps, device, record, &out, back);
    return commandResult(steps.Execute(), back);
}

namespace {

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Calls steps with the frame locked and tries again while the result is HidFrameBusy. That result
// may also come from steps itself, so steps must bear being run more than once. The first try
// takes place even if the job is already stopped, unless the frame is gone.
int RunWhenFrameFree(const FrameTry& onFrame, const std::function<int(CHidDevice&)>& steps)
{
    const platform::job::End* end = platform::job::End::Current();
    // The deadline is checked after a try, so there is at least one, and the last may end past it.
    const int64_t deadline = SteadyMs() + int64_t(kWorkModeRestoreTries) * CHidDevice::LockWait();
    for (;;) {
        if (end && end->frameGone())
            return HidNoDevice;
        const int r = onFrame([&](CHidDevice& device) {
            // Each try waits for the lock no longer than kBusyTryMs, so the loop gets back to the
            // job's end and the deadline between tries.
            CHidDevice::FrameLock hold(device, std::min(kBusyTryMs, CHidDevice::LockWait()));
            return hold.result() == HidOk ? steps(device) : hold.result();
        });
        if (r != HidFrameBusy || SteadyMs() >= deadline || (end && (end->stopped() || end->closingOver())))
            return r;
    }
}

int RunWhenFrameFree(CHidDevice& device, const std::function<int(CHidDevice&)>& steps)
{
    return RunWhenFrameFree([&device](const std::function<int(CHidDevice&)>& use) { return use(device); }, steps);
}

int RestoreWorkMode(CHidDevice& device, int mode)
{
    return RunWhenFrameFree(device, [mode](CHidDevice& d) { return d.SetWorkMode(mode); });
}

// Puts the settings back and then the touch output, under one lock. An empty JobEnd means both
// succeeded; otherwise it carries a text number and the result behind it.
JobEnd PutBackSettingsAndTouches(const FrameTry& onFrame, const std::function<int(CHidDevice&)>& settings,
                                 const SleepFn& pause)
{
    // Stays empty if the callback never ran, which is how the code below knows that nothing was
    // attempted.
    std::optional<FrameOutcome> outcome;
    const int held = RunWhenFrameFree(onFrame, [&](CHidDevice& d) {
        TouchOutputBack touches(d);
        FrameSteps steps;
        steps.Add(kSettingsNotRestoredText, [&] {
            const int r = settings(d);
            if (pause)
                pause(200);
            // Touch output must come back even when the settings do not, so it is also this step's
            // undo, run on the step's own failure. The std::ref makes the undo and the next step
            // share one object instead of copies.
            return r;
        }).UndoAlsoIfItFails(std::ref(touches));
        steps.Add(kTouchOutputOffText, std::ref(touches));
        outcome.emplace(steps.Execute());
        return outcome->ok() ? int(HidOk) : outcome->result;
    });
    // A frame that is gone gets text 0; a busy one gets the touch output text.
    if (!outcome) // busy to the end, or gone: neither went back
        return {held == HidNoDevice ? 0u : kTouchOutputOffText, held};
    if (outcome->ok())
        return {};
    // Settings not back but touches on; touches off whatever the settings.
    return {outcome->restored ? outcome->name : kTouchOutputOffText,
            outcome->restored ? outcome->result : outcome->restoreResult};
}

} // namespace panel
