/*
 * Completes a set of program hooks with built-in defaults and routes the calibration prompts
 * through them. UiCalPrompter keeps its own completed copy, so its methods can call the text and
 * error hooks without testing them. The free functions at the end serve dialogs that hold an
 * environment but no prompter.
 */
#include "CalDialogEnv.h"

#include <QApplication>
#include <QFile>

#include "FrameBusyBox.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"

namespace korvane {

CalDialogEnv WithDefaults(CalDialogEnv env)
{
    if (!env.readSetting)
        env.readSetting = [](int) { return QString(); };
    if (!env.text)
        env.text = [](const caltext::UiText& t) { return QString::fromUtf8(t.builtIn); };
    // Must follow the text default: the lambda copies env.text as it is now, and an empty copy
    // would throw when the box is shown.
    if (!env.errorBox)
        env.errorBox = [text = env.text](QWidget* owner, int code) {
            ui::MessageBox(owner, QString::fromStdString(ErrorBoxText(code)), text(caltext::kErrorCaption),
                           ui::MB_OK | ui::MB_ICONERROR);
        };
    if (!env.beep)
        env.beep = [](int, int) { QApplication::beep(); };
    if (!env.waitText)
        env.waitText = [] { return QString::fromUtf8("正在等待触摸设备..."); };
    // The built-in texts are Chinese; a caller that supplies text in another language has to
    // supply this hook too.
    if (!env.language)
        env.language = [] { return platform::TextLanguage::Chinese; };
    return env;
}

std::string UiCalPrompter::Text(const caltext::UiText& t) { return env_.text(t).toStdString(); }

void UiCalPrompter::MessageBox(const std::string& text, const std::string& caption)
{
    ui::MessageBox(owner_, QString::fromStdString(text), QString::fromStdString(caption), ui::MB_OK);
}

void UiCalPrompter::ErrorBox(int code) { env_.errorBox(owner_, code); }

std::optional<std::string> UiCalPrompter::SaveFileName()
{
    const QString name = ui::prompter().GetSaveFileName(owner_, QStringLiteral("SaveFile"), QString(),
                                                         QStringLiteral("SaveFile(*.cal)"));
    // An empty name means that no file was chosen.
    if (name.isEmpty())
        return std::nullopt;
    return QFile::encodeName(name).toStdString();
}

TextLookup EnvTexts(const CalDialogEnv& env)
{
    // Copies the hook, so the lookup stays usable after env is gone.
    return [text = env.text](const UiText& t) { return text(t).toStdString(); };
}

bool UiCalPrompter::FrameBusyBox(int status) { return ShowIfFrameBusy(owner_, status, EnvTexts(env_)); }

void ShowUploadOutcome(QWidget* owner, const CalDialogEnv& env, const CalUpload& upload)
{
    UiCalPrompter prompts(owner, env);
    ShowUploadOutcome(prompts, upload);
}

void ShowPressesRefused(QWidget* owner, const CalDialogEnv& env)
{
    ui::MessageBox(owner, env.text(caltext::kPressesRefused), env.text(caltext::kSpacingCaption),
                   ui::MB_OK | ui::MB_ICONERROR);
}

} // namespace korvane
