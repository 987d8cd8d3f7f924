// Korvane, the frame configuration program.
#include "process/StandardDescriptors.h"
#include "CKorvaneDlg.h"
#include "DialogOption.h"
#include "KorvaneCalibration.h"
#include "KorvaneFactoryTools.h"
#include "KorvaneCommandLine.h"
#include "KorvaneHotKeys.h"
#include "KorvaneStartup.h"
#include "MessageBoxes.h"
#include "QuennetFrame.h"
#include "SystemStartupHost.h"
#include "UiSettings.h"
#include "ini/ConfigHome.h"
#include "platform/display/DisplayAnswers.h"
#include "platform/files/AtomicFile.h"

#include <QFile>
#include <QApplication>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Files are written only through descriptors the program was given.
PLATFORM_RECORD_GIVEN_DESCRIPTORS;

int main(int argc, char** argv)
{
    TfKeepStandardDescriptors();
    // Our own runtime folder for Qt too, rather than its warning and a
    // runtime-<user> folder in /tmp.
    platform::ini::UseRuntimeFolderForQt();
    // "--help" and arguments not understood need no screen: no platform is
    // loaded for them. Qt is given none of the arguments: its own options
    // (-platform, -display, -style, ...) are refused as any other argument
    // is, never acted on or aborted at.
    const bool windowless = korvane::AnsweredBeforeWindow(argc, argv);
    const bool noDisplay = !windowless && korvane::ChooseOffscreenWithoutDisplay();
    platform::display::QtArguments qtArguments(argv);
    const std::unique_ptr<QCoreApplication> app(windowless
                                                    ? new QCoreApplication(qtArguments.argc(), qtArguments.argv())
                                                    : new QApplication(qtArguments.argc(), qtArguments.argv()));
    QApplication::setApplicationName(korvane::AppName);

    korvane::UiSettings settings(
        korvane::ProgramFiles(QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString(), korvane::AppName));
    settings.onSaveFailed = [](const std::string& path, int error) {
        korvane::ShowSettingsUnsavedBox(QFile::decodeName(path.c_str()), error);
    };
    std::vector<std::pair<std::string, platform::ReadStatus>> refused;
    settings.onReadRefused = [&refused](const std::string& path, platform::ReadStatus why) {
        refused.emplace_back(path, why);
    };
    korvane::InstallSettings(&settings);
    korvane::InstallCalibrationTools();
    korvane::InstallFactoryTools();
    korvane::InstallHotKeyTools();
    korvane::InstallOptionsTools();
    korvane::InstallCommandLineTools(argc, argv);
    if (const std::optional<int> status = korvane::CommandLineBeforeWindow(noDisplay)) {
        korvane::InstallSettings(nullptr);
        return *status;
    }

    korvane::CKorvaneDlg* mainWindow = nullptr;
    // A command line meets a running copy there: it is carried out in that
    // copy's window, and this start exits with what it replied.
    korvane::CommandForwarding forwarding;
    forwarding.request = korvane::ForwardRequest();
    forwarding.takeReply = korvane::TakeForwardedReply;
    forwarding.waiting = korvane::SayWaitingForCopy;
    forwarding.refuse = korvane::ForwardRefusal();
    forwarding.run = korvane::RunForwardedRequest;
    forwarding.busy = korvane::BusyReply;
    korvane::SystemStartupHost host(
        [&] {
            korvane::CKorvaneDlg dlg(korvane::Frame());
            mainWindow = &dlg;
            // Said once the window runs: a later start that only hands over says nothing.
            for (const auto& [path, why] : refused)
                QTimer::singleShot(0, &dlg, [path = path, why = why] {
                    korvane::ShowFileRefusedBox(QFile::decodeName(path.c_str()), why);
                });
            dlg.DoModal();
            mainWindow = nullptr;
        },
        [&]() -> QWidget* { return mainWindow; }, korvane::ProgramArguments(), std::move(forwarding));
    korvane::StartupState state;
    const korvane::StartupResult result = korvane::RunStartup(settings, host, state);
    korvane::InstallSettings(nullptr);
    return result == korvane::StartupResult::Ran ? korvane::CommandLineStatus() : host.ExitStatus();
}
