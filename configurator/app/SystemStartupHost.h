// The start-up host on Linux: single instance through a lock file and a
// per-user local server, the language from the locale, processes of the
// same user only, and starts with argument lists.
#pragma once

#include "KorvaneStartup.h"
#include "instance/SingleInstance.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// A later start's command line, carried out by the running copy.
struct CommandForwarding {
    // This start's command line for a running copy; empty: it only asks
    // the copy to the front.
    QByteArray request;
    // This start, after the running copy took the request: its reply
    // (none when it went away first, empty when it declined the request)
    // into the exit status.
    std::function<int(const std::optional<QByteArray>& reply)> takeReply;
    // This start, when the running copy took the request but has not
    // replied after kWaitNoticeMs: says what it waits for (the copy's pid).
    std::function<void(const QString& pid)> waiting;
    // Set when the request must not go to a running copy: says why and
    // gives this start's exit status. A copy that runs is then only asked
    // to the front.
    std::function<int()> refuse;
    // The running copy: carries out a request in its idle main window.
    std::function<QByteArray(QWidget* mainWindow, const QByteArray& request)> run;
    // The running copy's reply when its main window cannot take it now.
    std::function<QByteArray()> busy;
};

class SystemStartupHost : public StartupHost {
public:
    // runMain shows the main window modally; mainWindow gives the window a
    // later start brings to the front (nullptr while there is none).
    // `arguments`: the program's, after the program itself, which a
    // restart passes on.
    SystemStartupHost(std::function<void()> runMain, std::function<QWidget*()> mainWindow,
                      std::vector<std::string> arguments = {}, CommandForwarding forwarding = {});
    ~SystemStartupHost() override;

    bool AcquireInstance() override;
    void ReleaseInstance() override;
    uint16_t SystemLangId() override;
    void RestartSelf() override;
    bool TerminateProgram(const std::string& name, std::string& exePath) override;
    void StartProgram(const std::string& exePath) override;
    void RunMainWindow() override;

    // The process's exit status when the start did not run the main window
    // itself: a second start's (what the running copy replied, or that it
    // did not answer), or the restarted program's.
    int ExitStatus() const { return exitStatus_; }
    // A running copy waits this long for its main window to be free before
    // it turns a later start's command line away.
    static constexpr int kBusyWaitMs = 2000;
    // A later start whose command line a running copy holds longer than
    // this says what it waits for.
    static constexpr int kWaitNoticeMs = 2000;

private:
    void serve(const QByteArray& request, const platform::SingleInstance::Reply& reply, int waitedMs);

    std::function<void()> runMain_;
    std::function<QWidget*()> mainWindow_;
    std::vector<std::string> arguments_;
    CommandForwarding forwarding_;
    std::unique_ptr<platform::SingleInstance> instance_;
    int exitStatus_ = 0;
    int mainLoopLevel_ = -1;
    // Said in a box once the main window runs: no lock could be made.
    QString unguardedText_;
};

} // namespace korvane
