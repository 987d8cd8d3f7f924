// The Calibration page headless against two emulated panel frames: fine
// tuning in working memory and flash, its limits and failed reads, a
// calibration cut short by an unplug, and the shortcut-icon dialog's round
// trip and position calibration.
#include <gtest/gtest.h>

#include "CalibrationFixture.h"
#include "../../support/LockHolder.h"

#include "panel/app/CDlgShutcutConfig.h"
#include "panel/app/CalibrationMath.h"
#include "panel/app/LangStrings.h"
#include "ui/DeviceWorker.h"
#include "../../support/TicksDuring.h"
#include "SilentRead.h"
#include "FrameTakenAfter.h"

#include <QComboBox>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <map>
#include <functional>
#include <optional>

using namespace panel;
using namespace calibration_test;

namespace {

ShortSettings tempWritten(PanelFrame& f)
{
    const auto b = f.written(CmdTempConfig);
    ShortSettings s;
    if (b.size() >= kShortConfigSize) {
        s.FunSettings = uint32_t(b[10] | b[11] << 8 | b[12] << 16 | uint32_t(b[13]) << 24);
        s.StretchLeft = b[14], s.StretchRight = b[15], s.StretchTop = b[16], s.StretchBottom = b[17];
    }
    return s;
}

void storeRecord(PanelFrame& f, const DeviceConfig& c) { f.setBlock(CmdConfig, PackConfig(c)); }

} // namespace

TEST(CalibrationPage, StretchSteps)
{
    struct {
        int8_t value;
        int step;
        std::optional<int8_t> next;
    } cases[] = {{15, 10, 25},   {115, 10, 125}, {125, 10, std::nullopt}, {118, 10, std::nullopt},
                 {-115, -10, -125}, {-125, -10, std::nullopt}, {-119, -10, std::nullopt}, {0, -10, -10}};
    for (auto c : cases)
        EXPECT_EQ(SteppedStretch(c.value, c.step), c.next) << int(c.value) << " " << c.step;
}

TEST_F(TwoFrames, FineTuningReachesFlashOnlyWhenThePageGoes)
{
    open();
    select(0);
    auto f = frameOf(*dlg->GetSelectedEntry());
    ASSERT_TRUE(f);
    auto& other = *frames[f == frames[0] ? 1 : 0];
    const auto before = f->block(CmdConfig);
    ASSERT_EQ(stored(*f).CalRects[0].StretchLeft, 15);

    ASSERT_TRUE(page()->Click(tuning_ids::LeftOut));
    ASSERT_TRUE(page()->Click(tuning_ids::TopIn));
    ASSERT_TRUE(page()->Click(tuning_ids::BottomOut));
    ShortSettings s = tempWritten(*f);
    EXPECT_EQ(int8_t(s.StretchLeft), 25);
    EXPECT_EQ(int8_t(s.StretchTop), 5);
    EXPECT_EQ(int8_t(s.StretchBottom), 25);
    EXPECT_EQ(int8_t(s.StretchRight), 15);
    EXPECT_EQ(f->block(CmdConfig), before);      // working memory only
    EXPECT_TRUE(f->written(CmdConfig).empty());
    EXPECT_TRUE(dlg->GetSelectedEntry()->pendingTempSettings);

    dlg.reset(); // program end: every CalRect gets the values
    const DeviceConfig c = stored(*f);
    for (size_t i = 0; i < c.CalRectCount; ++i) {
        EXPECT_EQ(c.CalRects[i].StretchLeft, 25);
        EXPECT_EQ(c.CalRects[i].StretchTop, 5);
        EXPECT_EQ(c.CalRects[i].StretchRight, 15);
    }
    EXPECT_TRUE(other.written(CmdConfig).empty());
}

TEST_F(TwoFrames, FineTuningLimitsAndFailedReads)
{
    DeviceConfig c;
    SetConfigDefaults('S', c);
    SetCalibrationDefaults(c);
    c.CalRectCount = 2;
    c.CalRects[1] = c.CalRects[0];
    c.CalRects[0].StretchLeft = 115;
    c.CalRects[0].StretchRight = 118; // from a file: a step would leave the byte
    for (auto& f : frames)
        storeRecord(*f, c);
    open();
    select(0);
    auto f = frameOf(*dlg->GetSelectedEntry());
    page()->Click(tuning_ids::LeftOut);
    EXPECT_EQ(int8_t(tempWritten(*f).StretchLeft), 125);
    const auto sent = f->written(CmdTempConfig);
    for (int button : {tuning_ids::LeftOut, tuning_ids::RightOut}) {
        page()->Click(button);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->GetDlgItemText(main_ids::Status) ==
                                                  "Fine tuning has exceeded the limit"; }, 2000));
        EXPECT_EQ(f->written(CmdTempConfig), sent);
        dlg->OnStatusText(0, 0);
    }
    page()->Click(tuning_ids::RightIn);
    EXPECT_EQ(int8_t(tempWritten(*f).StretchRight), 108);

    // A frame that does not answer the read gets nothing written at all.
    auto& g = *frameOf(*dlg->ComboEntries()[1]);
    select(1);
    g.injectFault(emulator::panel::Fault::Silence, 1000);
    for (int button : {tuning_ids::LeftOut, tuning_ids::Reset}) {
        page()->Click(button);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return dlg->GetDlgItemText(main_ids::Status) == "Failed to perform fine tuning"; }, 5000));
        dlg->OnStatusText(0, 0);
    }
    g.injectFault(emulator::panel::Fault::None, 0);
    EXPECT_TRUE(g.written(CmdConfig).empty());
    EXPECT_TRUE(g.written(CmdTempConfig).empty());
}

// Another process keeps the selected frame's command lock: the arrows and
// Reset say the frame is busy after their failure and write nothing; once
// that process has ended, an arrow goes through.
TEST_F(TwoFrames, FineTuningOnABusyFrameSaysSoAndWritesNothing)
{
    const std::string node = lockByNodeFile(frames);
    open();
    select(0);
    auto f = frameOf(*dlg->GetSelectedEntry());
    const QString busy = "Failed to perform fine tuning. Another program is using the frame. Close that program and try again.";
    {
        tf_test::LockHolder other(node);
        ASSERT_TRUE(other.held());
        for (int button : {tuning_ids::LeftOut, tuning_ids::Reset}) {
            dlg->OnStatusText(0, 0);
            page()->Click(button);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->statusLine().Text().empty(); }, 5000)) << button;
            EXPECT_EQ(QString::fromStdU16String(dlg->statusLine().Text()), busy) << button;
        }
        EXPECT_TRUE(f->written(CmdConfig).empty());
        EXPECT_TRUE(f->written(CmdTempConfig).empty());
    }
    ASSERT_TRUE(page()->Click(tuning_ids::LeftOut));
    EXPECT_FALSE(f->written(CmdTempConfig).empty());
}

// Reset's write refused after its read (another program took the frame in
// between) says so and leaves the entry's copy and its pending flag as the
// frame's working memory still holds them; a write that goes through resets them.
TEST_F(TwoFrames, ResetRefusedAfterItsReadSaysSoAndKeepsTheCopy)
{
    panel::CHidDevice::SetLockWait(300); // TearDown restores it
    open();
    select(0);
    auto f = frameOf(*dlg->GetSelectedEntry());
    ASSERT_TRUE(page()->Click(tuning_ids::LeftOut));
    ASSERT_EQ(int8_t(dlg->GetSelectedEntry()->shortSettings.StretchLeft), 25);
    const QString busy = "Failed to perform fine tuning. Another program is using the frame. Close that program and try again.";
    for (const bool taken : {true, false}) {
        SCOPED_TRACE(taken ? "taken after the read" : "free");
        const auto sent = f->written(CmdTempConfig);
        std::optional<panel_test::FrameTakenAfter> other;
        if (taken) {
            other.emplace(f, dlg->GetSelectedEntry()->path, CmdConfig);
            ASSERT_TRUE(other->opened());
        }
        dlg->OnStatusText(0, 0);
        page()->Click(tuning_ids::Reset);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->statusLine().Text().empty(); }, 5000));
        const QString said = QString::fromStdU16String(dlg->statusLine().Text());
        const panel::DeviceEntry* entry = dlg->GetSelectedEntry();
        ASSERT_TRUE(entry);
        if (taken) {
            EXPECT_EQ(other->took(), panel::HidOk);
            other.reset();
            EXPECT_EQ(said, busy);
            EXPECT_EQ(f->written(CmdTempConfig), sent);
            EXPECT_EQ(int8_t(entry->shortSettings.StretchLeft), 25);
        } else {
            EXPECT_EQ(said, "Fine tuning configuration was reset");
            EXPECT_EQ(int8_t(tempWritten(*f).StretchLeft), 15);
            EXPECT_EQ(int8_t(entry->shortSettings.StretchLeft), 15);
        }
        EXPECT_TRUE(entry->pendingTempSettings);
    }
}

