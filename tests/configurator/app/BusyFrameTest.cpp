// Another program holds the frame's command lock (status 258): every path of
// the main window says so instead of ending without a word, nothing reaches
// the frame, and a control whose write failed shows what the frame holds.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>

#include "../hotkeys/emu_frame.h"
#include "../program/KorvaneProgram.h"
#include "KorvaneAppTest.h"
#include "CAboutDlg.h"
#include "CKorvaneDlg.h"
#include "CTouch_TestDlg.h"
#include "DialogCal.h"
#include "DialogDebugInfo.h"
#include "ExitStatus.h"
#include "KorvaneCommandLine.h"
#include "DialogOption.h"
#include "DialogWidthConfig.h"
#include "DlgUART.h"
#include "HotKeyDialogs.h"
#include "KorvaneCalibration.h"
#include "KorvaneFactoryTools.h"
#include "KorvaneHotKeys.h"
#include "KorvaneTools.h"
#include "MainWindowText.h"
#include "MessageBoxes.h"
#include "ParamFiles.h"
#include "QuennetFrame.h"
#include "UiSettings.h"
#include "platform/hid/EmulatedBus.h"
#include "ui/DeviceWorker.h"
#include "ui/RecordingPrompter.h"
#include "../../support/TestApp.h"
#include "../../support/TicksDuring.h"

using namespace korvane;
using namespace korvane::main_ids;
using emulator::firstline::FrameState;
namespace fs = std::filesystem;

namespace {

std::string Text(const QStringList& l) { return l.join(" | ").toStdString(); }

const QString kBusy = QStringLiteral("Another program is using the frame. Close that program and try again.");
const QString kBusyCaption = QStringLiteral("The frame is busy");
const QString kWaitCancelled = QStringLiteral("The wait for the frame was cancelled: nothing was sent to the frame.");

// Every busy box of a run is the one box, with its caption.
void ExpectBusyCaptions(const ui::RecordingPrompter& p)
{
    for (const auto& shown : p.shown)
        if (shown.text == kBusy || shown.text.startsWith("The configuration was not exported")) {
            EXPECT_EQ(shown.caption.toStdString(), kBusyCaption.toStdString());
        }
}

// What a command could change in the frame.
struct FrameRecords {
    std::vector<uint8_t> control, oldControl, store;
    std::vector<std::array<uint8_t, FrameState::kHotKeyBarSize>> bars;
    size_t matrices = 0, triangles = 0;
    bool operator==(const FrameRecords&) const = default;
};

FrameRecords Records(test::EmuFrame& f)
{
    return f.State([](FrameState& s) {
        return FrameRecords{{s.control.begin(), s.control.end()},
                            {s.oldControl.begin(), s.oldControl.end()},
                            {s.store.begin(), s.store.end()},
                            {s.hotKeyBars.begin(), s.hotKeyBars.end()},
                            s.matrices.size(),
                            s.triangles.size()};
    });
}

// The dialog a tool opened over `owner`, if one is open.
ui::Dialog* OpenedOver(const QWidget& owner)
{
    auto* tool = qobject_cast<ui::Dialog*>(QApplication::activeModalWidget());
    return tool == &owner ? nullptr : tool;
}

size_t Requests(test::EmuFrame& f)
{
    return f.State([](FrameState& s) { return s.log.size(); });
}

// The program's folder, and another program that can take the frame.
class BusyFrameBase : public test::KorvaneAppTest {
protected:
    void TearDown() override
    {
        Release();
        KorvaneAppTest::TearDown();
    }
    // Another program takes the frame's command lock and keeps it.
    void Hold(test::EmuFrame& frame)
    {
        auto& bus = platform::hid::EmulatedBus::instance();
        other = bus.open(bus.enumerate().at(0).path);
        ASSERT_TRUE(other);
        ASSERT_EQ(other->lockDevice(0), 0);
        frame.State([](FrameState& s) { s.log.clear(); });
    }
    void Release()
    {
        if (other)
            other->unlockDevice();
        other.reset();
    }

    // Every 50 ms: once `screen` finds the calibration screen open, another
    // program takes the frame; a screen still open a minute later is ended,
    // so a hang fails the test rather than the run; `each` then acts on it.
    struct ScreenWatch {
        bool held = false, hung = false;
        QElapsedTimer openFor;
        QTimer timer;
    };
    void WatchScreen(ScreenWatch& w, test::EmuFrame& frame, std::function<ui::Dialog*()> screen,
                     std::function<void(ui::Dialog&)> each = {})
    {
        QObject::connect(&w.timer, &QTimer::timeout, [this, &w, &frame, screen = std::move(screen), each = std::move(each)] {
            ui::Dialog* open = screen();
            if (!open)
                return;
            if (!w.held) {
                Hold(frame);
                w.held = true;
                w.openFor.start();
            }
            if (w.openFor.elapsed() > 60000) {
                w.hung = true;
                open->EndDialog(ui::IDCANCEL);
                return;
            }
            if (each)
                each(*open);
        });
        w.timer.start(50);
    }

