// One table of faults over Brelvik's jobs of several frame commands: every
// job, each command in it, each way a command fails (another program keeps
// the frame, time-out, bad acknowledge, a write refused or its answer lost,
// a mode switch refused, a read cut short, removal), and each way the user
// ends it there (the main window closed, Cancel). Each row: no success
// text; what the frame holds is what the last text says, also the box shown
// after the window is gone; the interface thread sends the frame nothing
// (the device layer refuses that there) and never sleeps on a lock or a
// thread, and the window never hangs.
#include <gtest/gtest.h>

#include "CalibrationFixture.h"
#include "../../support/InterfaceStalls.h"
#include "../../support/LockHolder.h"
#include "../../support/WindowSettled.h"

#include "panel/app/CDlgAbout.h"
#include "panel/app/CDlgCalibrate.h"
#include "panel/app/CDlgSettings.h"
#include "panel/app/CDlgTools.h"
#include "panel/app/CDlgProgress.h"
#include "panel/app/CDlgView.h"
#include "panel/app/CalibrationMath.h"
#include "panel/app/LangStrings.h"
#include "ui/DeviceWorker.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>

using namespace panel;
using namespace calibration_test;
using emulator::panel::Fault;

namespace {

// FineTuning: the first arrow on a frame without a calibration (it writes
// one first); FineTuningStep and FineTuningReset: an arrow and Reset on a
// calibrated frame. IconsOk: the shortcut icons' OK, which writes the record.
// IconsEnd: Escape on the icons' calibration, which puts the frame's
// coordinates back. FactoryReset: the About page's.
enum class Job { CaptureStart, CaptureRun, CaptureEnd, CalibrationStart, CalibrationRun, CalibrationEnd, FineTuning,
                 FineTuningSave, IconsStart, IconsRun, Update, SettingsImport, ViewOpen, ViewRun, ViewClose,
                 FineTuningStep, FineTuningReset, IconsOk, IconsEnd, FactoryReset };
// Busy: another process holds the frame's command lock from the job's first
// command on (the jobs hold the lock over their steps, so that is where a
// busy frame is met). BusyUnplug: busy, and the frame removed during the
// wait. OtherGone: busy, and the other frame removed during the wait (the
// icons: while their calibration runs; the view: while its frame read
// waits). LostAnswer: a write the frame takes whole without answering its
// end; LostUnread: that, and the read back after it cut short, so nothing
// tells what the frame holds. Refused: a mode switch whose report the frame
// refuses (it stays).
// None: no fault; a clean run names the job's requests.
// The frame's state changing under a job: UnplugLast, the frame removed at
// the command as the last one listed (the other left before the job), so
// the window says "No Device Found"; Restart, a job done whose frame
// restarts (it leaves and comes back); PlugBack, the view's frame removed,
// another one plugged, then the view's own plugged back.
enum class Kind { Busy, Silence, BadAck, FailWrite, CutRead, Unplug, BusyUnplug, OtherGone, None, LostAnswer, Refused,
                  LostUnread, UnplugLast, Restart, PlugBack };
// How the user ends the job once its command has come: the main window
// closed; Cancel (the capture's Stop, the calibration window's Escape, the
// Cancel of the box a close shows while it waits).
enum class End { None, Close, Cancel };

// The last request of the command in a clean run of the job.
constexpr int kLast = -1;

struct Row {
    Job job;
    uint8_t command;
    int nth; // which request of the command, counted from the job's start (the capture's run: which frame)
    Kind kind;
    End end = End::None;
    int frame = 0; // the fault on the first frame of the list, or (1) on the second; (2) that, the first removed
};

const char* name(Job j)
{
    const char* n[] = {"CaptureStart", "CaptureRun", "CaptureEnd", "CalibrationStart", "CalibrationRun",
                       "CalibrationEnd", "FineTuning", "FineTuningSave", "IconsStart", "IconsRun", "Update",
                       "SettingsImport", "ViewOpen", "ViewRun", "ViewClose", "FineTuningStep", "FineTuningReset",
                       "IconsOk", "IconsEnd", "FactoryReset"};
    return n[int(j)];
}
const char* name(Kind k)
{
    const char* n[] = {"Busy", "TimeOut", "BadAck", "FailedWrite", "CutRead", "Removal", "BusyThenRemoval",
                       "BusyOtherFrameRemoved", "NoFault", "LostAnswer", "ModeRefused", "LostAnswerUnread",
                       "RemovalOfLastFrame", "Restart", "PlugBack"};
    return n[int(k)];
}
const char* name(End e)
{
    const char* n[] = {"", "_Close", "_Cancel"};
    return n[int(e)];
}
std::string commandName(uint8_t c)
{
    switch (c) {
    case 0: return "Any";
    case CmdScanPattern: return "Pattern";
    case CmdInfo: return "Info";
    case CmdConfig: return "Config";
    case CmdTempConfig: return "TempConfig";
    case CmdWorkMode: return "WorkMode";
    case CmdFrame: return "Frame";
    case CmdSspItem: return "SspItem";
    default: return "Cmd" + std::to_string(c);
    }
}
std::string rowName(const Row& r)
{
    return std::string(name(r.job)) + "_" + commandName(r.command) + (r.nth == kLast ? "Last" : std::to_string(r.nth)) +
           "_" + name(r.kind) + name(r.end) + (r.frame ? "_SecondFrame" : "") + (r.frame == 2 ? "FirstRemoved" : "");
}

void PrintTo(const Row& r, std::ostream* os) { *os << rowName(r); }

Fault faultOf(Kind k)
{
    switch (k) {
    case Kind::Silence: return Fault::Silence;
    case Kind::BadAck: return Fault::BadAck;
    case Kind::FailWrite: return Fault::FailWrite;
    case Kind::CutRead: return Fault::CutRead;
    case Kind::Unplug:
    case Kind::UnplugLast: return Fault::Unplug;
    case Kind::LostAnswer:
    case Kind::LostUnread: return Fault::LostAnswer;
    case Kind::Refused: return Fault::RefuseReport;
    default: return Fault::None;
    }
}

// The requests a clean run of a job made once it was armed, in order.
using Requests = std::vector<uint8_t>;

std::vector<Row> rows()
{
    std::vector<Row> r;
    const auto add = [&](Job j, uint8_t c, int nth, std::initializer_list<Kind> kinds, End end = End::None) {
        for (Kind k : kinds)
            r.push_back({j, c, nth, k, end});
    };
    const auto read = {Kind::Silence, Kind::BadAck, Kind::CutRead, Kind::Unplug};
    // A mode switch is one report with no answer: it fails only as a write
    // (refused, or the frame gone) or on a busy frame.
    const auto request = {Kind::Unplug, Kind::Refused};
    const auto write = {Kind::Silence, Kind::BadAck, Kind::FailWrite, Kind::Unplug};
    // The capture's start: pattern size and bytes, identity (the status
    // keeps what arrived, by design), settings, then the capture's
    // settings, mode 3 and mode 1.
    add(Job::CaptureStart, CmdScanPattern, 1, {Kind::Busy});
    add(Job::CaptureStart, CmdScanPattern, 1, read);
    add(Job::CaptureStart, CmdScanPattern, 2, read);
    add(Job::CaptureStart, CmdInfo, 1, read);
    // A write taken whose answer was lost is put back too.
    add(Job::CaptureStart, CmdTempConfig, 1, {Kind::FailWrite, Kind::Unplug, Kind::LostAnswer});
    add(Job::CaptureStart, CmdWorkMode, 1, request);
    add(Job::CaptureStart, CmdWorkMode, 2, request);
    // The run fails at the frame it names: only the frames before it count.
    add(Job::CaptureRun, CmdFrame, 5, {Kind::Silence, Kind::BadAck, Kind::Unplug});
    // The end, once stopped: the settings' write and mode 7; a frame
    // another program takes while frames come (the read gives up, the end
    // waits), Stop pressed during that wait.
    add(Job::CaptureEnd, CmdConfig, 1, {Kind::Silence, Kind::FailWrite, Kind::Unplug});
    // The put-back of the frame's own record, taken, its answer lost: a read
    // of the record cannot tell it from one not taken.
    add(Job::CaptureEnd, CmdConfig, 1, {Kind::LostAnswer, Kind::LostUnread});
    add(Job::CaptureEnd, CmdWorkMode, 1, request);
    add(Job::CaptureEnd, CmdFrame, 0, {Kind::Busy});
    add(Job::CalibrationStart, CmdWorkMode, 1, {Kind::Busy});
    add(Job::CalibrationStart, CmdWorkMode, 1, request);
    // Any frame's failed mode 3 ends the start, and the frames switched
    // already go back.
    r.push_back({Job::CalibrationStart, CmdWorkMode, 1, Kind::Refused, End::None, 1});
    // That, with the first frame removed once it took mode 3: its put-back
    // is never sent, and the start's own end is said.
    r.push_back({Job::CalibrationStart, CmdWorkMode, 1, Kind::Refused, End::None, 2});
    // The end: the settings read before the calibration's write.
    add(Job::CalibrationEnd, CmdConfig, 1, read);
    // Its write of the calibration, the mode 7 after it, and a busy frame
    // (held from before the end, and removed while the end waits).
    add(Job::CalibrationEnd, CmdConfig, kLast, write);
    // A record write the frame took whose answer was lost is read back.
    const auto lost = {Kind::LostAnswer, Kind::LostUnread};
    add(Job::CalibrationEnd, CmdConfig, kLast, lost);
    add(Job::CalibrationEnd, CmdConfig, kLast, lost, End::Close);
    add(Job::FineTuning, CmdConfig, kLast, lost);
    add(Job::FineTuningSave, CmdConfig, kLast, lost);
    add(Job::CalibrationEnd, CmdWorkMode, kLast, request);
    add(Job::CalibrationEnd, CmdConfig, 1, {Kind::Busy, Kind::BusyUnplug});
    // A removal while the arrow's read waits for a busy frame ends the wait.
    add(Job::FineTuning, CmdConfig, 1, {Kind::BusyUnplug});
    // The first arrow on a frame without a calibration writes one first.
    add(Job::FineTuning, CmdConfig, kLast, write);
    // The page's save of pending tuning when the window closes.
    add(Job::FineTuningSave, CmdConfig, 1, read);
    add(Job::FineTuningSave, CmdConfig, kLast, write);
    add(Job::FineTuningSave, CmdConfig, 1, {Kind::Busy});
    add(Job::IconsStart, CmdWorkMode, 1, {Kind::Busy});
    add(Job::IconsStart, CmdWorkMode, 1, request);
    add(Job::IconsStart, CmdTempConfig, 1, {Kind::FailWrite, Kind::Unplug, Kind::LostAnswer});
    // A step to working memory, which cannot be read back: refused, or taken
    // with its answer lost.
    add(Job::FineTuningStep, CmdTempConfig, 1, {Kind::BadAck, Kind::LostAnswer});
    add(Job::FineTuningReset, CmdTempConfig, 1, {Kind::BadAck, Kind::LostAnswer});
    // The icons' OK: refused at its end (read back: the record from before),
    // taken with its answer lost (read back: the new one), and unread.
    add(Job::IconsOk, CmdConfig, kLast, {Kind::FailWrite, Kind::LostAnswer, Kind::LostUnread});
    add(Job::ViewOpen, CmdInfo, 1, {Kind::Busy});
    // The view stands alone here, without the page that hands it a removal
    // (the frame-thread tests remove its frame).
    add(Job::ViewOpen, CmdInfo, 1, {Kind::Silence, Kind::BadAck, Kind::CutRead});
    // The pattern's reads: its size, the first chunk of its bytes and their
    // last (busy is met at the open's first command: it holds the frame).
    add(Job::ViewOpen, CmdScanPattern, 1, {Kind::Busy});
    for (const int nth : {1, 3, kLast})
        add(Job::ViewOpen, CmdScanPattern, nth, {Kind::Silence, Kind::BadAck, Kind::CutRead});
    // Read whole, but its mode refused: said as the mode, not as an open.
    add(Job::ViewOpen, CmdWorkMode, 1, {Kind::Refused});
    add(Job::ViewClose, CmdWorkMode, 2, {Kind::Busy});
    // Another frame leaves while a job waits for its own busy frame: the
    // window goes on at once and the job ends as its own frame decides.
    add(Job::CaptureStart, CmdScanPattern, 1, {Kind::OtherGone});
    add(Job::CaptureRun, CmdFrame, 5, {Kind::OtherGone});
    add(Job::CalibrationRun, 0, 0, {Kind::OtherGone});
    add(Job::FineTuning, CmdConfig, 1, {Kind::OtherGone});
    add(Job::IconsRun, 0, 0, {Kind::OtherGone});
    add(Job::Update, 0, 0, {Kind::OtherGone});
    add(Job::SettingsImport, 0, 0, {Kind::OtherGone});
    add(Job::ViewRun, 0, 0, {Kind::OtherGone});
    // Clean runs: they also count the requests the rows above name as the last.
    for (const Job j : {Job::CalibrationEnd, Job::FineTuning, Job::FineTuningSave, Job::ViewOpen, Job::IconsOk})
        add(j, 0, 0, {Kind::None});

    // The user's ends. The main window closed at each step of the capture's
    // start, in its run and in its end (a write without answer, a frame
    // another program keeps), and at each step of the calibration's end.
    for (const auto& [c, nth] : std::initializer_list<std::pair<uint8_t, int>>{
             {CmdScanPattern, 1}, {CmdInfo, 1}, {CmdConfig, 1}, {CmdTempConfig, 1}, {CmdWorkMode, 1}, {CmdWorkMode, 2}}) {
        add(Job::CaptureStart, c, nth, {Kind::None}, End::Close);
        // Stop pressed there: the start ends at its next command.
        add(Job::CaptureStart, c, nth, {Kind::None}, End::Cancel);
    }
    add(Job::CaptureStart, CmdTempConfig, 1, {Kind::Silence, Kind::Unplug}, End::Close);
    add(Job::CaptureRun, CmdFrame, 5, {Kind::None, Kind::Silence, Kind::Unplug}, End::Close);
    add(Job::CaptureEnd, CmdConfig, 1, {Kind::None, Kind::Silence, Kind::Unplug}, End::Close);
    add(Job::CaptureEnd, CmdWorkMode, 1, {Kind::Refused}, End::Close);
    add(Job::CaptureEnd, CmdFrame, 0, {Kind::Busy}, End::Close);
    // The close's wait for the busy frame, or for a write's answer that
    // never comes, cancelled in its box.
    add(Job::CaptureEnd, CmdFrame, 0, {Kind::Busy}, End::Cancel);
    add(Job::CaptureEnd, CmdConfig, 1, {Kind::Silence}, End::Cancel);
    add(Job::CalibrationStart, CmdWorkMode, 1, {Kind::Busy}, End::Cancel);
    // Escape on the calibration window before any target.
    add(Job::CalibrationRun, 0, 0, {Kind::None}, End::Cancel);
    add(Job::CalibrationEnd, CmdConfig, 1, {Kind::None, Kind::Silence, Kind::Unplug}, End::Close);
    add(Job::CalibrationEnd, CmdConfig, kLast, {Kind::None, Kind::Silence, Kind::FailWrite, Kind::Unplug}, End::Close);
    add(Job::CalibrationEnd, CmdWorkMode, kLast, {Kind::None, Kind::Refused}, End::Close);
    add(Job::CalibrationEnd, CmdConfig, 1, {Kind::Busy, Kind::BusyUnplug}, End::Close);
    add(Job::CalibrationEnd, CmdConfig, 1, {Kind::Busy}, End::Cancel);
    add(Job::CalibrationEnd, CmdConfig, kLast, {Kind::Silence}, End::Cancel);

    // The frame's state changing under a job: the job's end and the frame's
    // state are both on the line once the window settles; the frame that
    // stayed is sent nothing. Removal mid-job, with the other frame attached
    // and as the last frame; busy at the job's start; an update done whose
    // frame restarts.
    add(Job::Update, CmdScanPattern, 2, {Kind::Unplug, Kind::UnplugLast, Kind::Busy, Kind::Restart});
    // Removed at the SSPs' initialisation, once the files are written.
    add(Job::Update, CmdSspItem, 1, {Kind::UnplugLast});
    add(Job::SettingsImport, CmdConfig, 1, {Kind::Unplug, Kind::UnplugLast, Kind::Busy});
    add(Job::FactoryReset, CmdConfig, 1, {Kind::Unplug, Kind::UnplugLast, Kind::Busy, Kind::None});
    // The progress box's Cancel button during the wait for the busy frame:
    // the job ends as Escape ends it.
    add(Job::Update, CmdScanPattern, 2, {Kind::Busy}, End::Cancel);
    add(Job::SettingsImport, CmdConfig, 1, {Kind::Busy}, End::Cancel);
    // The Sensors view: its frame removed, another plugged, its own back.
    add(Job::ViewRun, 0, 0, {Kind::PlugBack});
    // Escape on the icons' calibration: the put-back of calibrated
    // coordinates refused, taken with its answer lost, or done.
    add(Job::IconsEnd, CmdTempConfig, 1, {Kind::BadAck, Kind::LostAnswer, Kind::None});
    // The icons' start cancelled while its raw coordinates' answer is lost:
    // the put-back's answer lost too is said as not confirmed.
    add(Job::IconsStart, CmdTempConfig, 1, {Kind::LostAnswer}, End::Cancel);
    return r;
}

using Stalls = test_support::InterfaceStalls;

// When a window was hidden, in ms from this object's making (-1: not yet).
class HideClock : public QObject {
public:
    explicit HideClock(QWidget& w)
    {
        clock_.start();
        if (w.isVisible())
            w.installEventFilter(this);
        else
            hiddenAt = 0;
    }
    qint64 hiddenAt = -1;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Hide && hiddenAt < 0)
            hiddenAt = clock_.elapsed();
        return false;
    }