TEST_F(TwoFrames, FineTuningWritesNothingAfterAReadCutShort)
{
    DeviceConfig c;
    SetConfigDefaults('S', c);
    SetCalibrationDefaults(c);
    ASSERT_GT(RefreshPackedCopy(c), 0); // the stored factory copy
    for (auto& f : frames)
        storeRecord(*f, c);
    open();
    select(0);
    auto f = frameOf(*dlg->GetSelectedEntry());
    const auto before = f->block(CmdConfig);
    ASSERT_GT(before.size(), 100u);
    ASSERT_TRUE(page()->Click(tuning_ids::LeftOut));
    ASSERT_TRUE(dlg->GetSelectedEntry()->pendingTempSettings);

    // The frame ends the flash save's read after 100 bytes: a record that
    // short would lose its shortcut icons and stored copy when written back.
    f->endNextReadAfter(100);
    dlg.reset();
    EXPECT_TRUE(f->written(CmdConfig).empty());
    EXPECT_EQ(f->block(CmdConfig), before);
}

// Pending fine tuning whose save at exit another program refuses: a box
// says it was not saved (the status line goes with the window) and why; a
// free frame gets it in flash and nothing is said.
TEST_F(TwoFrames, FineTuningRefusedAtExitIsSaidNotSaved)
{
    const std::string node = lockByNodeFile(frames);
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy" : "free");
        open();
        select(0);
        auto f = frameOf(*dlg->GetSelectedEntry());
        ASSERT_TRUE(page()->Click(tuning_ids::LeftOut));
        ASSERT_TRUE(dlg->GetSelectedEntry()->pendingTempSettings);
        const auto before = f->block(CmdConfig);
        std::unique_ptr<tf_test::LockHolder> other;
        if (busy) {
            other = std::make_unique<tf_test::LockHolder>(node);
            ASSERT_TRUE(other->held());
        }
        prompter.shown.clear();
        dlg.reset();
        EXPECT_EQ(f->block(CmdConfig) == before, busy);
        EXPECT_EQ(prompter.messages(),
                  busy ? QStringList{"Fine tuning not saved: the frame loses it when it restarts.\n"
                                     "Another program is using the frame. Close that program and try again."}
                       : QStringList());
    }
}

TEST_F(TwoFrames, ResetWritesFlashAtExitOnlyWhenValuesDiffer)
{
    DeviceConfig c;
    SetConfigDefaults('S', c);
    SetCalibrationDefaults(c);
    c.CalRects[0].StretchTop = 40;
    storeRecord(*frames[0], c);
    open();
    for (int i = 0; i < 2; ++i) {
        select(i);
        page()->Click(tuning_ids::Reset);
        auto f = frameOf(*dlg->GetSelectedEntry());
        const ShortSettings s = tempWritten(*f);
        EXPECT_EQ(s.StretchTop, 15);
        EXPECT_TRUE(s.FunSettings & FunCalCoord);
    }
    dlg.reset();
    EXPECT_EQ(stored(*frames[0]).CalRects[0].StretchTop, 15);
    EXPECT_TRUE(frames[1]->written(CmdConfig).empty()); // already 15 everywhere
}

TEST_F(TwoFrames, UnplugDuringCalibrationWritesNothingAndRestoresWorkMode)
{
    CalibrationWindow::Instance().monitorSource = [] {
        return std::vector<MonitorInfo>{{0, 0, 800, 600, 0, u"a"}, {800, 0, 800, 600, 0, u"b"}};
    };
    open();
    ASSERT_TRUE(page()->Click(tuning_ids::Calibrate));
    EXPECT_TRUE(page()->windowOpen());
    // Work modes go out as (mode & 7) | 8.
    EXPECT_EQ(frames[0]->workMode(), 3 | 8);
    EXPECT_EQ(frames[1]->workMode(), 3 | 8);
    auto kept = frames[0];
    ASSERT_TRUE(calibrateArea(*kept, 1)); // a whole monitor done
    bus.unplug(bus.enumerate().back().path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->windowOpen() && !CalibrationWindow::Instance().IsOpen(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return kept->workMode() == (7 | 8); }, 5000));
    EXPECT_TRUE(kept->written(CmdConfig).empty());
    EXPECT_FALSE(page()->calibrating());
    // Said: the removal left the calibration unwritten.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg->statusLine().stringId() == kCalibrationRemovedText; }, 5000))
        << QString::fromStdU16String(dlg->statusLine().Text()).toStdString();
}

using tf_test::TicksDuring;

// Another program keeps a frame busy as a calibration without a result
// ends: its end (read, mode 7) is tried again while the frame stays busy. A
// frame let go meanwhile gets its mode back and nothing is said, as nothing
// was lost; one kept busy throughout is said to have touch output off.
TEST_F(TwoFrames, CalibrationEndOnABusyFrameSaysSoAndRestoresTheModeOnceFree)
{
    CalibrationWindow::Instance().monitorSource = [] {
        return std::vector<MonitorInfo>{{0, 0, 800, 600, 0, u"a"}, {800, 0, 800, 600, 0, u"b"}};
    };
    const std::string node = lockByNodeFile({frames[0]});
    open();
    const QString busy = "Another program is using the frame. Close that program and try again.";
    for (const bool freed : {true, false}) {
        SCOPED_TRACE(freed ? "let go meanwhile" : "kept busy");
        ASSERT_TRUE(page()->Click(tuning_ids::Calibrate));
        ASSERT_EQ(frames[0]->workMode(), 3 | 8);
        tf_test::LockHolder other(node);
        ASSERT_TRUE(other.held());
        dlg->OnStatusText(0, 0);
        CalibrationWindow::Instance().CloseCalWindow();
        if (freed)
            QTimer::singleShot(900, [&other] { other.release(); });
        const QString off = "Touch output may be off: the work mode was not restored. " + busy;
        const auto said = [&] { return QString::fromStdU16String(dlg->statusLine().Text()); };
        ASSERT_TRUE(QTest::qWaitFor([&] { return frames[0]->workMode() == (7 | 8) || said() == off; }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->calibrating() && !page()->ending(); }, 10000));
        QCoreApplication::processEvents(); // texts the end posted
        EXPECT_EQ(said(), freed ? QString() : off);
        EXPECT_EQ(frames[0]->workMode(), freed ? 7 | 8 : 3 | 8);
        EXPECT_EQ(frames[1]->workMode(), 7 | 8);
        EXPECT_TRUE(frames[0]->written(CmdConfig).empty());
    }
}


namespace {

const QString kBusyText = "Another program is using the frame. Close that program and try again.";

std::vector<MonitorInfo> twoMonitors()
{
    return std::vector<MonitorInfo>{{0, 0, 800, 600, 0, u"a"}, {800, 0, 800, 600, 0, u"b"}};
}

// Each frame's command lock the flock of a node file of its own (before the
// window opens them), with a short lock wait; the node of each frame.
std::map<PanelFrame*, std::string> nodeFiles(const std::vector<std::shared_ptr<PanelFrame>>& frames, const QString& dir)
{
    std::map<PanelFrame*, std::string> nodes;
    int n = 0;
    for (const auto& f : frames) {
        const std::string node = QFile::encodeName(dir + "/hidraw-node" + QString::number(n++)).toStdString();
        QFile file(QString::fromStdString(node));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        f->setNodeFile(node);
        nodes[f.get()] = node;
    }
    CHidDevice::SetLockWait(300);
    return nodes;
}

} // namespace

