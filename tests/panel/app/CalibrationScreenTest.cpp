// The Calibration page on a real X server: two emulated panel frames
// calibrated on two monitors by touches played through the frames, and
// screenshots of the page, the calibration window (1366x768 and
// 1920x1080) and the shortcut-icon dialog under the build folder.
#include <gtest/gtest.h>

#include "CalibrationFixture.h"

#include "panel/app/CDlgShutcutConfig.h"
#include "panel/app/CalibrationMath.h"
#include "panel/app/EmulatedTouch.h"
#include "panel/app/ShortcutIcons.h"
#include "ui/EmulatedTouch.h"

#include <QDir>
#include <QTabWidget>
#include <QTimer>

using namespace panel;
using namespace calibration_test;

namespace {

const QString kShots = QStringLiteral(BRELVIK_BUILD_DIR "/screenshots/");

bool save(QWidget& w, const QString& name)
{
    QDir().mkpath(kShots);
    return w.grab().save(kShots + name);
}

} // namespace

TEST_F(TwoFrames, CalibratesBothFramesOnTwoMonitors)
{
    CalibrationWindow::Instance().monitorSource = [] {
        return std::vector<MonitorInfo>{{1366, 0, 554, 768, 0, u"DP-2"}, {0, 0, 1366, 768, 0, u"DP-1"}};
    };
    open();
    dlg->show();
    const auto& v = dlg->visiblePages();
    dlg->OnPageChange(int(std::find(v.begin(), v.end(), page()) - v.begin()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    QTest::qWait(100);
    EXPECT_TRUE(save(*dlg, "brelvik-calibration.png"));
    EXPECT_LE(dlg->frameGeometry().width(), 1366);
    EXPECT_LE(dlg->frameGeometry().height(), 768);

    ASSERT_TRUE(page()->Click(tuning_ids::Calibrate));
    CalibrationWindow& win = CalibrationWindow::Instance();
    ASSERT_TRUE(win.IsOpen());
    QWidget* w = win.widget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(w->geometry(), QRect(0, 0, 1366, 768)); // the monitor at the origin first
    QTest::qWait(400);                                  // targets faded in
    EXPECT_TRUE(save(*w, "calibration-window-1366x768.png"));

    auto a = frameOf(*dlg->ComboEntries()[0]), b = frameOf(*dlg->ComboEntries()[1]);
    {
        const auto [ex, ey] = a->touchExtents();
        ASSERT_TRUE(press(*a, 1, ex / 4, ey / 4));
        QTest::qWait(300); // the brackets of the done target fade in
        EXPECT_TRUE(save(*w, "calibration-window-first-target-done.png"));
        ASSERT_TRUE(press(*a, 2, 3 * ex / 4, ey / 4));
        ASSERT_TRUE(press(*a, 3, ex / 4, 3 * ey / 4));
        ASSERT_TRUE(press(*a, 4, 3 * ex / 4, 3 * ey / 4));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->geometry() == QRect(1366, 0, 554, 768); }, 10000));
    ASSERT_TRUE(calibrateArea(*b, 10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a->written(CmdConfig).empty() && !b->written(CmdConfig).empty(); },
                                15000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return a->workMode() == (7 | 8) && b->workMode() == (7 | 8); }, 5000));
    EXPECT_TRUE(dlg->isVisible());

    const struct {
        PanelFrame& frame;
        int monitorX, monitorWidth;
        uint8_t monitorId;
    } expected[] = {{*a, 0, 1366, 0}, {*b, 1366, 554, 1}};
    for (const auto& e : expected) {
        const DeviceConfig c = stored(e.frame);
        EXPECT_TRUE(c.FunSettings & FunCalCoord);
        ASSERT_EQ(c.CalRectCount, 1);
        const CalRect& r = c.CalRects[0];
        EXPECT_EQ(r.MonitorId, e.monitorId);
        EXPECT_EQ(r.MonitorVirtualX, e.monitorX);
        EXPECT_EQ(r.VirtualCoordinateWidth, e.monitorWidth);
        EXPECT_EQ(r.Protocol, 5);
        EXPECT_EQ(r.StretchLeft, 0);
        // Targets at the quarter points span the frame's whole area.
        const auto [ex, ey] = e.frame.touchExtents();
        (void)ex, (void)ey;
        EXPECT_NEAR(r.TouchCoordinateX, 16383, 20);
        EXPECT_NEAR(r.TouchCoordinateY, 16383, 20);
        EXPECT_NEAR(r.TouchHorCoordinateDx, 16383, 20);
        EXPECT_NEAR(r.TouchVerCoordinateDy, 16383, 20);
        EXPECT_EQ(r.TouchHorCoordinateDy, 0);
        EXPECT_EQ(r.TouchVerCoordinateDx, 0);
    }
}

