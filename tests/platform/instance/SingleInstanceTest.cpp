#include <gtest/gtest.h>

#include "instance/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include "../../support/BuildFolder.h"
#include "../../support/IsolatedHost.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

bool WriteText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// A first instance in a process of its own, built beside this test.
QString InstanceHolder() { return tf_test::TestProgramFolder() + "/platform_instance_holder"; }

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
// file) and TMPDIR points at an open folder like /tmp. The start is a
// process of its own (the folder is chosen once per run) on a /tmp of the
// test's own.
TEST(SingleInstance, WithoutRuntimeDirTheLockFolderIsPrivate)
{
    Folder env;
    ASSERT_TRUE(env.dir.isValid());
    const QTemporaryDir& shared = env.dir;
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.path()).constData(), 01777), 0);
    const QString user = qEnvironmentVariable("USER", "root");
    for (const QString& name : {QStringLiteral("runtime-") + user, QStringLiteral("runtime-root")}) {
        QFile planted(shared.filePath(name));
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    }

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        QByteArray out = "no isolation";
        if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount(QFile::encodeName(tmp.path()).constData(), "/tmp", nullptr, MS_BIND, nullptr) == 0) {
            ::unsetenv("XDG_RUNTIME_DIR");
            ::setenv("TMPDIR", QFile::encodeName(shared.path()).constData(), 1);
            SingleInstance instance("Korvane");
            const QString folder = QFileInfo(instance.lockPath()).absolutePath();
            struct stat st {};
            const bool own = ::lstat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
                             st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
            out = (own ? "private " : "open ") + QFile::encodeName(folder) + " " +
                  QFile::encodeName(QFileInfo(instance.serverPath()).absolutePath());
        }
        (void)!::write(pipeFds[1], out.constData(), size_t(out.size()));
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    QByteArray got;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, int(n));
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    if (got == "no isolation")
        GTEST_SKIP() << "needs root for a /tmp of its own";
    const QByteArray folder = "/tmp/touchframe-" + QByteArray::number(::getuid());
    EXPECT_EQ(got, "private " + folder + " " + folder);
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

// A lock file that cannot be made (here its folder lies below a regular
// file) is no running copy: the start runs and tells why.
TEST(SingleInstance, ALockThatCannotBeMadeIsNoRunningCopy)
{
    Folder env;
    ASSERT_TRUE(env.dir.isValid());
    ASSERT_TRUE(WriteText(env.dir.filePath("plain"), "x"));
    SingleInstance start("Korvane", env.dir.filePath("plain/run"));
    EXPECT_TRUE(start.acquire());
    EXPECT_EQ(start.lockError(), ENOTDIR);
}

// A first copy in another process, stopped with SIGSTOP: no answer, and its
// process id; once it runs again it answers with that id.
TEST(SingleInstance, AStoppedFirstCopyIsToldApartWithItsProcessId)
{
    Folder env;
    ASSERT_TRUE(env.dir.isValid());
    QProcess first;
    first.start(InstanceHolder(), {env.dir.path(), "Korvane"});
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

namespace {

constexpr int kUser = 4242, kOtherUser = 4243;

// A test folder that the test's accounts may pass through.
QString OpenFolder(const QString& path, int owner = 0, QFile::Permissions mode = QFile::Permissions(0x7755))
{
    QDir().mkpath(path);
    QFile::setPermissions(path, mode);
    if (::chown(QFile::encodeName(path).constData(), uid_t(owner), gid_t(owner)) != 0)
        return {};
    return path;
}

// Starts as other accounts on hosts of their own, with a folder of the
// test's own outside /tmp (which the starts see as another folder), beside
// the test program, that the test's accounts may pass through.
class OtherAccounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!tf_test::IsolatedHost::CanIsolate())
            GTEST_SKIP() << "needs root to run starts as other accounts on hosts of their own";
        ASSERT_TRUE(outside.isValid());
        top = OpenFolder(outside.path());
        ASSERT_FALSE(top.isEmpty());
    }
    Folder env;
    QTemporaryDir outside{tf_test::TestProgramFolder() + "/instance-XXXXXX"};
    QString top;
};

// The user database of a test host: root, and the test's user with `home`
// (none: the uid has no account).
QByteArray Users(const QString& home)
{
    QByteArray users = "root:x:0:0:root:/root:/bin/sh\n";
    if (!home.isEmpty())
        users += "tfuser:x:" + QByteArray::number(kUser) + ":" + QByteArray::number(kUser) + "::" +
                 QFile::encodeName(home) + ":/bin/sh\n";
    return users;
}

// A start of the instance holder on `host` (as the program `name`), without
// XDG_RUNTIME_DIR: true when it took the lock ("ready"), false when it
// ended refused.
struct Start {
    QProcess process;
    bool ran = false;
    Start(const tf_test::IsolatedHost& host, const QString& home, const QString& xdgRuntimeDir = {},
          const QString& name = "Korvane")
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("XDG_RUNTIME_DIR");
        env.remove("TOUCHFRAME_RUNTIME_DIR");
        if (!xdgRuntimeDir.isEmpty())
            env.insert("XDG_RUNTIME_DIR", xdgRuntimeDir);
        env.remove("XDG_CACHE_HOME");
        env.insert("HOME", home);
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        process.setProcessEnvironment(env);
        host.start(process, InstanceHolder(), {"", name});
        QByteArray out;
        while (process.waitForReadyRead(30000)) {
            out += process.readAllStandardOutput();
            if (out.contains("ready"))
                break;
        }
        ran = out.contains("ready");
        if (!ran)
            process.waitForFinished(30000);
    }
    // A refused start ends by itself with status 1.
    bool refused() const
    {
        return !ran && process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 1;
    }
    QString said() { return QString::fromLocal8Bit(process.readAllStandardError()); }
    ~Start()
    {
        process.kill();
        process.waitForFinished(10000);
    }
};

