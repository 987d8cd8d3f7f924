// Korvane, the frame configuration program.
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

#include <QFile>
#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(korvane::AppName);

    korvane::UiSettings settings(
        korvane::ProgramFiles(QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString(), korvane::AppName));
    settings.onSaveFailed = [](const std::string& path, int error) {
        korvane::ShowSettingsUnsavedBox(QFile::decodeName(path.c_str()), error);
    };
    settings.onReadRefused = [](const std::string& path, platform::ReadStatus why) {
        // Once the main window runs, so a second start that only hands over says nothing.
        QTimer::singleShot(0, [path, why] { korvane::ShowFileRefusedBox(QFile::decodeName(path.c_str()), why); });
    };
    korvane::InstallSettings(&settings);
    korvane::InstallCalibrationTools();
    korvane::InstallFactoryTools();
    korvane::InstallHotKeyTools();
    korvane::InstallOptionsTools();
    korvane::InstallCommandLineTools(argc, argv);

    korvane::CKorvaneDlg* mainWindow = nullptr;
    korvane::SystemStartupHost host(
        [&] {
            korvane::CKorvaneDlg dlg(korvane::Frame());
            mainWindow = &dlg;
            dlg.DoModal();
            mainWindow = nullptr;
        },
        [&]() -> QWidget* { return mainWindow; });
    korvane::StartupState state;
    korvane::RunStartup(settings, host, state);
    korvane::InstallSettings(nullptr);
    return 0;
}
