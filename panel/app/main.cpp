// Brelvik, the panel settings program.
#include "COrvathPanelDlg.h"
#include "EmulatedTouch.h"
#include "platform/hid/HidBackend.h"
#include "AppState.h"
#include "LangStrings.h"
#include "instance/SingleInstance.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"

#include <QApplication>
#include <QFileInfo>
#include <QLocale>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kInstanceName = "OrvathPanelV7";

class COrvathPanelApp {
public:
    int InitInstance()
    {
        // One copy per user: a later start asks this one to the front and ends.
        platform::SingleInstance instance(kInstanceName);
        instance.setActivationKey(QFileInfo("/proc/self/exe").canonicalFilePath().toUtf8());
        if (!instance.acquire()) {
            if (!instance.holderAnswered()) {
                // The lock is held but no running copy answered: stopped, hung, or no Brelvik.
                const uint16_t language =
                    QLocale::system().language() == QLocale::Chinese ? panel::LangChinese : panel::LangEnglish;
                const QString text =
                    QString::fromStdU16String(panel::GetLangString(panel::kInstanceHeldText, language))
                        .arg(instance.holderPidText(), instance.lockPath());
                std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
                ui::MessageBox(nullptr, text, QStringLiteral("Brelvik"), ui::MB_ICONERROR | ui::MB_OK);
                return 0;
            }
            // The first copy's window comes to the front; nothing is printed.
            return 0;
        }
        const bool emulated = std::getenv("TOUCHFRAME_EMULATE") != nullptr;
        if (emulated)
            panel::MountEmulatedFramesOnPrimaryScreen();
        panel::COrvathPanelDlg dlg(platform::hid::defaultBackend(), platform::serviceControl());
        if (emulated)
            panel::InstallEmulatedMouseTouch(dlg);
        QObject::connect(&instance, &platform::SingleInstance::activationRequested, &dlg,
                         &panel::COrvathPanelDlg::BringToFront);
        dlg.DoModal();
        return 0;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Brelvik");
    return COrvathPanelApp().InitInstance();
}
