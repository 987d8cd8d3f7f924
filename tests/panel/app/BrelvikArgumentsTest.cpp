// Brelvik's command line: "--help"/"-h" says what it takes and ends 0;
// any other argument is named on stderr and ends 2, with no window, and is
// never handed to a running copy (before, "--help" opened the window and
// never ended, and a later start with anything at all just ended 0).
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(BrelvikArguments, HelpIsAnsweredAndAnythingElseRefusedWithAndWithoutARunningCopy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString run = dir.filePath("run");
    ASSERT_TRUE(QDir().mkpath(run));
    ASSERT_EQ(::chmod(QFile::encodeName(run).constData(), 0700), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TOUCHFRAME_RUNTIME_DIR", run);
    env.insert("TOUCHFRAME_EMULATE", "panel:S5-left");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("LC_ALL", "C");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    const struct {
        QStringList args;
        int status;
        const char* printed; // on stdout
        const char* said;    // on stderr
    } cases[] = {
        {{"--help"}, 0, "--help", nullptr},
        {{"-h"}, 0, "Usage: Brelvik", nullptr},
        {{"-bogus"}, 2, nullptr, "-bogus is no argument of Brelvik"},
        {{"--hepl"}, 2, nullptr, "--hepl is no argument"},
        {{"--help=x"}, 2, nullptr, "--help=x is no argument"},
        {{"config.tpx"}, 2, nullptr, "config.tpx is no argument"},
        {{"-"}, 2, nullptr, "- is no argument"},
    };
    QProcess first;
    for (const bool copyRuns : {false, true}) {
        SCOPED_TRACE(copyRuns ? "a copy runs" : "no copy runs");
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
            if (c.printed)
                EXPECT_TRUE(printed.contains(c.printed)) << printed.toStdString();
            else
                EXPECT_EQ(printed, QString());
            if (c.said)
                EXPECT_TRUE(said.contains(c.said)) << said.toStdString();
            else
                EXPECT_EQ(said, QString());
        }
    }
    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    if (!first.waitForFinished(10000)) {
        first.kill();
        first.waitForFinished(5000);
    }
}

// Without a display (none named, or one named that does not answer) Brelvik
// still names what it does not take (status 2) and says why no window opens
// (status 10); before, Qt ended it with SIGABRT before it looked at either.
TEST(BrelvikArguments, WithoutADisplayItSaysWhyAndEnds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString run = dir.filePath("run");
    ASSERT_TRUE(QDir().mkpath(run));
    ASSERT_EQ(::chmod(QFile::encodeName(run).constData(), 0700), 0);
    const struct {
        QStringList args;
        int status;
        const char* said; // on stderr
    } cases[] = {
        {{}, 10, "Brelvik needs a display to open its window on"},
        {{"-bogus"}, 2, "-bogus is no argument of Brelvik"},
        {{"--help"}, 0, nullptr},
    };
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
            ASSERT_TRUE(p.waitForFinished(60000));
            const QString said = QString::fromLocal8Bit(p.readAllStandardError());
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << said.toStdString();
            EXPECT_EQ(p.exitCode(), c.status) << said.toStdString();
            if (c.said) {
                EXPECT_TRUE(said.contains(c.said)) << said.toStdString();
            }
        }
    }
}
