// Brelvik's calibration on the monitors as the X server lists them: two
// Xvfb screens joined by Xinerama (Xvfb stacks both at the origin), and the
// two emulated panel frames that TOUCHFRAME_EMULATE lists, each calibrated
// on one monitor by touches played through it.
#include <gtest/gtest.h>

#include "CalibrationFixture.h"

#include <QScreen>
#include <QWindow>

using namespace panel;
using namespace calibration_test;

namespace {

class XineramaFrames : public TwoFrames {
protected:
    void SetUp() override
    {
        app();
        ASSERT_NE(std::getenv("TOUCHFRAME_EMULATE"), nullptr);
        // The program's own start: the frames come from the variable.
        ASSERT_EQ(&platform::hid::defaultBackend(), &bus);
        for (const auto& info : bus.enumerate())
            frames.push_back(std::dynamic_pointer_cast<PanelFrame>(bus.find(info.path)));
        ASSERT_EQ(frames.size(), 2u);
    }
    void TearDown() override
    {
        dlg.reset();
        CalibrationWindow::Instance().placeOnOutput = nullptr;
    }
    void startCalibration()
    {
        open();
        dlg->show();
        ASSERT_TRUE(page()->Click(tuning_ids::Calibrate));
        ASSERT_TRUE(CalibrationWindow::Instance().IsOpen());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(CalibrationWindow::Instance().widget()));
    }
};

} // namespace

TEST_F(XineramaFrames, QtListsBothScreensAndEachFrameCalibratesOne)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const auto monitors = CalibrationWindow::ScreenMonitors();
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(QRect(monitors[0].x, monitors[0].y, monitors[0].width, monitors[0].height), QRect(0, 0, 1920, 1080));
    EXPECT_EQ(QRect(monitors[1].x, monitors[1].y, monitors[1].width, monitors[1].height), QRect(0, 0, 1366, 768));
    EXPECT_EQ(monitors[0].rotation, 0); // no RandR: nothing is turned

    startCalibration();
    QWidget* w = CalibrationWindow::Instance().widget();
    EXPECT_EQ(w->geometry(), QRect(0, 0, 1920, 1080));
    auto a = frameOf(*dlg->ComboEntries()[0]), b = frameOf(*dlg->ComboEntries()[1]);
    ASSERT_TRUE(a && b && a != b);
    ASSERT_TRUE(calibrateArea(*a, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->geometry() == QRect(0, 0, 1366, 768); }, 10000));
    ASSERT_TRUE(calibrateArea(*b, 10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a->written(CmdConfig).empty() && !b->written(CmdConfig).empty(); },
                                15000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return a->workMode() == (7 | 8) && b->workMode() == (7 | 8); }, 5000));

    const struct {
        PanelFrame& frame;
        QRect area;
    } expected[] = {{*a, QRect(0, 0, 1920, 1080)}, {*b, QRect(0, 0, 1366, 768)}};
    for (const auto& e : expected) {
        const DeviceConfig c = stored(e.frame);
        EXPECT_TRUE(c.FunSettings & FunCalCoord);
        ASSERT_EQ(c.CalRectCount, 1);
        const CalRect& r = c.CalRects[0];
        EXPECT_EQ(QRect(r.VirtualCoordrdinateX, r.VirtualCoordrdinateY, r.VirtualCoordinateWidth,
                        r.VirtualCoordinateHeight),
                  e.area);
        EXPECT_EQ(r.MonitorRotate, 0);
        // Targets at the quarter points span the frame's whole area.
        EXPECT_NEAR(r.TouchHorCoordinateDx, 16383, 20);
        EXPECT_NEAR(r.TouchVerCoordinateDy, 16383, 20);
    }
}

// The Wayland placement, forced on X: each area full screen on its own output.
TEST_F(XineramaFrames, EachAreaGoesFullScreenOnItsOutput)
{
    CalibrationWindow::Instance().placeOnOutput = [] { return true; };
    const auto screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    startCalibration();
    QWidget* w = CalibrationWindow::Instance().widget();
    ASSERT_TRUE(w->windowHandle());
    EXPECT_EQ(w->windowHandle()->screen(), screens[0]);
    EXPECT_TRUE(w->isFullScreen());
    auto a = frameOf(*dlg->ComboEntries()[0]);
    ASSERT_TRUE(calibrateArea(*a, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->windowHandle()->screen() == screens[1]; }, 10000));
    EXPECT_TRUE(w->isFullScreen());
    EXPECT_EQ(CalibrationWindow::Instance().session().width(), 1366);
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->windowOpen(); }, 10000));
}

TEST(CalibrationOutput, AreaToOutput)
{
    const std::vector<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(0, 0, 1366, 768), QRect(1920, 0, 800, 600)};
    EXPECT_EQ(CalibrationWindow::OutputForArea(screens, QRect(0, 0, 1366, 768)), 1);   // the equal one first
    EXPECT_EQ(CalibrationWindow::OutputForArea(screens, QRect(0, 0, 1920, 1080)), 0);
    EXPECT_EQ(CalibrationWindow::OutputForArea(screens, QRect(2000, 100, 300, 300)), 2); // holds the centre
    EXPECT_EQ(CalibrationWindow::OutputForArea(screens, QRect(9000, 0, 10, 10)), 0);
    EXPECT_EQ(CalibrationWindow::OutputForArea({}, QRect(0, 0, 10, 10)), -1);
}
