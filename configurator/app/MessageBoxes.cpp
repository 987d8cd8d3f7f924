#include "MessageBoxes.h"

#include "FrameStatus.h"
#include "UiSettings.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"

#include <QLocale>

#include <cstring>

namespace korvane {

void ShowErrorBox(QWidget* owner, int code)
{
    ui::MessageBox(owner, Ui(ErrorBoxText(code)), "Error", ui::MB_ICONERROR | ui::MB_OK);
}

namespace {

// Texts of our own have no translation-file key: Chinese where the program
// speaks Chinese (or has no translation file), else English. A translation
// file that was refused says nothing of the user's choice: the system's
// language decides then, so an English desktop keeps English messages.
bool speaksChinese()
{
    if (!TranslationsAvailable() && TranslationRefused())
        return QLocale().language() == QLocale::Chinese;
    const std::string language = GetLanguageName(GetCurrentLanguageIndex());
    return language == "简体中文" || language == "繁體中文" || !TranslationsAvailable();
}

} // namespace

QString WaitingForFrameText()
{
    return speaksChinese() ? QString::fromUtf8("正在等待触摸设备...") : QStringLiteral("Waiting for the touch frame...");
}

void ShowInstanceHeldBox(const QString& lockPath)
{
    const QString text =
        speaksChinese()
            ? QString::fromUtf8("Korvane未启动：另一个进程持有其锁文件 %1，但没有正在运行的Korvane响应。"
                                "请关闭该进程；如果没有Korvane在运行，请删除该文件后重新启动。")
            : QStringLiteral("Korvane does not start: another process holds its lock file %1, but no running "
                             "Korvane answers. Close that process, or if no Korvane is running, delete the file "
                             "and start again.");
    ui::MessageBox(nullptr, text.arg(lockPath), QStringLiteral("Korvane"), ui::MB_ICONERROR | ui::MB_OK);
}

void ShowDoneBox(QWidget* owner)
{
    // The original passes 0xF0 as the style: OK with the user icon bits.
    if (TranslationsAvailable())
        ui::MessageBox(owner, Ui(GetUiText(100265)), QString(), 0xF0);
    else
        ui::MessageBox(owner, QString::fromUtf8("设定完成"), QString::fromUtf8("成功"), 0xF0);
}

void ShowFileRefusedBox(const QString& path, platform::ReadStatus why)
{
    const bool zh = TranslationsAvailable() ? speaksChinese() : QLocale().language() == QLocale::Chinese;
    const char* reason = nullptr;
    switch (why) {
    case platform::ReadStatus::NotRegular: reason = zh ? "不是普通文件" : "it is not a regular file"; break;
    case platform::ReadStatus::TooLarge: reason = zh ? "文件过大" : "it is too large"; break;
    default: reason = zh ? "无法读取" : "it cannot be read"; break;
    }
    const QString text = zh ? QString::fromUtf8("Korvane未读取 %1（%2），启动时不使用该文件。")
                            : QStringLiteral("Korvane does not read %1 (%2) and starts without it.");
    ui::MessageBox(nullptr, text.arg(path, QString::fromUtf8(reason)), QStringLiteral("Korvane"),
                   ui::MB_ICONWARNING | ui::MB_OK);
}

void ShowSettingsUnsavedBox(const QString& path, int error)
{
    const QString text = speaksChinese()
                             ? QString::fromUtf8("无法将设置保存到 %1（%2）。更改仅在Korvane运行期间有效。")
                             : QStringLiteral("The settings cannot be saved to %1 (%2). Changes last until Korvane ends.");
    ui::MessageBox(nullptr, text.arg(path, QString::fromLocal8Bit(std::strerror(error))), QStringLiteral("Korvane"),
                   ui::MB_ICONWARNING | ui::MB_OK);
}

} // namespace korvane
