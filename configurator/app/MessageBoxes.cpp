#include "MessageBoxes.h"

#include "FrameStatus.h"
#include "UiSettings.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"

namespace korvane {

void ShowErrorBox(QWidget* owner, int code)
{
    ui::MessageBox(owner, Ui(ErrorBoxText(code)), "Error", ui::MB_ICONERROR | ui::MB_OK);
}

QString WaitingForFrameText()
{
    const std::string language = GetLanguageName(GetCurrentLanguageIndex());
    const bool chinese = language == "简体中文" || language == "繁體中文";
    return chinese || !TranslationsAvailable() ? QString::fromUtf8("正在等待触摸设备...")
                                               : QStringLiteral("Waiting for the touch frame...");
}

void ShowDoneBox(QWidget* owner)
{
    // The original passes 0xF0 as the style: OK with the user icon bits.
    if (TranslationsAvailable())
        ui::MessageBox(owner, Ui(GetUiText(100265)), QString(), 0xF0);
    else
        ui::MessageBox(owner, QString::fromUtf8("设定完成"), QString::fromUtf8("成功"), 0xF0);
}

} // namespace korvane