private:
    QElapsedTimer clock_;
};

// Presses Cancel on the box a wait shows, as soon as one shows; `firstOnly`:
// on the first box alone (the waits of what a Cancel puts back run on).
class WaitBoxCanceller {
public:
    explicit WaitBoxCanceller(bool firstOnly = false)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this, firstOnly] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QProgressDialog*>(w); box && box->isVisible() && !box->wasCanceled()) {
                    if (cancelled && firstOnly)
                        return;
                    if (!cancelled)
                        at_.start();
                    cancelled = true;
                    emit box->canceled();
                }
        });
        timer_.start(20);
    }
    bool cancelled = false;
    // Milliseconds since the first Cancel.
    qint64 since() const { return at_.isValid() ? at_.elapsed() : -1; }

private:
    QTimer timer_;
    QElapsedTimer at_;
};

const QString kBusy = "Another program is using the frame. Close that program and try again.";
const QString kPatternNotRead = "The frame's scan pattern was not read whole. Replug the frame and try again.";
const QStringList kSuccess = {"Calibration is complete", "Diagnosis report file is generated", "Fine tuning configuration was reset"};

QString text(uint32_t id) { return QString::fromStdU16String(GetLangString(id)); }

// One row's run, as the drivers share it: the row, its frame (the first of
// the list, selected), the other program's hold of the frame's lock, the
// frame's record before the job, and what the run has judged so far.
struct RowRun {
    RowRun(const Row& row, Requests* seen, PanelFrame& f, std::string node, const ShortSettings& own)
        : row(row), seen(seen), f(f), node(std::move(node)), before(f.block(CmdConfig)), ownSettings(own)
    {
    }
    const Row& row;
    Requests* seen; // the requests of a clean run, when counted
    PanelFrame& f;
    const std::string node;
    const std::vector<uint8_t> before;
    const ShortSettings ownSettings;
    const bool clean = row.kind == Kind::None && row.end == End::None;
    bool successTold = false; // the driver judged the success text itself
    std::unique_ptr<tf_test::LockHolder> other;
    Stalls stalls;
    std::optional<WaitBoxCanceller> canceller;
};