// `holder` keeps an flock on `file` as `uid`, until it is killed. The file
// is opened before the account changes: the build folder on the way to it
// may be closed to other accounts (a fresh one is root's, mode 0700).
bool HoldFlock(QProcess& holder, const QString& file, int uid)
{
    holder.start("sh", {"-c",
                        "exec 3<\"$1\" && exec setpriv --reuid=\"$2\" --regid=\"$2\" --clear-groups "
                        "sh -c 'flock -n 3 && echo held && exec sleep 600'",
                        "sh", file, QString::number(uid)});
    return holder.waitForReadyRead(10000) && holder.readAllStandardOutput().contains("held");
}

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Without XDG_RUNTIME_DIR, and whatever the account's home is like (or with
// no account at all), a second start of one user on one host meets the
// first, also when another account made /tmp/touchframe-<uid> first (and
// gave it up again while the first copy ran, or in a /tmp that the user
// cannot list); after a crash the next start runs again in the same
// folder, and no start leaves a folder of its own behind.
TEST_F(OtherAccounts, OneCopyPerUserForEveryAccount)
{
    const QString fixed = "touchframe-" + QString::number(kUser);
    enum Tmp { Free, TakenByOther, OwnButOpen, TakenThenGivenUp, TakenInClosedTmp };
    enum Home { Writable, OpenCacheFolder, ReadOnly, NoAccount };
    const struct {
        const char* name;
        Home home;
        int homeLength; // 0: short
        Tmp tmp;
    } cases[] = {
        {"own .cache folder with mode 0755", OpenCacheFolder, 0, TakenByOther},
        {"read-only home", ReadOnly, 0, TakenByOther},
        {"77-character home", Writable, 77, TakenByOther},
        {"no account", NoAccount, 0, TakenByOther},
        {"no account, own /tmp folder with mode 0755", NoAccount, 0, OwnButOpen},
        {"no account, free /tmp", NoAccount, 0, Free},
        {"writable home, free /tmp", Writable, 0, Free},
        {"name given up by the other account while the first copy runs", Writable, 0, TakenThenGivenUp},
        {"name taken in a /tmp the user cannot list (mode 1733)", Writable, 0, TakenInClosedTmp},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = OpenFolder(top + "/" + QString::number(++n));
        tf_test::IsolatedHost host;
        host.uid = kUser;
        host.tmp = OpenFolder(root + "/tmp", 0, QFile::Permissions(0x7777));
        ASSERT_EQ(::chmod(QFile::encodeName(host.tmp).constData(), c.tmp == TakenInClosedTmp ? 01733 : 01777), 0);
        const bool taken = c.tmp == TakenByOther || c.tmp == TakenThenGivenUp || c.tmp == TakenInClosedTmp;
        if (taken) {
            ASSERT_FALSE(OpenFolder(host.tmp + "/" + fixed, kOtherUser, QFile::Permissions(0x7700)).isEmpty());
        }
        // The user's own folder, once open to others, where another account
        // still holds the lock file of an ended copy.
        QProcess otherHolds;
        if (c.tmp == OwnButOpen) {
            const QString folder = OpenFolder(host.tmp + "/" + fixed, kUser);
            ASSERT_FALSE(folder.isEmpty());
            ASSERT_TRUE(WriteText(folder + "/Korvane.lock", "999999\nKorvane\ntf-host\n"));
            ASSERT_EQ(::chown(QFile::encodeName(folder + "/Korvane.lock").constData(), kUser, kUser), 0);
            ASSERT_TRUE(HoldFlock(otherHolds, folder + "/Korvane.lock", kOtherUser));
        }
        QString home = root + "/home";
        if (c.homeLength > home.size() + 1)
            home += "/" + QString(c.homeLength - home.size() - 1, 'd');
        ASSERT_FALSE(OpenFolder(home, kUser).isEmpty());
        if (c.home == OpenCacheFolder) {
            ASSERT_FALSE(OpenFolder(home + "/.cache/" + fixed, kUser).isEmpty());
        }
        if (c.home == ReadOnly)
            host.readOnly = home;
        host.passwd = root + "/passwd";
        ASSERT_TRUE(WriteText(host.passwd, Users(c.home == NoAccount ? QString() : home)));

        auto first = std::make_unique<Start>(host, home);
        ASSERT_TRUE(first->ran) << first->said().toStdString();
        if (c.tmp == TakenThenGivenUp) {
            ASSERT_TRUE(QDir(host.tmp + "/" + fixed).removeRecursively());
        }
        Start second(host, home);
        EXPECT_TRUE(second.refused()) << "a second copy runs beside the first: " << second.said().toStdString();
        first.reset(); // killed: a crash
        Start afterCrash(host, home);
        EXPECT_TRUE(afterCrash.ran) << afterCrash.said().toStdString();

        // One folder of the user's own, private, found again by every start.
        QStringList made = Entries(host.tmp);
        for (const QString& name : host.exposedNames(InstanceHolder()))
            made.removeAll(name);
        made.removeAll(c.tmp == TakenByOther || c.tmp == TakenInClosedTmp || c.tmp == OwnButOpen ? fixed : QString());
        EXPECT_EQ(made.size(), 1) << made.join(' ').toStdString();
        if (made.size() != 1)
            continue;
        EXPECT_TRUE(made[0] == fixed || QRegularExpression("^" + fixed + "-[0-9]+$").match(made[0]).hasMatch())
            << made[0].toStdString();
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(host.tmp + "/" + made[0]).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, uid_t(kUser));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_TRUE(Entries(host.tmp + "/" + made[0]).contains("Korvane.lock"));
        otherHolds.kill();
        otherHolds.waitForFinished(10000);
    }
}

