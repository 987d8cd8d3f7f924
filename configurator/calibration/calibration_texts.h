// Texts of the calibration screens and files: translation key and the
// built-in text shown when no translations are available.
#pragma once

#include "FrameStatus.h"

namespace korvane::caltext {

using korvane::UiText;

inline constexpr UiText kTimeoutCaption{100101, "校准超时"};
inline constexpr UiText kTimeoutQuestion{100100, "校准尚未完成，重新校准？"};
inline constexpr UiText kSpacingCaption{100103, "校准错误"};
inline constexpr UiText kSpacingQuestion{100102, "校准错误并不计算参数及下载，重新校准？"};
inline constexpr UiText kNotCalibrated{100271, "当前设备没有进行过校准"};
inline constexpr UiText kReadParamError{100910, "读取参数错误"};
inline constexpr UiText kSingleMatrixOnly{100911, "仅支持单一校准参数"};

// What a calibration upload left in the frame; "%d" is the failed step's status.
inline constexpr UiText kUploadNotRead{100980, "未能读取设备当前的校准参数（错误 %d），因此没有做任何更改。请重试。"};
inline constexpr UiText kUploadRestored{100981, "新的校准参数未能写入设备（错误 %d）。设备已恢复原来的校准参数。"};
inline constexpr UiText kUploadLost{100982, "新的校准参数未能写入设备（错误 %d），原来的校准参数也未能恢复。设备现在没有校准参数：请重新校准或导入校准文件。"};
inline constexpr UiText kUploadNoneBefore{100983, "新的校准参数未能写入设备（错误 %d）。设备之前没有校准参数，现在仍然没有。请重试。"};
inline constexpr UiText kFrameBusy{kFrameBusyTextId, kFrameBusyBuiltIn};
inline constexpr UiText kFrameBusyCaption = korvane::kFrameBusyCaption;
// The store answers a head it cannot hold (a count above 128, words that
// contradict), every time: nothing was sent, and the text names the way out.
inline constexpr UiText kUploadStoreUnreadable{101041, "设备的校准存储返回了它无法保存的内容（错误 %d），当前的校准参数既无法读取也无法恢复，因此没有向设备发送任何数据。请先清除校准（高级设定 → 重置校准，或命令行 -resetcal），然后重新导入。"};
// An upload the user let replace such a calibration failed.
inline constexpr UiText kUploadNotPutBack{101042, "新的校准参数未能写入设备（错误 %d）。设备原来的校准参数无法读取，因此没有恢复：设备现在没有可用的校准参数。请重新校准或导入校准文件。"};
// An upload cut by the frame's removal ("%d" the failed step's status):
// before anything was sent, or during the write (what it holds is not known).
inline constexpr UiText kUploadRemovedBefore{101256, "触摸框已被移除（错误 %d），没有向触摸框发送任何校准参数。请重新插上触摸框，然后重新导入或校准。"};
inline constexpr UiText kUploadRemovedDuring{101257, "写入校准参数时触摸框被移除（错误 %d）：触摸框可能保存新的校准参数、原来的校准参数或没有校准参数。请重新插上触摸框，然后重新导入或校准。"};
// Asked before a calibration screen opens on such a store.
inline constexpr UiText kCalibrateOverUnreadable{101043, "设备的校准存储返回了它无法保存的内容（错误 %d），无法读取当前的校准参数。如果新的校准参数未能写入设备，原来的校准参数将无法恢复。仍要校准吗？"};
inline constexpr UiText kCalibrateOverCutRead{101123, "未能完整读取设备当前的校准参数（错误 %d）。如果新的校准参数未能写入设备，原来的校准参数将无法恢复。仍要校准吗？"};
inline constexpr UiText kCalibrateCaption{100010, "设备校准"};
// A screen whose presses give no sound fit (out of order, or not on their
// targets): nothing was sent.
inline constexpr UiText kPressesRefused{101170, "触摸的位置与校准点不对应（顺序不对或没有按在校准点上），校准未被采用，没有向设备发送任何数据。请重新校准，依次按住每个出现的校准点。"};
// Why fine adjustment cannot open: nothing to adjust, or a store that
// cannot give its calibration back ("%d" its status), with the way out.
inline constexpr UiText kAdjustNotCalibrated{101171, "设备还没有校准参数，无法微调。请先校准设备，然后再微调。"};
inline constexpr UiText kAdjustStoreUnreadable{101172, "设备的校准存储返回了它无法保存的内容（错误 %d），无法读取当前的校准参数，因此无法微调。请先清除校准（高级设定 → 重置校准，或命令行 -resetcal），然后重新校准。"};
inline constexpr UiText kAdjustReadCut{101173, "未能完整读取设备当前的校准参数（错误 %d），因此无法微调。请重试；如果仍然失败，请先清除校准（高级设定 → 重置校准，或命令行 -resetcal），然后重新校准。"};
// The frame went away while a screen waited for presses: the screen ends,
// nothing was sent, and no retry runs on a frame that is not there.
inline constexpr UiText kFrameRemoved{101231, "校准过程中触摸框被移除：校准未完成，没有向触摸框写入任何数据。请重新连接触摸框后再校准。"};
// Said once the frame took a calibration of any screen.
inline constexpr UiText kCalibrationDone{101192, "校准完成"};
// An export's read of the frame's calibration failed twice; "%d" is its status.
inline constexpr UiText kReadCalError{100990, "读取校准参数错误:%d"};
// A file that cannot be read; "%s" is its name.
inline constexpr UiText kFileNotOpened{100985, "无法打开文件 %s。请检查文件名，以及该文件是否存在并可读取。"};
using korvane::kFileNotWritten;
using korvane::kFileNotRead;
// A .cal file refused for what it holds: "%s" is its name; the reason
// follows on a line of its own, "%d" the number of the matrix or record.
inline constexpr UiText kCalFileUnusable{100991, "不能使用校准文件 %s，没有向设备发送任何数据："};
inline constexpr UiText kCalFileNotFinite{100992, "第 %d 个校准矩阵含有非有限数值（NaN 或无穷大）。"};
inline constexpr UiText kCalFileIgnoresTouch{100993, "第 %d 个校准矩阵不随触摸位置变化（系数为零），所有触摸都会落在同一点。"};
inline constexpr UiText kCalFileFolds{100994, "第 %d 个校准矩阵会使屏幕折叠或严重变形。"};
inline constexpr UiText kCalFileZeroDivider{100995, "第 %d 条校准记录的除数 K 为零。"};
inline constexpr UiText kCalFileSqueezes{101020, "第 %d 个校准矩阵把触摸框压缩到几乎一个点或一条线上。"};
inline constexpr UiText kCalFileOffScreen{101021, "第 %d 个校准矩阵把触摸框的角映射到远离屏幕的位置。"};
inline constexpr UiText kCalRecordSqueezes{101022, "第 %d 条校准记录把触摸框压缩到几乎一个点或一条线上。"};
inline constexpr UiText kCalRecordOffScreen{101023, "第 %d 条校准记录把触摸框的角映射到远离屏幕的位置。"};
inline constexpr UiText kCalFileUnreachable{101060, "第 %d 个校准矩阵把触摸框映射到屏幕之外，触摸几乎到达不了屏幕。"};
inline constexpr UiText kCalRecordUnreachable{101061, "第 %d 条校准记录把触摸框映射到屏幕之外，触摸几乎到达不了屏幕。"};

inline constexpr const char* kTouchRegisterFailed = "注册触摸接口失败";
// Why a .cal file's shape is refused: the reason line under kCalFileUnusable.
inline constexpr UiText kBadDataLength{100997, "错误的数据长度"};
inline constexpr UiText kBadDataParams{100996, "错误的数据参数"};
inline constexpr const char* kCOutOfRange = "1Ero";
inline constexpr const char* kFOutOfRange = "2Ero";
using korvane::kErrorCaption;

} // namespace korvane::caltext