    std::shared_ptr<platform::hid::Device> other;
};

// ---- every path of the main window --------------------------------------

struct Path {
    const char* name;
    // Runs the path; hold() makes the frame busy at the moment the user would meet it.
    std::function<void(CKorvaneDlg&, const std::function<void()>& hold)> run;
    QString told;               // the whole text of the one box shown
    bool inViewerHeader = false; // the tube viewer says it in its header instead
    bool newOnly = false;        // a button of the new generation's advanced dialog
};

void ClickMain(CKorvaneDlg& main, int id, const std::function<void()>& hold)
{
    hold();
    ASSERT_TRUE(main.Click(id));
}

// A button of the advanced dialog, opened while the frame was free.
void ClickOption(CKorvaneDlg& main, const std::function<int(DialogOption&)>& id, const std::function<void()>& hold)
{
    DialogOption options(&main);
    ASSERT_TRUE(options.Create());
    hold();
    ASSERT_TRUE(options.Click(id(options)));
}

int CalibrateButton(DialogOption& d)
{
    return d.model().newGeneration ? DialogOption::Calibrate9 : DialogOption::CalibrateOld;
}

int ResetButton(DialogOption& d)
{
    return d.model().newGeneration ? DialogOption::ResetCalNew : DialogOption::ResetCalOld;
}

const Path kPaths[] = {
    {"Calibrate", [](CKorvaneDlg& m, auto& hold) { ClickMain(m, Calibrate, hold); }, kBusy},
    {"Calibrate9", [](CKorvaneDlg& m, auto& hold) { ClickMain(m, Calibrate9, hold); }, kBusy},
    {"HotKeys", [](CKorvaneDlg& m, auto& hold) { ClickMain(m, HotKeys, hold); }, kBusy},
    {"DrawTest", [](CKorvaneDlg& m, auto& hold) { ClickMain(m, DrawTest, hold); }, kBusy},
    {"Advanced", [](CKorvaneDlg& m, auto& hold) { ClickMain(m, Options, hold); }, kBusy},
    {"FactoryTest", [](CKorvaneDlg& m, auto& hold) { ClickMain(m, TubeViewer, hold); }, kBusy, true},
    // The advanced dialog opened while the frame was free, then its export.
    {"AdvancedExport",
     [](CKorvaneDlg& m, auto& hold) {
         DialogOption options(&m);
         ASSERT_TRUE(options.Create());
         hold();
         ASSERT_TRUE(options.Click(DialogOption::ExportCal));
     },
     "The frame's calibration could not be read (error 258).\r\n" + kBusy},
    {"AdvancedCalibrate", [](CKorvaneDlg& m, auto& hold) { ClickOption(m, CalibrateButton, hold); }, kBusy},
    // The calibration adjustment and the reset: the frame is busy, not a
    // calibration that could not be read or a configuration that failed.
    {"AdvancedFineAdjust",
     [](CKorvaneDlg& m, auto& hold) { ClickOption(m, [](auto&) { return DialogOption::CalMove; }, hold); }, kBusy,
     false, true},
    {"AdvancedResetCal", [](CKorvaneDlg& m, auto& hold) { ClickOption(m, ResetButton, hold); },
     "This clears every stored calibration. Continue? | " + kBusy},
    {"AdvancedHotKeyTest",
     [](CKorvaneDlg& m, auto& hold) { ClickOption(m, [](auto&) { return DialogOption::HotKeyTest; }, hold); }, kBusy},
    {"AdvancedDiameterTest",
     [](CKorvaneDlg& m, auto& hold) { ClickOption(m, [](auto&) { return DialogOption::WidthTest; }, hold); }, kBusy},
    {"Firmware", [](CKorvaneDlg& m, auto& hold) { ClickMain(m, Firmware, hold); }, kBusy},
    {"AdvancedPenWidths",
     [](CKorvaneDlg& m, auto& hold) { ClickOption(m, [](auto&) { return DialogOption::WidthConfig; }, hold); }, kBusy,
     false, true},
    // The about box's Config Export: no file, and why (not "Error code:258").
    {"AboutConfigExport",
     [](CKorvaneDlg& m, auto& hold) {
         CAboutDlg about(Frame(), &m);
         ASSERT_TRUE(about.Create());
         hold();
         ASSERT_TRUE(about.Click(1196));
     },
     "The configuration was not exported: no file was written.\r\n" + kBusy},
    {"AdvancedFactorySettings",
     [](CKorvaneDlg& m, auto& hold) { ClickOption(m, [](auto&) { return DialogOption::FactorySet; }, hold); },
     kBusy},
    // The serial-port tool and the .wpar import, opened while the frame was free.
    {"SerialPortWrite",
     [](CKorvaneDlg&, auto& hold) {
         tools::DlgUART d(KorvaneToolsEnv());
         d.OnInitDialog();
         auto* protocols = d.control<QComboBox>(tools::DlgUART::Protocols);
         hold();
         ASSERT_TRUE(d.Select(tools::DlgUART::Protocols, (protocols->currentIndex() + 1) % protocols->count()));
     },
     kBusy},
    {"WparImport",
     [](CKorvaneDlg&, auto& hold) {
         tools::DialogWidthConfig d(KorvaneToolsEnv());
         d.OnInitDialog();
         const QTemporaryDir folder;
         const QString path = folder.filePath("in.wpar");
         ASSERT_EQ(tools::WriteFileAtomic(path, tools::BuildWpar({1, 120, 130, 40, 90, 0x0483, 0xBA50, 5})), 0);
         dynamic_cast<ui::RecordingPrompter&>(ui::prompter()).files.push_back(path);
         hold();
         ASSERT_TRUE(d.Click(tools::DialogWidthConfig::ImportButton));
     },
     kBusy, false, true},
};

// (row, generation, whether the main window's poll meets the busy frame
// before the path does: its lock wait runs out first).
class BusyFramePath : public BusyFrameBase, public ::testing::WithParamInterface<std::tuple<int, bool, bool>> {};

TEST_P(BusyFramePath, SaysSoAndLeavesTheFrameAlone)
{
    const Path& path = kPaths[std::get<0>(GetParam())];
    const bool isNew = std::get<1>(GetParam());
    const bool pollFirst = std::get<2>(GetParam());
    if (path.newOnly && !isNew)
        GTEST_SKIP() << "the old generation has no such button";
    test::EmuFrame frame(isNew);
    frame.State([](FrameState& s) {
        s.matrices.assign(2, {0x3F});
        s.triangles.assign(3, {9});
    });
    CKorvaneDlg main(Frame());
    main.OnInitDialog();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main.DeviceBusy(); }, 20000));
    main.PollTick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main.DeviceBusy(); }, 20000));
    main.KillTimer(0); // no poll beside the path
    const FrameRecords before = Records(frame);

    // A tool window that opens is closed once it has said why, or when it
    // has waited long enough that it never will.
    QStringList opened;
    QString header;
    QElapsedTimer openFor;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* tool = OpenedOver(main);
        if (!tool)
            return;
        if (opened.isEmpty() || opened.back() != tool->metaObject()->className()) {
            opened << tool->metaObject()->className();
            openFor.start();
        }
        if (auto* viewer = qobject_cast<tools::CTouch_TestDlg*>(tool))
            header = viewer->GetDlgItemText(tools::CTouch_TestDlg::Header);
        if (header == kBusy || openFor.elapsed() > 15000)
            tool->EndDialog(ui::IDCANCEL);
    });
    watch.start(50);

    const int64_t stall = tf_test::LongestStallDuring([&] {
        path.run(main, [&] {
            Hold(frame);
            if (!pollFirst)
                return;
            main.PollTick();
            ASSERT_TRUE(main.DeviceBusy()) << "the poll asks the frame";
            ASSERT_TRUE(QTest::qWaitFor([&] { return !main.DeviceBusy(); }, 20000));
        });
    });
    watch.stop();
    EXPECT_LE(stall, 1000) << "the window waited on the frame";

    if (path.inViewerHeader) {
        EXPECT_EQ(header.toStdString(), kBusy.toStdString());
        EXPECT_EQ(Text(prompter.messages()), "");
    } else {
        EXPECT_EQ(Text(prompter.messages()), path.told.toStdString());
        EXPECT_EQ(Text(opened), "") << "no tool waits for a frame it cannot reach";
    }
    ExpectBusyCaptions(prompter);
    EXPECT_EQ(Requests(frame), 0u) << "nothing reached the frame";
    Release();
    EXPECT_TRUE(Records(frame) == before);
}

