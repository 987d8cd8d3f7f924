// Korvane as scripts meet it: a command line given while a copy runs, a
// restart after a language switch, and a copy that does not answer.

#include <gtest/gtest.h>

#include <QLockFile>

#include <csignal>
#include <unistd.h>

#include <utility>
#include <vector>

#include "ExitStatus.h"
#include "KorvaneProgram.h"
#include "../../support/IsolatedHost.h"
#include "../../support/OwnXServer.h"
#include "../../support/QtOwnOptions.h"
#include "../../support/TestApp.h"

using namespace korvane::test;

namespace {

class KorvaneProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        tf_test::TestApp("KorvaneProcessTest");
        ASSERT_TRUE(run.dir.isValid());
        ASSERT_TRUE(WriteFile(run.file("work/in.cal"), GoodCalFile()));
    }
    // After a failure: whatever holds the instance lock (a copy a restart
    // left running, which may take a moment to take it).
    void TearDown() override
    {
        if (!HasFailure())
            return;
        // A copy left running holds the lock; a lock this test took itself
        // is let go at once, so its own process id is never the one killed.
        QLockFile lock(run.runtime() + "/Korvane.lock");
        qint64 pid = 0;
        const bool held = QTest::qWaitFor(
            [&] {
                if (lock.tryLock(0)) {
                    lock.unlock();
                    return false;
                }
                return lock.getLockInfo(&pid, nullptr, nullptr) && pid > 0;
            },
            5000);
        if (held && pid != ::getpid())
            ::kill(pid_t(pid), SIGKILL);
    }
    KorvaneRun run;
};

} // namespace