class WindowJobFaults : public TwoFrames, public ::testing::WithParamInterface<Row> {
protected:
    QString said() const { return QString::fromStdU16String(dlg->statusLine().Text()); }
    PanelFrame& selected() const { return *frameOf(*dlg->GetSelectedEntry()); }
    DeviceEntry* entryOf(const PanelFrame& f) const
    {
        for (DeviceEntry* e : dlg->ComboEntries())
            if (frameOf(*e).get() == &f)
                return e;
        return nullptr;
    }
    void arm(PanelFrame& f, const Row& row, const std::string& node, std::unique_ptr<tf_test::LockHolder>& other)
    {
        if (row.kind == Kind::Busy || row.kind == Kind::BusyUnplug || row.kind == Kind::OtherGone) {
            // Removed well inside the wait, which would go on for seconds
            // (from the first wait on: a job may be waiting already).
            const bool removal = row.kind != Kind::Busy;
            if (removal || row.end == End::Cancel)
                CHidDevice::SetLockWait(3000);
            other = std::make_unique<tf_test::LockHolder>(node);
            ASSERT_TRUE(other->held());
            if (row.kind == Kind::BusyUnplug)
                QTimer::singleShot(400, [&f] { f.unplug(); });
            else if (row.kind == Kind::OtherGone)
                QTimer::singleShot(400, [b = frames[1]] { b->unplug(); });
        } else if (row.kind != Kind::None) {
            f.faultAt(row.command, row.nth, faultOf(row.kind));
            if (row.kind == Kind::LostUnread)
                f.faultAt(row.command, row.nth + 1, Fault::CutRead);
        }
    }
    // From here on: `seen` gets the requests the frame takes, and reached_
    // is set once the row's request has come.
    void watch(PanelFrame& f, const Row& row, Requests* seen)
    {
        reached_ = false;
        // The frame calls a copy of the observer: the count is shared.
        struct Count {
            std::mutex m;
            int n = 0;
        };
        f.setObserver([this, seen, command = row.command, at = row.nth,
                       count = std::make_shared<Count>()](uint8_t c, uint32_t) {
            std::lock_guard lock(count->m);
            if (seen)
                seen->push_back(c);
            if (c == command && ++count->n == at)
                reached_ = true;
        });
    }
    // The same on the row's own frame.
    void arm(RowRun& r) { arm(r.f, r.row, r.node, r.other); }
    void watch(RowRun& r) { watch(r.f, r.row, r.seen); }
    bool gone(const PanelFrame& f) const { return !entryOf(f); }
    // The user closes the main window: gone at once (no hang), whatever its
    // jobs still wait for; the boxes it shows after are recorded.
    void closeWindow()
    {
        boxesBeforeClose_ = int(prompter.shown.size());
        HideClock watch(*dlg);
        dlg.reset();
        EXPECT_TRUE(watch.hiddenAt >= 0 && watch.hiddenAt < Stalls::kHangMs) << "gone after " << watch.hiddenAt << " ms";
    }
    // The boxes shown since the close.
    QStringList boxesAfterClose() const
    {
        QStringList out;
        for (size_t i = size_t(std::max(boxesBeforeClose_, 0)); i < prompter.shown.size(); ++i)
            out << prompter.shown[i].text;
        return out;
    }
    bool afterCloseSays(uint32_t id) const
    {
        const QStringList b = boxesAfterClose();
        return !b.isEmpty() && b.back().contains(text(id));
    }
    // The row's request number, counting kLast from a clean run of its job
    // (run first, so each row runs on its own).
    int nth(const Row& row)
    {
        if (row.nth != kLast)
            return row.nth;
        static std::map<Job, Requests> clean;
        if (!clean.count(row.job)) {
            Requests seen;
            runRow({row.job, 0, 0, Kind::None}, &seen);
            if (::testing::Test::HasFatalFailure())
                return 1;
            clean[row.job] = seen;
        }
        return int(std::count(clean[row.job].begin(), clean[row.job].end(), row.command));
    }
    // A temporary-settings record as the frame gets it.
    static std::vector<uint8_t> packed(const ShortSettings& s)
    {
        std::vector<uint8_t> p(kShortConfigSize);
        PackShortConfig(s, p.data());
        return p;
    }

    void runRow(const Row& row, Requests* seen);
    // The Cancel of the box a close shows while it waits gives the job's
    // waits up: a write whose answer never comes is not waited out.
    void closeWaitCancelled(RowRun& r);

    // One driver per job kind: it arms the row's fault, runs the job and
    // judges what the frame holds against what the window says.
    void driveCapture(RowRun& r);
    void driveStart(RowRun& r);
    void driveCalibrationRun(RowRun& r);
    void driveCalibrationEnd(RowRun& r);
    void driveIconsRun(RowRun& r);
    void driveFineTuning(RowRun& r);
    void driveFineTuningSave(RowRun& r);
    void driveFineTuningStep(RowRun& r);
    void driveIconsOk(RowRun& r);
    void driveIconsEnd(RowRun& r);
    // The update, the import and the factory reset under a change of the
    // frame's state (busy at the start, another frame gone meanwhile too).
    void driveFrameChange(RowRun& r);
    void driveViewPlugBack(RowRun& r);
    using Driver = void (WindowJobFaults::*)(RowRun&);
    static Driver driverOf(Job job);
    void driveViewRun(RowRun& r);
    void driveView(RowRun& r);

    std::atomic<bool> reached_{false};
    int boxesBeforeClose_ = -1;
};

} // namespace

