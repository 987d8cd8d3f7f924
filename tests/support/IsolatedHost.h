// A program started as if on a host of its own: a mount namespace where a
// folder of the test is /tmp (and optionally a passwd file of the test is
// the user database), with its own host name, run as another uid. Tests
// meet other accounts and machines this way without touching the real /tmp.
// Needs root (unshare, mount, setpriv); CanIsolate() says whether it works.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace tf_test {

struct IsolatedHost {
    QString tmp;            // becomes /tmp (made 1777 by the caller)
    QString passwd;         // becomes /etc/passwd when set
    QString readOnly;       // a folder made read-only inside, when set
    QString hostName = "tf-host";
    int uid = -1;           // run as this uid and gid when >= 0

    void start(QProcess& p, const QString& program, const QStringList& args) const
    {
        // /tmp last: the other paths may lie under the real one.
        const QString script = QStringLiteral(
            "set -e\n"
            "if [ -n \"$2\" ]; then mount --bind \"$2\" /etc/passwd; fi\n"
            "if [ -n \"$3\" ]; then mount --bind \"$3\" \"$3\"; mount -o remount,bind,ro \"$3\"; fi\n"
            "mount --bind \"$1\" /tmp\n"
            "hostname \"$4\"\n"
            "if [ \"$5\" -ge 0 ]; then uid=$5; shift 5;"
            " exec setpriv --reuid=$uid --regid=$uid --clear-groups \"$@\"; fi\n"
            "shift 5\n"
            "exec \"$@\"\n");
        QStringList all{"--mount", "--uts", "sh", "-c", script, "sh", tmp, passwd, readOnly, hostName,
                        QString::number(uid), program};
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

// A program's first start without XDG_RUNTIME_DIR (and TMPDIR), as root on
// a /tmp of its own (`top`/tmp, outside the real /tmp): what it said on
// stderr and what /tmp held once its instance socket was there.
struct StartWithoutRuntimeDir {
    bool listened = false;
    QString said;
    QStringList tmpEntries;

    StartWithoutRuntimeDir(const QString& top, const QString& program, const QString& socketName,
                           QProcessEnvironment env)
    {
        IsolatedHost host;
        host.tmp = top + "/tmp";
        QDir().mkpath(host.tmp);
        QFile::setPermissions(host.tmp, QFile::Permissions(0x7777));
        QDir().mkpath(top + "/work");
        env.remove("XDG_RUNTIME_DIR");
        env.remove("TMPDIR");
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
        p.terminate();
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(5000);
        }
        said = QString::fromLocal8Bit(p.readAllStandardError());
    }
};

} // namespace tf_test
