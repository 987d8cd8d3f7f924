// Opening a saved file or folder with the desktop's program: the opener says
// when no program took it (no launcher at all, or a launcher that found no
// program), so the caller can say where the file is instead.
#include <gtest/gtest.h>

#include "ui/Prompter.h"
#include "ui/RecordingPrompter.h"
#include "../../support/TestApp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

class DesktopOpener : public ::testing::Test {
protected:
    void SetUp() override
    {
        tf_test::TestApp("ui-tests");
        path = qgetenv("PATH");
        browser = qgetenv("BROWSER");
        qunsetenv("BROWSER");  // no launcher of Qt's own search either
        qputenv("PATH", bin.path().toLocal8Bit());
    }
    void TearDown() override
    {
        qputenv("PATH", path);
        if (!browser.isEmpty())
            qputenv("BROWSER", browser);
    }
    // An xdg-open that notes its argument and exits with `status`.
    void Launcher(int status)
    {
        QFile f(bin.filePath("xdg-open"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\nexit %2\n").arg(bin.filePath("asked")).arg(status).toUtf8());
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString Asked()
    {
        QFile f(bin.filePath("asked"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QTemporaryDir bin;
    QByteArray path, browser;
};

TEST_F(DesktopOpener, SaysWhenNoProgramTookThePath)
{
    struct Case {
        const char* what;
        int launcher;  // exit status of xdg-open, -1: none on PATH
        bool notOpened;
    } cases[] = {
        {"a program took it", 0, false},
        {"no program for it", 3, true},
        {"the program failed", 4, true},
        {"no launcher", -1, true},
    };
    const QString folder = QDir::tempPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(bin.filePath("xdg-open"));
        QFile::remove(bin.filePath("asked"));
        if (c.launcher >= 0)
            Launcher(c.launcher);
        int told = 0;
        ui::QtPrompter real;
        real.OpenLocal(folder, [&] { ++told; });
        if (c.launcher >= 0) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !Asked().isEmpty(); }, 10000));
            EXPECT_EQ(Asked(), folder);
        }
        // The launcher's end is seen on the interface thread.
        QTest::qWait(300);
        EXPECT_EQ(told, c.notOpened ? 1 : 0);
    }
}

// The box names where the file is, for the window that asked.
TEST_F(DesktopOpener, BoxSaysWhereTheFileIs)
{
    ui::RecordingPrompter prompter;
    QWidget owner;
    ui::OpenLocalOrSayWhere(&owner, "/srv/reports", "The file is at /srv/reports/a.tdx", "Brelvik");
    EXPECT_EQ(prompter.opened, QStringList{"/srv/reports"});
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "The file is at /srv/reports/a.tdx");
    EXPECT_EQ(prompter.shown[0].caption, "Brelvik");
    EXPECT_EQ(prompter.shown[0].owner, &owner);
    prompter.shown.clear();
    prompter.desktopOpens = true;
    ui::OpenLocalOrSayWhere(&owner, "/srv/reports", "unused", "Brelvik");
    EXPECT_TRUE(prompter.shown.empty());
}

} // namespace
