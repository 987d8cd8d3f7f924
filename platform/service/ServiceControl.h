// The background services a program stops while it runs, behind a narrow
// interface: systemd units through systemctl, or a recording fake in tests.
#pragma once

#include <string>

namespace platform {

enum class ServiceState { Missing, Stopped, StartPending, StopPending, Running, Other };

class ServiceControl {
public:
    virtual ~ServiceControl() = default;
    // Missing when the service does not exist (or cannot be asked).
    virtual ServiceState Query(const std::string& name) = 0;
    // Asks for the change without waiting; false when the request failed.
    virtual bool RequestStop(const std::string& name) = 0;
    virtual bool RequestStart(const std::string& name) = 0;
};

// `systemctl` started with an argument list; the unit is "<name>.service".
// Never asks for a password: an unprivileged user whose request is refused
// just gets false.
class SystemdServiceControl final : public ServiceControl {
public:
    ServiceState Query(const std::string& name) override;
    bool RequestStop(const std::string& name) override;
    bool RequestStart(const std::string& name) override;
};

// The process-wide instance (systemd unless replaced); nullptr restores it.
ServiceControl& serviceControl();
void setServiceControl(ServiceControl* control);

} // namespace platform