// Without TOUCHFRAME_RUNTIME_DIR a start with the desktop's private
// XDG_RUNTIME_DIR and one without it (su, ssh, cron) meet in one folder,
// the /tmp rule's, whether or not the session made /run/user/<uid>: the
// second is refused.
TEST_F(OtherAccounts, ADesktopStartAndAStartWithoutItsVariablesMeet)
{
    const QString home = OpenFolder(top + "/home", kUser);
    ASSERT_FALSE(home.isEmpty());
    ASSERT_TRUE(WriteText(top + "/passwd", Users(home)));
    // A private folder of the user's own that the desktop's variable names
    // when there is no /run/user/<uid>.
    const QString ownRun = OpenFolder(home + "/run", kUser, QFile::Permissions(0x7700));
    ASSERT_FALSE(ownRun.isEmpty());
    for (const bool session : {true, false}) {
        SCOPED_TRACE(session ? "session folder" : "no session folder");
        tf_test::IsolatedHost host;
        host.uid = kUser;
        host.passwd = top + "/passwd";
        host.runUser = OpenFolder(top + (session ? "/run-session" : "/run-none"));
        if (session) {
            ASSERT_FALSE(OpenFolder(host.runUser + "/" + QString::number(kUser), kUser, QFile::Permissions(0x7700)).isEmpty());
        }
        host.tmp = OpenFolder(top + (session ? "/tmp-session" : "/tmp-none"), 0, QFile::Permissions(0x7777));
        ASSERT_EQ(::chmod(QFile::encodeName(host.tmp).constData(), 01777), 0);
        const QString desktopRuntime = session ? "/run/user/" + QString::number(kUser) : ownRun;
        auto desktop = std::make_unique<Start>(host, home, desktopRuntime);
        ASSERT_TRUE(desktop->ran) << desktop->said().toStdString();
        Start plain(host, home);
        EXPECT_TRUE(plain.refused()) << "two copies run: " << plain.said().toStdString();
        desktop.reset();
        Start plainFirst(host, home);
        ASSERT_TRUE(plainFirst.ran) << plainFirst.said().toStdString();
        Start desktopLater(host, home, desktopRuntime);
        EXPECT_TRUE(desktopLater.refused()) << "two copies run: " << desktopLater.said().toStdString();
    }
}

// A /tmp that takes no lock file (another account filled its space or its
// inodes, or it is read-only) is no running copy: the start runs and says
// why the lock could not be made (an empty lock file still fits where the
// space is used up but inodes are left: it is held). The lock file of a copy killed before
// /tmp filled up is no running copy either: the start takes that lock over,
// guarded, though no new file can be made there. The account has no home
// in the user database and no session folder: no place of its own takes
// the lock instead (see AFullTmpWhoseNamesAreAnotherAccountsGivesNoSecondCopy).
TEST_F(OtherAccounts, ATmpThatTakesNoLockIsNoRunningCopy)
{
    const QString home = OpenFolder(top + "/home", kUser);
    ASSERT_FALSE(home.isEmpty());
    ASSERT_TRUE(WriteText(top + "/passwd", Users(QString())));
    const QString own = QStringLiteral("mkdir -m 0700 /tmp/touchframe-%1; chown %1:%1 /tmp/touchframe-%1; ").arg(kUser);
    const QString fillSpace = "dd if=/dev/zero of=/tmp/filler bs=4k 2>/dev/null || true; ";
    const QString fillInodes = "i=0; while touch /tmp/f$i 2>/dev/null; do i=$((i + 1)); done; ";
    // The folder a killed copy left, as it left it.
    const QString killed = top + "/killed";
    const QString keepKilled = QStringLiteral("cp -a '%1/touchframe-%2' /tmp/; ").arg(killed).arg(kUser);
    const struct {
        const char* name;
        bool killedCopyFirst;
        QString inside;
        const char* reason; // nullptr: the start holds the lock
    } cases[] = {
        {"inodes used up, no folder of the user's yet", false, fillInodes, "No space left on device"},
        {"inodes used up, the user's folder there", false, own + fillInodes, "No space left on device"},
        {"space used up, the user's folder there", false, own + fillSpace, nullptr}, // an empty file fits
        {"read-only, no folder of the user's yet", false, "mount -o remount,ro /tmp; ", "Read-only file system"},
        {"read-only, the user's folder there", false, own + "mount -o remount,ro /tmp; ", "Read-only file system"},
        {"a killed copy's lock, inodes used up", true, keepKilled + fillInodes, nullptr},
        {"a killed copy's lock, space used up", true, keepKilled + fillSpace, nullptr},
        {"a killed copy's lock, space and inodes used up", true, keepKilled + fillSpace + fillInodes, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.killedCopyFirst) {
            QDir(killed).removeRecursively();
            tf_test::IsolatedHost before;
            before.uid = kUser;
            before.passwd = top + "/passwd";
            before.tmp = OpenFolder(killed, 0, QFile::Permissions(0x7777));
            ASSERT_EQ(::chmod(QFile::encodeName(before.tmp).constData(), 01777), 0);
            auto copy = std::make_unique<Start>(before, home);
            ASSERT_TRUE(copy->ran) << copy->said().toStdString();
            copy.reset(); // kill -9
        }
        tf_test::IsolatedHost host;
        host.uid = kUser;
        host.passwd = top + "/passwd";
        host.tmpfs = "size=256k,nr_inodes=64,mode=1777";
        host.inside = c.inside;
        Start start(host, home);
        const QString said = start.said();
        EXPECT_TRUE(start.ran) << said.toStdString();
        if (c.reason)
            EXPECT_TRUE(said.contains(c.reason)) << said.toStdString();
        else
            EXPECT_FALSE(said.contains("unguarded")) << said.toStdString();
    }
}

