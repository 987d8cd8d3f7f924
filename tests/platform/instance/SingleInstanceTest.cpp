#include "instance/SingleInstance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using platform::SingleInstance;

namespace {

// The application the local server needs, and a folder of the test's own.
struct Folder {
    int argc = 1;
    char arg0[5] = "test";
    char* argv[2] = {arg0, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryDir dir;
};

} // namespace

TEST(SingleInstance, SecondStartFailsAndActivatesTheFirst)
{
    Folder env;
    ASSERT_TRUE(env.dir.isValid());
    const QTemporaryDir& dir = env.dir;

    SingleInstance first("Korvane", dir.path());
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
    ASSERT_TRUE(first.acquire());

    SingleInstance second("Korvane", dir.path());
    EXPECT_FALSE(second.acquire());
    QElapsedTimer t;
    t.start();
    while (activations == 0 && t.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(activations, 1);

    SingleInstance otherProgram("Brelvik", dir.path());
    EXPECT_TRUE(otherProgram.acquire());

    first.release();
    EXPECT_TRUE(second.acquire()) << "the lock is free once the first instance ends";
}

TEST(SingleInstance, OnlyTheSameKeyActivates)
{
    Folder env;
    ASSERT_TRUE(env.dir.isValid());
    const QTemporaryDir& dir = env.dir;

    SingleInstance first("OrvathPanelV7", dir.path());
    first.setActivationKey("/opt/a/Brelvik");
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
    ASSERT_TRUE(first.acquire());
    auto wait = [&](int want) {
        QElapsedTimer t;
        t.start();
        while (activations < want && t.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    };

    SingleInstance elsewhere("OrvathPanelV7", dir.path());
    elsewhere.setActivationKey("/opt/b/Brelvik");
    EXPECT_FALSE(elsewhere.acquire()); // ends all the same
    wait(1);
    EXPECT_EQ(activations, 0);

    SingleInstance same("OrvathPanelV7", dir.path());
    same.setActivationKey("/opt/a/Brelvik");
    EXPECT_FALSE(same.acquire());
    wait(1);
    EXPECT_EQ(activations, 1);
}

// A lock whose holder looks alive (this very process) but that no running
// copy serves, as one planted by another user would be: the start fails and
// says that nobody answered, so the program can tell the user.
TEST(SingleInstance, HeldLockWithoutARunningCopyIsToldApart)
{
    Folder env;
    ASSERT_TRUE(env.dir.isValid());
    const QTemporaryDir& dir = env.dir;

    SingleInstance first("Korvane", dir.path());
    ASSERT_TRUE(first.acquire());
    SingleInstance second("Korvane", dir.path());
    EXPECT_FALSE(second.acquire());
    EXPECT_TRUE(second.holderAnswered());

    QLockFile planted(dir.filePath("Brelvik.lock"));
    ASSERT_TRUE(planted.tryLock(0));
    SingleInstance blocked("Brelvik", dir.path());
    EXPECT_FALSE(blocked.acquire());
    EXPECT_FALSE(blocked.holderAnswered());
}

// Without XDG_RUNTIME_DIR the locks never lie in a folder that another user
// could have made first: here the name Qt would fall back to is taken (by a
// file) and TMPDIR points at an open folder like /tmp.
TEST(SingleInstance, WithoutRuntimeDirTheLockFolderIsPrivate)
{
    Folder env;
    ASSERT_TRUE(env.dir.isValid());
    const QTemporaryDir& shared = env.dir;
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR"), oldTmp = qgetenv("TMPDIR"),
                     oldCache = qgetenv("XDG_CACHE_HOME");
    QTemporaryDir cache; // the user's own: no folder in the tester's home
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(shared.path()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    const QString user = qEnvironmentVariable("USER", "root");
    for (const QString& name : {QStringLiteral("runtime-") + user, QStringLiteral("runtime-root")}) {
        QFile planted(shared.filePath(name));
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    }

    SingleInstance instance("Korvane");
    const QString folder = QFileInfo(instance.lockPath()).absolutePath();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0) << folder.toStdString();
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 077, 0u) << folder.toStdString();
    EXPECT_FALSE(folder.startsWith(shared.path())) << folder.toStdString();
    EXPECT_EQ(QFileInfo(instance.serverPath()).absolutePath(), folder);

    if (oldRuntime.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
    if (oldTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
    if (oldCache.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", oldCache);
}

// A socket that accepts but never answers, as a stopped or hung first copy's
// does: the later start waits for a real answer, then tells that nobody
// answered and names the lock's holder (this process).
TEST(SingleInstance, AHolderThatAcceptsButNeverAnswersIsNoAnswer)
{
    Folder env;
    ASSERT_TRUE(env.dir.isValid());
    QLockFile planted(env.dir.filePath("Korvane.lock"));
    ASSERT_TRUE(planted.tryLock(0));
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(env.dir.filePath("Korvane.instance")));
    int accepted = 0;
    QObject::connect(&silent, &QLocalServer::newConnection, [&] { accepted += silent.nextPendingConnection() != nullptr; });

    SingleInstance second("Korvane", env.dir.path());
    second.setAnswerTimeout(300);
    EXPECT_FALSE(second.acquire());
    EXPECT_EQ(accepted, 1) << "the connect itself went through";
    EXPECT_FALSE(second.holderAnswered());
    EXPECT_EQ(second.holderPid(), QCoreApplication::applicationPid());
}

// A first copy in another process, stopped with SIGSTOP: no answer, and its
// process id; once it runs again it answers with that id.
TEST(SingleInstance, AStoppedFirstCopyIsToldApartWithItsProcessId)
{
    Folder env;
    ASSERT_TRUE(env.dir.isValid());
    QProcess first;
    first.start(INSTANCE_HOLDER, {env.dir.path(), "Korvane"});
    ASSERT_TRUE(first.waitForReadyRead(10000));
    ASSERT_EQ(first.readLine().trimmed(), "ready");
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "stopped" : "running again");
        ASSERT_EQ(::kill(pid_t(first.processId()), stopped ? SIGSTOP : SIGCONT), 0);
        SingleInstance later("Korvane", env.dir.path());
        later.setAnswerTimeout(stopped ? 500 : 10000);
        EXPECT_FALSE(later.acquire());
        EXPECT_EQ(later.holderAnswered(), !stopped);
        EXPECT_EQ(later.holderPid(), first.processId());
    }
    first.terminate();
    EXPECT_TRUE(first.waitForFinished(10000));
}

// A request goes to the first instance's handler, whose reply (given later,
// from the event loop) comes back; without a handler, or from another key,
// the start gets no reply but still an answer.
TEST(SingleInstance, ARequestIsCarriedOutAndReplied)
{
    Folder env;
    ASSERT_TRUE(env.dir.isValid());
    SingleInstance first("Korvane", env.dir.path());
    first.setActivationKey("k");
    ASSERT_TRUE(first.acquire());
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
    const QByteArray payload("2:-x,3:\0\n ,", 11);

    SingleInstance unserved("Korvane", env.dir.path());
    unserved.setActivationKey("k");
    unserved.setRequest(payload);
    EXPECT_FALSE(unserved.acquire());
    EXPECT_TRUE(unserved.holderAnswered());
    EXPECT_EQ(unserved.reply(), std::nullopt);

    QByteArray got;
    first.setRequestHandler([&](const QByteArray& request, const SingleInstance::Reply& reply) {
        got = request;
        QTimer::singleShot(50, [reply] { reply("done"); });
    });
    SingleInstance later("Korvane", env.dir.path());
    later.setActivationKey("k");
    later.setRequest(payload);
    EXPECT_FALSE(later.acquire());
    EXPECT_TRUE(later.holderAnswered());
    EXPECT_EQ(got, payload);
    EXPECT_EQ(later.reply(), QByteArray("done"));

    SingleInstance elsewhere("Korvane", env.dir.path());
    elsewhere.setActivationKey("other key");
    elsewhere.setRequest(payload);
    got.clear();
    EXPECT_FALSE(elsewhere.acquire());
    EXPECT_TRUE(elsewhere.holderAnswered());
    EXPECT_EQ(elsewhere.reply(), std::nullopt);
    EXPECT_TRUE(got.isEmpty());
    EXPECT_EQ(activations, 0) << "a request brings nothing to the front by itself";
}
