// The whole drawing window on a real X server at 1920x1080: a mouse drag
// draws, the screenshot shows the stroke and the blue buttons, E ends it.
#include <gtest/gtest.h>

#include "DrawSettings.h"
#include "DrawTestSupport.h"
#include "J_DrawTest.h"
#include "J_DrawTest_Scene.h"
#include "J_DrawTest_View.h"
#include "J_ImageItem.h"

#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

DRAWTEST_LSAN_SUPPRESSIONS

namespace {

bool near(QColor c, QColor want, int tolerance = 40)
{
    return std::abs(c.red() - want.red()) <= tolerance && std::abs(c.green() - want.green()) <= tolerance &&
           std::abs(c.blue() - want.blue()) <= tolerance;
}

} // namespace

TEST(PelloryXvfb, DragDrawsAndKeyEEndsTheProgram)
{
    QApplication& app = testApp();
    app.setStyleSheet(embeddedStyleSheet());
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1920, 1080));

    // Mouse and touch both draw (touch mode 2).
    ASSERT_TRUE(writeDrawIniWithTouchMode(2)); // mouse and touch both draw

    J_DrawTest w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.btn_draw_clear->geometry(), QRect(745, 510, 150, 60));

    // Through the window, as the X server's events come: a drag with the button held.
    QWindow* window = w.windowHandle();
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(400, 300));
    for (int x = 420; x <= 1400; x += 20)
        QTest::mouseMove(window, QPoint(x, 300));
    for (int y = 320; y <= 800; y += 20)
        QTest::mouseMove(window, QPoint(1400, y));
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(1400, 800));
    const auto& history = w.graphicsView->scene->canvas->canvas.strokeHistory;
    ASSERT_EQ(history.size(), 1);
    EXPECT_GE(history[0].size(), 70);
    QTest::qWait(300);

    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    ASSERT_EQ(shot.size(), QSize(1920, 1080));
    const QString png = QStringLiteral(DRAWTEST_BUILD_DIR "/drawtest_xvfb_screenshot.png");
    EXPECT_TRUE(shot.save(png)) << png.toStdString();

    const QColor ink = draw::colorPalette()[0];
    int inked = 0;
    for (int x = 450; x <= 1350; x += 50)
        inked += near(shot.pixelColor(x, 300), ink) ? 1 : 0;
    // Smoothing rounds the corner; the vertical part has settled by y 500.
    for (int y = 500; y <= 750; y += 50)
        inked += near(shot.pixelColor(1400, y), ink) ? 1 : 0;
    EXPECT_EQ(inked, 19 + 6);
    EXPECT_FALSE(near(shot.pixelColor(450, 330), ink));

    const QColor blue(10, 90, 205);
    for (int x : {745, 905, 1065}) {
        EXPECT_TRUE(near(shot.pixelColor(x + 8, 540), blue, 8)) << x;
        EXPECT_TRUE(near(shot.pixelColor(x + 140, 540), blue, 8)) << x;
        EXPECT_FALSE(near(shot.pixelColor(x - 4, 540), blue, 8)) << x;
    }

    // Through the window, so it reaches whichever widget has the focus first.
    QTimer::singleShot(0, &w, [&w] { QTest::keyClick(w.windowHandle(), Qt::Key_E); });
    QTimer::singleShot(10000, &app, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(app.exec(), 0);
    EXPECT_FALSE(w.isVisible());
}