// A login between two starts (the session's /run/user/<uid> appears, the
// desktop's XDG_RUNTIME_DIR names it) or a logout (it goes) does not move
// the lock: a cron or su start and a desktop start meet, in either order.
TEST_F(OtherAccounts, ALoginOrALogoutBetweenTwoStartsDoesNotMoveTheLock)
{
    const QString home = OpenFolder(top + "/home", kUser);
    ASSERT_FALSE(home.isEmpty());
    ASSERT_TRUE(WriteText(top + "/passwd", Users(home)));
    const QString session = "/run/user/" + QString::number(kUser);
    const struct {
        const char* name;
        bool sessionFirst, sessionLater;
    } cases[] = {
        {"login between the starts", false, true},
        {"logout between the starts", true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = OpenFolder(top + "/login-" + QString::number(++n));
        const QString tmp = OpenFolder(root + "/tmp", 0, QFile::Permissions(0x7777));
        ASSERT_EQ(::chmod(QFile::encodeName(tmp).constData(), 01777), 0);
        const QString loggedIn = OpenFolder(root + "/run-user");
        ASSERT_FALSE(OpenFolder(loggedIn + "/" + QString::number(kUser), kUser, QFile::Permissions(0x7700)).isEmpty());
        const QString loggedOut = OpenFolder(root + "/run-user-none");
        auto host = [&](bool withSession) {
            tf_test::IsolatedHost h;
            h.uid = kUser;
            h.passwd = top + "/passwd";
            h.tmp = tmp;
            h.runUser = withSession ? loggedIn : loggedOut;
            return h;
        };
        Start first(host(c.sessionFirst), home, c.sessionFirst ? session : QString());
        ASSERT_TRUE(first.ran) << first.said().toStdString();
        Start later(host(c.sessionLater), home, c.sessionLater ? session : QString());
        EXPECT_TRUE(later.refused()) << "two copies run: " << later.said().toStdString();
    }
}

// A home that two machines share (a network home): each machine runs its
// own copy, and one machine's lock (here of a crashed copy) never refuses
// the other's start; on each machine one copy still runs.
TEST_F(OtherAccounts, EachMachineOfASharedHomeRunsItsOwnCopy)
{
    const QString home = OpenFolder(top + "/home", kUser);
    ASSERT_FALSE(home.isEmpty());
    ASSERT_TRUE(WriteText(top + "/passwd", Users(home)));
    tf_test::IsolatedHost alpha, beta;
    for (auto* host : {&alpha, &beta}) {
        host->uid = kUser;
        host->passwd = top + "/passwd";
        host->hostName = host == &alpha ? "tf-alpha" : "tf-beta";
        host->tmp = OpenFolder(top + "/" + host->hostName);
        ASSERT_EQ(::chmod(QFile::encodeName(host->tmp).constData(), 01777), 0);
    }

    auto onAlpha = std::make_unique<Start>(alpha, home);
    ASSERT_TRUE(onAlpha->ran) << onAlpha->said().toStdString();
    Start onBeta(beta, home);
    EXPECT_TRUE(onBeta.ran) << "refused by the other machine's copy: " << onBeta.said().toStdString();
    onAlpha.reset(); // the first machine's copy crashes
    Start secondOnBeta(beta, home);
    EXPECT_TRUE(secondOnBeta.refused()) << secondOnBeta.said().toStdString();
    Start againOnAlpha(alpha, home);
    EXPECT_TRUE(againOnAlpha.ran) << againOnAlpha.said().toStdString();
}

// The user's runtime folder taking no entries (mode 0500, not exactly the
// 0700 Qt takes) with the lock file there: the first copy runs guarded and
// says that it cannot make its socket; Qt gets a folder it takes and does
// not warn of a runtime-<user> one of its own; a later start is refused and
// says that the copy has no socket and what to do.
TEST_F(OtherAccounts, ARuntimeFolderThatTakesNoSocketIsSaid)
{
    const QString home = OpenFolder(top + "/home", kUser);
    ASSERT_FALSE(home.isEmpty());
    ASSERT_TRUE(WriteText(top + "/passwd", Users(home)));
    tf_test::IsolatedHost host;
    host.uid = kUser;
    host.passwd = top + "/passwd";
    host.tmp = OpenFolder(top + "/tmp-closed", 0, QFile::Permissions(0x7777));
    ASSERT_EQ(::chmod(QFile::encodeName(host.tmp).constData(), 01777), 0);
    const QString folder = OpenFolder(host.tmp + "/touchframe-" + QString::number(kUser), kUser);
    ASSERT_FALSE(folder.isEmpty());
    ASSERT_TRUE(WriteText(folder + "/Korvane.lock", "999999\nKorvane\ntf-host\n"));
    ASSERT_EQ(::chown(QFile::encodeName(folder + "/Korvane.lock").constData(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0500), 0);

    Start first(host, home);
    ASSERT_TRUE(first.ran) << first.said().toStdString();
    first.process.waitForFinished(1000); // what it said on stderr comes in
    const QString said = first.said();
    EXPECT_TRUE(said.contains("cannot make its socket")) << said.toStdString();
    EXPECT_TRUE(said.contains("Permission denied")) << said.toStdString();
    EXPECT_FALSE(said.contains("runtime-")) << said.toStdString();
    EXPECT_FALSE(said.contains("unguarded")) << said.toStdString();

    Start second(host, home);
    EXPECT_TRUE(second.refused()) << "two copies run";
    const QString told = second.said();
    EXPECT_TRUE(told.contains("has no socket") && told.contains("Permission denied")) << told.toStdString();
    EXPECT_TRUE(told.contains("process " + QString::number(first.process.processId()))) << told.toStdString();
}

// A running copy's /tmp folder removed (a /tmp cleaner) and made again at
// once by another account, open to all, empty or with links to files of
// the user at the lock's and the socket's names: the copy puts nothing
// there and follows no link, says so, keeps its lock, and a later start
// (in another folder of the user's) is refused. Removed and left alone,
// the folder is made again by the copy, which a later start then reaches.
TEST_F(OtherAccounts, AFolderRemadeByAnotherAccountIsNeverUsed)
{
    const QString home = OpenFolder(top + "/home", kUser);
    ASSERT_FALSE(home.isEmpty());
    ASSERT_TRUE(WriteText(top + "/passwd", Users(home)));
    const QString fixed = "touchframe-" + QString::number(kUser);
    enum Remade { NotRemade, OpenEmpty, LinksToTheUsersFiles };
    const struct {
        const char* name;
        Remade remade;
    } cases[] = {
        {"removed and left alone", NotRemade},
        {"made again by another account, mode 0777", OpenEmpty},
        {"made again by another account with links at the lock's and the socket's names", LinksToTheUsersFiles},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tf_test::IsolatedHost host;
        host.uid = kUser;
        host.passwd = top + "/passwd";
        host.tmp = OpenFolder(top + "/tmp-remade-" + QString::number(++n), 0, QFile::Permissions(0x7777));
        ASSERT_EQ(::chmod(QFile::encodeName(host.tmp).constData(), 01777), 0);
        const QString victim = home + "/victim-" + QString::number(n), victimFolder = victim + "-folder";
        ASSERT_TRUE(WriteText(victim, "the user's"));
        ASSERT_FALSE(OpenFolder(victimFolder, kUser).isEmpty());
        ASSERT_EQ(::chown(QFile::encodeName(victim).constData(), kUser, kUser), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0644), 0);

        Start first(host, home);
        ASSERT_TRUE(first.ran) << first.said().toStdString();
        const QString own = host.tmp + "/" + fixed;
        ASSERT_TRUE(QFile::exists(own + "/Korvane.instance"));
        QStringList planted;
        if (c.remade == NotRemade) {
            ASSERT_TRUE(QDir(own).removeRecursively());
        } else {
            // Made beside it and swapped in at once, then the copy's folder
            // removed: the copy looks only once a second.
            const QString other = OpenFolder(host.tmp + "/" + fixed + "-new", kOtherUser, QFile::Permissions(0x7777));
            ASSERT_FALSE(other.isEmpty());
            if (c.remade == LinksToTheUsersFiles) {
                ASSERT_TRUE(QFile::link(victimFolder, other + "/Korvane.lock"));
                ASSERT_TRUE(QFile::link(victim, other + "/Korvane.instance"));
                planted = QStringList{"Korvane.instance", "Korvane.lock"};
            }
            ASSERT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(own).constData(), AT_FDCWD,
                                  QFile::encodeName(other).constData(), RENAME_EXCHANGE),
                      0);
            ASSERT_TRUE(QDir(other).removeRecursively());
        }
        QString said;
        QElapsedTimer waited;
        waited.start();
        auto settled = [&] {
            if (c.remade == NotRemade)
                return QFile::exists(own + "/Korvane.instance");
            return said.contains("no private folder of this user's");
        };
        while (!settled() && waited.elapsed() < 20000) {
            first.process.waitForFinished(200);
            said += first.said();
        }
        EXPECT_TRUE(settled()) << said.toStdString();

        Start second(host, home);
        EXPECT_TRUE(second.refused()) << "a second copy runs: " << second.said().toStdString();
        if (c.remade == NotRemade)
            continue;
        EXPECT_EQ(Entries(own).join(' ').toStdString(), planted.join(' ').toStdString()) << "the copy used another account's folder";
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(victim).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        ASSERT_EQ(::stat(QFile::encodeName(victimFolder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        first.process.waitForFinished(2500); // two more rounds of its check
        EXPECT_EQ(said.count("no private folder") + first.said().count("no private folder"), 1) << "said once";
    }
}

// Two programs of the user: the first one's folder taken by another account
// (mode 0700, which the user cannot even open), so the second program
// starts in the user's next name, touchframe-<uid>-1; the other account
// gives the name up and the first program makes its folder there again. A
// later start of the second program, which now finds the user's own folder
// at the first name, is refused all the same (it reaches the running copy
// in -1), and the first program said whose folder it lost.
TEST_F(OtherAccounts, ATakenFolderGivenBackGivesNoSecondCopyOfAnotherProgram)
{
    const QString home = OpenFolder(top + "/home", kUser);
    ASSERT_FALSE(home.isEmpty());
    ASSERT_TRUE(WriteText(top + "/passwd", Users(home)));
    const QString fixed = "touchframe-" + QString::number(kUser);
    const struct {
        const char* first;
        const char* second;
    } cases[] = {{"Korvane", "OrvathPanelV7"}, {"OrvathPanelV7", "Korvane"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " first, then " + c.second);
        tf_test::IsolatedHost host;
        host.uid = kUser;
        host.passwd = top + "/passwd";
        host.tmp = OpenFolder(top + "/tmp-given-back-" + QString::number(++n), 0, QFile::Permissions(0x7777));
        ASSERT_EQ(::chmod(QFile::encodeName(host.tmp).constData(), 01777), 0);
        const QString own = host.tmp + "/" + fixed, next = own + "-1";

        Start first(host, home, {}, c.first);
        ASSERT_TRUE(first.ran) << first.said().toStdString();
        ASSERT_TRUE(QFile::exists(own + "/" + c.first + ".instance"));
        const QString other = OpenFolder(own + "-new", kOtherUser, QFile::Permissions(0x7700));
        ASSERT_FALSE(other.isEmpty());
        ASSERT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(own).constData(), AT_FDCWD,
                              QFile::encodeName(other).constData(), RENAME_EXCHANGE),
                  0);
        ASSERT_TRUE(QDir(other).removeRecursively());
        // The copy looks once a second.
        auto until = [&](auto done) {
            QElapsedTimer waited;
            waited.start();
            while (!done() && waited.elapsed() < 20000)
                first.process.waitForFinished(200);
            return done();
        };
        QString said;
        ASSERT_TRUE(until([&] {
            said += first.said();
            return said.contains("no private folder of this user's");
        })) << said.toStdString();
        EXPECT_TRUE(said.contains("another account's")) << said.toStdString();

        Start second(host, home, {}, c.second);
        ASSERT_TRUE(second.ran) << second.said().toStdString();
        ASSERT_TRUE(QFile::exists(next + "/" + c.second + ".lock"));
        ASSERT_TRUE(QDir(own).removeRecursively()); // given up by the other account
        ASSERT_TRUE(until([&] { return QFile::exists(own + "/" + c.first + ".instance"); }))
            << "the first copy did not make its folder again";

        Start again(host, home, {}, c.second);
        const QString told = again.said();
        EXPECT_TRUE(again.refused()) << "a second copy runs: " << told.toStdString();
        EXPECT_FALSE(told.contains("no socket")) << "the running copy was not asked in its folder: "
                                                 << told.toStdString();
        EXPECT_EQ(second.process.state(), QProcess::Running);
    }
}