// Another program keeps one frame's command lock as Calibrate is clicked: its
// mode 3 is refused, so the window does not open (presses would come through
// the frame's old calibration), the line says so, and no frame is left in
// mode 3. Once the frame is free the calibration starts as before.
TEST_F(TwoFrames, CalibrationOnABusyFrameSaysSoAndOpensNoWindow)
{
    CalibrationWindow::Instance().monitorSource = twoMonitors;
    const std::string node = lockByNodeFile({frames[0]});
    open();
    {
        tf_test::LockHolder other(node);
        ASSERT_TRUE(other.held());
        dlg->OnStatusText(0, 0);
        page()->Click(tuning_ids::Calibrate);
        EXPECT_FALSE(page()->windowOpen());
        EXPECT_FALSE(CalibrationWindow::Instance().IsOpen());
        EXPECT_FALSE(page()->calibrating());
        QCoreApplication::processEvents(); // the text posted
        // A busy frame is said as busy, not as a frame that refused the mode.
        EXPECT_EQ(QString::fromStdU16String(dlg->statusLine().Text()),
                  "The calibration did not start. " + kBusyText);
        for (auto& f : frames)
            EXPECT_NE(f->workMode(), 3 | 8);
    }
    ASSERT_TRUE(page()->Click(tuning_ids::Calibrate));
    EXPECT_TRUE(page()->windowOpen());
    EXPECT_EQ(frames[0]->workMode(), 3 | 8);
    EXPECT_EQ(frames[1]->workMode(), 3 | 8);
    CalibrationWindow::Instance().CloseCalWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames[0]->workMode() == (7 | 8) && frames[1]->workMode() == (7 | 8); }, 5000));
}

// A whole calibration whose end finds the last frame of the list busy (taken
// by another program between the two monitors): the end waits for the frame
// and writes once it is let go; a frame taken the moment the end's read lets
// it go cannot refuse the write, as the end holds it from its read to mode 7;
// a frame kept busy throughout gets nothing, and the line says what it keeps.
TEST_F(TwoFrames, CalibrationEndOnABusyFrameWritesOnceFreeOrSaysWhatTheFrameKeeps)
{
    CalibrationWindow::Instance().monitorSource = twoMonitors;
    const auto nodes = nodeFiles(frames, nodeDir.path());
    open();
    const std::vector<DeviceEntry*> entries = dlg->ComboEntries();
    ASSERT_EQ(entries.size(), 2u);
    // The end goes through the list in order: the busy frame comes last, so
    // its text is the line's last.
    auto busy = frameOf(*entries[1]), first = frameOf(*entries[0]);
    const std::string busyPath = entries[1]->path;
    enum Case { Freed, TakenAfterRead, KeptBusy };
    const auto before = busy->block(CmdConfig);
    for (const Case c : {Freed, TakenAfterRead, KeptBusy}) {
        SCOPED_TRACE(c == Freed ? "let go meanwhile" : c == TakenAfterRead ? "taken after the read" : "kept busy");
        busy->setBlock(CmdConfig, before); // the last case's calibration undone
        dlg->OnStatusText(0, 0);
        ASSERT_TRUE(page()->Click(tuning_ids::Calibrate));
        ASSERT_TRUE(page()->windowOpen());
        ASSERT_TRUE(calibrateArea(*busy, 1)); // monitor a
        std::unique_ptr<tf_test::LockHolder> other;
        std::optional<panel_test::FrameTakenAfter> taker;
        // Monitor b, by the other frame; the busy frame is taken before its
        // last target, whose press ends the window.
        const auto [w, h] = first->touchExtents();
        const int xs[4] = {w / 4, 3 * w / 4, w / 4, 3 * w / 4}, ys[4] = {h / 4, h / 4, 3 * h / 4, 3 * h / 4};
        for (int i = 0; i < 4; ++i) {
            if (i == 3 && c == TakenAfterRead) {
                taker.emplace(busy, busyPath, CmdConfig);
                ASSERT_TRUE(taker->opened());
            } else if (i == 3) {
                other = std::make_unique<tf_test::LockHolder>(nodes.at(busy.get()));
                ASSERT_TRUE(other->held());
            }
            ASSERT_TRUE(press(*first, uint8_t(11 + i), xs[i], ys[i]));
        }
        if (c == Freed)
            QTimer::singleShot(900, [&other] { other->release(); });
        const auto said = [&] { return QString::fromStdU16String(dlg->statusLine().Text()); };
        const QString lost = "Calibration not written, touch output may be off. " + kBusyText;
        // The first frame's text comes first; the busy frame's after its end.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (busy->workMode() == (7 | 8) && said() == "Calibration is complete") || said() == lost; }, 15000))
            << said().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->ending(); }, 15000));
        QCoreApplication::processEvents(); // texts the end posted
        taker.reset();
        other.reset();
        if (c == KeptBusy) {
            EXPECT_EQ(said(), lost);
            EXPECT_EQ(busy->block(CmdConfig), before);
            EXPECT_EQ(busy->workMode(), 3 | 8);
        } else {
            EXPECT_EQ(said(), "Calibration is complete");
            EXPECT_NE(busy->block(CmdConfig), before);
            EXPECT_EQ(busy->workMode(), 7 | 8);
        }
        EXPECT_EQ(first->workMode(), 7 | 8);
    }
}

// A frame unplugged while the calibration's end waits for it to be let go:
// the removal ends that wait at once (the window does not wait out another
// program's hold) and nothing blames another program for a frame that is gone.
TEST_F(TwoFrames, RemovalEndsTheCalibrationEndsWaitForABusyFrame)
{
    CalibrationWindow::Instance().monitorSource = twoMonitors;
    const auto nodes = nodeFiles(frames, nodeDir.path());
    CHidDevice::SetLockWait(5000); // 30 s of retries, were they not ended
    open();
    const std::vector<DeviceEntry*> entries = dlg->ComboEntries();
    ASSERT_EQ(entries.size(), 2u);
    auto gone = frameOf(*entries[1]), kept = frameOf(*entries[0]);
    std::string path;
    for (const auto& d : bus.enumerate())
        if (bus.find(d.path) == gone)
            path = d.path;
    ASSERT_TRUE(page()->Click(tuning_ids::Calibrate));
    tf_test::LockHolder other(nodes.at(gone.get()));
    ASSERT_TRUE(other.held());
    dlg->OnStatusText(0, 0);
    CalibrationWindow::Instance().CloseCalWindow();
    // The free frame gets its mode back between two tries of the busy one,
    // so after one try's 5 s at most.
    ASSERT_TRUE(QTest::qWaitFor([&] { return kept->workMode() == (7 | 8); }, 15000));
    ASSERT_TRUE(page()->ending()); // waiting for the busy frame
    bus.unplug(path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->ComboEntries().size() == 1 && !page()->ending(); }, 5000));
    QCoreApplication::processEvents(); // texts the end posted
    const QString said = QString::fromStdU16String(dlg->statusLine().Text());
    EXPECT_FALSE(said.contains(kBusyText)) << said.toStdString();
}

// The program closed while a calibration's end waits for a busy frame: it
// ends after a short last wait, and a box says the frame's touch output may
// be off; a frame let go in time gets its mode back and nothing is said.
TEST_F(TwoFrames, ClosingDuringTheCalibrationEndsWaitSaysWhatTheFrameKeeps)
{
    CalibrationWindow::Instance().monitorSource = twoMonitors;
    const std::string node = lockByNodeFile({frames[0]});
    CHidDevice::SetLockWait(5000); // 30 s of retries, were they not ended
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "kept busy" : "free");
        open();
        ASSERT_TRUE(page()->Click(tuning_ids::Calibrate));
        ASSERT_EQ(frames[0]->workMode(), 3 | 8);
        std::unique_ptr<tf_test::LockHolder> other;
        if (busy) {
            other = std::make_unique<tf_test::LockHolder>(node);
            ASSERT_TRUE(other->held());
        }
        CalibrationWindow::Instance().CloseCalWindow();
        if (busy) {
            // The free frame's mode comes back after one 5 s try of the busy one at most.
            ASSERT_TRUE(QTest::qWaitFor([&] { return frames[1]->workMode() == (7 | 8) && page()->ending(); }, 15000));
        }
        prompter.shown.clear();
        dlg.reset();
        EXPECT_EQ(frames[0]->workMode(), busy ? 3 | 8 : 7 | 8);
        EXPECT_EQ(prompter.messages(),
                  busy ? QStringList{"Touch output may be off: the work mode was not restored.\n" + kBusyText} : QStringList());
    }
}

