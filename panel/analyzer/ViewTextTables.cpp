/*
 * Holds the view's wording in two languages and turns a raw device status block into lines ready
 * to draw or log. TablesFor picks a language set, DeviceStatus::Parse decodes the block, and
 * RenderStatus combines the two into toned lines. NumberControllerCircles and RingedController
 * serve the sensor picture: the first numbers the circles, the second names the number to ring.
 * Bit numbers in the status words are used directly as row numbers, so the order of the tables is
 * part of the logic.
 */
#include "ViewTextTables.h"

#include <algorithm>

#include "platform/bytes/LittleEndian.h"

namespace panel::engine {

namespace {

// Rows are indexed by the label enum, so a new label needs its enum entry and a string at the same
// position in both languages. A row left out at the end would be a null pointer, not a compile
// error.
constexpr const char16_t* kLabelsEn[kViewLabelRows] = {
    u"Product SN", u"Order SN", u"Max Touch", u"Manufacture Date", u"Version", u"Signature",
    u"Device Messages", u"NO ERRORS FOUND", u"Sensor Configuration", u"Scanning...",
    u"This device is not supported for now", u"Device is initializing...", u"PASS", u"FAIL", u"ERROR",
    u"CHECK", u"Serial Number", u"Test Time Stamp", u"Firmware Version", u"Score", u"Result",
    u"Sensors Performance", u"Do you want to save a test log for the connecting device?",
};

// Same row order as kLabelsEn, since callers index either set with the same label value.
constexpr const char16_t* kLabelsZh[kViewLabelRows] = {
    u"序列号", u"订单号", u"点数", u"生产日期", u"版本号", u"TTS签名", u"状态信息", u"没有任何错误",
    u"传感器装配", u"正在扫描...", u"该功能暂不支持这个设备", u"设备初始中...", u"通过", u"不通过", u"错误",
    u"检测", u"产品序列号", u"测试时间", u"Firmware版本号", u"性能评分", u"结论", u"传感器性能",
    u"当前触摸框的检测日志尚未保存，是否保存？",
};

// Rows without a bit of their own (8, 11, 12) are null.
constexpr const char16_t* kMessagesEn[kDeviceMessageRows] = {
    u"Unknown problem with configuration file",
    u"Bad configuration file version",
    u"Bad calibration parameters",
    u"Failed to parse configuration file",
    u"Touch calculator has run out of memories",
    u"No touch point found",
    u"No touch information to report",
    u"assert",
    nullptr,
    u"Current frame was re-scanned",
    u"Bad MaxC configuration",
    nullptr,
    nullptr,
    u"An EM controller refreshed its SSP",
    u"A PD controller refreshed its SSP",
    u"TTS initializer reported a warning",
    u"Running on BULK protocol",
    u"Running on Windows HID protocol",
    u"Running on Linux/Android HID protocol",
    u"Unknown message #19",
    u"Running on Mouse protocol",
    u"Running on Mac OS",
    u"This is a cold boot",
    u"M operation of EM or PD is not confirmed on time",
    u"Unknown message #24",
    u"Bad report protocol configuration",
    u"Configuration update failed",
    u"HID report has stopped",
    u"Touch detectors have stopped working",
    u"Touch calculator is turned off",
    u"Watchdog reset detected",
    u"System reset due to hard fault",
    u"Device was rebooted",
};

// The null rows must match the English table: RenderStatus skips a set bit whose row is null. Row
// 32 is read without that check and must hold text.
constexpr const char16_t* kMessagesZh[kDeviceMessageRows] = {
    u"配置文件未知问题",
    u"配置文件版本不正确",
    u"校准参数有问题",
    u"配置文件解析不正确",
    u"算点程序已耗尽内存",
    u"没有计算到触摸点",
    u"没有要报告的触摸点数据",
    u"断言检查已修复",
    nullptr,
    u"当前帧被重新扫描",
    u"MaxC配置有问题",
    nullptr,
    nullptr,
    u"EM控制器刷新了SSP",
    u"PD控制器刷新了SSP",
    u"TTS初始化程序返回了未知警告",
    u"设备运行在BULK模式",
    u"设备运行在WINDOWS HID模式",
    u"设备运行在LINUX/安卓 HID模式",
    u"19号未知信息",
    u"设备运行在鼠标模式",
    u"当前运行在Mac系统下",
    u"刚才是冷启动",
    u"EM、PD的M操作未获及时确认",
    u"24号未知信息",
    u"配置文件设定的报文协议有问题",
    u"配置文件在线更新未成功",
    u"HID报点已停止",
    u"触控检测模块已停止工作",
    u"触摸点计算模块已被关闭",
    u"发生了看门狗复位",
    u"代码错误引起重启",
    u"设备已重启",
};

// Row n is the text for bit n of the errors word. RenderStatus does not test these rows for null,
// so even numbers without a known meaning need a string.
constexpr const char16_t* kErrorsEn[kDeviceErrorRows] = {
    u"ok",
    u"TTS generic error",
    u"TTS wrong version",
    u"SP wrong version",
    u"SP bad data",
    u"Insufficient RAM for TTS",
    u"SSP bad data",
    u"Insufficient RAM for SSP",
    u"SSP not exist",
    u"Unknown error #9",
    u"TTS initializer returned with error",
    u"SSP initializer returned with error",
    u"SSP bad size",
    u"TTS initializer returned with unknown error",
    u"Unknown error #14",
    u"Unknown error #15",
    u"Too many watchdog reset",
    u"Failed to communicate with EM controllers",
    u"Failed to configure EM sensors",
    u"The number of EM sensors is not correct",
    u"Unknown error #20",
    u"Unknown error #21",
    u"Unknown error #22",
    u"Failed to communicate with PD controllers",
    u"Failed to configure PD sensors",
    u"The number of PD sensors is not correct",
    u"Failed to access ROMs of EM/PD controllers",
    u"Unknown error #27",
    u"Bad CRC results from SSPs",
    u"Too many hard fault",
    u"Bad TTS file",
    u"General error",
};

// Row n must describe the same error as row n of kErrorsEn.
constexpr const char16_t* kErrorsZh[kDeviceErrorRows] = {
    u"无",
    u"TTS程序错误",
    u"TTS版本错误",
    u"SP版本错误",
    u"SP数据解析错误",
    u"TTS初始化内存不够",
    u"SSP数据解析错误",
    u"SSP内存不够",
    u"SSP不存在",
    u"9号未知错误",
    u"TTS初始化不正确",
    u"SSP初始化不正确",
    u"SSP文件大小不正确",
    u"TTS初始化返回了未知错误",
    u"14号未知错误",
    u"15号未知错误",
    u"经常出现看门狗复位",
    u"EM控制器无程序或通讯异常",
    u"EM传感器配置失败",
    u"EM传感器数量与SP记录不相符",
    u"20号未知错误",
    u"21号未知错误",
    u"22号未知错误",
    u"PD控制器无程序或通讯异常",
    u"PD传感器配置失败",
    u"PD传感器数量与SP记录不相符",
    u"EM或PD控制器数据无法访问",
    u"27号未知错误",
    u"SSP数据校验错误",
    u"经常出现代码错误",
    u"无效的TTS文件",
    u"一般错误",
};

namespace line {
// Row numbers of the kViewLines tables below; both languages must keep this order.
enum : int { Touches, FrameBack, FramesBack, PastTouches, NoRoom, LevelsOnly };
}

// %1 and %2 stand for numbers.
constexpr const char16_t* kViewLinesEn[kViewLineRows] = {
    u"Touches: %1",
    u"Frame %1 (%2 frame back)",
    u"Frame %1 (%2 frames back)",
    u"Past touches are not available for device type %1: the recorded levels and verdict are shown.",
    u"The touch engine of device type %1 ran out of its work buffer: touches may be lost.",
    u"Touch analysis is not available for device type %1: levels only.",
};

// The two frame rows read the same here, but both are needed because HistoryLine picks the row by
// count without looking at the language.
constexpr const char16_t* kViewLinesZh[kViewLineRows] = {
    u"触摸点：%1",
    u"第%1帧（往前%2帧）",
    u"第%1帧（往前%2帧）",
    u"设备类型%1无法显示过去的触摸点：显示的是记录的信号强度和判定结果。",
    u"设备类型%1的触摸引擎工作缓冲区已用尽：触摸点可能丢失。",
    u"设备类型%1不支持触摸分析：仅显示信号强度。",
};

// The order is labels, messages, errors, view lines. All four members have the same pointer type,
// so swapped tables would still compile.
constexpr ViewTextTables kEnglish{kLabelsEn, kMessagesEn, kErrorsEn, kViewLinesEn};
constexpr ViewTextTables kChinese{kLabelsZh, kMessagesZh, kErrorsZh, kViewLinesZh};

// text must not be null; callers check the rows that can be.
std::u16string Indented(const char16_t* text) { return std::u16string(u"    ") + text; }

std::u16string Number(uint64_t v)
{
    const std::string d = std::to_string(v);
    return std::u16string(d.begin(), d.end());
}

// A view line with %1 (and %2) replaced by the numbers.
std::u16string Filled(const ViewTextTables& t, int row, uint64_t first, uint64_t second = 0)
{
    std::u16string s = t.viewLines[row];
    // Only the first occurrence of each mark is replaced, and a line without %2 simply ignores the
    // second number. Inserted digits never contain '%', so the first replacement cannot create a
    // mark for the second.
    for (const auto& [mark, value] : {std::pair{u"%1", first}, std::pair{u"%2", second}})
        if (const size_t at = s.find(mark); at != std::u16string::npos)
            s.replace(at, 2, Number(value));
    return s;
}

// Controller i is judged by bit firstBit + i, where a set bit means its CRC failed. With found =
// 2, firstBit = 16 and word = 0x00020000, bit 16 is clear and bit 17 set, so the line reads "0(√)
// 1(×)".
void CrcLines(std::vector<StatusLine>& out, const char16_t* heading, unsigned found, uint32_t word, unsigned firstBit)
{
    out.push_back({heading, LineTone::Text});
    std::u16string line = u"      ";
    for (unsigned i = 0; i < found; ++i)
        line += Number(i) + u"(" + (BitSet(word, firstBit + i) ? u"×" : u"√") + u")  ";
    out.push_back({line, LineTone::Text});
}

} // namespace

// Returns a reference to a constant with static lifetime, so callers may hold on to it. 2052 is
// 0x0804, the value of LangChinese.
const ViewTextTables& TablesFor(uint16_t languageId) { return languageId == 2052 ? kChinese : kEnglish; }

DeviceStatus DeviceStatus::Parse(std::span<const uint8_t> b)
{
    // Copying into a zeroed block lets the fixed offsets below be read whatever the input length;
    // bytes past kSize are ignored. An empty input thus gives errors = 0, whereas a
    // default-constructed DeviceStatus has every error bit set.
    uint8_t block[kSize] = {};
    for (size_t i = 0; i < kSize && i < b.size(); ++i)
        block[i] = b[i];
    DeviceStatus s;
    s.errors = bytes::GetU32(block);
    s.messages = bytes::GetU32(block + 4);
    s.emFound = block[12];
    s.emExpected = block[13];
    s.pdFound = block[16];
    s.pdExpected = block[17];
    s.sspCrcFailed = bytes::GetU32(block + 40);
    return s;
}

std::vector<StatusLine> RenderStatus(const DeviceStatus& s, const ViewTextTables& t)
{
    std::vector<StatusLine> out;
    // This blank first line separates the section from what comes before it; BuildLogText adds no
    // separator of its own.
    out.push_back({});
    out.push_back({t.labels[label::DeviceMessages], LineTone::Heading});
    if (s.errors == 0) {
        out.push_back({Indented(t.labels[label::NoErrors]), LineTone::Pass});
    } else {
        // Lines come out in ascending bit order, one for each set bit.
        for (unsigned n = 0; n < 32; ++n)
            if (BitSet(s.errors, n))
                out.push_back({Indented(t.errors[n]), LineTone::Fail});
    }
    if (s.messages != 0) {
        for (unsigned n = 0; n < 32; ++n) {
            // Bit 22 marks a cold boot, and its absence is reported as a reboot with row 32, at
            // the same place in the order. Messages 0x00000200 give row 9 and then row 32;
            // 0x00400000 gives row 22 alone. A word of zero produces no message lines, not even
            // the reboot one.
            if (n == 22 && !BitSet(s.messages, 22))
                out.push_back({Indented(t.messages[32]), LineTone::Text});
            if (BitSet(s.messages, n) && t.messages[n])
                out.push_back({Indented(t.messages[n]), LineTone::Text});
        }
    }
    out.push_back({});
    out.push_back({t.labels[label::SensorConfiguration], LineTone::Heading});
    out.push_back({u"    EM: EXPECTED=" + Number(s.emExpected) + u", FOUND=" + Number(s.emFound), LineTone::Text});
    out.push_back({u"    PD: EXPECTED=" + Number(s.pdExpected) + u", FOUND=" + Number(s.pdFound), LineTone::Text});
    // Controller counts come from the frame (up to 255): bits past 31 read clear.
    if (s.emExpected && s.emFound)
        CrcLines(out, u"    EM SSP CRC: ", s.emFound, s.sspCrcFailed, 16);
    // PD flags start at bit 0 of the word whose EM flags start at bit 16. The line is left out
    // when either count is zero.
    if (s.pdExpected && s.pdFound)
        CrcLines(out, u"    PD SSP CRC: ", s.pdFound, s.sspCrcFailed, 0);
    return out;
}

// Boards 7, 3, 7 get controllers 0, 1, 0, and only the third circle is marked shared. Numbers
// start afresh on each call, so EM and PD lists must be passed separately.
void NumberControllerCircles(std::vector<ControllerCircle>& list)
{
    std::vector<uint8_t> boards;
    for (ControllerCircle& c : list) {
        const auto at = std::find(boards.begin(), boards.end(), c.board);
        c.shared = at != boards.end();
        // For a board not seen before, at is the end, so the difference is the next free number.
        // This has to be taken before push_back, which may invalidate the iterator.
        c.controller = int(at - boards.begin());
        if (!c.shared)
            boards.push_back(c.board);
    }
}

int RingedController(const DeviceStatus& s, bool pd)
{
    const uint8_t expected = pd ? s.pdExpected : s.emExpected;
    const uint8_t found = pd ? s.pdFound : s.emFound;
    if (!expected)
        return -1;
    // Checked before the CRC bits, so a missing controller outranks a failed CRC. Controllers
    // count from 0: with 4 expected and 2 found, 0 and 1 are taken as present and 2 is ringed.
    if (found != expected)
        return found;  // 0 when none answered: the first is missing
    // Each kind has 16 bits of the word. The shift binds tighter than &, so a word of 0x00040000
    // gives 2 for EM and, if the PD counts match, -1 for PD.
    for (int i = 0; i < 16; ++i)
        if (s.sspCrcFailed >> (pd ? i : 16 + i) & 1)
            return i;
    return -1;
}

std::u16string TouchCountLine(size_t count, const ViewTextTables& t) { return Filled(t, line::Touches, count); }

std::u16string HistoryLine(uint64_t frame, uint64_t back, const ViewTextTables& t)
{
    // Only exactly 1 takes the singular row; 0 reads "0 frames back".
    return Filled(t, back == 1 ? line::FrameBack : line::FramesBack, frame, back);
}

// The uint8_t type widens to uint64_t in Filled, so it prints as a number and not as a character.
std::u16string PastTouchesLine(uint8_t type, const ViewTextTables& t) { return Filled(t, line::PastTouches, type); }

std::u16string NoRoomLine(uint8_t type, const ViewTextTables& t) { return Filled(t, line::NoRoom, type); }

std::u16string LevelsOnlyLine(uint8_t type, const ViewTextTables& t) { return Filled(t, line::LevelsOnly, type); }

} // namespace panel::engine