void WindowJobFaults::runRow(const Row& row, Requests* seen)
{
    SCOPED_TRACE(rowName(row));
    CalibrationWindow::Instance().monitorSource = [] {
        return std::vector<MonitorInfo>{{0, 0, 800, 600, 0, u"a"}};
    };
    AppState.options = 0; // no log prompts from the view
    boxesBeforeClose_ = -1;
    prompter.shown.clear();
    // A fresh frame and window each row: a removal leaves nothing behind.
    bus.unplugAll();
    frames[0] = std::dynamic_pointer_cast<PanelFrame>(emulator::panel::makePanelFrame("S5-left"));
    frames[1] = std::dynamic_pointer_cast<PanelFrame>(emulator::panel::makePanelFrame("K1-right"));
    const std::string node = lockByNodeFile({frames[0]});
    // The icons' calibration needs a configured side.
    if (row.job == Job::IconsRun || row.job == Job::IconsStart || row.job == Job::IconsOk || row.job == Job::IconsEnd)
        storeLeftStrip();
    if (row.job == Job::IconsOk) {
        // Its icon positions calibrated, so OK writes.
        DeviceConfig c = stored(*frames[0]);
        SetTouchFrame(c.ButtonRects[0], TouchFrame{800, 13000, 810, 0, 0, 13095});
        for (auto& fr : frames)
            fr->setBlock(CmdConfig, PackConfig(c));
    }
    if (row.job == Job::FineTuning) {
        DeviceConfig c = stored(*frames[0]);
        c.CalRectCount = 0;
        frames[0]->setBlock(CmdConfig, PackConfig(c));
    }
    bus.plug(frames[0]);
    bus.plug(frames[1]);
    open();
    PanelFrame& f = *frames[0];
    DeviceEntry* entry = entryOf(f);
    ASSERT_TRUE(entry);
    auto* combo = dlg->control<QComboBox>(main_ids::Devices);
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemData(i).toUInt() == entry->index)
            select(i);
    ASSERT_EQ(&selected(), &f);
    // The window's own reads of the new frames done (the pages' posted ones
    // too): on a slow machine they would otherwise meet the fault the row
    // arms for its job.
    ASSERT_TRUE(test_support::WindowSettled());
    ShortSettings ownSettings;
    MakeShortSettings(stored(f), ownSettings);
    dlg->OnStatusText(0, 0);
    RowRun r(row, seen, f, node, ownSettings);

    (this->*driverOf(row.job))(r);
    // A driver stopped by a failed assertion leaves the window as it stood.
    if (::testing::Test::HasFatalFailure())
        return;
    if (row.kind == Kind::OtherGone) {
        EXPECT_TRUE(gone(*frames[1])) << "the other frame left the list";
        EXPECT_FALSE(gone(f));
    }
    if (dlg && !r.clean && !r.successTold) {
        EXPECT_FALSE(kSuccess.contains(said())) << said().toStdString();
    }
    EXPECT_LT(r.stalls.longest(), Stalls::kHangMs) << "the window hung";
    EXPECT_LT(r.stalls.blocked(), Stalls::kBlockedMs) << "the window waited for the frame";
    // The window's own close included: it never waits for the frame.
    if (dlg) {
        r.stalls.restart();
        closeWindow();
        QTest::qWait(20); // a timer tick after it: a block at the close's end shows
        EXPECT_LT(r.stalls.longest(), Stalls::kHangMs) << "the window hung";
        EXPECT_LT(r.stalls.blocked(), Stalls::kBlockedMs) << "the window's close waited for the frame";
    }
    CHidDevice::SetLockWait(300);
}


WindowJobFaults::Driver WindowJobFaults::driverOf(Job job)
{
    using W = WindowJobFaults;
    static const std::map<Job, Driver> drivers = {
        {Job::CaptureStart, &W::driveCapture},          {Job::CaptureRun, &W::driveCapture},
        {Job::CaptureEnd, &W::driveCapture},            {Job::CalibrationStart, &W::driveStart},
        {Job::IconsStart, &W::driveStart},              {Job::CalibrationRun, &W::driveCalibrationRun},
        {Job::CalibrationEnd, &W::driveCalibrationEnd}, {Job::IconsRun, &W::driveIconsRun},
        {Job::IconsOk, &W::driveIconsOk},               {Job::IconsEnd, &W::driveIconsEnd},
        {Job::Update, &W::driveFrameChange},            {Job::SettingsImport, &W::driveFrameChange},
        {Job::FactoryReset, &W::driveFrameChange},      {Job::FineTuning, &W::driveFineTuning},
        {Job::FineTuningSave, &W::driveFineTuningSave}, {Job::FineTuningStep, &W::driveFineTuningStep},
        {Job::FineTuningReset, &W::driveFineTuningStep}, {Job::ViewRun, &W::driveViewRun},
        {Job::ViewOpen, &W::driveView},                 {Job::ViewClose, &W::driveView},
    };
    return drivers.at(job);
}

void WindowJobFaults::closeWaitCancelled(RowRun& r)
{
    EXPECT_TRUE(r.canceller->cancelled) << "the close's wait showed no box";
    if (r.row.kind == Kind::Silence) {
        EXPECT_LT(r.canceller->since(), CHidDevice::kAnnounceTimeout / 2)
            << "the close waited out the command in flight after the Cancel";
    }
}

void WindowJobFaults::driveCapture(RowRun& r)
{
    const Row& row = r.row;
    PanelFrame& f = r.f;
    auto* diag = static_cast<CDlgCalibrate*>(dlg->page(PageDiagnosis));
    diag->sleep = [](int) {};
    const bool otherGone = row.kind == Kind::OtherGone;
    const bool busyEnd = row.job == Job::CaptureEnd && row.kind == Kind::Busy;
    if (row.job == Job::CaptureStart) {
        arm(r);
        watch(f, row, nullptr);
    } else if (row.job == Job::CaptureRun && !otherGone && row.kind != Kind::None) {
        f.faultAtFrame(row.nth, faultOf(row.kind));
    }
    ASSERT_TRUE(diag->Click(diag_ids::StartStop));
    const auto framesCome = [&](int n) { return QTest::qWaitFor([&] { return diag->frameCount() >= n; }, 5000); };
    if (row.job == Job::CaptureRun && otherGone) {
        ASSERT_TRUE(framesCome(row.nth));
        arm(r);
        r.stalls.restart();
        // The read given up on the busy frame is said; once free,
        // the frame gets its settings and touches back.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->statusLine().stringId() == kCaptureStoppedText; }, 8000));
        r.other.reset();
    }
    if (row.job == Job::CaptureEnd) {
        ASSERT_TRUE(framesCome(5));
        if (busyEnd) {
            // The next read gives up on the busy frame; the end waits.
            arm(r);
            r.stalls.restart();
            ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->statusLine().stringId() == kCaptureStoppedText; }, 8000));
        } else {
            // Counted from here: the end's settings write and mode 7.
            arm(r);
            watch(f, row, nullptr);
        }
    }
    if (row.end == End::Close || (row.end == End::Cancel && row.job == Job::CaptureEnd)) {
        if (row.job == Job::CaptureStart) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return reached_.load(); }, 5000));
        } else if (row.job == Job::CaptureRun) {
            ASSERT_TRUE(framesCome(row.nth - 1));
        }
        if (row.end == End::Cancel)
            r.canceller.emplace();
        r.stalls.restart();
        closeWindow();
        if (row.end == End::Cancel)
            closeWaitCancelled(r);
        r.other.reset();
        f.setObserver(nullptr);
        if (!f.plugged())
            return;
        // The box after the close says what the frame keeps; without
        // one, everything went back.
        const QStringList boxes = boxesAfterClose();
        if (afterCloseSays(kTouchOutputOffText)) {
            EXPECT_NE(f.workMode(), 7 | 8);
        } else {
            EXPECT_TRUE(f.workMode() == -1 || f.workMode() == (7 | 8)) << f.workMode();
            if (!afterCloseSays(kSettingsNotRestoredText)) {
                EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
                const auto temp = f.written(CmdTempConfig);
                EXPECT_TRUE(temp.empty() || temp == packed(r.ownSettings) || f.written(CmdConfig) == r.before)
                    << "the capture's settings were left in the frame";
            }
        }
        if (busyEnd) {
            EXPECT_TRUE(afterCloseSays(kTouchOutputOffText)) << boxes.join('|').toStdString();
            EXPECT_TRUE(!boxes.isEmpty() && boxes.back().contains(kBusy));
        }
        r.successTold = true;
        return;
    }
    if (row.end == End::Cancel) {
        // Stop at the start's step: it ends at its next command.
        ASSERT_TRUE(QTest::qWaitFor([&] { return reached_.load(); }, 5000));
        r.stalls.restart();
        diag->Click(diag_ids::StartStop);
    }
    if (row.job == Job::CaptureEnd) {
        if (busyEnd) {
            // Stop during the end's wait: nothing is called generated.
            ASSERT_TRUE(diag->capturing());
            diag->Click(diag_ids::StartStop);
            EXPECT_FALSE(kSuccess.contains(diag->GetDlgItemText(diag_ids::Message)))
                << diag->GetDlgItemText(diag_ids::Message).toStdString();
            QTest::qWait(300);
            EXPECT_FALSE(kSuccess.contains(diag->GetDlgItemText(diag_ids::Message)))
                << diag->GetDlgItemText(diag_ids::Message).toStdString();
        } else {
            r.stalls.restart();
            diag->Click(diag_ids::StartStop);
        }
    }
    if (!QTest::qWaitFor([&] { return !diag->capturing(); },
                         row.job == Job::CaptureStart ? (otherGone || row.kind == Kind::LostAnswer ? 8000 : 3000)
                                                      : 20000)) {
        ADD_FAILURE() << "the capture ran on";
        diag->Click(diag_ids::StartStop);
    }
    // The end puts the frame back on its own thread; joined once over.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !diag->ending(); }, 30000));
    diag->WaitCaptureEnd();
    EXPECT_TRUE(test_support::WindowSettled()); // the texts the job's end posted
    f.setObserver(nullptr);
    r.other.reset();
    const QString message = diag->GetDlgItemText(diag_ids::Message);
    if ((row.job == Job::CaptureEnd && !busyEnd && row.kind != Kind::Unplug) ||
        (row.end == End::Cancel && diag->frameCount() > 0)) {
        // Stopped by the user after frames came: the report is generated.
        r.successTold = true;
    } else {
        EXPECT_FALSE(kSuccess.contains(message)) << message.toStdString();
    }
    if (diag->recorder()) {
        EXPECT_EQ(size_t(diag->frameCount()), diag->recorder()->frameCount()) << "every frame counted is recorded";
    }
    if (row.job == Job::CaptureRun && !otherGone) {
        EXPECT_EQ(diag->frameCount(), row.nth - 1) << "the frames before the one that failed, no more";
    }
    if (row.job == Job::CaptureStart && row.kind == Kind::LostAnswer) {
        EXPECT_EQ(f.written(CmdTempConfig), packed(r.ownSettings)) << "the capture's settings, taken, were put back";
    }
    if (row.job == Job::CaptureEnd && (row.kind == Kind::LostAnswer || row.kind == Kind::LostUnread)) {
        // The frame took its record again: never said as not put back.
        EXPECT_EQ(f.written(CmdConfig), r.before);
        EXPECT_EQ(dlg->statusLine().stringId(), kSettingsPutBackMayHoldText) << said().toStdString();
    }
    if (row.end == End::Cancel && diag->frameCount() == 0) {
        EXPECT_EQ(message, text(kCaptureCancelledText));
    }
    if (gone(f)) {
        // A removal is said as one, wherever it met the capture.
        EXPECT_EQ(message, text(kCaptureRemovedText));
        return;
    }
    const uint16_t said_ = dlg->statusLine().stringId();
    const std::initializer_list<uint32_t> steps = {kCaptureLockStepText, kCapturePatternStepText,
                                                   kCaptureIdentityStepText, kCaptureStatusStepText,
                                                   kCaptureSettingsReadStepText, kCaptureSettingsStepText,
                                                   kCaptureModeStepText, kCaptureRawModeStepText};
    if (said_ == kTouchOutputOffText) {
        EXPECT_NE(f.workMode(), 7 | 8);
    } else {
        if (!r.clean && row.end == End::None) {
            EXPECT_TRUE(std::count(steps.begin(), steps.end(), said_) || said_ == kCaptureStoppedText ||
                        said_ == kSettingsNotRestoredText || said_ == kSettingsPutBackMayHoldText)
                << said().toStdString();
        }
        EXPECT_TRUE(f.workMode() == -1 || f.workMode() == (7 | 8)) << f.workMode();
    }
    if (row.job == Job::CaptureStart && row.end == End::None && !otherGone) {
        // Each step names itself: the pattern's two reads are one step.
        const uint32_t expected = row.kind == Kind::Busy           ? kCaptureLockStepText
                                  : row.command == CmdScanPattern  ? kCapturePatternStepText
                                  : row.command == CmdInfo         ? kCaptureIdentityStepText
                                  : row.command == CmdTempConfig   ? kCaptureSettingsStepText
                                  : row.nth == 1                   ? kCaptureModeStepText
                                                                   : kCaptureRawModeStepText;
        EXPECT_EQ(said_, expected) << said().toStdString();
    }
    if (row.kind == Kind::Busy || otherGone) {
        EXPECT_TRUE(said().endsWith(kBusy)) << said().toStdString();
    }
    if (row.job == Job::CaptureRun && otherGone) {
        EXPECT_EQ(f.workMode(), 7 | 8);
    }
}

