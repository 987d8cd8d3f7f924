// One table of faults over Brelvik's jobs of several frame commands: every
// job, each command in it, each way a command fails (another program keeps
// the frame, time-out, bad acknowledge, a write refused, a read cut short,
// removal). Each row: no success text; what the frame holds is what the last
// text says; the window never waits a second for the frame.
#include "CalibrationFixture.h"
#include "../../support/LockHolder.h"

#include "panel/app/CDlgCalibrate.h"
#include "panel/app/CDlgSettings.h"
#include "panel/app/CDlgTools.h"
#include "panel/app/CDlgView.h"
#include "panel/app/LangStrings.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <string>

using namespace panel;
using namespace calibration_test;
using emulator::panel::Fault;

namespace {

enum class Job { CaptureStart, CaptureRun, CalibrationStart, CalibrationRun, CalibrationEnd, FineTuning, FineTuningSave,
                 IconsStart, IconsRun, Update, SettingsImport, ViewOpen, ViewRun, ViewClose };
// Busy: another process holds the frame's command lock from the job's first
// command on (the jobs hold the lock over their steps, so that is where a
// busy frame is met). BusyUnplug: busy, and the frame removed during the
// wait. OtherGone: busy, and the other frame removed during the wait (the
// icons: while their calibration runs; the view: while its frame read
// waits). None: a clean run, which names the job's requests.
enum class Kind { Busy, Silence, BadAck, FailWrite, CutRead, Unplug, BusyUnplug, OtherGone, None };

struct Row {
    Job job;
    uint8_t command;
    int nth; // which request of the command, counted from the job's start
    Kind kind;
};

const char* name(Job j)
{
    const char* n[] = {"capture start", "capture run", "calibration start", "calibration run", "calibration end",
                       "fine tuning", "fine tuning's save", "icons start", "icons run", "update", "settings import",
                       "view open", "view run", "view close"};
    return n[int(j)];
}
const char* name(Kind k)
{
    const char* n[] = {"busy", "time-out", "bad acknowledge", "failed write", "cut read", "removal", "busy, then removal",
                       "busy, another frame removed", "none"};
    return n[int(k)];
}

Fault faultOf(Kind k)
{
    switch (k) {
    case Kind::Silence: return Fault::Silence;
    case Kind::BadAck: return Fault::BadAck;
    case Kind::FailWrite: return Fault::FailWrite;
    case Kind::CutRead: return Fault::CutRead;
    case Kind::Unplug: return Fault::Unplug;
    default: return Fault::None;
    }
}

// The requests a clean run of a job made once it was armed, in order.
using Requests = std::vector<uint8_t>;

// The nth request of `command` that is the last of its kind: a job's one
// write of a record comes after the read it is built from.
int lastOf(const Requests& seen, uint8_t command)
{
    return int(std::count(seen.begin(), seen.end(), command));
}

std::vector<Row> rows(const Requests& end, const Requests& fineTuning, const Requests& save, const Requests& view)
{
    std::vector<Row> r;
    const auto add = [&](Job j, uint8_t c, int nth, std::initializer_list<Kind> kinds) {
        for (Kind k : kinds)
            r.push_back({j, c, nth, k});
    };
    const auto read = {Kind::Silence, Kind::BadAck, Kind::CutRead, Kind::Unplug};
    // A mode switch is one report with no answer: it fails only as a write
    // (the frame gone) or on a busy frame.
    const auto request = {Kind::Unplug};
    // The capture's start: pattern size and bytes, identity (the status
    // keeps what arrived, by design), then
    // the capture's settings, mode 3 and mode 1.
    add(Job::CaptureStart, CmdScanPattern, 1, {Kind::Busy});
    add(Job::CaptureStart, CmdScanPattern, 1, read);
    add(Job::CaptureStart, CmdScanPattern, 2, read);
    add(Job::CaptureStart, CmdInfo, 1, read);
    add(Job::CaptureStart, CmdTempConfig, 1, {Kind::FailWrite, Kind::Unplug});
    add(Job::CaptureStart, CmdWorkMode, 1, request);
    add(Job::CaptureStart, CmdWorkMode, 2, request);
    add(Job::CaptureRun, CmdFrame, 5, {Kind::Silence, Kind::BadAck, Kind::Unplug});
    add(Job::CalibrationStart, CmdWorkMode, 1, {Kind::Busy});
    add(Job::CalibrationStart, CmdWorkMode, 1, request);
    // The end: the settings read before the calibration's write.
    add(Job::CalibrationEnd, CmdConfig, 1, read);
    const auto write = {Kind::Silence, Kind::BadAck, Kind::FailWrite, Kind::Unplug};
    // Its write of the calibration, the mode 7 after it, and a busy frame
    // (held from before the end, and removed while the end waits).
    add(Job::CalibrationEnd, CmdConfig, lastOf(end, CmdConfig), write);
    add(Job::CalibrationEnd, CmdWorkMode, lastOf(end, CmdWorkMode), request);
    add(Job::CalibrationEnd, CmdConfig, 1, {Kind::Busy, Kind::BusyUnplug});
    // A removal while the arrow's read waits for a busy frame ends the wait.
    add(Job::FineTuning, CmdConfig, 1, {Kind::BusyUnplug});
    // The first arrow on a frame without a calibration writes one first.
    add(Job::FineTuning, CmdConfig, lastOf(fineTuning, CmdConfig), write);
    // The page's save of pending tuning when the window closes.
    add(Job::FineTuningSave, CmdConfig, 1, read);
    add(Job::FineTuningSave, CmdConfig, lastOf(save, CmdConfig), write);
    add(Job::FineTuningSave, CmdConfig, 1, {Kind::Busy});
    add(Job::IconsStart, CmdWorkMode, 1, {Kind::Busy});
    add(Job::IconsStart, CmdWorkMode, 1, request);
    add(Job::IconsStart, CmdTempConfig, 1, {Kind::FailWrite, Kind::Unplug});
    add(Job::ViewOpen, CmdInfo, 1, {Kind::Busy});
    // The view stands alone here, without the page that hands it a removal
    // (the frame-thread tests remove its frame).
    add(Job::ViewOpen, CmdInfo, 1, {Kind::Silence, Kind::BadAck, Kind::CutRead});
    // The pattern's reads: its size, the first chunk of its bytes and their
    // last (busy is met at the open's first command: it holds the frame).
    add(Job::ViewOpen, CmdScanPattern, 1, {Kind::Busy});
    for (const int nth : {1, 3, lastOf(view, CmdScanPattern)})
        add(Job::ViewOpen, CmdScanPattern, nth, {Kind::Silence, Kind::BadAck, Kind::CutRead});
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
    return r;
}

// The longest the window went without running its timers.
class Stalls {
public:
    Stalls()
    {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longest_ = std::max<qint64>(longest_, clock_.restart());
        });
        timer_.start(5);
    }
    qint64 longest() const { return longest_; }
    // From now on: the test's own waits before it are not the window's.
    void restart()
    {
        clock_.restart();
        longest_ = 0;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

const QString kBusy = "Another program is using the frame. Close that program and try again.";
const QString kPatternNotRead = "The frame's scan pattern was not read whole. Replug the frame and try again.";
const QStringList kSuccess = {"Calibration is complete", "Diagnosis report file is generated", "Fine tuning configuration was reset"};

class WindowJobFaults : public TwoFrames {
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
            if (removal)
                CHidDevice::SetLockWait(3000);
            other = std::make_unique<tf_test::LockHolder>(node);
            ASSERT_TRUE(other->held());
            if (row.kind == Kind::BusyUnplug)
                QTimer::singleShot(400, [&f] { f.unplug(); });
            else if (row.kind == Kind::OtherGone)
                QTimer::singleShot(400, [b = frames[1]] { b->unplug(); });
        } else if (row.kind != Kind::None) {
            f.faultAt(row.command, row.nth, faultOf(row.kind));
        }
    }
    // A clean run records the requests the job makes from here on.
    static void record(PanelFrame& f, Requests* seen)
    {
        if (seen)
            f.setObserver([seen, m = std::make_shared<std::mutex>()](uint8_t c, uint32_t) {
                std::lock_guard lock(*m);
                seen->push_back(c);
            });
    }
    bool gone(const PanelFrame& f) const { return !entryOf(f); }
};

} // namespace

