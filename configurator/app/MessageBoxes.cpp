#include "MessageBoxes.h"

#include "UiSettings.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"

namespace korvane {

void ShowErrorBox(QWidget* owner, int code)
{
    ui::MessageBox(owner, QStringLiteral("Error:\r\n") + QStringLiteral("Error code:%1").arg(code), "Error",
                   ui::MB_ICONERROR | ui::MB_OK);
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
