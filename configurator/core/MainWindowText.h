// The main window's texts and its customer layouts as plain functions.
#pragma once

#include "ui/DialogTemplate.h"
#include "FrameStatus.h"
#include "UiSettings.h"

#include <map>
#include <string>
#include <vector>

namespace korvane {

struct InfoTextInputs {
    bool standingFrame = false;
    bool chineseLanguage = false; // the current language is 简体中文 or 繁體中文
    uint16_t vendorId = 0, productId = 0;
    std::string name;             // the frame's name, decoded
    int32_t inches = 0;
    int32_t version = 0;
    bool customerXQ = false;
    std::string upgradeLine;      // with its "\r\n"
    std::string serial;           // from the serial date
    std::string statusLines;
};

std::string VidPidLine(uint16_t vendorId, uint16_t productId);
std::string BuildInfoText(const InfoTextInputs& in, const UiSettings& s);
// The text shown instead when the user store holds a serial text of 11 or
// more characters.
std::string BuildUserInfoText(const InfoTextInputs& in, const std::string& userSerial, const UiSettings& s);
// count UTF-16 units of text from start (fewer when the text ends first).
std::string MidChars(const std::string& utf8, size_t start, size_t count);

// Control ids of the main window.
namespace main_ids {
enum : int {
    Exit = 1, Options = 1000, HotKeys = 1001, Firmware = 1002, DrawTest = 1003, TubeViewer = 1004,
    Manual = 1013, Info = 1070, Calibrate = 1098, Calibrate9 = 1195, DriverRepair = 1209, Devices = 1222,
};
}

// ApplyCustomerLayout's rearrangement from the controls' rectangles before
// any change (client pixels).
struct CustomerLayoutChange {
    std::map<int, ui::PxRect> moved;
    std::vector<int> hidden, shown;
    int widthShrink = 0;
    bool tubeViewerRenamed = false; // button 1004 reads kSignalTestText
};
// Button 1004's label in customer layouts 1 and 2.
inline constexpr UiText kSignalTestText{101001, "信号测试"};
CustomerLayoutChange CustomerLayout(int mode, const std::map<int, ui::PxRect>& before);

} // namespace korvane