void WindowJobFaults::driveStart(RowRun& r)
{
    const Row& row = r.row;
    PanelFrame& f = r.f;
    // The fault on the first frame of the list, or on the second, once
    // the first took its mode.
    PanelFrame& at = row.frame ? *frameOf(*dlg->ComboEntries()[1]) : f;
    PanelFrame& first = *frameOf(*dlg->ComboEntries()[0]);
    arm(at, row, r.node, r.other);
    if (row.frame == 2)
        first.faultAt(CmdWorkMode, 1, Fault::Unplug);
    // The icons' put-back after the Cancel meets a lost answer too (after
    // the start's own put-back, should that have gone out).
    const bool putBackLost = row.job == Job::IconsStart && row.kind == Kind::LostAnswer && row.end == End::Cancel;
    if (putBackLost)
        for (const int nth : {2, 3})
            f.faultAt(CmdTempConfig, nth, Fault::LostAnswer);
    if (row.end == End::Cancel)
        r.canceller.emplace(putBackLost);
    // The Cancel ends the wait for the busy frame at once, not when the
    // frame's wait would have run out.
    const bool cancelledWait = row.job == Job::CalibrationStart && row.kind == Kind::Busy && row.end == End::Cancel;
    if (cancelledWait)
        CHidDevice::SetLockWait(30000);
    QElapsedTimer started;
    started.start();
    r.stalls.restart();
    if (row.job == Job::CalibrationStart) {
        ASSERT_TRUE(page()->Click(tuning_ids::Calibrate));
        if (cancelledWait) {
            EXPECT_LT(started.elapsed(), 15000) << "the Cancel did not end the wait";
        }
        // A frame that leaves as mode 3 goes out closes the window itself.
        if (row.kind != Kind::Unplug) {
            EXPECT_FALSE(page()->windowOpen());
        }
        if (page()->windowOpen())
            CalibrationWindow::Instance().CloseCalWindow();
    } else {
        bool progressShown = false;
        page()->onShortcutShown = [&](CDlgShutcutConfig& d) {
            d.onProgressShown = [&](CDlgShutcutProgress& p) {
                progressShown = true;
                p.OnCancel();
            };
            d.Click(shortcut_ids::Calibration);
            d.OnCancel();
        };
        page()->Click(tuning_ids::Shortcuts);
        EXPECT_FALSE(progressShown);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->ending(); }, 20000));
    r.other.reset();
    EXPECT_TRUE(test_support::WindowSettled()); // the texts the job's end posted
    if (row.end == End::Cancel) {
        EXPECT_TRUE(r.canceller->cancelled) << "the wait showed no box";
    }
    if (row.job == Job::CalibrationStart && row.kind == Kind::Refused) {
        // Said as the step it is; no frame is left in calibration mode.
        EXPECT_EQ(dlg->statusLine().stringId(), kCalibrationModeRefusedText) << said().toStdString();
        EXPECT_EQ(at.workMode(), -1);
        if (row.frame == 1) {
            EXPECT_EQ(first.workMode(), 7 | 8) << "the frame switched already went back";
        }
    }
    if (row.kind == Kind::Busy && row.job == Job::CalibrationStart) {
        // A cancelled wait is said as cancelled, a busy frame as busy:
        // never as a frame that refused the mode.
        if (row.end == End::Cancel) {
            EXPECT_EQ(dlg->statusLine().stringId(), kCalibrationStartCancelledText) << said().toStdString();
        } else {
            EXPECT_EQ(dlg->statusLine().stringId(), kCalibrationNotStartedText) << said().toStdString();
            EXPECT_TRUE(said().endsWith(kBusy)) << said().toStdString();
        }
    }
    if (putBackLost) {
        QStringList boxes;
        for (const auto& b : prompter.shown)
            boxes << b.text;
        EXPECT_TRUE(boxes.contains(text(kSettingsPutBackMayHoldText))) << boxes.join('|').toStdString();
        EXPECT_FALSE(boxes.contains(text(kSettingsNotRestoredText))) << boxes.join('|').toStdString();
    }
    if (row.job == Job::IconsStart && row.kind == Kind::LostAnswer) {
        ShortSettings calibrated = r.ownSettings;
        calibrated.FunSettings |= FunCalCoord;
        EXPECT_EQ(f.written(CmdTempConfig), packed(calibrated)) << "raw coordinates, taken, were put back";
        EXPECT_EQ(f.workMode(), 7 | 8);
    }
    if (gone(f))
        return;
    EXPECT_NE(f.workMode(), 3 | 8) << "the frame went back to its touches";
}

void WindowJobFaults::driveCalibrationRun(RowRun& r)
{
    const Row& row = r.row;
    PanelFrame& f = r.f;
    ASSERT_TRUE(page()->Click(tuning_ids::Calibrate));
    ASSERT_TRUE(page()->windowOpen());
    if (row.end == End::Cancel) {
        // Escape before any target: nothing written, touches back.
        r.stalls.restart();
        CalibrationWindow::Instance().CloseCalWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->windowOpen() && !page()->ending(); }, 10000));
        EXPECT_TRUE(test_support::WindowSettled()); // the texts the job's end posted
        EXPECT_EQ(f.workMode(), 7 | 8);
        EXPECT_EQ(f.block(CmdConfig), r.before);
        EXPECT_EQ(dlg->statusLine().stringId(), 0) << said().toStdString();
        return;
    }
    // The run's reads wait for the busy frame; the other frame's
    // removal closes the window.
    arm(r);
    r.stalls.restart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gone(*frames[1]) && !page()->windowOpen(); }, 5000));
    QTest::qWait(300);
    r.other.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->ending(); }, 20000));
    EXPECT_TRUE(test_support::WindowSettled()); // the texts the job's end posted
    EXPECT_EQ(f.workMode(), 7 | 8) << "the frame got its touches back once free";
    EXPECT_EQ(f.block(CmdConfig), r.before) << "no targets, no calibration written";
}

