// Brelvik's command line: "--help"/"-h" says what it takes and ends 0;
// any other argument, Qt's own options too, is named on stderr and ends 2,
// with no window, and is never handed to a running copy (before, "--help"
// opened the window and never ended, a later start with anything at all
// just ended 0, and Qt took its options out, or aborted on them, before
// Brelvik looked).
#include "../../support/OwnXServer.h"
#include "../../support/QtOwnOptions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <utility>
#include <vector>

TEST(BrelvikArguments, HelpIsAnsweredAndAnythingElseRefusedWithAndWithoutARunningCopy)
{
    const tf_test::OwnXServer x;
    ASSERT_FALSE(x.display().isEmpty()) << x.why().toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        QStringList args;
        int status;
        QString printed; // on stdout (empty: nothing)
        QString said;    // on stderr (empty: nothing)
    };
    std::vector<Case> cases = {
        {{"--help"}, 0, "--help", {}},
        {{"-h"}, 0, "Usage: Brelvik", {}},
        {{"-bogus"}, 2, {}, "-bogus is no argument of Brelvik"},
        {{"--hepl"}, 2, {}, "--hepl is no argument"},
        {{"--help=x"}, 2, {}, "--help=x is no argument"},
        {{"config.tpx"}, 2, {}, "config.tpx is no argument"},
        {{"-"}, 2, {}, "- is no argument"},
    };
    for (const QStringList& qt : tf_test::QtOwnOptions())
        cases.push_back({qt, 2, {}, qt.first() + " is no argument of Brelvik"});
    // Offscreen, and on an X server (where Qt's X options meant something).
    for (const auto& [onX, copyRuns] : {std::pair{false, false}, {false, true}, {true, false}, {true, true}}) {
        SCOPED_TRACE(onX ? "on X" : "offscreen");
        SCOPED_TRACE(copyRuns ? "a copy runs" : "no copy runs");
        // A runtime folder of each pass's own: nothing a copy left is met.
        const QString run = dir.filePath(QString("run-%1-%2").arg(onX).arg(copyRuns));
        ASSERT_TRUE(QDir().mkpath(run));
        ASSERT_EQ(::chmod(QFile::encodeName(run).constData(), 0700), 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TOUCHFRAME_RUNTIME_DIR", run);
        env.insert("TOUCHFRAME_EMULATE", "panel:S5-left");
        env.remove("WAYLAND_DISPLAY");
        if (onX) {
            env.remove("QT_QPA_PLATFORM");
            x.enter(env);
        } else {
            env.insert("QT_QPA_PLATFORM", "offscreen");
        }
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("LC_ALL", "C");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        QProcess first;
        if (copyRuns) {
            first.setProcessEnvironment(env);
            first.start(BRELVIK_BIN_DIR "/Brelvik", QStringList());
            QElapsedTimer waited;
            waited.start();
            while (!QFile::exists(run + "/OrvathPanelV7.instance") && waited.elapsed() < 30000)
                first.waitForFinished(100);
            ASSERT_TRUE(QFile::exists(run + "/OrvathPanelV7.instance"));
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(c.args.join(' ').toStdString());
            QProcess later;
            later.setProcessEnvironment(env);
            later.start(BRELVIK_BIN_DIR "/Brelvik", c.args);
            if (!later.waitForFinished(60000)) {
                later.kill();
                later.waitForFinished(5000);
                ADD_FAILURE() << "still running: a window opened";
                continue;
            }
            const QString printed = QString::fromLocal8Bit(later.readAllStandardOutput());
            const QString said = QString::fromLocal8Bit(later.readAllStandardError());
            EXPECT_EQ(later.exitCode(), c.status) << said.toStdString();
            EXPECT_EQ(later.exitStatus(), QProcess::NormalExit) << said.toStdString();
            if (!c.printed.isEmpty())
                EXPECT_TRUE(printed.contains(c.printed)) << printed.toStdString();
            else
                EXPECT_EQ(printed, QString());
            if (!c.said.isEmpty())
                EXPECT_TRUE(said.contains(c.said)) << said.toStdString();
            else
                EXPECT_EQ(said, QString());
        }
        if (copyRuns) {
            EXPECT_EQ(first.state(), QProcess::Running);
            first.terminate();
            if (!first.waitForFinished(10000)) {
                first.kill();
                first.waitForFinished(5000);
            }
        }
    }
}

// Without a display (none named, or one named that does not answer) Brelvik
// still names what it does not take (status 2), Qt's own options too, and
// says why no window opens (status 10); before, Qt ended it with SIGABRT
// before it looked at either, and "-platform offscreen" opened the window.
TEST(BrelvikArguments, WithoutADisplayItSaysWhyAndEnds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString run = dir.filePath("run");
    ASSERT_TRUE(QDir().mkpath(run));
    ASSERT_EQ(::chmod(QFile::encodeName(run).constData(), 0700), 0);
    struct Case {
        QStringList args;
        int status;
        QString said; // on stderr (empty: not looked at)
    };
    std::vector<Case> cases = {
        {{}, 10, "Brelvik needs a display to open its window on"},
        {{"-bogus"}, 2, "-bogus is no argument of Brelvik"},
        {{"--help"}, 0, {}},
    };
    for (const QStringList& qt : tf_test::QtOwnOptions())
        cases.push_back({qt, 2, qt.first() + " is no argument of Brelvik"});
    for (const char* display : {"", ":179"}) {
        SCOPED_TRACE(*display ? "a display that does not answer" : "no display");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        if (*display)
            env.insert("DISPLAY", display);
        env.insert("TOUCHFRAME_RUNTIME_DIR", run);
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("LC_ALL", "C");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.args.join(' ').toStdString());
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(BRELVIK_BIN_DIR "/Brelvik", c.args);
            if (!p.waitForFinished(60000)) {
                p.kill();
                p.waitForFinished(5000);
                ADD_FAILURE() << "still running: a window opened";
                continue;
            }
            const QString said = QString::fromLocal8Bit(p.readAllStandardError());
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << said.toStdString();
            EXPECT_EQ(p.exitCode(), c.status) << said.toStdString();
            if (!c.said.isEmpty()) {
                EXPECT_TRUE(said.contains(c.said)) << said.toStdString();
            }
        }
    }
}
