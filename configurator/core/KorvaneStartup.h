// The start-up sequence of the configuration program, over a host that
// supplies the system services, so the sequence runs in tests.
#pragma once

#include "UiSettings.h"

#include <cstdint>
#include <string>

namespace korvane {

inline constexpr const char* AppVersionText = "V7.31";
inline constexpr const char* AppName = "Korvane";

class StartupHost {
public:
    virtual ~StartupHost() = default;
    // True for the first instance; a later one has asked the first to come
    // to the front and gets false.
    virtual bool AcquireInstance() = 0;
    virtual void ReleaseInstance() = 0;
    virtual uint16_t SystemLangId() = 0;
    // Starts this program again in place of this process, with its
    // arguments; returns only when that failed.
    virtual void RestartSelf() = 0;
    // Ends the user's own process of that name; true and its executable
    // when one was ended.
    virtual bool TerminateProgram(const std::string& name, std::string& exePath) = 0;
    virtual void StartProgram(const std::string& exePath) = 0;
    // The main window, modal: its end is the program's end.
    virtual void RunMainWindow() = 0;
};

struct StartupState {
    std::string stoppedProgramPath;
    bool stoppedProgramClosed = false;
};

enum class StartupResult { Ran, SecondInstance, Restarted };

// Setting IDD_9800 names a program to close now and to start again at exit.
void StopConfiguredProgram(const UiSettings& s, StartupHost& host, StartupState& state);
StartupResult RunStartup(UiSettings& s, StartupHost& host, StartupState& state);

} // namespace korvane