// "-import" and then "-export" given while a Korvane window runs are carried
// out by that copy (which runs in another folder), and the later start ends
// with their status: the exported file is the imported one.
TEST_F(KorvaneProcess, ACommandLineIsCarriedOutByTheRunningCopy)
{
    QProcess first;
    first.setProcessEnvironment(run.env());
    first.setWorkingDirectory(run.dir.path());
    first.start(tf_test::BinFolder() + "/Korvane", QStringList());
    ASSERT_TRUE(run.firstCopyListens());

    QProcess import;
    run.start(import, {"-import", "in.cal"});
    ASSERT_TRUE(import.waitForFinished(60000));
    EXPECT_EQ(import.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(import.exitCode(), 0) << import.readAllStandardError().toStdString();

    QProcess exported;
    run.start(exported, {"-export", "out.cal"});
    ASSERT_TRUE(exported.waitForFinished(60000));
    EXPECT_EQ(exported.exitCode(), 0) << exported.readAllStandardError().toStdString();
    EXPECT_EQ(FileBytes(run.file("work/out.cal")), GoodCalFile()) << "the running copy imported and exported";
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    EXPECT_TRUE(first.waitForFinished(10000));
}

// A command line with anything Korvane does not understand ends with
// status 2 and names it, with no copy running (before, the main window
// opened and the script waited for ever) and with one (before, it was
// handed over and ended 0): nothing is written, the running copy is not
// asked and keeps running. Qt's own options likewise, offscreen and on an
// X server (before, Qt took them out, or aborted on them: "-display :98"
// on X ended with SIGABRT, "-title x" opened the window).
TEST_F(KorvaneProcess, WhatIsNotUnderstoodIsRefusedWithAndWithoutARunningCopy)
{
    const tf_test::OwnXServer x;
    ASSERT_FALSE(x.display().isEmpty()) << x.why().toStdString();
    struct Case {
        QStringList args;
        QString named;
    };
    std::vector<Case> cases = {
        {{"-exprot", "x.cal"}, "-exprot"},
        {{"-cal5"}, "-cal5"},
        {{"--test"}, "--test"},
        {{"-Resetcal"}, "-Resetcal"},
        {{"-hotkeys"}, "-hotkeys"},
        {{"-imprt", "in.cal"}, "-imprt"},
        {{"in.cal"}, "in.cal"},
        {{"-import"}, "-import"},
        {{"-export"}, "-export"},
        {{"-export", "-import", "in.cal"}, "-import"},
        {{"-import", "-export", "out.cal"}, "-export"},
        {{"-export", "--help"}, "--help"},
        {{"-import", "-"}, "-"},
    };
    for (const QStringList& qt : tf_test::QtOwnOptions())
        cases.push_back({qt, qt.first()});
    for (const auto& [onX, copyRuns] : {std::pair{false, false}, {false, true}, {true, false}, {true, true}}) {
        SCOPED_TRACE(onX ? "on X" : "offscreen");
        SCOPED_TRACE(copyRuns ? "a copy runs" : "no copy runs");
        QProcessEnvironment env = run.env();
        env.remove("WAYLAND_DISPLAY");
        if (onX) {
            env.remove("QT_QPA_PLATFORM");
            x.enter(env);
        }
        // A runtime folder of each pass's own: nothing a copy left is met.
        const QString runtime = run.file(QString("run-%1-%2").arg(onX).arg(copyRuns));
        ASSERT_TRUE(QDir().mkpath(runtime));
        ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        env.insert("TOUCHFRAME_RUNTIME_DIR", runtime);
        QProcess first;
        if (copyRuns) {
            first.setProcessEnvironment(env);
            first.setWorkingDirectory(run.dir.path());
            first.start(tf_test::BinFolder() + "/Korvane", QStringList());
            ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(runtime + "/Korvane.instance"); }, 30000));
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(c.args.join(' ').toStdString());
            const QStringList before = QDir(run.file("work")).entryList(QDir::AllEntries | QDir::Hidden);
            QProcess later;
            later.setProcessEnvironment(env);
            later.setWorkingDirectory(run.file("work"));
            later.start(tf_test::BinFolder() + "/Korvane", c.args);
            if (!later.waitForFinished(60000)) {
                later.kill();
                later.waitForFinished(5000);
                ADD_FAILURE() << "still running";
                continue;
            }
            const QString said = QString::fromLocal8Bit(later.readAllStandardError());
            EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(later.exitCode(), korvane::kExitBadArguments) << said.toStdString();
            EXPECT_TRUE(said.contains(c.named)) << said.toStdString();
            if (copyRuns) {
                EXPECT_FALSE(said.contains(QString::number(first.processId()))) << "the running copy was asked";
            }
            EXPECT_EQ(QDir(run.file("work")).entryList(QDir::AllEntries | QDir::Hidden), before);
        }
        if (copyRuns) {
            EXPECT_EQ(first.state(), QProcess::Running);
            EXPECT_EQ(QString::fromLocal8Bit(first.readAllStandardError()), QString())
                << "the running copy said something";
            first.terminate();
            EXPECT_TRUE(first.waitForFinished(10000));
        }
    }
}

// A forced language that differs from the current one restarts the
// program: the restarted copy gets the arguments, and the start that
// restarted ends with its status once it is done.
TEST_F(KorvaneProcess, ARestartAfterALanguageSwitchKeepsItsArguments)
{
    // A program folder of the test's own, whose translation file it may change.
    const QString bin = run.file("bin");
    ASSERT_TRUE(QDir().mkpath(bin + "/Resources"));
    for (const char* name : {"Korvane", "libHalvern.so", "libQuennet.so", "libTfDevices.so", "Korvane_SwConfig.ini",
                             "Config.ini"})
        ASSERT_TRUE(QFile::copy(tf_test::BinFolder() + "/" + name, bin + "/" + name)) << name;
    QByteArray texts = FileBytes(tf_test::BinFolder() + "/Resources/Touch_UI_Language.ini");
    const QByteArray eol = texts.contains("\r\n") ? "\r\n" : "\n"; // the shipped file keeps CRLF
    ASSERT_TRUE(texts.contains("Force_Language=" + eol));
    texts.replace("Force_Language=" + eol, "Force_Language=English" + eol);
    ASSERT_TRUE(WriteFile(bin + "/Resources/Touch_UI_Language.ini", texts));

    QProcess korvane;
    run.start(korvane, {"-import", "in.cal", "-export", "out.cal"}, bin + "/Korvane");
    ASSERT_TRUE(korvane.waitForFinished(90000));
    EXPECT_EQ(korvane.exitCode(), 0) << korvane.readAllStandardError().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(run.file("work/out.cal")); }, 5000))
        << "the restarted copy ran the command line";
    EXPECT_EQ(FileBytes(run.file("work/out.cal")), GoodCalFile());
    EXPECT_TRUE(FileBytes(bin + "/Resources/Touch_UI_Language.ini").contains("Language=English"));
}

