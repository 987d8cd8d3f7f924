// The error and success boxes every dialog of the program reports with.
#pragma once

#include "FrameBusyBox.h"
#include "platform/files/AtomicFile.h"

#include <QString>
#include <cstdint>
#include <string>

class QWidget;

namespace korvane {

// "Error:\r\n" + "Error code:<code>" (and what the code means when it tells
// more, see ErrorBoxText), caption "Error", error icon, OK.
void ShowErrorBox(QWidget* owner, int code);
void ShowDoneBox(QWidget* owner);
// The text of the box that shows while a slow frame is waited for.
QString WaitingForFrameText();
// Two sentences on one line, each ended as its language ends one.
QString JoinedSentences(const QString& first, const QString& second);
// A start that ends because the single-instance lock is held but no running
// copy answered (stopped, hung, or no Korvane): says so in a box and on
// stderr, naming the holder's process id and the lock file.
void ShowInstanceNotAnsweringBox(const QString& pid, const QString& lockPath);
// A copy holds the lock but has no socket to reach it by (none could be
// made, or its folder was made again by another account): it runs, and
// nothing was handed over.
void ShowInstanceUnreachableBox(const QString& pid, const QString& socketPath);
// The start runs without the single-instance lock, which could not be made
// (`error` an errno).
QString InstanceUnguardedText(const QString& lockPath, int error);
// What a later start's command line is told when the running copy cannot
// take it now (another of its windows is open, or it is still starting),
// and when the copy went away before it replied.
QString CopyBusyText();
QString CopyEndedText();
// Said on stderr by a later start whose command line the running copy
// (process `pid`) took but has not answered for a while.
QString CopyWaitingText(const QString& pid);
// A running copy answered a command line with no usable reply (it declined it).
QString CopyDidNotTakeText();
// A relative `path` kept from a running copy: this start's folder is unknown (`why`).
QString PathNotForwardedText(const QString& path, const QString& why);
// A `path` kept from a running copy: it leads through a descriptor or the
// /proc folder of the start that gave it (/dev/stdout, /proc/self/...).
QString PathOfThisStartText(const QString& path);
// The first settings write that fails: where, why, and that changes last
// only until the program ends.
void ShowSettingsUnsavedBox(const QString& path, int error);
// A file that cannot be written: names it and the system's reason for
// `error` (IDS_100986), caption "Error".
void ShowFileNotWrittenBox(QWidget* owner, const QString& path, int error);
// The same for a file that cannot be read (IDS_101131).
void ShowFileNotReadBox(QWidget* owner, const QString& path, int error);
// A file read at start that is there but not read (no regular file, too
// large, unreadable): names it and why, in the language of OwnTextsLocale.
void ShowFileRefusedBox(const QString& path, platform::ReadStatus why);

inline QString Ui(const std::string& utf8) { return QString::fromStdString(utf8); }

// The one rule for the language of the program's own texts (those without
// a translation key) and of Qt's: the translation file's current language;
// the system's while that file is refused (it says nothing of the user's
// choice); Chinese, as every built-in text, without one. A Qt locale name
// ("zh_CN", "en_US"; empty for a language Qt has no texts for).
QString OwnTextsLocale();
// The Windows language id of the system's locale, which the start's
// language choice goes by.
uint16_t SystemLangId();
bool OwnTextsChinese();
// The language the system's reasons are put in beside those texts.
platform::TextLanguage OwnTextsLanguage();

} // namespace korvane