// "<row>_New" or "<row>_Old" for a (row of the table, generation) parameter.
template <const auto& Table>
std::string RowAndGeneration(const ::testing::TestParamInfo<std::tuple<int, bool>>& info)
{
    return std::string(Table[std::get<0>(info.param)].name) + (std::get<1>(info.param) ? "_New" : "_Old");
}

template <const auto& Table>
auto RowsAndGenerations()
{
    return ::testing::Combine(::testing::Range(0, int(std::size(Table))), ::testing::Bool());
}

INSTANTIATE_TEST_SUITE_P(Paths, BusyFramePath,
                         ::testing::Combine(::testing::Range(0, int(std::size(kPaths))), ::testing::Bool(),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(kPaths[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_New" : "_Old") +
                                    (std::get<2>(info.param) ? "_AfterPoll" : "");
                         });

// ---- a frame another program holds when the program starts --------------

// (generation, frames attached: one, or two).
class BusyAtStart : public BusyFrameBase, public ::testing::WithParamInterface<std::tuple<bool, int>> {
protected:
    void TearDown() override
    {
        for (auto& o : others)
            o->unlockDevice();
        others.clear();
        BusyFrameBase::TearDown();
    }
    std::vector<std::shared_ptr<platform::hid::Device>> others;
};

// The frames are listed, and the window says they are busy, not that no
// frame is connected: from the list's first failed wait on (the chosen
// frame's text comes before the list and the poll have waited for the
// rest), and "Waiting for the touch frame..." before it. Once the other
// program lets go, the poll reads the frame as usual.
TEST_P(BusyAtStart, ListedAndSaidBusy)
{
    const auto [isNew, count] = GetParam();
    test::EmuFrame frame(isNew);
    std::shared_ptr<emulator::firstline::FirstLineFrame> second;
    if (count == 2) {
        using namespace emulator::firstline;
        FrameConfig c;
        c.generation = isNew ? Generation::New : Generation::Old;
        c.manufacturer = isNew ? "Lindquay-70" : "Touch p503";
        c.serial = "second";
        second = std::make_shared<FirstLineFrame>(c, makeFrameState(c));
        platform::hid::EmulatedBus::instance().plug(second);
        auto& bus = platform::hid::EmulatedBus::instance();
        others.push_back(bus.open(bus.enumerate().at(1).path));
        ASSERT_TRUE(others.back());
        ASSERT_EQ(others.back()->lockDevice(0), 0);
    }
    Hold(frame);
    CKorvaneDlg main(Frame());
    QStringList shown;  // every text of the information area, in order
    int listedAtBusy = -1; // entries listed when the busy text first shows
    const auto look = [&] {
        const QString now = main.GetDlgItemText(Info);
        if (shown.isEmpty() || shown.back() != now)
            shown << now;
        if (now == kBusy && listedAtBusy < 0)
            listedAtBusy = main.control<QComboBox>(Devices)->count();
    };
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, look);
    watch.start(20);
    main.OnInitDialog();
    look();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main.DeviceBusy(); }, 30000)); // the list
    main.KillTimer(0);
    main.PollTick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main.DeviceBusy(); }, 30000));
    look();
    watch.stop();
    EXPECT_EQ(Text(shown), Text(QStringList{"Waiting for the touch frame...", kBusy}));
    EXPECT_EQ(listedAtBusy, 0) << "said busy only once the list was done";
    auto* list = main.control<QComboBox>(Devices);
    ASSERT_EQ(list->count(), count);
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(list->itemText(i).endsWith(kBusyCaption)) << list->itemText(i).toStdString();
    EXPECT_EQ(main.GetDlgItemText(Info).toStdString(), kBusy.toStdString());
    EXPECT_EQ(Requests(frame), 0u) << "nothing reached the frame";
    Release();
    main.PollTick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main.DeviceBusy(); }, 30000));
    EXPECT_NE(main.GetDlgItemText(Info), kBusy);
    EXPECT_NE(main.GetDlgItemText(Info), "Device not connected");
    EXPECT_GT(Requests(frame), 0u);
}

