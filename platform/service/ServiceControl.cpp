/*
 * Runs systemctl for each query or request and turns its exit status and output into a state or a
 * bool. The caller blocks while the tool runs, but a request only queues the change, so Query must
 * be called afterwards to see it take effect. serviceControl() hands out the systemd instance
 * unless setServiceControl has put another in its place.
 */
#include "ServiceControl.h"

#include <QProcess>
#include <QStringList>

namespace platform {

namespace {

bool runSystemctl(const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("systemctl"), args);
    if (!p.waitForStarted(3000))
        return false;
    if (!p.waitForFinished(10000)) {
        p.kill();
        // Gives the killed child up to a second to be reaped before p is destroyed.
        p.waitForFinished(1000);
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString unit(const std::string& name) { return QString::fromStdString(name) + QStringLiteral(".service"); }

ServiceControl* g_control = nullptr;

} // namespace

ServiceState SystemdServiceControl::Query(const std::string& name)
{
    QByteArray out;
    if (!runSystemctl({"show", "--property=LoadState", "--property=ActiveState", "--", unit(name)}, &out))
        return ServiceState::Missing;
    QByteArray load, active;
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith("LoadState="))
            load = line.mid(10).trimmed();
        else if (line.startsWith("ActiveState="))
            active = line.mid(12).trimmed();
    }
    // systemctl show succeeds even for an unknown unit, so the exit status alone cannot reveal a
    // missing one. A masked unit counts as Missing too.
    if (load != "loaded")
        return ServiceState::Missing;
    if (active == "active" || active == "reloading")
        return ServiceState::Running;
    if (active == "inactive" || active == "failed")
        return ServiceState::Stopped;
    if (active == "activating")
        return ServiceState::StartPending;
    if (active == "deactivating")
        return ServiceState::StopPending;
    return ServiceState::Other;
}

bool SystemdServiceControl::RequestStop(const std::string& name)
{
    return runSystemctl({"stop", "--no-block", "--no-ask-password", "--", unit(name)});
}

bool SystemdServiceControl::RequestStart(const std::string& name)
{
    return runSystemctl({"start", "--no-block", "--no-ask-password", "--", unit(name)});
}

ServiceControl& serviceControl()
{
    static SystemdServiceControl systemd;
    return g_control ? *g_control : systemd;
}

// The pointer is not owned: the object must live until another or nullptr replaces it.
void setServiceControl(ServiceControl* control) { g_control = control; }

} // namespace platform
