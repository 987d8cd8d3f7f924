// The user's ends of a job (closing the window, Cancel on the wait box, the
// frame's removal) at each step of fine tuning and its save, and of the
// Sensors view's open, close and mode switch, on a frame another program
// keeps busy or that does not answer. Each row: the interface thread sends
// the frame nothing (the device layer refuses that there) and never sleeps
// on a lock or a thread, the window never hangs, no success text, and what
// the frame holds is what the last text says, shown where the user still
// sees it.
#include <gtest/gtest.h>

#include "CalibrationFixture.h"
#include "../../support/InterfaceStalls.h"
#include "../../support/LockHolder.h"
#include "../../support/OpenedPanelFrame.h"

#include "panel/app/CDlgStatue.h"
#include "panel/app/CDlgView.h"
#include "panel/app/LangStrings.h"
#include "ui/DeviceWorker.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <string>

using namespace panel;
using namespace calibration_test;
using emulator::panel::Fault;
using test_support::OffInterfaceThread;

namespace {

// What the user does while the job waits.
enum class End { Close, Cancel, Removal, WaitOut };
// Where: the arrow's read (busy frame) or write (no answer), the save's read
// (busy) or write (no answer) when the window closes; the view's open on a
// busy frame, its close, its mode switch.
// ViewSilent: the view's identity read gets no answer.
enum class Step { ArrowRead, ArrowWrite, SaveRead, SaveWrite, ViewOpen, ViewSwitch, ViewSilent };

struct Row {
    Step step;
    End end;
    uint8_t type = 0; // the view's frame type, 0 for the page's rows
};

const char* name(Step s)
{
    const char* n[] = {"ArrowRead", "ArrowWrite", "SaveRead", "SaveWrite", "ViewOpen", "ViewSwitch", "ViewSilent"};
    return n[int(s)];
}
const char* name(End e)
{
    const char* n[] = {"Close", "Cancel", "Removal", "WaitOut"};
    return n[int(e)];
}

std::string rowName(const Row& r)
{
    std::string n = std::string(name(r.step)) + "_" + name(r.end);
    if (r.type)
        n += "_Type" + std::to_string(r.type);
    return n;
}
std::string testName(const ::testing::TestParamInfo<Row>& info) { return rowName(info.param); }
// The row's name, not its bytes, in the test list (its padding would change the name run to run).
void PrintTo(const Row& r, std::ostream* os) { *os << rowName(r); }

using Stalls = test_support::InterfaceStalls;

// A wait the user's Cancel did not end runs its whole length: a write's
// wait for its announcement (20 s), or a busy frame's lock wait (30 s in
// the Cancel rows). Ended by the Cancel, it is over well within this
// however loaded the machine.
constexpr int kCancelEndsWithinMs = 8000;
constexpr int kCancelRowLockWaitMs = 30000;

// The shown wait box, if any.
QProgressDialog* waitBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QProgressDialog*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// The box's Cancel button, as the user presses it.
void pressCancel(QProgressDialog& box)
{
    const auto buttons = box.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    buttons.front()->click();
}

// Acts once a wait box shows (on the interface thread, from its own loop).
class OnWaitBox {
public:
    explicit OnWaitBox(std::function<void(QProgressDialog&)> act) : act_(std::move(act))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QProgressDialog* box = waitBox(); box && !done_) {
                done_ = true;
                at_.start();
                act_(*box);
            }
        });
        timer_.start(20);
    }
    bool done() const { return done_; }
    // Milliseconds since it acted.
    qint64 since() const { return at_.isValid() ? at_.elapsed() : -1; }

private:
    std::function<void(QProgressDialog&)> act_;
    QTimer timer_;
    QElapsedTimer at_;
    bool done_ = false;
};

// When a window was last seen shown, polled from the interface thread's loop.
class Shown {
public:
    explicit Shown(QWidget* w) : w_(w)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (w_ && w_->isVisible())
                last_.restart();
        });
        last_.start();
        timer_.start(5);
    }
    // Milliseconds since it was last seen shown.
    qint64 goneFor() const { return last_.elapsed(); }

private:
    QPointer<QWidget> w_;
    QTimer timer_;
    QElapsedTimer last_;
};

const QString kBusy = "Another program is using the frame. Close that program and try again.";
const QStringList kSuccess = {"Calibration is complete", "Fine tuning configuration was reset"};

QString text(uint32_t id) { return QString::fromStdU16String(GetLangString(id)); }