INSTANTIATE_TEST_SUITE_P(Generations, BusyAtStart, ::testing::Combine(::testing::Bool(), ::testing::Values(1, 2)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "New" : "Old") +
                                    (std::get<1>(info.param) == 2 ? "_TwoFrames" : "");
                         });

// ---- a frame taken while the calibration screen is open ------------------

class BusyDuringCalibration : public BusyFrameBase, public ::testing::WithParamInterface<bool> {};

// The user presses every target as they come; the screen ends by saying
// that another program holds the frame, and sends nothing.
TEST_P(BusyDuringCalibration, TheScreenEndsAndSaysSo)
{
    const bool isNew = GetParam();
    test::EmuFrame frame(isNew);
    DialogOption options;
    ASSERT_TRUE(options.Create());
    const FrameRecords before = Records(frame);

    int pressedFor = 0;
    ScreenWatch user;
    WatchScreen(user, frame, [&] { return OpenedOver(options); }, [&](ui::Dialog& screen) {
        // A finger on the current target for a second, then lifted.
        if (auto* cal = dynamic_cast<DialogCal*>(&screen); cal && cal->logic().State() == CalState::Capturing) {
            const CalPoint t = cal->logic().Targets()[size_t(cal->logic().CurrentIndex())];
            const QRect g = cal->geometry();
            const QPointF p(g.left() + t.x * double(g.width()) / 32767.0 + 1, g.top() + t.y * double(g.height()) / 32767.0 + 1);
            ++pressedFor;
            const bool up = pressedFor == 20;
            cal->OnTouch({ui::TouchContact{0, up ? ui::TouchContact::Up : ui::TouchContact::Down, p, p, {}}});
            if (up)
                pressedFor = -5;
        }
    });
    ASSERT_TRUE(options.Click(isNew ? DialogOption::Calibrate9 : DialogOption::CalibrateOld));
    user.timer.stop();

    ASSERT_TRUE(user.held) << "the screen opened";
    EXPECT_FALSE(user.hung) << "the screen ended by itself";
    EXPECT_EQ(Text(prompter.messages()), kBusy.toStdString());
    ExpectBusyCaptions(prompter);
    EXPECT_EQ(Requests(frame), 0u) << "nothing reached the frame";
    Release();
    EXPECT_TRUE(Records(frame) == before);
}

INSTANTIATE_TEST_SUITE_P(Generations, BusyDuringCalibration, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "New" : "Old"); });

// "-cal4" whose screen meets the busy frame mid-run: the screen ends and
// says so, and the exit status says the frame was busy (4), not only that
// the calibration was not done.
class BusyDuringCal4 : public BusyFrameBase, public ::testing::WithParamInterface<bool> {};

TEST_P(BusyDuringCal4, ExitStatusSaysBusy)
{
    test::EmuFrame frame(GetParam());
    CKorvaneDlg main(Frame());
    const FrameRecords before = Records(frame);
    ScreenWatch user;
    WatchScreen(user, frame, [&]() -> ui::Dialog* {
        auto* screen = OpenedOver(main);
        return dynamic_cast<DialogCal*>(screen) || dynamic_cast<DialogCalOld*>(screen) ? screen : nullptr;
    });
    int status = 0;
    const int64_t stall = tf_test::LongestStallDuring([&] {
        CommandLineRun run;
        run.keepWindow = true;
        status = HandleCommandLine(main, {"Korvane", "-cal4"}, run);
    });
    user.timer.stop();

    ASSERT_TRUE(user.held) << "the screen opened";
    EXPECT_FALSE(user.hung) << "the screen ended by itself";
    EXPECT_LE(stall, 1000) << "the window waited on the frame";
    EXPECT_EQ(status, int(kExitFrameBusy));
    EXPECT_EQ(Text(prompter.messages()), kBusy.toStdString());
    ExpectBusyCaptions(prompter);
    Release();
    EXPECT_TRUE(Records(frame) == before);
}

