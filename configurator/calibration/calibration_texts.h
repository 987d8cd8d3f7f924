// Texts of the calibration screens and files: translation key and the
// built-in text shown when no translations are available.
#pragma once

#include "FrameStatus.h"

namespace korvane::caltext {

struct UiText {
    int id;               // IDS_<id> in the translation file, 0 = never translated
    const char* builtIn;  // UTF-8
};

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
// A file that cannot be read or written; "%s" is its name (and, for a
// write, the second "%s" the system's reason, e.g. no space left).
inline constexpr UiText kFileNotOpened{100985, "无法打开文件 %s。请检查文件名，以及该文件是否存在并可读取。"};
inline constexpr UiText kFileNotWritten{100986, "无法写入文件 %s：%s。"};

inline constexpr const char* kTouchRegisterFailed = "注册触摸接口失败";
inline constexpr const char* kReadCalError = "读取校准参数错误:%d";
inline constexpr const char* kBadDataLength = "错误的数据长度";
inline constexpr const char* kBadDataParams = "错误的数据参数";
inline constexpr const char* kCOutOfRange = "1Ero";
inline constexpr const char* kFOutOfRange = "2Ero";
inline constexpr const char* kErrorCaption = "Error";

} // namespace korvane::caltext
