// The Sensors Performance view on a real X server against emulated panel
// frames, opened from the Diagnosis page: verdicts, the drawing test, logs,
// unplugging and closing. Screenshots go under the build folder.
#include <gtest/gtest.h>

#include "panel/app/AppState.h"
#include "panel/app/CDlgCalibrate.h"
#include "panel/app/CDlgView.h"
#include "panel/app/SensorViewDrawing.h"
#include "panel/app/COrvathPanelDlg.h"
#include "emulator/panel/PanelFrame.h"
#include "emulator/beamsim/FrameSynth.h"
#include "emulator/beamsim/ScanPatternBuilder.h"
#include "panel/analyzer/SensorAnalyzer.h"
#include "platform/hid/EmulatedBus.h"
#include "service/RecordingServiceControl.h"
#include "ui/RecordingPrompter.h"
#include "../../support/TestApp.h"
#include "ViewScreenshot.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

using namespace panel;
using emulator::panel::PanelFrame;
using emulator::panel::PanelFrameConfig;

namespace {

void EnsureApp()
{
    tf_test::TestApp("Brelvik");
}

QString ScreenshotPath(const QString& name) { return ViewScreenshotPath("sensors", name); }

std::shared_ptr<PanelFrame> Plug(char letter, uint8_t type)
{
    auto& bus = platform::hid::EmulatedBus::instance();
    bus.unplugAll();
    PanelFrameConfig c;
    c.serial = std::string(1, letter) + char('0' + type) + "-EMU-0042";
    c.modelLetter = letter;
    c.deviceType = type;
    // A frame of a usual size (type 9 comes in fixed sizes).
    if (type != 9) {
        c.sideA = 80;
        c.sideB = 45;
    }
    auto frame = std::make_shared<PanelFrame>(c);
    bus.plug(frame);
    return frame;
}

// Opens the view from the Diagnosis page and runs `drive` while it is open;
// drive closes it. A language command (0x8002: Chinese) is chosen from the
// window's menu first.
void WithView(const std::function<void(CDlgView&, COrvathPanelDlg&)>& drive, uint16_t languageCommand = 0)
{
    auto& bus = platform::hid::EmulatedBus::instance();
    platform::RecordingServiceControl services;
    COrvathPanelDlg dlg(bus, services);
    ASSERT_TRUE(dlg.Create());
    dlg.show();
    if (languageCommand) {
        dlg.OnLanguageCommand(languageCommand);
        QTest::qWait(50);  // the pages take it queued
    }
    auto* page = static_cast<CDlgCalibrate*>(dlg.page(PageDiagnosis));
    ASSERT_NE(page, nullptr);
    ASSERT_NE(dlg.GetSelectedEntry(), nullptr);
    bool ran = false;
    page->onViewOpened = [&](CDlgView& v) {
        ran = true;
        v.sleep = [](int) {};
        drive(v, dlg);
        if (v.isVisible())
            v.OnCancel();
    };
    ASSERT_TRUE(page->Click(diag_ids::View));
    EXPECT_TRUE(ran);
    EXPECT_EQ(page->view(), nullptr);
}

bool WaitFrames(CDlgView& v, int frames, int ms = 60000)
{
    const int start = v.framesJudged();
    return QTest::qWaitFor([&] { return v.framesJudged() >= start + frames; }, ms);
}

} // namespace

class SensorViewScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        AppState.options = 1;
        AppState.pageMask = 0xFF;
        prompter.answers.clear();
    }
    void TearDown() override { platform::hid::EmulatedBus::instance().unplugAll(); }

    ui::RecordingPrompter prompter;
    QTemporaryDir logs;
};

// Model letters of the emulated frames, by device type.
constexpr std::pair<char, int> kFrames[] = {{'K', 1}, {'W', 2}, {'S', 3}, {'K', 4}, {'H', 5}, {'K', 6}, {'K', 7}, {'K', 8}, {'K', 9}};

