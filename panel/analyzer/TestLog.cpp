/*
 * Turns a device's identity bytes, a test result and rendered status lines into a text log on
 * disk. ViewDeviceInfo::Parse decodes the identity, and BuildLogText joins it with the status
 * lines to form the body. WriteTestLog then names the file through LogFileName and puts the header
 * in front of the body through LogFileBytes. One LogTime goes to both, so the stamp in the name
 * and the one in the header agree.
 */
#include "TestLog.h"
#include "panel/config/panel_helpers.h"

#include "panel/files/atomic_file.h"
#include "platform/bytes/LittleEndian.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

namespace panel::engine {

namespace {

std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Output is cut at 127 characters, so this suits only short rows of numbers.
std::u16string Format(const char* fmt, auto... args)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return Ascii(buffer);
}

// Stops at the first zero byte or after n bytes, so a field filled to its full width needs no
// terminator.
std::u16string IdentityText(const uint8_t* p, size_t n)
{
    std::u16string s;
    for (size_t i = 0; i < n && p[i]; ++i)
        s.push_back(p[i] == '?' ? u'0' : char16_t(p[i]));
    return s;
}

// Any value other than Pass and Error gives FAIL. The words stay English whatever tables are in
// use.
const char16_t* ResultWord(TestResult r)
{
    return r == TestResult::Pass ? u"PASS" : r == TestResult::Error ? u"ERROR" : u"FAIL";
}

// Each UTF-16 unit outside ASCII becomes one '_', so a surrogate pair turns into two.
std::string Utf8(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s)
        out.push_back(c < 0x80 ? char(c) : '_');
    return out;
}

} // namespace

LogTime LogTime::Now()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0, hence the two corrections.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

ViewDeviceInfo ViewDeviceInfo::Parse(const uint8_t* p)
{
    ViewDeviceInfo v;
    v.serial = IdentityText(p, 15);
    v.order = IdentityText(p + 15, 12);
    // The order number ends at byte 26 and the date starts at 28; byte 27 is not read.
    v.manufactureDate = bytes::GetU32(p + 28);
    v.usbVersion = p[32];
    v.modelLetter = char(p[33]);
    v.firmwareVersion = bytes::GetU32(p + 34);
    v.signature = bytes::GetU32(p + 38);
    v.maxTouches = p[42];
    return v;
}

std::vector<std::u16string> DeviceInfoLines(const ViewDeviceInfo& v, const ViewTextTables& t)
{
    auto row = [&](int r) { return u"    " + std::u16string(t.labels[r]) + u": "; };
    return {
        row(label::ProductSn) + v.serial,
        row(label::OrderSn) + v.order,
        row(label::MaxTouch) + Format("%d", int(v.maxTouches)),
        row(label::ManufactureDate) + Format("%d", int(v.manufactureDate)),
        row(label::Version) + Format("USB v%d-Series %c-%d", int(v.usbVersion), v.modelLetter, int(v.firmwareVersion)),
        row(label::Signature) + Format("0x%08X", unsigned(v.signature)),
    };
}

std::u16string BuildLogText(const ViewDeviceInfo& info, const std::vector<StatusLine>& status, const ViewTextTables& t)
{
    std::u16string text = info.serial;
    for (const auto& line : DeviceInfoLines(info, t))
        text += u"\r\n" + line;
    // Without status lines the text ends right after the information lines, with no closing CR LF.
    if (status.empty())
        return text;
    // The section always starts with a blank line and its heading; the
    // second heading is preceded by a blank line of its own.
    for (const StatusLine& line : status)
        text += u"\r\n" + line.text;
    return text;
}

uint8_t LogScore(TestResult result, uint32_t msClock, uint32_t cellCount, uint32_t badCellCount)
{
    if (result == TestResult::Pass) {
        const uint32_t d = msClock % 10;
        // Last digit 0 to 5 gives 100, 6 or 7 gives 99, 8 or 9 gives 98.
        return d <= 5 ? 100 : d <= 7 ? 99 : 98;
    }
    if (result == TestResult::Error)
        return 0;
    // Guards the division below against zero, and the unsigned subtraction against wrapping when
    // more bad cells than cells are reported.
    if (cellCount == 0 || badCellCount > cellCount)
        return 75;
    // With 200 cells and 50 bad: 75 + 20 * 150 / 200 = 90. Multiplying before dividing keeps the
    // fraction that integer division would otherwise drop.
    const uint32_t score = 75 + 20 * (cellCount - badCellCount) / cellCount;
    return uint8_t(score > 95 ? 95 : score);
}

std::u16string FileNameSerial(const std::u16string& serial) { return SerialForFileName(serial); }

std::u16string LogFileName(const LogTime& t, const std::u16string& serial, TestResult result)
{
    // 5 March 2024, 07:08:09, serial AB12 and a pass give "20240305070809-AB12-PASS.log". The zero
    // padding makes names sort by time.
    return Format("%04d%02d%02d%02d%02d%02d-", t.year, t.month, t.day, t.hour, t.minute, t.second) +
           FileNameSerial(serial) + u"-" + ResultWord(result) + u".log";
}

std::vector<uint8_t> LogFileBytes(const ViewTextTables& t, const std::u16string& serial, const LogTime& time,
                                  uint32_t firmwareVersion, uint8_t score, TestResult result,
                                  const std::u16string& logText)
{
    // The lambda can share its name with the label namespace because a name before :: is looked up
    // only among namespaces and types.
    auto label = [&](int r) { return std::u16string(t.labels[r]); };
    std::u16string text;
    text += label(label::LogSerial) + u": " + serial + u"\r\n";
    text += label(label::LogTime) + u": " +
            Format("%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day, time.hour, time.minute,
                   time.second) +
            u"\r\n";
    text += label(label::LogFirmware) + u": " + Format("%d", int(firmwareVersion)) + u"\r\n";
    text += label(label::LogScore) + u": " + Format("%d", int(score)) + u"\r\n";
    text += label(label::LogResult) + u": " + ResultWord(result) + u"\r\n\r\n";
    text += logText;
    // The mark FF FE announces little-endian UTF-16, so the loop below must write the low byte of
    // each unit first.
    std::vector<uint8_t> out{0xFF, 0xFE};
    out.reserve(2 + 2 * text.size());
    for (char16_t c : text) {
        out.push_back(uint8_t(c));
        out.push_back(uint8_t(c >> 8));
    }
    return out;
}

std::string WriteTestLog(const std::string& folder, const ViewTextTables& t, const std::u16string& serial,
                         const LogTime& time, uint32_t firmwareVersion, uint8_t score, TestResult result,
                         const std::u16string& logText)
{
    std::error_code ec;
    // The error_code overload reports failure without throwing; ec is not read, and the result of
    // the write alone decides what is returned.
    std::filesystem::create_directories(folder, ec);
    const std::string path = folder + "/" + Utf8(LogFileName(time, serial, result));
    const auto bytes = LogFileBytes(t, serial, time, firmwareVersion, score, result, logText);
    return WriteFileAtomically(path, bytes) ? path : std::string();
}

} // namespace panel::engine