TEST_F(TwoFrames, FullScreenWindowAndShortcutDialog)
{
    // The program's own run: the main window modal, Qt's screen list (the X
    // server's 1920x1080 screen).
    dlg = std::make_unique<COrvathPanelDlg>(bus, services);
    dlg->sleep = [](int) {};
    page()->sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 10 + 1)); };
    QSize size;
    bool ranToTheEnd = false;
    dlg->Post([&] {
        ASSERT_TRUE(page()->Click(tuning_ids::Calibrate));
        QWidget* w = CalibrationWindow::Instance().widget();
        ASSERT_TRUE(w);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        EXPECT_EQ(w->size(), QSize(1920, 1080));
        QTest::qWait(400);
        EXPECT_TRUE(save(*w, "calibration-window-1920x1080.png"));
        QTest::keyClick(w, Qt::Key_Escape); // cancelled: nothing written, modes restored
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->windowOpen(); }, 10000));
        EXPECT_TRUE(dlg->isVisible());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return frames[0]->workMode() == (7 | 8) && frames[1]->workMode() == (7 | 8); }, 5000));
        EXPECT_TRUE(frames[0]->written(CmdConfig).empty());
        EXPECT_TRUE(frames[1]->written(CmdConfig).empty());

        page()->onShortcutShown = [&](CDlgShutcutConfig& d) {
            d.CheckDlgButton(shortcut_ids::Left, 1);
            d.UpdateSides();
            d.Select(shortcut_ids::Side, 0);
            d.SetDlgItemText(shortcut_ids::Count, "32");
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
            QTest::qWait(100);
            size = d.frameGeometry().size();
            EXPECT_TRUE(save(d, "shortcut-icons-dialog.png"));
            d.OnCancel();
        };
        ASSERT_TRUE(page()->Click(tuning_ids::Shortcuts));
        // Ended later by a timer: the main window's run must still be going.
        QTimer::singleShot(200, dlg.get(), [&] {
            ranToTheEnd = true;
            dlg->EndDialog(ui::IDCANCEL);
        });
    });
    dlg->DoModal();
    EXPECT_TRUE(ranToTheEnd);
    EXPECT_LE(size.width(), 1366);
    EXPECT_LE(size.height(), 768);
}

