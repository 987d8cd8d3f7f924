// Every Korvane job of several frame commands against a fault at each of its
// commands: the job ends at that step, shows no success, says why, and the
// frame holds what the last text says. Command-line rows give the status.
#include "../../support/OffInterfaceThread.h"
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "../hotkeys/emu_frame.h"
#include "FrameHeld.h"
#include "../program/KorvaneProgram.h"
#include "CalibrationSet.h"
#include "KorvaneAppTest.h"
#include "CKorvaneDlg.h"
#include "CTouch_TestDlg.h"
#include "CommandLine.h"
#include "DialogCal.h"
#include "DialogOption.h"
#include "DialogWidthConfig.h"
#include "DlgFactorySet.h"
#include "DlgPairNum.h"
#include "DlgUART.h"
#include "KorvaneFactoryTools.h"
#include "HotKeyDialogs.h"
#include "KorvaneCalibration.h"
#include "KorvaneCommandLine.h"
#include "KorvaneHotKeys.h"
#include "KorvaneTools.h"
#include "ParamFiles.h"
#include "QuennetFrame.h"
#include "UiSettings.h"
#include "ui/DeviceWorker.h"
#include "ui/RecordingPrompter.h"
#include "../../support/TestApp.h"
#include "../../support/TicksDuring.h"

using namespace korvane;
using emulator::firstline::Fault;
using emulator::firstline::FrameState;
namespace fs = std::filesystem;

namespace {

constexpr uint8_t kGetControl = 63, kSetControl = 64, kOldGetControl = 42, kOldSetControl = 41;
constexpr uint8_t kSetBar = 52;

// A bar the frame holds before a capture: on, two keys, a span to keep.
HotKeyBar TwoKeyBar()
{
    HotKeyBar bar;
    bar.flags = HotKeyBar::FlagOn;
    bar.keyCount = 2;
    bar.start = 1000;
    bar.end = 7000;
    return bar;
}

struct FaultKind {
    const char* name;
    Fault fault;
};
// Busy from another program is BusyFrameTest's table.
const FaultKind kFaults[] = {
    {"TimeOut", Fault::Silence},       {"BadAnswer", Fault::WrongAnswerCode}, {"FailedWrite", Fault::Refuse},
    {"BadLength", Fault::BadLength},   {"Removal", Fault::UnplugMidTransaction},
    {"CutRead", Fault::CutAnswer},
};

using test::Held;
using test::HeldBy;

// Calibrations in the frame of both generations, for the jobs that read or
// replace them.
void HoldCalibrations(test::EmuFrame& frame)
{
    frame.State([](FrameState& s) {
        s.matrices.assign(2, {0x3F});
        s.triangles.assign(3, {9});
    });
}

// The rows of a table in each generation, named "<row>_New" or "<row>_Old".
template <const auto& Table>
auto RowsInBothGenerations()
{
    return ::testing::Combine(::testing::Range(0, int(std::size(Table))), ::testing::Bool());
}

template <const auto& Table>
std::string RowInGeneration(const ::testing::TestParamInfo<std::tuple<int, bool>>& info)
{
    return std::string(Table[std::get<0>(info.param)].name) + (std::get<1>(info.param) ? "_New" : "_Old");
}

// A job, the command of it that fails (which request of that command), and
// what it gives.
struct Job {
    const char* name;
    uint8_t newCommand, oldCommand;
    int nth;
    // Runs the job; the command-line status, or -1 for a window's job.
    std::function<int(CKorvaneDlg&)> run;
};

int RunArgs(CKorvaneDlg& main, std::vector<std::string> args)
{
    args.insert(args.begin(), "Korvane");
    CommandLineRun run;
    run.keepWindow = true;
    return HandleCommandLine(main, args, run);
}

// Runs `act`: true when a dialog opened over `owner` meanwhile (it is closed).
bool OpensATool(const QWidget& owner, const std::function<void()>& act)
{
    bool opened = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* tool = qobject_cast<ui::Dialog*>(QApplication::activeModalWidget()); tool && tool != &owner) {
            opened = true;
            tool->EndDialog(ui::IDCANCEL);
        }
    });
    watch.start(50);
    act();
    return opened;
}

const Job kJobs[] = {
    // The touch switch that opens the drawing test, the calibration and the
    // hot keys: its read, then its write.
    {"DrawTestRead", kGetControl, kOldGetControl, 1,
     [](CKorvaneDlg& m) { return m.OnBnClickedDrawTest() == CKorvaneDlg::ToolOutcome::Done ? 0 : 1; }},
    {"DrawTestWrite", kSetControl, kOldSetControl, 1,
     [](CKorvaneDlg& m) { return m.OnBnClickedDrawTest() == CKorvaneDlg::ToolOutcome::Done ? 0 : 1; }},
    {"Cal4Read", kGetControl, kOldGetControl, 1, [](CKorvaneDlg& m) { return RunArgs(m, {"-cal4"}); }},
    {"Cal4Write", kSetControl, kOldSetControl, 1, [](CKorvaneDlg& m) { return RunArgs(m, {"-cal4"}); }},
    {"HotKeyRead", kGetControl, kOldGetControl, 1, [](CKorvaneDlg& m) { return RunArgs(m, {"-hotkey"}); }},
    {"HotKeyWrite", kSetControl, kOldSetControl, 1, [](CKorvaneDlg& m) { return RunArgs(m, {"-hotkey"}); }},
};

class FrameJobFault : public test::KorvaneAppTest,
                      public ::testing::WithParamInterface<std::tuple<int, int, bool>> {};

TEST_P(FrameJobFault, EndsAtTheFailedStepAndSaysWhatTheFrameHolds)
{
    const Job& job = kJobs[std::get<0>(GetParam())];
    const FaultKind& kind = kFaults[std::get<1>(GetParam())];
    const bool isNew = std::get<2>(GetParam());
    if (kind.fault == Fault::CutAnswer && job.newCommand == kSetControl)
        GTEST_SKIP() << "a write's answer holds no record to cut";
    test::EmuFrame frame(isNew);
    // Touches off, so the switch has something to write.
    frame.State([](FrameState& s) {
        s.control[ControlParamBlock::TouchOff] = 1;
        s.oldControl[OldControlParamBlock::TouchOff] = 1;
    });
    // A stand-in drawing program: a drawing test whose touch switch failed
    // must not start it (without it, every drawing test row is not done).
    const fs::path pellory = fs::path(root) / "bin/Resources/Pellory";
    const fs::path started = fs::path(root) / "pellory-started";
    {
        std::ofstream script(pellory);
        script << "#!/bin/sh\ntouch '" << started.string() << "'\n";
    }
    fs::permissions(pellory, fs::perms::owner_all);
    CKorvaneDlg main(Frame());
    const Held before = HeldBy(frame);
    frame.FaultAt(isNew ? job.newCommand : job.oldCommand, job.nth, kind.fault);
    int status = 0;
    const bool toolOpened = OpensATool(main, [&] { status = job.run(main); });

    EXPECT_FALSE(toolOpened) << "nothing opens after a failed first step";
    QTest::qWait(100);
    EXPECT_FALSE(fs::exists(started)) << "the drawing program was started";
    const QStringList said = prompter.messages();
    ASSERT_EQ(said.size(), 1) << said.join(" | ").toStdString();
    EXPECT_NE(status, 0) << "no success";
    if (kind.fault == Fault::UnplugMidTransaction)
        frame.Plug();
    // A write whose answer was lost may have been carried out: it is read
    // back and put back. Only when the frame went with it, the text says the
    // frame may hold the change.
    if (said[0].startsWith("The frame did not confirm the change (error ")) {
        EXPECT_EQ(kind.fault, Fault::UnplugMidTransaction) << said[0].toStdString();
        EXPECT_TRUE(said[0].endsWith("the frame may hold the change.")) << said[0].toStdString();
        return;
    }
    EXPECT_TRUE(said[0].startsWith("The frame's touch output could not be switched on (error "))
        << said[0].toStdString();
    EXPECT_TRUE(HeldBy(frame) == before) << "the frame is as it was";
}

// Every row of a job table x every fault kind x both generations, named
// "<job>_<fault>_<New|Old>".
template <const auto& Table>
auto EveryRow()
{
    return ::testing::Combine(::testing::Range(0, int(std::size(Table))),
                              ::testing::Range(0, int(std::size(kFaults))), ::testing::Bool());
}

template <const auto& Table>
std::string RowName(const ::testing::TestParamInfo<std::tuple<int, int, bool>>& info)
{
    return std::string(Table[std::get<0>(info.param)].name) + "_" + kFaults[std::get<1>(info.param)].name +
           (std::get<2>(info.param) ? "_New" : "_Old");
}

INSTANTIATE_TEST_SUITE_P(Table, FrameJobFault, EveryRow<kJobs>(), RowName<kJobs>);

// Clearing the hot keys, or loading a file of them, failing at each bar
// (both generations): a bar the frame took, read back after its lost
// answer, is done; else the bars sent before it (and it, unless the frame
// holds its bar from before) are put back, and the text says what the frame
// holds: as it was, or, where nothing can be read back, that it may hold the
// new bar. Row parameter: job * 4 + bar.
class HotKeyBarsFault : public FrameJobFault {};

