// A service manager for tests: services with scripted states, and every
// call recorded as "query NAME", "stop NAME", "start NAME".
#pragma once

#include "ServiceControl.h"

#include <map>
#include <string>
#include <vector>

namespace platform {

class RecordingServiceControl final : public ServiceControl {
public:
    struct Service {
        ServiceState state = ServiceState::Running;
        bool refuse = false;       // requests fail
        int pendingQueries = 0;    // queries that still show the pending state
    };

    ServiceState Query(const std::string& name) override
    {
        calls.push_back("query " + name);
        auto it = services.find(name);
        if (it == services.end())
            return ServiceState::Missing;
        Service& s = it->second;
        if (s.pendingQueries > 0 && --s.pendingQueries == 0) {
            if (s.state == ServiceState::StopPending)
                s.state = ServiceState::Stopped;
            else if (s.state == ServiceState::StartPending)
                s.state = ServiceState::Running;
        }
        return s.state;
    }
    bool RequestStop(const std::string& name) override { return request(name, "stop ", ServiceState::StopPending); }
    bool RequestStart(const std::string& name) override { return request(name, "start ", ServiceState::StartPending); }

    std::map<std::string, Service> services;
    std::vector<std::string> calls;
    int settleAfter = 1; // queries after a request until the new state

private:
    bool request(const std::string& name, const char* what, ServiceState pending)
    {
        calls.push_back(what + name);
        auto it = services.find(name);
        if (it == services.end() || it->second.refuse)
            return false;
        it->second.state = pending;
        it->second.pendingQueries = settleAfter;
        if (settleAfter == 0)
            it->second.state = pending == ServiceState::StopPending ? ServiceState::Stopped : ServiceState::Running;
        return true;
    }
};

} // namespace platform
