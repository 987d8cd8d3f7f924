/*
 * Stops the listed services one after another and later restarts just those whose stop was
 * confirmed. The list StopTouchServices returns is the only record of them, so the caller keeps it
 * and passes it to RestartTouchServices.
 */
#include "TouchServices.h"

namespace panel {

using platform::ServiceState;

bool StopTouchService(platform::ServiceControl& sc, const std::string& name, const SleepFn& sleep)
{
    if (sc.Query(name) != ServiceState::Running || !sc.RequestStop(name))
        return false;
    if (sc.Query(name) == ServiceState::Stopped)
        return true;
    // Polls up to eleven times, with waited from 0 to 5000, and leaves at the first Stopped.
    for (int waited = 0; waited <= 5000; waited += 500) {
        sleep(500);
        if (sc.Query(name) == ServiceState::Stopped)
            return true;
    }
    return false;
}

bool StartTouchService(platform::ServiceControl& sc, const std::string& name, const SleepFn& sleep)
{
    if (sc.Query(name) != ServiceState::Stopped || !sc.RequestStart(name))
        return false;
    ServiceState s = sc.Query(name);
    // Waits only while the start is pending; any other state ends the loop at once and decides the
    // result.
    for (int waited = 0; s == ServiceState::StartPending && waited <= 5000; waited += 500) {
        sleep(500);
        s = sc.Query(name);
    }
    return s == ServiceState::Running;
}

std::vector<std::string> StopTouchServices(platform::ServiceControl& sc, const SleepFn& sleep)
{
    std::vector<std::string> stopped;
    for (const char* name : kTouchServices)
        if (sc.Query(name) != ServiceState::Missing && StopTouchService(sc, name, sleep))
            stopped.emplace_back(name);
    return stopped;
}

std::vector<std::string> RestartTouchServices(platform::ServiceControl& sc, const std::vector<std::string>& stopped,
                                              const SleepFn& sleep)
{
    std::vector<std::string> notStarted;
    // StartTouchService also returns false for a service already running, so the second query
    // keeps that one off the list.
    for (const std::string& name : stopped)
        if (!StartTouchService(sc, name, sleep) && sc.Query(name) != ServiceState::Running)
            notStarted.push_back(name);
    return notStarted;
}

} // namespace panel