INSTANTIATE_TEST_SUITE_P(Generations, BusyDuringCal4, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "New" : "Old"); });

// ---- controls whose write failed -----------------------------------------

enum class Failure {
    Busy,       // another program holds the frame: nothing was sent
    Unplugged,  // the write and the read back fail
    AnswerLost, // the frame took the write, its answer did not come back
};

struct ControlCase {
    const char* name;
    bool isNew;
    Failure failure;
    std::function<void(DialogOption&)> act;
};

void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

// Every control of the block as the dialog shows it.
QString Shown(DialogOption& d)
{
    QStringList out;
    for (int id : {int(DialogOption::SwapXY), int(DialogOption::FlipX), int(DialogOption::FlipY), int(DialogOption::ThinPenOff),
                   int(RadioMultiTouch), int(RadioSecond), int(RadioMouse)})
        out << QString::number(d.IsDlgButtonChecked(id));
    for (int id : {int(DialogOption::PenDown), int(DialogOption::RightClick)})
        out << QString::number(d.control<QSlider>(id)->value());
    using O = DialogOption;
    for (int id : {O::LongScaleEdit, O::LongOffsetEdit, O::ShortScaleEdit, O::ShortOffsetEdit, O::SerialScaleEdit,
                   O::UsbScaleEdit, O::SerialDiameterEdit, O::UsbDiameterEdit, O::PenDownLabel, O::RightClickLabel,
                   O::Picture})
        out << d.GetDlgItemText(id);
    return out.join(',');
}

void Click(DialogOption& d, int id) { ASSERT_TRUE(d.Click(id)); }

const ControlCase kControls[] = {
    {"FlipXNew", true, Failure::Busy, [](DialogOption& d) { Click(d, DialogOption::FlipX); }},
    {"FlipXOld", false, Failure::Busy, [](DialogOption& d) { Click(d, DialogOption::FlipX); }},
    {"ThinPenNew", true, Failure::Busy, [](DialogOption& d) { Click(d, DialogOption::ThinPenOff); }},
    {"MouseModeOld", false, Failure::Busy, [](DialogOption& d) { Click(d, RadioMouse); }},
    {"RotateNew", true, Failure::Busy, [](DialogOption& d) { Click(d, DialogOption::Rotate); }},
    {"PenDownOld", false, Failure::Busy, [](DialogOption& d) { d.SetSliderFromUser(DialogOption::PenDown, 73); }},
    {"ShortOffsetOld", false, Failure::Busy,
     [](DialogOption& d) { d.SetDlgItemText(DialogOption::ShortOffsetEdit, "2001"); }},
    {"UsbScaleNew", true, Failure::Busy, [](DialogOption& d) { d.SetDlgItemText(DialogOption::UsbScaleEdit, "77"); }},
    {"SwapXYUnplugged", true, Failure::Unplugged, [](DialogOption& d) { Click(d, DialogOption::SwapXY); }},
    {"RightClickUnplugged", false, Failure::Unplugged,
     [](DialogOption& d) { d.SetSliderFromUser(DialogOption::RightClick, 35); }},
    {"FlipXAnswerLost", true, Failure::AnswerLost, [](DialogOption& d) { Click(d, DialogOption::FlipX); }},
};