// A first copy that is stopped completes a connect but never answers: a
// second start says so on stderr, naming its process id (and then shows the
// same in a box, which this test does not wait for).
TEST_F(KorvaneProcess, AStoppedFirstCopyIsNamedOnStderr)
{
    QProcess first;
    run.start(first, {});
    ASSERT_TRUE(run.firstCopyListens());
    const qint64 pid = first.processId();
    ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);

    QProcess second;
    run.start(second, {});
    QByteArray said;
    const bool named = QTest::qWaitFor(
        [&] {
            second.waitForReadyRead(100);
            said += second.readAllStandardError();
            return said.contains(QByteArray::number(pid)) || second.state() == QProcess::NotRunning;
        },
        30000);
    said += second.readAllStandardError();
    EXPECT_TRUE(named);
    EXPECT_TRUE(said.contains(QByteArray::number(pid))) << said.toStdString();
    EXPECT_TRUE(said.contains((run.runtime() + "/Korvane.lock").toUtf8())) << said.toStdString();

    second.kill();
    second.waitForFinished(10000);
    ::kill(pid_t(pid), SIGCONT);
    first.terminate();
    EXPECT_TRUE(first.waitForFinished(10000));
}

// Without XDG_RUNTIME_DIR Korvane keeps its lock and socket in the user's
// own /tmp folder, and Qt neither warns about the variable nor makes a
// runtime-<user> folder beside it.
TEST_F(KorvaneProcess, WithoutXdgRuntimeDirQtNeitherWarnsNorMakesAFolder)
{
    if (getuid() != 0 || !tf_test::IsolatedHost::CanIsolate())
        GTEST_SKIP() << "needs root to start Korvane on a /tmp of its own";
    QTemporaryDir top(tf_test::BinFolder() + "/../isolated-XXXXXX");
    ASSERT_TRUE(top.isValid());
    const tf_test::StartWithoutRuntimeDir start(top.path(), tf_test::BinFolder() + "/Korvane", "Korvane.instance", run.env());
    EXPECT_TRUE(start.listened) << start.said.toStdString();
    EXPECT_EQ(start.tmpEntries.join(' ').toStdString(), "touchframe-0");
    EXPECT_FALSE(start.said.contains("XDG_RUNTIME_DIR")) << start.said.toStdString();
}