TEST_F(SensorViewScreen, HealthyFramesPassForEachBoundType)
{
    for (auto [letterOf, typeOf] : kFrames) {
        const char letter = letterOf;
        const int type = typeOf;
        SCOPED_TRACE(type);
        Plug(letter, uint8_t(type));
        WithView([&](CDlgView& v, COrvathPanelDlg&) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
            v.logFolder = logs.path().toStdString();
            ASSERT_TRUE(WaitFrames(v, 150));
            ASSERT_TRUE(QTest::qWaitFor([&] { return v.shownResult() == engine::TestResult::Pass; }, 20000));
            QTest::qWait(100);
            EXPECT_TRUE(v.grab().save(ScreenshotPath(QString("pass-type%1").arg(type))));
            // The picture starts 30 rows down; nothing it draws (the top
            // band's group counts first) may be cut at its upper edge.
            const QImage shown = v.shownImage();
            int cut = 0;
            for (int x = 0; x < shown.width(); ++x)
                cut += shown.pixel(x, 30) != viewcolour::ButtonFace.rgb();
            EXPECT_EQ(cut, 0);
            prompter.answers.push_back(ui::IDNO);
        });
    }
    // Closing with No wrote nothing.
    EXPECT_TRUE(QDir(logs.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(SensorViewScreen, DeadNodeFailsAndUnplugWritesTheLog)
{
    auto frame = Plug('K', 1);
    // The beams of the ninth top cell read dark in every frame.
    engine::SensorAnalyzer model;
    model.Init(1920, 1020);  // only the cells' beams are read
    const auto pattern = frame->block(CmdScanPattern);
    model.LoadDevice(nullptr, std::nullopt, pattern.data(), pattern.size());
    const auto& top = model.band(engine::BandTop);
    for (uint32_t b : top.cells[size_t(top.CellAt(8))].beams)
        frame->setDarkBeam(model.Beams()[model.beams()[b].hostBeam].index);
    WithView([&](CDlgView& v, COrvathPanelDlg& dlg) {
        v.logFolder = logs.path().toStdString();
        ASSERT_TRUE(WaitFrames(v, 200));
        ASSERT_TRUE(QTest::qWaitFor([&] { return v.shownResult() == engine::TestResult::Fail; }, 20000));
        QTest::qWait(100);
        EXPECT_TRUE(v.grab().save(ScreenshotPath("fail-dead-node")));
        // Unplugging writes the log without a question, and closing asks nothing.
        const size_t asked = prompter.shown.size();
        frame->unplug();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.entries().empty(); }, 20000));
        EXPECT_EQ(prompter.shown.size(), asked);
        EXPECT_FALSE(v.logPending());
        const std::string path = v.lastLogPath();
        ASSERT_FALSE(path.empty());
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_NE(path.find("-K1-EMU-0042"), std::string::npos) << path;
        EXPECT_NE(path.find("-FAIL.log"), std::string::npos) << path;
        QTest::qWait(300);
        EXPECT_TRUE(v.grab().save(ScreenshotPath("unplugged")));
    });
    EXPECT_EQ(prompter.messages().size(), 0);
}

// A dead node fails on every type: the PASS above is a judgement, not the
// absence of beam states.
TEST_F(SensorViewScreen, DeadNodeFailsOnEveryType)
{
    for (auto [letterOf, typeOf] : kFrames) {
        const char letter = letterOf;
        const int type = typeOf;
        SCOPED_TRACE(type);
        auto frame = Plug(letter, uint8_t(type));
        engine::SensorAnalyzer model;
        model.Init(1920, 1020);
        const auto pattern = frame->block(CmdScanPattern);
        model.LoadDevice(nullptr, std::nullopt, pattern.data(), pattern.size());
        // Two neighbouring cells: models other than K and S fail from two
        // bad cells in a row.
        const auto& top = model.band(engine::BandTop);
        for (int cell : {8, 9})
            for (uint32_t b : top.cells[size_t(top.CellAt(cell))].beams)
                frame->setDarkBeam(model.Beams()[model.beams()[b].hostBeam].index);
        WithView([&](CDlgView& v, COrvathPanelDlg&) {
            ASSERT_TRUE(WaitFrames(v, 150));
            ASSERT_TRUE(QTest::qWaitFor([&] { return v.shownResult() == engine::TestResult::Fail; }, 20000));
            if (type == 3 || type == 8) {
                QTest::qWait(100);
                EXPECT_TRUE(v.grab().save(ScreenshotPath(QString("fail-dead-node-type%1").arg(type))));
            }
            prompter.answers.push_back(ui::IDNO);
        });
    }
}