TEST_P(HotKeyBarsFault, PutsBackTheBarsBeforeIt)
{
    const bool load = std::get<0>(GetParam()) >= 4;
    const int bar = std::get<0>(GetParam()) % 4;
    const FaultKind& kind = kFaults[std::get<1>(GetParam())];
    if (kind.fault == Fault::CutAnswer)
        GTEST_SKIP() << "a bar's write answers no record to cut";
    test::EmuFrame frame(std::get<2>(GetParam()));
    frame.State([](FrameState& s) {
        for (auto& b : s.hotKeyBars)
            b.fill(7);
    });
    const Held before = HeldBy(frame);
    HckImage image{};
    if (load) {
        HotKeyBar b;
        b.flags = HotKeyBar::FlagOn;
        b.keyCount = 1;
        b.keys[0].codes = {4, 5, 6, 7};
        for (size_t i = 0; i < 4; ++i)
            std::ranges::copy(b.Bytes(), image.begin() + HotKeyBar::Size * i);
    }
    const QTemporaryDir folder;
    const QString path = folder.filePath("bars.hck");
    ASSERT_EQ(WriteHckFile(QFile::encodeName(path).toStdString(), image), 0);
    prompter.files.push_back(path);
    DlgHotKeyConfig config;
    frame.FaultAt(kSetBar, bar + 1, kind.fault);
    if (load)
        config.LoadHotKeyFile();
    else
        config.ClearAllHotKeys();
    if (kind.fault == Fault::UnplugMidTransaction)
        frame.Plug();
    const Held after = HeldBy(frame);
    const QStringList said = prompter.messages();
    // The frame takes the bar and answers wrongly: read back, it is done.
    if (kind.fault == Fault::WrongAnswerCode || kind.fault == Fault::BadLength) {
        EXPECT_TRUE(said.isEmpty()) << "a bar the frame took said as not written: " << said.join(" | ").toStdString();
    }
    if (said.isEmpty()) {
        for (size_t i = 0; i < 4; ++i)
            EXPECT_TRUE(std::equal(after.bars[i].begin(), after.bars[i].end(), image.begin() + HotKeyBar::Size * i))
                << "nothing said, yet the frame does not hold bar " << i + 1;
        return;
    }
    const std::string first = said[0].toStdString();
    if (kind.fault == Fault::UnplugMidTransaction) {
        // One box: the removal, which bars went and which did not.
        ASSERT_EQ(said.size(), 1) << said.join(" | ").toStdString();
        const QString n = QString::number(bar + 1);
        EXPECT_EQ(first, ("The frame was removed while hot-key bar " + n +
                          " was written (error -2): the bars before it were written, bar " + n +
                          " may hold its new bar, and the bars after it were not. Plug the frame back in and reopen "
                          "this window to see what it holds.")
                             .toStdString());
        EXPECT_NE(first.find("may hold its new bar"), std::string::npos) << first;
        EXPECT_FALSE(after == before) << "the frame took the bar: it may hold it indeed";
        for (size_t i = 0; i < 4; ++i)
            if (int(i) != bar) {
                EXPECT_TRUE(std::equal(after.bars[i].begin(), after.bars[i].end(),
                                       int(i) < bar ? image.begin() + HotKeyBar::Size * i : before.bars[i].begin()))
                    << "bar " << i + 1 << " is not as the text says";
            }
        return;
    }
    EXPECT_TRUE(said[0].startsWith(QStringLiteral("Hot-key bar %1 could not be written").arg(bar + 1))) << first;
    EXPECT_TRUE(said[0].contains("were put back")) << first;
    EXPECT_TRUE(after == before) << "said as put back, yet the frame is not as it was: " << first;
}

INSTANTIATE_TEST_SUITE_P(Table, HotKeyBarsFault,
                         ::testing::Combine(::testing::Range(0, 8), ::testing::Range(0, int(std::size(kFaults))),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) >= 4 ? "Load" : "Clear") + "_Bar" +
                                    std::to_string(std::get<0>(info.param) % 4 + 1) + "_" +
                                    kFaults[std::get<1>(info.param)].name + (std::get<2>(info.param) ? "_New" : "_Old");
                         });

