// Every Korvane job of several frame commands against a fault at each of its
// commands: the job ends at that step, shows no success, says why, and the
// frame holds what the last text says. Command-line rows give the status.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>

#include "../hotkeys/emu_frame.h"
#include "CKorvaneDlg.h"
#include "CommandLine.h"
#include "HotKeyDialogs.h"
#include "KorvaneCalibration.h"
#include "KorvaneCommandLine.h"
#include "KorvaneHotKeys.h"
#include "KorvaneTools.h"
#include "QuennetFrame.h"
#include "UiSettings.h"
#include "ui/RecordingPrompter.h"
#include "../../support/TestApp.h"

using namespace korvane;
using emulator::firstline::Fault;
using emulator::firstline::FrameState;
namespace fs = std::filesystem;

namespace {

constexpr uint8_t kGetControl = 63, kSetControl = 64, kOldGetControl = 42, kOldSetControl = 41;
constexpr uint8_t kSetBar = 52;

struct FaultKind {
    const char* name;
    Fault fault;
};
// Busy from another program is BusyFrameTest's table.
const FaultKind kFaults[] = {
    {"TimeOut", Fault::Silence},       {"BadAnswer", Fault::WrongAnswerCode}, {"FailedWrite", Fault::Refuse},
    {"CutRead", Fault::BadLength},     {"Removal", Fault::UnplugMidTransaction},
};

struct Held {
    std::vector<uint8_t> control, oldControl;
    std::vector<std::array<uint8_t, FrameState::kHotKeyBarSize>> bars;
    bool operator==(const Held&) const = default;
};

Held HeldBy(test::EmuFrame& f)
{
    return f.State([](FrameState& s) {
        return Held{{s.control.begin(), s.control.end()}, {s.oldControl.begin(), s.oldControl.end()},
                    {s.hotKeyBars.begin(), s.hotKeyBars.end()}};
    });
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

class FrameJobFault : public ::testing::Test,
                      public ::testing::WithParamInterface<std::tuple<int, int, bool>> {
protected:
    void SetUp() override
    {
        tf_test::TestApp("Korvane");
        std::string t = (fs::temp_directory_path() / "korvane-jobs-XXXXXX").string();
        root = ::mkdtemp(t.data());
        fs::create_directories(root + "/bin/Resources");
        const char* src = std::getenv("TF_SOURCE_DIR");
        ASSERT_NE(src, nullptr);
        fs::copy_file(fs::path(src) / "data/configurator/Resources/Touch_UI_Language.ini",
                      root + "/bin/Resources/Touch_UI_Language.ini");
        settings = std::make_unique<UiSettings>(ProgramFiles(root + "/bin", "Korvane", root + "/xdg"));
        InstallSettings(settings.get());
        settings->LoadLanguageFile();
        ASSERT_EQ(settings->SetCurrentLanguage(1), 0);
        settings->LoadLanguageFile();
        Tools() = {};
        InstallCalibrationTools();
        InstallHotKeyTools();
    }
    void TearDown() override
    {
        Tools() = {};
        InstallSettings(nullptr);
        fs::remove_all(root);
    }
    std::string root;
    std::unique_ptr<UiSettings> settings;
    ui::RecordingPrompter prompter;
};

TEST_P(FrameJobFault, EndsAtTheFailedStepAndSaysWhatTheFrameHolds)
{
    const Job& job = kJobs[std::get<0>(GetParam())];
    const FaultKind& kind = kFaults[std::get<1>(GetParam())];
    const bool isNew = std::get<2>(GetParam());
    test::EmuFrame frame(isNew);
    // Touches off, so the switch has something to write.
    frame.State([](FrameState& s) {
        s.control[ControlParamBlock::TouchOff] = 1;
        s.oldControl[OldControlParamBlock::TouchOff] = 1;
    });
    CKorvaneDlg main(Frame());
    const Held before = HeldBy(frame);
    frame.FaultAt(isNew ? job.newCommand : job.oldCommand, job.nth, kind.fault);
    bool toolOpened = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* tool = qobject_cast<ui::Dialog*>(QApplication::activeModalWidget()); tool && tool != &main) {
            toolOpened = true;
            tool->EndDialog(ui::IDCANCEL);
        }
    });
    watch.start(50);
    const int status = job.run(main);
    watch.stop();

    EXPECT_FALSE(toolOpened) << "nothing opens after a failed first step";
    const QStringList said = prompter.messages();
    ASSERT_EQ(said.size(), 1) << said.join(" | ").toStdString();
    EXPECT_TRUE(said[0].startsWith("The frame's touch output could not be switched on (error "))
        << said[0].toStdString();
    EXPECT_NE(status, 0) << "no success";
    if (kind.fault == Fault::UnplugMidTransaction)
        frame.Plug();
    // A failed read or a refused write changed nothing; a write whose answer
    // was lost may have been carried out, and the text claims neither.
    const bool write = job.newCommand == kSetControl;
    if (!write || kind.fault == Fault::Refuse)
        EXPECT_TRUE(HeldBy(frame) == before) << "the frame is as it was";
}

INSTANTIATE_TEST_SUITE_P(Table, FrameJobFault,
                         ::testing::Combine(::testing::Range(0, int(std::size(kJobs))),
                                            ::testing::Range(0, int(std::size(kFaults))), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(kJobs[std::get<0>(info.param)].name) + "_" +
                                    kFaults[std::get<1>(info.param)].name +
                                    (std::get<2>(info.param) ? "_New" : "_Old");
                         });

// Clearing the hot keys, failing at each bar: the bars sent before it are
// put back, and the text says so.
class HotKeyBarsFault : public FrameJobFault {};

TEST_P(HotKeyBarsFault, PutsBackTheBarsBeforeIt)
{
    const int bar = std::get<0>(GetParam());
    const FaultKind& kind = kFaults[std::get<1>(GetParam())];
    if (kind.fault == Fault::UnplugMidTransaction)
        GTEST_SKIP() << "a removed frame takes no bar back";
    test::EmuFrame frame(std::get<2>(GetParam()));
    frame.State([](FrameState& s) {
        for (auto& b : s.hotKeyBars)
            b.fill(7);
    });
    const Held before = HeldBy(frame);
    DlgHotKeyConfig config;
    frame.FaultAt(kSetBar, bar + 1, kind.fault);
    config.ClearAllHotKeys();
    const QStringList said = prompter.messages();
    ASSERT_FALSE(said.isEmpty());
    EXPECT_TRUE(said[0].startsWith(QStringLiteral("Hot-key bar %1 could not be written").arg(bar + 1))) << said[0].toStdString();
    if (kind.fault == Fault::Refuse || kind.fault == Fault::Silence) {
        EXPECT_TRUE(said[0].contains("were put back")) << said[0].toStdString();
        EXPECT_TRUE(HeldBy(frame) == before);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HotKeyBarsFault,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Range(0, int(std::size(kFaults))),
                                            ::testing::Values(true)),
                         [](const auto& info) {
                             return "Bar" + std::to_string(std::get<0>(info.param) + 1) + "_" +
                                    kFaults[std::get<1>(info.param)].name;
                         });

} // namespace