TEST_F(SensorViewScreen, SpaceTogglesTheDrawingTest)
{
    auto frame = Plug('K', 1);
    WithView([&](CDlgView& v, COrvathPanelDlg&) {
        ASSERT_TRUE(WaitFrames(v, 10));
        QTest::keyClick(&v, Qt::Key_Space);
        EXPECT_EQ(v.viewMode(), 2);
        EXPECT_EQ(frame->workMode(), 15);  // touches reported again
        const int judged = v.framesJudged();
        std::vector<ui::TouchContact> touch(1);
        touch[0].pos = QPointF(400, 300);
        touch[0].size = QSizeF(20, 20);
        v.OnTouch(touch);
        touch[0].state = ui::TouchContact::Move;
        for (int i = 1; i <= 20; ++i) {
            touch[0].pos = QPointF(400 + 20 * i, 300 + 10 * i);
            v.OnTouch(touch);
        }
        EXPECT_EQ(v.activeStrokes(), 1);
        QTest::keyClick(&v, Qt::Key_G);
        for (int i = 1; i <= 20; ++i) {
            touch[0].pos = QPointF(800 - 20 * i, 500 + 5 * i);
            v.OnTouch(touch);
        }
        QTest::qWait(100);
        EXPECT_TRUE(v.grab().save(ScreenshotPath("drawing-test")));
        QTest::qWait(200);
        EXPECT_EQ(v.framesJudged(), judged);  // the frame loop is paused
        QTest::keyClick(&v, Qt::Key_Space);
        EXPECT_EQ(v.viewMode(), 1);
        EXPECT_EQ(frame->workMode(), 9);
        EXPECT_TRUE(WaitFrames(v, 10));
        prompter.answers.push_back(ui::IDNO);
    });
    // The drawing test asks for a restart of the frame when the view closes.
    EXPECT_EQ(frame->restartCode(), 6);
}

// Left steps back through the kept frames (the live feed waits), Right steps
// forward again and past the newest frame the live feed comes back. The
// touch's tracks are drawn.
TEST_F(SensorViewScreen, ArrowKeysStepThroughTheHistory)
{
  for (const int type : {1, 7, 8}) {
    SCOPED_TRACE(type);
    auto frame = Plug('K', uint8_t(type));
    beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Typical(uint8_t(type));
    spec.a = 80;
    spec.b = 45;
    const beamsim::BuiltPattern p = beamsim::ScanPatternBuilder(spec).Build();
    const int16_t x0 = int16_t(p.touchX + p.touchWidth / 4), x1 = int16_t(p.touchX + 3 * p.touchWidth / 4);
    const int16_t y0 = int16_t(p.touchY + p.touchHeight / 3), y1 = int16_t(p.touchY + 2 * p.touchHeight / 3);
    beamsim::ScriptedTouch touch{1, int16_t(p.touchWidth / 60), {}};
    for (uint32_t t = 0; t < 120000; t += 4000)
        for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}})
            touch.path.push_back({t += 1000, x, y});
    frame->addTouch(touch);
    WithView([&](CDlgView& v, COrvathPanelDlg&) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
        ASSERT_TRUE(WaitFrames(v, 150));
        const int64_t live = v.shownFrame();
        for (int i = 0; i < 30; ++i)
            QTest::keyClick(&v, Qt::Key_Left);
        ASSERT_TRUE(QTest::qWaitFor([&] { return v.holding() && v.shownFrame() <= live - 20; }, 5000));
        QTest::qWait(100);
        const int64_t held = v.shownFrame();
        QTest::qWait(200);
        EXPECT_EQ(v.shownFrame(), held);  // the live feed waits
        // Type 8 keeps no engine snapshots: the recorded frame is shown
        // without running it through the engine again.
        EXPECT_EQ(v.showingPast(), type == 8);
        EXPECT_TRUE(v.grab().save(ScreenshotPath(type == 1 ? QString("history-step") : QString("history-step-type%1").arg(type))));
        QTest::keyClick(&v, Qt::Key_Right);
        ASSERT_TRUE(QTest::qWaitFor([&] { return v.shownFrame() == held + 1; }, 5000));
        for (int i = 0; i < 200 && v.holding(); ++i) {
            QTest::keyClick(&v, Qt::Key_Right);
            QTest::qWait(5);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !v.holding(); }, 5000));
        EXPECT_TRUE(WaitFrames(v, 20)) << "the live feed stopped: loop state " << v.frameLoopState() << ", "
                                       << v.readFailures() << " failed reads, frame " << v.shownFrame() << ", says \""
                                       << v.shownCentred().toStdString() << "\"";
        prompter.answers.push_back(ui::IDNO);
    });
  }
}