// "Clear all hot keys" in the window, the frame taken out at each bar: one
// box (not one more per page saying its read failed), and each page shows
// the bar as the text says the frame holds it.
class HotKeyBarsRemovedInTheWindow : public test::KorvaneAppTest,
                                     public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(HotKeyBarsRemovedInTheWindow, OneBoxAndThePagesAsTheTextSays)
{
    const int bar = std::get<0>(GetParam());
    test::EmuFrame frame(std::get<1>(GetParam()));
    frame.State([](FrameState& s) {
        for (auto& b : s.hotKeyBars)
            b.fill(7);
    });
    const Held before = HeldBy(frame);
    DlgHotKeyConfig config;
    ASSERT_TRUE(config.Create());
    ASSERT_EQ(prompter.messages().join(" | ").toStdString(), "");
    frame.FaultAt(kSetBar, bar + 1, Fault::UnplugMidTransaction);
    ASSERT_TRUE(config.Click(DlgHotKeyConfig::ClearAll));
    const QStringList said = prompter.messages();
    ASSERT_EQ(said.size(), 1) << said.join(" | ").toStdString();
    EXPECT_TRUE(said[0].startsWith(QStringLiteral("The frame was removed while hot-key bar %1 ").arg(bar + 1)))
        << said[0].toStdString();
    auto* tabs = config.control<QTabWidget>(DlgHotKeyConfig::Tabs);
    ASSERT_EQ(tabs->count(), 4);
    for (int i = 0; i < 4; ++i) {
        auto* page = qobject_cast<DlgHotKeyCal*>(tabs->widget(i));
        ASSERT_TRUE(page);
        const auto shown = page->bar().Bytes();
        const std::array<uint8_t, HotKeyBar::Size> cleared{};
        const HotKeyBar expected = HotKeyBar::Read(i < bar ? cleared : before.bars[size_t(i)]);
        EXPECT_TRUE(shown == expected.Bytes()) << "page " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HotKeyBarsRemovedInTheWindow, ::testing::Combine(::testing::Range(0, 4), ::testing::Bool()),
                         [](const auto& info) {
                             return "Bar" + std::to_string(std::get<0>(info.param) + 1) +
                                    (std::get<1>(info.param) ? "_New" : "_Old");
                         });

// One hot-key bar's write whose answer was lost, at each fault: a bar the
// frame took is done (nothing said, the page shows it); one it did not take
// is said so with the page as the frame holds it; one that cannot be read
// back is said as one the frame may hold, never as one it kept.
struct BarJob {
    const char* name;
    std::function<void(DlgHotKeyCal&)> act;
};

const BarJob kBarJobs[] = {
    {"SwitchOff", [](DlgHotKeyCal& d) { EXPECT_TRUE(d.Click(DlgHotKeyCal::SwitchedOn)); }},
    {"EditKey",
     [](DlgHotKeyCal& d) {
         d.chooseChord = [](std::array<uint8_t, 4>& codes) {
             codes = {4, 5, 6, 8};
             return true;
         };
         EXPECT_TRUE(d.Click(DlgHotKeyCal::FirstEdit));
     }},
};

class HotKeyBarWriteFault : public FrameJobFault {};

TEST_P(HotKeyBarWriteFault, ThePageAndTheTextAreWhatTheFrameHolds)
{
    const BarJob& job = kBarJobs[std::get<0>(GetParam())];
    const FaultKind& kind = kFaults[std::get<1>(GetParam())];
    if (kind.fault == Fault::CutAnswer)
        GTEST_SKIP() << "a write's answer holds no record to cut";
    test::EmuFrame frame(std::get<2>(GetParam()));
    HotKeyBar bar;
    bar.flags = HotKeyBar::FlagOn;
    bar.keyCount = 2;
    bar.keys[0].codes = bar.keys[1].codes = {4, 5, 6, 7};
    frame.State([&](FrameState& s) { s.hotKeyBars[0] = bar.Bytes(); });
    const auto held = [&] { return frame.State([](FrameState& s) { return s.hotKeyBars[0]; }); };
    const auto before = held();
    DlgHotKeyCal page(0);
    ASSERT_TRUE(page.Create());
    const auto shown = [&] {
        return (QString::number(page.IsDlgButtonChecked(DlgHotKeyCal::SwitchedOn)) + "," + page.RowText(0)).toStdString();
    };
    const std::string shownBefore = shown();
    frame.FaultAt(kSetBar, 1, kind.fault);
    const int64_t stall = tf_test::LongestStallDuring([&] { job.act(page); });
    EXPECT_LE(stall, 1000) << "the window waited on the frame";
    const std::string said = prompter.messages().join(" | ").toStdString();
    if (kind.fault == Fault::UnplugMidTransaction) {
        EXPECT_EQ(said.rfind("The frame did not confirm the hot-key bar (error ", 0), 0u) << said;
        EXPECT_NE(said.find("may hold the new bar"), std::string::npos) << said;
        EXPECT_EQ(shown(), shownBefore) << "the page shows the bar from before, as the text says";
        frame.Plug();
        EXPECT_NE(held(), before) << "the frame took the bar: it may hold it indeed";
        return;
    }
    if (held() == before) {
        EXPECT_EQ(said.rfind("The hot-key bar could not be written to the frame (error ", 0), 0u) << said;
        EXPECT_EQ(shown(), shownBefore) << "the page shows what the frame holds";
    } else {
        EXPECT_EQ(said, "") << "the frame took it; only its answer was lost";
        EXPECT_NE(shown(), shownBefore) << "the page shows the bar the frame holds";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HotKeyBarWriteFault, EveryRow<kBarJobs>(), RowName<kBarJobs>);

// The two writers that take a bar's place from the frame's contacts, then
// write it, at each fault of that write: the relocation on a page (after its
// question) and the quick set's corners (its done box after). The same
// rules as above; the quick set shows no bar, only what it says.
struct CaptureRun {
    int64_t stall = 0;
    std::optional<HotKeyBar> shown; // the bar the page shows, where there is a page
    QStringList said;               // the boxes after the ones that ask
};

struct CaptureJob {
    const char* name;
    int index;        // the bar written
    const char* done; // what a bar the frame took is told with
    std::function<CaptureRun(test::EmuFrame&, ui::RecordingPrompter&, const std::function<void()>& arm)> run;
};

// Each point held for 15 reads, then lifted.
void QueueContacts(test::EmuFrame& frame, std::initializer_list<std::pair<int16_t, int16_t>> points)
{
    frame.State([&](FrameState& s) {
        for (const auto& [x, y] : points) {
            for (int i = 0; i < 15; ++i)
                s.queuedContacts.push_back({7, x, y});
            s.queuedContacts.push_back({0, 0, 0});
        }
    });
}

const CaptureJob kCaptureJobs[] = {
    {"Relocate", 1, "",
     [](test::EmuFrame& frame, ui::RecordingPrompter& prompter, const std::function<void()>& arm) {
         CaptureRun out;
         DlgHotKeyCal page(1);
         EXPECT_TRUE(page.Create());
         QueueContacts(frame, {{1000, 500}, {2000, 510}, {3000, 520}});
         arm();
         prompter.answers.push_back(ui::IDYES);
         out.stall = tf_test::LongestStallDuring([&] {
             EXPECT_TRUE(page.Click(DlgHotKeyCal::Relocate));
             for (int i = 0; i < 48 && page.Relocating(); ++i)
                 page.OnTimer(DlgHotKeyCal::RelocationTimer);
             if (page.Relocating()) {
                 EXPECT_TRUE(page.Click(DlgHotKeyCal::Relocate));
             }
         });
         out.shown = page.bar();
         out.said = prompter.messages();
         if (out.said.isEmpty() || !out.said[0].contains("3")) {
             ADD_FAILURE() << "no question for the three keys: " << out.said.join(" | ").toStdString();
         } else {
             out.said.removeFirst();
         }
         return out;
     }},
    {"QuickSetCorners", 2, "Settings applied",
     [](test::EmuFrame& frame, ui::RecordingPrompter& prompter, const std::function<void()>& arm) {
         CaptureRun out;
         DlgHotKeyQuickSet quick;
         EXPECT_TRUE(quick.Create());
         QueueContacts(frame, {{6000, 100}, {3000, 100}});
         arm();
         out.stall = tf_test::LongestStallDuring([&] {
             EXPECT_TRUE(quick.Click(DlgHotKeyQuickSet::Bar3));
             for (int i = 0; i < 40 && quick.TimerInterval(DlgHotKeyQuickSet::CaptureTimer) >= 0; ++i)
                 quick.OnTimer(DlgHotKeyQuickSet::CaptureTimer);
         });
         out.said = prompter.messages();
         return out;
     }},
};

class HotKeyCaptureFault : public FrameJobFault {};

TEST_P(HotKeyCaptureFault, TheTextAndThePageAreWhatTheFrameHolds)
{
    const CaptureJob& job = kCaptureJobs[std::get<0>(GetParam())];
    const FaultKind& kind = kFaults[std::get<1>(GetParam())];
    if (kind.fault == Fault::CutAnswer)
        GTEST_SKIP() << "a write's answer holds no record to cut";
    test::EmuFrame frame(std::get<2>(GetParam()));
    HotKeyBar bar = TwoKeyBar();
    bar.keys[0].codes = bar.keys[1].codes = {4, 5, 6, 7};
    frame.State([&](FrameState& s) { s.hotKeyBars[size_t(job.index)] = bar.Bytes(); });
    const auto held = [&] { return frame.State([&](FrameState& s) { return s.hotKeyBars[size_t(job.index)]; }); };
    const auto before = held();
    const CaptureRun run = job.run(frame, prompter, [&] { frame.FaultAt(kSetBar, 1, kind.fault); });
    EXPECT_LE(run.stall, 1000) << "the window waited on the frame";
    const std::string said = run.said.join(" | ").toStdString();
    const auto shows = [&](const std::array<uint8_t, FrameState::kHotKeyBarSize>& bytes) {
        return !run.shown || run.shown->Bytes() == HotKeyBar::Read(bytes).Bytes();
    };
    if (kind.fault == Fault::UnplugMidTransaction) {
        EXPECT_EQ(said.rfind("The frame did not confirm the hot-key bar (error ", 0), 0u) << said;
        EXPECT_NE(said.find("may hold the new bar"), std::string::npos) << said;
        EXPECT_TRUE(shows(before)) << "the page shows the bar from before, as the text says";
        frame.Plug();
        EXPECT_NE(held(), before) << "the frame took the bar: it may hold it indeed";
        return;
    }
    if (held() == before) {
        EXPECT_EQ(said.rfind("The hot-key bar could not be written to the frame (error ", 0), 0u) << said;
        EXPECT_TRUE(shows(held())) << "the page shows what the frame holds";
    } else {
        EXPECT_EQ(said, job.done) << "the frame took it; only its answer was lost";
        EXPECT_TRUE(shows(held())) << "the page shows the bar the frame holds";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HotKeyCaptureFault, EveryRow<kCaptureJobs>(), RowName<kCaptureJobs>);

// The quick set's next capture of a bar the frame refused starts from the bar
// the frame holds, not the one refused: corners spanning less than half of
// the held bar are turned down and nothing is sent.
class QuickSetAfterRefusal : public test::KorvaneAppTest {};

TEST_F(QuickSetAfterRefusal, TheNextCaptureStartsFromTheHeldBar)
{
    test::EmuFrame frame(true);
    HotKeyBar bar = TwoKeyBar();
    frame.State([&](FrameState& s) { s.hotKeyBars[2] = bar.Bytes(); });
    const auto held = [&] { return frame.State([](FrameState& s) { return s.hotKeyBars[2]; }); };
    const auto before = held();
    DlgHotKeyQuickSet quick;
    ASSERT_TRUE(quick.Create());
    const auto capture = [&](int16_t from, int16_t to) {
        QueueContacts(frame, {{from, 100}, {to, 100}});
        EXPECT_TRUE(quick.Click(DlgHotKeyQuickSet::Bar3));
        for (int i = 0; i < 40 && quick.TimerInterval(DlgHotKeyQuickSet::CaptureTimer) >= 0; ++i)
            quick.OnTimer(DlgHotKeyQuickSet::CaptureTimer);
    };
    frame.FaultAt(kSetBar, 1, Fault::Refuse);
    capture(6000, 3000);
    ASSERT_EQ(held(), before);
    ASSERT_EQ(prompter.messages().size(), 1);
    EXPECT_TRUE(prompter.messages()[0].startsWith("The hot-key bar could not be written to the frame (error "))
        << prompter.messages()[0].toStdString();
    frame.Count(kSetBar);
    // 2000 apart: over half of the refused 3000..6000, under half of 1000..7000.
    capture(4000, 6000);
    EXPECT_EQ(frame.Count(kSetBar), 0) << "corners taken against the refused bar";
    EXPECT_EQ(held(), before);
    EXPECT_EQ(prompter.messages().size(), 2) << prompter.messages().join(" | ").toStdString();
}

// The factory tools' reads and read-modify-writes of the control block,
// failing at each of their commands: an error box and no success (no
// progress, no block taken from a read that failed, no test opened), the
// frame as it was unless a write may have been carried out, and the window
// never waits more than a second on the frame.
struct ToolJob {
    const char* name;
    uint8_t newCommand, oldCommand;
    bool newOnly;
    // Opens the tool (frame free), then has `step` arm the fault and run the
    // job: true when the tool shows it done.
    std::function<bool(const std::function<void(const std::function<void()>&)>& step)> run;
    // Where set, the job puts back a write whose answer was lost: its one
    // box begins so, and the frame is as it was after every fault. Only a
    // removal that takes the put-back with it says the frame may hold the
    // change.
    const char* told = nullptr;
    // Where set, a removal is said so: the one box begins with it.
    const char* removal = nullptr;
};

std::vector<uint8_t> PairOf(test::EmuFrame& frame, bool isNew)
{
    return frame.State([isNew](FrameState& s) {
        return isNew ? std::vector<uint8_t>(s.control.begin() + 20, s.control.begin() + 148)
                     : std::vector<uint8_t>(s.oldControl.begin() + 15, s.oldControl.begin() + 215);
    });
}

test::EmuFrame* g_frame = nullptr;

using Step = std::function<void(const std::function<void()>&)>;

bool PairRead(const Step& step)
{
    tools::DlgPairNum d(KorvaneToolsEnv());
    const bool isNew = g_frame->State([](FrameState& s) { return s.generation == emulator::firstline::Generation::New; });
    std::fill(d.working(isNew).begin(), d.working(isNew).end(), uint8_t(0));
    step([&] { d.Read(); });
    const auto w = d.working(isNew);
    return std::vector<uint8_t>(w.begin(), w.end()) == PairOf(*g_frame, isNew); // the frame's block taken
}

bool PairWrite(const Step& step)
{
    tools::DlgPairNum d(KorvaneToolsEnv());
    d.OnInitDialog();
    d.OnTimer(tools::DlgPairNum::WatchTimer);
    d.SetDlgItemText(tools::DlgPairNum::ScreenSize, "86");
    step([&] { EXPECT_TRUE(d.Click(tools::DlgPairNum::WriteButton)); });
    return d.progress() == 30;
}

bool FactoryWrite(const Step& step)
{
    tools::DlgFactorySet d(KorvaneToolsEnv());
    d.OnInitDialog();
    d.OnTimer(tools::DlgFactorySet::WatchTimer);
    // A scale the frame does not hold and the repair keeps (100..20000): a
    // write the frame took is then told apart from one it did not, and only
    // a put-back makes it as it was.
    const int scale = d.GetDlgItemText(tools::DlgFactorySet::LongScale).toInt();
    d.SetDlgItemText(tools::DlgFactorySet::LongScale, QString::number(scale < 20000 ? scale + 1 : scale - 1));
    step([&] { d.Write(0); });
    return d.progress() == 10;
}

bool WidthWrite(const Step& step)
{
    tools::DialogWidthConfig d(KorvaneToolsEnv());
    d.OnInitDialog();
    d.SetDlgItemText(tools::DialogWidthConfig::Protocol, "7");
    step([&] { d.Write(); });
    return true; // a done write says nothing: the box is the whole answer
}

// The advanced options' hot-key or diameter test: it switches the frame's
// touch output on first (off here, so there is something to write).
bool OptionTest(const Step& step, int button)
{
    g_frame->State([](FrameState& s) {
        s.control[ControlParamBlock::TouchOff] = 1;
        s.oldControl[OldControlParamBlock::TouchOff] = 1;
    });
    DialogOption d;
    EXPECT_TRUE(d.Create());
    d.KillTimer(DialogOption::ReconnectTimer); // no poll beside the job
    bool opened = false;
    step([&] { opened = OpensATool(d, [&] { EXPECT_TRUE(d.Click(button)); }); });
    return opened;
}

bool SerialPortWrite(const Step& step)
{
    tools::DlgUART d(KorvaneToolsEnv());
    d.OnInitDialog();
    auto* protocols = d.control<QComboBox>(tools::DlgUART::Protocols);
    const int other = (protocols->currentIndex() + 1) % protocols->count();
    bool open = false;
    step([&] {
        EXPECT_TRUE(d.Select(tools::DlgUART::Protocols, other));
        open = d.result() == 0;
        if (open) { // closed as the user would: a change says it takes effect after a restart
            EXPECT_TRUE(d.Click(ui::IDOK));
        }
    });
    return open;
}

bool WparImport(const Step& step)
{
    tools::DialogWidthConfig d(KorvaneToolsEnv());
    d.OnInitDialog();
    const QTemporaryDir folder;
    const QString path = folder.filePath("in.wpar");
    EXPECT_EQ(tools::WriteFileAtomic(path, tools::BuildWpar({1, 120, 130, 40, 90, 0x0483, 0xBA50, 5})), 0);
    step([&] {
        dynamic_cast<ui::RecordingPrompter&>(ui::prompter()).files.push_back(path);
        EXPECT_TRUE(d.Click(tools::DialogWidthConfig::ImportButton));
    });
    return false; // a done import says nothing: the box is the whole answer
}

constexpr const char* kTouchOnFailed = "The frame's touch output could not be switched on (error ";
// A write whose answer was lost, read back: the frame did not take it, or it
// was put back.
constexpr const char* kWriteNotTaken = "The settings could not be written to the frame (error ";
// The frame removed before a tool's write, or during it.
constexpr const char* kRemovedBeforeWrite = "The frame was removed (error ";
constexpr const char* kRemovedDuringWrite = "The frame was removed during the write (error ";
const ToolJob kToolJobs[] = {
    {"PairCountRead", kGetControl, kOldGetControl, false, PairRead},
    {"PairCountWriteRead", kGetControl, kOldGetControl, false, PairWrite, nullptr, kRemovedBeforeWrite},
    {"PairCountWrite", kSetControl, kOldSetControl, false, PairWrite, kWriteNotTaken, kRemovedDuringWrite},
    {"FactorySetRead", kGetControl, kOldGetControl, false, FactoryWrite, nullptr, kRemovedBeforeWrite},
    {"FactorySetWrite", kSetControl, kOldSetControl, false, FactoryWrite, kWriteNotTaken, kRemovedDuringWrite},
    {"PenWidthsRead", kGetControl, kOldGetControl, true, WidthWrite, nullptr, kRemovedBeforeWrite},
    {"PenWidthsWrite", kSetControl, kOldSetControl, true, WidthWrite, kWriteNotTaken, kRemovedDuringWrite},
    {"HotKeyTestRead", kGetControl, kOldGetControl, false, [](auto& s) { return OptionTest(s, DialogOption::HotKeyTest); },
     kTouchOnFailed},
    {"HotKeyTestWrite", kSetControl, kOldSetControl, false, [](auto& s) { return OptionTest(s, DialogOption::HotKeyTest); },
     kTouchOnFailed},
    {"DiameterTestRead", kGetControl, kOldGetControl, false, [](auto& s) { return OptionTest(s, DialogOption::WidthTest); },
     kTouchOnFailed},
    {"DiameterTestWrite", kSetControl, kOldSetControl, false, [](auto& s) { return OptionTest(s, DialogOption::WidthTest); },
     kTouchOnFailed},
    {"SerialPortRead", kGetControl, kOldGetControl, false, SerialPortWrite, "Get parameter error"},
    {"SerialPortWrite", kSetControl, kOldSetControl, false, SerialPortWrite, "Parameter setting error"},
    {"WparImportRead", kGetControl, kOldGetControl, true, WparImport, "Upgrade failed"},
    {"WparImportWrite", kSetControl, kOldSetControl, true, WparImport, "Upgrade failed"},
};

class ToolJobFault : public FrameJobFault {};

TEST_P(ToolJobFault, SaysSoAndTakesNothingFromAFailedRead)
{
    const ToolJob& job = kToolJobs[std::get<0>(GetParam())];
    const FaultKind& kind = kFaults[std::get<1>(GetParam())];
    const bool isNew = std::get<2>(GetParam());
    const bool write = job.newCommand == kSetControl;
    if (job.newOnly && !isNew)
        GTEST_SKIP() << "a tool of the new generation only";
    if (write && kind.fault == Fault::CutAnswer)
        GTEST_SKIP() << "a write's answer holds no record to cut";
    test::EmuFrame frame(isNew);
    g_frame = &frame;
    std::vector<uint8_t> before;
    Held held;
    int64_t stall = 0;
    const bool done = job.run([&](const std::function<void()>& act) {
        before = PairOf(frame, isNew);
        held = HeldBy(frame);
        prompter.shown.clear();
        frame.FaultAt(isNew ? job.newCommand : job.oldCommand, 1, kind.fault);
        stall = tf_test::LongestStallDuring(act);
    });
    g_frame = nullptr;
    const QStringList said = prompter.messages();
    EXPECT_FALSE(said.isEmpty()) << "the failure is said";
    if (std::string(job.name).rfind("PenWidths", 0) != 0) {
        EXPECT_FALSE(done) << "no success: " << said.join(" | ").toStdString();
    }
    EXPECT_LE(stall, 1000) << "the window waited on the frame";
    if (kind.fault == Fault::UnplugMidTransaction)
        frame.Plug();
    if (job.removal && kind.fault == Fault::UnplugMidTransaction) {
        ASSERT_EQ(said.size(), 1) << said.join(" | ").toStdString();
        EXPECT_TRUE(said[0].startsWith(job.removal)) << said[0].toStdString();
        if (!write) {
            EXPECT_TRUE(HeldBy(frame) == held) << "nothing was written, as the text says";
        }
        return;
    }
    if (job.told) {
        ASSERT_EQ(said.size(), 1) << said.join(" | ").toStdString();
        if (write && kind.fault == Fault::UnplugMidTransaction &&
            said[0].startsWith("The frame did not confirm the change (error ")) {
            EXPECT_TRUE(said[0].endsWith("the frame may hold the change.")) << said[0].toStdString();
            return;
        }
        EXPECT_TRUE(said[0].startsWith(job.told)) << said[0].toStdString();
        EXPECT_TRUE(HeldBy(frame) == held) << "the frame is as it was";
    } else if (!write || kind.fault == Fault::Refuse) {
        EXPECT_EQ(PairOf(frame, isNew), before) << "the frame is as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ToolJobFault, EveryRow<kToolJobs>(), RowName<kToolJobs>);

// A setting of the advanced options whose write fails: the box shows what
// the frame holds and the text says so; only when the frame cannot be read
// back either does the box show what it held before, and the text says that.
class OptionWriteFault : public FrameJobFault {};

TEST_P(OptionWriteFault, TheBoxIsWhatTheFrameHolds)
{
    const FaultKind& kind = kFaults[std::get<1>(GetParam())];
    const bool isNew = std::get<2>(GetParam());
    if (kind.fault == Fault::CutAnswer)
        GTEST_SKIP() << "a write's answer holds no record to cut";
    test::EmuFrame frame(isNew);
    DialogOption d;
    ASSERT_TRUE(d.Create());
    const size_t axis = isNew ? size_t(ControlParamBlock::AxisBits) : size_t(OldControlParamBlock::AxisBits);
    const auto held = [&] {
        return frame.State([&](FrameState& s) { return isNew ? s.control[axis] : s.oldControl[axis]; });
    };
    const uint8_t before = held();
    ASSERT_FALSE(d.IsDlgButtonChecked(DialogOption::FlipX));
    frame.FaultAt(isNew ? kSetControl : kOldSetControl, 1, kind.fault);
    const int64_t stall = tf_test::LongestStallDuring([&] { ASSERT_TRUE(d.Click(DialogOption::FlipX)); });
    EXPECT_LE(stall, 1000) << "the window waited on the frame";
    const QString said = prompter.messages().join(" | ");
    const bool shownFlip = d.IsDlgButtonChecked(DialogOption::FlipX);
    if (kind.fault == Fault::UnplugMidTransaction) {
        // Taken, then gone: never said as not written.
        EXPECT_TRUE(said.startsWith("The frame did not confirm the setting (error ")) << said.toStdString();
        EXPECT_TRUE(said.contains("could not be read back, so it may hold the new setting")) << said.toStdString();
        EXPECT_FALSE(shownFlip) << "the box shows the setting from before, as the text says";
        frame.Plug();
        EXPECT_TRUE(held() & 2) << "the frame took the setting: it may hold it indeed";
        return;
    }
    EXPECT_EQ(shownFlip, (held() & 2) != 0) << "the box shows what the frame holds";
    if ((held() & 2) == 0) {
        EXPECT_EQ(held(), before);
        EXPECT_TRUE(said.startsWith("The setting could not be written to the frame (error ")) << said.toStdString();
        EXPECT_TRUE(said.endsWith("the window shows what the frame holds.")) << said.toStdString();
    } else {
        EXPECT_EQ(said.toStdString(), "") << "the frame took it; only its answer was lost";
    }
}

struct OptionJob {
    const char* name;
};
const OptionJob kOptionJobs[] = {{"FlipX"}};

INSTANTIATE_TEST_SUITE_P(Table, OptionWriteFault, EveryRow<kOptionJobs>(), RowName<kOptionJobs>);

// The factory settings' first read failed (as the dialog opens and at the
// watch's first tick; or only the watch's, after the opening read went
// well): the fields hold repaired defaults, no frame's block.
// The dialog is not connected, Write refuses and says why, and nothing
// reaches the frame; once a read succeeds, a write keeps the frame's block.
class FactoryFirstReadFault : public FrameJobFault {};

struct FactoryRead {
    const char* name;
    int firstFailed; // the control-block read that fails first; the next fails too
};
const FactoryRead kFactoryReads[] = {{"FactorySetFirstRead", 1}, {"FactorySetWatchRead", 2}};

TEST_P(FactoryFirstReadFault, WriteRefusesUntilAReadSucceeded)
{
    const FaultKind& kind = kFaults[std::get<1>(GetParam())];
    const bool isNew = std::get<2>(GetParam());
    if (kind.fault == Fault::UnplugMidTransaction)
        GTEST_SKIP() << "a removed frame is not connected either way";
    // A block far from the repaired defaults.
    const auto farFromDefaults = [](FrameState& s) {
        std::fill(s.control.begin() + 20, s.control.begin() + 148, uint8_t(0x21));
        std::fill(s.oldControl.begin() + 15, s.oldControl.begin() + 215, uint8_t(0x21));
    };
    // What a write after a good first read leaves in such a frame.
    Held written;
    {
        test::EmuFrame frame(isNew);
        frame.State(farFromDefaults);
        tools::DlgFactorySet d(KorvaneToolsEnv());
        d.OnInitDialog();
        d.OnTimer(tools::DlgFactorySet::WatchTimer);
        d.Write(0);
        ASSERT_EQ(d.progress(), 10);
        written = HeldBy(frame);
    }
    prompter.shown.clear();
    test::EmuFrame frame(isNew);
    frame.State(farFromDefaults);
    const Held before = HeldBy(frame);
    const uint8_t read = isNew ? kGetControl : kOldGetControl;
    const FactoryRead& row = kFactoryReads[std::get<0>(GetParam())];
    frame.FaultAt(read, row.firstFailed, kind.fault);
    frame.FaultAt(read, row.firstFailed + 1, kind.fault);
    tools::DlgFactorySet d(KorvaneToolsEnv());
    int64_t stall = tf_test::LongestStallDuring([&] {
        d.OnInitDialog();
        d.OnTimer(tools::DlgFactorySet::WatchTimer);
        d.OnTimer(tools::DlgFactorySet::WatchTimer);
    });
    EXPECT_FALSE(d.connected()) << "a failed read is no connection";
    prompter.shown.clear();
    stall = std::max(stall, tf_test::LongestStallDuring([&] { d.Write(0); }));
    const QStringList said = prompter.messages();
    ASSERT_EQ(said.size(), 1) << said.join(" | ").toStdString();
    EXPECT_TRUE(said[0].startsWith("The frame could not be read (error ")) << said[0].toStdString();
    EXPECT_EQ(d.progress(), 0) << "no success";
    EXPECT_TRUE(HeldBy(frame) == before) << "the frame is as it was, as the text says";

    // A read that succeeds connects it; a write then keeps the frame's block
    // beyond the fields shown.
    stall = std::max(stall, tf_test::LongestStallDuring([&] {
        // The second fault, unless the watch took it, fails the first press.
        for (int i = 0; i < 2 && !d.connected(); ++i) {
            d.OnTimer(tools::DlgFactorySet::WatchTimer); // opens the frame a failure closed
            ASSERT_TRUE(d.Click(tools::DlgFactorySet::ReadButton));
        }
        prompter.shown.clear();
        d.Write(0);
    }));
    EXPECT_TRUE(d.connected());
    EXPECT_EQ(prompter.messages().join(" | ").toStdString(), "");
    EXPECT_EQ(d.progress(), 10);
    EXPECT_TRUE(HeldBy(frame) == written) << "as a write after a good first read";
    EXPECT_LE(stall, 1000) << "the window waited on the frame";
}


INSTANTIATE_TEST_SUITE_P(Table, FactoryFirstReadFault, EveryRow<kFactoryReads>(), RowName<kFactoryReads>);

// The frame removed while a calibration screen waits for presses: the
// screen ends by itself and says the frame was removed; no question to
// calibrate again (whose yes would start on a frame that is not there), no
// success, and the frame, plugged back, holds the calibration it had.
struct CalibrationStart {
    const char* name;
    // Runs until the screen is gone: the tool's outcome, 0 for done.
    std::function<int(CKorvaneDlg&)> run;
};

const CalibrationStart kCalibrationStarts[] = {
    {"MainCalibrate", [](CKorvaneDlg& m) { return m.OnBnClickedCalibrate() == CKorvaneDlg::ToolOutcome::Done ? 0 : 1; }},
    {"AdvancedCalibrate",
     [](CKorvaneDlg& m) {
         DialogOption options(&m);
         EXPECT_TRUE(options.Create());
         options.KillTimer(DialogOption::ReconnectTimer);
         EXPECT_TRUE(options.Click(options.model().newGeneration ? DialogOption::Calibrate9 : DialogOption::CalibrateOld));
         return 1; // the options say nothing more of it
     }},
    {"CommandLineCal9", [](CKorvaneDlg& m) { return RunArgs(m, {"-cal9"}); }},
};

class RemovedDuringCalibration : public test::KorvaneAppTest,
                                 public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(RemovedDuringCalibration, TheScreenEndsAndSaysSo)
{
    const CalibrationStart& start = kCalibrationStarts[std::get<0>(GetParam())];
    const bool isNew = std::get<1>(GetParam());
    test::EmuFrame frame(isNew);
    HoldCalibrations(frame);
    const auto calibration = [&] {
        return frame.State([](FrameState& s) { return std::make_pair(s.matrices, s.triangles); });
    };
    const auto before = calibration();
    CKorvaneDlg main(Frame());

    bool removed = false, hung = false, ended = false;
    QElapsedTimer since;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* screen = qobject_cast<ui::Dialog*>(QApplication::activeModalWidget());
        const bool isScreen = dynamic_cast<DialogCal*>(screen) || dynamic_cast<DialogCalOld*>(screen);
        if (!isScreen) {
            if (removed)
                ended = true;
            return;
        }
        if (!removed) {
            frame.Unplug();
            removed = true;
            since.start();
        }
        if (since.elapsed() > 60000) {
            hung = true;
            screen->EndDialog(ui::IDCANCEL);
        }
    });
    user.start(50);
    int status = 0;
    const int64_t stall = tf_test::LongestStallDuring([&] { status = start.run(main); });
    user.stop();

    ASSERT_TRUE(removed) << "the screen opened";
    EXPECT_FALSE(hung) << "the screen ended by itself";
    EXPECT_LE(stall, 1000) << "the window waited on the frame";
    EXPECT_NE(status, 0) << "no success";
    const QStringList said = prompter.messages();
    ASSERT_EQ(said.size(), 1) << said.join(" | ").toStdString();
    EXPECT_EQ(said[0].toStdString(),
              "The frame was removed during the calibration: the calibration was not finished and nothing was "
              "written to the frame. Connect the frame again, then calibrate.");
    frame.Plug();
    EXPECT_TRUE(calibration() == before) << "the frame holds the calibration it had";
}

INSTANTIATE_TEST_SUITE_P(Table, RemovedDuringCalibration, RowsInBothGenerations<kCalibrationStarts>(),
                         RowInGeneration<kCalibrationStarts>);

} // namespace

namespace {

// The calibrated frame removed while another frame stays attached: the
// screen says the removal as it does alone, and never goes on with the
// other frame in its place.
TEST_F(RemovedDuringCalibration, BesideAnotherFrameTheScreenEndsAndSaysSo)
{
    using namespace emulator::firstline;
    test::EmuFrame frame(true);
    FrameConfig c;
    c.generation = Generation::New;
    c.manufacturer = "Lindquay-70";
    auto second = std::make_shared<FirstLineFrame>(c, makeFrameState(c));
    platform::hid::EmulatedBus::instance().plug(second); // attached from the start, device 1
    CKorvaneDlg main(Frame());

    bool removed = false, hung = false;
    QElapsedTimer since;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* screen = qobject_cast<ui::Dialog*>(QApplication::activeModalWidget());
        if (!dynamic_cast<DialogCal*>(screen) && !dynamic_cast<DialogCalOld*>(screen))
            return;
        if (!removed) {
            // The calibrated frame (device 0) goes; the other one stays (the
            // bus can only let both go: the other comes back at once).
            frame.Unplug();
            platform::hid::EmulatedBus::instance().plug(second);
            removed = true;
            since.start();
        }
        if (since.elapsed() > 8000) {
            hung = true;
            screen->EndDialog(ui::IDCANCEL);
        }
    });
    user.start(50);
    const int status = kCalibrationStarts[0].run(main);
    user.stop();
    ASSERT_TRUE(removed) << "the screen opened";
    EXPECT_FALSE(hung) << "the screen ended by itself";
    EXPECT_NE(status, 0) << "no success";
    const QStringList said = prompter.messages();
    ASSERT_FALSE(said.isEmpty());
    EXPECT_TRUE(said[0].startsWith("The frame was removed during the calibration")) << said.join(" | ").toStdString();
}

} // namespace