class WindowJobEnds : public TwoFrames, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        TwoFrames::SetUp();
        AppState.options = 0;
        CHidDevice::SetLockWait(3000);
    }
    QString said() const { return QString::fromStdU16String(dlg->statusLine().Text()); }
    DeviceEntry* entryOf(const PanelFrame& f) const
    {
        for (DeviceEntry* e : dlg->ComboEntries())
            if (frameOf(*e).get() == &f)
                return e;
        return nullptr;
    }
    void selectFrame(PanelFrame& f)
    {
        auto* combo = dlg->control<QComboBox>(main_ids::Devices);
        for (int i = 0; i < combo->count(); ++i)
            if (combo->itemData(i).toUInt() == entryOf(f)->index)
                select(i);
    }
};

// The Calibration page's rows: an arrow, and the save of pending tuning as
// the window closes.
class TuningEnds : public WindowJobEnds {};

TEST_P(TuningEnds, EndsAtOnceAndSaysWhatTheFrameHolds)
{
    const Row row = GetParam();
    const std::string node = lockByNodeFile({frames[0]});
    CHidDevice::SetLockWait(row.end == End::Cancel ? kCancelRowLockWaitMs : 3000);
    open();
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    PanelFrame& f = *frames[0];
    selectFrame(f);
    ASSERT_EQ(frameOf(*dlg->GetSelectedEntry()).get(), &f);
    const std::vector<uint8_t> flash = f.block(CmdConfig);
    std::unique_ptr<tf_test::LockHolder> other;
    prompter.shown.clear();
    QPointer<QWidget> window = dlg.get();
    const bool save = row.step == Step::SaveRead || row.step == Step::SaveWrite;
    if (save) {
        // Tuned in working memory, saved as the window goes.
        page()->Click(tuning_ids::LeftOut);
        ASSERT_TRUE(dlg->GetSelectedEntry()->pendingTempSettings);
    }
    const std::vector<uint8_t> working = f.written(CmdTempConfig);
    // The command that waits: a read of a busy frame, a write no answer comes to.
    if (row.step == Step::ArrowRead || row.step == Step::SaveRead) {
        other = std::make_unique<tf_test::LockHolder>(node);
        ASSERT_TRUE(other->held());
    } else if (row.step == Step::ArrowWrite) {
        f.faultAt(CmdTempConfig, 1, Fault::Silence);
    } else {
        // The save reads the record, then writes it: the write is the
        // request after a whole read's.
        int readRequests = 0;
        f.setObserver([&](uint8_t command, uint32_t) { readRequests += command == CmdConfig; });
        DeviceConfig c;
        ASSERT_EQ(OffInterfaceThread([&] { return dlg->GetSelectedEntry()->device->ReadConfig(c); }), HidOk);
        f.setObserver(nullptr);
        f.faultAt(CmdConfig, readRequests + 1, Fault::Silence);
    }
    Stalls stalls;
    OnWaitBox act([&](QProgressDialog& box) {
        if (row.end == End::Cancel)
            pressCancel(box);
        else if (row.end == End::Removal)
            f.unplug();
    });
    if (!save) {
        page()->Click(tuning_ids::LeftOut);
        EXPECT_TRUE(act.done()) << "the wait showed its box";
        EXPECT_FALSE(kSuccess.contains(said())) << said().toStdString();
        if (row.end == End::Cancel) {
            // The Cancel ends the command's wait too: the worker is free at once.
            EXPECT_TRUE(QTest::qWaitFor([] { return ui::deviceWorker().pending() == 0; }, kCancelEndsWithinMs))
                << "the worker still waits " << act.since() << " ms after the Cancel";
        }
        if (row.end == End::Removal) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !entryOf(f); }, 10000));
        } else {
            EXPECT_FALSE(dlg->GetSelectedEntry()->pendingTempSettings) << "a step given up is not counted";
            if (row.end == End::Cancel && row.step == Step::ArrowWrite) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return dlg->statusLine().stringId() == kFineTuningStepCancelledText; }, 10000))
                    << said().toStdString();
            }
        }
        prompter.shown.clear();
    }
    // The window closes: pending tuning is saved on the worker, and what
    // is not saved is said in a box after the window has gone.
    QElapsedTimer closing;
    closing.start();
    Shown shown(window);
    dlg.reset();
    const qint64 closeTook = closing.elapsed();
    if (save && row.end == End::Cancel) {
        EXPECT_LT(act.since(), kCancelEndsWithinMs) << "the close waited out the command after the Cancel";
    }
    QTest::qWait(20);
    other.reset();
    EXPECT_LT(stalls.longest(), Stalls::kHangMs) << "the window hung";
    EXPECT_LT(stalls.blocked(), Stalls::kBlockedMs) << "the interface thread waited for the frame";
    EXPECT_GE(shown.goneFor() + 1000, closeTook) << "the window stayed while the close waited";
    const QStringList boxes = prompter.messages();
    for (const QString& b : boxes)
        EXPECT_FALSE(kSuccess.contains(b)) << b.toStdString();
    if (row.end == End::Removal)
        return; // the frame left with what it held
    const bool flashChanged = f.block(CmdConfig) != flash;
    if (save) {
        // A save that did not finish says so; a frame kept busy says that too.
        EXPECT_FALSE(flashChanged);
        ASSERT_FALSE(boxes.isEmpty());
        EXPECT_TRUE(boxes.back().contains(text(kFineTuningNotSavedText))) << boxes.back().toStdString();
        if (row.step == Step::SaveRead && row.end != End::Cancel) {
            EXPECT_TRUE(boxes.back().contains(kBusy)) << boxes.back().toStdString();
        }
    } else {
        // The step given up never reaches flash at the close.
        EXPECT_FALSE(flashChanged) << "a cancelled step was saved";
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
        if (row.step == Step::ArrowRead) {
            EXPECT_EQ(f.written(CmdTempConfig), working) << "nothing was written after a read given up";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, TuningEnds,
                         ::testing::Values(Row{Step::ArrowRead, End::Cancel}, Row{Step::ArrowRead, End::Removal},
                                           Row{Step::ArrowWrite, End::Cancel}, Row{Step::SaveRead, End::Close},
                                           Row{Step::SaveRead, End::Cancel}, Row{Step::SaveRead, End::Removal},
                                           Row{Step::SaveWrite, End::Cancel}),
                         testName);

// The Status page's backup whose write gets no answer: the user's Cancel
// ends the write's wait at once, and a box says the frame may have taken
// part of it.
class StatusEnds : public TwoFrames {};

TEST_F(StatusEnds, CancelledWriteEndsAtOnceAndSaysTheFrameMayHaveIt)
{
    AppState.options = 0;
    open();
    auto* status = static_cast<CDlgStatue*>(dlg->page(PageStatus));
    status->sleep = [](int) {};
    DeviceEntry* e = dlg->GetSelectedEntry();
    ASSERT_TRUE(e && e->device);
    PanelFrame& f = *frameOf(*e);
    // The backup reads the record, then writes it: the write is the request
    // after a whole read's.
    int readRequests = 0;
    f.setObserver([&](uint8_t command, uint32_t) { readRequests += command == CmdConfig; });
    DeviceConfig c;
    ASSERT_EQ(OffInterfaceThread([&] { return e->device->ReadConfig(c); }), HidOk);
    f.setObserver(nullptr);
    f.faultAt(CmdConfig, readRequests + 1, Fault::Silence);
    prompter.shown.clear();
    OnWaitBox act([](QProgressDialog& box) { pressCancel(box); });
    status->SetDlgItemText(status_ids::CommandEdit, "NumPrl!");
    ASSERT_TRUE(act.done()) << "the wait showed its box";
    EXPECT_TRUE(QTest::qWaitFor([] { return ui::deviceWorker().pending() == 0; }, kCancelEndsWithinMs))
        << "the worker still waits " << act.since() << " ms after the Cancel";
    const QStringList boxes = prompter.messages();
    EXPECT_TRUE(boxes.contains(text(kWriteCancelledText))) << boxes.join('|').toStdString();
    EXPECT_FALSE(boxes.contains("OK!"));
}

// A host that keeps what the view says to the main window.
class RecordingHost : public PanelHost {
public:
    DeviceEntry* GetSelectedEntry() override { return entry.get(); }
    DeviceEntry* SelectedEntryForWorker() override { return entry.get(); }
    void PostStatusText(uint16_t id, uint8_t severity, int32_t) override
    {
        texts.push_back(id);
        busy = busy || (severity & SevFrameBusy);
    }
    void NextPage() override {}
    void PreviousPage() override {}

    std::unique_ptr<DeviceEntry> entry;
    std::vector<uint16_t> texts;
    bool busy = false;
};

// The Sensors view's rows, over every device type.
class ViewEnds : public WindowJobEnds {};

TEST_P(ViewEnds, EndsAtOnceAndSaysWhatTheFrameHolds)
{
    const Row row = GetParam();
    AppState.pageMask = 0xFF;
    bus.unplugAll();
    emulator::panel::PanelFrameConfig c;
    c.serial = "K" + std::to_string(row.type) + "END";
    c.deviceType = row.type;
    auto f = std::make_shared<PanelFrame>(c);
    const std::string node = QFile::encodeName(nodeDir.path() + "/hidraw-node").toStdString();
    {
        QFile file(QString::fromStdString(node));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    f->setNodeFile(node);
    RecordingHost host;
    host.entry = std::make_unique<DeviceEntry>();
    ASSERT_TRUE(test_support::PlugAndOpen(bus, f, *host.entry));
    // Six lock waits of 500 ms: 3 s for a wait not given up.
    CHidDevice::SetLockWait(500);
    prompter.shown.clear();
    std::unique_ptr<tf_test::LockHolder> other;
    auto view = std::make_unique<CDlgView>(host, 0x0409);
    view->sleep = [](int) {};
    if (row.step == Step::ViewOpen) {
        other = std::make_unique<tf_test::LockHolder>(node);
        ASSERT_TRUE(other->held());
    }
    if (row.step == Step::ViewSilent)
        f->faultAt(CmdInfo, 1, Fault::Silence);
    ASSERT_TRUE(view->Create());
    view->show();
    if (row.step == Step::ViewSilent) {
        // The reader's own text, not a parse failure; Escape closes at once
        // and the free frame gets its mode back.
        const QString unread = text(kIdentityNotReadText);
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->shownCentred() == unread; }, 10000))
            << view->shownCentred().toStdString();
        Stalls stalls;
        QElapsedTimer closing;
        closing.start();
        view->OnCancel();
        EXPECT_LT(closing.elapsed(), Stalls::kHangMs);
        EXPECT_FALSE(view->isVisible());
        QTest::qWait(20);
        EXPECT_LT(stalls.longest(), Stalls::kHangMs) << "the window hung";
        EXPECT_LT(stalls.blocked(), Stalls::kBlockedMs) << "the interface thread waited on a lock or a thread";
        view.reset();
        EXPECT_EQ(f->workMode(), 7 | 8) << "touch output back after the view";
        EXPECT_TRUE(host.texts.empty());
        return;
    }
    if (row.step == Step::ViewOpen) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->shownCentred() == kBusy; }, 10000)) << view->shownCentred().toStdString();
    } else {
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->framesJudged() >= 2; }, 10000));
        other = std::make_unique<tf_test::LockHolder>(node);
        ASSERT_TRUE(other->held());
    }
    Stalls stalls;
    OnWaitBox act([&](QProgressDialog& box) {
        if (row.end == End::Cancel)
            pressCancel(box);
        else if (row.end == End::Removal) {
            // As the page hands a removal to the view.
            view->OnDevRemoved(host.entry->index);
            f->unplug();
        }
    });
    if (row.step == Step::ViewSwitch) {
        view->ToggleMode();
        QTest::qWait(20); // a timer tick after it: a switch that froze the window shows
        EXPECT_LT(stalls.longest(), Stalls::kHangMs) << "the window hung";
        EXPECT_LT(stalls.blocked(), Stalls::kBlockedMs) << "the mode switch waited on the interface thread";
        EXPECT_EQ(view->viewMode(), 1) << "a switch not made leaves the view as it was";
        const QStringList boxes = prompter.messages();
        ASSERT_FALSE(boxes.isEmpty());
        EXPECT_TRUE(boxes.back().contains(text(kViewModeNotSwitchedText))) << boxes.back().toStdString();
        other.reset();
        EXPECT_EQ(f->workMode(), 1 | 8) << "the frame kept the view's mode";
        view->OnCancel();
        return;
    }
    // Escape: the view closes; its mode put back waits for the busy frame.
    view->OnCancel();
    const qint64 afterAct = act.since();
    EXPECT_FALSE(view->isVisible());
    QTest::qWait(20);
    EXPECT_LT(stalls.longest(), Stalls::kHangMs) << "the window hung";
    EXPECT_LT(stalls.blocked(), Stalls::kBlockedMs) << "the interface thread waited for the frame";
    if (row.end != End::WaitOut) {
        EXPECT_TRUE(act.done());
        EXPECT_LT(afterAct, Stalls::kHangMs) << "the view stayed after " << name(row.end);
    }
    view.reset();
    other.reset();
    QTest::qWait(50);
    if (row.end == End::Removal) {
        EXPECT_TRUE(host.texts.empty()) << "a frame gone is said by the main window";
        return;
    }
    // Nothing reached the busy frame, which never took the view's mode: its
    // touch output is as it was, so nothing says it may be off.
    EXPECT_EQ(f->workMode(), -1) << "nothing was sent to the busy frame";
    EXPECT_EQ(std::count(host.texts.begin(), host.texts.end(), kTouchOutputOffText), 0);
}

std::vector<Row> viewRows()
{
    std::vector<Row> rows;
    for (uint8_t type = 1; type <= 9; ++type) {
        rows.push_back({Step::ViewOpen, End::Cancel, type});
        rows.push_back({Step::ViewOpen, End::Removal, type});
        rows.push_back({Step::ViewOpen, End::WaitOut, type});
        rows.push_back({Step::ViewSwitch, End::Cancel, type});
        // The switch off the interface thread: its wait runs out with the
        // window running.
        rows.push_back({Step::ViewSwitch, End::WaitOut, type});
        rows.push_back({Step::ViewSilent, End::Close, type});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, ViewEnds, ::testing::ValuesIn(viewRows()), testName);

} // namespace
