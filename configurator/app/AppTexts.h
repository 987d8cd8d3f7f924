// Texts of the main window's menu and of the small dialogs it opens.
#pragma once

#include "FrameStatus.h"

namespace korvane {

inline constexpr UiText kAboutMenuText{101070, "关于 Korvane(&A)..."};
inline constexpr UiText kUserTestMenuText{101071, "用户测试..."};
inline constexpr UiText kAboutTitle{101072, "关于 Korvane"};
inline constexpr UiText kDebugTitle{101073, "调试信息"};
inline constexpr UiText kPauseText{101074, "暂停"};
inline constexpr UiText kContinueText{101075, "继续"};
inline constexpr UiText kDebugReadFailed{101076, "读取失败：%d"};
inline constexpr UiText kSymptomGroup{101078, "当前故障现象"};
inline constexpr UiText kCausesGroup{101079, "可能的原因，请点击具体项目以获取详细解答"};
inline constexpr UiText kAnswerGroup{101080, "详细解答"};
inline constexpr UiText kFaqButton{101081, "常见问题解答"};
inline constexpr UiText kFaultReportButton{101082, "故障报告"};
inline constexpr UiText kTest1Entry{101083, "测试1"};
inline constexpr UiText kTest2Entry{101084, "测试2"};
inline constexpr UiText kNotConnectedSymptom{101085, "设备尚未连接"};
inline constexpr UiText kCableCause{101086, "1:请检查USB线材是否已经连接，并检查USB线材是否有损伤"};
inline constexpr UiText kDeviceCause{101087, "2:请检查是否有无法设备的设备"};
inline constexpr UiText kDiagnosesTitle{101190, "故障帮助"};
inline constexpr UiText kNoFaultReport{101191, "本程序不能发送故障报告。请把这里显示的故障现象和可能的原因告诉您的供应商。"};
// The about box's export read nothing of a frame another program holds:
// said above the busy reason.
inline constexpr UiText kConfigNotExported{101130, "配置未导出：没有写入任何文件。"};

// Our own: the question after a statement that is put to Yes and No, and
// the title of the calibration file's open dialog.
inline constexpr UiText kGoOnQuestion{101185, "是否继续？"};
inline constexpr UiText kOpenFileTitle{101186, "打开文件"};

} // namespace korvane