namespace {

// Two frames attached; the pair-count tool writes the second (the device the
// program opened), and that write's answer is lost. The first frame, which
// nobody asked to change, keeps its control block: the read-back and the
// put-back go to the frame that was written, or nowhere.
class TwoFrameToolWrite : public FrameJobFault {};

TEST_F(TwoFrameToolWrite, ALostAnswerOnTheSecondFrameLeavesTheFirstAlone)
{
    using namespace emulator::firstline;
    test::EmuFrame first(true);
    FrameConfig c;
    c.generation = Generation::New;
    c.manufacturer = "Lindquay-70";
    auto second = std::make_shared<FirstLineFrame>(c, makeFrameState(c));
    platform::hid::EmulatedBus::instance().plug(second);
    // The second frame's pair block differs from the first's.
    second->withDevice([](FirstLineDevice& d) {
        auto& s = static_cast<FrameState&>(d);
        for (int i = 20; i < 148; ++i)
            s.control[size_t(i)] = uint8_t(s.control[size_t(i)] ^ 0x5A);
    });
    (void)test_support::OffInterfaceThread([] { return VZ_Close(); });
    ASSERT_EQ(test_support::OffInterfaceThread([] { return VZ_Open(1); }), 0);
    const auto firstBefore = first.State([](FrameState& s) { return s.control; });
    const auto secondControl = [&] {
        return second->withDevice([](FirstLineDevice& d) { return static_cast<FrameState&>(d).control; });
    };
    tools::DlgPairNum d(KorvaneToolsEnv());
    d.OnInitDialog();
    d.OnTimer(tools::DlgPairNum::WatchTimer);
    d.SetDlgItemText(tools::DlgPairNum::ScreenSize, "86");
    const auto secondBefore = secondControl();
    second->faultAt(kSetControl, 1, Fault::Silence);
    prompter.shown.clear();
    EXPECT_TRUE(d.Click(tools::DlgPairNum::WriteButton));
    const auto firstAfter = first.State([](FrameState& s) { return s.control; });
    EXPECT_TRUE(firstAfter == firstBefore) << "the first frame's control block was written: "
                                           << prompter.messages().join(" | ").toStdString();
    // What the box says of the written frame is what it holds.
    const bool secondAsBefore = secondControl() == secondBefore;
    const bool saysAsBefore = prompter.messages().join(" ").contains("holds its settings from before");
    EXPECT_EQ(secondAsBefore, saysAsBefore) << "the second frame " << (secondAsBefore ? "is" : "is not")
                                            << " as before: " << prompter.messages().join(" | ").toStdString();
}

} // namespace