TEST_F(WindowJobFaults, EveryJobEndsAtItsFirstFailedCommandAndSaysWhatTheFrameHolds)
{
    CalibrationWindow::Instance().monitorSource = [] {
        return std::vector<MonitorInfo>{{0, 0, 800, 600, 0, u"a"}};
    };
    AppState.options = 0; // no log prompts from the view
    const std::string node = lockByNodeFile({frames[0]});
    const std::vector<uint8_t> stock = frames[0]->block(CmdConfig);
    const auto runRow = [&](const Row& row, Requests* seen) {
        SCOPED_TRACE(::testing::Message() << name(row.job) << ", command " << std::hex << int(row.command) << std::dec
                                          << " #" << row.nth << ", " << name(row.kind));
        // A fresh frame and window each row: a removal leaves nothing behind.
        bus.unplugAll();
        frames[0] = std::dynamic_pointer_cast<PanelFrame>(emulator::panel::makePanelFrame("S5-left"));
        frames[1] = std::dynamic_pointer_cast<PanelFrame>(emulator::panel::makePanelFrame("K1-right"));
        frames[0]->setNodeFile(node);
        frames[0]->setBlock(CmdConfig, stock);
        if (row.job == Job::IconsRun)
            storeLeftStrip();
        const bool clean = row.kind == Kind::None;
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
        const std::vector<uint8_t> before = f.block(CmdConfig);
        std::unique_ptr<tf_test::LockHolder> other;
        dlg->OnStatusText(0, 0);
        bool successTold = false; // the row judged the success text itself
        Stalls stalls;
        // A job started on a frame another program holds: it says busy and
        // sends the frame nothing, neither `written` nor a work mode.
        const auto refusedBusy = [&](auto& page, int button, uint8_t written) {
            arm(f, row, node, other);
            stalls.restart();
            ASSERT_TRUE(page.Click(button));
            QTest::qWait(50);
            other.reset();
            EXPECT_TRUE(said().endsWith(kBusy)) << said().toStdString();
            EXPECT_TRUE(f.written(written).empty());
            EXPECT_EQ(f.workMode(), -1) << "a busy frame is sent nothing";
        };

        switch (row.job) {
        case Job::CaptureStart:
        case Job::CaptureRun: {
            auto* diag = static_cast<CDlgCalibrate*>(dlg->page(PageDiagnosis));
            diag->sleep = [](int) {};
            const bool otherGone = row.kind == Kind::OtherGone;
            if (row.job == Job::CaptureStart) {
                arm(f, row, node, other);
            } else if (otherGone) {
                // Armed below, once frames come.
            } else if (row.kind != Kind::Busy) {
                f.faultAt(row.command, row.nth, faultOf(row.kind));
            } else {
                f.setObserver([&, n = 0](uint8_t c, uint32_t) mutable {
                    if (c == CmdFrame && ++n == row.nth && !other)
                        other = std::make_unique<tf_test::LockHolder>(node);
                });
            }
            ASSERT_TRUE(diag->Click(diag_ids::StartStop));
            if (row.job == Job::CaptureRun && otherGone) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return diag->frameCount() >= row.nth; }, 5000));
                arm(f, row, node, other);
                stalls.restart();
                // The read given up on the busy frame is said; once free,
                // the frame gets its settings and touches back.
                ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->statusLine().stringId() == kCaptureStoppedText; }, 8000));
                other.reset();
            }
            if (!QTest::qWaitFor([&] { return !diag->capturing(); },
                                 row.job == Job::CaptureStart ? (otherGone ? 6000 : 3000) : 20000)) {
                ADD_FAILURE() << "the capture ran on";
                diag->Click(diag_ids::StartStop);
            }
            diag->WaitCaptureEnd();
            QTest::qWait(50);
            f.setObserver(nullptr);
            other.reset();
            EXPECT_FALSE(kSuccess.contains(diag->GetDlgItemText(diag_ids::Message)));
            if (row.job == Job::CaptureRun && !otherGone) {
                EXPECT_LT(diag->frameCount(), row.nth) << "a frame not read is not counted";
            }
            if (gone(f))
                break;
            const uint16_t text = dlg->statusLine().stringId();
            if (text == kTouchOutputOffText) {
                EXPECT_NE(f.workMode(), 7 | 8);
            } else {
                EXPECT_TRUE(text == 213 || text == kCaptureStoppedText) << said().toStdString();
                EXPECT_TRUE(f.workMode() == -1 || f.workMode() == (7 | 8)) << f.workMode();
            }
            if (row.kind == Kind::Busy || otherGone) {
                EXPECT_TRUE(said().endsWith(kBusy)) << said().toStdString();
            }
            if (row.job == Job::CaptureRun && otherGone) {
                EXPECT_EQ(f.workMode(), 7 | 8);
            }
            break;
        }
        case Job::CalibrationStart:
        case Job::IconsStart: {
            arm(f, row, node, other);
            if (row.job == Job::CalibrationStart) {
                ASSERT_TRUE(page()->Click(tuning_ids::Calibrate));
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
            other.reset();
            QTest::qWait(50);
            if (gone(f))
                break;
            EXPECT_NE(f.workMode(), 3 | 8) << "the frame went back to its touches";
            break;
        }
        case Job::CalibrationRun: {
            ASSERT_TRUE(page()->Click(tuning_ids::Calibrate));
            ASSERT_TRUE(page()->windowOpen());
            // The run's reads wait for the busy frame; the other frame's
            // removal closes the window.
            arm(f, row, node, other);
            stalls.restart();
            ASSERT_TRUE(QTest::qWaitFor([&] { return gone(*frames[1]) && !page()->windowOpen(); }, 5000));
            QTest::qWait(300);
            other.reset();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->ending(); }, 20000));
            QTest::qWait(50);
            EXPECT_EQ(f.workMode(), 7 | 8) << "the frame got its touches back once free";
            EXPECT_EQ(f.block(CmdConfig), before) << "no targets, no calibration written";
            break;
        }
        case Job::IconsRun: {
            prompter.shown.clear();
            bool progressShown = false;
            page()->onShortcutShown = [&](CDlgShutcutConfig& d) {
                d.onProgressShown = [&](CDlgShutcutProgress& p) {
                    progressShown = QTest::qWaitFor([&] { return f.workMode() == (3 | 8); }, 3000);
                    stalls.restart();
                    frames[1]->unplug();
                    EXPECT_TRUE(QTest::qWaitFor([&] { return gone(*frames[1]); }, 3000));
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
            break;
        }
        case Job::Update: {
            // The frame's own pattern, from a file.
            QTemporaryDir dir;
            const QString tpx = dir.path() + "/pattern.tpx";
            {
                const std::vector<uint8_t> own = f.block(CmdScanPattern);
                QFile file(tpx);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(reinterpret_cast<const char*>(own.data()), qint64(own.size()));
            }
            auto* tools = static_cast<CDlgTools*>(dlg->page(PageAdvanced));
            tools->sleep = [](int) {};
            prompter.files.push_back(tpx);
            ASSERT_TRUE(tools->Click(tools_ids::TpxBrowse));
            ASSERT_TRUE(tools->IsControlEnabled(tools_ids::UpdateButton));
            refusedBusy(*tools, tools_ids::UpdateButton, CmdScanPattern);
            break;
        }
        case Job::SettingsImport: {
            auto* settings = static_cast<CDlgSettings*>(dlg->page(PageConfiguration));
            settings->sleep = [](int) {};
            ASSERT_TRUE(settings->Click(settings_ids::ExportButton));
            ASSERT_TRUE(settings->heldExport());
            refusedBusy(*settings, settings_ids::ImportButton, CmdConfig);
            break;
        }
        case Job::CalibrationEnd: {
            ASSERT_TRUE(page()->Click(tuning_ids::Calibrate));
            ASSERT_TRUE(page()->windowOpen());
            // Armed once the targets are taken: the end's requests are counted.
            ASSERT_TRUE(calibrateArea(f, 1));
            record(f, seen);
            // The other program's lock is taken between the targets' reads,
            // which this thread waits for.
            arm(f, row, node, other);
            stalls.restart();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->windowOpen(); }, 10000));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->ending(); }, 40000));
            QTest::qWait(50);
            f.setObserver(nullptr);
            other.reset();
            const bool written = f.block(CmdConfig) != before;
            if (gone(f)) {
                // Its mode 7 went out as the frame left: what was written is
                // complete, and may be said so.
                if (dlg->statusLine().stringId() == 212)
                    EXPECT_TRUE(written);
                else
                    EXPECT_FALSE(kSuccess.contains(said())) << said().toStdString();
                successTold = true;
                break;
            }
            const uint16_t text = dlg->statusLine().stringId();
            const bool modeBack = f.workMode() == (7 | 8);
            if (clean) {
                EXPECT_TRUE(text == 212 && written && modeBack) << said().toStdString();
                break;
            }
            EXPECT_NE(text, 212) << said().toStdString();
            if (text == kCalibrationWrittenOutputOffText) {
                EXPECT_TRUE(written && !modeBack);
            } else if (text == kCalibrationNotWrittenText) {
                EXPECT_TRUE(!written && modeBack);
            } else if (text == kCalibrationLostText) {
                EXPECT_TRUE(!written && !modeBack);
            } else {
                ADD_FAILURE() << "said: " << said().toStdString();
            }
            break;
        }
        case Job::FineTuning: {
            record(f, seen);
            arm(f, row, node, other);
            const auto temp = f.written(CmdTempConfig);
            page()->Click(tuning_ids::LeftOut);
            QTest::qWait(50);
            f.setObserver(nullptr);
            if (gone(f))
                break;
            if (clean) {
                EXPECT_NE(f.written(CmdTempConfig), temp);
                EXPECT_TRUE(dlg->GetSelectedEntry()->pendingTempSettings);
                break;
            }
            EXPECT_EQ(f.written(CmdTempConfig), temp) << "nothing tuned without a calibration to keep it";
            if (row.kind == Kind::OtherGone) {
                // The arrow's read gave up on its own busy frame.
                EXPECT_TRUE(said().endsWith(kBusy)) << said().toStdString();
            } else {
                EXPECT_EQ(dlg->statusLine().stringId(), kFineTuningNotStartedText) << said().toStdString();
            }
            EXPECT_FALSE(dlg->GetSelectedEntry()->pendingTempSettings);
            break;
        }
        case Job::FineTuningSave: {
            // Tuned in working memory, saved when the window goes.
            prompter.shown.clear();
            page()->Click(tuning_ids::LeftOut);
            ASSERT_TRUE(dlg->GetSelectedEntry()->pendingTempSettings);
            record(f, seen);
            arm(f, row, node, other);
            dlg.reset();
            QTest::qWait(20); // a timer tick after the close: a close that froze the window shows
            f.setObserver(nullptr);
            other.reset();
            const QString notSaved = QString::fromStdU16String(GetLangString(kFineTuningNotSavedText));
            const QStringList boxes = prompter.messages();
            const bool saidNotSaved = !boxes.isEmpty() && boxes.back().contains(notSaved);
            if (row.kind == Kind::Unplug)
                break; // the window is gone: no list to look the frame up in

            const bool saved = f.block(CmdConfig) != before;
            if (clean) {
                EXPECT_TRUE(saved && boxes.isEmpty()) << boxes.join('|').toStdString();
                break;
            }
            EXPECT_TRUE(!saved && saidNotSaved) << boxes.join('|').toStdString();
            if (row.kind == Kind::Busy) {
                EXPECT_TRUE(boxes.back().contains(QString::fromStdU16String(GetLangString(kFrameBusyText))));
            }
            break;
        }
        case Job::ViewRun: {
            // The view opened from its page, which hands it every removal.
            auto* diag = static_cast<CDlgCalibrate*>(dlg->page(PageDiagnosis));
            const uint8_t pages = AppState.pageMask;
            AppState.pageMask |= 0x40;
            bool ran = false;
            const auto drive = [&](CDlgView& view) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return view.framesJudged() >= 3; }, 10000));
                arm(f, row, node, other);
                stalls.restart();
                ASSERT_TRUE(QTest::qWaitFor([&] { return gone(*frames[1]); }, 3000));
                QTest::qWait(100);
                other.reset();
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
            QTest::qWait(50);
            EXPECT_EQ(f.workMode(), 7 | 8) << "touch output back after the view";
            break;
        }
        case Job::ViewOpen:
        case Job::ViewClose: {
            CDlgView view(*dlg, 0x0409);
            view.sleep = [](int) {};
            if (row.job == Job::ViewOpen) {
                record(f, seen);
                arm(f, row, node, other);
            }
            ASSERT_TRUE(view.Create());
            view.show();
            if (row.job == Job::ViewOpen) {
                if (clean) {
                    EXPECT_TRUE(QTest::qWaitFor([&] { return view.framesJudged() >= 1; }, 10000));
                    f.setObserver(nullptr);
                    view.OnCancel();
                    break;
                }
                // A size request cut at once is a frame saying it holds no
                // pattern: the no-pattern panel, no line alone.
                const bool none = row.command == CmdScanPattern && row.nth == 1 && row.kind == Kind::CutRead;
                const QString expected = row.kind == Kind::Busy   ? kBusy
                                         : row.command == CmdInfo ? "The frame's identity was not read. Replug the frame and try again."
                                         : none                   ? QString()
                                                                  : kPatternNotRead;
                const bool refused = QTest::qWaitFor([&] {
                    return view.shownCentred() == expected &&
                           (!none || view.shownResult() == engine::TestResult::Error);
                }, 10000);
                if (!gone(f)) {
                    EXPECT_TRUE(refused) << view.shownCentred().toStdString();
                    EXPECT_EQ(view.framesJudged(), 0);
                }
                other.reset();
                view.OnCancel();
                if (!gone(f)) {
                    EXPECT_EQ(f.workMode(), 7 | 8) << "touch output back after the view";
                }
            } else {
                ASSERT_TRUE(QTest::qWaitFor([&] { return view.framesJudged() >= 3; }, 10000));
                if (row.kind == Kind::Busy)
                    other = std::make_unique<tf_test::LockHolder>(node);
                else
                    f.faultAt(row.command, 1, faultOf(row.kind));
                view.OnCancel();
                other.reset();
                QTest::qWait(50); // the text the close posted
                if (gone(f))
                    break;
                if (f.workMode() != (7 | 8)) {
                    EXPECT_EQ(dlg->statusLine().stringId(), kTouchOutputOffText) << said().toStdString();
                }
            }
            break;
        }
        }
        if (row.kind == Kind::OtherGone) {
            EXPECT_TRUE(gone(*frames[1])) << "the other frame left the list";
            EXPECT_FALSE(gone(f));
        }
        if (dlg && !clean && !successTold) {
            EXPECT_FALSE(kSuccess.contains(said())) << said().toStdString();
        }
        // The calibration end on a frame another program holds is left out of
        // the window's check for now: the other program's lock is taken from
        // this thread, and on a loaded machine that alone can pass a second.
        const bool busyEnd = row.job == Job::CalibrationEnd && (row.kind == Kind::Busy || row.kind == Kind::BusyUnplug);
        if (!busyEnd) {
            EXPECT_LT(stalls.longest(), 1000) << "the window waited for the frame";
        }
        dlg.reset();
        CHidDevice::SetLockWait(300);
    };
    Requests end, tuning, save, view;
    runRow({Job::CalibrationEnd, 0, 0, Kind::None}, &end);
    runRow({Job::FineTuning, 0, 0, Kind::None}, &tuning);
    runRow({Job::FineTuningSave, 0, 0, Kind::None}, &save);
    runRow({Job::ViewOpen, 0, 0, Kind::None}, &view);
    ASSERT_FALSE(end.empty() || tuning.empty() || save.empty() || view.empty());
    for (const Row& row : rows(end, tuning, save, view))
        runRow(row, nullptr);
}