// Calibrate again while the last run's end waits for a frame another program
// keeps, and the wait's Cancel pressed: that end is given up and said on the
// line at once; the new run is a run like any other, its end waits for a busy
// frame again and puts its mode back once it is let go (the Cancel stayed
// with the page: every later end gave up at once and was said only at close).
TEST_F(TwoFrames, ACancelledWaitForTheLastRunsEndLeavesNothingForTheNextRun)
{
    CalibrationWindow::Instance().monitorSource = twoMonitors;
    const std::string node = lockByNodeFile({frames[0]});
    CHidDevice::SetLockWait(5000); // 30 s of retries, were they not ended
    open();
    const auto said = [&] { return QString::fromStdU16String(dlg->statusLine().Text()); };
    ASSERT_TRUE(page()->Click(tuning_ids::Calibrate));
    auto other = std::make_unique<tf_test::LockHolder>(node);
    ASSERT_TRUE(other->held());
    CalibrationWindow::Instance().CloseCalWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames[1]->workMode() == (7 | 8) && page()->ending(); }, 15000));
    dlg->OnStatusText(0, 0);
    // The wait's box shows after a second: Cancel, as the user presses it;
    // once that end is over, the other program lets the frame go for the
    // new run's start.
    bool cancelled = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (cancelled && !page()->ending())
            other->release();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QProgressDialog*>(w); box && box->isVisible() && !cancelled) {
                const auto buttons = box->findChildren<QPushButton*>();
                if (buttons.size() != 1)
                    return;
                cancelled = true;
                buttons.front()->click();
            }
    });
    poll.start(20);
    ASSERT_TRUE(page()->Click(tuning_ids::Calibrate));
    poll.stop();
    ASSERT_TRUE(cancelled);
    ASSERT_TRUE(page()->windowOpen());
    QCoreApplication::processEvents(); // texts the end posted
    EXPECT_EQ(said(), "Touch output may be off: the work mode was not restored. " + kBusyText);
    EXPECT_EQ(frames[0]->workMode(), 3 | 8);
    // The new run's end meets the frame busy and waits for it.
    other = std::make_unique<tf_test::LockHolder>(node);
    ASSERT_TRUE(other->held());
    dlg->OnStatusText(0, 0);
    CalibrationWindow::Instance().CloseCalWindow();
    QTimer::singleShot(900, [&other] { other->release(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return page()->ending(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->ending(); }, 15000));
    QCoreApplication::processEvents(); // texts the end posted
    EXPECT_EQ(frames[0]->workMode(), 7 | 8);
    EXPECT_EQ(said(), "") << said().toStdString();
    prompter.shown.clear();
    dlg.reset();
    EXPECT_EQ(prompter.messages(), QStringList()); // nothing left for the close
}


// The switch to mode 3 at the calibration's start goes out from the device
// worker, behind a command a silent frame holds (the page's own read, say):
// the window's events go on meanwhile, and the run starts as before.
TEST_F(TwoFrames, CalibrationStartBehindASilentCommandLeavesTheWindowRunning)
{
    CalibrationWindow::Instance().monitorSource = [] {
        return std::vector<MonitorInfo>{{0, 0, 800, 600, 0, u"a"}, {800, 0, 800, 600, 0, u"b"}};
    };
    open();
    CHidDevice* device = nullptr;
    for (DeviceEntry* e : dlg->ComboEntries())
        if (frameOf(*e) == frames[0])
            device = e->device.get();
    ASSERT_TRUE(device);
    frames[0]->injectFault(emulator::panel::Fault::Silence, 1);
    ASSERT_TRUE(HoldWorkerInARead(device));
    bool clicked = false;
    EXPECT_GT(TicksDuring([&] { clicked = page()->Click(tuning_ids::Calibrate); }), 0);
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(page()->windowOpen());
    EXPECT_EQ(frames[0]->workMode(), 3 | 8);
    EXPECT_EQ(frames[1]->workMode(), 3 | 8);
    CalibrationWindow::Instance().CloseCalWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->windowOpen() && !CalibrationWindow::Instance().IsOpen(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames[0]->workMode() == (7 | 8) && frames[1]->workMode() == (7 | 8); }, 5000));
}

// Calibrate pressed again while the last run's end still waits for frames
// that have stopped answering (and take their time over mode 7): that end is
// waited for on the device worker, the window's events going on, and the new
// run starts as before.
TEST_F(TwoFrames, CalibrationAgainWhileTheLastRunWaitsForSilentFramesLeavesTheWindowRunning)
{
    CalibrationWindow::Instance().monitorSource = [] {
        return std::vector<MonitorInfo>{{0, 0, 800, 600, 0, u"a"}, {800, 0, 800, 600, 0, u"b"}};
    };
    open();
    ASSERT_TRUE(page()->Click(tuning_ids::Calibrate));
    ASSERT_TRUE(page()->windowOpen());
    for (auto& f : frames) {
        f->injectFault(emulator::panel::Fault::Silence, 1000);
        // A run without presses reads nothing at its end; its mode 7 is slow.
        f->setObserver([](uint8_t c, uint32_t a) {
            if (c == CmdWorkMode && (a & 7) == 7)
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        });
    }
    CalibrationWindow::Instance().CloseCalWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->windowOpen() && !CalibrationWindow::Instance().IsOpen(); }, 5000));
    bool clicked = false;
    EXPECT_GT(TicksDuring([&] { clicked = page()->Click(tuning_ids::Calibrate); }), 0);
    ASSERT_TRUE(clicked);
    for (auto& f : frames) {
        f->setObserver(nullptr);
        f->injectFault(emulator::panel::Fault::None, 0);
    }
    EXPECT_TRUE(page()->windowOpen());
    CalibrationWindow::Instance().CloseCalWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->windowOpen() && !CalibrationWindow::Instance().IsOpen(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames[0]->workMode() == (7 | 8) && frames[1]->workMode() == (7 | 8); }, 5000));
    EXPECT_TRUE(frames[0]->written(CmdConfig).empty());
    EXPECT_TRUE(frames[1]->written(CmdConfig).empty());
}

namespace {

// A record with icons on all four sides, calibrated, of every action kind.
DeviceConfig fourSides()
{
    DeviceConfig c;
    SetConfigDefaults('S', c);
    SetCalibrationDefaults(c);
    c.ButtonRectCount = 4;
    const uint8_t order[4] = {PosLeft, PosRight, PosTop, PosBottom};
    for (int i = 0; i < 4; ++i) {
        SideLayout l;
        l.buttonPos = order[i];
        l.count = 3 + i;
        l.widthMm = 12 + i;
        l.heightMm = 9 + i;
        for (int k = 0; k < l.count; ++k) {
            l.spacingMm.push_back(k + 1 < l.count ? 2 + k : 0);
            IconAction a;
            switch (k % 3) {
            case 0: a = {false, uint8_t(KeyCombination | KeyCtrl | KeyShift), u"", 0, 0, 0, 0x16, 0x1E}; break;
            case 1: a = {true, KeyBroadcastMessage, u"Refresh", 0, 7, 0x1A, 0, 0}; break;
            default: a = {true, KeyWindowMessage, u"Notepad", 0x111, 3, 0xFFFFFFFF, 0, 0}; break;
            }
            l.actions.push_back(a);
        }
        ButtonRect& r = c.ButtonRects[size_t(i)];
        EXPECT_TRUE(StoreSide(l, r));
        SetTouchFrame(r, TouchFrame{int16_t(800 + i), 13000, 810, 0, 0, 13095});
    }
    return c;
}

} // namespace

