// "-export", "-import" and "-resetcal" end to end: the main window's start
// runs the command line against an emulated frame and ends.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <deque>
#include <fstream>
#include <sys/stat.h>

#include "../hotkeys/emu_frame.h"
#include "CKorvaneDlg.h"
#include "CalibrationSet.h"
#include "DialogCal.h"
#include "CommandLine.h"
#include "KorvaneCalibration.h"
#include "KorvaneCommandLine.h"
#include "KorvaneTools.h"
#include "QuennetFrame.h"
#include "UiSettings.h"
#include "platform/hid/EmulatedBus.h"
#include "ui/RecordingPrompter.h"
#include "../../support/TestApp.h"

using namespace korvane;
using emulator::firstline::FrameState;
namespace fs = std::filesystem;

namespace {

QApplication& app()
{
    tf_test::TestApp("Korvane");
    return *qApp;
}

class CommandLineFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        std::string t = (fs::temp_directory_path() / "korvane-cmd-XXXXXX").string();
        root = ::mkdtemp(t.data());
        fs::create_directories(root + "/bin");
        settings = std::make_unique<UiSettings>(ProgramFiles(root + "/bin", "Korvane", root + "/xdg"));
        InstallSettings(settings.get());
        Tools() = {};
    }
    void TearDown() override
    {
        Tools() = {};
        InstallSettings(nullptr);
        fs::remove_all(root);
    }
    // Runs the main window with these arguments; the result of its modal
    // run (the command line's exit status in `status`), kStillOpen for a
    // window that stayed open a minute after its command line.
    static constexpr int kStillOpen = -7;
    int Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "Korvane");
        status = -1;
        Tools().handleCommandLine = [this, args](CKorvaneDlg& dlg) { status = HandleCommandLine(dlg, args); };
        CKorvaneDlg main(Frame());
        QTimer::singleShot(60000, &main, [&main] { main.EndDialog(kStillOpen); });
        return main.DoModal();
    }
    // Another program takes the frame's command lock and keeps it while
    // the result lives.
    static std::shared_ptr<platform::hid::Device> TakenByAnotherProgram()
    {
        auto& bus = platform::hid::EmulatedBus::instance();
        auto other = bus.open(bus.enumerate().at(0).path);
        EXPECT_TRUE(other && other->lockDevice(0) == 0);
        return other;
    }
    int status = -1;
    std::string root;
    std::unique_ptr<UiSettings> settings;
};

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Two new-generation matrices and three old-generation triangles, so each
// generation's calls find a calibration of their own.
void Calibrate(test::EmuFrame& frame)
{
    // Calibrations an import takes back: slight shifts of the screen.
    frame.State([](FrameState& s) {
        std::array<uint8_t, FrameState::kMatrixSize> m{};
        CalibrationMatrix{1.01f, 0.0f, 120.0f, 0.0f, 0.99f, -80.0f, 0.0f, 0.0f, {}}.Encode(m.data());
        s.matrices.assign(2, m);
        std::array<uint8_t, FrameState::kTriangleSize> t{};
        TriangleCalRecord{9, 0, 4000, 0, 0, 4000, 80000, 80000, 0, 30, 0, 80000, -20}.Encode(t.data());
        s.triangles.assign(3, t);
    });
}

} // namespace

TEST_F(CommandLineFrame, ExportThenImportThenResetInBothGenerations)
{
    for (bool isNew : {true, false}) {
        SCOPED_TRACE(isNew ? "new" : "old");
        test::EmuFrame frame(isNew);
        Calibrate(frame);
        ui::RecordingPrompter prompts;
        const std::string file = root + (isNew ? "/new.cal" : "/old.cal");
        EXPECT_EQ(Run({"-export", file}), ui::IDOK);
        const auto exported = FileBytes(file);
        ASSERT_EQ(exported.size(), isNew ? 8u + 72u : 1u + 156u);
        EXPECT_TRUE(prompts.messages().empty() || !prompts.messages()[0].contains("Error"));

        // Reset: asked, and only the open generation's calibration goes.
        prompts.shown.clear();
        EXPECT_EQ(Run({"-resetcal"}), ui::IDOK);
        EXPECT_EQ(frame.State([&](FrameState& s) { return isNew ? s.matrices.size() : s.triangles.size(); }), 0u);
        EXPECT_EQ(frame.State([&](FrameState& s) { return isNew ? s.triangles.size() : s.matrices.size(); }),
                  isNew ? 3u : 2u);

        prompts.shown.clear();
        EXPECT_EQ(Run({"-import", file}), ui::IDOK);
        EXPECT_EQ(frame.State([&](FrameState& s) { return isNew ? s.matrices.size() : s.triangles.size(); }),
                  isNew ? 2u : 3u)
            << prompts.messages().join('|').toStdString();
    }
}

