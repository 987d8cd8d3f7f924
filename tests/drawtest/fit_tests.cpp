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
