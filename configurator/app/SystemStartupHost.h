// The start-up host on Linux: single instance through a lock file and a
// per-user local server, the language from the locale, processes of the
// same user only, and detached starts with argument lists.
#pragma once

#include "KorvaneStartup.h"
#include "instance/SingleInstance.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

namespace korvane {

class SystemStartupHost : public StartupHost {
public:
    // runMain shows the main window modally; mainWindow gives the window a
    // later start brings to the front (nullptr while there is none).
    SystemStartupHost(std::function<void()> runMain, std::function<QWidget*()> mainWindow);
    ~SystemStartupHost() override;

    bool AcquireInstance() override;
    void ReleaseInstance() override;
    uint16_t SystemLangId() override;
    void RestartSelf() override;
    bool TerminateProgram(const std::string& name, std::string& exePath) override;
    void StartProgram(const std::string& exePath) override;
    void RunMainWindow() override { runMain_(); }

private:
    std::function<void()> runMain_;
    std::function<QWidget*()> mainWindow_;
    std::unique_ptr<platform::SingleInstance> instance_;
};

} // namespace korvane