TEST_F(CommandLineFrame, MissingPathAndNoFrameAreShownAndTheWindowEnds)
{
    ui::RecordingPrompter prompts;
    {
        test::EmuFrame frame(true);
        EXPECT_EQ(Run({"-export"}), ui::IDOK);
        ASSERT_EQ(prompts.messages().size(), 1u);
        EXPECT_EQ(prompts.messages()[0], QString::fromUtf8("参数列表中没找到正确的的路径"));
        EXPECT_FALSE(fs::exists(root + "/-export.cal"));
    }
    prompts.shown.clear();
    test::EmuFrame frame(true);
    frame.Unplug();
    EXPECT_EQ(Run({"-resetcal"}), ui::IDOK);
    ASSERT_FALSE(prompts.messages().empty());
    EXPECT_EQ(prompts.messages()[0], QString::fromUtf8("设备未连接"));
}

// Another program holds the frame's command lock: the first command gives up
// after its 5 s wait, and the user is told why instead of "not connected".
TEST_F(CommandLineFrame, AFrameThatAnotherProgramHoldsIsSaidToBeInUse)
{
    ui::RecordingPrompter prompts;
    test::EmuFrame frame(true);
    std::array<uint8_t, FrameState::kMatrixSize> m{};
    m[0] = 0x3F;
    frame.State([&](FrameState& s) { s.matrices.assign(3, m); });
    auto other = TakenByAnotherProgram();
    ASSERT_TRUE(other);
    EXPECT_EQ(Run({"-resetcal"}), ui::IDOK);
    EXPECT_EQ(status, kExitFrameBusy);
    other->unlockDevice();
    ASSERT_EQ(prompts.messages().size(), 1);
    EXPECT_EQ(prompts.messages()[0], QString::fromUtf8("另一个程序正在使用触摸框，请关闭该程序后重试。"));
    EXPECT_EQ(frame.State([](FrameState& s) { return s.matrices.size(); }), 3u);
}

// After the busy box the window ends without asking the frame anything
// more: the frame list it used to build then waited out the other
// program's hold (another 5 s) before the program could exit. The other
// program lets go as the box shows, so any later request would reach the
// frame and show in its log.
TEST_F(CommandLineFrame, NothingAsksTheFrameAfterTheBusyBox)
{
    for (const char* option : {"-resetcal", "-hotkey"}) {
        SCOPED_TRACE(option);
        ui::RecordingPrompter prompts;
        test::EmuFrame frame(true);
        auto other = TakenByAnotherProgram();
        ASSERT_TRUE(other);
        prompts.onShow = [&](const ui::RecordingPrompter::Shown&) {
            other->unlockDevice();
            frame.State([](FrameState& s) { s.log.clear(); });
        };
        EXPECT_EQ(Run({option}), ui::IDOK);
        EXPECT_EQ(status, kExitFrameBusy);
        ASSERT_EQ(prompts.messages().size(), 1);
        EXPECT_EQ(frame.State([](FrameState& s) { return s.log.size(); }), 0u);
    }
}

