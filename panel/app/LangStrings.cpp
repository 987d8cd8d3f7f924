#include "LangStrings.h"

#include "AppState.h"
#include "panel/config/panel_helpers.h"

#include <algorithm>
#include <unordered_map>

namespace panel {

namespace {

struct Row {
    uint32_t id;
    const char* en;
    const char* zh;
    const char* ko; // null: the English text
};

constexpr Row kStrings[] = {
    {143, "Calibration", "校准", nullptr},
    {144, "Diagnosis", "诊断", nullptr},
    {145, "Advanced", "高级", nullptr},
    {146, "Configuration", "配置", nullptr},
    {147, "Status", "状态", nullptr},
    {148, "About", "关于", nullptr},
    {159, "No Device Found", "未找到设备", nullptr},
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
    {311, "Brelvik", "Brelvik", nullptr},
    {312, "TCF Ver", "TCF版本", nullptr},
};

using Table = std::unordered_map<uint32_t, std::u16string>;

const Table* tableFor(uint16_t language)
{
    static const auto make = [](int column) {
        Table t;
        for (const Row& r : kStrings) {
            const char* text = column == 1 ? r.zh : column == 2 && r.ko ? r.ko : r.en;
            t.emplace(r.id, Utf8ToU16(text));
        }
        return t;
    };
    static const Table en = make(0), zh = make(1), ko = make(2);
    switch (language) {
    case LangEnglish: return &en;
    case LangChinese: return &zh;
    case LangKorean: return &ko;
    default: return nullptr;
    }
}

const std::u16string* find(uint32_t id, uint16_t language)
{
    const Table* t = tableFor(language);
    if (!t)
        return nullptr;
    auto it = t->find(id);
    return it == t->end() ? nullptr : &it->second;
}

} // namespace

bool LoadLangString(uint32_t id, char16_t* buffer, size_t capacity, size_t* length)
{
    const std::u16string* s = find(id, AppState.language);
    if (!s || !buffer || capacity == 0)
        return false;
    const size_t n = std::min(s->size(), capacity - 1);
    std::copy_n(s->data(), n, buffer);
    buffer[n] = 0;
    if (length)
        *length = n;
    return true;
}

std::u16string GetLangString(uint32_t id) { return GetLangString(id, AppState.language); }

std::u16string GetLangString(uint32_t id, uint16_t language)
{
    const std::u16string* s = find(id, language);
    return s ? *s : std::u16string();
}

int LanguageRowFor(uint16_t userLangId)
{
    for (int i = 0; i < 3; ++i)
        if (kLanguageTable[i].langId == userLangId)
            return i;
    return 0;
}

std::u16string EditorStamp(const std::u16string& version, const std::u16string& fallback)
{
    const size_t at = version.find(u"V7.");
    if (at == std::u16string::npos)
        return fallback;
    return u"Settings_" + version.substr(at) + u"_WIN";
}

} // namespace panel
