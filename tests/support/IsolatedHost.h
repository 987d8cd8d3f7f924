// A program started as if on a host of its own: a mount namespace where a
// folder of the test is /tmp (and optionally a passwd file of the test is
// the user database), with its own host name, run as another uid. Tests
// meet other accounts and machines this way without touching the real /tmp.
// Needs root (unshare, mount, setpriv); CanIsolate() says whether it works.
#pragma once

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

} // namespace tf_test