TEST_F(TwoFrames, ShortcutDialogRoundTripsFourSidesByteForByte)
{
    const DeviceConfig c = fourSides();
    storeRecord(*frames[0], c);
    storeRecord(*frames[1], c);
    open();
    select(0);
    auto f = frameOf(*dlg->GetSelectedEntry());
    const auto before = f->block(CmdConfig);
    std::vector<std::u16string> texts;
    page()->onShortcutShown = [&](CDlgShutcutConfig& d) {
        EXPECT_EQ(d.sideMask(), 15u);
        // Every side through the dialog's rows and back: Read, then Save.
        for (int side = 3; side >= 0; --side) {
            ASSERT_TRUE(d.Select(shortcut_ids::Side, side));
            ASSERT_TRUE(d.Click(shortcut_ids::Read));
            texts.push_back(d.GetDlgItemText(kIconRows[1].text).toStdU16String());
            ASSERT_TRUE(d.Click(shortcut_ids::Save));
        }
        // Each Save says it kept that side; nothing else was shown.
        EXPECT_EQ(prompter.shown.size(), 4u);
        for (const auto& box : prompter.shown)
            EXPECT_TRUE(box.text.endsWith("The icons of this side are saved. Click OK to write them to the frame."))
                << box.text.toStdString();
        prompter.shown.clear();
        d.Click(shortcut_ids::Ok);
    };
    ASSERT_TRUE(page()->Click(tuning_ids::Shortcuts));
    EXPECT_EQ(texts[3], u"Refresh,0x0,0x7,0x1A");
    ASSERT_FALSE(prompter.shown.empty());
    EXPECT_EQ(prompter.shown.back().text, "[Left, Right, Top, Bottom] The shortcut icons of these sides are written to the frame.");
    EXPECT_EQ(f->written(CmdConfig), before);
    EXPECT_EQ(f->block(CmdConfig), before);
}

TEST_F(TwoFrames, ShortcutDialogChecksAndKeys)
{
    DeviceConfig c = fourSides();
    c.ButtonRectCount = 1;
    SetTouchFrame(c.ButtonRects[0], TouchFrame{});
    storeRecord(*frames[0], c);
    storeRecord(*frames[1], c);
    open();
    auto f = frameOf(*dlg->GetSelectedEntry());
    page()->onShortcutShown = [&](CDlgShutcutConfig& d) {
        d.Click(shortcut_ids::Ok); // never calibrated
        ASSERT_EQ(prompter.shown.size(), 1u);
        EXPECT_EQ(prompter.shown[0].text, "[Left] Icon positions are not calibrated, please click calibration button.");
        // A refused count puts the previous one back.
        d.SetDlgItemText(shortcut_ids::Count, "33");
        EXPECT_EQ(d.GetDlgItemText(shortcut_ids::Count), "3");
        d.SetDlgItemText(shortcut_ids::Count, "4");
        EXPECT_TRUE(d.IsControlEnabled(kIconRows[3].text));
        EXPECT_EQ(d.GetDlgItemText(kIconRows[3].spacing), "0");
        // Keys typed into a row.
        auto* edit = d.control<QLineEdit>(kIconRows[3].text);
        d.Select(kIconRows[3].combo, 0);
        QTest::keyPress(edit, Qt::Key_Control, Qt::ControlModifier);
        QTest::keyPress(edit, Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyPress(edit, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(edit->text(), "Ctrl+Shift+S");
        EXPECT_EQ(d.action(3).flags, 0x31);
        EXPECT_EQ(d.action(3).key1, 0x16);
        QTest::keyRelease(edit, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyRelease(edit, Qt::Key_Shift, Qt::ControlModifier);
        QTest::keyRelease(edit, Qt::Key_Control, Qt::NoModifier);
        QTest::keyPress(edit, Qt::Key_1, Qt::KeypadModifier);
        EXPECT_EQ(edit->text(), "1");
        EXPECT_EQ(d.action(3).key1, 0x1E);
        QTest::keyRelease(edit, Qt::Key_1, Qt::KeypadModifier);
        // A window message through the message dialog.
        d.Select(kIconRows[2].combo, 2);
        d.onMessageShown = [](CDlgShutcutMessage& m) {
            m.SetDlgItemText(CDlgShutcutMessage::Name, "Notepad");
            m.SetDlgItemText(CDlgShutcutMessage::MsgId, "0x111");
            m.SetDlgItemText(CDlgShutcutMessage::WParam, "1a");
            EXPECT_EQ(m.GetDlgItemText(CDlgShutcutMessage::WParam), "1");
            m.SetDlgItemText(CDlgShutcutMessage::WParam, "0x1a");
            m.SetDlgItemText(CDlgShutcutMessage::LParam, "");
            EXPECT_FALSE(m.IsControlEnabled(ui::IDOK));
            m.SetDlgItemText(CDlgShutcutMessage::LParam, "0");
            EXPECT_TRUE(m.Click(ui::IDOK));
        };
        d.EditMessage(2);
        EXPECT_EQ(d.action(2).wparam, 26u);
        EXPECT_EQ(d.GetDlgItemText(kIconRows[2].text), "Notepad,0x111,0x1A,0x0");
        d.OnCancel();
    };
    page()->Click(tuning_ids::Shortcuts);
    EXPECT_TRUE(f->written(CmdConfig).empty());
}

// The message rows as a user meets them: the type reads whole in every
// row's combo, Enter on a message row opens its editor (typing was ignored,
// only a double-click did), each number field has its label on its own
// row, and a disabled OK says what is missing.
TEST_F(TwoFrames, MessageRowsReadAndEditAsAUserExpects)
{
    DeviceConfig c = fourSides();
    c.ButtonRectCount = 1;
    storeRecord(*frames[0], c);
    storeRecord(*frames[1], c);
    open();
    page()->onShortcutShown = [&](CDlgShutcutConfig& d) {
        d.show();
        d.SetDlgItemText(shortcut_ids::Count, "2");
        for (const auto& row : kIconRows) {
            auto* combo = d.control<QComboBox>(row.combo);
            for (int i = 0; i < combo->count(); ++i) {
                const int need = combo->fontMetrics().horizontalAdvance(combo->itemText(i));
                QStyleOptionComboBox o;
                o.initFrom(combo);
                const QRect text = combo->style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, combo);
                EXPECT_GE(text.width(), need) << combo->itemText(i).toStdString() << " cut";
            }
        }
        d.Select(kIconRows[1].combo, 1);
        int opened = 0;
        d.onMessageShown = [&](CDlgShutcutMessage& m) {
            ++opened;
            const auto rowOf = [&](QWidget* w) { return QRect(w->mapTo(&m, QPoint(0, 0)), w->size()); };
            for (int field : {int(CDlgShutcutMessage::WParam), int(CDlgShutcutMessage::LParam)}) {
                const QRect f = rowOf(m.control(field));
                int labels = 0;
                for (QLabel* l : m.findChildren<QLabel*>())
                    if (l->isVisibleTo(&m) && rowOf(l).right() < f.left() && rowOf(l).intersects(QRect(0, f.top(), m.width(), f.height())))
                        ++labels;
                EXPECT_EQ(labels, 1) << field;
            }
            for (int field : {int(CDlgShutcutMessage::Name), int(CDlgShutcutMessage::WParam), int(CDlgShutcutMessage::LParam)})
                m.SetDlgItemText(field, "");
            EXPECT_FALSE(m.IsControlEnabled(ui::IDOK));
            EXPECT_EQ(m.control(ui::IDOK)->toolTip(), "[Message String] can not be empty, please input!");
            m.SetDlgItemText(CDlgShutcutMessage::Name, "Refresh");
            m.SetDlgItemText(CDlgShutcutMessage::WParam, "1");
            EXPECT_EQ(m.control(ui::IDOK)->toolTip(), "[LPARAM] can not be empty, please input!");
            m.SetDlgItemText(CDlgShutcutMessage::LParam, "2");
            EXPECT_TRUE(m.control(ui::IDOK)->toolTip().isEmpty());
            EXPECT_TRUE(m.Click(ui::IDOK));
        };
        QTest::keyClick(d.control(kIconRows[1].text), Qt::Key_Return);
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(d.GetDlgItemText(kIconRows[1].text), "Refresh,0x0,0x1,0x2");
        d.OnCancel();
    };
    page()->Click(tuning_ids::Shortcuts);
}

// The message dialog's OK and Cancel speak the interface's language (they
// stayed English in Chinese).
TEST_F(TwoFrames, MessageDialogButtonsSpeakTheLanguage)
{
    DeviceConfig c = fourSides();
    c.ButtonRectCount = 1;
    storeRecord(*frames[0], c);
    storeRecord(*frames[1], c);
    open();
    const struct {
        uint16_t language;
        const char *ok, *cancel;
    } cases[] = {{0x0409, "OK", "Cancel"}, {0x0804, "确定", "取消"}, {0x0412, "확인", "취소"}};
    const uint16_t language = panel::AppState.language;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.language);
        panel::AppState.language = row.language;
        int opened = 0;
        page()->onShortcutShown = [&](CDlgShutcutConfig& d) {
            d.Select(kIconRows[1].combo, 1);
            d.onMessageShown = [&](CDlgShutcutMessage& m) {
                ++opened;
                EXPECT_EQ(m.GetDlgItemText(ui::IDOK).toStdString(), row.ok);
                EXPECT_EQ(m.GetDlgItemText(ui::IDCANCEL).toStdString(), row.cancel);
                m.OnCancel();
            };
            d.EditMessage(1);
            d.OnCancel();
        };
        page()->Click(tuning_ids::Shortcuts);
        EXPECT_EQ(opened, 1);
    }
    panel::AppState.language = language;
}

