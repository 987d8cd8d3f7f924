// Brelvik's windows on the screen size the test runs at (1920x1080 and
// 1366x768), in each of its languages: the main window on every page, the
// progress box, the QR code and the serial-number box fit the screen with
// no blank button and no cut text; screenshots under <build>/screenshots/<size>/.
#include "../../support/DialogFit.h"
#include "panel/app/AppState.h"
#include "panel/app/CDlgProgress.h"
#include "panel/app/COrvathPanelDlg.h"
#include "panel/app/CQRCodeDlg.h"
#include "panel/app/LangStrings.h"
#include "panel/dialogs/CConfigSI.h"
#include "platform/hid/EmulatedBus.h"
#include "service/RecordingServiceControl.h"
#include "ShownBrelvik.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace panel;

namespace {

void Check(QWidget& w, const QString& name)
{
    for (const std::string& p : tf_test::DialogProblems(w))
        ADD_FAILURE() << name.toStdString() << ": " << p;
    EXPECT_TRUE(tf_test::SaveScreenshot(w, BRELVIK_BUILD_DIR, name));
}

} // namespace

TEST(BrelvikWindows, FitTheScreenInEveryLanguage)
{
    test::ShownBrelvik shown;
    ASSERT_EQ(shown.plugged, 1);
    ASSERT_TRUE(shown.created);
    COrvathPanelDlg& dlg = shown.dlg;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QTest::qWait(300);
    for (const auto& row : kLanguageTable) {
        dlg.OnLanguageCommand(row.commandId);
        const QString language = QString::number(row.langId, 16);
        const auto& v = dlg.visiblePages();
        for (size_t i = 0; i < v.size(); ++i) {
            dlg.OnPageChange(int(i));
            QTest::qWait(80);
            Check(dlg, QString("brelvik-page%1-%2").arg(i).arg(language));
        }
        // The batch box with its longest message.
        AppState.language = row.langId;
        CDlgProgress progress;
        progress.batch = 1;
        progress.Create();
        progress.Done(GetLangString(193, row.langId));
        static_cast<QWidget&>(progress).show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&progress));
        QTest::qWait(50);
        Check(progress, "brelvik-progress-" + language);
        progress.hide();
    }
    CQRCodeDlg qr(&dlg);
    ASSERT_TRUE(qr.SetText(u"S5-left 20240307"));
    ASSERT_TRUE(qr.Create());
    qr.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&qr));
    Check(qr, "brelvik-qr");
    qr.hide();
    CConfigSI si(&dlg);
    si.Create();
    si.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&si));
    Check(si, "brelvik-serial");
    si.hide();
    dlg.hide();
}
