// Every job of several frame commands (update single and batch, import from
// a file and from a held record, factory reset, the typed record commands)
// with one fault at each command it sends: a time-out, a bad acknowledge,
// a removal, a cut read, a failed write; and another program's lock where
// the job takes the frame. Each row: no success text after a failure, and
// what the frame holds is what the job's last word says.
#include <gtest/gtest.h>

#include "panel/app/ConfigImport.h"
#include "panel/app/FirmwareUpdate.h"
#include "panel/app/HeldFrames.h"
#include "panel/app/LangStrings.h"
#include "panel/app/SettingsCommands.h"
#include "panel/app/StatusLine.h"
#include "panel/config/panel_helpers.h"
#include "panel/files/ConfigXml.h"
#include "emulator/panel/PanelFrame.h"
#include "platform/hid/EmulatedBus.h"
#include "../../support/LockHolder.h"
#include "../../support/OpenedPanelFrame.h"

#include "ScanPatternBuilder.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace panel;
using emulator::panel::Fault;

namespace {

enum class Job { UpdateSingle, UpdateBatch, UpdatePattern, ImportFile, ImportHeld, FactoryReset, ResetKeepCopy, ResetNewCopy, Backup,
                 MouseProtocol, EditorWrite };
const char* JobName(Job j)
{
    static const char* names[] = {"update", "batch update", "update of a pattern alone", "import of a file", "import of a held record",
                                  "factory reset", "MulanPox!", "GrovinTelsa!", "NumPrl!", "Huxlendrami!",
                                  "editor's write"};
    return names[int(j)];
}
const char* FaultName(Fault f)
{
    static const char* names[] = {"none", "time-out", "wrong report", "bad acknowledge", "removal", "cut read",
                                  "failed write", "answer lost"};
    return names[int(f)];
}

// Where the fault goes: the nth request of a command kind; or another
// program's lock at the job's start or, in a single update, while its
// other-type question is open.
struct Row {
    Job job;
    uint8_t command = 0;
    int nth = 0;
    Fault fault = Fault::None;
    enum Busy { NotBusy, BusyAtStart, BusyAtQuestion } busy = NotBusy;
    // The request of the command after the faulty one (a lost answer's read
    // back) carries this.
    Fault next = Fault::None;
    // The user's Escape once the frame took the record (an import waiting
    // for the write's answer).
    bool escapeOnceTaken = false;
    // The frame removed once it took the record, before the job's next command.
    bool removedOnceWritten = false;
};

// What a job said last and what the frame holds after it.
struct Seen {
    std::vector<std::tuple<uint16_t, uint8_t, int32_t>> posted; // the update's status messages
    int status = 0;                                              // import and reset: the status id
    CommandResult result = CommandResult::Ok;                    // typed commands
    bool entryWritten = false;                                   // the entry's copy was refreshed
    bool touchSystemWritten = false, patternWritten = false, configWritten = false;
    bool patternHeld = false; // the update's pattern is in the frame
    int workMode = -1;
    bool plugged = true;
    std::vector<std::pair<uint8_t, uint32_t>> requests; // of the run, in order
};

// The user's Escape once the frame took the job's write of `command` (a job
// waiting for the write's answer): the job's stop through `report`, and its
// end's stop, which ends the frame's wait in flight. Armed or not, it is the
// job's stop and runs the job's commands with its end; gone, the job has ended.
class EscapeOnceTaken {
public:
    EscapeOnceTaken(bool armed, const emulator::panel::PanelFrame& frame, uint8_t command, ImportReport& report)
        : report_(report)
    {
        report.stopped = [this] { return escaped_.load(); };
        if (armed)
            thread_ = std::thread([this, &frame, command, end = end_] {
                while (!over_ && frame.written(command).empty())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                escaped_ = true;
                end->Stop();
            });
    }
    ~EscapeOnceTaken()
    {
        over_ = true;
        if (thread_.joinable())
            thread_.join();
        report_.stopped = nullptr;
    }
    EscapeOnceTaken(const EscapeOnceTaken&) = delete;
    EscapeOnceTaken& operator=(const EscapeOnceTaken&) = delete;

private:
    const std::shared_ptr<platform::job::End> end_ = platform::job::End::Make();
    const platform::job::End::Scope job_{end_};
    ImportReport& report_;
    std::atomic<bool> escaped_{false}, over_{false};
    std::thread thread_;
};

const std::vector<uint8_t>& TouchSystem()
{
    static const std::vector<uint8_t> image(kTouchSystemMinimum, 0x5A);
    return image;
}

class FrameJobFaults : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CHidDevice::SetLockWait(300);
        dir_ = new QTemporaryDir;
        tcf_ = QFile::encodeName(dir_->path() + "/smooth.tcf").toStdString();
        auto c = std::make_unique<DeviceConfig>();
        SetConfigDefaults('S', *c);
        c->SmoothQuality = 55;
        ASSERT_TRUE(SaveConfigFile(*c, tcf_));
    }
    static void TearDownTestSuite()
    {
        CHidDevice::SetLockWait(0);
        delete dir_;
    }

    // One job on a fresh frame of type 5 with the row's fault armed.
    static Seen Run(const Row& row, int serial)
    {
        auto& bus = platform::hid::EmulatedBus::instance();
        emulator::panel::PanelFrameConfig c;
        c.serial = "F5-job" + std::to_string(serial);
        c.deviceType = 5;
        c.restartMs = -1;
        auto frame = std::make_shared<emulator::panel::PanelFrame>(c);
        const std::string node = QFile::encodeName(dir_->path()).toStdString() + "/node" + std::to_string(serial);
        std::ofstream(node).put('x');
        frame->setNodeFile(node);
        DeviceEntry entry;
        entry.modelLetter = 'S';
        Seen seen;
        if (!test_support::PlugAndOpen(bus, frame, entry)) {
            ADD_FAILURE() << "frame not opened";
            return seen;
        }
        const std::vector<uint8_t> own = frame->block(CmdScanPattern);
        // The frame holds another pattern of the same type than the update's,
        // so a read back tells a write from a pattern already there.
        std::vector<uint8_t> before = own;
        before.back() ^= 0xFF;
        frame->setBlock(CmdScanPattern, before);
        std::mutex requestsMutex;
        frame->setObserver([&](uint8_t command, uint32_t argument) {
            std::lock_guard lock(requestsMutex);
            seen.requests.emplace_back(command, argument);
        });
        std::optional<tf_test::LockHolder> other;
        if (row.busy == Row::BusyAtStart)
            other.emplace(node);
        if (row.command)
            frame->faultAt(row.command, row.nth, row.fault);
        if (row.next != Fault::None)
            frame->faultAt(row.command, row.nth + 1, row.next);
        auto none = [](int) {};
        switch (row.job) {
        case Job::UpdateSingle:
        case Job::UpdateBatch:
        case Job::UpdatePattern: {
            UpdateImages images;
            if (row.job != Job::UpdatePattern)
                images.touchSystem = TouchSystem();
            images.scanPattern = own;
            images.bits = 0x3F;
            ConfirmOtherType confirm;
            if (row.busy == Row::BusyAtQuestion) {
                // The frame holds another type's pattern: the question is
                // asked, and another program takes the frame meanwhile.
                frame->setBlock(CmdScanPattern,
                                beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::EmulatedFrame(4)).Build().bytes);
                confirm = [&](uint8_t, uint8_t) {
                    other.emplace(node);
                    return OtherTypeAnswer::Yes;
                };
            }
            ImportReport report;
            {
                // As the page's Escape: the job's stop, which lasts until
                // the update lets the frame go.
                const EscapeOnceTaken escape(row.escapeOnceTaken, *frame, row.command, report);
                UpdateFrame(entry, images, row.job == Job::UpdateBatch, report,
                            [&](uint16_t id, uint8_t sev, int32_t arg) { seen.posted.emplace_back(id, sev, arg); },
                            none, confirm);
            }
            seen.patternHeld = frame->block(CmdScanPattern) == own;
            break;
        }
        case Job::ImportFile:
        case Job::ImportHeld: {
            auto record = std::make_unique<DeviceConfig>();
            SetConfigDefaults('S', *record);
            record->SmoothQuality = 66;
            const ShortSettings before = entry.shortSettings;
            ImportReport report;
            // The job's pause after the write: the removal comes there.
            auto pause = [&](int) {
                if (row.removedOnceWritten && !frame->written(CmdConfig).empty() && frame->plugged())
                    frame->unplug();
            };
            {
                // As the page's Escape: the job's stop, which ends the wait in flight.
                const EscapeOnceTaken escape(row.escapeOnceTaken, *frame, CmdConfig, report);
                seen.status = ImportIntoFrame(entry, *record, row.job == Job::ImportHeld, tcf_, report, pause);
            }
            seen.entryWritten = std::memcmp(&before, &entry.shortSettings, sizeof before) != 0;
            break;
        }
        case Job::FactoryReset: {
            WrittenSettings out;
            seen.status = FactoryReset(*entry.device, 'S', out, none);
            seen.entryWritten = out.written;
            break;
        }
        default: {
            // The Status page holds the frame around each typed command.
            CHidDevice& d = *entry.device;
            CHidDevice::FrameLock hold(d);
            if (hold.result() != HidOk) {
                seen.result = CommandResult::WriteFailed;
                break;
            }
            WrittenSettings out;
            auto record = std::make_unique<DeviceConfig>();
            std::string text;
            switch (row.job) {
            case Job::ResetKeepCopy: seen.result = ResetKeepingCopy(d, 'S', none); break;
            case Job::ResetNewCopy: seen.result = ResetAsNewCopy(d, 'S', none); break;
            case Job::Backup: seen.result = BackupCurrent(d, none); break;
            case Job::MouseProtocol: seen.result = SetMouseProtocol(d, out); break;
            default: {
                SetConfigDefaults('S', *record);
                EXPECT_TRUE(PrintConfigXml(*record, text));
                seen.result = WriteConfigText(d, *record, text, out);
                break;
            }
            }
            seen.entryWritten = out.written;
            break;
        }
        }
        other.reset();
        frame->setObserver(nullptr);
        seen.touchSystemWritten = !frame->written(CmdTouchSystem).empty();
        seen.patternWritten = !frame->written(CmdScanPattern).empty();
        seen.configWritten = !frame->written(CmdConfig).empty();
        seen.workMode = frame->workMode();
        seen.plugged = frame->plugged();
        if (seen.plugged)
            frame->unplug();
        return seen;
    }

    // The row's verdict: empty when the job's last word and the frame agree.
    static std::string Check(const Row& row, const Seen& s)
    {
        std::string wrong;
        auto expect = [&](bool ok, const char* what) {
            if (!ok)
                wrong += std::string(what) + "; ";
        };
        const bool update = row.job == Job::UpdateSingle || row.job == Job::UpdateBatch || row.job == Job::UpdatePattern;
        const bool withTouchSystem = row.job != Job::UpdatePattern;
        const bool modeSwitched = update || row.job == Job::ImportFile;
        if (update) {
            expect(!s.posted.empty(), "nothing said");
            if (s.posted.empty())
                return wrong;
            // The update's words in order: once one fails, no success follows.
            bool failedBefore = false;
            for (const auto& [id, sev, arg] : s.posted) {
                expect(!(failedBefore && sev == SevSuccess), "a success text after a failure");
                failedBefore |= sev != SevSuccess;
            }
            auto said = [&](uint16_t id) {
                return std::any_of(s.posted.begin(), s.posted.end(), [id](const auto& p) { return std::get<0>(p) == id; });
            };
            const bool ok = !failedBefore;
            // What the frame holds is what was said of it; "may hold" only
            // where no read could tell (a touch system is never read back).
            // The user's stop after mode 0 says the frame may hold part of it.
            const bool stoppedMayHold = said(kUpdateStoppedText);
            const bool ttsMayHold = said(kTtsMayHoldText) || stoppedMayHold;
            const bool tpxMayHold = said(kTpxMayHoldText) || said(kTpxMayHoldTtsWrittenText) || stoppedMayHold;
            expect(s.patternWritten == s.patternHeld, "the pattern written is not the one the frame holds");
            expect(ttsMayHold || s.touchSystemWritten == said(229), "touch system written is not what was said");
            expect(tpxMayHold || s.patternWritten == said(231), "pattern written is not what was said");
            expect(!tpxMayHold || row.next != Fault::None || !s.plugged || row.escapeOnceTaken,
                   "may hold, with a pattern there to read back");
            // A pattern refused at its end is read back: the text says the
            // frame holds its pattern from before, and only then.
            const bool heldBefore = said(kTpxHeldBeforeText) || said(kTpxHeldBeforeTtsWrittenText);
            expect(!heldBefore || !s.patternHeld, "said to hold its pattern from before while it holds the new one");
            if (row.command == CmdScanPattern && row.fault == Fault::FailWrite && row.next == Fault::None)
                expect(heldBefore, "a pattern read back as the one from before not said so");
            if (row.escapeOnceTaken)
                expect(stoppedMayHold, "a stopped update not said as stopped");
            else if (row.fault == Fault::LostAnswer)
                expect(row.command == CmdTouchSystem ? ttsMayHold : row.next != Fault::None ? tpxMayHold : ok,
                       "a lost answer not said as what the frame may hold");
            expect(!said(264) || s.patternWritten, "SSPs said initialised without the pattern");
            // A put-back the frame that left was never sent is no "touch
            // output off", whether or not its removal was noticed yet (here
            // it never is): the update's own failure stays its last word.
            expect(s.plugged || !said(kTouchOutputOffText), "touch output said off for a frame that left");
            uint16_t last = std::get<0>(s.posted.back());
            const bool touchOff = last == kTouchOutputOffText;
            if (touchOff && s.posted.size() > 1)
                last = std::get<0>(s.posted[s.posted.size() - 2]);
            if (!ok) {
                // The last failure says which files went in.
                const bool bothIn = last == 263 || last == kUpdateNotRestartedText;
                if (last != kTtsMayHoldText && last != kUpdateStoppedText)
                    expect(s.touchSystemWritten ==
                               (withTouchSystem && (bothIn || last == kTpxFailedTtsWrittenText ||
                                                    last == kTpxMayHoldTtsWrittenText ||
                                                    last == kTpxHeldBeforeTtsWrittenText)),
                           "the failure's text does not say the touch system's state");
                if (last != kTpxMayHoldText && last != kTpxMayHoldTtsWrittenText && last != kUpdateStoppedText)
                    expect(s.patternWritten == bothIn, "the failure's text does not say the pattern's state");
                // Mode 0 is left only where touch output is said to be off
                // (a frame that left is said as removed).
                expect(touchOff || last == kUpdateNotRestartedText || s.workMode != 8 || !s.plugged,
                       "left in work mode 0 unsaid");
                if (row.busy != Row::NotBusy)
                    expect(std::get<1>(s.posted.back()) == FailureSeverity(HidFrameBusy), "busy not said");
            } else {
                expect(s.touchSystemWritten == withTouchSystem && s.patternWritten, "success without both files in");
            }
            if (row.busy != Row::NotBusy)
                expect(!ok, "a busy frame's update said done");
            return wrong;
        }
        bool ok = false, written = false, keptAndTouchOn = false, mayHold = false;
        if (row.job == Job::ImportFile || row.job == Job::ImportHeld) {
            ok = s.status == 233;
            written = ok || s.status == kImportWrittenTouchOffText || s.status == kImportWrittenFrameRemovedText;
            keptAndTouchOn = s.status == kImportKeptText;
            mayHold = s.status == kImportMayHoldText;
            expect(ok || written || keptAndTouchOn || mayHold || s.status == kImportTouchOffText, "an unknown status");
            expect(s.plugged || (s.status != kImportTouchOffText && s.status != kImportWrittenTouchOffText),
                   "touch output said off for a frame that left");
            if (row.removedOnceWritten)
                expect(s.status == kImportWrittenFrameRemovedText && !s.plugged, "not said written and removed");
        } else if (row.job == Job::FactoryReset) {
            ok = s.status == 248;
            written = ok;
            keptAndTouchOn = s.status == kResetKeptText;
            mayHold = s.status == kResetMayHoldText;
            expect(ok || keptAndTouchOn || mayHold, "an unknown status");
        } else {
            ok = s.result == CommandResult::Ok;
            written = ok;
            mayHold = s.result == CommandResult::MayHold;
        }
        // "May hold" is said only where no read could tell.
        if (!mayHold)
            expect(s.configWritten == written, "the record written is not what was said");
        else
            expect(!s.plugged || row.fault == Fault::Unplug || row.next != Fault::None,
                   "may hold, with a frame there to read back");
        if (row.fault == Fault::LostAnswer && row.next != Fault::None)
            expect(mayHold, "a write whose answer and read back were lost is not said as may hold");
        // The commands that report the settings they left (the others leave the entry alone).
        if (row.job != Job::ResetKeepCopy && row.job != Job::ResetNewCopy && row.job != Job::Backup)
            expect(s.entryWritten == written, "the entry's settings are not the frame's");
        if (modeSwitched && (ok || keptAndTouchOn) && s.plugged)
            expect(s.workMode != 8, "left in work mode 0 unsaid");
        if (row.busy != Row::NotBusy)
            expect(!ok && !s.configWritten, "a busy frame's job said done");
        return wrong;
    }

    static QTemporaryDir* dir_;
    static std::string tcf_;
};