// The boxes of OK and Save name the side they speak of, in both languages:
// OK names the first checked side that is not saved or not calibrated
// (it said only that some side was not), and Save says the side is kept in
// the dialog and what is left to do (it said nothing).
TEST_F(TwoFrames, ShortcutDialogBoxesNameTheSide)
{
    struct Case {
        uint16_t language;
        QString okUnsaved, okUncalibrated, savedCalibrated, savedUncalibrated;
    } cases[] = {
        {0x0409, "[Right] Shortcuts are not configured or saved, please configure and then click save button.",
         "[Top] Icon positions are not calibrated, please click calibration button.",
         "[Left] The icons of this side are saved. Click OK to write them to the frame.",
         "[Top] The icons of this side are saved. Calibrate their positions, then click OK to write them to the frame."},
        {0x0804, QString::fromUtf8("[右] 快捷方式未配置或未保存，请配置后点击保存按钮。"),
         QString::fromUtf8("[上] 图标位置未校准，请点击校准按钮。"),
         QString::fromUtf8("[左] 此边的图标设置已保存。请点击确定将其写入设备。"),
         QString::fromUtf8("[上] 此边的图标设置已保存。请校准图标位置，然后点击确定将其写入设备。")},
    };
    const uint16_t language = panel::AppState.language;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // Left saved and calibrated, top saved but not calibrated, right never saved.
        DeviceConfig config = fourSides();
        config.ButtonRectCount = 2;
        config.ButtonRects[1] = config.ButtonRects[2];  // top
        SetTouchFrame(config.ButtonRects[1], TouchFrame{});
        config.ButtonRects[2] = config.ButtonRects[3] = ButtonRect{};
        for (const auto& frame : frames)
            storeRecord(*frame, config);
        open();
        panel::AppState.language = c.language;  // after the window took the user's language
        select(0);
        auto f = frameOf(*dlg->GetSelectedEntry());
        prompter.shown.clear();
        page()->onShortcutShown = [&](CDlgShutcutConfig& d) {
            EXPECT_EQ(d.sideMask(), uint32_t(SideLeft | SideTop));
            d.CheckDlgButton(shortcut_ids::Right, 1);
            d.UpdateSides();
            ASSERT_TRUE(d.Click(shortcut_ids::Ok));
            d.CheckDlgButton(shortcut_ids::Right, 0);
            d.UpdateSides();
            ASSERT_TRUE(d.Click(shortcut_ids::Ok));
            // Save on each saved side: Read puts its rows back, Save keeps them.
            for (const QString& side : {QString::fromStdU16String(GetLangString(285)), QString::fromStdU16String(GetLangString(287))}) {
                auto* combo = d.control<QComboBox>(shortcut_ids::Side);
                ASSERT_TRUE(d.Select(shortcut_ids::Side, combo->findText(side)));
                ASSERT_TRUE(d.Click(shortcut_ids::Read));
                ASSERT_TRUE(d.Click(shortcut_ids::Save));
            }
            d.OnCancel();
        };
        ASSERT_TRUE(page()->Click(tuning_ids::Shortcuts));
        QStringList texts;
        for (const auto& box : prompter.shown)
            texts << box.text;
        EXPECT_EQ(texts, (QStringList{c.okUnsaved, c.okUncalibrated, c.savedCalibrated, c.savedUncalibrated}));
        EXPECT_TRUE(f->written(CmdConfig).empty());
        dlg.reset();
    }
    panel::AppState.language = language;
}

// The box after OK's write has the program's title and says which sides
// went to the frame, in both languages (it was titled "BrelvikV7" and said
// only "OK").
TEST_F(TwoFrames, ShortcutWriteBoxNamesTheProgramAndTheSides)
{
    struct Case {
        uint16_t language;
        uint8_t sides;  // of fourSides(), in its order left, right, top, bottom
        QString text;
    } cases[] = {
        {0x0409, 4, "[Left, Right, Top, Bottom] The shortcut icons of these sides are written to the frame."},
        {0x0409, 2, "[Left, Right] The shortcut icons of these sides are written to the frame."},
        {0x0409, 1, "[Left] The shortcut icons of this side are written to the frame."}, // Right unchecked
        {0x0804, 4, QString::fromUtf8("[左、右、上、下] 这些边的快捷图标已写入设备。")},
        {0x0804, 2, QString::fromUtf8("[左、右] 这些边的快捷图标已写入设备。")},
        {0x0804, 1, QString::fromUtf8("[左] 此边的快捷图标已写入设备。")},
    };
    const uint16_t language = panel::AppState.language;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.language << " " << int(c.sides));
        DeviceConfig config = fourSides();
        config.ButtonRectCount = std::max<uint8_t>(c.sides, 2);
        for (const auto& frame : frames)
            storeRecord(*frame, config);
        open();
        panel::AppState.language = c.language;
        select(0);
        prompter.shown.clear();
        page()->onShortcutShown = [&](CDlgShutcutConfig& d) {
            for (int side = 0; side < c.sides; ++side) {
                ASSERT_TRUE(d.Select(shortcut_ids::Side, side));
                ASSERT_TRUE(d.Click(shortcut_ids::Read));
                ASSERT_TRUE(d.Click(shortcut_ids::Save));
            }
            if (c.sides == 1) {
                // One side: the stored Right taken away.
                d.CheckDlgButton(shortcut_ids::Right, 0);
                d.UpdateSides();
            }
            prompter.shown.clear();  // Save's boxes
            d.Click(shortcut_ids::Ok);
        };
        ASSERT_TRUE(page()->Click(tuning_ids::Shortcuts));
        ASSERT_EQ(prompter.shown.size(), 1u);
        EXPECT_EQ(prompter.shown[0].caption.toStdString(), "Brelvik");
        EXPECT_EQ(prompter.shown[0].text.toStdString(), c.text.toStdString());
        EXPECT_FALSE(frameOf(*dlg->GetSelectedEntry())->written(CmdConfig).empty());
        dlg.reset();
    }
    panel::AppState.language = language;
}