void WindowJobFaults::driveCalibrationEnd(RowRun& r)
{
    const Row& row = r.row;
    PanelFrame& f = r.f;
    ASSERT_TRUE(page()->Click(tuning_ids::Calibrate));
    ASSERT_TRUE(page()->windowOpen());
    // Armed once the targets are taken: the end's requests are counted.
    ASSERT_TRUE(calibrateArea(f, 1));
    watch(r);
    // The other program's lock is taken between the targets' reads,
    // which this thread waits for.
    arm(r);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->windowOpen(); }, 10000));
    // From the window's close on: its full-screen drawing before is no
    // wait for the frame (and is slow on a loaded machine).
    r.stalls.restart();
    if (row.end != End::None) {
        // Closed while the end waits for its frame, or at its command.
        const bool busy = row.kind == Kind::Busy || row.kind == Kind::BusyUnplug;
        if (busy)
            QTest::qWait(100);
        else
            ASSERT_TRUE(QTest::qWaitFor([&] { return reached_.load(); }, 10000));
        if (row.end == End::Cancel)
            r.canceller.emplace();
        closeWindow();
        if (row.end == End::Cancel)
            closeWaitCancelled(r);
        r.other.reset();
        f.setObserver(nullptr);
        r.successTold = true;
        if (!f.plugged())
            return;
        const bool written = f.block(CmdConfig) != r.before;
        const bool modeBack = f.workMode() == (7 | 8);
        const QStringList boxes = boxesAfterClose();
        if (row.kind == Kind::LostUnread) {
            EXPECT_TRUE(afterCloseSays(kCalibrationMayHoldText)) << boxes.join('|').toStdString();
        } else if (afterCloseSays(kCalibrationNotWrittenText)) {
            EXPECT_TRUE(!written && modeBack);
        } else if (afterCloseSays(kCalibrationLostText)) {
            EXPECT_TRUE(!written && !modeBack);
        } else if (afterCloseSays(kCalibrationWrittenOutputOffText)) {
            EXPECT_TRUE(written && !modeBack);
        } else {
            EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
            EXPECT_TRUE(written && modeBack) << "not done, and no box said so";
        }
        if (row.kind == Kind::Busy) {
            EXPECT_TRUE(!boxes.isEmpty() && boxes.back().contains(kBusy)) << boxes.join('|').toStdString();
        }
        if (row.kind != Kind::None && row.kind != Kind::LostAnswer && row.kind != Kind::LostUnread) {
            EXPECT_FALSE(written && modeBack) << "a fault, and still done";
        }
        return;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->ending(); }, 40000));
    EXPECT_TRUE(test_support::WindowSettled()); // the texts the job's end posted
    f.setObserver(nullptr);
    r.other.reset();
    const bool written = f.block(CmdConfig) != r.before;
    if (gone(f)) {
        // Its mode 7 went out as the frame left: what was written is
        // complete, and may be said so.
        if (dlg->statusLine().stringId() == 212) {
            EXPECT_TRUE(written);
        }
        else
            EXPECT_FALSE(kSuccess.contains(said())) << said().toStdString();
        r.successTold = true;
        return;
    }
    const uint16_t text = dlg->statusLine().stringId();
    const bool modeBack = f.workMode() == (7 | 8);
    // A write taken whose answer was lost: read back, it is done.
    if (r.clean || row.kind == Kind::LostAnswer) {
        EXPECT_TRUE(text == 212 && written && modeBack) << said().toStdString();
        r.successTold = true;
        return;
    }
    EXPECT_NE(text, 212) << said().toStdString();
    if (row.kind == Kind::LostUnread) {
        EXPECT_TRUE(text == kCalibrationMayHoldText && written && modeBack) << said().toStdString();
    } else if (text == kCalibrationWrittenOutputOffText) {
        EXPECT_TRUE(written && !modeBack);
    } else if (text == kCalibrationNotWrittenText) {
        EXPECT_TRUE(!written && modeBack);
    } else if (text == kCalibrationLostText) {
        EXPECT_TRUE(!written && !modeBack);
    } else {
        ADD_FAILURE() << "said: " << said().toStdString();
    }
}

void WindowJobFaults::driveIconsRun(RowRun& r)
{
    PanelFrame& f = r.f;
    prompter.shown.clear();
    bool progressShown = false;
    page()->onShortcutShown = [&](CDlgShutcutConfig& d) {
        d.onProgressShown = [&](CDlgShutcutProgress& p) {
            progressShown = QTest::qWaitFor([&] { return f.workMode() == (3 | 8); }, 10000);
            r.stalls.restart();
            frames[1]->unplug();
            EXPECT_TRUE(QTest::qWaitFor([&] { return gone(*frames[1]); }, 10000));
            QTest::qWait(200);
            EXPECT_TRUE(p.isVisible()) << "the calibration runs on";
            p.OnCancel();
        };
        d.Click(shortcut_ids::Calibration);
        if (d.isVisible())
            d.OnCancel();
    };
    page()->Click(tuning_ids::Shortcuts);
    EXPECT_TRUE(progressShown);
    // Calibrated coordinates and mode 7 back: the frame touches again.
    ShortSettings back;
    MakeShortSettings(stored(f), back);
    back.FunSettings |= FunCalCoord;
    std::vector<uint8_t> packed(kShortConfigSize);
    PackShortConfig(back, packed.data());
    EXPECT_EQ(f.written(CmdTempConfig), packed);
    EXPECT_EQ(f.workMode(), 7 | 8);
    EXPECT_TRUE(prompter.messages().isEmpty()) << prompter.messages().join('|').toStdString();
}

void WindowJobFaults::driveFineTuning(RowRun& r)
{
    const Row& row = r.row;
    PanelFrame& f = r.f;
    watch(r);
    arm(r);
    const auto temp = f.written(CmdTempConfig);
    page()->Click(tuning_ids::LeftOut);
    QTest::qWait(50);
    f.setObserver(nullptr);
    if (gone(f))
        return;
    if (r.clean || row.kind == Kind::LostAnswer) {
        EXPECT_NE(f.written(CmdTempConfig), temp);
        EXPECT_TRUE(dlg->GetSelectedEntry()->pendingTempSettings);
        return;
    }
    if (row.kind == Kind::LostUnread) {
        EXPECT_EQ(dlg->statusLine().stringId(), kRecordMayHoldText) << said().toStdString();
        EXPECT_EQ(f.written(CmdTempConfig), temp) << "nothing tuned on a calibration not known";
        return;
    }
    EXPECT_EQ(f.written(CmdTempConfig), temp) << "nothing tuned without a calibration to keep it";
    if (row.kind == Kind::OtherGone) {
        // The arrow's read gave up on its own busy frame.
        EXPECT_TRUE(said().endsWith(kBusy)) << said().toStdString();
    } else {
        EXPECT_EQ(dlg->statusLine().stringId(), kFineTuningNotStartedText) << said().toStdString();
    }
    EXPECT_FALSE(dlg->GetSelectedEntry()->pendingTempSettings);
}

void WindowJobFaults::driveFineTuningSave(RowRun& r)
{
    const Row& row = r.row;
    PanelFrame& f = r.f;
    // Tuned in working memory, saved when the window goes.
    prompter.shown.clear();
    page()->Click(tuning_ids::LeftOut);
    ASSERT_TRUE(dlg->GetSelectedEntry()->pendingTempSettings);
    watch(r);
    arm(r);
    dlg.reset();
    QTest::qWait(20); // a timer tick after the close: a close that froze the window shows
    f.setObserver(nullptr);
    r.other.reset();
    const QString notSaved = QString::fromStdU16String(GetLangString(kFineTuningNotSavedText));
    const QStringList boxes = prompter.messages();
    const bool saidNotSaved = !boxes.isEmpty() && boxes.back().contains(notSaved);
    if (row.kind == Kind::Unplug)
        return; // the window is gone: no list to look the frame up in

    const bool saved = f.block(CmdConfig) != r.before;
    if (r.clean || row.kind == Kind::LostAnswer) {
        EXPECT_TRUE(saved && boxes.isEmpty()) << boxes.join('|').toStdString();
        return;
    }
    if (row.kind == Kind::LostUnread) {
        const QString mayHold = QString::fromStdU16String(GetLangString(kFineTuningMayHoldText));
        EXPECT_TRUE(saved && !boxes.isEmpty() && boxes.back().contains(mayHold)) << boxes.join('|').toStdString();
        return;
    }
    EXPECT_TRUE(!saved && saidNotSaved) << boxes.join('|').toStdString();
    if (row.kind == Kind::Busy) {
        EXPECT_TRUE(boxes.back().contains(QString::fromStdU16String(GetLangString(kFrameBusyText))));
    }
}