class FailedWrite : public BusyFrameBase, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(FailedWrite, ControlShowsWhatTheFrameHolds)
{
    const ControlCase& c = GetParam();
    test::EmuFrame frame(c.isNew);
    DialogOption d;
    ASSERT_TRUE(d.Create());
    const QString shown = Shown(d);
    const FrameRecords before = Records(frame);
    switch (c.failure) {
    case Failure::Busy: Hold(frame); break;
    case Failure::Unplugged: frame.Unplug(); break;
    case Failure::AnswerLost: frame.Inject(emulator::firstline::Fault::WrongAnswerCode); break;
    }
    c.act(d);
    switch (c.failure) {
    case Failure::Busy:
        EXPECT_EQ(Text(prompter.messages()), kBusy.toStdString());
        EXPECT_EQ(Shown(d).toStdString(), shown.toStdString()) << "the frame kept what it had";
        EXPECT_EQ(Requests(frame), 0u);
        Release();
        EXPECT_TRUE(Records(frame) == before);
        break;
    case Failure::Unplugged:
        EXPECT_EQ(Text(prompter.messages()),
                  std::string("The frame did not confirm the setting (error -2) and could not be read back, so it "
                              "may hold the new setting; the window shows the settings from before. Make sure the frame is "
                              "plugged in, then set it again."));
        EXPECT_EQ(Shown(d).toStdString(), shown.toStdString());
        frame.Plug();
        EXPECT_TRUE(Records(frame) == before);
        break;
    case Failure::AnswerLost: {
        // The read back tells that the frame holds the new value.
        EXPECT_EQ(Text(prompter.messages()), "");
        const uint8_t axis = Records(frame).control[153];
        EXPECT_EQ(axis & 2, 2);
        EXPECT_TRUE(d.IsDlgButtonChecked(DialogOption::FlipX));
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Controls, FailedWrite, ::testing::ValuesIn(kControls),
                         [](const auto& info) { return std::string(info.param.name); });

// The touch-off boxes of the tube viewer and the hot-key test: a write
// that did not happen leaves the box as the frame is, and says why.
struct TouchOffBox {
    const char* name;
    std::function<std::unique_ptr<ui::Dialog>()> make;
    int box;
    // What the open window does on its own while the frame is held.
    std::function<void(ui::Dialog&)> meanwhile = [](ui::Dialog&) {};
};

const TouchOffBox kTouchOffBoxes[] = {
    {"TubeViewer",
     [] {
         auto d = std::make_unique<tools::CTouch_TestDlg>(KorvaneToolsEnv());
         d->Create();
         d->KillTimer(tools::CTouch_TestDlg::ScanTimer); // no scan beside the click
         return std::unique_ptr<ui::Dialog>(std::move(d));
     },
     tools::CTouch_TestDlg::TouchOff},
    // Its scan met the held frame first (which stays open: the library keeps a busy frame).
    {"TubeViewerScanning",
     [] {
         auto d = std::make_unique<tools::CTouch_TestDlg>(KorvaneToolsEnv());
         d->Create();
         d->KillTimer(tools::CTouch_TestDlg::ScanTimer);
         return std::unique_ptr<ui::Dialog>(std::move(d));
     },
     tools::CTouch_TestDlg::TouchOff,
     [](ui::Dialog& d) { static_cast<tools::CTouch_TestDlg&>(d).OnTimer(tools::CTouch_TestDlg::ScanTimer); }},
    {"HotKeyTest",
     [] {
         auto d = std::make_unique<DlgHotkeyTest>();
         d->Create();
         return std::unique_ptr<ui::Dialog>(std::move(d));
     },
     DlgHotkeyTest::DisableTouch},
};

class TouchOff : public BusyFrameBase, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(TouchOff, BoxStaysAsTheFrameIs)
{
    const TouchOffBox& c = kTouchOffBoxes[std::get<0>(GetParam())];
    test::EmuFrame frame(std::get<1>(GetParam()));
    const auto dlg = c.make();
    ASSERT_FALSE(dlg->IsDlgButtonChecked(c.box));
    const FrameRecords before = Records(frame);
    Hold(frame);
    c.meanwhile(*dlg);
    ASSERT_TRUE(dlg->Click(c.box));
    EXPECT_FALSE(dlg->IsDlgButtonChecked(c.box)) << "the touch output is still on";
    EXPECT_EQ(Text(prompter.messages()), "The touch output could not be switched\r\n" + kBusy.toStdString());
    EXPECT_EQ(Requests(frame), 0u);
    Release();
    EXPECT_TRUE(Records(frame) == before);
}

INSTANTIATE_TEST_SUITE_P(Boxes, TouchOff, RowsAndGenerations<kTouchOffBoxes>(), RowAndGeneration<kTouchOffBoxes>);

// ---- a tool's wait for a busy frame shows that it waits -----------------

struct WaitingTool {
    const char* name;
    std::function<void(CKorvaneDlg&, const std::function<void()>& hold)> run;
};

const WaitingTool kWaitingTools[] = {
    {"Details",
     [](CKorvaneDlg& m, auto& hold) { ClickOption(m, [](auto&) { return DialogOption::WidthConfig; }, hold); }},
    {"ExportCalibration",
     [](CKorvaneDlg& m, auto& hold) { ClickOption(m, [](auto&) { return DialogOption::ExportCal; }, hold); }},
    {"ResetCalibration", [](CKorvaneDlg& m, auto& hold) { ClickOption(m, ResetButton, hold); }},
    {"ConfigExport",
     [](CKorvaneDlg& m, auto& hold) {
         CAboutDlg about(Frame(), &m);
         ASSERT_TRUE(about.Create());
         hold();
         ASSERT_TRUE(about.Click(1196));
     }},
    // Details' Write: its read of the block, then the write.
    {"DetailsWrite",
     [](CKorvaneDlg&, auto& hold) {
         tools::DialogWidthConfig d(KorvaneToolsEnv());
         d.OnInitDialog();
         hold();
         ASSERT_TRUE(d.Click(tools::DialogWidthConfig::WriteButton));
     }},
    // A setting's write, then its read back.
    {"AdvancedFlipX", [](CKorvaneDlg& m, auto& hold) { ClickOption(m, [](auto&) { return DialogOption::FlipX; }, hold); }},
    // The calibration start's read of what the frame holds, after the
    // touch switch the main window makes first.
    {"CalibrationStart",
     [](CKorvaneDlg& m, auto& hold) {
         int ended = 0;
         hold();
         (void)Tools().calibrate(m, 9, ended);
     }},
    // The import's read of the generation: from the advanced dialog, and
    // the command line's own before it.
    {"AdvancedImport",
     [](CKorvaneDlg& m, auto& hold) {
         const QTemporaryDir folder;
         const QString path = folder.filePath("in.cal");
         ASSERT_TRUE(test::WriteFile(path, test::GoodCalFile()));
         dynamic_cast<ui::RecordingPrompter&>(ui::prompter()).files.push_back(path);
         ClickOption(m, [](auto&) { return DialogOption::ImportCal; }, hold);
     }},
    {"CommandLineImport",
     [](CKorvaneDlg& m, auto& hold) {
         const QTemporaryDir folder;
         const QString path = folder.filePath("in.cal");
         ASSERT_TRUE(test::WriteFile(path, test::GoodCalFile()));
         CommandLineRun run;
         run.keepWindow = true;
         hold();
         (void)HandleCommandLine(m, {"Korvane", "-import", path.toStdString()}, run);
     }},
};

class BusyWaitSign : public BusyFrameBase, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override
    {
        ui::deviceWorker().setWaitText(nullptr);
        BusyFrameBase::TearDown();
    }
    // The main window with its first reads done and its poll stopped, so
    // that only the tool's commands reach the frame.
    static void OpenWithoutPoll(CKorvaneDlg& main)
    {
        main.OnInitDialog();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !main.DeviceBusy(); }, 20000));
        main.PollTick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !main.DeviceBusy(); }, 20000));
        main.KillTimer(0);
    }
};

