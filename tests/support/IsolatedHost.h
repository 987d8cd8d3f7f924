// A program started as if on a host of its own: a mount namespace where a
// folder of the test is /tmp and /dev/shm is empty (and optionally a passwd
// file of the test is the user database), with its own host name, run as
// another uid. Tests meet other accounts and machines this way without
// touching the real /tmp or /dev/shm.
// Needs root (unshare, mount, setpriv); CanIsolate() says whether it works.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace tf_test {

struct IsolatedHost {
    QString tmp;            // becomes /tmp (made 1777 by the caller)
    QString tmpfs;          // when set: /tmp is a fresh tmpfs with these options instead
    QString passwd;         // becomes /etc/passwd when set
    QString readOnly;       // a folder made read-only inside, when set
    QString inside;         // shell commands run as root once /tmp is ready
    QString hostName = "tf-host";
    int uid = -1;           // run as this uid and gid when >= 0
    QString runUser;        // becomes /run/user when set, else an empty one does

    // The entries of the real /tmp that the start must still reach (the
    // build, the test's folders, when they lie under /tmp): they stand as
    // empty folders in the start's /tmp, with the real ones mounted on them.
    QStringList exposed(const QString& program, const QStringList& args, const QString& workDir = {}) const
    {
        QStringList paths{program, tmp, passwd, readOnly, runUser, workDir, QDir::currentPath(),
                          QCoreApplication::applicationDirPath()};
        paths += args;
        QStringList tops;
        for (const QString& p : paths) {
            const QString clean = QDir::cleanPath(QDir::current().absoluteFilePath(p));
            if (!clean.startsWith(QLatin1String("/tmp/")))
                continue;
            const QString top = "/tmp/" + clean.mid(5).section('/', 0, 0);
            if (!tops.contains(top))
                tops += top;
        }
        return tops;
    }
    // The names exposed() adds to the start's /tmp (and so to `tmp`).
    QStringList exposedNames(const QString& program, const QStringList& args = {}, const QString& workDir = {}) const
    {
        QStringList names;
        for (const QString& top : exposed(program, args, workDir))
            names += top.mid(5);
        return names;
    }

    void start(QProcess& p, const QString& program, const QStringList& args) const
    {
        // /tmp last: the other paths may lie under the real one. What lies
        // under the real /tmp is opened first and mounted again inside.
        const QString script = QStringLiteral(
            "set -e\n"
            "tmp=$1 uid=$5 tmpfs=$6 runuser=$7 inside=$8 n=$9\n"
            "if [ -n \"$2\" ]; then mount --bind \"$2\" /etc/passwd; fi\n"
            "if [ -n \"$3\" ]; then mount --bind \"$3\" \"$3\"; mount -o remount,bind,ro \"$3\"; fi\n"
            "hostname \"$4\"\n"
            "shift 9\n"
            "i=0; while [ $i -lt $n ]; do eval \"exec $((i + 3))<\\\"\\$$((i + 1))\\\"\"; i=$((i + 1)); done\n"
            "if [ -n \"$tmpfs\" ]; then mount -t tmpfs -o \"$tmpfs\" tf-tmp /tmp; else mount --bind \"$tmp\" /tmp; fi\n"
            "i=0; while [ $i -lt $n ]; do eval \"d=\\$$((i + 1))\"; mkdir -p \"$d\";"
            " mount --no-canonicalize --rbind /proc/self/fd/$((i + 3)) \"$d\"; eval \"exec $((i + 3))<&-\";"
            " i=$((i + 1)); done\n"
            "shift $n\n"
            "if [ -d /dev/shm ]; then mount -t tmpfs -o mode=1777 tf-shm /dev/shm; fi\n"
            "[ -d /run/user ] || mkdir -p /run/user\n"
            "if [ -n \"$runuser\" ]; then mount --bind \"$runuser\" /run/user;"
            " else mount -t tmpfs -o mode=0755 tf-run-user /run/user; fi\n"
            "eval \"$inside\"\n"
            "if [ \"$uid\" -ge 0 ]; then exec setpriv --reuid=$uid --regid=$uid --clear-groups \"$@\"; fi\n"
            "exec \"$@\"\n");
        const QStringList tops = exposed(program, args, p.workingDirectory());
        QStringList all{"--mount", "--uts", "sh", "-c", script, "sh", tmp, passwd, readOnly, hostName,
                        QString::number(uid), tmpfs, runUser, inside, QString::number(tops.size())};
        all += tops;
        all += program;
        all += args;
        p.start("unshare", all);
    }

    static bool CanIsolate()
    {
        QProcess p;
        p.start("unshare", {"--mount", "--uts", "sh", "-c", "mount --bind /tmp /tmp && hostname tf-probe && setpriv --reuid=4242 true"});
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
};

// Shell commands for IsolatedHost::inside: another account (`owner`) takes
// all sixteen /tmp names of `uid`'s private folder (touchframe-<uid>,
// touchframe-<uid>-1 .. -15), mode 0700.
inline QString TakeTmpFolderNames(int uid, int owner)
{
    QString commands;
    for (int i = 0; i < 16; ++i) {
        const QString name = "/tmp/touchframe-" + QString::number(uid) + (i ? "-" + QString::number(i) : QString());
        commands += QStringLiteral("mkdir -p -m 0700 %1 2>/dev/null && chown %2:%2 %1; ").arg(name).arg(owner);
    }
    return commands;
}
// ... and uses up /tmp's inodes.
inline const QString kUseUpTmpInodes = QStringLiteral("i=0; while touch /tmp/f$i 2>/dev/null; do i=$((i + 1)); done; ");

// A program's first start without XDG_RUNTIME_DIR (or with `xdgRuntimeDir`
// when set), without TMPDIR and TOUCHFRAME_RUNTIME_DIR, as root on a /tmp of
// its own (`top`/tmp): what it said on stderr and what /tmp held once its
// instance socket was there.
struct StartWithoutRuntimeDir {
    bool listened = false;
    QString said;
    QStringList tmpEntries;

    StartWithoutRuntimeDir(const QString& top, const QString& program, const QString& socketName,
                           QProcessEnvironment env, const QString& xdgRuntimeDir = {})
    {
        IsolatedHost host;
        host.tmp = top + "/tmp";
        QDir().mkpath(host.tmp);
        QFile::setPermissions(host.tmp, QFile::Permissions(0x7777));
        QDir().mkpath(top + "/work");
        env.remove("XDG_RUNTIME_DIR");
        if (!xdgRuntimeDir.isEmpty())
            env.insert("XDG_RUNTIME_DIR", xdgRuntimeDir);
        env.remove("TMPDIR");
        env.remove("TOUCHFRAME_RUNTIME_DIR");
        env.insert("XDG_CONFIG_HOME", top + "/config");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(top + "/work");
        host.start(p, program, {});
        // The uid is ours: root's folder, as the start sees it.
        const QString socket = host.tmp + "/touchframe-0/" + socketName;
        QElapsedTimer waited;
        waited.start();
        while (!QFile::exists(socket) && p.state() != QProcess::NotRunning && waited.elapsed() < 30000)
            p.waitForFinished(100);
        listened = QFile::exists(socket);
        tmpEntries = QDir(host.tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& name : host.exposedNames(program, {}, top + "/work"))
            tmpEntries.removeAll(name);
        p.terminate();
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(5000);
        }
        said = QString::fromLocal8Bit(p.readAllStandardError());
    }
};

} // namespace tf_test
