// Pellory on two screens joined by Xinerama, 1366x768 with 1024x768 to its
// right, as a frame on a second monitor has it: the window covers the whole
// desktop (no wider), and with emulated frames a real pointer drag on the
// second screen draws in Touch mode, the shipped default.
#include <gtest/gtest.h>

#include "DrawSettings.h"
#include "DrawTestSupport.h"
#include "J_DrawTest.h"
#include "J_DrawTest_Scene.h"
#include "J_DrawTest_View.h"
#include "J_ImageItem.h"
#include "../support/XTestPointer.h"

#include <QDir>
#include <QScreen>
#include <QTest>

DRAWTEST_LSAN_SUPPRESSIONS

TEST(PelloryTwoScreens, WindowCoversTheDesktopAndTheMouseDrawsOnTheSecondScreen)
{
    qputenv("TOUCHFRAME_EMULATE", "new:Lindquay-70"); // as Korvane passes it on
    QApplication& app = testApp();
    app.setStyleSheet(embeddedStyleSheet());
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    ASSERT_EQ(QGuiApplication::screens()[1]->geometry(), QRect(1366, 0, 1024, 768));
    ASSERT_TRUE(writeDrawIniWithTouchMode(1));

    J_DrawTest w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QRect desktop(0, 0, 2390, 768);
    EXPECT_EQ(w.frameGeometry(), desktop);
    EXPECT_EQ(w.graphicsView->geometry(), desktop);
    ASSERT_EQ(draw::touchMode, 1);

    tf_test::XTestPointer pointer;
    ASSERT_TRUE(pointer.ok());
    const int y = 300;
    const int from = 1366 + 100, to = 1366 + 900;
    ASSERT_TRUE(pointer.press(from, y));
    for (int x = from + 20; x <= to; x += 20) {
        ASSERT_TRUE(pointer.move(x, y));
        QTest::qWait(2);
    }
    ASSERT_TRUE(pointer.release(to, y));
    const auto& history = w.graphicsView->scene->canvas->canvas.strokeHistory;
    ASSERT_TRUE(QTest::qWaitFor([&] { return history.size() == 1; }, 10000)) << "the drag drew nothing";
    EXPECT_EQ(history[0].first(), QPointF(from, y));
    EXPECT_EQ(history[0].last(), QPointF(to, y));

    QTest::qWait(300);
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, desktop.width(), desktop.height()).toImage();
    ASSERT_EQ(shot.size(), desktop.size());
    const QString png = QStringLiteral(DRAWTEST_BUILD_DIR "/screenshots/pellory-two-screens.png");
    QDir().mkpath(QFileInfo(png).absolutePath());
    EXPECT_TRUE(shot.save(png)) << png.toStdString();
    const QColor ink = draw::colorPalette()[0];
    int inked = 0;
    for (int x = from + 50; x <= to - 50; x += 50) {
        const QColor at = shot.pixelColor(x, y);
        inked += std::abs(at.red() - ink.red()) + std::abs(at.green() - ink.green()) + std::abs(at.blue() - ink.blue()) < 90;
    }
    EXPECT_EQ(inked, 15) << "ink along the stroke on the second screen";
    w.hide();
}