namespace {

// Two and three frames attached, the tool working on device 1. Its read is
// cut short, times out, or the frame goes away in it; then the user's next
// acts (the watch's ticks, a read, a write). No request reaches another
// frame: a failure lets the frame go, and the next open or command must
// find that frame again or none. Once gone, the tool says to choose again.
struct ChosenFrameTool {
    const char* name;
    // Opens the tool on the frame the program has open, runs `failing`
    // with the fault armed, then the user's next acts.
    std::function<void(const std::function<void(const std::function<void()>&)>& failing)> run;
};

void Ticks(ui::Dialog& d, int timer)
{
    for (int i = 0; i < 3; ++i)
        d.OnTimer(timer);
}

const ChosenFrameTool kChosenFrameTools[] = {
    {"PairCount",
     [](const auto& failing) {
         tools::DlgPairNum d(KorvaneToolsEnv());
         d.OnInitDialog();
         d.OnTimer(tools::DlgPairNum::WatchTimer);
         failing([&] { EXPECT_TRUE(d.Click(tools::DlgPairNum::ReadButton)); });
         Ticks(d, tools::DlgPairNum::WatchTimer);
         EXPECT_TRUE(d.Click(tools::DlgPairNum::ReadButton));
         d.SetDlgItemText(tools::DlgPairNum::ScreenSize, "86");
         EXPECT_TRUE(d.Click(tools::DlgPairNum::WriteButton));
         Ticks(d, tools::DlgPairNum::WatchTimer);
     }},
    {"FactorySettings",
     [](const auto& failing) {
         tools::DlgFactorySet d(KorvaneToolsEnv());
         d.OnInitDialog();
         d.OnTimer(tools::DlgFactorySet::WatchTimer);
         failing([&] { EXPECT_TRUE(d.Click(tools::DlgFactorySet::ReadButton)); });
         Ticks(d, tools::DlgFactorySet::WatchTimer);
         (void)d.Click(tools::DlgFactorySet::ReadButton); // off while not connected
         d.SetDlgItemText(tools::DlgFactorySet::LongScale, "50");
         d.Write(0);
         Ticks(d, tools::DlgFactorySet::WatchTimer);
     }},
    {"PenWidths",
     [](const auto& failing) {
         tools::DialogWidthConfig d(KorvaneToolsEnv());
         d.OnInitDialog();
         d.SetDlgItemText(tools::DialogWidthConfig::Protocol, "7");
         failing([&] { d.Write(); });
         d.Write();
         d.Write();
     }},
    // The advanced options: their reconnect tick reads the block of a frame
    // not yet known; then a setting's write.
    {"Options",
     [](const auto& failing) {
         DialogOption d;
         ASSERT_TRUE(d.Create());
         d.KillTimer(DialogOption::ReconnectTimer); // ticks only as the row gives them
         d.connected = false;
         failing([&] { d.OnTimer(DialogOption::ReconnectTimer); });
         Ticks(d, DialogOption::ReconnectTimer);
         EXPECT_TRUE(d.Click(DialogOption::FlipX));
         Ticks(d, DialogOption::ReconnectTimer);
     }},
    // The tube viewer: its touch switch reads the block; then scans and the
    // switch again.
    {"TubeViewer",
     [](const auto& failing) {
         tools::CTouch_TestDlg d(KorvaneToolsEnv());
         ASSERT_TRUE(d.Create());
         d.KillTimer(tools::CTouch_TestDlg::ScanTimer);
         d.OnTimer(tools::CTouch_TestDlg::ScanTimer);
         failing([&] { EXPECT_TRUE(d.Click(tools::CTouch_TestDlg::TouchOff)); });
         Ticks(d, tools::CTouch_TestDlg::ScanTimer);
         EXPECT_TRUE(d.Click(tools::CTouch_TestDlg::TouchOff));
         Ticks(d, tools::CTouch_TestDlg::ScanTimer);
     }},
};

const FaultKind kChosenFrameFaults[] = {
    {"CutRead", Fault::CutAnswer}, {"TimeOut", Fault::Silence}, {"Removal", Fault::UnplugMidTransaction}};

// `count` new-generation frames attached (the first is `first`), device 1
// opened as the main window opens the frame chosen in its list: each
// frame's requests since the last look, the chosen one apart.
struct ChosenAmong {
    struct Attached {
        std::function<size_t(bool clear)> log; // requests since the last clear
        std::function<void(Fault)> fault;      // on the next control-block read
        std::function<void()> replug;          // plugs it back (a new path); null for the first
        std::function<bool()> plugged;
        std::function<void()> unplug;          // null for the first
        std::function<void(uint8_t, Fault)> faultOn; // on the next request of a command
    };
    std::vector<std::shared_ptr<emulator::firstline::FirstLineFrame>> more;
    Attached chosen;
    std::vector<Attached> others;

