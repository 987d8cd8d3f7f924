// Texts of the calibration screens and files: translation key and the
// built-in text shown when no translations are available.
#pragma once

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

inline constexpr const char* kTouchRegisterFailed = "注册触摸接口失败";
inline constexpr const char* kReadCalError = "读取校准参数错误:%d";
inline constexpr const char* kBadDataLength = "错误的数据长度";
inline constexpr const char* kBadDataParams = "错误的数据参数";
inline constexpr const char* kWriteParamError = "写入参数错误";
inline constexpr const char* kCOutOfRange = "1Ero";
inline constexpr const char* kFOutOfRange = "2Ero";
inline constexpr const char* kErrorCaption = "Error";

} // namespace korvane::caltext
