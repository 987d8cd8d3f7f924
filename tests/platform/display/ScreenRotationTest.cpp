// Both programs read a monitor's turn from the display server (RandR under
// X11), not from Qt's orientation, which Qt 5 reads wrong there. Runs on
// Xvfb: its RandR is queried for real, and a turned monitor is injected
// as RandR would list it.
#include <gtest/gtest.h>

#include "DialogCal.h"
#include "panel/app/CalibrationWindow.h"
#include "platform/display/ScreenRotation.h"
#include "../../support/TestApp.h"

#include <QApplication>
#include <QScreen>

using namespace platform::display;

namespace {

QApplication& app()
{
    QApplication* a = &tf_test::TestApp("rotation");
    return *a;
}

} // namespace

TEST(ScreenRotation, XvfbRandrListsTheScreenUnturned)
{
    app();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const QScreen* s = QGuiApplication::primaryScreen();
    const auto outputs = QueryRandrOutputs();
    ASSERT_FALSE(outputs.empty());
    const QRect g = s->geometry();
    EXPECT_EQ(MatchOutputRotation(s->name().toStdString(), g.x(), g.y(), g.width(), g.height(), outputs), 0);
    EXPECT_EQ(ScreenRotationDegrees(s), 0);
}

TEST(ScreenRotation, BothProgramsTakeTheTurnFromRandr)
{
    app();
    const QScreen* s = QGuiApplication::primaryScreen();
    const QRect g = s->geometry();
    const struct {
        uint16_t bits;
        int degrees;
    } cases[] = {{RandrRotate0, 0},
                 {RandrRotate90, 90},
                 {RandrRotate180, 180},
                 {RandrRotate270, 270},
                 {RandrRotate90 | RandrReflectX, 90}};
    for (const auto& c : cases) {
        for (const bool byName : {true, false}) {
            SCOPED_TRACE(std::to_string(c.degrees) + (byName ? " by name" : " by geometry"));
            const std::string name = byName ? s->name().toStdString() : "HDMI-7";
            SetRandrOutputSource([&] {
                return std::vector<RandrOutput>{{"DP-9", 5000, 0, 640, 480, RandrRotate180},
                                                {name, g.x(), g.y(), g.width(), g.height(), c.bits}};
            });
            EXPECT_EQ(korvane::PrimaryDisplayOrientation(), c.degrees / 90);
            const auto monitors = panel::CalibrationWindow::ScreenMonitors();
            ASSERT_EQ(monitors.size(), 1u);
            EXPECT_EQ(monitors[0].rotation, c.degrees);
        }
    }
    // No output shows the screen: unturned.
    SetRandrOutputSource([] { return std::vector<RandrOutput>{{"DP-9", 5000, 0, 640, 480, RandrRotate90}}; });
    EXPECT_EQ(korvane::PrimaryDisplayOrientation(), 0);
    SetRandrOutputSource(nullptr);
}