// The view in Chinese says its own lines in Chinese on every type: the
// touch count while live, the frame shown while stepping back, and on a type
// without engine snapshots (8) why no touches are shown.
TEST_F(SensorViewScreen, ChineseViewSaysItsLinesInChinese)
{
    for (const auto& frame : kFrames) {
        const int type = frame.second;
        SCOPED_TRACE(type);
        Plug(frame.first, uint8_t(type));
        WithView([&](CDlgView& v, COrvathPanelDlg&) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
            ASSERT_TRUE(WaitFrames(v, 40));
            const auto startsWith = [](const QStringList& lines, const QString& head) {
                return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(head); });
            };
            QStringList lines = v.shownLines();
            EXPECT_TRUE(startsWith(lines, QString::fromUtf8("触摸点：")) && !startsWith(lines, "Touches")) << lines.join(" | ").toStdString();
            for (int i = 0; i < 5; ++i)
                QTest::keyClick(&v, Qt::Key_Left);
            ASSERT_TRUE(QTest::qWaitFor([&] { return v.holding() && v.shownFrame() >= 0; }, 5000));
            QTest::qWait(100);
            lines = v.shownLines();
            const QRegularExpression history(QString::fromUtf8("^第\\d+帧（往前\\d+帧）$"));
            EXPECT_EQ(lines.filter(history).size(), 1) << lines.join(" | ").toStdString();
            EXPECT_FALSE(startsWith(lines, "Frame ")) << lines.join(" | ").toStdString();
            EXPECT_EQ(startsWith(lines, QString::fromUtf8("设备类型8无法显示过去的触摸点")), type == 8) << lines.join(" | ").toStdString();
            EXPECT_FALSE(startsWith(lines, "Past touches")) << lines.join(" | ").toStdString();
            if (type == 8) {
                EXPECT_TRUE(v.grab().save(ScreenshotPath("history-step-chinese-type8")));
            }
            prompter.answers.push_back(ui::IDNO);
        }, 0x8002);
    }
}

