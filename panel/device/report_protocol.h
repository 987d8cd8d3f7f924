// The panel frame's report protocol as pure encode and decode functions, and
// the records that travel over it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace panel {

constexpr size_t kReportSize = 64;
constexpr size_t kMaxChunk = 58;
using Report = std::array<uint8_t, kReportSize>;

// Report ids: host reports carry their meaningful length as id.
constexpr uint8_t kHostReport17 = 17, kHostReport27 = 27, kHostReport37 = 37, kHostReport64 = 64;
constexpr uint8_t kAckReportId = 6;
constexpr uint8_t kDataReportId = 0xD1;
constexpr uint8_t kBlockReportId = 64;

// Acknowledge codes.
constexpr uint8_t kAckReady = 0xE4;        // ready for a chunked write (value 4)
constexpr uint8_t kAckChunk = 0xE5;        // chunk received (value index | 0xF00000)
constexpr uint8_t kAckReadDone = 0xE6;     // read finished (value: size after a size query)
constexpr uint8_t kAckDone = 0xE7;         // done (byte 2: an SSP item's result)
constexpr uint32_t kChunkAckFlag = 0xF00000;
constexpr uint32_t kEndReportWord = 0x444F4504; // 04 45 4F 44

// Device commands.
enum Command : uint8_t {
    CmdWorkMode = 0xA0, CmdRestart = 0xAF, CmdInfo = 0xB1, CmdScanPattern = 0xB2, CmdConfig = 0xB3,
    CmdFrame = 0xB4, CmdTempConfig = 0xB5, CmdTouches = 0xB6, CmdStatus = 0xB8, CmdSspItem = 0xB9,
    CmdTouchSystem = 0xBE,
};

// Fills bytes 0 .. id-1 of a host report (bytes id..63 are zeroed). Ids
// other than 17, 27, 37 and 64 leave the buffer alone and give false. The
// filler comes from a generator seeded with `seed`.
bool BuildHostReport(std::span<uint8_t, kReportSize> report, uint8_t id, uint8_t command,
                     uint32_t argument, uint32_t seed);
// Seeded from the millisecond clock.
bool BuildHostReport(std::span<uint8_t, kReportSize> report, uint8_t id, uint8_t command,
                     uint32_t argument);
// The command position of a host report (byte 5), or -1 when malformed.
int HostReportCommandPosition(std::span<const uint8_t> report);

struct AckReport {
    uint8_t code = 0;
    uint32_t value = 0;
    uint8_t result = 0; // byte 2 after 0xE7
};
std::optional<AckReport> ParseAckReport(std::span<const uint8_t> report);
void BuildAckReport(std::span<uint8_t, kReportSize> report, uint8_t code, uint32_t value);

struct DataReport {
    uint8_t count = 0;                 // byte 63 as sent, may exceed 58
    std::span<const uint8_t> data;     // min(count, 58) bytes from byte 5
};
std::optional<DataReport> ParseDataReport(std::span<const uint8_t> report);
// n <= 58 bytes of data.
void BuildDataReport(std::span<uint8_t, kReportSize> report, std::span<const uint8_t> data);

struct BlockReport {
    uint32_t index = 0;
    std::span<const uint8_t> data;
};
void BuildBlockReport(std::span<uint8_t, kReportSize> report, uint32_t index, std::span<const uint8_t> data);
std::optional<BlockReport> ParseBlockReport(std::span<const uint8_t> report);
void BuildEndReport(std::span<uint8_t, kReportSize> report);
bool IsEndReport(std::span<const uint8_t> report);

// The 43-byte identity block (command 0xB1).
constexpr size_t kDeviceInfoSize = 43;
struct DeviceInfo {
    std::array<char, 15> serialNumber{};
    std::array<char, 12> orderNumber{};
    uint8_t reserved27 = 0;
    uint32_t manufactureDate = 0;
    uint8_t usbVersion = 0;
    uint8_t modelLetter = 0;
    uint32_t firmwareVersion = 0;
    uint32_t touchSystemVersion = 0;
    uint8_t maxTouches = 0;
    bool operator==(const DeviceInfo&) const = default;
};
DeviceInfo ParseDeviceInfo(std::span<const uint8_t, kDeviceInfoSize> bytes);
std::array<uint8_t, kDeviceInfoSize> DeviceInfoBytes(const DeviceInfo& info);
// 20100000 + year x 10000 + month x 100 + day from the version word.
uint32_t TouchSystemDate(uint32_t versionWord);

// Status block (command 0xB8).
constexpr size_t kDeviceStatusSize = 60;
constexpr size_t kStatusErrorBits = 0, kStatusSspGroup1 = 12, kStatusSspGroup2 = 16;

// One raw frame; the caller owns the data buffer.
struct ScanFrame {
    uint32_t timeStamp = 0;
    uint16_t received = 0;
    uint8_t flags = 0;
    uint8_t unused = 0;
    std::array<uint8_t, 16> header{};
    uint32_t capacity = 0;     // the protocol uses the low 16 bits
    uint8_t* cursor = nullptr;
    uint8_t* data = nullptr;
};

struct TouchPoint {
    std::array<uint8_t, 20> caller{}; // belongs to the caller
    int16_t x = 0, y = 0;
    int32_t area = 0;
    int16_t width = 0, height = 0;
    uint8_t id = 0;
    uint8_t state = 0;                // 2: lifted
    uint8_t unused[2] = {};
    int32_t zero = 0;
    TouchPoint* next = nullptr;
};

struct TouchList {
    int32_t extentX = 0, extentY = 0;
    int16_t rawExtentX = 0, rawExtentY = 0;
    uint8_t unused[4] = {};
    TouchPoint* head = nullptr;
    uint16_t capacity = 0;            // bytes of the caller's array
    TouchPoint* points = nullptr;
};

constexpr uint8_t kTouchShort = 0xB0, kTouchLong = 0xB1;
// payload is the answer from its byte 1; false for an unknown sub-format.
bool ParseTouchReport(std::span<const uint8_t> payload, TouchList& list);

} // namespace panel