    ChosenAmong(test::EmuFrame& first, int count)
    {
        const auto logged = [](FrameState& s, bool clear) {
            s.logRequests = true;
            const size_t n = s.log.size();
            if (clear)
                s.log.clear();
            return n;
        };
        others.push_back({[&first, logged](bool clear) { return first.State([&](FrameState& s) { return logged(s, clear); }); },
                          [&first](Fault f) { first.FaultAt(kGetControl, 1, f); }, nullptr, nullptr, nullptr,
                          [&first](uint8_t command, Fault f) { first.FaultAt(command, 1, f); }});
        for (int i = 1; i < count; ++i)
            others.push_back(Plug("frame-" + std::to_string(i)));
        for (auto& a : others)
            (void)a.log(true);
        (void)test_support::OffInterfaceThread([] { return VZ_Close(); });
        EXPECT_EQ(test_support::OffInterfaceThread([] { return VZ_Open(1); }), 0);
        std::array<uint8_t, VZ_CONTROL_PARAM_BUFFER> block{};
        EXPECT_EQ(test_support::OffInterfaceThread([&] { return VZ_GetControlParam(block.data()); }), 0);
        const auto at = std::find_if(others.begin(), others.end(), [](Attached& a) { return a.log(true) > 0; });
        EXPECT_NE(at, others.end());
        if (at != others.end()) {
            chosen = *at;
            others.erase(at);
        }
    }
    // Plugs a new-generation frame with its own serial number.
    Attached Plug(const std::string& serial)
    {
        using namespace emulator::firstline;
        FrameConfig c;
        c.generation = Generation::New;
        c.manufacturer = "Lindquay-70";
        c.serial = serial;
        auto f = std::make_shared<FirstLineFrame>(c, makeFrameState(c));
        platform::hid::EmulatedBus::instance().plug(f);
        more.push_back(f);
        const auto log = [f](bool clear) {
            return f->withDevice([&](FirstLineDevice& d) {
                auto& s = static_cast<FrameState&>(d);
                s.logRequests = true;
                const size_t n = s.log.size();
                if (clear)
                    s.log.clear();
                return n;
            });
        };
        return {log, [f](Fault fault) { f->faultAt(kGetControl, 1, fault); },
                [f] { platform::hid::EmulatedBus::instance().plug(f); }, [f] { return f->plugged(); }, [f] { f->unplug(); },
                [f](uint8_t command, Fault fault) { f->faultAt(command, 1, fault); }};
    }
    size_t OthersLog(bool clear)
    {
        size_t n = 0;
        for (auto& a : others)
            n += a.log(clear);
        return n;
    }
};

class ChosenFrameStays : public FrameJobFault {};

TEST_P(ChosenFrameStays, NothingReachesAnotherFrame)
{
    using namespace emulator::firstline;
    const ChosenFrameTool& tool = kChosenFrameTools[std::get<0>(GetParam())];
    const FaultKind& kind = kChosenFrameFaults[std::get<1>(GetParam())];
    test::EmuFrame first(true); // device 0
    ChosenAmong frames(first, std::get<2>(GetParam()) ? 3 : 2);
    ASSERT_TRUE(frames.chosen.log);
    const auto& chosen = frames.chosen;
    const auto others = [&](bool clear) { return frames.OthersLog(clear); };
    size_t chosenAfter = 0;
    tool.run([&](const std::function<void()>& act) {
        chosen.fault(kind.fault);
        prompter.shown.clear();
        act();
        (void)chosen.log(true);
    });
    chosenAfter = chosen.log(false);
    const QStringList said = prompter.messages();
    EXPECT_EQ(others(false), 0u) << "a request reached another frame: " << said.join(" | ").toStdString();
    if (kind.fault == Fault::UnplugMidTransaction) {
        EXPECT_TRUE(said.join(" ").contains("Plug it back in to go on with this tool")) << said.join(" | ").toStdString();
    } else {
        EXPECT_GT(chosenAfter, 0u) << "the next acts go on with the chosen frame";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ChosenFrameStays,
                         ::testing::Combine(::testing::Range(0, int(std::size(kChosenFrameTools))),
                                            ::testing::Range(0, int(std::size(kChosenFrameFaults))), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(kChosenFrameTools[std::get<0>(info.param)].name) + "_" +
                                    kChosenFrameFaults[std::get<1>(info.param)].name +
                                    (std::get<2>(info.param) ? "_ThreeFrames" : "_TwoFrames");
                         });

// The tool's frame removed during its read, then plugged back (a new path,
// its own serial number): the tool's next acts reach it and no other. A
// different frame plugged in its place instead is not used, and the tool
// says to choose the frame again.
class ChosenFrameComesBack : public FrameJobFault {};

TEST_P(ChosenFrameComesBack, TheSameFrameOnlyIsTakenAgain)
{
    using namespace emulator::firstline;
    const ChosenFrameTool& tool = kChosenFrameTools[std::get<0>(GetParam())];
    const bool same = std::get<1>(GetParam()) != 0;
    test::EmuFrame first(true); // device 0, no serial number
    ChosenAmong frames(first, std::get<2>(GetParam()) ? 3 : 2);
    ASSERT_TRUE(frames.chosen.replug) << "the chosen frame has a serial number";
    ChosenAmong::Attached back;
    tool.run([&](const std::function<void()>& act) {
        frames.chosen.fault(Fault::UnplugMidTransaction);
        act();
        EXPECT_FALSE(frames.chosen.plugged()) << "the tool's act met the removal";
        (void)frames.OthersLog(true);
        prompter.shown.clear();
        if (same) {
            frames.chosen.replug();
            back = frames.chosen;
        } else {
            back = frames.Plug("frame-new");
        }
        (void)back.log(true);
    });
    const QString said = prompter.messages().join(" | ");
    EXPECT_EQ(frames.OthersLog(false), 0u) << "a request reached another frame: " << said.toStdString();
    if (same) {
        EXPECT_GT(back.log(false), 0u) << "the frame plugged back is the tool's again: " << said.toStdString();
    } else {
        EXPECT_EQ(back.log(false), 0u) << "the frame plugged in its place was used: " << said.toStdString();
        EXPECT_TRUE(said.contains("Plug it back in to go on with this tool")) << said.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ChosenFrameComesBack,
                         ::testing::Combine(::testing::Range(0, int(std::size(kChosenFrameTools))),
                                            ::testing::Range(0, 2), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(kChosenFrameTools[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) != 0 ? "_SameFrame" : "_AnotherFrame") +
                                    (std::get<2>(info.param) ? "_ThreeFrames" : "_TwoFrames");
                         });

// A tool's "Write and restart" lets its frame go while it restarts (taken
// out, then plugged back under a new path, or not back). Back, the tool's
// next read and write reach that frame; not back within the tool's wait, it
// says to choose the frame again. Never another frame.
struct RestartTool {
    const char* name;
    int wait; // the watch's ticks the tool waits for its frame
    int watch;
    int status;
    // Makes a change and writes it (the frame restarts after).
    std::function<void(ui::Dialog&)> write;
    std::function<void(ui::Dialog&)> readAndWrite; // the user's next acts
};

const RestartTool kRestartTools[] = {
    {"PairCount", 30, tools::DlgPairNum::WatchTimer, tools::DlgPairNum::Status,
     [](ui::Dialog& d) {
         d.SetDlgItemText(tools::DlgPairNum::ScreenSize, "86");
         EXPECT_TRUE(d.Click(tools::DlgPairNum::WriteButton));
     },
     [](ui::Dialog& d) {
         EXPECT_TRUE(d.Click(tools::DlgPairNum::ReadButton));
         d.SetDlgItemText(tools::DlgPairNum::ScreenSize, "75");
         EXPECT_TRUE(d.Click(tools::DlgPairNum::WriteButton));
     }},
    {"FactorySettings", 10, tools::DlgFactorySet::WatchTimer, tools::DlgFactorySet::Status,
     [](ui::Dialog& d) {
         d.SetDlgItemText(tools::DlgFactorySet::LongScale, "50");
         static_cast<tools::DlgFactorySet&>(d).Write(0);
     },
     [](ui::Dialog& d) {
         (void)d.Click(tools::DlgFactorySet::ReadButton);
         d.SetDlgItemText(tools::DlgFactorySet::LongScale, "60");
         static_cast<tools::DlgFactorySet&>(d).Write(0);
     }},
};

std::unique_ptr<ui::Dialog> OpenRestartTool(int which)
{
    if (which == 0)
        return std::make_unique<tools::DlgPairNum>(KorvaneToolsEnv());
    return std::make_unique<tools::DlgFactorySet>(KorvaneToolsEnv());
}

class ChosenFrameRestarts : public FrameJobFault {};

TEST_P(ChosenFrameRestarts, TheToolGoesOnWithItsFrameOnly)
{
    const RestartTool& tool = kRestartTools[std::get<0>(GetParam())];
    const bool back = std::get<1>(GetParam()) != 0;
    test::EmuFrame first(true); // device 0, no serial number
    ChosenAmong frames(first, std::get<2>(GetParam()) ? 3 : 2);
    ASSERT_TRUE(frames.chosen.unplug) << "the chosen frame has a serial number";
    auto d = OpenRestartTool(std::get<0>(GetParam()));
    d->OnInitDialog();
    d->OnTimer(tool.watch);
    ASSERT_GT(frames.chosen.log(true), 0u) << "the tool reads its frame";
    ASSERT_EQ(frames.OthersLog(true), 0u);
    prompter.shown.clear();
    tool.write(*d);
    EXPECT_GT(frames.chosen.log(true), 0u) << "the write reached the chosen frame: "
                                           << prompter.messages().join(" | ").toStdString();
    frames.chosen.unplug(); // the restart
    d->OnTimer(tool.watch);
    if (back)
        frames.chosen.replug();
    for (int i = 0; i < tool.wait + 1; ++i)
        d->OnTimer(tool.watch);
    tool.readAndWrite(*d);
    d->OnTimer(tool.watch);
    const QString said = prompter.messages().join(" | ") + " | " + d->GetDlgItemText(tool.status);
    EXPECT_EQ(frames.OthersLog(false), 0u) << "a request reached another frame: " << said.toStdString();
    if (back) {
        EXPECT_GT(frames.chosen.log(false), 0u) << "the frame back is the tool's: " << said.toStdString();
    }
    else
        EXPECT_TRUE(said.contains("Plug it back in to go on with this tool")) << said.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, ChosenFrameRestarts,
                         ::testing::Combine(::testing::Range(0, int(std::size(kRestartTools))), ::testing::Range(0, 2),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(kRestartTools[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) != 0 ? "_Back" : "_NotBack") +
                                    (std::get<2>(info.param) ? "_ThreeFrames" : "_TwoFrames");
                         });

// The options dialog's calibration export reads the chosen frame's
// calibration; the frame goes away in that read, and the export tries again
// after reopening: the reopen takes that frame or none. Plugged back, the
// next export reads it; another frame is never read.
class ChosenFrameCalibration : public FrameJobFault {};

TEST_P(ChosenFrameCalibration, TheExportReadsTheChosenFrameOnly)
{
    constexpr uint8_t kGetCalibration = 62;
    const bool back = std::get<0>(GetParam()) != 0;
    test::EmuFrame first(true); // device 0, no serial number
    ChosenAmong frames(first, std::get<2>(GetParam()) ? 3 : 2);
    ASSERT_TRUE(frames.chosen.replug) << "the chosen frame has a serial number";
    DialogOption d;
    ASSERT_TRUE(d.Create());
    d.KillTimer(DialogOption::ReconnectTimer);
    (void)frames.chosen.log(true);
    (void)frames.OthersLog(true);
    frames.chosen.faultOn(kGetCalibration, Fault::UnplugMidTransaction);
    prompter.shown.clear();
    EXPECT_TRUE(d.Click(DialogOption::ExportCal));
    EXPECT_FALSE(frames.chosen.plugged()) << "the export met the removal";
    if (back) {
        frames.chosen.replug();
        (void)frames.chosen.log(true);
    }
    EXPECT_TRUE(d.Click(DialogOption::ExportCal));
    const QString said = prompter.messages().join(" | ");
    EXPECT_EQ(frames.OthersLog(false), 0u) << "another frame was read: " << said.toStdString();
    if (back) {
        EXPECT_GT(frames.chosen.log(false), 0u) << "the frame back is read: " << said.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ChosenFrameCalibration,
                         ::testing::Combine(::testing::Range(0, 1), ::testing::Range(0, 1), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) != 0 ? "Back" : "NotBack") +
                                    (std::get<2>(info.param) ? "_ThreeFrames" : "_TwoFrames");
                         });

// The factory settings' opening read meets the frame's removal: the dialog
// says the removal, is not connected, and Write, 1 point and 20 points
// refuse; nothing reaches another frame.
class FactoryRemovedAtOpening : public FrameJobFault {};

TEST_P(FactoryRemovedAtOpening, SaysTheRemovalAndWritesNothing)
{
    using namespace emulator::firstline;
    test::EmuFrame first(true);
    ChosenAmong frames(first, std::get<2>(GetParam()) ? 3 : 2);
    frames.chosen.fault(Fault::UnplugMidTransaction);
    prompter.shown.clear();
    tools::DlgFactorySet d(KorvaneToolsEnv());
    d.OnInitDialog();
    QStringList said = prompter.messages();
    ASSERT_EQ(said.size(), 1) << said.join(" | ").toStdString();
    EXPECT_TRUE(said[0].startsWith("The frame was removed (error ")) << said[0].toStdString();
    EXPECT_TRUE(said[0].contains("Plug it back in to go on with this tool")) << said[0].toStdString();
    EXPECT_FALSE(d.connected());
    EXPECT_FALSE(d.IsControlEnabled(tools::DlgFactorySet::WriteButton));
    for (const int points : {0, 1, 20}) {
        prompter.shown.clear();
        d.OnTimer(tools::DlgFactorySet::WatchTimer);
        d.Write(points);
        said = prompter.messages();
        ASSERT_EQ(said.size(), 1) << points << ": " << said.join(" | ").toStdString();
        EXPECT_TRUE(said[0].contains("Plug it back in to go on with this tool")) << points << ": " << said[0].toStdString();
        EXPECT_EQ(d.progress(), 0) << points << ": no success";
    }
    EXPECT_FALSE(d.connected());
    EXPECT_EQ(frames.OthersLog(false), 0u) << "a request reached another frame";
}

INSTANTIATE_TEST_SUITE_P(Table, FactoryRemovedAtOpening,
                         ::testing::Combine(::testing::Values(0), ::testing::Values(0), ::testing::Bool()),
                         [](const auto& info) { return std::get<2>(info.param) ? "ThreeFrames" : "TwoFrames"; });

} // namespace

namespace {

// A frame that comes or goes while a tool works rebuilds the main window's
// list, whose scan lets the tool's frame go and opens the first. The
// rebuild waits for the tool; meanwhile the tool stays on its frame.
class ChosenFrameStaysInATool : public FrameJobFault {};

TEST_F(ChosenFrameStaysInATool, AListRebuildWaitsForTheTool)
{
    test::EmuFrame first(true);
    ChosenAmong frames(first, 2);
    ASSERT_TRUE(frames.chosen.log);
    CKorvaneDlg main(Frame());
    bool ran = false;
    size_t chosenReads = 0, otherReads = 0;
    QTimer user;
    user.setSingleShot(true);
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* tool = dynamic_cast<tools::DlgPairNum*>(QApplication::activeModalWidget());
        if (!tool) {
            user.start(50);
            return;
        }
        ran = true;
        // A frame came or went: the notice arms the list's rebuild.
        EXPECT_TRUE(main.OnDeviceChange(ui::DBT_DEVICEARRIVAL, 0));
        QTest::qWait(2000); // the rebuild's timer is 400 ms
        EXPECT_TRUE(QTest::qWaitFor([] { return ui::deviceWorker().pending() == 0; }, 20000));
        (void)frames.chosen.log(true);
        (void)frames.OthersLog(true);
        tool->OnTimer(tools::DlgPairNum::WatchTimer);
        EXPECT_TRUE(tool->Click(tools::DlgPairNum::ReadButton));
        chosenReads = frames.chosen.log(true);
        otherReads = frames.OthersLog(true);
        tool->EndDialog(ui::IDCANCEL);
    });
    user.start(50);
    for (const char key : std::string("quolb"))
        main.PreTranslateKeyDown(Qt::Key_A + (key - 'a'), false);
    ASSERT_TRUE(ran) << "the pair-count tool opened";
    EXPECT_GT(chosenReads, 0u) << "the tool read its frame";
    EXPECT_EQ(otherReads, 0u) << "the tool read another frame: " << prompter.messages().join(" | ").toStdString();
    // The rebuild comes once the tool has ended.
    EXPECT_TRUE(QTest::qWaitFor([&] { return frames.OthersLog(false) > 0; }, 20000));
    EXPECT_TRUE(QTest::qWaitFor([] { return ui::deviceWorker().pending() == 0; }, 20000));
}

} // namespace

