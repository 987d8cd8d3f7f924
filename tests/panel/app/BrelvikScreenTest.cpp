// Brelvik on a real X server: the main window on the Status page and the
// QR code of the emulated frame, saved as PNG under the build folder.
#include <gtest/gtest.h>

#include "panel/app/AppState.h"
#include "panel/app/CDlgStatue.h"
#include "panel/app/COrvathPanelDlg.h"
#include "panel/app/CQRCodeDlg.h"
#include "platform/hid/EmulatedBus.h"
#include "service/RecordingServiceControl.h"
#include "ShownBrelvik.h"
#include "../../support/TestApp.h"
#include "../../support/XWindows.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QTest>

#include <cstdlib>

using namespace panel;

TEST(BrelvikScreen, MainWindowAndQrCode)
{
    test::ShownBrelvik shown;
    ASSERT_EQ(shown.plugged, 1);
    ASSERT_TRUE(shown.created);
    COrvathPanelDlg& dlg = shown.dlg;
    auto* status = static_cast<CDlgStatue*>(dlg.page(PageStatus));
    const auto& v = dlg.visiblePages();
    dlg.OnPageChange(int(std::find(v.begin(), v.end(), status) - v.begin()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !status->GetDlgItemText(status_ids::Text).isEmpty(); }, 10000));
    QTest::qWait(200);

    QDir().mkpath(BRELVIK_BUILD_DIR "/screenshots");
    EXPECT_TRUE(dlg.grab().save(BRELVIK_BUILD_DIR "/screenshots/brelvik-status.png"));

    for (auto [page, file] : {std::pair{PageConfiguration, "brelvik-configuration.png"},
                              std::pair{PageAdvanced, "brelvik-advanced.png"}, std::pair{PageDiagnosis, "brelvik-diagnosis.png"}}) {
        dlg.OnPageChange(int(std::find(v.begin(), v.end(), dlg.page(page)) - v.begin()));
        QTest::qWait(100);
        EXPECT_TRUE(dlg.grab().save(QString(BRELVIK_BUILD_DIR "/screenshots/") + file));
    }

    CQRCodeDlg qr(&dlg);
    ASSERT_TRUE(qr.SetText(status->codeString()));
    ASSERT_TRUE(qr.Create());
    const QImage image = qr.image();
    const int side = (qr.symbol()->width + 4) * 8;
    EXPECT_EQ(image.size(), QSize(side, side));
    // The quiet zone is white, the finder pattern's corner black.
    EXPECT_EQ(image.pixel(15, 15), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(17, 17), qRgb(0, 0, 0));
    EXPECT_TRUE(image.save(BRELVIK_BUILD_DIR "/screenshots/brelvik-qr.png"));
    for (int i = 0; i < 5; ++i)
        qr.OnDoubleClick();
    EXPECT_EQ(qr.moduleSize(), 8);
    platform::hid::EmulatedBus::instance().unplugAll();
}

namespace {

// The X server's top-level windows, bottom to top, with their titles.
QStringList StackedTitles()
{
    QStringList out;
    for (const std::string& t : tf_test::MappedWindowTitles())
        out << QString::fromStdString(t);
    return out;
}

} // namespace

// A second start brings the running copy's window to the front, prints
// nothing and ends; the first goes on.
TEST(BrelvikScreen, SecondStartFrontsTheFirstAndPrintsNothing)
{
    tf_test::TestApp("Brelvik");
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("TOUCHFRAME_RUNTIME_DIR", runtime.path());
    env.insert("TOUCHFRAME_EMULATE", "panel:S5-left");
    env.insert("QT_QPA_PLATFORM", "xcb");
    // Leak checks of a program killed on purpose say nothing here.
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    QProcess first, second;
    first.setProcessEnvironment(env);
    second.setProcessEnvironment(env);
    first.start(QStringLiteral(BRELVIK_BIN_DIR "/Brelvik"), QStringList());
    ASSERT_TRUE(first.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(runtime.path() + "/OrvathPanelV7.instance"); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([] { return StackedTitles().contains("Brelvik"); }, 10000));
    // Another window over it, as the user's other programs are.
    QWidget cover;
    cover.setWindowTitle("Cover");
    cover.setGeometry(QGuiApplication::primaryScreen()->geometry());
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    cover.raise();
    ASSERT_TRUE(QTest::qWaitFor([] { return StackedTitles().value(StackedTitles().size() - 1) == "Cover"; }, 5000));

    second.start(QStringLiteral(BRELVIK_BIN_DIR "/Brelvik"), QStringList());
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardError(), QByteArray());
    EXPECT_EQ(second.readAllStandardOutput(), QByteArray());
    // The first copy came to the front and goes on running.
    EXPECT_TRUE(QTest::qWaitFor([] { return StackedTitles().value(StackedTitles().size() - 1) == "Brelvik"; }, 5000))
        << StackedTitles().join(", ").toStdString();
    EXPECT_FALSE(first.waitForFinished(1000));
    EXPECT_EQ(first.state(), QProcess::Running);
    cover.hide();
    first.terminate();
    if (!first.waitForFinished(5000))
        first.kill();
    first.waitForFinished(2000);
}
