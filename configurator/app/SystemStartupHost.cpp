#include "SystemStartupHost.h"

#include "ExitStatus.h"
#include "LanguageChoice.h"
#include "MessageBoxes.h"
#include "process/ProcessList.h"
#include "platform/files/AtomicFile.h"
#include "ui/DeviceWorker.h"
#include "ui/Dialog.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace korvane {

static_assert(kExitCopyNotAnswering == platform::kExitHolderNotAnswering, "one status for every program");
static_assert(kExitCopyBusy == platform::kExitHolderUnreachable, "one status for every program");

SystemStartupHost::SystemStartupHost(std::function<void()> runMain, std::function<QWidget*()> mainWindow,
                                     std::vector<std::string> arguments, CommandForwarding forwarding)
    : runMain_(std::move(runMain)), mainWindow_(std::move(mainWindow)), arguments_(std::move(arguments)),
      forwarding_(std::move(forwarding))
{
}

SystemStartupHost::~SystemStartupHost() = default;

bool SystemStartupHost::AcquireInstance()
{
    instance_ = std::make_unique<platform::SingleInstance>(AppName);
    if (!forwarding_.request.isEmpty() && !forwarding_.refuse) {
        instance_->setRequest(forwarding_.request);
        if (forwarding_.waiting)
            instance_->setWaitNotice(kWaitNoticeMs, [this] { forwarding_.waiting(instance_->holderPidText()); });
    }
    if (!instance_->acquire()) {
        // A copy that answered came to the front or took the command line;
        // one that cannot be reached, or did not answer (stopped, hung, or
        // no Korvane holding the lock), would otherwise end this start
        // without a word.
        if (instance_->holderHasNoSocket()) {
            // It runs and may well work; it only cannot be reached.
            ShowInstanceUnreachableBox(instance_->holderPidText(), instance_->holderServerPath());
            exitStatus_ = kExitCopyBusy;
        } else if (!instance_->holderAnswered()) {
            ShowInstanceNotAnsweringBox(instance_->holderPidText(), instance_->lockPath());
            exitStatus_ = kExitCopyNotAnswering;
        } else if (forwarding_.refuse) {
            exitStatus_ = forwarding_.refuse();
        } else if (!forwarding_.request.isEmpty() && forwarding_.takeReply) {
            exitStatus_ = forwarding_.takeReply(instance_->declined() ? std::optional<QByteArray>(QByteArray())
                                                                      : instance_->reply());
        }
        instance_.reset();
        return false;
    }
    if (instance_->lockError()) {
        unguardedText_ = InstanceUnguardedText(instance_->lockPath(), instance_->lockError());
        std::fprintf(stderr, "%s\n", unguardedText_.toLocal8Bit().constData());
        // A command line from a script is not held up by a box.
        if (!forwarding_.request.isEmpty())
            unguardedText_.clear();
    }
    QObject::connect(instance_.get(), &platform::SingleInstance::activationRequested, [this] {
        // A start while this one is still starting finds no window: nothing to do.
        if (QWidget* w = mainWindow_ ? mainWindow_() : nullptr)
            ui::bringToFront(w);
    });
    if (forwarding_.run)
        instance_->setRequestHandler(
            [this](const QByteArray& request, const platform::SingleInstance::Reply& reply) { serve(request, reply, 0); });
    return true;
}

// A later start's command line runs only in the main window's own loop with
// no other window of ours open: never inside another command's wait or
// dialog, which it would pull the frame from under.
void SystemStartupHost::serve(const QByteArray& request, const platform::SingleInstance::Reply& reply, int waitedMs)
{
    constexpr int step = 100;
    QTimer::singleShot(waitedMs == 0 ? 0 : step, instance_.get(), [this, request, reply, waitedMs] {
        QWidget* w = mainWindow_ ? mainWindow_() : nullptr;
        const bool idle = w && QApplication::activeModalWidget() == w &&
                          QThread::currentThread()->loopLevel() == mainLoopLevel_;
        if (idle)
            reply(forwarding_.run(w, request));
        else if (waitedMs < kBusyWaitMs)
            serve(request, reply, waitedMs + step);
        else
            reply(forwarding_.busy ? forwarding_.busy() : QByteArray());
    });
}

void SystemStartupHost::ReleaseInstance() { instance_.reset(); }

uint16_t SystemStartupHost::SystemLangId() { return korvane::SystemLangId(); }

void SystemStartupHost::RunMainWindow()
{
    // The main window's modal loop runs one level below this one.
    mainLoopLevel_ = QThread::currentThread()->loopLevel() + 1;
    // Every window's wait for a busy frame shows it, as the main window's does.
    ui::deviceWorker().setWaitText(&WaitingForFrameText);
    if (!unguardedText_.isEmpty())
        QTimer::singleShot(0, [this, text = unguardedText_] {
            ui::MessageBox(mainWindow_ ? mainWindow_() : nullptr, text, QStringLiteral("Korvane"),
                           ui::MB_ICONWARNING | ui::MB_OK);
        });
    runMain_();
    mainLoopLevel_ = -1;
}

void SystemStartupHost::RestartSelf()
{
    // In place, with the arguments as given (a "-import" still runs): the
    // caller waits for this same process, and no first copy stays behind,
    // windowless, for the whole session. The single-instance lock is let go
    // already; what the start was given stays open for the new image.
    std::vector<std::string> argv = platform::process::ownArguments();
    if (argv.empty()) {
        argv = {QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString()};
        argv.insert(argv.end(), arguments_.begin(), arguments_.end());
    }
    const int error = platform::process::execSelf(argv, [](int fd) { return platform::IsGivenDescriptor(fd); });
    std::fprintf(stderr, "%s cannot be started again: %s\n", argv.front().c_str(),
                 platform::SystemErrorText(error).c_str());
    exitStatus_ = kExitNotDone;
}

bool SystemStartupHost::TerminateProgram(const std::string& name, std::string& exePath)
{
    return platform::process::terminateByName(name, &exePath) > 0;
}

void SystemStartupHost::StartProgram(const std::string& exePath)
{
    QProcess::startDetached(QString::fromStdString(exePath), {});
}

} // namespace korvane