namespace {

// "-resetcal" whose command fails at the frame: the text and the exit
// status follow what the frame, read back, holds. A frame that dropped its
// calibration though its answer was lost is said cleared (0); one that kept
// it says so (1); one that cannot be read back may have cleared it (1).
struct ResetRow {
    const char* name;
};
const ResetRow kResets[] = {{"ResetCal"}};
constexpr uint8_t kSetCalibration = 61, kOldCalWrite = 198;

class ResetCalReadBack : public FrameJobFault {};

TEST_P(ResetCalReadBack, StatusAndTextAreWhatTheFrameHolds)
{
    const FaultKind& kind = kFaults[std::get<1>(GetParam())];
    const bool isNew = std::get<2>(GetParam());
    if (kind.fault == Fault::CutAnswer)
        GTEST_SKIP() << "a write's answer holds no record to cut";
    test::EmuFrame frame(isNew);
    HoldCalibrations(frame);
    CKorvaneDlg main(Frame());
    frame.FaultAt(isNew ? kSetCalibration : kOldCalWrite, 1, kind.fault);
    prompter.answers = {ui::IDYES};
    prompter.shown.clear();
    const int status = RunArgs(main, {"-resetcal"});
    if (kind.fault == Fault::UnplugMidTransaction)
        frame.Plug();
    const bool holdsNone = frame.State([isNew](FrameState& s) { return isNew ? s.matrices.empty() : s.triangles.empty(); });
    const QString said = prompter.messages().join(" | ");
    SCOPED_TRACE(said.toStdString());
    EXPECT_FALSE(holdsNone && said.contains("keeps its calibration")) << "said kept while the frame holds none";
    EXPECT_FALSE(!holdsNone && said.contains("holds no calibration")) << "said cleared while the frame holds one";
    if (said.contains("may have cleared")) {
        EXPECT_EQ(kind.fault, Fault::UnplugMidTransaction) << "only a frame that cannot be read back leaves it unknown";
        EXPECT_EQ(status, kExitNotDone);
        return;
    }
    EXPECT_EQ(status, holdsNone ? kExitDone : kExitNotDone);
    EXPECT_TRUE(said.contains(holdsNone ? "holds no calibration" : "keeps its calibration"));
}

INSTANTIATE_TEST_SUITE_P(Table, ResetCalReadBack, EveryRow<kResets>(), RowName<kResets>);

} // namespace

