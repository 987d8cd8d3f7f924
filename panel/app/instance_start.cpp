#include "instance_start.h"

#include "AppState.h"
#include "LangStrings.h"
#include "instance/SingleInstance.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"

#include "platform/files/AtomicFile.h"

#include <QLocale>

#include <cstdio>
#include <cstring>

namespace panel {

std::optional<int> StartSingleInstance(platform::SingleInstance& instance)
{
    // The lock keeps the mapping's name; what the user reads names Brelvik.
    instance.setTextName(QStringLiteral("Brelvik"));
    if (instance.acquire())
        return std::nullopt;
    // The first copy's window comes to the front; nothing is printed.
    if (instance.holderAnswered())
        return 0;
    // It runs and may well work; it only cannot be reached (stderr has had
    // the lock's own words on it already).
    if (instance.holderHasNoSocket()) {
        // A holder whose lock file went with its folder has no socket to name.
        const QString text =
            instance.holderLockRemoved()
                ? QString::fromStdU16String(GetLangString(kInstanceLockRemovedText, StartLanguage()))
                      .arg(instance.holderPidText())
                : QString::fromStdU16String(GetLangString(kInstanceUnreachableText, StartLanguage()))
                      .arg(instance.holderPidText(), instance.holderServerPath());
        ui::MessageBox(nullptr, text, QStringLiteral("Brelvik"), ui::MB_ICONWARNING | ui::MB_OK);
        return platform::kExitHolderUnreachable;
    }
    const QString text = QString::fromStdU16String(GetLangString(kInstanceHeldText, StartLanguage()))
                             .arg(instance.holderPidText(), instance.lockPath());
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    ui::MessageBox(nullptr, text, QStringLiteral("Brelvik"), ui::MB_ICONERROR | ui::MB_OK);
    return platform::kExitHolderNotAnswering;
}

std::optional<int> AnswerHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            const QString text = QString::fromStdU16String(GetLangString(kHelpText, StartLanguage()));
            std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
            std::fflush(stdout);
            return 0;
        }
    return std::nullopt;
}

std::optional<int> RefuseArguments(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QString text = QString::fromStdU16String(GetLangString(kUnknownArgumentText, StartLanguage()))
                                 .arg(QString::fromLocal8Bit(argv[i]));
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }
    return argc > 1 ? std::optional<int>(2) : std::nullopt;
}

int SayNoDisplay()
{
    const QString text = QString::fromStdU16String(GetLangString(kNoDisplayText, StartLanguage()));
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    return 10;
}

uint16_t StartLanguage()
{
    // The main window's rule: the box before it is in the language it will be in.
    const QLocale l = QLocale::system();
    if (l.language() == QLocale::Chinese && l.script() != QLocale::TraditionalChineseScript)
        return LangChinese;
    return l.language() == QLocale::Korean ? LangKorean : LangEnglish;
}

QString InstanceLockProblemText(const platform::SingleInstance& instance, uint16_t language)
{
    if (!instance.lockError())
        return {};
    const QString why = QString::fromStdString(platform::SystemErrorText(
        instance.lockError(), language == LangChinese ? platform::TextLanguage::Chinese : platform::TextLanguage::English));
    // No folder of the user's at all: no path to name (the names in /tmp
    // are another account's).
    if (instance.lockPath().isEmpty())
        return QString::fromStdU16String(GetLangString(kInstanceNoFolderText, language)).arg(why);
    return QString::fromStdU16String(GetLangString(kInstanceUnguardedText, language)).arg(instance.lockPath(), why);
}

} // namespace panel
