/*
 * Converts between the frame's fixed-size reports and plain values, in memory only; sending and
 * receiving happen elsewhere. The builders clear the whole report before filling it, so no bytes
 * of an earlier one remain, and the parsers check length and id before they read further. The
 * device info and touch parsers work on payloads already taken out of their reports. The only
 * state kept between calls is a per-thread seed generator for host reports.
 */
#include "report_protocol.h"

#include "platform/bytes/LittleEndian.h"
#include "panel/config/panel_helpers.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace panel {

// The id doubles as the report's used length: filler runs up to it, 0xFF closes it at id - 1, and
// the bytes after stay zero. The same seed gives the same report. An unknown id returns false with
// r untouched.
bool BuildHostReport(std::span<uint8_t, kReportSize> r, uint8_t id, uint8_t command, uint32_t argument,
                     uint32_t seed)
{
    if (id != kHostReport17 && id != kHostReport27 && id != kHostReport37 && id != kHostReport64)
        return false;
    std::minstd_rand rng(seed);
    std::fill(r.begin(), r.end(), 0);
    r[0] = id;
    for (size_t i = 1; i < id; ++i)
        r[i] = static_cast<uint8_t>(rng() % (id - 5u) + 5u);
    // The filler byte at 5 picks where the command goes, held between 10 and id - 2 so it meets
    // neither the argument nor the closing 0xFF. With id 17, a filler of 7 becomes 10 and one of
    // 16 becomes 15.
    const size_t p = std::clamp<size_t>(r[5], 10, id - 2u);
    r[5] = static_cast<uint8_t>(p);
    r[p] = command;
    bytes::PutU32(&r[1], argument); // after the command byte: p >= 10 keeps them apart
    r[id - 1u] = 0xFF;
    return true;
}

bool BuildHostReport(std::span<uint8_t, kReportSize> r, uint8_t id, uint8_t command, uint32_t argument)
{
    // One generator per thread, seeded from the clock on first use, so
    // reports built in the same millisecond still differ.
    thread_local std::minstd_rand seeder(QpcMilliseconds());
    return BuildHostReport(r, id, command, argument, static_cast<uint32_t>(seeder()));
}

// Reverses BuildHostReport's placement: the index of the command byte, or -1 when size, id,
// position or closing 0xFF does not fit. The position limits must stay equal to the builder's
// clamp.
int HostReportCommandPosition(std::span<const uint8_t> r)
{
    if (r.size() < kReportSize)
        return -1;
    const uint8_t id = r[0];
    if (id != kHostReport17 && id != kHostReport27 && id != kHostReport37 && id != kHostReport64)
        return -1;
    const int p = r[5];
    if (p < 10 || p > id - 2 || r[id - 1] != 0xFF)
        return -1;
    return p;
}

std::optional<AckReport> ParseAckReport(std::span<const uint8_t> r)
{
    if (r.size() < 6 || r[0] != kAckReportId)
        return std::nullopt;
    // The last field repeats the first byte of the 32-bit value, for answers read as a single
    // byte.
    return AckReport{r[1], bytes::GetU32(&r[2]), r[2]};
}

void BuildAckReport(std::span<uint8_t, kReportSize> r, uint8_t code, uint32_t value)
{
    std::fill(r.begin(), r.end(), 0);
    r[0] = kAckReportId;
    r[1] = code;
    bytes::PutU32(&r[2], value);
}

std::optional<DataReport> ParseDataReport(std::span<const uint8_t> r)
{
    if (r.size() < kReportSize || r[0] != kDataReportId)
        return std::nullopt;
    // The count is passed on as received, even above kMaxChunk; only the payload view is cut to
    // that limit.
    const uint8_t n = r[63];
    return DataReport{n, r.subspan(5, std::min<size_t>(n, kMaxChunk))};
}

void BuildDataReport(std::span<uint8_t, kReportSize> r, std::span<const uint8_t> data)
{
    // Data beyond kMaxChunk is dropped without a sign, so a caller with more must split it first.
    const size_t n = std::min(data.size(), kMaxChunk);
    std::fill(r.begin(), r.end(), 0);
    r[0] = kDataReportId;
    std::copy_n(data.begin(), n, r.begin() + 5);
    r[63] = static_cast<uint8_t>(n);
}

void BuildBlockReport(std::span<uint8_t, kReportSize> r, uint32_t index, std::span<const uint8_t> data)
{
    const size_t n = std::min(data.size(), kMaxChunk);
    std::fill(r.begin(), r.end(), 0);
    r[0] = kBlockReportId;
    bytes::PutU32(&r[1], index);
    std::copy_n(data.begin(), n, r.begin() + 5);
    r[63] = static_cast<uint8_t>(n);
}

std::optional<BlockReport> ParseBlockReport(std::span<const uint8_t> r)
{
    // Unlike ParseDataReport, an oversized count rejects the whole report instead of being cut.
    if (r.size() < kReportSize || r[0] != kBlockReportId || r[63] > kMaxChunk)
        return std::nullopt;
    return BlockReport{bytes::GetU32(&r[1]), r.subspan(5, r[63])};
}