// ---- a frame that goes and comes back while a tool is open --------------

// A tool open on the frame, which is taken out (nothing pressed), then
// plugged back. After one tick of the tool's own watch the removal is on
// screen, whole; plugged back, the tool takes its frame again and no longer
// says it is gone.
struct WatchingTool {
    const char* name;
    std::function<std::unique_ptr<ui::Dialog>()> open;
    int watch;                                     // the timer that watches the frame
    std::function<QString(ui::Dialog&)> shown;      // what the tool says of its frame
    bool boxed = false;                            // it says the removal in a box
};

const WatchingTool kWatchingTools[] = {
    {"PairCount", [] { return std::make_unique<tools::DlgPairNum>(KorvaneToolsEnv()); }, tools::DlgPairNum::WatchTimer,
     [](ui::Dialog& d) { return d.GetDlgItemText(tools::DlgPairNum::Status); }},
    {"FactorySettings", [] { return std::make_unique<tools::DlgFactorySet>(KorvaneToolsEnv()); },
     tools::DlgFactorySet::WatchTimer, [](ui::Dialog& d) { return d.GetDlgItemText(tools::DlgFactorySet::Status); }},
    {"TubeViewer", [] { return std::make_unique<tools::CTouch_TestDlg>(KorvaneToolsEnv()); },
     tools::CTouch_TestDlg::ScanTimer, [](ui::Dialog& d) { return d.GetDlgItemText(tools::CTouch_TestDlg::Header); }},
    {"Options", [] { return std::make_unique<DialogOption>(); }, DialogOption::ReconnectTimer,
     [](ui::Dialog& d) { return QString(static_cast<DialogOption&>(d).connected ? "connected" : "not connected"); },
     true},
};

constexpr const char* kRemovedText =
    "The frame was removed (error -1). Plug it back in to go on with this tool; to use another frame, close this "
    "tool and choose that frame in the main window.";

class FrameStateChange : public test::KorvaneAppTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(FrameStateChange, TheToolSaysTheRemovalAndTakesItsFrameBack)
{
    const WatchingTool& tool = kWatchingTools[std::get<0>(GetParam())];
    test::EmuFrame frame(std::get<1>(GetParam()));
    auto d = tool.open();
    ASSERT_TRUE(d->Create());
    d->KillTimer(tool.watch); // ticks only as the row gives them
    d->OnTimer(tool.watch);
    const QString connected = tool.shown(*d);
    ASSERT_FALSE(connected.contains("removed")) << connected.toStdString();
    (void)frame.Count(0);
    frame.Unplug();
    d->OnTimer(tool.watch);
    if (tool.boxed) {
        EXPECT_EQ(prompter.messages().join(" | ").toStdString(), kRemovedText);
        EXPECT_NE(tool.shown(*d), connected);
    } else {
        EXPECT_EQ(tool.shown(*d).toStdString(), kRemovedText);
        EXPECT_EQ(prompter.messages().join(" | ").toStdString(), "") << "said in the tool, no box";
    }
    frame.Plug();
    for (int i = 0; i < 3; ++i)
        d->OnTimer(tool.watch);
    EXPECT_EQ(tool.shown(*d).toStdString(), connected.toStdString()) << "the frame back is the tool's again";
}

INSTANTIATE_TEST_SUITE_P(Table, FrameStateChange, RowsInBothGenerations<kWatchingTools>(),
                         RowInGeneration<kWatchingTools>);

// The hot-key captures (the quick set's corners, a page's relocation) with
// the frame taken out while they wait for touches: the next tick ends the
// capture (prompt gone, timer off) and one box says the removal, instead of
// the prompt and its count running on for the capture's whole wait.
struct CaptureWatch {
    const char* name;
    std::function<std::unique_ptr<ui::Dialog>()> open;
    int start, timer;
    int prompt; // the prompt hidden at the end; 0 where there is none
};

const CaptureWatch kCaptureWatches[] = {
    {"QuickSetCorners", [] { return std::make_unique<DlgHotKeyQuickSet>(); }, DlgHotKeyQuickSet::Bar3,
     DlgHotKeyQuickSet::CaptureTimer, DlgHotKeyQuickSet::Prompt},
    {"Relocate", [] { return std::make_unique<DlgHotKeyCal>(2); }, DlgHotKeyCal::Relocate, DlgHotKeyCal::RelocationTimer,
     0},
};

class CaptureRemoved : public test::KorvaneAppTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(CaptureRemoved, TheCaptureEndsAndSaysSo)
{
    const CaptureWatch& row = kCaptureWatches[std::get<0>(GetParam())];
    test::EmuFrame frame(std::get<1>(GetParam()));
    HotKeyBar bar = TwoKeyBar();
    frame.State([&](FrameState& s) { s.hotKeyBars[2] = bar.Bytes(); });
    auto d = row.open();
    ASSERT_TRUE(d->Create());
    ASSERT_TRUE(d->Click(row.start));
    d->OnTimer(row.timer);
    ASSERT_GE(d->TimerInterval(row.timer), 0) << "capturing";
    frame.Unplug();
    d->OnTimer(row.timer);
    EXPECT_LT(d->TimerInterval(row.timer), 0) << "the capture ended";
    if (row.prompt) {
        EXPECT_FALSE(d->IsControlShown(row.prompt));
    }
    EXPECT_EQ(prompter.messages().join(" | ").toStdString(), kRemovedText);
}

INSTANTIATE_TEST_SUITE_P(Table, CaptureRemoved, RowsInBothGenerations<kCaptureWatches>(),
                         RowInGeneration<kCaptureWatches>);

namespace {

// A .cal import (the command line's, the advanced options' path) cut by
// the frame's removal: in the read before the upload (nothing sent) or in
// the upload (what it holds is not known). The one box says the removal
// and to plug the frame back, not only to calibrate or import again.
struct ImportRemoval {
    const char* name;
    uint8_t newCommand, oldCommand;
    const char* said;
};
const ImportRemoval kImportRemovals[] = {
    {"ReadBefore", 62, 185,
     "The frame was removed (error %1): no calibration was sent to it. Plug the frame back in, then import or "
     "calibrate again."},
    {"Write", 61, 198,
     "The frame was removed while the calibration was written (error %1): it may hold the new calibration, its old "
     "one or none. Plug the frame back in, then import or calibrate again."},
};

QByteArray CalFileFor(bool isNew)
{
    if (isNew)
        return test::GoodCalFile();
    QByteArray file(1, char(1));
    std::array<uint8_t, TriangleCalRecord::kSize> r{};
    TriangleCalRecord{0, 0, 4095, 0, 0, 4095, 4095, 4095, 0, 0, 0, 4095, 0}.Encode(r.data());
    file.append(reinterpret_cast<const char*>(r.data()), int(r.size()));
    return file;
}

class ImportRemoved : public test::KorvaneAppTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(ImportRemoved, SaysTheRemovalAndThePlugBack)
{
    const ImportRemoval& row = kImportRemovals[std::get<0>(GetParam())];
    const bool isNew = std::get<1>(GetParam());
    test::EmuFrame frame(isNew);
    HoldCalibrations(frame);
    const QTemporaryDir folder;
    const QString path = folder.filePath("in.cal");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(CalFileFor(isNew)), CalFileFor(isNew).size());
    }
    CKorvaneDlg main(Frame());
    frame.FaultAt(isNew ? row.newCommand : row.oldCommand, 1, Fault::UnplugMidTransaction);
    const int status = RunArgs(main, {"-import", path.toStdString()});
    EXPECT_NE(status, 0);
    const QStringList said = prompter.messages();
    ASSERT_EQ(said.size(), 1) << said.join(" | ").toStdString();
    bool matched = false;
    for (int code : {-1, -2})
        matched = matched || said[0] == QString(row.said).arg(code);
    EXPECT_TRUE(matched) << said[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, ImportRemoved, RowsInBothGenerations<kImportRemovals>(),
                         RowInGeneration<kImportRemovals>);

} // namespace
