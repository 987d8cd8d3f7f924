#include "instance/SingleInstance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR"), oldTmp = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(shared.path()));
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
}
