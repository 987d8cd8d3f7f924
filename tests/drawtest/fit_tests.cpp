// Pellory's settings, threshold and colour windows on the screen size the
// test runs at (1920x1080 and 1366x768), in English and Chinese: they fit,
// nothing overlaps and no text is cut; screenshots under
// <build>/screenshots/<size>/.
#include "../support/DialogFit.h"
#include "DrawSettings.h"
#include "DrawTestSupport.h"
#include "J_DrawTest_ColorDlg.h"
#include "J_DrawTest_ThresholdDlg.h"
#include "J_DrawTest_setView.h"
#include "J_DrawTest.h"
#include "J_DrawTest_Scene.h"
#include "J_DrawTest_View.h"
#include "J_ImageItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QScreen>
#include <QTest>
#include <QTranslator>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

DRAWTEST_LSAN_SUPPRESSIONS

namespace {

void Check(QWidget& w, const QString& name)
{
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(50);
    for (const std::string& p : tf_test::DialogProblems(w))
        ADD_FAILURE() << name.toStdString() << ": " << p;
    // Panels of the full-screen settings window: each shows all it holds.
    for (QWidget* c : w.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (c->isVisible() && c->layout() && c->height() + 1 < c->minimumSizeHint().height())
            ADD_FAILURE() << name.toStdString() << ": " << c->objectName().toStdString() << " squashed: "
                          << c->height() << " of " << c->minimumSizeHint().height() << " px";
    EXPECT_TRUE(tf_test::SaveScreenshot(w, DRAWTEST_BUILD_DIR, name));
    w.hide();
}

} // namespace

TEST(PelloryWindows, FitTheScreenInBothLanguages)
{
    QApplication& app = testApp();
    app.setStyleSheet(embeddedStyleSheet());
    draw::setScreenValues(QGuiApplication::primaryScreen()->virtualGeometry());
    for (const char* language : {"en", "zh_CN"}) {
        QTranslator translator;
        if (QString(language) == "zh_CN") {
            // Built only where lrelease is installed.
            if (!translator.load(QString(DRAWTEST_BIN_DIR "/Resources/draw_zh_CN.qm")))
                continue;
            QCoreApplication::installTranslator(&translator);
        }
        {
            J_DrawTest_setView settings;
            Check(settings, QString("pellory-settings-") + language);
        }
        {
            J_DrawTest_ThresholdDlg threshold;
            Check(threshold, QString("pellory-threshold-") + language);
        }
        {
            J_DrawTest_ColorDlg colour(Qt::red, 0);
            Check(colour, QString("pellory-colour-") + language);
        }
        QCoreApplication::removeTranslator(&translator);
    }
}

// The drawing window on the screen it opens on: exactly the screen's size
// (it was 10 pixels wider), and a mouse drag draws up to where the button is
// let go, smoothing on as shipped.
TEST(PelloryWindows, DrawingWindowIsTheScreenAndStrokesReachTheLiftOffPoint)
{
    QApplication& app = testApp();
    app.setStyleSheet(embeddedStyleSheet());
    ASSERT_TRUE(writeDrawIniWithTouchMode(2)); // mouse and touch both draw
    J_DrawTest w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(w.frameGeometry(), screen);
    ASSERT_TRUE(draw::smoothFlag);

    QWindow* window = w.windowHandle();
    const int y = screen.height() / 4;
    const QPoint lift(screen.width() * 3 / 4, y);
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(100, y));
    for (int x = 120; x <= lift.x(); x += 20)
        QTest::mouseMove(window, QPoint(x, y));
    QTest::mouseRelease(window, Qt::LeftButton, {}, lift);
    const auto& history = w.graphicsView->scene->canvas->canvas.strokeHistory;
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].last(), QPointF(lift));
    QTest::qWait(200);
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QColor ink = draw::colorPalette()[0];
    const QColor at = shot.pixelColor(lift.x() - 3, y);
    EXPECT_LT(std::abs(at.red() - ink.red()) + std::abs(at.green() - ink.green()) + std::abs(at.blue() - ink.blue()), 90)
        << "no ink just before the lift-off point";
    const QString dir = QStringLiteral(DRAWTEST_BUILD_DIR "/screenshots/") + tf_test::ScreenName();
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + "/pellory-drawing.png"));
    w.hide();
}