// With the mouse, the user says which frame is calibrated on which monitor:
// the keys 1-9 pick the frame for the monitor on screen.
TEST_F(TwoFrames, MouseCalibratesTwoFramesOnTwoMonitors)
{
    CalibrationWindow::Instance().monitorSource = [] {
        return std::vector<MonitorInfo>{{0, 0, 1366, 768, 0, u"DP-1"}, {1366, 0, 554, 768, 0, u"DP-2"}};
    };
    ui::EnableEmulatedTouch();
    open();
    InstallEmulatedMouseTouch(*dlg);
    dlg->show();
    ASSERT_TRUE(page()->Click(tuning_ids::Calibrate));
    QWidget* w = CalibrationWindow::Instance().widget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    auto& s = CalibrationWindow::Instance().session();
    const auto entries = dlg->ComboEntries();
    ASSERT_EQ(entries.size(), 2u);
    const auto calibrate = [&](Qt::Key frameKey) {
        QTest::keyClick(w, frameKey);
        const QRect area = w->geometry();
        for (int i = 0; i < 4; ++i) {
            const CalTarget& t = s.targets()[size_t(i)];
            const QPoint at(t.x, t.y);
            QTest::mousePress(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
            const bool taken = QTest::qWaitFor(
                [&] { return s.targetIndex() != i || s.state() != 0 || w->geometry() != area; }, 10000);
            QTest::mouseRelease(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
            ASSERT_TRUE(taken) << i;
            EXPECT_EQ(w->geometry().topLeft(), i < 3 ? area.topLeft() : w->geometry().topLeft()); // never dragged
            QTest::qWait(100);
        }
    };
    calibrate(Qt::Key_2); // the second frame of the list on the first monitor
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->geometry() == QRect(1366, 0, 554, 768); }, 10000));
    calibrate(Qt::Key_1); // the first on the second
    auto first = frameOf(*entries[0]), second = frameOf(*entries[1]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first->written(CmdConfig).empty() && !second->written(CmdConfig).empty(); },
                                15000));
    const struct {
        PanelFrame& frame;
        int monitorX, width;
    } expected[] = {{*second, 0, 1366}, {*first, 1366, 554}};
    for (const auto& e : expected) {
        const DeviceConfig c = stored(e.frame);
        ASSERT_EQ(c.CalRectCount, 1);
        const CalRect& r = c.CalRects[0];
        EXPECT_EQ(r.MonitorVirtualX, e.monitorX);
        // The raw frame spans the 1920 x 1080 desktop, the area only part of it.
        EXPECT_NEAR(r.TouchHorCoordinateDx, 16383 * e.width / 1920, 100);
        EXPECT_NEAR(r.TouchVerCoordinateDy, 16383 * 768 / 1080, 100);
        EXPECT_NEAR(r.TouchCoordinateX, 32767 * (e.monitorX + e.width / 2) / 1920, 100);
    }
    platform::hid::EmulatedBus::instance().setContactChooser(nullptr);
}

TEST(CalibrationMouseFrame, MonitorsTakeTheFramesInTurnUnlessPicked)
{
    const struct {
        int area, picked, frames, expected;
    } cases[] = {{0, -1, 2, 0}, {1, -1, 2, 1}, {2, -1, 2, 0}, {0, 1, 2, 1}, {1, 0, 2, 0}, {0, 5, 2, 0}, {0, -1, 0, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(CalibrationMouseFrame(c.area, c.picked, c.frames), c.expected) << c.area << " " << c.picked;
}

// The icon strip's two ends pressed with the mouse on the progress window:
// the side is calibrated, and OK saves the icons into the frame.
TEST_F(TwoFrames, ShortcutIconsCalibratedAndSavedWithTheMouse)
{
    // A left strip of four icons, configured and saved but never calibrated.
    storeLeftStrip();
    ui::EnableEmulatedTouch();
    open();
    InstallEmulatedMouseTouch(*dlg);
    dlg->show();
    select(0);
    auto f = frameOf(*dlg->GetSelectedEntry());
    EXPECT_TRUE(calibrateIconsAndSave([](CDlgShutcutProgress& p) {
        const QPoint ends[] = {{12, p.height() / 2}, {p.width() - 12, p.height() / 2}};
        for (const QPoint& at : ends) {
            const QString prompt = p.GetDlgItemText(CDlgShutcutProgress::Prompt);
            QTest::mousePress(p.windowHandle(), Qt::LeftButton, {}, at);
            // Held until the bar is full and the next prompt shows.
            const bool taken =
                QTest::qWaitFor([&] { return p.GetDlgItemText(CDlgShutcutProgress::Prompt) != prompt; }, 5000);
            QTest::mouseRelease(p.windowHandle(), Qt::LeftButton, {}, at);
            ASSERT_TRUE(taken) << prompt.toStdString();
            QTest::qWait(100);
        }
    }));
    ASSERT_FALSE(f->written(CmdConfig).empty()) << "saved";
    for (const auto& m : prompter.shown)
        EXPECT_NE(m.text, QString("Icon positions are not calibrated, please click calibration button."));
    const DeviceConfig saved = stored(*f);
    const ButtonRect& r = saved.ButtonRects[0];
    EXPECT_NE(r.TouchHorCoordinateDx | r.TouchHorCoordinateDy | r.TouchVerCoordinateDx | r.TouchVerCoordinateDy, 0);
    platform::hid::EmulatedBus::instance().setContactChooser(nullptr);
}