// The 5-10 s wait for a frame another program holds shows the program's
// waiting box (busy bar, its text), as the main window's waits do; the wait
// itself stays on the device worker, the window repainting.
TEST_P(BusyWaitSign, TheWaitShowsTheWaitingBox)
{
    const WaitingTool& tool = kWaitingTools[GetParam()];
    test::EmuFrame frame(true);
    ui::deviceWorker().setWaitText(&WaitingForFrameText);
    CKorvaneDlg main(Frame());
    OpenWithoutPoll(main);
    ASSERT_FALSE(HasFatalFailure());
    QString seen;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QProgressDialog*>(w); box && box->isVisible() && seen.isEmpty())
                seen = box->labelText() + (box->maximum() == 0 ? " (busy bar)" : " (a figure)");
    });
    look.start(50);
    tool.run(main, [&] { Hold(frame); });
    look.stop();
    EXPECT_EQ(seen.toStdString(), "Waiting for the touch frame... (busy bar)");
    EXPECT_TRUE(prompter.messages().join(" ").contains(kBusy)) << Text(prompter.messages());
    EXPECT_EQ(Requests(frame), 0u);
}

INSTANTIATE_TEST_SUITE_P(Tools, BusyWaitSign, ::testing::Range(0, int(std::size(kWaitingTools))),
                         [](const ::testing::TestParamInfo<int>& info) { return kWaitingTools[info.param].name; });

// A main-window button pressed while the poll waits for the busy frame:
// the poll's wait is given up, so the button waits its own wait (the 5 s
// the README names) and not the rest of the poll's before it. The poll has
// ended when the button's waiting box shows.
const int kPollButtons[] = {Calibrate, HotKeys, DrawTest, Firmware};
const char* const kPollButtonNames[] = {"Calibrate", "HotKeys", "DrawTest", "Firmware"};

class BusyDuringPoll : public BusyWaitSign {};

TEST_P(BusyDuringPoll, TheButtonWaitsItsOwnWaitOnly)
{
    const int button = kPollButtons[GetParam() / 2];
    test::EmuFrame frame(GetParam() % 2 != 0);
    ui::deviceWorker().setWaitText(&WaitingForFrameText);
    CKorvaneDlg main(Frame());
    OpenWithoutPoll(main);
    ASSERT_FALSE(HasFatalFailure());
    Hold(frame);
    main.PollTick();
    ASSERT_TRUE(main.DeviceBusy()) << "the poll waits for the frame";
    int pollAtBox = -1; // the poll still queued when the button's box showed
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QProgressDialog*>(w); box && box->isVisible() && pollAtBox < 0)
                pollAtBox = main.DeviceBusy();
    });
    look.start(50);
    ASSERT_TRUE(main.Click(button));
    look.stop();
    EXPECT_EQ(pollAtBox, 0);
    EXPECT_EQ(Text(prompter.messages()), kBusy.toStdString());
    EXPECT_EQ(Requests(frame), 0u);
}

INSTANTIATE_TEST_SUITE_P(Buttons, BusyDuringPoll, ::testing::Range(0, 2 * int(std::size(kPollButtons))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kPollButtonNames[info.param / 2]) + (info.param % 2 ? "_New" : "_Old");
                         });

// The user at a waiting box: once one shows, its Cancel is pressed (or
// Escape), and then `after` runs (the other program lets the frame go).
struct WaitingBoxUser {
    WaitingBoxUser(bool escape, std::function<void()> after)
    {
        QObject::connect(&look, &QTimer::timeout, [this, escape, after = std::move(after)] {
            if (cancelled)
                return;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QProgressDialog*>(w); box && box->isVisible()) {
                    if (escape) {
                        QApplication::setActiveWindow(box); // as the user's focus on the shown box
                        QTest::keyClick(box, Qt::Key_Escape);
                    } else if (auto* button = box->findChild<QPushButton*>()) {
                        button->click();
                    } else {
                        continue; // no Cancel: the wait runs out
                    }
                    cancelled = true;
                    after();
                    return;
                }
        });
        look.start(50);
    }
    bool cancelled = false;
    QTimer look;
};

