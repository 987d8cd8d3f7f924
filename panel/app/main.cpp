// Brelvik, the panel settings program.
#include "process/StandardDescriptors.h"
#include "COrvathPanelDlg.h"
#include "EmulatedTouch.h"
#include "platform/hid/HidBackend.h"
#include "AppState.h"
#include "instance/SingleInstance.h"
#include "ini/ConfigHome.h"
#include "platform/display/DisplayAnswers.h"
#include "platform/files/AtomicFile.h"
#include "instance_start.h"

#include "ui/Prompter.h"
#include "ui/win_constants.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

// Files are written only through descriptors the program was given.
PLATFORM_RECORD_GIVEN_DESCRIPTORS;

namespace {

constexpr const char* kInstanceName = "OrvathPanelV7";

class COrvathPanelApp {
public:
    int InitInstance()
    {
        // One copy per user: a later start asks this one to the front and ends.
        platform::SingleInstance instance(kInstanceName);
        instance.setActivationKey(QFileInfo("/proc/self/exe").canonicalFilePath().toUtf8());
        if (const auto status = panel::StartSingleInstance(instance))
            return *status;
        const QString unguarded = panel::InstanceLockProblemText(instance, panel::StartLanguage());
        if (!unguarded.isEmpty())
            std::fprintf(stderr, "%s\n", unguarded.toLocal8Bit().constData());
        const bool emulated = platform::hid::FramesEmulated();
        if (emulated)
            panel::MountEmulatedFramesOnPrimaryScreen();
        panel::COrvathPanelDlg dlg(platform::hid::defaultBackend(), platform::serviceControl());
        if (emulated)
            panel::InstallEmulatedMouseTouch(dlg);
        QObject::connect(&instance, &platform::SingleInstance::activationRequested, &dlg,
                         &panel::COrvathPanelDlg::BringToFront);
        if (!unguarded.isEmpty())
            QTimer::singleShot(0, &dlg, [&dlg, unguarded] {
                ui::MessageBox(&dlg, unguarded, QStringLiteral("Brelvik"), ui::MB_ICONWARNING | ui::MB_OK);
            });
        dlg.DoModal();
        return 0;
    }
};

} // namespace

int main(int argc, char** argv)
{
    TfKeepStandardDescriptors();
    // Our own runtime folder for Qt too, rather than its warning and a
    // runtime-<user> folder in /tmp.
    platform::ini::UseRuntimeFolderForQt();
    if (const auto status = panel::AnswerHelp(argc, argv))
        return *status;
    // Never handed to a running copy, and no window for them. Judged before
    // Qt is made, and Qt is given none: its own options (-platform,
    // -display, -style, ...) are refused as any other argument is.
    if (const auto status = panel::RefuseArguments(argc, argv))
        return *status;
    // Without a display Qt would end the program before it could say why no
    // window opens: it says so itself.
    const bool noDisplay = platform::display::ChooseOffscreenWithoutDisplay();
    platform::display::QtArguments qtArguments(argv);
    QApplication app(qtArguments.argc(), qtArguments.argv());
    QApplication::setApplicationName("Brelvik");
    if (noDisplay)
        return panel::SayNoDisplay();
    return COrvathPanelApp().InitInstance();
}