// D draws the engine's own overlay over the frame (detail 2, 3, 4, off):
// type 3's touch marks and items, type 8's labels, the strips of detail 3
// and 4.
TEST_F(SensorViewScreen, OverlayKeyShowsTheEngineOverlay)
{
    for (auto [letterOf, typeOf] : {std::pair{'S', 3}, std::pair{'K', 8}}) {
        const char letter = letterOf;
        const int type = typeOf;
        SCOPED_TRACE(type);
        auto frame = Plug(letter, uint8_t(type));
        const beamsim::BuiltPattern p = beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::EmulatedFrame(uint8_t(type), 80, 45)).Build();
        const int16_t cx = int16_t(p.touchX + p.touchWidth / 2), cy = int16_t(p.touchY + p.touchHeight / 2);
        frame->addTouch({1, int16_t(p.touchWidth / 60), {{1500, int16_t(cx - p.touchWidth / 4), cy}, {60000, int16_t(cx + p.touchWidth / 4), cy}}});
        WithView([&](CDlgView& v, COrvathPanelDlg&) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
            ASSERT_TRUE(WaitFrames(v, 120));
            const QImage plain = v.shownImage();
            for (int detail : {2, 3, 4}) {
                QTest::keyClick(&v, Qt::Key_D);
                EXPECT_EQ(v.overlayDetail(), detail);
                ASSERT_TRUE(WaitFrames(v, 10));
            }
            QTest::qWait(100);
            EXPECT_TRUE(v.grab().save(ScreenshotPath(QString("overlay-detail4-type%1").arg(type))));
            EXPECT_NE(v.shownImage(), plain);
            QTest::keyClick(&v, Qt::Key_D);
            EXPECT_EQ(v.overlayDetail(), 0);
            EXPECT_TRUE(WaitFrames(v, 10));
            prompter.answers.push_back(ui::IDNO);
        });
    }
}

// A status that misses an EM controller rings that controller's circles.
TEST_F(SensorViewScreen, MissingControllerIsRinged)
{
    auto frame = Plug('W', 1);
    std::vector<uint8_t> status = frame->block(CmdStatus);
    status.resize(60);
    status[12] = 1;  // EM found
    status[13] = 2;  // EM expected
    frame->setBlock(CmdStatus, status);
    WithView([&](CDlgView& v, COrvathPanelDlg&) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
        ASSERT_TRUE(WaitFrames(v, 30));
        QTest::qWait(100);
        const QImage shot = v.grab().toImage();
        EXPECT_TRUE(shot.save(ScreenshotPath("controller-ring")));
        int ring = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                ring += shot.pixel(x, y) == qRgb(250, 0, 0);
        EXPECT_GT(ring, 50);
        prompter.answers.push_back(ui::IDNO);
    });
}

TEST_F(SensorViewScreen, ClosesAfterSixFailedReads)
{
    auto frame = Plug('K', 1);
    WithView([&](CDlgView& v, COrvathPanelDlg&) {
        ASSERT_TRUE(WaitFrames(v, 5));
        frame->injectFault(emulator::panel::Fault::Silence, 1000000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return v.frameLoopState() == 4; }, 30000));
        EXPECT_EQ(v.readFailures(), 6);
        QTest::qWait(100);
        EXPECT_TRUE(v.grab().save(ScreenshotPath("read-failures")));
        prompter.answers.push_back(ui::IDNO);
        v.OnCancel();
        EXPECT_FALSE(v.isVisible());
    });
}

TEST_F(SensorViewScreen, DiagnosisPageDuringACapture)
{
    Plug('K', 1);
    auto& bus = platform::hid::EmulatedBus::instance();
    platform::RecordingServiceControl services;
    COrvathPanelDlg dlg(bus, services);
    ASSERT_TRUE(dlg.Create());
    dlg.show();
    auto* page = static_cast<CDlgCalibrate*>(dlg.page(PageDiagnosis));
    const auto& v = dlg.visiblePages();
    dlg.OnPageChange(int(std::find(v.begin(), v.end(), page) - v.begin()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    ASSERT_TRUE(page->Click(diag_ids::StartStop));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->frameCount() >= 1200; }, 30000));
    QTest::qWait(50);
    EXPECT_TRUE(dlg.grab().save(ScreenshotPath("diagnosis-capturing")));
    ASSERT_TRUE(page->Click(diag_ids::StartStop));
    QTest::qWait(50);
    EXPECT_TRUE(dlg.grab().save(ScreenshotPath("diagnosis-stopped")));
}