// The holder ends between a later start's lock attempt and its connect
// (here it lets go of the lock when the connection comes, without an
// answer): the later start tries the lock once more and runs.
TEST(SingleInstance, AHolderThatEndsBeforeItAnswersLetsTheLaterStartRun)
{
    Folder env;
    ASSERT_TRUE(env.dir.isValid());
    auto planted = std::make_unique<QLockFile>(env.dir.filePath("Korvane.lock"));
    ASSERT_TRUE(planted->tryLock(0));
    QLocalServer ending;
    ASSERT_TRUE(ending.listen(env.dir.filePath("Korvane.instance")));
    QObject::connect(&ending, &QLocalServer::newConnection, [&] {
        if (QLocalSocket* s = ending.nextPendingConnection()) {
            planted.reset();
            s->abort();
            delete s;
        }
        ending.close();
    });

    SingleInstance later("Korvane", env.dir.path());
    later.setAnswerTimeout(3000);
    EXPECT_TRUE(later.acquire());
    EXPECT_EQ(planted, nullptr) << "the connect went through";
    SingleInstance third("Korvane", env.dir.path());
    EXPECT_FALSE(third.acquire());
    EXPECT_TRUE(third.holderAnswered()) << "the later start serves as the first";
}

namespace {

// A small file system of the test's own (a tmpfs of a few inodes), which
// the test can fill or make read-only; needs root.
struct SmallFileSystem {
    QString path;
    bool mounted = false;
    explicit SmallFileSystem(const QString& at, const char* options = "size=256k,nr_inodes=16,mode=0700") : path(at)
    {
        QDir().mkpath(path);
        mounted = ::mount("tf-instance", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
    }
    ~SmallFileSystem()
    {
        if (mounted)
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
    // Files until no inode is left: how many were made.
    int useUpInodes() const
    {
        int n = 0;
        while (WriteText(path + "/filler" + QString::number(n), {}))
            ++n;
        return n;
    }
    bool makeReadOnly() const
    {
        return ::mount(nullptr, QFile::encodeName(path).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
};

// Events until `done` or 5 s.
template <typename Done>
bool WaitFor(Done done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

} // namespace

// What is taken from a running copy's folder never lets a second copy run,
// and a copy that cannot make its socket says so, tries again and is
// reached once it can: inodes used up after the lock file exists (the
// socket cannot be made), a read-only folder with the lock file there (it
// is locked read-only), the folder removed while the copy runs (the lock
// it holds is on a file that is gone), the lock file replaced by a link by
// the user (a file takes its place, guarded).
TEST(SingleInstance, WhatIsTakenFromARunningCopysFolderGivesNoSecondCopy)
{
    Folder env;
    ASSERT_TRUE(env.dir.isValid());
    enum Fault { InodesUsedUp, ReadOnly, FolderRemoved, LockIsALink };
    const struct {
        const char* name;
        Fault fault;
    } cases[] = {
        {"inodes used up after the lock file exists", InodesUsedUp},
        {"read-only folder with the lock file there", ReadOnly},
        {"the folder removed while a copy runs", FolderRemoved},
        {"the lock file replaced by a link by its own user", LockIsALink},
    };
    int n = 0, notRun = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString top = env.dir.filePath(QString::number(++n));
        std::unique_ptr<SmallFileSystem> fs;
        if (c.fault == InodesUsedUp || c.fault == ReadOnly) {
            fs = std::make_unique<SmallFileSystem>(top);
            if (!fs->mounted) {
                ++notRun;
                continue;
            }
        }
        const QString run = top + "/run";
        ASSERT_TRUE(QDir().mkpath(run));
        ASSERT_EQ(::chmod(QFile::encodeName(run).constData(), 0700), 0);
        const QString lock = run + "/Korvane.lock";
        ASSERT_TRUE(WriteText(lock, "999999\nKorvane\nended-host\n")); // an ended copy's
        const QString linkTarget = top + "/target";
        if (c.fault == LockIsALink) {
            ASSERT_TRUE(WriteText(linkTarget, "kept"));
            ASSERT_TRUE(QFile::remove(lock));
            ASSERT_TRUE(QFile::link(linkTarget, lock));
        }
        int fillers = 0;
        if (c.fault == InodesUsedUp)
            fillers = fs->useUpInodes();
        if (c.fault == ReadOnly) {
            ASSERT_TRUE(fs->makeReadOnly());
        }

        SingleInstance first("Korvane", run);
        ASSERT_TRUE(first.acquire());
        EXPECT_EQ(first.lockError(), 0) << "runs unguarded: " << strerror(first.lockError());
        if (c.fault == InodesUsedUp) {
            EXPECT_EQ(first.listenError(), ENOSPC);
        }
        if (c.fault == LockIsALink) {
            EXPECT_FALSE(QFileInfo(lock).isSymLink());
            EXPECT_EQ(QFile(linkTarget).size(), 4) << "the link's file is not the lock's";
        }
        if (c.fault == FolderRemoved) {
            ASSERT_TRUE(QDir(run).removeRecursively());
        }

        SingleInstance second("Korvane", run);
        second.setAnswerTimeout(500);
        EXPECT_FALSE(second.acquire()) << "a second copy runs";
        if (c.fault == InodesUsedUp || c.fault == ReadOnly) {
            EXPECT_TRUE(second.holderHasNoSocket());
        }
        EXPECT_EQ(second.holderPid(), QCoreApplication::applicationPid());

        // Once the socket can be made (an inode is free, the folder is
        // there again), a later start reaches the copy.
        if (c.fault == InodesUsedUp) {
            ASSERT_GT(fillers, 0);
            ASSERT_TRUE(QFile::remove(top + "/filler" + QString::number(fillers - 1)));
            EXPECT_TRUE(WaitFor([&] { return first.listenError() == 0; }));
        }
        if (c.fault != ReadOnly) {
            SingleInstance later("Korvane", run);
            EXPECT_FALSE(later.acquire());
            EXPECT_TRUE(later.holderAnswered());
            EXPECT_FALSE(later.holderHasNoSocket());
        }
        first.release();
    }
    if (notRun)
        GTEST_SKIP() << notRun << " rows need root to mount a small file system";
}

// Another account holds all sixteen /tmp names of the user's and filled
// /tmp (no inode left): the lock goes to a place of the user's own that no
// other account can make or fill, the session's /run/user/<uid> or the
// home, and a second start does not run beside the first, also when the
// session's folder went (a logout) and the later start has no place of its
// own. Before, both ran unguarded, and said another account's folder was
// where their lock file could not be made.
TEST_F(OtherAccounts, AFullTmpWhoseNamesAreAnotherAccountsGivesNoSecondCopy)
{
    const QString fixed = "/tmp/touchframe-" + QString::number(kUser);
    const QString takeAndFill = tf_test::TakeTmpFolderNames(kUser, kOtherUser) + tf_test::kUseUpTmpInodes;
    enum Place { Session, SessionThenLogout, Home };
    const struct {
        const char* name;
        Place place;
        int homeLength; // 0: short
    } cases[] = {
        {"the session's folder", Session, 0},
        {"the session's folder, gone before the later start", SessionThenLogout, 0},
        {"the home", Home, 0},
        // Its socket's path longer than a socket address takes: still reached.
        {"a deep home", Home, 100},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = OpenFolder(top + "/full-" + QString::number(++n));
        SmallFileSystem tmp(root + "/tmp", "size=256k,nr_inodes=64,mode=1777");
        ASSERT_TRUE(tmp.mounted);
        ASSERT_EQ(::chmod(QFile::encodeName(tmp.path).constData(), 01777), 0);
        const QString runUser = OpenFolder(root + "/run-user");
        // A home the starts reach as /run/user/home (the build folder, where
        // the test's folders are, may be closed to the test's account).
        const QString homeName = c.homeLength ? QString(c.homeLength, 'h') : QStringLiteral("home");
        const QString home = OpenFolder(runUser + "/" + homeName, kUser);
        ASSERT_FALSE(home.isEmpty());
        const QString homeInside = "/run/user/" + homeName;
        QString session;
        if (c.place != Home) {
            session = OpenFolder(runUser + "/" + QString::number(kUser), kUser, QFile::Permissions(0x7700));
            ASSERT_FALSE(session.isEmpty());
        }
        tf_test::IsolatedHost host;
        host.uid = kUser;
        host.tmp = tmp.path;
        host.runUser = runUser;
        host.passwd = root + "/passwd";
        ASSERT_TRUE(WriteText(host.passwd, Users(c.place == Home ? homeInside : QString())));
        host.inside = takeAndFill;

        Start first(host, homeInside);
        ASSERT_TRUE(first.ran) << first.said().toStdString();
        const QString lock = c.place == Home ? home + "/.cache/touchframe-tf-host/Korvane.lock"
                                             : session + "/touchframe/Korvane.lock";
        EXPECT_TRUE(QFile::exists(lock)) << lock.toStdString();
        if (c.place == SessionThenLogout) {
            ASSERT_TRUE(QDir(session).removeRecursively());
        }
        Start second(host, homeInside);
        const QString told = second.said();
        EXPECT_TRUE(second.refused()) << "a second copy runs beside the first: " << told.toStdString();
        EXPECT_FALSE(told.contains(fixed)) << "another account's folder named: " << told.toStdString();
        if (c.place == SessionThenLogout) {
            EXPECT_TRUE(told.contains("lock file was removed")) << told.toStdString();
            EXPECT_FALSE(told.contains("free space")) << told.toStdString();
        } else {
            EXPECT_EQ(told, "") << "the running copy was not reached";
        }
        const QString said = first.said();
        EXPECT_FALSE(said.contains("unguarded")) << said.toStdString();
    }
}

// The runtime folder is used only as the user's own private folder and
// never through a link: a link at its name (to a private folder of the
// user's, where the lock and socket would land), another account's 0700
// folder (which root could enter), and a folder of the user's that others
// may enter leave the start unguarded, with nothing made in the folder.
TEST(SingleInstance, TheRuntimeFolderIsOnlyTheUsersOwnPrivateFolder)
{
    Folder env;
    ASSERT_TRUE(env.dir.isValid());
    enum Kind { LinkToOwnFolder, OtherAccountsPrivate, OpenToOthers };
    const struct {
        const char* name;
        Kind kind;
        int error;
    } cases[] = {
        {"a link at the folder's name", LinkToOwnFolder, ELOOP},
        {"another account's 0700 folder", OtherAccountsPrivate, EPERM},
        {"the user's own folder with mode 0755", OpenToOthers, EPERM},
    };
    int n = 0, notRun = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString top = env.dir.filePath(QString::number(++n));
        ASSERT_TRUE(QDir().mkpath(top));
        const QString run = top + "/run", target = top + "/target";
        QString looked = run; // where nothing may be made
        if (c.kind == LinkToOwnFolder) {
            ASSERT_TRUE(QDir().mkpath(target));
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0700), 0);
            ASSERT_TRUE(QFile::link(target, run));
            looked = target;
        } else {
            ASSERT_TRUE(QDir().mkpath(run));
            ASSERT_EQ(::chmod(QFile::encodeName(run).constData(), c.kind == OpenToOthers ? 0755 : 0700), 0);
            if (c.kind == OtherAccountsPrivate && (::getuid() != 0 || ::chown(QFile::encodeName(run).constData(), 4243, 4243) != 0)) {
                ++notRun;
                continue;
            }
        }
        SingleInstance start("Korvane", run);
        EXPECT_TRUE(start.acquire());
        EXPECT_EQ(start.lockError(), c.error) << strerror(start.lockError());
        EXPECT_TRUE(QDir(looked).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
            << "the lock or socket went into " << looked.toStdString();
        start.release();
    }
    if (notRun)
        GTEST_SKIP() << "another account's folder needs root";
}

// A live lock of the program in another folder of the user's /tmp family
// counts only where it is the same place: held by a process of the user
// that sees the same /tmp, in a private folder of the user's own. A copy
// on another /tmp (whose -1 folder the user also has here), or a process
// of the user holding a lock file in another account's open folder of
// that name, keeps no start from running.
TEST_F(OtherAccounts, AnotherFolderOfTheFamilyCountsOnlyAsTheSamePrivatePlace)
{
    const QString home = OpenFolder(top + "/home", kUser);
    ASSERT_FALSE(home.isEmpty());
    ASSERT_TRUE(WriteText(top + "/passwd", Users(home)));
    const QString fixed = "touchframe-" + QString::number(kUser);
    auto host = [&](const QString& tmp) {
        tf_test::IsolatedHost h;
        h.uid = kUser;
        h.passwd = top + "/passwd";
        h.tmp = tmp;
        return h;
    };
    auto tmpFolder = [&](const QString& name) {
        const QString tmp = OpenFolder(top + "/" + name, 0, QFile::Permissions(0x7777));
        return ::chmod(QFile::encodeName(tmp).constData(), 01777) == 0 ? tmp : QString();
    };

    {
        SCOPED_TRACE("a copy on another /tmp");
        // There the first name is another account's: the copy is in -1.
        const QString elsewhere = tmpFolder("tmp-elsewhere"), here = tmpFolder("tmp-here");
        ASSERT_FALSE(elsewhere.isEmpty() || here.isEmpty());
        ASSERT_FALSE(OpenFolder(elsewhere + "/" + fixed, kOtherUser, QFile::Permissions(0x7700)).isEmpty());
        // Here the user has both names, private.
        for (const QString& name : {fixed, fixed + "-1"})
            ASSERT_FALSE(OpenFolder(here + "/" + name, kUser, QFile::Permissions(0x7700)).isEmpty());
        Start other(host(elsewhere), home);
        ASSERT_TRUE(other.ran) << other.said().toStdString();
        ASSERT_TRUE(QFile::exists(elsewhere + "/" + fixed + "-1/Korvane.lock"));
        Start start(host(here), home);
        EXPECT_TRUE(start.ran) << "refused by another /tmp's copy: " << start.said().toStdString();
    }
    {
        SCOPED_TRACE("a lock file of the user's in another account's open folder");
        const QString tmp = tmpFolder("tmp-open");
        ASSERT_FALSE(tmp.isEmpty());
        const QString open = OpenFolder(tmp + "/" + fixed + "-1", kOtherUser, QFile::Permissions(0x7777));
        ASSERT_FALSE(open.isEmpty());
        ASSERT_TRUE(WriteText(open + "/Korvane.lock", ""));
        ASSERT_TRUE(QFile::setPermissions(open + "/Korvane.lock", QFile::Permissions(0x6666)));
        // A process of the user on the same /tmp holds its flock.
        QProcess holder;
        // (The path inside the script: one given as an argument would be taken for the real /tmp's.)
        host(tmp).start(holder, "sh",
                        {"-c", "exec flock -n -o \"/tmp/$1\" sh -c 'echo held; exec cat'", "sh", fixed + "-1/Korvane.lock"});
        ASSERT_TRUE(holder.waitForReadyRead(30000) && holder.readAllStandardOutput().contains("held"))
            << holder.readAllStandardError().toStdString();
        Start start(host(tmp), home);
        EXPECT_TRUE(start.ran) << "refused by a lock in another account's folder: " << start.said().toStdString();
        holder.kill();
        holder.waitForFinished(10000);
    }
}
