/*
 * Keeps the program's texts in three languages and hands them out by numeric id. The texts stand
 * as UTF-8 literals in kStrings, with further Korean ones in kKorean; the first lookup turns them
 * into three UTF-16 maps, one per language, which are only read afterwards. Lookups go through
 * find and tableFor, and outside callers get a copy, by default in the language AppState holds at
 * the time of the call. An unknown id or language gives no text. Apart from the tables,
 * SystemReasonText words error codes, LanguageRowFor picks a language row and EditorStamp cuts a
 * stamp out of a version text.
 */
#include "LangStrings.h"

#include "AppState.h"
#include "panel/config/panel_helpers.h"
#include "platform/files/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <unordered_map>
#include <utility>

namespace panel {

namespace {

// One text in its three languages, as UTF-8 literals. English and Chinese have to be present,
// because the map builder converts them without a check; only the Korean one may be null. The id
// is written either as a plain number or as a named constant, and both kinds share one range of
// numbers.
struct Row {
    // Callers hold the id and not the row's position, so rows may be moved; only the order
    // LangStringIds reports changes with them. Rows such as 225 and 1551 are plain numbers here,
    // while FirmwareUpdate.h holds the same numbers as kTpxAccepted and kTpxWrongType. Renumbering
    // one side alone would leave that status without its text.
    uint32_t id;
    // Also serves the Korean map when a row has no Korean text at all, so an edit here can show in
    // two languages.
    const char* en;
    // Has no fallback: the Chinese map takes it as it stands, so a new row needs its Chinese text
    // from the start.
    const char* zh;
    // Null sends KoreanText on to kKorean first, and English comes only when that has no row for
    // the id either. Row 290 carries its Korean text here; row 143 is null and gets its own from
    // kKorean.
    const char* ko; // null: the English text
};

// Placeholders have to be the same in each language. %d, %s and %04X carry no position, so a
// translation keeps their order, as 1502 does with two %d and then %s; %1 and %2 carry one and
// need not stand in number order, as 1557 shows with %2 first. Limits are spelled out in words:
// the 2 MiB of 1603 and 1609 is kMaxScanPatternFile, 0x200000 or 2097152 bytes, and has to be
// edited together with that constant.
constexpr Row kStrings[] = {
    {143, "Calibration", "校准", nullptr},
    {144, "Diagnosis", "诊断", nullptr},
    {145, "Advanced", "高级", nullptr},
    {146, "Configuration", "配置", nullptr},
    {147, "Status", "状态", nullptr},
    {148, "About", "关于", nullptr},
    // Calibration page, calibration window and shortcut icons.
    {149, "Calibration is complete.\r\nRestart computer when prompted", "校准完成。\r\n请在提示时重启计算机", nullptr},
    {150, "Please press and hold each spinning Target until it stops spinning.", "请按住每个旋转的目标，直到它停止旋转。", nullptr},
    {151, "Target", "目标", nullptr},
    {155, "Full screen", "全屏", nullptr},
    {156, "Next screen", "下一屏幕", nullptr},
    {205, "Calibration", "校准", nullptr},
    {207, "Fine Tuning", "微调", nullptr},
    {209, "Reset", "重置", nullptr},
    {212, "Calibration is complete", "校准完成", nullptr},
    {216, "Fine tuning configuration was reset", "微调配置已重置", nullptr},
    {217, "Fine tuning has exceeded the limit", "微调已超出限制", nullptr},
    {218, "Failed to perform fine tuning", "微调失败", nullptr},
    {247, "Whiteboard Shortcut Icons Settings", "白板快捷图标设置", nullptr},
    {270, "The shortcut for this icon is unconfigured or misconfigured.", "此图标的快捷方式未配置或配置错误。", nullptr},
    {271, "Failed to read configurations.", "读取配置失败。", nullptr},
    {272, "Please touch in the center of the top icon on the left.", "请触摸左侧最上方图标的中心。", nullptr},
    {273, "Please touch in the center of the bottom icon on the left.", "请触摸左侧最下方图标的中心。", nullptr},
    {274, "Please touch in the center of the top icon on the right.", "请触摸右侧最上方图标的中心。", nullptr},
    {275, "Please touch in the center of the bottom icon on the right.", "请触摸右侧最下方图标的中心。", nullptr},
    {276, "Please touch in the center of the left icon on the top.", "请触摸顶部最左侧图标的中心。", nullptr},
    {277, "Please touch in the center of the right icon on the top.", "请触摸顶部最右侧图标的中心。", nullptr},
    {278, "Please touch in the center of the left icon on the bottom.", "请触摸底部最左侧图标的中心。", nullptr},
    {279, "Please touch in the center of the right icon on the bottom.", "请触摸底部最右侧图标的中心。", nullptr},
    {280, "Calibration is completed.", "校准已完成。", nullptr},
    {281, "Whiteboard Shortcut Icons Settings", "白板快捷图标设置", nullptr},
    {282, "Step 1. Set the shortcut icon positions.", "第1步：设置快捷图标位置。", nullptr},
    {283, "Step 2. Assign shortcuts to each icon.", "第2步：为每个图标分配快捷方式。", nullptr},
    {284, "Icon Position", "图标位置", nullptr},
    {285, "Left", "左", nullptr},
    {286, "Right", "右", nullptr},
    {287, "Top", "上", nullptr},
    {288, "Bottom", "下", nullptr},
    {289, "Read", "读取", nullptr},
    {290, "OK", "确定", "확인"},
    // Our own: the Cancel button of the program's dialogs.
    {kCancelText, "Cancel", "取消", "취소"},
    {291, "Combo Keys", "组合键", nullptr},
    {292, "Broadcast Message", "广播消息", nullptr},
    {293, "Calibration in progress…", "正在校准…", nullptr},
    {294, "Icon positions are not calibrated, please click calibration button.", "图标位置未校准，请点击校准按钮。", nullptr},
    {295, "can not be empty, please input!", "不能为空，请输入！", nullptr},
    {296, "Message Type", "消息类型", nullptr},
    {297, "Save", "保存", nullptr},
    {298, "Number of icons", "图标数量", nullptr},
    {299, "Icon width", "图标宽度", nullptr},
    {300, "Icon height", "图标高度", nullptr},
    {301, "Spacing to the next", "与下一个的间距", nullptr},
    {302, "Icons Calibration", "图标校准", nullptr},
    {303, "Message String", "消息字符串", nullptr},
    {304, "Window Caption", "窗口标题", nullptr},
    {305, "Shortcuts are not configured or saved, please configure and then click save button.", "快捷方式未配置或未保存，请配置后点击保存按钮。", nullptr},
    {306, "Window Message", "窗口消息", nullptr},
    {307, "Message Configuration", "消息配置", nullptr},
    {308, "Message ID", "消息ID", nullptr},
    {309, "*Decimal or hexadecimal", "*十进制或十六进制", nullptr},
    {310, "All", "全部", nullptr},
    {1501, "The icons do not fit: the strip would be longer than 3276.7 mm.", "图标超出范围：图标条长度将超过3276.7毫米。", nullptr},
    // Our own: Save keeps a side's icons in the dialog; OK writes them.
    {kSavedCalibrateText, "The icons of this side are saved. Calibrate their positions, then click OK to write them to the frame.",
     "此边的图标设置已保存。请校准图标位置，然后点击确定将其写入设备。", nullptr},
    {kSavedWriteText, "The icons of this side are saved. Click OK to write them to the frame.",
     "此边的图标设置已保存。请点击确定将其写入设备。", nullptr},
    {kShortcutsWrittenText, "The shortcut icons of these sides are written to the frame.", "这些边的快捷图标已写入设备。",
     nullptr},
    {kShortcutWrittenText, "The shortcut icons of this side are written to the frame.", "此边的快捷图标已写入设备。",
     nullptr},
    {kListSeparatorText, ", ", "、", nullptr},
    // Our own: the calibration window with emulated frames, where the mouse
    // is the finger of one frame at a time.
    {1502, "The mouse calibrates frame %d of %d (%s) on this screen.", "鼠标正在此屏幕上校准第%d台设备（共%d台，%s）。", nullptr},
    {1503, "Press a key from 1 to %d to calibrate another frame here.", "按1至%d键可在此屏幕上校准其他设备。", nullptr},
    // Our own: the About page's link and the caption of its question, a
    // resource text in English only before.
    {1504, "factory reset", "恢复出厂设置", nullptr},
    {159, "No Device Found", "未检测到设备", "장치를 찾을 수 없습니다."},
    {160, "Product SN", "产品序列号", nullptr},
    {161, "Max Touch", "最大触摸点数", nullptr},
    {162, "Manufacture Date", "生产日期", nullptr},
    {163, "USB Firmware", "USB固件", nullptr},
    {164, "Firmware Ver", "固件版本", nullptr},
    {165, "Hardware Ver", "硬件版本", nullptr},
    {166, "TPX Ver", "TPX版本", nullptr},
    {167, "TTS Ver", "TTS版本", nullptr},
    {168, "Status Code", "状态码", nullptr},
    {173, "Save As...", "另存为...", nullptr},
    {200, "Diagnosis", "诊断", nullptr},
    {201, "Generating diagnosis report...\r\nPlease touch the faulty area.", "正在生成诊断报告...\r\n请触摸故障区域。", nullptr},
    {202, "Start", "开始", nullptr},
    {203, "Stop", "停止", nullptr},
    {204, "Notice:\r\n1)Click [Start], then start touch and move your fingers in the screen\r\n2)Click [Save As...] to save the diagnosis report file.\r\n",
     "注意：\r\n1)点击[开始]，然后在屏幕上触摸并移动手指\r\n2)点击[另存为...]保存诊断报告文件。\r\n", nullptr},
    {213, "Failed to initialize diagnosis report", "初始化诊断报告失败", nullptr},
    {236, "Diagnosis report file is generated", "诊断报告文件已生成", nullptr},
    {237, "Diagnosis report file is saved", "诊断报告文件已保存", nullptr},
    {238, "Failed to save diagnosis report file", "保存诊断报告文件失败", nullptr},
    {239, "Diagnosis report file is not saved", "诊断报告文件未保存", nullptr},
    {267, "Sensors performance", "传感器性能", nullptr},
    {268, "View", "查看", nullptr},
    {170, "Export", "导出", nullptr},
    {171, "Import", "导入", nullptr},
    {172, "Export", "导出", nullptr},
    {175, "...", "...", nullptr},
    {176, "Import", "导入", nullptr},
    {177, "Batch Import", "批量导入", nullptr},
    {178, "Configuration file path", "配置文件路径", nullptr},
    {179, "Configuration file is exported and stored in memory", "配置文件已导出并保存在内存中", nullptr},
    {180, "Updating configuration, please wait...", "正在更新配置，请稍候...", nullptr},
    {181, "Finish", "完成", nullptr},
    {182, "Configuration update is complete, please insert the next device...", "配置更新完成，请插入下一台设备...", nullptr},
    {183, "Firmware Import", "固件导入", nullptr},
    {184, "TTS file path", "TTS文件路径", nullptr},
    {185, "TPX file path", "TPX文件路径", nullptr},
    {186, "Update", "更新", nullptr},
    {187, "Batch Update", "批量更新", nullptr},
    {194, "TTS file is updating, please wait...", "正在更新TTS文件，请稍候...", nullptr},
    {195, "TPX file is updating, please wait...", "正在更新TPX文件，请稍候...", nullptr},
    {196, "TTS file update is complete, please insert the next device...", "TTS文件更新完成，请插入下一台设备...", nullptr},
    {197, "TPX file update is complete, please insert the next device...", "TPX文件更新完成，请插入下一台设备...", nullptr},
    {198, "TTS file update is failed, please insert the next device...", "TTS文件更新失败，请插入下一台设备...", nullptr},
    {199, "TPX file update is failed, please insert the next device...", "TPX文件更新失败，请插入下一台设备...", nullptr},
    {220, "Failed to load TTS file(wrong file name)", "加载TTS文件失败(文件名错误)", nullptr},
    {221, "Failed to load TTS file(damaged file content)", "加载TTS文件失败(文件内容损坏)", nullptr},
    {222, "Failed to load TTS file(bad CRC value)", "加载TTS文件失败(CRC值错误)", nullptr},
    {223, "TTS file is loaded", "TTS文件已加载", nullptr},
    {224, "Failed to load TPX file(damaged file content)", "加载TPX文件失败(文件内容损坏)", nullptr},
    {225, "TPX file is loaded", "TPX文件已加载", nullptr},
    // Our own: why a .tpx file that looks like one is refused.
    {1530, "Failed to load TPX file(frame layout, beams or views broken)", "加载TPX文件失败(边框布局、光路或视图有误)", nullptr},
    {1531, "Failed to load TPX file(no touch engine for its device type)", "加载TPX文件失败(没有适用于其设备类型的触摸引擎)",
     nullptr},
    {1532, "Failed to load TPX file(the touch engine refuses it)", "加载TPX文件失败(触摸引擎拒绝了它)", nullptr},
    {1550, "Failed to load TPX file(bytes after the scan pattern)", "加载TPX文件失败(扫描图案之后有多余的数据)", nullptr},
    {1552, "This path cannot be used (%2):\r\n%1", "无法使用此路径(%2)：\r\n%1", nullptr},
    // %1 the file's device type, %2 that of the pattern the frame holds (the
    // frame names no type of its own).
    {1551, "Failed to update TPX file(type %1, frame's pattern type %2)", "更新TPX文件失败(文件为类型%1，设备中的图案为类型%2)",
     nullptr},
    // The frame ended the read of its own pattern early, or the read failed.
    {1556, "Failed to update TPX file(frame's pattern not read whole)", "更新TPX文件失败(未能完整读取设备中的扫描图案)", nullptr},
    // Our own: a single update's last progress line (its box closes after the
    // frame; only a batch waits for the next device).
    {1580, "TTS file update is complete.", "TTS文件更新完成。", nullptr},
    {1581, "TPX file update is complete.", "TPX文件更新完成。", nullptr},
    {1582, "TTS file update is failed.", "TTS文件更新失败。", nullptr},
    {1583, "TPX file update is failed.", "TPX文件更新失败。", nullptr},
    // The frame's identity read at the update's start was cut or failed.
    {1584, "Failed to update TTS file(frame's identity not read whole)", "更新TTS文件失败(未能完整读取设备信息)", nullptr},
    {1585, "Failed to update TPX file(frame's identity not read whole)", "更新TPX文件失败(未能完整读取设备信息)", nullptr},
    // The frame left while the other-type question was open.
    {1586, "Failed to update TPX file(the frame was removed)", "更新TPX文件失败(设备已被移除)", nullptr},
    // Our own: the update's first line while the frame is read; a "No" to
    // its question; a pattern write that failed after the touch system went in.
    {1600, "Reading the device, please wait...", "正在读取设备，请稍候...", nullptr},
    {1601, "Update cancelled: nothing was written to the frame.", "已取消更新：未向设备写入任何内容。", nullptr},
    {1602, "Failed to update TPX file(TTS file is updated)", "更新TPX文件失败(TTS文件已更新)", nullptr},
    // The update's question over a block larger than a frame takes, and what
    // the view and the Status page say of it: one sentence for both.
#define PATTERN_TOO_LARGE_EN "The frame's scan pattern cannot be read (larger than 2 MiB)."
#define PATTERN_TOO_LARGE_ZH "无法读取设备中的扫描图案（大于2 MiB）。"
    {1603, PATTERN_TOO_LARGE_EN " Write the file for type %1 anyway?", PATTERN_TOO_LARGE_ZH "仍要写入类型%1的文件吗？",
     nullptr},
    {1609, PATTERN_TOO_LARGE_EN " Write a TPX file to it with Update.", PATTERN_TOO_LARGE_ZH "请使用“更新”写入TPX文件。",
     nullptr},
#undef PATTERN_TOO_LARGE_EN
#undef PATTERN_TOO_LARGE_ZH
    // A pattern the frame announced whose read failed or ended early.
    {1610, "The frame's scan pattern was not read whole. Replug the frame and try again.",
     "未能完整读取设备中的扫描图案。请重新插拔设备后重试。", nullptr},
    {1604, "Files are written but the frame did not restart: replug it", "文件已写入，但设备未重启：请重新插拔设备",
     nullptr},
    // Our own: an import or factory reset that failed, and what the frame holds.
    {1605, "Failed to import configuration: the frame keeps its settings", "导入配置失败：设备保留原有设置", nullptr},
    {1606, "Configuration is written, touch output may be off", "配置已写入，触摸输出可能已关闭", nullptr},
    {1607, "Failed to import configuration, touch output may be off", "导入配置失败，触摸输出可能已关闭", nullptr},
    {1608, "Failed to load factory settings: the frame keeps its settings", "加载出厂设置失败：设备保留原有设置",
     nullptr},
    // Our own: an update or import the user ended (Escape, the window's
    // close) after its first change to the frame; an import ended before it.
    {1620, "Update stopped: the frame may hold part of it. Update again.",
     "更新已停止：设备中可能只有部分更新内容。请重新更新。", nullptr},
    {1621, "Import stopped: the frame keeps its settings.", "导入已停止：设备保留原有设置。", nullptr},
    {1557,
     "The frame holds a scan pattern for type %2, this file is for type %1. A frame works only with the pattern of "
     "its own type. Write the file for type %1?",
     "设备中的扫描图案适用于类型%2，此文件适用于类型%1。设备只能使用其自身类型的扫描图案。仍要写入类型%1的文件吗？", nullptr},
    {1533,
     "Brelvik does not start: a copy is running as process %1 but does not answer. Wait for it, or end that "
     "process and start again. Its lock file is %2.",
     "Brelvik未启动：已有一个副本在运行（进程 %1），但它没有响应。请等待它，或结束该进程后重新启动。其锁文件为 %2。",
     nullptr},
    {kInstanceUnreachableText,
     "Brelvik does not start: a copy is running as process %1 but cannot be reached (there is no socket %2), so "
     "nothing was handed over to it. Use that copy's window, or end that process and start again.",
     "Brelvik未启动：已有一个副本在运行（进程 %1），但无法与它联系（没有套接字 %2），因此没有把任何内容交给它。"
     "请使用该副本的窗口，或结束该进程后重新启动。",
     "Brelvik이 시작되지 않습니다: 프로세스 %1(으)로 실행 중인 복사본이 있지만 연결할 수 없으므로(소켓 %2이(가) "
     "없음) 아무것도 넘겨주지 않았습니다. 그 복사본의 창을 사용하거나, 해당 프로세스를 종료한 후 다시 "
     "시작하십시오."},
    {kHelpText,
     "Usage: Brelvik [-h | --help]\nBrelvik opens its window on the frames that are connected; a second start "
     "brings the running copy's window to the front. -h, --help: show this and end. Any other argument is refused "
     "with status 2.",
     "用法：Brelvik [-h | --help]\nBrelvik打开它的窗口，用于已连接的触摸框；再次启动时把运行中副本的窗口调到前面。"
     "-h, --help：显示此说明并结束。其他参数均以状态2拒绝。",
     "사용법: Brelvik [-h | --help]\nBrelvik은 연결된 장치의 창을 엽니다. 다시 시작하면 실행 중인 복사본의 창이 "
     "앞으로 옵니다. -h, --help: 이 설명을 보이고 끝냅니다. 그 밖의 인수는 상태 2로 거부됩니다."},
    {kUnknownArgumentText, "Brelvik: %1 is no argument of Brelvik, so it does not start (Brelvik --help says what it takes).",
     "Brelvik：%1 不是Brelvik的参数，因此未启动（Brelvik --help 说明它接受的参数）。",
     "Brelvik: %1은(는) Brelvik의 인수가 아니므로 시작하지 않습니다(Brelvik --help에 받는 인수가 있습니다)."},
    {kServicesNotStartedText,
     "Brelvik stopped the touch services %1 while it ran, and they did not start again. Start them, or restart "
     "the computer.",
     "Brelvik运行时停止了触摸服务 %1，它们未能重新启动。请启动这些服务，或重新启动计算机。",
     "Brelvik이 실행되는 동안 터치 서비스 %1을(를) 중지했으며, 서비스가 다시 시작되지 않았습니다. 서비스를 "
     "시작하거나 컴퓨터를 다시 시작하십시오."},
    // Our own: the Sensors view's frame was removed; it waits for that frame.
    {kViewFrameRemovedText, "The frame of this view was removed. Plug it back in, or press Esc to close the view.",
     "此视图的触摸框已被移除。请重新插入，或按Esc关闭视图。",
     "이 보기의 장치가 제거되었습니다. 다시 연결하거나 Esc를 눌러 보기를 닫으십시오."},
    // Our own: the list's name of a frame another program kept busy when it
    // was found (its identity is not read yet; it is asked again).
    {kBusyFrameNameText, "Frame busy", "触摸框忙", "장치 사용 중"},
    {kWaitingForBusyFrameText, "Waiting: another program is using the frame...",
     "正在等待：另一个程序正在使用触摸框...", "대기 중: 다른 프로그램이 장치를 사용하고 있습니다..."},
    {kNoDisplayText, "Brelvik needs a display to open its window on, and none answers (DISPLAY, WAYLAND_DISPLAY).",
     "Brelvik需要显示器来打开它的窗口，但没有可用的显示器（DISPLAY、WAYLAND_DISPLAY）。",
     "Brelvik은 창을 열 디스플레이가 필요하지만 응답하는 디스플레이가 없습니다(DISPLAY, WAYLAND_DISPLAY)."},
    {kInstanceUnguardedText,
     "Brelvik cannot make its lock file %1 (%2), so it does not look for another running copy. Two copies on one "
     "frame get in each other's way: close any other Brelvik.",
     "Brelvik无法创建锁文件 %1（%2），因此不检查是否已有副本在运行。两个副本同时使用一个触摸框会互相干扰：请关闭其他Brelvik。",
     nullptr},
    {kInstanceLockRemovedText,
     "Brelvik does not start: a copy is running as process %1 but cannot be reached: its lock file was removed with "
     "its folder (by a cleaner of /tmp, or another account took the folder's name), so nothing was handed over to "
     "it. Use that copy's window, or end that process and start again.",
     "Brelvik未启动：已有一个副本在运行（进程 %1），但无法与它联系：它的锁文件已随其文件夹被删除（被/tmp的清理程序"
     "删除，或该文件夹的名称被另一个帐户占用），因此没有把任何内容交给它。请使用该副本的窗口，或结束该进程后重新启动。",
     "Brelvik이 시작되지 않습니다: 프로세스 %1(으)로 실행 중인 복사본이 있지만 연결할 수 없습니다. 그 잠금 파일이 "
     "폴더와 함께 삭제되었으므로(/tmp 정리 프로그램이 삭제했거나 다른 계정이 폴더 이름을 차지함) 아무것도 넘겨주지 "
     "않았습니다. 그 복사본의 창을 사용하거나, 해당 프로세스를 종료한 후 다시 시작하십시오."},
    {kInstanceNoFolderText,
     "Brelvik finds no private folder of this user's for its lock file (%1), so it does not look for another "
     "running copy. Two copies on one frame get in each other's way: close any other Brelvik.",
     "Brelvik找不到本用户的私有文件夹来存放锁文件（%1），因此不检查是否已有副本在运行。"
     "两个副本同时使用一个触摸框会互相干扰：请关闭其他Brelvik。",
     "Brelvik이 잠금 파일을 둘 이 사용자의 개인 폴더를 찾지 못했으므로(%1) 실행 중인 다른 복사본을 찾지 않습니다. "
     "두 복사본이 한 장치를 함께 쓰면 서로 방해합니다: 다른 Brelvik을 닫으십시오."},
    // Our own: a chosen .tts or .tpx file that is not read at all; %s is the file.
    {kFileNotRegularText, "Failed to load %s (not a regular file)", "加载%s失败(不是普通文件)", nullptr},
    {kFileTooLargeText, "Failed to load %s (larger than 16 MiB)", "加载%s失败(大于16 MiB)", nullptr},
    {kFileUnreadableText, "Failed to load %s (cannot be read)", "加载%s失败(无法读取)", nullptr},
    // Our own: a Save As that wrote nothing; %s is the file, the reason follows.
    {kReportNotSavedText, "Failed to save diagnosis report file %s", "保存诊断报告文件%s失败", nullptr},
    {kConfigNotSavedText, "Failed to save configuration to %s", "保存配置到%s失败", nullptr},
    {kStatusNotSavedText, "Failed to save device status to %s", "保存设备状态到%s失败", nullptr},
    {kFrameBusyText, "Another program is using the frame. Close that program and try again.",
     "另一个程序正在使用触摸框，请关闭该程序后重试。", nullptr},
    {kTouchOutputOffText, "Touch output may be off: the work mode was not restored.",
     "触摸输出可能已关闭：未能恢复工作模式。", nullptr},
    {kCalibrationNotStartedText, "The calibration did not start.", "校准未开始。", nullptr},
    {kCalibrationNotWrittenText, "Calibration not written: the frame keeps its old calibration.",
     "校准未写入：触摸框保留原有校准。", nullptr},
    {kCalibrationLostText, "Calibration not written, touch output may be off.", "校准未写入，触摸输出可能已关闭。", nullptr},
    {kSettingsNotRestoredText, "Settings not put back: replug the frame to reload them.",
     "设置未恢复：请重新插拔触摸框以重新加载。", nullptr},
    {kFineTuningNotSavedText, "Fine tuning not saved: the frame loses it when it restarts.",
     "微调未保存：触摸框重启后将丢失。", nullptr},
    {kCaptureStoppedText, "Diagnosis stopped: a frame could not be read.", "诊断已停止：无法读取帧数据。", nullptr},
    {kViewModeNotSwitchedText, "The frame did not switch its mode: the view stays as it was.",
     "触摸框未切换模式：视图保持不变。", nullptr},
    {kCalibrationWrittenOutputOffText, "Calibration written; touch output may be off.", "校准已写入，但触摸输出可能已关闭。", nullptr},
    {kFineTuningNotStartedText, "No calibration to fine-tune: calibrate first.", "没有可微调的校准：请先校准。", nullptr},
    // Our own: what a job the user ended (close, Cancel) leaves in the frame.
    {kIdentityNotReadText, "The frame's identity was not read. Replug the frame and try again.",
     "未能读取设备信息。请重新插拔设备后重试。", nullptr},
    {kFineTuningStepCancelledText,
     "Fine tuning step cancelled: the frame may hold it until it restarts, unsaved. Press again, or replug the "
     "frame to drop it.",
     "已取消微调：触摸框可能保留此步直到重启，不会保存。请再按一次，或重新插拔触摸框以放弃此步。", nullptr},
    {kWaitForFrameAtCloseText, "Closing: waiting for the touch frame to finish its command...",
     "正在关闭：等待触摸框完成当前命令...", nullptr},
    {kWriteCancelledText, "Cancelled: the touch frame may have taken part of the change. Write it again.",
     "已取消：触摸框可能已接收了部分更改。请重新写入。", nullptr},
    // Our own: a write whose answer was lost and whose read back did not
    // find what the frame holds.
    {1830, "Factory reset not confirmed: the frame may hold the factory settings. Load them again.",
     "恢复出厂设置未确认：设备可能已加载出厂设置。请重新加载。", nullptr},
    {1831, "Import not confirmed: the frame may hold the imported settings. Import again.",
     "导入配置未确认：设备可能已保存导入的设置。请重新导入。", nullptr},
    {1832, "The frame did not confirm the write: it may hold the new settings. Write them again.",
     "触摸框未确认写入：它可能已保存新设置。请重新写入。", nullptr},
    {kCalibrationMayHoldText, "Calibration not confirmed: the frame may hold the new calibration. Calibrate again.",
     "校准未确认：触摸框可能已保存新的校准。请重新校准。", nullptr},
    {kFineTuningMayHoldText,
     "Fine tuning not confirmed: the frame may have saved it. Reopen Brelvik and check the calibration.",
     "微调未确认：触摸框可能已保存。请重新打开Brelvik并检查校准。", nullptr},
    {kFineTuningStepMayHoldText, "Fine tuning step not confirmed: the frame may hold it, unsaved. Press again.",
     "微调未确认：触摸框可能暂时保留此步，但不会保存。请再按一次。",
     "미세 조정이 확인되지 않았습니다: 장치에 남을 수 있으나 저장되지 않습니다. 다시 누르십시오."},
    {kSettingsPutBackMayHoldText, "Settings put back not confirmed: replug the frame to be sure.",
     "设置恢复未确认：请重新插拔触摸框以确保重新加载。",
     "설정 복원이 확인되지 않았습니다: 확실히 하려면 장치를 다시 연결하십시오."},
    {kImportCutNumbersText, "Configuration is imported, but these numbers of the file do not fit their fields and were stored cut:",
     "配置已导入，但文件中的以下数值超出其字段范围，已截断保存：",
     "구성을 가져왔지만 파일의 다음 숫자는 필드 범위를 벗어나 잘린 값으로 저장되었습니다:"},
    {kCutNumberText, "%1 %2 is outside %3..%4: stored as %5", "%1 %2 超出 %3..%4：保存为 %5",
     "%1 %2 은(는) %3..%4 범위를 벗어남: %5(으)로 저장됨"},
    {kMoreCutNumbersText, "... and %1 more", "……另有 %1 个", "... 외 %1개"},
    {kImportWrittenFrameRemovedText, "Configuration is written; the frame was removed.", "配置已写入；设备已被移除。",
     "구성을 기록했습니다. 장치가 제거되었습니다."},
    {kTtsMayHoldText, "TTS file not confirmed: the frame may hold the new one. Update again.",
     "TTS文件未确认：触摸框可能已保存新文件。请重新更新。",
     "TTS 파일이 확인되지 않았습니다: 장치에 새 파일이 저장되었을 수 있습니다. 다시 업데이트하십시오."},
    {kTpxMayHoldText, "TPX file not confirmed: the frame may hold the new one. Update again.",
     "TPX文件未确认：触摸框可能已保存新文件。请重新更新。",
     "TPX 파일이 확인되지 않았습니다: 장치에 새 파일이 저장되었을 수 있습니다. 다시 업데이트하십시오."},
    {kTpxMayHoldTtsWrittenText,
     "TPX file not confirmed: the frame may hold the new one; the TTS file is updated. Update again.",
     "TPX文件未确认：触摸框可能已保存新文件；TTS文件已更新。请重新更新。",
     "TPX 파일이 확인되지 않았습니다: 장치에 새 파일이 저장되었을 수 있습니다. TTS 파일은 업데이트되었습니다. 다시 업데이트하십시오."},
    {kTpxHeldBeforeText, "Failed to update TPX file: the frame holds its pattern from before.",
     "更新TPX文件失败：触摸框中仍是之前的扫描图案。",
     "TPX 파일을 업데이트하지 못했습니다: 장치에는 이전의 스캔 패턴이 그대로 있습니다."},
    {kTpxHeldBeforeTtsWrittenText,
     "Failed to update TPX file: the frame holds its pattern from before; the TTS file is updated.",
     "更新TPX文件失败：触摸框中仍是之前的扫描图案；TTS文件已更新。",
     "TPX 파일을 업데이트하지 못했습니다: 장치에는 이전의 스캔 패턴이 그대로 있습니다. TTS 파일은 업데이트되었습니다."},
    {kBatchLeftInUpdateModeText, "Batch ended: an updated frame sends no touches. Replug it.",
     "批量更新已结束：已更新的设备不发送触摸。请重新插拔。",
     "일괄 업데이트 종료: 업데이트된 장치가 터치를 보내지 않습니다. 다시 연결하십시오."},
    {228, "Failed to update TTS file", "更新TTS文件失败", nullptr},
    {229, "TTS file is updated", "TTS文件已更新", nullptr},
    {230, "Failed to update TPX file", "更新TPX文件失败", nullptr},
    {231, "TPX file is updated", "TPX文件已更新", nullptr},
    {192, "Please insert a device...", "请插入设备...", nullptr},
    {193, "Configuration update is failed, please insert the next device...", "配置更新失败，请插入下一台设备...", nullptr},
    {232, "Failed to import configuration", "导入配置失败", nullptr},
    {233, "Configuration is imported", "配置已导入", nullptr},
    {234, "Failed to export configuration", "导出配置失败", nullptr},
    {235, "Configuration is exported", "配置已导出", nullptr},
    {240, "Configuration is saved", "配置已保存", nullptr},
    {241, "Failed to save configuration", "保存配置失败", nullptr},
    {174, "Open File Location", "打开文件位置", nullptr},
    // Our own: "Open File Location" where no desktop program opens folders.
    {kNotOpenedText, "No program to open the folder was found. The file is saved at:\r\n%1",
     "未找到可打开该文件夹的程序。文件保存在：\r\n%1", nullptr},
    {210, "Newly plugged-in device detected", "检测到新插入的设备", nullptr},
    {242, "Device status is copied to clipboard", "设备状态已复制到剪贴板", nullptr},
    {243, "Failed to copy device status", "复制设备状态失败", nullptr},
    {244, "Device status is saved", "设备状态已保存", nullptr},
    {245, "Failed to save device status", "保存设备状态失败", nullptr},
    {246, "Software Ver: V7.0.1.1130", "软件版本: V7.0.1.1130", nullptr},
    {248, "Factory reset is done", "已恢复出厂设置", nullptr},
    {249, "Failed to load factory settings", "加载出厂设置失败", nullptr},
    {251, "Reset to factory settings?", "恢复出厂设置？", nullptr},
    {261, "copy to clipboard", "复制到剪贴板", nullptr},
    {262, "Failed to open device", "打开设备失败", nullptr},
    {263, "Failed to initialize SSP(%04X)", "初始化SSP失败(%04X)", nullptr},
    {264, "SSPs are initialized", "SSP已初始化", nullptr},
    {265, "Initializing SSP, please wait...", "正在初始化SSP，请稍候...", nullptr},
    {266, "Errors found, touch detectors have stopped working", "发现错误，触摸检测器已停止工作", nullptr},
    {269, "Command Received: Restarting device...", "已收到命令：正在重启设备...", nullptr},
    // Our own: the box of a device command that takes longer than a second
    // (it had id 300, which is "Icon height", so the box said that).
    {kWaitForFrameText, "Waiting for the touch frame...", "正在等待触摸设备...", nullptr},
    {311, "Brelvik", "Brelvik", nullptr},
    {312, "TCF Ver", "TCF版本", nullptr},
    // Our own: which step of a job ended it (the capture's start, the
    // calibration's start) and a capture ended by a removal.
    {kCaptureLockStepText, "Diagnosis not started: the frame could not be taken",
     "诊断未开始：无法占用设备", nullptr},
    {kCapturePatternStepText, "Diagnosis not started: scan pattern not read",
     "诊断未开始：未读取扫描模式", nullptr},
    {kCaptureIdentityStepText, "Diagnosis not started: identity not read",
     "诊断未开始：未读取设备信息", nullptr},
    {kCaptureStatusStepText, "Diagnosis not started: status not read",
     "诊断未开始：未读取设备状态", nullptr},
    {kCaptureSettingsReadStepText, "Diagnosis not started: settings not read",
     "诊断未开始：未读取设备配置", nullptr},
    {kCaptureSettingsStepText, "Diagnosis not started: capture settings not written",
     "诊断未开始：未写入采集配置", nullptr},
    {kCaptureModeStepText, "Diagnosis not started: capture mode refused",
     "诊断未开始：设备拒绝采集模式", nullptr},
    {kCaptureRawModeStepText, "Diagnosis not started: raw frame mode refused",
     "诊断未开始：设备拒绝原始帧模式", nullptr},
    {kCaptureRemovedText, "Diagnosis stopped: the frame was removed.",
     "诊断已停止：设备已拔出。", nullptr},
    {kCaptureCancelledText, "Diagnosis stopped before its first frame: no report.", "诊断在第一帧之前已停止：无报告。",
     nullptr},
    {kCalibrationModeRefusedText, "Calibration not started: a frame refused calibration mode.",
     "校准未开始：有设备拒绝校准模式。", nullptr},
    {kCalibrationStartCancelledText, "Calibration not started: cancelled. No frame is left in calibration mode.",
     "校准未开始：已取消。没有设备停留在校准模式。", nullptr},
    {kViewModeRefusedText, "The frame refused the Sensors view's mode: nothing can be shown. Replug the frame and try again.",
     "设备拒绝了传感器视图的模式：无法显示。请重新插拔设备后再试。", nullptr},
    {kCalibrationRemovedText, "Calibration not written: a frame was removed during calibration.",
     "校准未写入：校准期间有设备被拔出。", nullptr},
    {kCalibrationModeLimitText,
     "A frame that ignores calibration mode cannot be detected: its touches then come through its old "
     "calibration and the new one is wrong. If the targets react away from your finger, press Esc, replug the "
     "frame and calibrate again.",
     "无法检测未进入校准模式的设备：其触摸仍经过旧校准，新校准将不正确。若目标的反应偏离手指，请按Esc，重新插拔设备后再次校准。",
     nullptr},
};

// The Korean texts of the rows above that have none in their row, kept in a
// block of their own: with the Korean language chosen, every window of the
// program is Korean, none English with Korean words in it.
struct KoreanRow {
    // Must equal the id of a row in kStrings. The maps are built by walking kStrings, so a Korean
    // text filed under a number that is not there is never reached.
    uint32_t id;
    // Not meant to be null: KoreanText would pass the null on, and the row would count as having
    // no Korean text.
    const char* ko;
};

// The order of rows has no meaning, but the first match wins and IdsUnique does not look at this
// table, so a second row with the same id compiles and stays unused. The opening sentence that
// 1603 and 1609 share through macros in English and Chinese is written out twice here, so a change
// to it, such as another size limit, has to be made in both Korean rows as well.
constexpr KoreanRow kKorean[] = {
    {143, "보정"},
    {144, "진단"},
    {145, "고급"},
    {146, "구성"},
    {147, "상태"},
    {148, "정보"},
    {149, "보정이 완료되었습니다.\r\n메시지가 표시되면 컴퓨터를 다시 시작하십시오"},
    {150, "회전하는 각 대상이 멈출 때까지 길게 누르십시오."},
    {151, "대상"},
    {155, "전체 화면"},
    {156, "다음 화면"},
    {205, "보정"},
    {207, "미세 조정"},
    {209, "초기화"},
    {212, "보정이 완료되었습니다"},
    {216, "미세 조정 구성이 초기화되었습니다"},
    {217, "미세 조정이 한도를 초과했습니다"},
    {218, "미세 조정을 수행하지 못했습니다"},
    {247, "화이트보드 바로 가기 아이콘 설정"},
    {270, "이 아이콘의 바로 가기가 구성되지 않았거나 잘못 구성되었습니다."},
    {271, "구성을 읽지 못했습니다."},
    {272, "왼쪽 맨 위 아이콘의 가운데를 터치하십시오."},
    {273, "왼쪽 맨 아래 아이콘의 가운데를 터치하십시오."},
    {274, "오른쪽 맨 위 아이콘의 가운데를 터치하십시오."},
    {275, "오른쪽 맨 아래 아이콘의 가운데를 터치하십시오."},
    {276, "위쪽 맨 왼쪽 아이콘의 가운데를 터치하십시오."},
    {277, "위쪽 맨 오른쪽 아이콘의 가운데를 터치하십시오."},
    {278, "아래쪽 맨 왼쪽 아이콘의 가운데를 터치하십시오."},
    {279, "아래쪽 맨 오른쪽 아이콘의 가운데를 터치하십시오."},
    {280, "보정이 완료되었습니다."},
    {281, "화이트보드 바로 가기 아이콘 설정"},
    {282, "1단계. 바로 가기 아이콘 위치를 설정합니다."},
    {283, "2단계. 각 아이콘에 바로 가기를 지정합니다."},
    {284, "아이콘 위치"},
    {285, "왼쪽"},
    {286, "오른쪽"},
    {287, "위쪽"},
    {288, "아래쪽"},
    {289, "읽기"},
    {291, "조합 키"},
    {292, "브로드캐스트 메시지"},
    {293, "보정 중…"},
    {294, "아이콘 위치가 보정되지 않았습니다. 보정 버튼을 클릭하십시오."},
    {295, "비워 둘 수 없습니다. 값을 입력하십시오!"},
    {296, "메시지 유형"},
    {297, "저장"},
    {298, "아이콘 수"},
    {299, "아이콘 너비"},
    {300, "아이콘 높이"},
    {301, "다음 아이콘까지 간격"},
    {302, "아이콘 보정"},
    {303, "메시지 문자열"},
    {304, "창 제목"},
    {305, "바로 가기가 구성되지 않았거나 저장되지 않았습니다. 구성한 다음 저장 버튼을 클릭하십시오."},
    {306, "창 메시지"},
    {307, "메시지 구성"},
    {308, "메시지 ID"},
    {309, "*10진수 또는 16진수"},
    {310, "전체"},
    {1501, "아이콘이 맞지 않습니다: 아이콘 줄이 3276.7mm보다 길어집니다."},
    {kSavedCalibrateText, "이 면의 아이콘이 저장되었습니다. 아이콘 위치를 보정한 다음 확인을 클릭하여 장치에 기록하십시오."},
    {kSavedWriteText, "이 면의 아이콘이 저장되었습니다. 확인을 클릭하여 장치에 기록하십시오."},
    {kShortcutsWrittenText, "이 면들의 바로 가기 아이콘이 장치에 기록되었습니다."},
    {kShortcutWrittenText, "이 면의 바로 가기 아이콘이 장치에 기록되었습니다."},
    {kListSeparatorText, ", "},
    {1502, "마우스가 이 화면에서 %d번째 장치(총 %d대, %s)를 보정합니다."},
    {1503, "1부터 %d까지의 키를 누르면 여기에서 다른 장치를 보정합니다."},
    {1504, "공장 초기화"},
    {160, "제품 일련번호"},
    {161, "최대 터치 수"},
    {162, "제조 날짜"},
    {163, "USB 펌웨어"},
    {164, "펌웨어 버전"},
    {165, "하드웨어 버전"},
    {166, "TPX 버전"},
    {167, "TTS 버전"},
    {168, "상태 코드"},
    {173, "다른 이름으로 저장..."},
    {200, "진단"},
    {201, "진단 보고서를 생성하는 중...\r\n문제가 있는 영역을 터치하십시오."},
    {202, "시작"},
    {203, "중지"},
    {204, "참고:\r\n1)[시작]을 클릭한 다음 화면을 터치하고 손가락을 움직이십시오\r\n2)[다른 이름으로 저장...]을 클릭하여 "
          "진단 보고서 파일을 저장하십시오.\r\n"},
    {213, "진단 보고서를 초기화하지 못했습니다"},
    {236, "진단 보고서 파일이 생성되었습니다"},
    {237, "진단 보고서 파일이 저장되었습니다"},
    {238, "진단 보고서 파일을 저장하지 못했습니다"},
    {239, "진단 보고서 파일이 저장되지 않았습니다"},
    {267, "센서 성능"},
    {268, "보기"},
    {170, "내보내기"},
    {171, "가져오기"},
    {172, "내보내기"},
    {175, "..."},
    {176, "가져오기"},
    {177, "일괄 가져오기"},
    {178, "구성 파일 경로"},
    {179, "구성 파일을 내보내 메모리에 저장했습니다"},
    {180, "구성을 업데이트하는 중입니다. 잠시 기다리십시오..."},
    {181, "완료"},
    {182, "구성 업데이트가 완료되었습니다. 다음 장치를 연결하십시오..."},
    {183, "펌웨어 가져오기"},
    {184, "TTS 파일 경로"},
    {185, "TPX 파일 경로"},
    {186, "업데이트"},
    {187, "일괄 업데이트"},
    {194, "TTS 파일을 업데이트하는 중입니다. 잠시 기다리십시오..."},
    {195, "TPX 파일을 업데이트하는 중입니다. 잠시 기다리십시오..."},
    {196, "TTS 파일 업데이트가 완료되었습니다. 다음 장치를 연결하십시오..."},
    {197, "TPX 파일 업데이트가 완료되었습니다. 다음 장치를 연결하십시오..."},
    {198, "TTS 파일 업데이트에 실패했습니다. 다음 장치를 연결하십시오..."},
    {199, "TPX 파일 업데이트에 실패했습니다. 다음 장치를 연결하십시오..."},
    {220, "TTS 파일을 불러오지 못했습니다(잘못된 파일 이름)"},
    {221, "TTS 파일을 불러오지 못했습니다(손상된 파일 내용)"},
    {222, "TTS 파일을 불러오지 못했습니다(잘못된 CRC 값)"},
    {223, "TTS 파일을 불러왔습니다"},
    {224, "TPX 파일을 불러오지 못했습니다(손상된 파일 내용)"},
    {225, "TPX 파일을 불러왔습니다"},
    {1530, "TPX 파일을 불러오지 못했습니다(프레임 배치, 빔 또는 뷰 오류)"},
    {1531, "TPX 파일을 불러오지 못했습니다(해당 장치 유형의 터치 엔진 없음)"},
    {1532, "TPX 파일을 불러오지 못했습니다(터치 엔진이 거부함)"},
    {1550, "TPX 파일을 불러오지 못했습니다(스캔 패턴 뒤에 남는 데이터)"},
    {1552, "이 경로는 사용할 수 없습니다(%2):\r\n%1"},
    {1551, "TPX 파일을 업데이트하지 못했습니다(파일 유형 %1, 장치 패턴 유형 %2)"},
    {1556, "TPX 파일을 업데이트하지 못했습니다(장치 패턴을 끝까지 읽지 못함)"},
    {1580, "TTS 파일 업데이트가 완료되었습니다."},
    {1581, "TPX 파일 업데이트가 완료되었습니다."},
    {1582, "TTS 파일 업데이트에 실패했습니다."},
    {1583, "TPX 파일 업데이트에 실패했습니다."},
    {1584, "TTS 파일을 업데이트하지 못했습니다(장치 정보를 끝까지 읽지 못함)"},
    {1585, "TPX 파일을 업데이트하지 못했습니다(장치 정보를 끝까지 읽지 못함)"},
    {1586, "TPX 파일을 업데이트하지 못했습니다(장치가 제거됨)"},
    {1600, "장치를 읽는 중입니다. 잠시 기다리십시오..."},
    {1601, "업데이트가 취소되었습니다. 장치에 아무것도 기록하지 않았습니다."},
    {1602, "TPX 파일을 업데이트하지 못했습니다(TTS 파일은 업데이트됨)"},
    {1603, "장치의 스캔 패턴을 읽을 수 없습니다(2 MiB 초과). 그래도 유형 %1의 파일을 기록하시겠습니까?"},
    {1609, "장치의 스캔 패턴을 읽을 수 없습니다(2 MiB 초과). 업데이트로 TPX 파일을 기록하십시오."},
    {1610, "장치의 스캔 패턴을 끝까지 읽지 못했습니다. 장치를 다시 연결한 후 다시 시도하십시오."},
    {1604, "파일을 기록했지만 장치가 다시 시작되지 않았습니다: 장치를 다시 연결하십시오"},
    {1605, "구성을 가져오지 못했습니다: 장치는 기존 설정을 유지합니다"},
    {1606, "구성을 기록했습니다. 터치 출력이 꺼져 있을 수 있습니다"},
    {1607, "구성을 가져오지 못했습니다. 터치 출력이 꺼져 있을 수 있습니다"},
    {1608, "공장 설정을 불러오지 못했습니다: 장치는 기존 설정을 유지합니다"},
    {1557, "장치의 스캔 패턴은 유형 %2용이고 이 파일은 유형 %1용입니다. 장치는 자기 유형의 패턴으로만 "
           "작동합니다. 유형 %1의 파일을 기록하시겠습니까?"},
    {1533, "Brelvik이 시작되지 않습니다: 프로세스 %1(으)로 실행 중인 복사본이 응답하지 않습니다. 기다리거나 "
           "해당 프로세스를 종료한 후 다시 시작하십시오. 잠금 파일은 %2입니다."},
    {kInstanceUnguardedText, "Brelvik이 잠금 파일 %1을(를) 만들 수 없으므로(%2) 실행 중인 다른 복사본을 찾지 "
                             "않습니다. 두 복사본이 한 장치를 함께 쓰면 서로 방해합니다: 다른 Brelvik을 닫으십시오."},
    {kFileNotRegularText, "%s을(를) 불러오지 못했습니다(일반 파일이 아님)"},
    {kFileTooLargeText, "%s을(를) 불러오지 못했습니다(16 MiB 초과)"},
    {kFileUnreadableText, "%s을(를) 불러오지 못했습니다(읽을 수 없음)"},
    {kReportNotSavedText, "진단 보고서 파일 %s을(를) 저장하지 못했습니다"},
    {kConfigNotSavedText, "구성을 %s에 저장하지 못했습니다"},
    {kStatusNotSavedText, "장치 상태를 %s에 저장하지 못했습니다"},
    {kFrameBusyText, "다른 프로그램이 장치를 사용하고 있습니다. 그 프로그램을 닫고 다시 시도하십시오."},
    {kTouchOutputOffText, "터치 출력이 꺼져 있을 수 있습니다: 작업 모드를 복원하지 못했습니다."},
    {kCalibrationNotStartedText, "보정이 시작되지 않았습니다."},
    {kCalibrationNotWrittenText, "보정이 기록되지 않았습니다: 장치는 이전 보정을 유지합니다."},
    {kCalibrationLostText, "보정이 기록되지 않았습니다. 터치 출력이 꺼져 있을 수 있습니다."},
    {kSettingsNotRestoredText, "설정을 복원하지 못했습니다: 장치를 다시 연결하여 설정을 다시 불러오십시오."},
    {kFineTuningNotSavedText, "미세 조정이 저장되지 않았습니다: 장치가 다시 시작되면 사라집니다."},
    {kCaptureStoppedText, "진단이 중지되었습니다: 프레임을 읽을 수 없습니다."},
    {kViewModeNotSwitchedText, "장치가 모드를 전환하지 않았습니다: 보기는 그대로입니다."},
    {kCalibrationWrittenOutputOffText, "보정을 기록했습니다. 터치 출력이 꺼져 있을 수 있습니다."},
    {kFineTuningNotStartedText, "미세 조정할 보정이 없습니다: 먼저 보정하십시오."},
    {228, "TTS 파일을 업데이트하지 못했습니다"},
    {229, "TTS 파일을 업데이트했습니다"},
    {230, "TPX 파일을 업데이트하지 못했습니다"},
    {231, "TPX 파일을 업데이트했습니다"},
    {192, "장치를 연결하십시오..."},
    {193, "구성 업데이트에 실패했습니다. 다음 장치를 연결하십시오..."},
    {232, "구성을 가져오지 못했습니다"},
    {233, "구성을 가져왔습니다"},
    {234, "구성을 내보내지 못했습니다"},
    {235, "구성을 내보냈습니다"},
    {240, "구성을 저장했습니다"},
    {241, "구성을 저장하지 못했습니다"},
    {174, "파일 위치 열기"},
    {kNotOpenedText, "폴더를 열 프로그램을 찾지 못했습니다. 파일은 다음 위치에 저장되었습니다:\r\n%1"},
    {210, "새로 연결된 장치를 감지했습니다"},
    {242, "장치 상태를 클립보드에 복사했습니다"},
    {243, "장치 상태를 복사하지 못했습니다"},
    {244, "장치 상태를 저장했습니다"},
    {245, "장치 상태를 저장하지 못했습니다"},
    {246, "소프트웨어 버전: V7.0.1.1130"},
    {248, "공장 초기화를 완료했습니다"},
    {249, "공장 설정을 불러오지 못했습니다"},
    {251, "공장 설정으로 초기화하시겠습니까?"},
    {261, "클립보드에 복사"},
    {262, "장치를 열지 못했습니다"},
    {263, "SSP를 초기화하지 못했습니다(%04X)"},
    {264, "SSP를 초기화했습니다"},
    {265, "SSP를 초기화하는 중입니다. 잠시 기다리십시오..."},
    {266, "오류가 발견되어 터치 감지기가 작동을 멈췄습니다"},
    {269, "명령 수신: 장치를 다시 시작하는 중..."},
    {kWaitForFrameText, "터치 장치를 기다리는 중..."},
    {311, "Brelvik"},
    {312, "TCF 버전"},
    {kIdentityNotReadText, "장치 정보를 읽지 못했습니다. 장치를 다시 연결한 후 다시 시도하십시오."},
    {kFineTuningStepCancelledText, "미세 조정 단계가 취소되었습니다: 장치가 다시 시작될 때까지 이 단계를 유지할 수 있으며 "
                                   "저장되지 않습니다. 다시 누르거나 장치를 다시 연결하여 버리십시오."},
    {kWaitForFrameAtCloseText, "닫는 중: 터치 장치가 명령을 마칠 때까지 기다리는 중..."},
    {1620, "업데이트가 중지되었습니다: 장치에 일부만 기록되었을 수 있습니다. 다시 업데이트하십시오."},
    {1621, "가져오기가 중지되었습니다: 장치는 기존 설정을 유지합니다."},
    {kWriteCancelledText, "취소됨: 터치 장치가 변경의 일부를 받았을 수 있습니다. 다시 기록하십시오."},
    {1830, "공장 초기화가 확인되지 않았습니다: 장치에 공장 설정이 적용되었을 수 있습니다. 다시 불러오십시오."},
    {1831, "가져오기가 확인되지 않았습니다: 장치에 가져온 설정이 저장되었을 수 있습니다. 다시 가져오십시오."},
    {1832, "장치가 기록을 확인하지 않았습니다: 새 설정이 저장되었을 수 있습니다. 다시 기록하십시오."},
    {kCalibrationMayHoldText, "보정이 확인되지 않았습니다: 장치에 새 보정이 저장되었을 수 있습니다. 다시 보정하십시오."},
    {kFineTuningMayHoldText, "미세 조정이 확인되지 않았습니다: 장치에 저장되었을 수 있습니다. Brelvik을 다시 열어 보정을 확인하십시오."},
    {kCaptureLockStepText, "진단이 시작되지 않음: 장치를 사용할 수 없습니다"},
    {kCapturePatternStepText, "진단이 시작되지 않음: 스캔 패턴을 읽지 못했습니다"},
    {kCaptureIdentityStepText, "진단이 시작되지 않음: 장치 정보를 읽지 못했습니다"},
    {kCaptureStatusStepText, "진단이 시작되지 않음: 장치 상태를 읽지 못했습니다"},
    {kCaptureSettingsReadStepText, "진단이 시작되지 않음: 설정을 읽지 못했습니다"},
    {kCaptureSettingsStepText, "진단이 시작되지 않음: 수집 설정을 쓰지 못했습니다"},
    {kCaptureModeStepText, "진단이 시작되지 않음: 장치가 수집 모드를 거부했습니다"},
    {kCaptureRawModeStepText, "진단이 시작되지 않음: 장치가 원시 프레임 모드를 거부했습니다"},
    {kCaptureRemovedText, "진단이 중지됨: 장치가 제거되었습니다."},
    {kCaptureCancelledText, "첫 프레임 전에 진단이 중지됨: 보고서가 없습니다."},
    {kCalibrationModeRefusedText, "보정이 시작되지 않음: 장치가 보정 모드를 거부했습니다."},
    {kCalibrationStartCancelledText, "보정이 시작되지 않음: 취소되었습니다. 보정 모드에 남은 장치가 없습니다."},
    {kCalibrationRemovedText, "보정이 기록되지 않음: 보정 중에 장치가 제거되었습니다."},
    {kViewModeRefusedText, "장치가 센서 보기 모드를 거부했습니다: 표시할 수 없습니다. 장치를 다시 연결한 후 다시 시도하십시오."},
    {kCalibrationModeLimitText, "보정 모드를 무시하는 장치는 감지할 수 없습니다. 그런 장치의 터치는 이전 보정을 거치므로 새 보정이 잘못됩니다. 대상이 손가락과 다른 곳에서 반응하면 Esc를 누르고 장치를 다시 연결한 후 다시 보정하십시오."},
};

// Finds the Korean text of one kStrings row, in the row itself or else in kKorean. The result
// points at a string literal, so it stays valid and nobody frees it. Null means there is none, and
// the two callers take that differently: the map builder puts the English text in its place, while
// HasOwnLangText reports the text as missing.
const char* KoreanText(const Row& r)
{
    // The row's own text wins, so a kKorean entry for the same id has no effect as long as this
    // one is set. Id 290 ends here and never reaches the scan.
    if (r.ko)
        return r.ko;
    // A plain scan from the top: id 143 is found at the first step, an id that is not listed costs
    // a full pass. For the maps this is paid once, when the Korean one is built; HasOwnLangText
    // pays it again at each Korean question about a row without its own text.
    for (const KoreanRow& k : kKorean)
        if (k.id == r.id)
            return k.ko;
    return nullptr;
}

// Two rows with one id: the loader would keep the first, silently.
constexpr bool IdsUnique()
{
    // Compares each pair of rows once. The inner loop starts at i + 1, so a row is not compared
    // with itself and no pair is tried twice: three rows would give (0,1), (0,2) and (1,2). The
    // work grows with the square of the row count, but it is done by the compiler and costs
    // nothing at run time.
    for (size_t i = 0; i < std::size(kStrings); ++i)
        for (size_t j = i + 1; j < std::size(kStrings); ++j)
            if (kStrings[i].id == kStrings[j].id)
                return false;
    return true;
}
// Stops the build when two ids are equal. This matters most for the named constants: their values
// stand in a header, so a clash between one of them and a plain number, or between two names,
// cannot be seen by reading the table. The check compares values and catches both. It also lets
// the scans by id further down stop at their first match.
static_assert(IdsUnique(), "a string id is listed twice");

using Table = std::unordered_map<uint32_t, std::u16string>;

// Gives the map of one language, or null for a value that is none of the three. The maps are
// function statics: whoever asks first builds them, and pointers into them stay good as long as
// the program runs normally. C++ lets that first build happen once even when several threads ask
// together, and afterwards the maps are only read, so lookups take no lock.
const Table* tableFor(uint16_t language)
{
    // Builds one map from a column number: 0 is English, 1 Chinese, 2 Korean. The numbers are
    // private to this function and have nothing to do with the values of the Lang constants.
    static const auto make = [](int column) {
        Table t;
        // Walks kStrings for each language, so all three maps hold the same set of ids. An id that
        // is found in one language is therefore found in the other two as well.
        for (const Row& r : kStrings) {
            // Asked for column 2 only. For the other columns korean stays null, which the next
            // line relies on, and the scan of kKorean is not run for them.
            const char* korean = column == 2 ? KoreanText(r) : nullptr;
            // Reads as Chinese for column 1, else Korean when there is one, else English. Column 0
            // and a missing Korean text leave through the same last branch, since korean is null
            // in both. Id 143 shows the three ways: column 0 gives r.en, column 1 gives r.zh, and
            // column 2 gives the text kKorean lists under 143.
            const char* text = column == 1 ? r.zh : korean ? korean : r.en;
            // The conversion from UTF-8 is done here, once per text, so a lookup only has to copy
            // UTF-16. emplace would drop a second text under the same id without a word, which is
            // why the ids are checked at compile time.
            t.emplace(r.id, Utf8ToU16(text));
        }
        return t;
    };
    // All three are built on the first call, whatever language it asks for and even when it asks
    // for an unknown one, because this line comes before the switch. The first lookup is therefore
    // the slow one, and a later change of language costs no further build. make has to be declared
    // above, since these initialisers call it.
    static const Table en = make(0), zh = make(1), ko = make(2);
    // Goes from the program's language value to the map by name, so the Lang constants may have
    // other values than the column numbers passed to make.
    switch (language) {
    case LangEnglish: return &en;
    case LangChinese: return &zh;
    case LangKorean: return &ko;
    // There is no fallback to English for an unknown language: find then returns null for each id,
    // LoadLangString returns false and GetLangString gives an empty string. A fourth language
    // needs a case here, a column in Row and in make, and its own answer in HasOwnLangText and
    // SystemReasonText.
    default: return nullptr;
    }
}

// The one lookup behind LoadLangString and both forms of GetLangString. It returns a pointer into
// the static map and not a copy, so the text must not be freed, and the copy is made by the
// caller. Null stands for an unknown id and for an unknown language alike; callers test the
// pointer, not the length of the text.
const std::u16string* find(uint32_t id, uint16_t language)
{
    // Null for a language without a map, so it has to be tested before the search below uses it.
    const Table* t = tableFor(language);
    if (!t)
        return nullptr;
    auto it = t->find(id);
    // end() refers to no entry and must not be read through, so a missing id is turned into null
    // here. Otherwise second is the text, the id being first.
    return it == t->end() ? nullptr : &it->second;
}

} // namespace

// Copies the text for the current language into the caller's buffer; capacity counts char16_t
// units, not bytes, and includes the terminator. On false neither buffer nor length is touched, so
// a caller that ignores the result goes on with whatever they held before. True does not promise
// the whole text: one that is too long is cut to fit and still counts as loaded.
bool LoadLangString(uint32_t id, char16_t* buffer, size_t capacity, size_t* length)
{
    // The language is read anew at each call, so a change of AppState.language takes effect with
    // the next lookup and nothing has to be reloaded.
    const std::u16string* s = find(id, AppState.language);
    // Capacity 0 has to be refused before the next line, where capacity - 1 would wrap round to
    // the largest size_t and the whole text would be written into a buffer with no room. A null
    // buffer is refused even when the caller passes length, so this function cannot be used to ask
    // how long a text is.
    if (!s || !buffer || capacity == 0)
        return false;
    // Keeps one unit free for the terminator. The English text of id 202, Start, has 5 units:
    // capacity 4 gives n = min(5, 3) = 3 and the buffer holds Sta and the 0; capacity 6 gives n =
    // min(5, 5) = 5 and the whole word; capacity 1 gives n = 0, an empty string, and still true.
    const size_t n = std::min(s->size(), capacity - 1);
    std::copy_n(s->data(), n, buffer);
    // copy_n copies the n units and adds no terminator. As n is at most capacity - 1, this index
    // lies inside the buffer also when the text was cut.
    buffer[n] = 0;
    // Optional: null when the caller does not need it. It gets the units copied, without the
    // terminator and not the full length of a cut text. A value of capacity - 1 can therefore mean
    // an exact fit as well as a cut.
    if (length)
        *length = n;
    return true;
}

// Takes the language that is set at this moment. The result is a copy, so a text fetched earlier
// does not follow a later change of language; whoever shows it has to fetch it again.
std::u16string GetLangString(uint32_t id) { return GetLangString(id, AppState.language); }

// Lists the ids in the order of kStrings, which is by subject and not by number: 143 comes first,
// and 159 stands after 1504. No id appears twice, as the compile-time check sees to that. Rows
// whose Korean text is missing are listed too; HasOwnLangText tells them apart.
std::vector<uint32_t> LangStringIds()
{
    std::vector<uint32_t> ids;
    // Reads the source table and not a map, whose unordered_map would give the ids in no defined
    // order. It also means that this call does not set off the building of the maps.
    for (const Row& r : kStrings)
        ids.push_back(r.id);
    return ids;
}

// Tells whether a text exists in the language itself, as opposed to the English one that
// GetLangString gives in place of a missing Korean text. It has to go back to the rows for this:
// in the finished Korean map the English text has already been filled in, and the difference can
// no longer be seen there.
bool HasOwnLangText(uint32_t id, uint16_t language)
{
    // Only the first row with the id decides, and there is just one. English and Chinese are true
    // for a listed id, because a row always has both; Korean depends on KoreanText finding
    // something in the row or in kKorean. For 143 that is the kKorean entry, for 290 the row's own
    // text. A language outside the three gives false even when the id is listed.
    for (const Row& r : kStrings)
        if (r.id == id)
            return language == LangEnglish || language == LangChinese || (language == LangKorean && KoreanText(r));
    // An id that no kStrings row has. An entry in kKorean alone does not count, just as it would
    // not reach the Korean map.
    return false;
}

// Puts an error code into words in the current language. The code is either an errno value or one
// of the platform::kRefused codes; both arrive in the same int, so the two sets must not overlap,
// or the wrong reason would be shown. errno itself is not read here: the caller passes the value
// it kept. These texts have no id and are not part of the maps, so LoadLangString and
// LangStringIds know nothing of them.
std::u16string SystemReasonText(int err)
{
    // Korean is this program's own language: its reasons are kept here, for
    // the writer's refusals and the errno values a save meets.
    static const std::pair<int, const char*> kKoreanReasons[] = {
        {platform::kRefusedForeignLink, "권한이 없습니다: 스티키 비트가 설정된 공유 폴더에 다른 계정이 남긴 링크입니다"},
        {platform::kRefusedForeignFile, "권한이 없습니다: 스티키 비트가 설정된 공유 폴더에 다른 계정이 남긴 파일입니다"},
        {platform::kRefusedNotRegular, "일반 파일이 아닙니다"},
        {platform::kRefusedForeignDescriptor, "이 프로그램의 파일 디스크립터가 아닙니다"},
        {platform::kRefusedUngivenDescriptor, "이 프로그램이 시작할 때 받은 파일 디스크립터가 아닙니다"},
        {EBADF, "잘못된 파일 디스크립터입니다"},
        {EACCES, "권한이 없습니다"},
        {EPERM, "허용되지 않는 작업입니다"},
        {EROFS, "읽기 전용 파일 시스템입니다"},
        {ENOSPC, "장치에 남은 공간이 없습니다"},
        {EDQUOT, "디스크 할당량을 초과했습니다"},
        {ENOENT, "파일이나 폴더가 없습니다"},
        {ENOTDIR, "경로의 일부가 폴더가 아닙니다"},
        {EISDIR, "폴더입니다"},
        {EEXIST, "파일이 이미 있습니다"},
        {ENAMETOOLONG, "파일 이름이 너무 깁니다"},
        {ELOOP, "심볼릭 링크 단계가 너무 많습니다"},
        {EIO, "입출력 오류입니다"},
        {EINVAL, "잘못된 인수입니다"},
        {EBUSY, "장치나 리소스가 사용 중입니다"},
        {ETXTBSY, "파일이 사용 중입니다"},
        {EMFILE, "열린 파일이 너무 많습니다"},
        {ENFILE, "시스템에 열린 파일이 너무 많습니다"},
        {EFBIG, "파일이 너무 큽니다"},
    };
    // The first entry with an equal code ends the function: ENOSPC, for instance, is answered
    // here. When none matches, as with EINTR, the loop runs out and control falls through to the
    // system text below, so a code without a Korean wording still gets one. A new refusal code of
    // the writer needs an entry in this list to be shown in Korean.
    if (AppState.language == LangKorean)
        for (const auto& [code, text] : kKoreanReasons)
            if (code == err)
                return Utf8ToU16(text);
    // Chinese is asked for only when it is the current language; any other value asks for English.
    // That covers Korean with an unlisted code and also a language outside the three, which find,
    // in contrast, answers with nothing.
    return Utf8ToU16(platform::SystemErrorText(
        err, AppState.language == LangChinese ? platform::TextLanguage::Chinese : platform::TextLanguage::English));
}

// Takes the language from the caller and does not look at AppState, so a text can be fetched in
// another language than the one on screen. The string returned is the caller's own copy and may be
// changed or kept.
std::u16string GetLangString(uint32_t id, uint16_t language)
{
    const std::u16string* s = find(id, language);
    // An unknown id or language ends as an empty string and not as an error, so a wrong id shows
    // up as a blank text. To find out whether an id exists at all, ask HasOwnLangText for English,
    // which is true for each listed one.
    return s ? *s : std::u16string();
}

// Turns a user's language id into a row index of kLanguageTable. The result is always 0, 1 or 2,
// so it can index the table without a further check.
int LanguageRowFor(uint16_t userLangId)
{
    // The count of three is written out here: the table must have at least that many rows, and a
    // row added behind them is not looked at until this number grows. Ids are compared whole, so
    // one that differs from a row in any bit, such as a regional variant the table does not list,
    // does not match it.
    for (int i = 0; i < 3; ++i)
        if (kLanguageTable[i].langId == userLangId)
            return i;
    // Row 0 is the default for an id the table does not have. The same 0 comes back when row 0
    // itself matches, so the caller cannot tell a match from the default.
    return 0;
}

// Cuts the version number out of a text and wraps it into a stamp. The English text of id 246,
// Software Ver: V7.0.1.1130, has its V7. at index 14, so substr(14) is V7.0.1.1130 and the result
// Settings_V7.0.1.1130_WIN. The Chinese and Korean texts of 246 have other words before the same
// number and give the same stamp.
std::u16string EditorStamp(const std::u16string& version, const std::u16string& fallback)
{
    // Finds the first place with exactly these three characters: a small v or another major number
    // is not found. When the program moves on to another major version, this pattern has to change
    // along with text 246, or the fallback is returned from then on.
    const size_t at = version.find(u"V7.");
    // Has to come before substr, which throws std::out_of_range for npos. The fallback is returned
    // as it is, without the Settings_ and _WIN around it, so the caller passes a complete stamp
    // and not a bare version number.
    if (at == std::u16string::npos)
        return fallback;
    // substr without a length takes everything up to the end of the text, so the version has to be
    // the last thing in it: words after the number would land in the stamp, in front of _WIN.
    return u"Settings_" + version.substr(at) + u"_WIN";
}

} // namespace panel
