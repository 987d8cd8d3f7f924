#include "SystemStartupHost.h"

#include "LanguageChoice.h"
#include "MessageBoxes.h"
#include "process/ProcessList.h"
#include "ui/Dialog.h"

#include <QCoreApplication>
#include <QLocale>
#include <QProcess>

namespace korvane {

SystemStartupHost::SystemStartupHost(std::function<void()> runMain, std::function<QWidget*()> mainWindow)
    : runMain_(std::move(runMain)), mainWindow_(std::move(mainWindow))
{
}

SystemStartupHost::~SystemStartupHost() = default;

bool SystemStartupHost::AcquireInstance()
{
    instance_ = std::make_unique<platform::SingleInstance>(AppName);
    if (!instance_->acquire()) {
        // A copy that answered comes to the front; a lock nobody serves
        // would otherwise end this start without a word.
        if (!instance_->holderAnswered())
            ShowInstanceHeldBox(instance_->lockPath());
        instance_.reset();
        return false;
    }
    QObject::connect(instance_.get(), &platform::SingleInstance::activationRequested, [this] {
        // A start while this one is still starting finds no window: nothing to do.
        if (QWidget* w = mainWindow_ ? mainWindow_() : nullptr)
            ui::bringToFront(w);
    });
    return true;
}

void SystemStartupHost::ReleaseInstance() { instance_.reset(); }

uint16_t SystemStartupHost::SystemLangId()
{
    return LangIdFromLocaleName(QLocale::system().name().toStdString());
}

void SystemStartupHost::RestartSelf() { QProcess::startDetached(QCoreApplication::applicationFilePath(), {}); }

bool SystemStartupHost::TerminateProgram(const std::string& name, std::string& exePath)
{
    return platform::process::terminateByName(name, &exePath) > 0;
}

void SystemStartupHost::StartProgram(const std::string& exePath)
{
    QProcess::startDetached(QString::fromStdString(exePath), {});
}

} // namespace korvane
