// What a failed frame command's status tells the user beyond its number.
#pragma once

#include "platform/text/TextLanguage.h"

#include <functional>
#include <initializer_list>
#include <string>

namespace korvane {

// A text of the program: its number in the translation file (IDS_<id>,
// 0 = never translated) and the built-in text shown without translations.
struct UiText {
    int id;
    const char* builtIn; // UTF-8
};
// Gives a text in the current language.
using TextLookup = std::function<std::string(const UiText&)>;

// The device library's status when a command waited 5 s for the frame's
// lock and another program still held it: nothing reached the frame.
inline constexpr int kFrameBusyStatus = 258;
inline constexpr int kFrameBusyTextId = 100984;
inline constexpr const char* kFrameBusyBuiltIn = "另一个程序正在使用触摸框，请关闭该程序后重试。";
// The caption of the box that says so.
inline constexpr UiText kFrameBusyCaption{101040, "触摸框正忙"};
// The device library's status when the user's Cancel gave the wait for
// that lock up: nothing reached the frame, and it is said as cancelled.
inline constexpr int kFrameWaitCancelledStatus = 259;
inline constexpr UiText kFrameWaitCancelled{101238, "已取消等待触摸框：没有向触摸框发送任何数据。"};

// The caption of error boxes; the translations give it in the interface's language.
inline constexpr UiText kErrorCaption{101120, "Error"};

// The frame's user store could not be read (main window, store editor).
inline constexpr UiText kStoreReadFailed{100999, "读取失败！"};
// The hot-key test could not switch the frame's touch output.
inline constexpr UiText kTouchSwitchFailed{101002, "设定失败"};
// A job that could not read what it must know of the frame (its generation,
// say) stops there: "%d" is the status.
inline constexpr UiText kFrameNotRead{101200, "无法读取触摸框（错误 %d），操作未执行。"};
// A tool could not switch the frame's touch output on before it opens:
// "%d" is the status.
inline constexpr UiText kTouchOnFailed{101201, "无法打开触摸框的触摸输出（错误 %d），操作未执行。"};
// Hot-key bars: one bar's write failed ("%d" the status), or the file's or
// clearing's bar "%d" failed with status "%d" and the bars before it were
// put back, or could not be.
inline constexpr UiText kBarNotWritten{101202, "快捷键栏未能写入触摸框（错误 %d），触摸框保持原样。"};
inline constexpr UiText kBarsPutBack{101203, "快捷键栏 %d 未能写入（错误 %d），之前写入的快捷键栏已恢复：触摸框保持原样。"};
// A bar's write whose answer was lost ("%d" the status) and that could not
// be read back: the frame may hold the new bar.
inline constexpr UiText kBarMayHold{101247, "触摸框未确认快捷键栏的写入（错误 %d），也无法读回：触摸框可能已保存新的快捷键栏，窗口显示写入前的快捷键栏。请确认触摸框已连接，然后再写入一次。"};
// Clearing or loading the bars cut by a removal while bar "%d" was written
// ("%d" the status; the bar's number again).
inline constexpr UiText kBarsCutByRemoval{101255, "写入快捷键栏 %d 时触摸框被移除（错误 %d）：之前的快捷键栏已写入，快捷键栏 %d 可能已保存新的设置，之后的快捷键栏未写入。请重新插上触摸框，然后重新打开此窗口查看触摸框保存的快捷键栏。"};
inline constexpr UiText kBarsNotPutBack{101204, "快捷键栏 %d 未能写入（错误 %d），之前写入的快捷键栏未能恢复：触摸框现在保存的快捷键栏如窗口所示。"};
// A setting of the advanced options that the frame did not take ("%d" the
// status): the window shows what the frame, read back, holds, or, when it
// cannot be read back either, the settings from before: the write may have
// been carried out, so the frame may hold the new setting.
inline constexpr UiText kSettingNotWritten{101205, "设置未能写入触摸框（错误 %d），窗口显示触摸框现在保存的设置。"};
inline constexpr UiText kSettingNotReadBack{101206, "触摸框未确认此设置（错误 %d），也无法读回：触摸框可能已保存新的设置，窗口显示写入前的设置。请确认触摸框已连接，然后再设置一次。"};
// A job's write whose answer was lost ("%d" the status) could not be put
// back either: the frame may hold what was written.
inline constexpr UiText kChangeNotPutBack{101207, "触摸框未确认此更改（错误 %d），也未能恢复原样：触摸框可能已保存此更改。"};
// A tool's write that failed ("%d" the status) and was read back: the
// frame did not take it, or took it and it was put back.
inline constexpr UiText kWriteNotTaken{101230, "设置未能写入触摸框（错误 %d）。读回的触摸框保持写入前的设置。"};
// A tool's job whose frame went away ("%d" the status of the failed
// command): before its write, or during it (nothing could be read back).
inline constexpr UiText kRemovedBeforeWrite{101232, "触摸框已被移除（错误 %d），没有向触摸框写入任何数据。"};
inline constexpr UiText kRemovedDuringWrite{101233, "写入时触摸框被移除（错误 %d），写入未被确认，也未能恢复原样：触摸框可能已保存此更改。"};
// A tool whose frame went away opens no other frame in its place ("%d" the
// status): the same frame plugged back is taken again; another is chosen in
// the main window (which has no list with one frame attached).
inline constexpr UiText kChooseFrameAgain{101234, "触摸框已被移除（错误 %d）。请重新插上该触摸框以继续使用此工具；如需使用其他触摸框，请关闭此工具并在主窗口中选择该触摸框。"};
// A calibration reset that failed ("%d" the status), read back: the frame
// holds none (the reset was carried out), still holds its calibration, or
// could not be read.
inline constexpr UiText kResetReadBackNone{101235, "触摸框未确认清除校准（错误 %d）。读回的触摸框已不含校准参数：校准已清除。"};
inline constexpr UiText kResetReadBackKept{101236, "校准参数未能清除（错误 %d）。读回的触摸框保留原来的校准参数。"};
inline constexpr UiText kResetNotReadBack{101237, "触摸框未确认清除校准（错误 %d），也无法读回：触摸框可能已清除校准参数。"};
// The text with each "%d" in turn replaced by the next value.
std::string FillNumbers(std::string text, std::initializer_list<int> values);
// A file that cannot be written: "%s" is its name, the second "%s" the
// system's reason (e.g. no space left).
inline constexpr UiText kFileNotWritten{100986, "无法写入文件 %s：%s。"};
// A file that cannot be read, in the same form.
inline constexpr UiText kFileNotRead{101131, "无法读取文件 %s：%s。"};
// kFileNotWritten's (or kFileNotRead's) words `text` with the file and the
// reason for `error` in `language`; the reason goes in first, as a name may
// hold "%s".
std::string FileNotWrittenText(std::string text, const std::string& path, int error,
                               platform::TextLanguage language);

// The text in the program's current language (TextOr of its id).
std::string TextOr(const UiText& text);

// The reason behind a status in the current language ("Another program is
// using the frame..."), or empty when the number is all there is to say.
// `text` gives the words; without it, the program's translations do.
std::string FrameFailureReason(int status, const TextLookup& text = {});

// The text, and the status's reason on a line of its own when it tells one.
std::string WithFrameReason(std::string text, int status, const TextLookup& lookup = {});

// The error box's text: "Error:\r\nError code:<code>", and the reason on a
// line of its own when the status tells one.
std::string ErrorBoxText(int code);

} // namespace korvane