void WindowJobFaults::driveFineTuningStep(RowRun& r)
{
    const Row& row = r.row;
    PanelFrame& f = r.f;
    DeviceEntry* e = dlg->GetSelectedEntry();
    const ShortSettings copy = e->shortSettings;
    const bool pending = e->pendingTempSettings;
    watch(r);
    arm(r);
    r.stalls.restart();
    ASSERT_TRUE(page()->Click(row.job == Job::FineTuningReset ? tuning_ids::Reset : tuning_ids::LeftOut));
    EXPECT_TRUE(test_support::WindowSettled()); // the texts the click posted
    f.setObserver(nullptr);
    const bool taken = !f.written(CmdTempConfig).empty();
    EXPECT_EQ(taken, row.kind == Kind::LostAnswer);
    // Working memory cannot be read back: a step taken whose answer was
    // lost is said as one the frame may hold, never as failed, and is not
    // counted (not saved at the close).
    EXPECT_EQ(dlg->statusLine().stringId(), row.kind == Kind::LostAnswer ? kFineTuningStepMayHoldText : 218u)
        << said().toStdString();
    EXPECT_TRUE(e->shortSettings == copy);
    EXPECT_EQ(e->pendingTempSettings, pending);
    r.stalls.restart();
    closeWindow();
    EXPECT_TRUE(boxesAfterClose().isEmpty()) << boxesAfterClose().join('|').toStdString();
    EXPECT_EQ(f.block(CmdConfig), r.before) << "a step not counted was saved";
}

void WindowJobFaults::driveIconsOk(RowRun& r)
{
    const Row& row = r.row;
    PanelFrame& f = r.f;
    prompter.shown.clear();
    bool wrote = false;
    page()->onShortcutShown = [&](CDlgShutcutConfig& d) {
        // One icon's spacing changed: OK writes a record the frame did not hold.
        ASSERT_TRUE(d.Select(shortcut_ids::Side, 0));
        ASSERT_TRUE(d.Click(shortcut_ids::Read));
        d.SetDlgItemText(kIconRows[0].spacing, "21");
        ASSERT_TRUE(d.Click(shortcut_ids::Save));
        prompter.shown.clear(); // Save's box
        watch(r);
        arm(r);
        r.stalls.restart();
        wrote = d.Click(shortcut_ids::Ok);
        if (d.isVisible())
            d.OnCancel();
    };
    ASSERT_TRUE(page()->Click(tuning_ids::Shortcuts));
    EXPECT_TRUE(wrote);
    f.setObserver(nullptr);
    const bool written = f.block(CmdConfig) != r.before;
    const QStringList boxes = prompter.messages();
    const QString failed = QString::fromUtf8("Failed to Write Config！");
    EXPECT_EQ(boxes.size(), 1) << boxes.join('|').toStdString();
    const QString box = boxes.isEmpty() ? QString() : boxes.back();
    if (r.clean || row.kind == Kind::LostAnswer) {
        // Read back: the new record is there, a write done.
        EXPECT_TRUE(written && box.endsWith(text(kShortcutWrittenText))) << box.toStdString();
    } else if (row.kind == Kind::LostUnread) {
        EXPECT_TRUE(written && box == text(kRecordMayHoldText)) << box.toStdString();
    } else {
        EXPECT_TRUE(!written && box == failed) << box.toStdString();
    }
}

void WindowJobFaults::driveViewRun(RowRun& r)
{
    if (r.row.kind == Kind::PlugBack)
        return driveViewPlugBack(r);
    PanelFrame& f = r.f;
    // The view opened from its page, which hands it every removal.
    auto* diag = static_cast<CDlgCalibrate*>(dlg->page(PageDiagnosis));
    const uint8_t pages = AppState.pageMask;
    AppState.pageMask |= 0x40;
    bool ran = false;
    const auto drive = [&](CDlgView& view) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.framesJudged() >= 3; }, 10000));
        arm(r);
        r.stalls.restart();
        ASSERT_TRUE(QTest::qWaitFor([&] { return gone(*frames[1]); }, 10000));
        QTest::qWait(100);
        r.other.reset();
        // Its own frame free again, the view goes on with it.
        const int judged = view.framesJudged();
        EXPECT_TRUE(QTest::qWaitFor([&] { return view.framesJudged() >= judged + 3; }, 5000))
            << view.shownCentred().toStdString();
    };
    diag->onViewOpened = [&](CDlgView& view) {
        ran = true;
        view.sleep = [](int) {};
        drive(view);
        if (view.isVisible())
            view.OnCancel();
    };
    ASSERT_TRUE(diag->Click(diag_ids::View));
    AppState.pageMask = pages;
    EXPECT_TRUE(ran);
    EXPECT_TRUE(test_support::WindowSettled()); // the texts the job's end posted
    EXPECT_EQ(f.workMode(), 7 | 8) << "touch output back after the view";
}

void WindowJobFaults::driveView(RowRun& r)
{
    const Row& row = r.row;
    PanelFrame& f = r.f;
    CDlgView view(*dlg, 0x0409);
    view.sleep = [](int) {};
    if (row.job == Job::ViewOpen) {
        watch(r);
        arm(r);
    }
    ASSERT_TRUE(view.Create());
    view.show();
    if (row.job == Job::ViewOpen) {
        if (r.clean) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return view.framesJudged() >= 1; }, 10000));
            f.setObserver(nullptr);
            view.OnCancel();
            return;
        }
        // A size request cut at once is a frame saying it holds no
        // pattern: the no-pattern panel, no line alone.
        const bool none = row.command == CmdScanPattern && row.nth == 1 && row.kind == Kind::CutRead;
        const QString expected = row.kind == Kind::Busy       ? kBusy
                                 : row.command == CmdInfo     ? "The frame's identity was not read. Replug the frame and try again."
                                 : row.command == CmdWorkMode ? text(kViewModeRefusedText)
                                 : none                       ? QString()
                                                              : kPatternNotRead;
        const bool refused = QTest::qWaitFor([&] {
            return view.shownCentred() == expected &&
                   (!none || view.shownResult() == engine::TestResult::Error);
        }, 10000);
        if (!gone(f)) {
            EXPECT_TRUE(refused) << view.shownCentred().toStdString();
            EXPECT_EQ(view.framesJudged(), 0);
        }
        if (row.kind == Kind::Busy) {
            // Closed while the frame is still busy: its put-back fails,
            // but the frame never took the view's mode, so nothing is
            // said about its touch output.
            dlg->OnStatusText(0, 0);
            view.OnCancel();
            r.other.reset();
            QTest::qWait(50); // a text the close posted
            EXPECT_NE(dlg->statusLine().stringId(), kTouchOutputOffText) << said().toStdString();
            EXPECT_NE(f.workMode(), 1 | 8);
            return;
        }
        r.other.reset();
        view.OnCancel();
        if (!gone(f)) {
            EXPECT_EQ(f.workMode(), 7 | 8) << "touch output back after the view";
        }
    } else {
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.framesJudged() >= 3; }, 10000));
        if (row.kind == Kind::Busy)
            r.other = std::make_unique<tf_test::LockHolder>(r.node);
        else
            f.faultAt(row.command, 1, faultOf(row.kind));
        view.OnCancel();
        r.other.reset();
        EXPECT_TRUE(test_support::WindowSettled()); // the texts the job's end posted
        if (gone(f))
            return;
        if (f.workMode() != (7 | 8)) {
            EXPECT_EQ(dlg->statusLine().stringId(), kTouchOutputOffText) << said().toStdString();
        }
    }
}