// Each step's outcome is the program's exit status, on frames of both
// generations; before, every run ended with 0.
TEST_F(CommandLineFrame, ExitStatusesTellWhatHappened)
{
    for (bool isNew : {true, false}) {
        SCOPED_TRACE(isNew ? "new" : "old");
        test::EmuFrame frame(isNew);
        Calibrate(frame);
        ui::RecordingPrompter prompts;
        const std::string file = root + "/frame.cal";
        { std::ofstream(root + "/short.cal") << "xy"; }
        const std::string fifo = root + "/fifo.cal";
        if (!fs::exists(fifo)) {
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        }
        struct Case {
            std::vector<std::string> args;
            int status;
            std::deque<int> answers;
        };
        const Case cases[] = {
            {{"-export", file}, kExitDone, {}},
            {{"-export", root + "/no-folder/x.cal"}, kExitNotWritten, {}},
            {{"-export", fifo}, kExitNotWritten, {}},
            {{"-import", root + "/missing.cal"}, kExitFileRefused, {}},
            {{"-import", root + "/short.cal"}, kExitFileRefused, {}},
            {{"-import", file}, kExitDone, {}},
            {{"-export"}, kExitBadArguments, {}},
            {{"-import", ""}, kExitBadArguments, {}},
            {{"-resetcal"}, kExitNotDone, {ui::IDNO}},
            {{"-resetcal"}, kExitDone, {ui::IDYES}},
            {{"-export", root + "/none.cal"}, kExitNotCalibrated, {}},
            {{"-import", root + "/missing.cal", "-import", file}, kExitFileRefused, {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.args));
            prompts.answers = c.answers;
            EXPECT_EQ(Run(c.args), ui::IDOK);
            EXPECT_EQ(status, c.status) << prompts.messages().join('|').toStdString();
        }
        EXPECT_FALSE(fs::exists(root + "/none.cal"));
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo))); // never replaced

        // A frame that another program holds, and none at all: the window
        // ends with the status whatever the option ("-hotkey" kept it open).
        auto other = TakenByAnotherProgram();
        ASSERT_TRUE(other);
        EXPECT_EQ(Run({"-hotkey"}), ui::IDOK);
        EXPECT_EQ(status, kExitFrameBusy);
        other->unlockDevice();
        other.reset();
        frame.Unplug();
        for (std::vector<std::string> args : {std::vector<std::string>{"-import", file}, {"-hotkey"}}) {
            SCOPED_TRACE(::testing::PrintToString(args));
            EXPECT_EQ(Run(args), ui::IDOK);
            EXPECT_EQ(status, kExitNoFrame);
        }
    }
}

// A calibration from the command line is done only when the frame took one:
// a screen ended without one, or an upload that failed, is not (both gave 0).
TEST_F(CommandLineFrame, ACalibrationIsDoneOnlyWhenTheFrameTookOne)
{
    test::EmuFrame frame(true);
    ui::RecordingPrompter prompts;
    for (bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "stored" : "not stored");
        Tools().calibrate = [&](CKorvaneDlg&, int, int&) { return stored; };
        EXPECT_EQ(Run({"-cal4"}), ui::IDOK);
        EXPECT_EQ(status, stored ? kExitDone : kExitNotDone);
    }
    // The 9-point screen itself, ended with Escape before any target.
    QTimer escape;
    QObject::connect(&escape, &QTimer::timeout, [] {
        if (auto* screen = dynamic_cast<DialogCal*>(QApplication::activeModalWidget()))
            QTest::keyClick(screen, Qt::Key_Escape);
    });
    escape.start(50);
    EXPECT_EQ(Run({"-cal9"}), ui::IDOK);
    escape.stop();
    EXPECT_EQ(status, kExitNotDone);
    EXPECT_TRUE(frame.State([](FrameState& s) { return s.matrices.empty(); }));
}