// Cancel, or Escape, on the waiting box gives the wait up: nothing reaches
// the frame, even though the other program lets it go right after, and the
// tool says the wait was cancelled, not that the frame is busy.
class BusyWaitCancel : public BusyWaitSign {};

// Every waiting tool: its Cancel holds back everything that follows,
// the advanced options' own reconnect reads included.
const int kCancelledTools[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};

TEST_P(BusyWaitCancel, NothingIsSentAndTheTextSaysCancelled)
{
    const WaitingTool& tool = kWaitingTools[kCancelledTools[GetParam() / 2]];
    const bool escape = GetParam() % 2 == 1;
    test::EmuFrame frame(true);
    ui::deviceWorker().setWaitText(&WaitingForFrameText);
    CKorvaneDlg main(Frame());
    OpenWithoutPoll(main);
    ASSERT_FALSE(HasFatalFailure());
    WaitingBoxUser user(escape, [this] { Release(); });
    tool.run(main, [&] { Hold(frame); });
    user.look.stop();
    EXPECT_TRUE(user.cancelled) << "the waiting box has no Cancel";
    const QString said = prompter.messages().join(" ");
    EXPECT_TRUE(said.contains(kWaitCancelled)) << Text(prompter.messages());
    EXPECT_FALSE(said.contains(kBusy)) << Text(prompter.messages());
    EXPECT_FALSE(said.contains("Error")) << "said as the frame's failure: " << Text(prompter.messages());
    EXPECT_EQ(Requests(frame), 0u) << "a cancelled wait sent its command";
}

INSTANTIATE_TEST_SUITE_P(Tools, BusyWaitCancel, ::testing::Range(0, 2 * int(std::size(kCancelledTools))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kWaitingTools[kCancelledTools[info.param / 2]].name) +
                                    (info.param % 2 ? "_Escape" : "_Cancel");
                         });

} // namespace

namespace {

// A window closed while its frame job waits for a frame another program
// holds: the interface thread does not wait for the frame, closing included.
struct CloseRow {
    const char* name;
    // Opens the window and leaves its job waiting for the frame hold() holds.
    std::function<std::unique_ptr<QWidget>(const std::function<void()>& hold)> open;
};

const CloseRow kCloses[] = {
    {"MainWindowPoll",
     [](const std::function<void()>& hold) {
         auto main = std::make_unique<CKorvaneDlg>(Frame());
         main->OnInitDialog();
         EXPECT_TRUE(QTest::qWaitFor([&] { return !main->DeviceBusy(); }, 20000));
         main->KillTimer(0);
         hold();
         main->PollTick();
         EXPECT_TRUE(main->DeviceBusy()) << "the poll asks the frame";
         return std::unique_ptr<QWidget>(std::move(main));
     }},
    {"DebugTextRead",
     [](const std::function<void()>& hold) {
         auto debug = std::make_unique<DialogDebugInfo>(Frame());
         debug->OnInitDialog();
         debug->KillTimer(0);
         hold();
         debug->OnTimer(0);
         EXPECT_TRUE(debug->busy()) << "the read asks the frame";
         return std::unique_ptr<QWidget>(std::move(debug));
     }},
};

class BusyAtClose : public BusyFrameBase, public ::testing::WithParamInterface<int> {};

TEST_P(BusyAtClose, TheCloseDoesNotWaitForTheFrame)
{
    test::EmuFrame frame(true);
    auto window = kCloses[GetParam()].open([&] { Hold(frame); });
    ASSERT_FALSE(HasFailure());
    QTest::qWait(300);
    const int64_t stall = tf_test::LongestStallDuring([&] { window.reset(); });
    EXPECT_LE(stall, 1000) << "the close waited " << stall << " ms for the busy frame";
}

INSTANTIATE_TEST_SUITE_P(Windows, BusyAtClose, ::testing::Range(0, int(std::size(kCloses))),
                         [](const ::testing::TestParamInfo<int>& info) { return kCloses[info.param].name; });

// The close box's Cancel (or Escape) gives the queued job's wait up:
// nothing reaches the frame, even though the other program lets it go right
// after, the window goes once the job has ended, and the text says cancelled.
class BusyAtCloseCancel : public BusyFrameBase, public ::testing::WithParamInterface<int> {};

TEST_P(BusyAtCloseCancel, NothingIsSentAndTheTextSaysCancelled)
{
    test::EmuFrame frame(true);
    auto window = kCloses[GetParam() / 2].open([&] { Hold(frame); });
    ASSERT_FALSE(HasFailure());
    WaitingBoxUser user(GetParam() % 2 == 1, [this] { Release(); });
    window.reset();
    user.look.stop();
    EXPECT_TRUE(user.cancelled) << "the close box has no Cancel";
    EXPECT_EQ(Text(prompter.messages()), kWaitCancelled.toStdString());
    EXPECT_EQ(Requests(frame), 0u) << "a cancelled wait sent its command";
}

INSTANTIATE_TEST_SUITE_P(Windows, BusyAtCloseCancel, ::testing::Range(0, 2 * int(std::size(kCloses))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kCloses[info.param / 2].name) + (info.param % 2 ? "_Escape" : "_Cancel");
                         });

} // namespace
