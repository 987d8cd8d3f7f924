/*
 * Words the program's messages in Chinese or English and shows many of them in boxes. Some texts
 * come from the translation file through TextOr or GetUiText; the others are written here in both
 * languages and chosen by OwnTextsChinese. That choice and the language of the system's reasons
 * both rest on OwnTextsLocale, so a sentence and the reason inside it agree. It is worked out anew
 * on each call, so it follows a change of language. Functions ending in Text return the words and
 * leave it to the caller where to show them.
 */
#include "MessageBoxes.h"

#include "FrameStatus.h"
#include "LanguageChoice.h"
#include "UiSettings.h"
#include "platform/files/AtomicFile.h"
#include "platform/text/Sentences.h"
#include "ui/Prompter.h"
#include "ui/QtTranslations.h"
#include "ui/win_constants.h"

#include <QLocale>

#include <cstdio>

namespace korvane {

// Shows one box at most. The cancelled status gets the busy box, and the ordinary error box
// follows only if ShowIfFrameBusy reports that it showed nothing.
void ShowErrorBox(QWidget* owner, int code)
{
    // A wait the user cancelled is no failure of the frame: said as cancelled.
    if (code == kFrameWaitCancelledStatus && ShowIfFrameBusy(owner, code))
        return;
    ui::MessageBox(owner, Ui(ErrorBoxText(code)), Ui(TextOr(kErrorCaption)), ui::MB_ICONERROR | ui::MB_OK);
}

// The order of the tests matters: a usable translation file decides first, a refused one hands the
// choice to the system, and Chinese is left for when there is neither.
QString OwnTextsLocale()
{
    // The language spoken now: before the start's switch, the one it switches to.
    if (TranslationsAvailable())
        return ui::QtLocaleForLanguage(Ui(Settings().CurrentLanguage()));
    // A refused file is there but cannot be used, so it must not fall through to the Chinese
    // default below.
    if (TranslationRefused())
        return QLocale().name();
    return QStringLiteral("zh_CN");
}

// Asks the system's locale directly and ignores the translation file, so it can differ from
// OwnTextsLocale.
uint16_t SystemLangId() { return LangIdFromLocaleName(QLocale::system().name().toStdString()); }

// Tests only the prefix, so "zh_CN" and "zh_TW" both count as Chinese. Any other name, the empty
// one included, gets the English texts.
bool OwnTextsChinese()
{
    return OwnTextsLocale().startsWith(QLatin1String("zh"));
}

// The same two-way choice in the platform layer's type, for passing to SystemErrorText and
// FileNotWrittenText.
platform::TextLanguage OwnTextsLanguage()
{
    return OwnTextsChinese() ? platform::TextLanguage::Chinese : platform::TextLanguage::English;
}


QString WaitingForFrameText()
{
    return OwnTextsChinese() ? QString::fromUtf8("正在等待触摸设备...") : QStringLiteral("Waiting for the touch frame...");
}

// The joining works on UTF-16, which is what QString holds, so nothing is lost on the way there
// and back.
QString JoinedSentences(const QString& first, const QString& second)
{
    return QString::fromStdU16String(platform::JoinSentences(first.toStdU16String(), second.toStdU16String()));
}

void ShowInstanceNotAnsweringBox(const QString& pid, const QString& lockPath)
{
    // Both values go in with one arg call, which fills the two places in a single pass: a "%1"
    // inside the path stays as it is. Chained calls would replace it.
    const QString text =
        (OwnTextsChinese() ? QString::fromUtf8("Korvane未启动：已有一个副本在运行（进程 %1），但它没有响应。"
                                             "请等待它，或结束该进程后重新启动。其锁文件为 %2。")
                         : QStringLiteral("Korvane does not start: a copy is running as process %1 but does not "
                                          "answer. Wait for it, or end that process and start again. Its lock file "
                                          "is %2."))
            .arg(pid, lockPath);
    // Said before the box, which a script's caller may never see.
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    ui::MessageBox(nullptr, text, QStringLiteral("Korvane"), ui::MB_ICONERROR | ui::MB_OK);
}

// An empty socketPath selects the wording that names only the process; otherwise the missing
// socket is named as well. Either way the user is told that nothing was handed over.
void ShowInstanceUnreachableBox(const QString& pid, const QString& socketPath)
{
    // No socket to name: the copy's lock file went with its folder.
    const QString text =
        socketPath.isEmpty()
            ? (OwnTextsChinese()
                   ? QString::fromUtf8("Korvane未启动：已有一个副本在运行（进程 %1），但无法与它联系：它的锁文件已随其"
                                       "文件夹被删除（被/tmp的清理程序删除，或该文件夹的名称被另一个帐户占用），因此没有"
                                       "把任何内容交给它。请使用该副本的窗口，或结束该进程后重新启动。")
                   : QStringLiteral("Korvane does not start: a copy is running as process %1 but cannot be reached: "
                                    "its lock file was removed with its folder (by a cleaner of /tmp, or another "
                                    "account took the folder's name), so nothing was handed over to it. Use that "
                                    "copy's window, or end that process and start again."))
                  .arg(pid)
        : (OwnTextsChinese() ? QString::fromUtf8("Korvane未启动：已有一个副本在运行（进程 %1），但无法与它联系"
                                             "（没有套接字 %2），因此没有把任何内容交给它。请使用该副本的窗口，"
                                             "或结束该进程后重新启动。")
                         : QStringLiteral("Korvane does not start: a copy is running as process %1 but cannot be "
                                          "reached (there is no socket %2), so nothing was handed over to it. Use "
                                          "that copy's window, or end that process and start again."))
            .arg(pid, socketPath);
    // stderr has had the instance lock's own words on it already.
    ui::MessageBox(nullptr, text, QStringLiteral("Korvane"), ui::MB_ICONWARNING | ui::MB_OK);
}

// Only builds the text; the start goes on. An empty lockPath means there was no folder to put the
// lock in, and that wording has a single place, for the reason.
QString InstanceUnguardedText(const QString& lockPath, int error)
{
    // Asked for in the language of the sentence around it, since it ends up inside that sentence's
    // brackets.
    const QString why = Ui(platform::SystemErrorText(error, OwnTextsLanguage()));
    // No folder of the user's at all: no path to name (the names in /tmp
    // are another account's).
    if (lockPath.isEmpty())
        return (OwnTextsChinese()
                    ? QString::fromUtf8("Korvane找不到本用户的私有文件夹来存放锁文件（%1），因此不检查是否已有副本在运行。"
                                        "两个副本同时使用一个触摸框会互相干扰：请关闭其他Korvane。")
                    : QStringLiteral("Korvane finds no private folder of this user's for its lock file (%1), so it "
                                     "does not look for another running copy. Two copies on one frame get in each "
                                     "other's way: close any other Korvane."))
            .arg(why);
    const QString text =
        OwnTextsChinese()
            ? QString::fromUtf8("Korvane无法创建锁文件 %1（%2），因此不检查是否已有副本在运行。"
                                "两个副本同时使用一个触摸框会互相干扰：请关闭其他Korvane。")
            : QStringLiteral("Korvane cannot make its lock file %1 (%2), so it does not look for another running "
                             "copy. Two copies on one frame get in each other's way: close any other Korvane.");
    // Path and reason are filled in together, so percent signs in the path are not taken for
    // places to fill.
    return text.arg(lockPath, why);
}

QString CopyBusyText()
{
    return OwnTextsChinese() ? QString::fromUtf8("Korvane已在运行，但它有其他窗口打开（或仍在启动），现在无法执行此命令行。"
                                               "请关闭它的其他窗口后重试。")
                           : QStringLiteral("Korvane is already running, but it has another window open (or is still "
                                            "starting) and cannot carry out this command line now. Close its other "
                                            "windows and try again.");
}

QString CopyEndedText()
{
    return OwnTextsChinese() ? QString::fromUtf8("正在运行的Korvane在回复此命令行之前已结束；请检查触摸框后重试。")
                           : QStringLiteral("The running Korvane ended before it replied to this command line; check "
                                            "the frame and try again.");
}

// Names the process so that the user can find the window that is waiting for an answer.
QString CopyWaitingText(const QString& pid)
{
    return (OwnTextsChinese() ? QString::fromUtf8("正在等待运行中的Korvane（进程 %1）完成：请在它的窗口中作答。")
                              : QStringLiteral("Waiting for the running Korvane (process %1) to finish: answer its "
                                               "window."))
        .arg(pid);
}

QString CopyDidNotTakeText()
{
    return OwnTextsChinese() ? QString::fromUtf8("正在运行的Korvane没有接受此命令行，未执行任何操作。")
                           : QStringLiteral("The running Korvane did not take this command line; nothing was done.");
}

// The reason is put in as given, so the caller has to supply it in the language of
// OwnTextsLanguage.
QString PathNotForwardedText(const QString& path, const QString& why)
{
    return (OwnTextsChinese()
                ? QString::fromUtf8("未将 %1 交给正在运行的Korvane：无法得知当前文件夹（%2），相对路径无法补全。"
                                    "请给出完整路径。")
                : QStringLiteral("%1 is not handed to the running Korvane: this start's folder cannot be known (%2), "
                                 "so the relative path cannot be completed. Give the full path."))
        .arg(path, why);
}

QString PathOfThisStartText(const QString& path)
{
    return (OwnTextsChinese()
                ? QString::fromUtf8("未将 %1 交给正在运行的Korvane：它指向本次启动自己的描述符或 /proc 文件夹，"
                                    "正在运行的Korvane会写到别处。请关闭正在运行的Korvane，或写入一个文件。")
                : QStringLiteral("%1 is not handed to the running Korvane: it leads through this start's own "
                                 "descriptors or /proc folder, which would mean another file there. Stop the running "
                                 "Korvane or write to a file."))
        .arg(path);
}

// Without translations it falls back to built-in Chinese, caption included; the translated box
// passes an empty caption.
void ShowDoneBox(QWidget* owner)
{
    // Style 0xF0: OK with the user icon bits, which show no icon.
    if (TranslationsAvailable())
        ui::MessageBox(owner, Ui(GetUiText(100265)), QString(), 0xF0);
    else
        ui::MessageBox(owner, QString::fromUtf8("设定完成"), QString::fromUtf8("成功"), 0xF0);
}

void ShowFileRefusedBox(const QString& path, platform::ReadStatus why)
{
    // Asked once and used for both the reason and the sentence, so the two cannot come out in
    // different languages.
    const bool zh = OwnTextsChinese();
    const char* reason = nullptr;
    // The default takes in every other status, so a status added later reads as "cannot be read"
    // until it gets its own case.
    switch (why) {
    case platform::ReadStatus::NotRegular: reason = zh ? "不是普通文件" : "it is not a regular file"; break;
    case platform::ReadStatus::TooLarge: reason = zh ? "文件过大" : "it is too large"; break;
    default: reason = zh ? "无法读取" : "it cannot be read"; break;
    }
    // The second place takes the reason, which is UTF-8 in both languages and is converted when it
    // is put in.
    const QString text = zh ? QString::fromUtf8("Korvane未读取 %1（%2），启动时不使用该文件。")
                            : QStringLiteral("Korvane does not read %1 (%2) and starts without it.");
    ui::MessageBox(nullptr, text.arg(path, QString::fromUtf8(reason)), QStringLiteral("Korvane"),
                   ui::MB_ICONWARNING | ui::MB_OK);
}

void ShowSettingsUnsavedBox(const QString& path, int error)
{
    // The path and the system's reason for the errno go into one sentence; nothing is retried or
    // stored here.
    const QString text = OwnTextsChinese()
                             ? QString::fromUtf8("无法将设置保存到 %1（%2）。更改仅在Korvane运行期间有效。")
                             : QStringLiteral("The settings cannot be saved to %1 (%2). Changes last until Korvane ends.");
    ui::MessageBox(nullptr, text.arg(path, Ui(platform::SystemErrorText(error, OwnTextsLanguage()))),
                   QStringLiteral("Korvane"), ui::MB_ICONWARNING | ui::MB_OK);
}

namespace {

// Shared by the two functions below, which differ only in their words. TextOr chooses the wording,
// and FileNotWrittenText puts in the path and the reason for `error`, for reads as well as writes.
// The path travels as UTF-8, which Ui turns back into a QString.
void ShowFileBox(QWidget* owner, const UiText& words, const QString& path, int error)
{
    const std::string text = FileNotWrittenText(TextOr(words), path.toStdString(), error, OwnTextsLanguage());
    ui::MessageBox(owner, Ui(text), Ui(TextOr(kErrorCaption)), ui::MB_ICONERROR | ui::MB_OK);
}

} // namespace

void ShowFileNotWrittenBox(QWidget* owner, const QString& path, int error)
{
    ShowFileBox(owner, kFileNotWritten, path, error);
}

void ShowFileNotReadBox(QWidget* owner, const QString& path, int error)
{
    ShowFileBox(owner, kFileNotRead, path, error);
}

} // namespace korvane