// An XDG_RUNTIME_DIR that Qt cannot use (another account's folder, one open
// to everybody, a file, a missing folder) counts as unset: Qt neither warns
// nor makes a runtime- folder in /tmp.
TEST_F(KorvaneProcess, AnUnusableXdgRuntimeDirIsTakenAsUnset)
{
    if (getuid() != 0 || !tf_test::IsolatedHost::CanIsolate())
        GTEST_SKIP() << "needs root to start Korvane on a /tmp of its own";
    QTemporaryDir top(tf_test::BinFolder() + "/../isolated-XXXXXX");
    ASSERT_TRUE(top.isValid());
    const QString others = top.path() + "/others", open = top.path() + "/open", file = top.path() + "/file";
    ASSERT_TRUE(QDir().mkpath(others) && QDir().mkpath(open));
    ASSERT_EQ(::chown(QFile::encodeName(others).constData(), 4243, 4243), 0);
    QFile::setPermissions(others, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(open, QFile::Permissions(0x7777));
    ASSERT_TRUE(WriteFile(file, "x"));
    for (const QString& value : {others, open, file, top.path() + "/missing"}) {
        SCOPED_TRACE(value.toStdString());
        QTemporaryDir each(top.path() + "/start-XXXXXX");
        const tf_test::StartWithoutRuntimeDir start(each.path(), tf_test::BinFolder() + "/Korvane", "Korvane.instance",
                                                    run.env(), value);
        EXPECT_TRUE(start.listened) << start.said.toStdString();
        EXPECT_EQ(start.tmpEntries.join(' ').toStdString(), "touchframe-0");
        EXPECT_FALSE(start.said.contains("XDG_RUNTIME_DIR")) << start.said.toStdString();
    }
}

// A /tmp that another account filled (its inodes, before the user has a
// folder there; or its space, once the lock file is to be written) holds no
// running copy: a command line is carried out, and the start says why it
// could not look for another copy (where only the space is used up, an
// empty lock file still fits and is held: nothing to say). Qt does not
// warn about a runtime folder of its own either.
TEST_F(KorvaneProcess, AFullTmpIsNoRunningCopy)
{
    if (getuid() != 0 || !tf_test::IsolatedHost::CanIsolate())
        GTEST_SKIP() << "needs root to start Korvane on a /tmp of its own";
    // Every name another account's (the user's next ones too), then inodes used up.
    const QByteArray fillInodes = tf_test::kUseUpTmpInodes.toUtf8();
    const struct {
        const char* name;
        QByteArray inside;
        bool unguarded;
        bool lockNamed; // the name it could not make is said; never another account's
    } cases[] = {
        {"inodes used up", fillInodes, true, true},
        {"space used up", "mkdir -m 0700 /tmp/touchframe-0; dd if=/dev/zero of=/tmp/filler bs=4k 2>/dev/null || true",
         false, false},
        {"every name another account's, inodes used up", tf_test::TakeTmpFolderNames(0, 65534).toUtf8() + fillInodes, true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(run.file("work/out.cal"));
        tf_test::IsolatedHost host;
        host.tmpfs = "size=256k,nr_inodes=64,mode=1777";
        host.inside = QString::fromUtf8(c.inside);
        // No home either, where the lock could go instead (nor a real one to write to).
        host.passwd = run.file("passwd");
        ASSERT_TRUE(WriteFile(host.passwd, "root:x:0:0:root:/nonexistent:/bin/sh\n"));
        QProcessEnvironment env = run.env();
        env.remove("TOUCHFRAME_RUNTIME_DIR");
        env.remove("XDG_RUNTIME_DIR");
        QProcess korvane;
        korvane.setProcessEnvironment(env);
        korvane.setWorkingDirectory(run.file("work"));
        host.start(korvane, tf_test::BinFolder() + "/Korvane", {"-import", "in.cal", "-export", "out.cal"});
        ASSERT_TRUE(korvane.waitForFinished(90000));
        const QByteArray said = korvane.readAllStandardError();
        EXPECT_EQ(korvane.exitCode(), 0) << said.toStdString();
        // The reason in the interface's language (Chinese unless chosen).
        EXPECT_EQ(said.contains("设备上没有剩余空间"), c.unguarded) << said.toStdString();
        EXPECT_EQ(said.contains("/tmp/touchframe-0/Korvane.lock"), c.lockNamed) << said.toStdString();
        EXPECT_EQ(said.contains("/tmp/touchframe-0"), c.lockNamed) << said.toStdString();
        if (c.unguarded && !c.lockNamed) {
            EXPECT_TRUE(said.contains("找不到本用户的私有文件夹")) << said.toStdString();
        }
        EXPECT_FALSE(said.contains("runtime-")) << said.toStdString();
        EXPECT_EQ(FileBytes(run.file("work/out.cal")), GoodCalFile());
    }
}

// "-export /dev/stdout" writes the calibration through the standard output
// the start was given: after the old lines of a log it appends to
// (`>> log.txt`), into a pipe (`| xxd`), never a new file over the log.
TEST_F(KorvaneProcess, ExportToStandardOutputGoesWhereItLeads)
{
    const QByteArray oldLines = "earlier run\nanother line\n";
    const struct {
        const char* name;
        bool appendedLog; // else a pipe
    } cases[] = {
        {"-export /dev/stdout >> log.txt", true},
        {"-export /dev/stdout | xxd", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString log = run.file("work/log.txt");
        ASSERT_TRUE(WriteFile(log, oldLines));
        QProcess korvane;
        if (c.appendedLog)
            korvane.setStandardOutputFile(log, QIODevice::Append);
        run.start(korvane, {"-import", "in.cal", "-export", "/dev/stdout"});
        ASSERT_TRUE(korvane.waitForFinished(60000));
        const QByteArray said = korvane.readAllStandardError();
        EXPECT_EQ(korvane.exitCode(), 0) << said.toStdString();
        if (c.appendedLog) {
            EXPECT_EQ(FileBytes(log), oldLines + GoodCalFile());
        } else {
            EXPECT_EQ(korvane.readAllStandardOutput(), GoodCalFile());
            EXPECT_EQ(FileBytes(log), oldLines);
        }
    }
}

// A path that leads through one of the later start's own descriptors (or
// its own /proc folder) means another file in the running copy: the later
// start refuses it with status 2 and names it, and nothing reaches the
// running copy's standard output or its folder.
TEST_F(KorvaneProcess, APathThroughTheLaterStartsDescriptorsIsNotHandedOver)
{
    ASSERT_EQ(::symlink("/dev/stdout", QFile::encodeName(run.file("work/link.cal")).constData()), 0);
    const char* const paths[] = {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "link.cal",
                                 "/proc/self/cwd/out.cal"};
    QProcess first;
    first.setProcessEnvironment(run.env());
    first.setWorkingDirectory(run.dir.path());
    first.start(tf_test::BinFolder() + "/Korvane", QStringList());
    ASSERT_TRUE(run.firstCopyListens());
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        QProcess later;
        run.start(later, {"-import", "in.cal", "-export", path});
        ASSERT_TRUE(later.waitForFinished(60000));
        const QByteArray said = later.readAllStandardError();
        EXPECT_EQ(later.exitCode(), 2) << said.toStdString();
        EXPECT_TRUE(said.contains(path)) << said.toStdString();
        EXPECT_EQ(later.readAllStandardOutput(), QByteArray());
        first.waitForReadyRead(1000);
        EXPECT_EQ(first.readAllStandardOutput(), QByteArray()) << "the running copy wrote to its own stdout";
        EXPECT_FALSE(QFile::exists(run.file("out.cal"))) << "the running copy wrote into its own folder";
        EXPECT_EQ(first.state(), QProcess::Running);
    }
    first.terminate();
    EXPECT_TRUE(first.waitForFinished(10000));
}

// Whatever holds the lock without a socket (a copy that could make none, or
// whose folder another account made again) cannot be reached: a later
// start says that a copy runs and nothing was handed over, and ends with
// "did not take it" (before: "does not answer", as if the copy hung, and
// status 9). Nothing is done.
TEST_F(KorvaneProcess, ACopyWithoutASocketIsNotSaidToHang)
{
    const QString lockFile = run.runtime() + "/Korvane.lock";
    ASSERT_TRUE(WriteFile(lockFile, QByteArray()));
    QProcess holder;
    // As a copy's, the lock file names its holder.
    holder.start("sh", {"-c", "exec 3<>\"$1\" && flock -n 3 && printf '%s\\nKorvane\\n' $$ >&3 && echo held && exec sleep 600",
                        "sh", lockFile});
    ASSERT_TRUE(holder.waitForReadyRead(10000) && holder.readAllStandardOutput().contains("held"));
    QProcessEnvironment e = run.env();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        e.remove(name); // the box is said on stderr and answered at once
    for (const QStringList& args : {QStringList{"-import", "in.cal"}, QStringList{"-export", "out.cal"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess later;
        later.setProcessEnvironment(e);
        later.setWorkingDirectory(run.file("work"));
        later.start(tf_test::BinFolder() + "/Korvane", args);
        ASSERT_TRUE(later.waitForFinished(60000));
        const QString said = QString::fromLocal8Bit(later.readAllStandardError());
        EXPECT_EQ(later.exitCode(), korvane::kExitCopyBusy) << said.toStdString();
        EXPECT_TRUE(said.contains(QString::fromUtf8("但无法与它联系"))) << said.toStdString();
        EXPECT_TRUE(said.contains(QString::number(holder.processId()))) << said.toStdString();
        EXPECT_FALSE(said.contains(QString::fromUtf8("没有响应"))) << said.toStdString();
        EXPECT_FALSE(QFile::exists(run.file("work/out.cal")));
    }
    holder.kill();
    holder.waitForFinished(10000);
}

// A copy whose lock file was removed with its folder (a /tmp cleaner, or
// another account took the folder's name) has no socket anywhere: a later
// start says so, names no socket in its own new folder (where the copy
// never had one) and gives no advice to free space; status 8.
TEST_F(KorvaneProcess, ACopyWhoseLockFileWasRemovedIsSaidSo)
{
    // This process holds it (as the process that took a flock is the one
    // the system names), then the file goes.
    QLockFile held(run.runtime() + "/Korvane.lock");
    ASSERT_TRUE(held.tryLock(0));
    ASSERT_TRUE(QFile::remove(run.runtime() + "/Korvane.lock"));
    QProcessEnvironment e = run.env();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        e.remove(name); // the box is said on stderr and answered at once
    QProcess later;
    later.setProcessEnvironment(e);
    later.setWorkingDirectory(run.file("work"));
    later.start(tf_test::BinFolder() + "/Korvane", {"-import", "in.cal"});
    ASSERT_TRUE(later.waitForFinished(60000));
    const QString said = QString::fromLocal8Bit(later.readAllStandardError());
    EXPECT_EQ(later.exitCode(), korvane::kExitCopyBusy) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::fromUtf8("它的锁文件已随其文件夹被删除"))) << said.toStdString();
    EXPECT_TRUE(said.contains("lock file was removed")) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::number(::getpid()))) << said.toStdString();
    EXPECT_FALSE(said.contains(run.runtime())) << said.toStdString();
    EXPECT_FALSE(said.contains("free space")) << said.toStdString();
}