// Step 2 shows the selected side: a side box checked or unchecked empties
// the side list with nothing selected, and the count, sizes and rows go
// blank with it (they kept the last side's values under an empty list).
// The saved sides stay in the dialog: selecting one and Read bring it back.
TEST_F(TwoFrames, ShortcutSideBoxesLeaveStepTwoBlank)
{
    const DeviceConfig c = fourSides();
    storeRecord(*frames[0], c);
    storeRecord(*frames[1], c);
    open();
    select(0);
    page()->onShortcutShown = [&](CDlgShutcutConfig& d) {
        auto* side = d.control<QComboBox>(shortcut_ids::Side);
        // Another side off, the shown side off, a side on again, the last off.
        const struct {
            int box;
            uint32_t mask;
        } steps[] = {{shortcut_ids::Right, 13}, {shortcut_ids::Left, 12}, {shortcut_ids::Right, 14}, {shortcut_ids::Bottom, 6}};
        for (const auto& step : steps) {
            SCOPED_TRACE(step.box);
            ASSERT_TRUE(d.Select(shortcut_ids::Side, 0));
            ASSERT_TRUE(d.Click(shortcut_ids::Read));
            ASSERT_FALSE(d.GetDlgItemText(shortcut_ids::Count).isEmpty());
            ASSERT_TRUE(d.IsControlEnabled(kIconRows[0].text));
            ASSERT_TRUE(d.Click(step.box));
            EXPECT_EQ(d.sideMask(), step.mask);
            EXPECT_EQ(side->currentIndex(), -1);
            for (int id : {shortcut_ids::Count, shortcut_ids::Width, shortcut_ids::Height, shortcut_ids::AllSpacing})
                EXPECT_EQ(d.GetDlgItemText(id), "") << id;
            EXPECT_EQ(d.control<QComboBox>(shortcut_ids::AllType)->currentIndex(), -1);
            for (int id : {shortcut_ids::Read, shortcut_ids::Save, shortcut_ids::Count, shortcut_ids::Width,
                           shortcut_ids::Height, shortcut_ids::AllType, shortcut_ids::AllSpacing})
                EXPECT_FALSE(d.IsControlEnabled(id)) << id;
            for (const IconRowIds& r : kIconRows) {
                EXPECT_FALSE(d.IsControlEnabled(r.combo));
                EXPECT_EQ(d.GetDlgItemText(r.text), "");
                EXPECT_EQ(d.GetDlgItemText(r.spacing), "");
            }
        }
        // Top, as saved.
        ASSERT_TRUE(d.Select(shortcut_ids::Side, 1));
        ASSERT_EQ(side->currentText().toStdU16String(), GetLangString(287));
        ASSERT_TRUE(d.Click(shortcut_ids::Read));
        EXPECT_EQ(d.GetDlgItemText(shortcut_ids::Count), "5");
        EXPECT_EQ(d.GetDlgItemText(kIconRows[1].text), "Refresh,0x0,0x7,0x1A");
        d.OnCancel();
    };
    ASSERT_TRUE(page()->Click(tuning_ids::Shortcuts));
}

TEST_F(TwoFrames, IconPositionCalibrationStoresEachSidesStripFrame)
{
    DeviceConfig c = fourSides();
    c.ButtonRectCount = 2; // left and bottom, never calibrated
    c.ButtonRects[1] = c.ButtonRects[3];
    SetTouchFrame(c.ButtonRects[0], TouchFrame{});
    SetTouchFrame(c.ButtonRects[1], TouchFrame{});
    storeRecord(*frames[0], c);
    storeRecord(*frames[1], c);
    open();
    select(0);
    auto f = frameOf(*dlg->GetSelectedEntry());
    const auto [w, h] = f->touchExtents();
    using P = std::pair<int16_t, int16_t>;
    // The first and last icon of each side, in frame coordinates.
    const struct {
        const char* prompt;
        P at;
    } touches[] = {
        {"Please touch in the center of the top icon on the left.", {int16_t(w / 20), int16_t(h / 5)}},
        {"Please touch in the center of the bottom icon on the left.", {int16_t(w / 20), int16_t(4 * h / 5)}},
        {"Please touch in the center of the left icon on the bottom.", {int16_t(w / 4), int16_t(19 * h / 20)}},
        {"Please touch in the center of the right icon on the bottom.", {int16_t(3 * w / 4), int16_t(19 * h / 20)}},
    };
    page()->onShortcutShown = [&](CDlgShutcutConfig& d) {
        d.onProgressShown = [&](CDlgShutcutProgress& p) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return f->workMode() == (3 | 8) && !f->written(CmdTempConfig).empty(); }, 3000));
            EXPECT_FALSE(tempWritten(*f).FunSettings & FunCalCoord); // raw coordinates
            for (uint8_t i = 0; i < 4; ++i) {
                EXPECT_EQ(p.GetDlgItemText(CDlgShutcutProgress::Prompt), touches[i].prompt);
                const auto [x, y] = touches[i].at;
                f->setContacts(std::vector<PanelFrame::Contact>{{uint8_t(i + 1), 1, x, y}});
                // The next prompt shows once the point is taken.
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return p.GetDlgItemText(CDlgShutcutProgress::Prompt) != touches[i].prompt; }, 5000));
                f->setContacts(std::vector<PanelFrame::Contact>{{uint8_t(i + 1), 2, x, y}});
                QTest::qWait(100);
            }
        };
        d.Click(shortcut_ids::Calibration); // ends by itself 2 s after the last point
        f->setContacts(std::nullopt);
        EXPECT_TRUE(tempWritten(*f).FunSettings & FunCalCoord);
        EXPECT_EQ(f->workMode(), 7 | 8);
        d.Click(shortcut_ids::Ok);
    };
    page()->Click(tuning_ids::Shortcuts);
    const DeviceConfig after = stored(*f);
    for (int side = 0; side < 2; ++side) {
        const ButtonRect& r = after.ButtonRects[size_t(side)];
        StripCalInput in;
        in.AreaId = r.AreaId, in.ButtonPos = r.ButtonPos, in.ButtonRow = r.ButtonRow, in.ButtonCol = r.ButtonCol;
        in.RectWidth = r.RectWidth, in.RectHeight = r.RectHeight;
        in.extentX = int16_t(w), in.extentY = int16_t(h);
        std::tie(in.x1, in.y1) = touches[2 * side].at;
        std::tie(in.x2, in.y2) = touches[2 * side + 1].at;
        DesignCentres(r, in);
        ButtonRect expected = r;
        MapShortcutRect(in, expected);
        EXPECT_NE(r.TouchHorCoordinateDx | r.TouchVerCoordinateDy, 0) << side;
        EXPECT_EQ((std::array{r.TouchCoordinateX, r.TouchCoordinateY, r.TouchHorCoordinateDx, r.TouchHorCoordinateDy,
                              r.TouchVerCoordinateDx, r.TouchVerCoordinateDy}),
                  (std::array{expected.TouchCoordinateX, expected.TouchCoordinateY, expected.TouchHorCoordinateDx,
                              expected.TouchHorCoordinateDy, expected.TouchVerCoordinateDx,
                              expected.TouchVerCoordinateDy}))
            << side;
    }
}

TEST_F(TwoFrames, UnplugDuringIconCalibrationClosesTheDialogs)
{
    storeRecord(*frames[0], fourSides());
    storeRecord(*frames[1], fourSides());
    open();
    select(0);
    auto f = frameOf(*dlg->GetSelectedEntry());
    std::string path;
    for (const auto& d : bus.enumerate())
        if (bus.find(d.path) == f)
            path = d.path;
    bool progressRan = false, configEnded = false;
    page()->onShortcutShown = [&](CDlgShutcutConfig& d) {
        d.onProgressShown = [&](CDlgShutcutProgress&) {
            progressRan = true;
            ASSERT_TRUE(QTest::qWaitFor([&] { return f->workMode() == (3 | 8); }, 10000));
            bus.unplug(path); // the main window removes the entry meanwhile
        };
        d.Click(shortcut_ids::Calibration);
        configEnded = true;
    };
    page()->Click(tuning_ids::Shortcuts); // returns once both dialogs closed
    EXPECT_TRUE(progressRan);
    EXPECT_TRUE(configEnded);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->ComboEntries().size() == 1; }, 10000));
    EXPECT_TRUE(f->written(CmdConfig).empty());
}