// A store that answers a count it cannot hold, on frames of both
// generations: "-import" refuses and names the way out (nothing is sent);
// "-cal4" shows a screen the user must touch, so it asks before that screen
// opens, and No leaves the frame alone.
TEST_F(CommandLineFrame, AnUnreadableCalibrationIsAskedAboutOrNamesTheWayOut)
{
    InstallCalibrationTools();
    for (bool isNew : {true, false}) {
        SCOPED_TRACE(isNew ? "new" : "old");
        test::EmuFrame frame(isNew);
        Calibrate(frame);
        const std::string file = root + "/frame.cal";
        ui::RecordingPrompter prompts;
        ASSERT_EQ(Run({"-export", file}), ui::IDOK);
        ASSERT_EQ(status, kExitDone);
        frame.State([](FrameState& s) {
            s.calReadAnswer = FrameState::CalReadAnswer::OddCount;
            s.calReadCount = 200;
            s.log.clear();
        });
        const auto held = [&] { return frame.State([&](FrameState& s) { return isNew ? s.matrices.size() : s.triangles.size(); }); };
        const size_t before = held();
        bool screenOpened = false;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            QWidget* w = QApplication::activeModalWidget();
            if (dynamic_cast<DialogCal*>(w) || dynamic_cast<DialogCalOld*>(w)) {
                screenOpened = true;
                QTest::keyClick(w, Qt::Key_Escape);
            }
        });
        user.start(20);

        prompts.shown.clear();
        EXPECT_EQ(Run({"-import", file}), ui::IDOK);
        EXPECT_EQ(status, kExitNotDone);
        ASSERT_EQ(prompts.messages().size(), 1);
        EXPECT_TRUE(prompts.messages()[0].contains("-resetcal")) << prompts.messages()[0].toStdString();

        prompts.shown.clear();
        prompts.answers = {ui::IDNO};
        EXPECT_EQ(Run({"-cal4"}), ui::IDOK);
        EXPECT_EQ(status, kExitNotDone);
        EXPECT_FALSE(screenOpened);
        ASSERT_EQ(prompts.messages().size(), 1);
        EXPECT_TRUE(prompts.messages()[0].contains(QString::fromUtf8("仍要校准吗"))) << prompts.messages()[0].toStdString();

        // Yes: the screen opens (and is left with Escape).
        prompts.shown.clear();
        prompts.answers = {ui::IDYES};
        EXPECT_EQ(Run({"-cal4"}), ui::IDOK);
        EXPECT_TRUE(screenOpened);
        EXPECT_EQ(prompts.messages().size(), 1);
        user.stop();

        EXPECT_EQ(held(), before) << "nothing reached the frame's calibration";
        const bool written = frame.State([](FrameState& s) {
            for (const auto& r : s.log)
                if (r.command == s.constants.newCommands.setCalibration || r.command == 198)
                    return true;
            return false;
        });
        EXPECT_FALSE(written);
    }
}

// An import's file is checked before the frame is looked for: a file that
// no generation takes is refused (status 5, its own box, alone) whether the
// frame is missing, held by another program or ready; before, a missing or
// busy frame was reported first (3 or 4) and the file never named. A good
// file after a bad one is not sent either.
TEST_F(CommandLineFrame, ABadImportFileIsSaidBeforeTheFrame)
{
    { std::ofstream(root + "/short.cal") << "xy"; }
    { std::ofstream(root + "/long.cal") << std::string(7000, 'x'); }
    enum Frame { None, Busy, Ready };
    for (const Frame f : {None, Busy, Ready}) {
        for (const char* name : {"/short.cal", "/long.cal", "/missing.cal"}) {
            SCOPED_TRACE(std::string(f == None ? "no frame" : f == Busy ? "busy frame" : "ready frame") + name);
            test::EmuFrame frame(true);
            Calibrate(frame);
            std::shared_ptr<platform::hid::Device> other;
            if (f == None)
                frame.Unplug();
            if (f == Busy) {
                ASSERT_TRUE(other = TakenByAnotherProgram());
            }
            frame.State([](FrameState& s) { s.log.clear(); });
            ui::RecordingPrompter prompts;
            EXPECT_EQ(Run({"-import", root + name}), ui::IDOK);
            EXPECT_EQ(status, kExitFileRefused) << prompts.messages().join('|').toStdString();
            ASSERT_EQ(prompts.messages().size(), 1u) << prompts.messages().join('|').toStdString();
            EXPECT_TRUE(prompts.messages()[0].contains(QString::fromStdString(root + name)))
                << prompts.messages()[0].toStdString();
            EXPECT_EQ(frame.State([](FrameState& s) { return s.log.size(); }), 0u) << "the frame was asked";
            EXPECT_EQ(frame.State([](FrameState& s) { return s.matrices.size(); }), 2u);
            if (other)
                other->unlockDevice();
        }
    }
}
