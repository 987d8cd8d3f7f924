// The Sensors Performance vocabulary: view labels, device messages and
// device errors in English and Simplified Chinese, and the status section
// that the view draws and the test log repeats.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace panel::engine {

struct ViewTextTables {
    const char16_t* const* labels;    // 23 rows
    const char16_t* const* messages;  // 33 rows (row 32: "Device was rebooted")
    const char16_t* const* errors;    // 32 rows
    const char16_t* const* viewLines; // 6 rows, the view's own lines (below)
};

inline constexpr int kViewLabelRows = 23;
inline constexpr int kDeviceMessageRows = 33;
inline constexpr int kDeviceErrorRows = 32;
inline constexpr int kViewLineRows = 6;

namespace label {
enum : int {
    ProductSn, OrderSn, MaxTouch, ManufactureDate, Version, Signature, DeviceMessages, NoErrors,
    SensorConfiguration, Scanning, NotSupported, Initializing, Pass, Fail, Error, Check,
    LogSerial, LogTime, LogFirmware, LogScore, LogResult, PromptCaption, PromptText,
};
}

// 2052 (Simplified Chinese) selects the Chinese set, every other id English.
const ViewTextTables& TablesFor(uint16_t languageId);

// The 60-byte status block of command 0xB8, the fields the view reads.
struct DeviceStatus {
    static constexpr size_t kSize = 60;
    uint32_t errors = 0xFFFFFFFFu;
    uint32_t messages = 0;
    uint8_t emFound = 0, emExpected = 0, pdFound = 0, pdExpected = 0;
    uint32_t sspCrcFailed = 0;

    static DeviceStatus Parse(std::span<const uint8_t> block); // short blocks read as zeros
};

// Controller circles of the sensor picture, one per node group, in two
// lists (EM and PD controllers).
struct ControllerCircle {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // bounding square
    uint8_t board = 0;
    int controller = 0;   // index the status names
    bool shared = false;  // its board byte came earlier in the list
};
// Numbers a list in recording order: each board byte gets the next number
// when first seen, and every circle of that board gets that number, so a
// failing controller rings all of its groups.
void NumberControllerCircles(std::vector<ControllerCircle>& list);
// The controller to ring, -1 none: the first missing one, else the lowest
// whose CRC bit is set (EM: bits 16 + i, PD: bits i of the CRC word).
int RingedController(const DeviceStatus& s, bool pd);

// The colour a status line is drawn in.
enum class LineTone : uint8_t { Text, Pass, Fail, Heading };

struct StatusLine {
    std::u16string text;  // empty: a blank line
    LineTone tone = LineTone::Text;
};

// The status section: heading, error or "no errors" lines, message lines,
// the EM/PD counts and the SSP CRC lines.
std::vector<StatusLine> RenderStatus(const DeviceStatus& status, const ViewTextTables& tables);

// Bit n of a 32-bit word; indexes of 32 or more read as clear.
constexpr bool BitSet(uint32_t word, unsigned n) { return n < 32 && (word >> n & 1u); }

// Lines the view adds below the scan lines, in the tables' language.
// The touches the engine reports down.
std::u16string TouchCountLine(size_t count, const ViewTextTables& t);
// Stepping back: the frame shown and how far behind the newest it is.
std::u16string HistoryLine(uint64_t frame, uint64_t framesBack, const ViewTextTables& t);
// A recorded frame of a type whose engine keeps no snapshot.
std::u16string PastTouchesLine(uint8_t deviceType, const ViewTextTables& t);
// The engine could not place its records in its work buffer.
std::u16string NoRoomLine(uint8_t deviceType, const ViewTextTables& t);
// A type without a touch engine: the view shows levels only.
std::u16string LevelsOnlyLine(uint8_t deviceType, const ViewTextTables& t);

} // namespace panel::engine