// Cancelling the icons' position calibration ends its touch thread, whose
// last commands put the frame's settings back: on a frame that has stopped
// answering they wait out their time-outs on the device worker's watch, the
// window's events going on; answering, the frame is back in mode 7.
TEST_F(TwoFrames, IconCalibrationCancelledOnASilentFrameLeavesTheWindowRunning)
{
    storeRecord(*frames[0], fourSides());
    storeRecord(*frames[1], fourSides());
    open();
    select(0);
    auto f = frameOf(*dlg->GetSelectedEntry());
    for (bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent" : "answering");
        // Ticks from 50 ms after the cancel on, while the dialog that the
        // thread feeds is still the open one: the wait for the thread's end.
        int ticks = 0;
        QElapsedTimer sinceCancel;
        page()->onShortcutShown = [&](CDlgShutcutConfig& d) {
            d.onProgressShown = [&](CDlgShutcutProgress& p) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return f->workMode() == (3 | 8); }, 10000));
                if (silent)
                    f->injectFault(emulator::panel::Fault::Silence, 1000);
                p.OnCancel();
                sinceCancel.start();
            };
            QTimer timer;
            QObject::connect(&timer, &QTimer::timeout, [&] {
                if (sinceCancel.isValid() && sinceCancel.elapsed() >= 50 && d.progressDialog())
                    ++ticks;
            });
            timer.start(5);
            d.Click(shortcut_ids::Calibration); // returns once the thread has ended
            timer.stop();
            f->injectFault(emulator::panel::Fault::None, 0);
            d.OnCancel();
        };
        ASSERT_TRUE(page()->Click(tuning_ids::Shortcuts));
        if (silent) {
            EXPECT_GT(ticks, 0);
        }
        EXPECT_EQ(f->workMode(), silent ? 3 | 8 : 7 | 8);
        EXPECT_TRUE(f->written(CmdConfig).empty());
    }
}

// The icons' position calibration ended while another program keeps the
// frame busy: the touch thread tries mode 7 (touch output) again while it
// stays busy. A frame let go meanwhile gets its mode back and nothing is
// said; one kept busy throughout is named in a box after the dialog.
TEST_F(TwoFrames, IconCalibrationEndedOnABusyFrameRestoresTheModeOnceFree)
{
    storeRecord(*frames[0], fourSides());
    storeRecord(*frames[1], fourSides());
    const std::string node = lockByNodeFile(frames);
    open();
    select(0);
    auto f = frameOf(*dlg->GetSelectedEntry());
    const QString off = "Touch output may be off: the work mode was not restored.\n"
                        "Another program is using the frame. Close that program and try again.";
    for (const bool freed : {true, false}) {
        SCOPED_TRACE(freed ? "let go meanwhile" : "kept busy");
        std::unique_ptr<tf_test::LockHolder> other;
        QStringList said;
        page()->onShortcutShown = [&](CDlgShutcutConfig& d) {
            d.onProgressShown = [&](CDlgShutcutProgress& p) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return f->workMode() == (3 | 8); }, 10000));
                other = std::make_unique<tf_test::LockHolder>(node);
                ASSERT_TRUE(other->held());
                if (freed)
                    QTimer::singleShot(1500, [&other] { other->release(); });
                p.OnCancel();
            };
            prompter.shown.clear();
            d.Click(shortcut_ids::Calibration); // returns once the thread has ended
            said = prompter.messages();
            d.OnCancel();
        };
        ASSERT_TRUE(page()->Click(tuning_ids::Shortcuts));
        other.reset();
        EXPECT_EQ(f->workMode(), freed ? 7 | 8 : 3 | 8);
        EXPECT_EQ(said, freed ? QStringList() : QStringList{off});
    }
}

// Another program keeps the frame as Icons Calibration is clicked: raw
// coordinates and mode 3 are refused, so no progress window opens (its
// presses would come through the frame's calibration); a box says why, and
// the frame gets nothing.
TEST_F(TwoFrames, IconCalibrationOnABusyFrameSaysSoAndOpensNoProgress)
{
    storeRecord(*frames[0], fourSides());
    storeRecord(*frames[1], fourSides());
    const std::string node = lockByNodeFile(frames);
    open();
    select(0);
    auto f = frameOf(*dlg->GetSelectedEntry());
    const int modeBefore = f->workMode();
    bool progressShown = false;
    QStringList said;
    page()->onShortcutShown = [&](CDlgShutcutConfig& d) {
        d.onProgressShown = [&](CDlgShutcutProgress& p) {
            progressShown = true;
            p.OnCancel();
        };
        {
            tf_test::LockHolder other(node);
            ASSERT_TRUE(other.held());
            prompter.shown.clear();
            d.Click(shortcut_ids::Calibration);
            said = prompter.messages();
        }
        d.OnCancel();
    };
    ASSERT_TRUE(page()->Click(tuning_ids::Shortcuts));
    EXPECT_FALSE(progressShown);
    EXPECT_EQ(said, QStringList{"The calibration did not start.\n" + kBusyText});
    EXPECT_TRUE(f->written(CmdTempConfig).empty());
    EXPECT_EQ(f->workMode(), modeBefore);
}

// OK in the shortcut-icon dialog writes the record from the device worker: a
// frame that does not answer leaves the window's events going and the failure
// is still shown; answering, the write and its box are as before.
TEST_F(TwoFrames, ShortcutIconWriteToASilentFrameLeavesTheWindowRunning)
{
    const DeviceConfig c = fourSides();
    storeRecord(*frames[0], c);
    storeRecord(*frames[1], c);
    open();
    select(0);
    auto f = frameOf(*dlg->GetSelectedEntry());
    const auto before = f->block(CmdConfig);
    for (bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent" : "answering");
        prompter.shown.clear();
        int ticks = 0;
        page()->onShortcutShown = [&](CDlgShutcutConfig& d) {
            for (int side = 3; side >= 0; --side) {
                d.Select(shortcut_ids::Side, side);
                d.Click(shortcut_ids::Read);
                d.Click(shortcut_ids::Save);
            }
            prompter.shown.clear();  // Save's boxes
            if (silent)
                f->injectFault(emulator::panel::Fault::Silence, 1000);
            ticks = TicksDuring([&] { d.Click(shortcut_ids::Ok); });
            f->injectFault(emulator::panel::Fault::None, 0);
        };
        ASSERT_TRUE(page()->Click(tuning_ids::Shortcuts));
        if (silent) {
            EXPECT_GT(ticks, 0);
        }
        EXPECT_EQ(prompter.messages(),
                  QStringList{silent ? QString::fromUtf8("Failed to Write Config！")
                                     : QString("[Left, Right, Top, Bottom] The shortcut icons of these sides are written to the frame.")});
        EXPECT_EQ(f->written(CmdConfig), silent ? std::vector<uint8_t>{} : before);
    }
}

// A frame that does not answer holds the arrow's and Reset's commands on the
// device worker: the window's events go on meanwhile, and the failure still
// arrives as the click's own result.
TEST_F(TwoFrames, ASilentFrameDoesNotStopTheWindowDuringFineTuning)
{
    open();
    select(0);
    auto f = frameOf(*dlg->GetSelectedEntry());
    for (int button : {tuning_ids::LeftOut, tuning_ids::Reset}) {
        f->injectFault(emulator::panel::Fault::Silence, 1000);
        bool clicked = false;
        EXPECT_GT(TicksDuring([&] { clicked = page()->Click(button); }), 0) // returns once the command has its answer
            << "the window ran while the frame was silent: " << button;
        ASSERT_TRUE(clicked);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return dlg->GetDlgItemText(main_ids::Status) == "Failed to perform fine tuning"; }, 5000));
        dlg->OnStatusText(0, 0);
        f->injectFault(emulator::panel::Fault::None, 0);
    }
    EXPECT_TRUE(f->written(CmdTempConfig).empty());
    // Answering again, the arrow goes through as before.
    ASSERT_TRUE(page()->Click(tuning_ids::LeftOut));
    EXPECT_EQ(int8_t(tempWritten(*f).StretchLeft), 25);
}
