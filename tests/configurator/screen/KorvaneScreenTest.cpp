// Korvane against an emulated frame on a real X server: the information
// text, unplugging and plugging the frame, the user store, a screenshot,
// and a second start of the program.
#include <gtest/gtest.h>

#include "../../support/OffInterfaceThread.h"
#include "CKorvaneDlg.h"
#include "DialogIndivdualStore.h"
#include "MainWindowText.h"
#include "QuennetFrame.h"
#include "UiSettings.h"
#include "platform/hid/EmulatedBus.h"
#include "KorvaneFolder.h"
#include "KorvaneStartup.h"
#include "../../support/XWindows.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <sys/stat.h>

using namespace korvane;

namespace {

class KorvaneScreen : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.dir.isValid()); }

    test::KorvaneFolder folder;
    std::unique_ptr<UiSettings>& settings = folder.settings;
};

TEST_F(KorvaneScreen, InformationTextFollowsTheFrame)
{
    ASSERT_TRUE(settings->TranslationsAvailable());
    CKorvaneDlg dlg(Frame());
    dlg.Create();
    dlg.show();
    auto text = [&] { return dlg.GetDlgItemText(main_ids::Info); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return text().startsWith("VID:"); }, 5000)) << text().toStdString();
    const QString shown = text();
    EXPECT_TRUE(shown.contains(QString::fromUtf8("固件版本:\r "))) << shown.toStdString();
    // The emulated frame carries a factory serial in its store: the user layout.
    EXPECT_TRUE(shown.startsWith("VID:1FF7,PID:0013\r")) << shown.toStdString();
    EXPECT_TRUE(dlg.IsControlEnabled(main_ids::Calibrate));

    QDir().mkpath(KORVANE_BUILD_DIR "/screenshots");
    EXPECT_TRUE(dlg.grab().save(KORVANE_BUILD_DIR "/screenshots/korvane-main.png"));

    // The loss shows within a second: two ticks of the 500 ms poll, counted
    // rather than timed, as a loaded machine stretches any wall-clock wait.
    auto& bus = platform::hid::EmulatedBus::instance();
    dlg.KillTimer(0);
    bus.unplugAll();
    int ticks = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.DeviceBusy(); }, 20000));
    while (ticks < 2 && text() != QString::fromUtf8("设备未连接")) {
        dlg.PollTick(); // on the device worker: wait for its result
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.DeviceBusy(); }, 20000));
        ++ticks;
    }
    EXPECT_EQ(text(), QString::fromUtf8("设备未连接")) << "after " << ticks << " ticks";
    EXPECT_FALSE(dlg.IsControlEnabled(main_ids::Calibrate));
    dlg.SetTimer(0, 500);

    std::string error;
    ASSERT_EQ(platform::hid::plugFromList(bus, "new:Lindquay-70", error), 1) << error;
    ASSERT_TRUE(QTest::qWaitFor([&] { return text() == shown; }, 5000)) << text().toStdString();
    dlg.KillTimer(0);
    dlg.hide();
}

TEST_F(KorvaneScreen, StoreEditorWritesTheFrame)
{
    DialogIndivdualStore store(Frame());
    store.Create();
    store.show();
    store.OnTimer(0);
    auto* edit = store.control<QPlainTextEdit>(1019);
    edit->selectAll();
    edit->insertPlainText(QString::fromUtf8("AB12345678 123456789012345 红外"));
    std::array<uint8_t, AnswerBufferSize> buf{};
    ASSERT_EQ(test_support::OffInterfaceThread([&] { return Frame().GetStore(buf); }), 0);
    const std::string stored(reinterpret_cast<const char*>(buf.data()));
    EXPECT_EQ(stored, "AB12345678 123456789012345 \xBA\xEC\xCD\xE2") << "GBK in the frame";
    store.hide();
}

TEST_F(KorvaneScreen, SecondStartEndsAndLeavesTheFirst)
{
    QTemporaryDir runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TOUCHFRAME_EMULATE", "new:Lindquay-70");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("TOUCHFRAME_RUNTIME_DIR", runtime.path());
    env.insert("XDG_CONFIG_HOME", runtime.path() + "/config");
    env.insert("LC_ALL", "C");
    QProcess first, second;
    first.setProcessEnvironment(env);
    second.setProcessEnvironment(env);
    first.start(KORVANE_BIN_DIR "/Korvane", QStringList());
    ASSERT_TRUE(first.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(runtime.path() + "/Korvane.instance"); }, 15000));
    second.start(KORVANE_BIN_DIR "/Korvane", QStringList());
    ASSERT_TRUE(second.waitForFinished(15000)) << "the second start ends by itself";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    EXPECT_TRUE(first.waitForFinished(10000));
}

// Files Korvane reads at start hold no start when they are FIFOs: the window
// comes up against an emulated frame and the refused file is named (a FIFO
// protocol-constants.txt blocked before the window; a FIFO translation file
// silently gave the built-in Chinese texts, a FIFO settings file the
// defaults).
TEST_F(KorvaneScreen, FifoFilesBesideTheProgramHoldNoStart)
{
    for (const char* file : {"protocol-constants.txt", "Resources/Touch_UI_Language.ini", "Korvane_SwConfig.ini"}) {
        SCOPED_TRACE(file);
        // The program folder again as hard links (the build's file system),
        // so the program runs from a folder of the test's own.
        QTemporaryDir farm(KORVANE_BUILD_DIR "/korvane-start-XXXXXX");
        ASSERT_TRUE(farm.isValid());
        const QString bin = farm.path() + "/bin";
        ASSERT_EQ(QProcess::execute("cp", {"-al", KORVANE_BIN_DIR, bin}), 0);
        const QString fifo = bin + "/" + file;
        QFile::remove(fifo);
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        ASSERT_TRUE(QDir().mkpath(farm.path() + "/run"));
        QFile::setPermissions(farm.path() + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TOUCHFRAME_EMULATE", "new:Lindquay-70");
        env.insert("XDG_RUNTIME_DIR", farm.path() + "/run");
        env.insert("TOUCHFRAME_RUNTIME_DIR", farm.path() + "/run");
        env.insert("XDG_CONFIG_HOME", farm.path() + "/config");
        env.insert("LC_ALL", "C");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        QProcess korvane;
        korvane.setProcessEnvironment(env);
        korvane.start(bin + "/Korvane", QStringList());
        ASSERT_TRUE(korvane.waitForStarted(5000));
        const bool shown = QTest::qWaitFor([] { return tf_test::WindowTitledShown(AppVersionText); }, 30000);
        if (QString(file).endsWith(".ini")) {
            // The refusal is said in a box of its own, over the window.
            EXPECT_TRUE(QTest::qWaitFor([] { return tf_test::WindowTitledShown("Korvane"); }, 10000));
            QTest::qWait(300);
            QDir().mkpath(KORVANE_BUILD_DIR "/screenshots");
            EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
                QString(KORVANE_BUILD_DIR "/screenshots/korvane-refused-%1.png").arg(QFileInfo(file).baseName())));
        }
        korvane.kill();
        EXPECT_TRUE(korvane.waitForFinished(10000));
        EXPECT_TRUE(shown) << "no window: the start stopped at the FIFO";
        const QByteArray told = korvane.readAllStandardError();
        EXPECT_TRUE(told.contains(QFile::encodeName(fifo))) << told.toStdString();
        // Said once, though Halvern, Quennet and the program each load it.
        if (!QString(file).endsWith(".ini")) {
            EXPECT_EQ(told.count(QFile::encodeName(fifo) + ":"), 1) << told.toStdString();
        }
    }
}

} // namespace