// "-import /dev/stdin" reads what a pipe brings (before: "could not be
// opened"), up to the largest calibration file: a longer or an empty one is
// refused with its reason and nothing is sent.
TEST_F(KorvaneProcess, AnImportFromAPipe)
{
    const struct {
        const char* name;
        QByteArray piped;
        int status;
    } cases[] = {
        {"a calibration", GoodCalFile(), korvane::kExitDone},
        {"more than any calibration file", GoodCalFile().repeated(100), korvane::kExitFileRefused},
        {"nothing", QByteArray(), korvane::kExitFileRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(run.file("work/out.cal"));
        QProcess korvane;
        QProcessEnvironment e = run.env();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            e.remove(name); // a refusal is said on stderr, no box waits
        korvane.setProcessEnvironment(e);
        korvane.setWorkingDirectory(run.file("work"));
        korvane.start(tf_test::BinFolder() + "/Korvane", {"-import", "/dev/stdin", "-export", "out.cal"});
        ASSERT_TRUE(korvane.waitForStarted(30000));
        korvane.write(c.piped);
        korvane.closeWriteChannel();
        ASSERT_TRUE(korvane.waitForFinished(60000));
        const QString said = QString::fromLocal8Bit(korvane.readAllStandardError());
        EXPECT_EQ(korvane.exitCode(), c.status) << said.toStdString();
        EXPECT_FALSE(said.contains("could not be opened")) << said.toStdString();
        if (c.status == korvane::kExitDone) {
            EXPECT_EQ(FileBytes(run.file("work/out.cal")), GoodCalFile());
        } else {
            EXPECT_TRUE(said.contains("/dev/stdin")) << said.toStdString();
            EXPECT_NE(FileBytes(run.file("work/out.cal")), GoodCalFile()) << "sent to the frame";
        }
    }
}
