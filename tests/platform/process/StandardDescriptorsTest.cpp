// A program started with descriptors 0, 1 or 2 closed finds /dev/null
// there: its files, lock, socket and display connection never take those
// numbers, so nothing it says on stderr goes into them.
#include <gtest/gtest.h>

#include "process/StandardDescriptors.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool IsDevNull(int fd)
{
    struct stat st {}, null {};
    return ::fstat(fd, &st) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == null.st_rdev;
}

// What /proc says descriptor `fd` of process `pid` leads to; empty when closed.
QString Behind(qint64 pid, int fd)
{
    return QFile::symLinkTarget(QString("/proc/%1/fd/%2").arg(pid).arg(fd));
}

} // namespace

// In a child: each set of closed descriptors is /dev/null after the call,
// the open ones are left as they were, and the next file opened gets 3 or
// more.
TEST(StandardDescriptors, ClosedOnesLeadToDevNullAndNothingElseMoves)
{
    const struct {
        const char* name;
        bool closed[3];
    } cases[] = {
        {"2 closed", {false, false, true}},
        {"0 closed", {true, false, false}},
        {"1 and 2 closed", {false, true, true}},
        {"all closed", {true, true, true}},
        {"none closed", {false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        // A pipe stands for what a shell gives: open ones must stay it.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int fd = 0; fd < 3; ++fd)
                if (c.closed[fd])
                    ::close(fd);
                else
                    ::dup2(pipeFds[1], fd);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            TfKeepStandardDescriptors();
            int failed = 0;
            for (int fd = 0; fd < 3; ++fd) {
                struct stat st {};
                const bool ok = c.closed[fd] ? IsDevNull(fd) : (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode));
                failed |= ok ? 0 : 1 << fd;
            }
            const int next = ::open("/proc/self/stat", O_RDONLY);
            failed |= next >= 3 ? 0 : 8;
            ::_exit(failed);
        }
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: 1, 2, 4 a descriptor not as it should be, 8 a file got 0-2";
    }
}

// Each program started on a display with 0, 1 and 2 closed: once it runs,
// all three are /dev/null, not its display connection, socket or a file.
TEST(StandardDescriptors, EveryProgramStartedWithThemClosedHasDevNullThere)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs a display";
    const struct {
        const char* program;
        const char* socket; // its instance socket, once it is there it runs; nullptr: none
        bool besideKorvane; // runs only while Korvane does
    } cases[] = {
        {BIN_DIR "/Korvane", "Korvane.instance", false},
        {BIN_DIR "/Brelvik", "OrvathPanelV7.instance", false},
        {BIN_DIR "/Resources/Pellory", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString run = dir.filePath("run");
        ASSERT_TRUE(QDir().mkpath(run));
        ASSERT_EQ(::chmod(QFile::encodeName(run).constData(), 0700), 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("TOUCHFRAME_RUNTIME_DIR", run);
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("HOME", dir.path());
        env.insert("TOUCHFRAME_EMULATE", "");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        QProcess korvane;
        korvane.setProcessEnvironment(env);
        if (c.besideKorvane) {
            korvane.start(BIN_DIR "/Korvane", QStringList());
            QElapsedTimer started;
            started.start();
            while (!QFile::exists(run + "/Korvane.instance") && started.elapsed() < 30000)
                korvane.waitForFinished(100);
            ASSERT_TRUE(QFile::exists(run + "/Korvane.instance"));
        }
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.start("sh", {"-c", "exec \"$0\" <&- >&- 2>&-", c.program});
        ASSERT_TRUE(p.waitForStarted(10000));
        QElapsedTimer waited;
        waited.start();
        // Up and running: its socket is there (or a few seconds passed).
        auto up = [&] { return c.socket ? QFile::exists(run + "/" + c.socket) : waited.elapsed() > 4000; };
        while (!up() && p.state() == QProcess::Running && waited.elapsed() < 30000)
            p.waitForFinished(100);
        ASSERT_EQ(p.state(), QProcess::Running) << "it ended: " << p.exitCode();
        EXPECT_TRUE(up());
        for (int fd = 0; fd < 3; ++fd)
            EXPECT_EQ(Behind(p.processId(), fd).toStdString(), "/dev/null") << "descriptor " << fd;
        for (QProcess* each : {&p, &korvane}) {
            each->terminate();
            if (each->state() != QProcess::NotRunning && !each->waitForFinished(10000)) {
                each->kill();
                each->waitForFinished(5000);
            }
        }
    }
}
