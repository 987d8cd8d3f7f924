// The Sensors Performance test log: one UTF-16LE text file per tested
// device, "yyyymmddhhmmss-SERIAL-RESULT.log" in the program's log folder.
#pragma once

#include "CellVerdict.h"
#include "ViewTextTables.h"

#include <cstdint>
#include <string>
#include <vector>

namespace panel::engine {

struct LogTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    static LogTime Now();  // local time
};

// The device identity the view shows and logs (43-byte DeviceInfo).
struct ViewDeviceInfo {
    std::u16string serial;  // 15 characters at most, '?' shown as '0'
    std::u16string order;   // 12 characters at most, '?' shown as '0'
    uint32_t manufactureDate = 0;
    uint8_t usbVersion = 0;
    char modelLetter = 0;
    uint32_t firmwareVersion = 0;
    uint32_t signature = 0;
    uint8_t maxTouches = 0;

    static ViewDeviceInfo Parse(const uint8_t* info);  // 43 bytes
};

// The six information lines as "    label: value".
std::vector<std::u16string> DeviceInfoLines(const ViewDeviceInfo& info, const ViewTextTables& t);

// The log text: the serial, the information lines, then the status section
// of the latest status read (none yet: empty), each line introduced by CR LF.
std::u16string BuildLogText(const ViewDeviceInfo& info, const std::vector<StatusLine>& status,
                            const ViewTextTables& t);

// PASS: 100, 99 or 98 from the millisecond clock's last digit; ERROR: 0;
// anything else 75 + 20 x good cells / cells, at most 95 (75 when no cell
// was counted).
uint8_t LogScore(TestResult result, uint32_t msClock, uint32_t cellCount, uint32_t badCellCount);

// The serial as it may appear in a file name: letters, digits, '_' and '-'.
std::u16string FileNameSerial(const std::u16string& serial);

std::u16string LogFileName(const LogTime& t, const std::u16string& serial, TestResult result);

// The whole file: byte-order mark, header, log text.
std::vector<uint8_t> LogFileBytes(const ViewTextTables& t, const std::u16string& serial, const LogTime& time,
                                  uint32_t firmwareVersion, uint8_t score, TestResult result,
                                  const std::u16string& logText);

// Writes the log into `folder` (created when missing); a file of the same
// name is replaced whole. The path written, or empty when nothing was.
std::string WriteTestLog(const std::string& folder, const ViewTextTables& t, const std::u16string& serial,
                         const LogTime& time, uint32_t firmwareVersion, uint8_t score, TestResult result,
                         const std::u16string& logText);

} // namespace panel::engine