void BuildEndReport(std::span<uint8_t, kReportSize> r)
{
    std::fill(r.begin(), r.end(), 0);
    bytes::PutU32(r.data(), kEndReportWord);
}

// Only the leading word is compared; the zeros that BuildEndReport puts after it are not checked.
bool IsEndReport(std::span<const uint8_t> r) { return r.size() >= 4 && bytes::GetU32(r.data()) == kEndReportWord; }

// Fields are read one by one at fixed offsets, so struct padding does not matter. DeviceInfoBytes
// writes the same offsets, and the two must change together. The text fields are copied at full
// width, with no terminator added.
DeviceInfo ParseDeviceInfo(std::span<const uint8_t, kDeviceInfoSize> b)
{
    DeviceInfo d;
    std::memcpy(d.serialNumber.data(), &b[0], 15);
    std::memcpy(d.orderNumber.data(), &b[15], 12);
    d.reserved27 = b[27];
    d.manufactureDate = bytes::GetU32(&b[28]);
    d.usbVersion = b[32];
    d.modelLetter = b[33];
    d.firmwareVersion = bytes::GetU32(&b[34]);
    d.touchSystemVersion = bytes::GetU32(&b[38]);
    d.maxTouches = b[42];
    return d;
}

std::array<uint8_t, kDeviceInfoSize> DeviceInfoBytes(const DeviceInfo& d)
{
    std::array<uint8_t, kDeviceInfoSize> b{};
    std::memcpy(&b[0], d.serialNumber.data(), 15);
    std::memcpy(&b[15], d.orderNumber.data(), 12);
    b[27] = d.reserved27;
    bytes::PutU32(&b[28], d.manufactureDate);
    b[32] = d.usbVersion;
    b[33] = d.modelLetter;
    bytes::PutU32(&b[34], d.firmwareVersion);
    bytes::PutU32(&b[38], d.touchSystemVersion);
    b[42] = d.maxTouches;
    return b;
}

// Reads the low 16 bits as four digits of four bits: years since 2010, month, tens of days, days.
// 0x5C17 gives 20151217. Digits are not range-checked, and higher bits are ignored.
uint32_t TouchSystemDate(uint32_t w)
{
    return 20100000 + ((w >> 12) & 15) * 10000 + ((w >> 8) & 15) * 100 + ((w >> 4) & 15) * 10 + (w & 15);
}

bool ParseTouchReport(std::span<const uint8_t> payload, TouchList& list)
{
    // Cleared before any check, so a rejected payload leaves an empty chain, not the previous
    // touches.
    list.head = nullptr;
    if (payload.empty())
        return false;
    const uint8_t format = payload[0];
    if (format != kTouchShort && format != kTouchLong)
        return false;
    // The payload starts at report byte 1; points must end inside the report.
    const size_t limit = std::min(payload.size(), kReportSize - 1);
    const bool isLong = format == kTouchLong;
    const size_t first = isLong ? 10 : 6;
    const size_t step = isLong ? 10 : 6;
    // Too short for its header, yet still a touch report: the result is true with no points, and
    // the extents keep their earlier values.
    if (limit < first)
        return true;
    const uint8_t count = payload[1];
    if (isLong) {
        list.extentX = bytes::GetI16(&payload[2]);
        list.extentY = bytes::GetI16(&payload[4]);
        list.rawExtentX = bytes::GetI16(&payload[6]);
        list.rawExtentY = bytes::GetI16(&payload[8]);
    } else {
        list.rawExtentX = bytes::GetI16(&payload[2]);
        list.rawExtentY = bytes::GetI16(&payload[4]);
        list.extentX = list.rawExtentX / 4; // truncates toward zero
        list.extentY = list.rawExtentY / 4;
    }
    // Without a point array there are no slots, but the extents above are still delivered.
    const size_t slots = list.points ? list.capacity / sizeof(TouchPoint) : 0;
    for (size_t i = 0; i < count && i < slots; ++i) {
        const size_t at = first + step * i;
        // The count byte may promise more than fits. With the full 63 bytes, the long format holds
        // at most 5 points (10 + 5 * 10 = 60) and the short one 9 (6 + 9 * 6 = 60).
        if (at + step > limit)
            break;
        const uint8_t* q = &payload[at];
        TouchPoint& t = list.points[i];
        t.id = q[0];
        t.state = q[1];
        t.x = bytes::GetI16(q + 2);
        t.y = bytes::GetI16(q + 4);
        if (isLong) {
            t.width = bytes::GetI16(q + 6);
            t.height = bytes::GetI16(q + 8);
            t.area = static_cast<int32_t>(t.width) * t.height;
        } else {
            t.width = t.height = 0;
            t.area = 0;
        }
        t.zero = 0;
        // Each point goes in front, so the chain runs from the last point to the first. The links
        // point into the caller's array and hold only as long as it does.
        t.next = list.head;
        list.head = &t;
    }
    return true;
}

} // namespace panel