void WindowJobFaults::driveFrameChange(RowRun& r)
{
    const Row& row = r.row;
    PanelFrame& f = r.f;
    PanelFrame& stayed = *frames[1];
    const QString noDevice = text(159);
    if (row.kind == Kind::UnplugLast) {
        // The other frame leaves first: the job's frame is the last one.
        stayed.unplug();
        ASSERT_TRUE(QTest::qWaitFor([&] { return gone(stayed); }, 10000));
        ASSERT_TRUE(test_support::WindowSettled());
        dlg->OnStatusText(0, 0);
    }
    // The progress box's bar at a failure's line: never full.
    bool fullAtFailure = false;
    QTimer bars;
    CDlgProgress* shown = nullptr;
    const QStringList failedLines = {text(1582), text(1583), text(198), text(199), text(kFrameBusyText)};
    QObject::connect(&bars, &QTimer::timeout, [&] {
        if (!shown)
            return;
        auto* bar = shown->control<QProgressBar>(progress_ids::Bar);
        const QString line = shown->GetDlgItemText(progress_ids::Text);
        if (bar && bar->value() >= 100 && (failedLines.contains(line) || line.contains("fail", Qt::CaseInsensitive)))
            fullAtFailure = true;
    });
    bars.start(5);
    const auto watchBox = [&](CDlgProgress& p) { shown = &p; };
    // The user's Cancel on the box, pressed while the job waits.
    bool cancelPressed = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (row.end == End::Cancel && shown && shown->waiting && !cancelPressed)
            cancelPressed = shown->Click(ui::IDCANCEL);
    });
    user.start(20);
    const auto armFault = [&] {
        if (row.kind == Kind::Busy || row.kind == Kind::OtherGone) {
            arm(r);
        } else if (row.kind == Kind::Unplug || row.kind == Kind::UnplugLast) {
            f.faultAt(row.command, row.nth, Fault::Unplug);
        }
    };
    QTemporaryDir dir;
    r.stalls.restart();
    if (row.job == Job::Update) {
        CDlgTools* tools = toolsReadyToUpdate(f, dir);
        ASSERT_TRUE(tools);
        tools->onProgressShown = watchBox;
        armFault();
        ASSERT_TRUE(tools->Click(tools_ids::UpdateButton));
        tools->onProgressShown = nullptr;
    } else if (row.job == Job::SettingsImport) {
        auto* settings = static_cast<CDlgSettings*>(dlg->page(PageConfiguration));
        settings->sleep = [](int) {};
        ASSERT_TRUE(settings->Click(settings_ids::ExportButton));
        ASSERT_TRUE(settings->heldExport());
        settings->onProgressShown = watchBox;
        armFault();
        ASSERT_TRUE(settings->Click(settings_ids::ImportButton));
        settings->onProgressShown = nullptr;
    } else {
        auto* about = static_cast<CDlgAbout*>(dlg->page(PageAbout));
        about->sleep = [](int) {};
        armFault();
        about->OnFactoryReset();
    }
    shown = nullptr;
    EXPECT_TRUE(test_support::WindowSettled()); // the texts the job's end posted
    r.other.reset();
    if (row.kind == Kind::Restart) {
        // The updated frame restarts: gone, then back.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !gone(f) && f.plugged(); }, 20000));
        EXPECT_TRUE(test_support::WindowSettled());
    }
    EXPECT_FALSE(fullAtFailure) << "a failure's line over a full bar";
    const QString line = said();
    const uint16_t end = dlg->statusLine().stringId();
    // The job's own end is on the line, whatever the frame did after it.
    EXPECT_NE(end, 0) << line.toStdString();
    EXPECT_NE(end, 159) << line.toStdString();
    EXPECT_FALSE(line.startsWith(noDevice)) << line.toStdString();
    switch (row.kind) {
    case Kind::UnplugLast:
        // Its end, then the frame's state. The end is the job's own failure,
        // never a put-back the gone frame was not sent.
        EXPECT_TRUE(line.endsWith(noDevice)) << line.toStdString();
        EXPECT_NE(end, kTouchOutputOffText) << line.toStdString();
        if (row.job == Job::Update && row.command == CmdSspItem) {
            EXPECT_EQ(end, 263) << line.toStdString();
        }

        EXPECT_FALSE(kSuccess.contains(line)) << line.toStdString();
        break;
    case Kind::Unplug:
        EXPECT_FALSE(line.contains(noDevice)) << "another frame is still listed: " << line.toStdString();
        break;
    case Kind::Busy:
    case Kind::OtherGone:
        if (row.end == End::Cancel) {
            // Stopped in its wait: nothing was written.
            EXPECT_TRUE(cancelPressed) << "the box has no Cancel";
            EXPECT_EQ(line, text(row.job == Job::Update ? 1601 : 1621));
            EXPECT_TRUE(f.written(row.job == Job::Update ? CmdScanPattern : CmdConfig).empty());
        } else {
            // A job started on a frame another program holds: it says busy
            // and sends the frame nothing, neither its write nor a work mode.
            EXPECT_TRUE(line.endsWith(kBusy)) << line.toStdString();
            EXPECT_TRUE(f.written(row.job == Job::Update ? CmdScanPattern : CmdConfig).empty());
            EXPECT_EQ(f.workMode(), -1) << "a busy frame is sent nothing";
        }
        break;
    case Kind::Restart:
        // Done (its last step's text), and the frame back after its restart.
        EXPECT_EQ(end, 264) << line.toStdString();
        EXPECT_EQ(dlg->statusLine().severity(), SevSuccess);
        EXPECT_TRUE(line.endsWith(text(210))) << line.toStdString();
        break;
    default:
        EXPECT_EQ(end, 248) << line.toStdString();
        break;
    }
    if (row.kind != Kind::UnplugLast) {
        // Nothing reached the frame that was not chosen.
        EXPECT_TRUE(stayed.written(CmdConfig).empty());
        EXPECT_TRUE(stayed.written(CmdScanPattern).empty());
        EXPECT_EQ(stayed.workMode(), -1);
    }
    r.successTold = row.kind == Kind::Restart || row.kind == Kind::None;
}

void WindowJobFaults::driveViewPlugBack(RowRun& r)
{
    PanelFrame& f = r.f;
    PanelFrame& stayed = *frames[1];
    auto* diag = static_cast<CDlgCalibrate*>(dlg->page(PageDiagnosis));
    const uint8_t pages = AppState.pageMask;
    AppState.pageMask |= 0x40;
    bool ran = false;
    auto another = std::dynamic_pointer_cast<PanelFrame>(emulator::panel::makePanelFrame("K2-other"));
    diag->onViewOpened = [&](CDlgView& view) {
        ran = true;
        view.sleep = [](int) {};
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.framesJudged() >= 3; }, 10000));
        r.stalls.restart();
        f.unplug();
        ASSERT_TRUE(QTest::qWaitFor([&] { return gone(f); }, 10000));
        const QString removed = QString::fromStdU16String(GetLangString(kViewFrameRemovedText, 0x0409));
        EXPECT_TRUE(QTest::qWaitFor([&] { return view.shownCentred() == removed; }, 10000))
            << view.shownCentred().toStdString();
        ASSERT_TRUE(dlg->GetSelectedEntry());
        EXPECT_EQ(frameOf(*dlg->GetSelectedEntry()).get(), &stayed);
        // Another frame plugged: not the view's, never switched to its mode,
        // and the main window keeps the frame that stayed.
        bus.plug(another);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const std::vector<DeviceEntry*> listed = dlg->ComboEntries();
            return std::any_of(listed.begin(), listed.end(),
                               [&](DeviceEntry* e) { return QString::fromStdU16String(e->serial).startsWith("K2-other"); });
        }, 10000));
        EXPECT_TRUE(test_support::WindowSettled());
        EXPECT_EQ(another->workMode(), -1) << "the view switched a frame not chosen";
        EXPECT_EQ(stayed.workMode(), -1) << "the view switched a frame not chosen";
        EXPECT_EQ(view.shownCentred(), removed);
        ASSERT_TRUE(dlg->GetSelectedEntry());
        EXPECT_EQ(QString::fromStdU16String(dlg->GetSelectedEntry()->serial).left(8),
                  QString::fromStdString(stayed.config().serial).left(8))
            << "the selection left the frame that stayed";
        // Its own frame back: the view goes on with it.
        bus.plug(frames[0]);
        const int judged = view.framesJudged();
        EXPECT_TRUE(QTest::qWaitFor([&] { return view.framesJudged() >= judged + 3; }, 10000))
            << view.shownCentred().toStdString();
        EXPECT_EQ(f.workMode(), 1 | 8);
        EXPECT_EQ(another->workMode(), -1);
        if (view.isVisible())
            view.OnCancel();
    };
    ASSERT_TRUE(diag->Click(diag_ids::View));
    AppState.pageMask = pages;
    diag->onViewOpened = nullptr;
    EXPECT_TRUE(ran);
    EXPECT_TRUE(test_support::WindowSettled());
    EXPECT_EQ(f.workMode(), 7 | 8) << "touch output back after the view";
    EXPECT_EQ(stayed.workMode(), -1);
    EXPECT_EQ(another->workMode(), -1);
}

void WindowJobFaults::driveIconsEnd(RowRun& r)
{
    const Row& row = r.row;
    PanelFrame& f = r.f;
    prompter.shown.clear();
    bool progressShown = false;
    page()->onShortcutShown = [&](CDlgShutcutConfig& d) {
        d.onProgressShown = [&](CDlgShutcutProgress& p) {
            progressShown = QTest::qWaitFor([&] { return f.workMode() == (3 | 8); }, 10000);
            // The put-back is the next settings write.
            arm(r);
            r.stalls.restart();
            p.OnCancel();
        };
        d.Click(shortcut_ids::Calibration);
        if (d.isVisible())
            d.OnCancel();
    };
    page()->Click(tuning_ids::Shortcuts);
    page()->onShortcutShown = nullptr;
    EXPECT_TRUE(progressShown);
    EXPECT_TRUE(test_support::WindowSettled());
    ShortSettings back = r.ownSettings;
    back.FunSettings |= FunCalCoord;
    const bool taken = f.written(CmdTempConfig) == packed(back);
    const QStringList boxes = prompter.messages();
    // What the box says follows what the frame took.
    if (row.kind == Kind::None) {
        EXPECT_TRUE(taken);
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
    } else if (row.kind == Kind::LostAnswer) {
        EXPECT_TRUE(taken);
        EXPECT_EQ(boxes, QStringList{text(kSettingsPutBackMayHoldText)});
    } else {
        EXPECT_FALSE(taken);
        EXPECT_EQ(boxes, QStringList{text(kSettingsNotRestoredText)});
    }
    EXPECT_EQ(f.workMode(), 7 | 8);
}

TEST_P(WindowJobFaults, EndsAtItsFirstFailedCommandAndSaysWhatTheFrameHolds)
{
    Row row = GetParam();
    row.nth = nth(row);
    ASSERT_FALSE(HasFatalFailure());
    runRow(row, nullptr);
}

INSTANTIATE_TEST_SUITE_P(EveryJob, WindowJobFaults, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return rowName(info.param); });