QTemporaryDir* FrameJobFaults::dir_ = nullptr;
std::string FrameJobFaults::tcf_;

bool IsBlockCommand(uint8_t command)
{
    return command == CmdInfo || command == CmdScanPattern || command == CmdConfig || command == CmdTouchSystem ||
           command == CmdStatus;
}

} // namespace

TEST_F(FrameJobFaults, EveryCommandOfEveryJobWithEachFault)
{
    const Job jobs[] = {Job::UpdateSingle, Job::UpdateBatch,  Job::UpdatePattern, Job::ImportFile,
                        Job::ImportHeld,   Job::FactoryReset, Job::ResetKeepCopy, Job::ResetNewCopy,
                        Job::Backup,       Job::MouseProtocol, Job::EditorWrite};
    std::vector<Row> rows;
    int serial = 0;
    for (const Job job : jobs) {
        // A clean run names the job's commands: each call's first request
        // (a read's first chunk or size probe, a write's start), each mode
        // switch, the restart, the first SSP item.
        const Seen clean = Run({job}, serial++);
        EXPECT_EQ(Check({job}, clean), "") << JobName(job) << " on a sound frame";
        std::map<uint8_t, int> count;
        std::map<uint8_t, std::vector<int>> starts;
        for (const auto& [command, argument] : clean.requests) {
            const int nth = ++count[command];
            const bool start = IsBlockCommand(command) ? argument == 0 || argument == 0xFFFFFFFFu
                                                       : command != CmdSspItem || nth == 1;
            if (start)
                starts[command].push_back(nth);
        }
        ASSERT_FALSE(starts.empty()) << JobName(job);
        for (const auto& [command, nths] : starts)
            for (const int nth : nths) {
                // The job's one write of a kind is its last call of that kind.
                const bool write = nth == nths.back() &&
                                   ((command == CmdTouchSystem && clean.touchSystemWritten) ||
                                    (command == CmdScanPattern && clean.patternWritten) ||
                                    (command == CmdConfig && clean.configWritten));
                // A mode switch and a restart await no answer: a frame that
                // ignores one (silent, or answering wrongly) cannot be told
                // from one that took it; its removal can.
                const bool answered = command != CmdWorkMode && command != CmdRestart;
                // A write whose end's answer is lost: the frame holds it.
                for (const Fault fault : {Fault::Silence, Fault::BadAck, Fault::Unplug, Fault::CutRead, Fault::FailWrite,
                                          Fault::LostAnswer}) {
                    if ((!answered && fault != Fault::Unplug) ||
                        (fault == Fault::CutRead && (write || !IsBlockCommand(command))) ||
                        (fault == Fault::FailWrite && !write) ||
                        (fault == Fault::LostAnswer && !write))
                        continue;
                    rows.push_back({job, command, nth, fault});
                    // Its read back cut short, or unanswered: nothing tells.
                    if (fault == Fault::LostAnswer && command != CmdTouchSystem)
                        for (const Fault next : {Fault::CutRead, Fault::Silence})
                            rows.push_back({job, command, nth, fault, Row::NotBusy, next});
                    if (fault == Fault::LostAnswer &&
                        (job == Job::ImportFile || job == Job::ImportHeld ||
                         (job == Job::UpdateSingle && command == CmdScanPattern)))
                        rows.push_back({job, command, nth, fault, Row::NotBusy, Fault::None, true});
                }
            }
        rows.push_back({job, 0, 0, Fault::None, Row::BusyAtStart});
        // Removed once written, before the mode 7 that follows the write.
        if (job == Job::ImportFile)
            rows.push_back({job, 0, 0, Fault::None, Row::NotBusy, Fault::None, false, true});
    }
    rows.push_back({Job::UpdateSingle, 0, 0, Fault::None, Row::BusyAtQuestion});

    // Rows run side by side, each on its own frame: a time-out of a write's
    // announcement alone takes 20 s.
    std::vector<Seen> seen(rows.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < rows.size();)
                seen[i] = Run(rows[i], 1000 + int(i));
        });
    for (std::thread& t : pool)
        t.join();
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        std::string said;
        for (const auto& [id, sev, arg] : seen[i].posted)
            said += std::to_string(id) + "/" + std::to_string(sev) + " ";
        EXPECT_EQ(Check(r, seen[i]), "")
            << JobName(r.job) << ", command 0x" << std::hex << int(r.command) << std::dec << " #" << r.nth << ", "
            << FaultName(r.fault) << (r.next != Fault::None ? std::string(", then ") + FaultName(r.next) : "")
            << (r.busy == Row::BusyAtStart ? ", busy at start" : "")
            << (r.busy == Row::BusyAtQuestion ? ", busy at the question" : "")
            << (r.escapeOnceTaken ? ", Escape once taken" : "")
            << (r.removedOnceWritten ? ", removed once written" : "") << "; said " << said << "status "
            << seen[i].status << " result " << int(seen[i].result) << ", mode " << seen[i].workMode;
    }
    std::cout << rows.size() << " rows\n";
}

