// Stopping the frame line's background touch services while the program runs
// and starting them again at exit.
#pragma once

#include "service/ServiceControl.h"

#include <functional>
#include <string>
#include <vector>

namespace panel {

inline const char* const kTouchServices[2] = {"OrvathServiceV7", "SonderalV7"};

// Waits ms milliseconds; tests pass one that only counts.
using SleepFn = std::function<void(int ms)>;

// True when the running service was stopped within 5000 ms.
[[nodiscard]] bool StopTouchService(platform::ServiceControl& sc, const std::string& name, const SleepFn& sleep);
// True when the stopped service runs again within 5000 ms.
[[nodiscard]] bool StartTouchService(platform::ServiceControl& sc, const std::string& name, const SleepFn& sleep);

// The services stopped at start, in order, to be started again at exit.
std::vector<std::string> StopTouchServices(platform::ServiceControl& sc, const SleepFn& sleep);
// Starts them again; returns those that do not run afterwards, in order (one
// another program started meanwhile runs and is not among them).
[[nodiscard]] std::vector<std::string> RestartTouchServices(platform::ServiceControl& sc,
                                                            const std::vector<std::string>& stopped,
                                                            const SleepFn& sleep);

} // namespace panel