// A frame removed between a job's commands is sent nothing more, and a write
// refused so is not one that may have gone out, whatever the frame's last
// command left in the progress: the record stays as the frame held it, no
// "may hold".
TEST_F(FrameJobFaults, AWriteRefusedForARemovedFrameWasNotSent)
{
    emulator::panel::PanelFrameConfig c;
    c.serial = "F5-removed";
    c.deviceType = 5;
    c.restartMs = -1;
    auto frame = std::make_shared<emulator::panel::PanelFrame>(c);
    const std::string node = QFile::encodeName(dir_->path()).toStdString() + "/node-removed";
    std::ofstream(node).put('x');
    frame->setNodeFile(node);
    DeviceEntry entry;
    entry.modelLetter = 'S';
    ASSERT_TRUE(test_support::PlugAndOpen(platform::hid::EmulatedBus::instance(), frame, entry));
    auto record = std::make_unique<DeviceConfig>();
    ASSERT_EQ(entry.device->ReadConfig(*record), HidOk); // its progress at its end
    entry.device->removed = true;
    record->SmoothQuality = 66;
    RecordHeld held = RecordHeld::Unknown;
    EXPECT_EQ(WriteRecordReadBack(*entry.device, *record, held), HidNoDevice);
    EXPECT_EQ(held, RecordHeld::Before);
    const std::vector<uint8_t> image = TouchSystem();
    const int r = entry.device->WriteTouchSystem(image.data(), uint32_t(image.size()));
    EXPECT_EQ(r, HidNoDevice);
    EXPECT_FALSE(WriteMayBeTaken(*entry.device, r));
    EXPECT_TRUE(frame->written(CmdConfig).empty());
    EXPECT_TRUE(frame->written(CmdTouchSystem).empty());
    frame->unplug();
}

// A frame the main window marked removed is never taken up again by a job,
// though a page's list may still give it (its page has not heard yet).
TEST(HeldFrames, AFrameMarkedRemovedIsNeverTakenUp)
{
    DeviceEntry entry;
    entry.device = std::make_unique<CHidDevice>(platform::hid::EmulatedBus::instance());
    HeldFrames frames;
    const HeldFrames::Find find = [&] { return &entry; };
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "attached");
        entry.device->removed = removed;
        bool used = false;
        EXPECT_EQ(frames.Use(find, [&](DeviceEntry&) { used = true; }), !removed);
        EXPECT_EQ(used, !removed);
        EXPECT_EQ(frames.Try(find)([](CHidDevice&) { return int(HidOk); }), removed ? int(HidNoDevice) : int(HidOk));
    }
}
