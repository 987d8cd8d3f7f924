/*
 * Turns blocks read from a frame into values, status texts and a touch switch. Screen reads and
 * the touch switch ask the frame for its generation first, while the status texts come in a new
 * and an old variant that the caller picks. Reads for callers that must react return a status,
 * whereas those for the summary turn a failure into text, mostly an empty one. The functions on
 * the user store and on GBK text work on bytes alone and need no frame.
 */
#include "DeviceStatus.h"
#include "FrameStatus.h"

#include "HeldCalibration.h"
#include "HotKeyBar.h"
#include "platform/bytes/LittleEndian.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace korvane {

namespace {
constexpr size_t CalibrationBufferSize = 4616;    // 8 + 128 records of 36 bytes
constexpr size_t OldCalibrationBufferSize = 6657; // 1 + 128 records of 52 bytes

int32_t field(const DeviceInfoBlock& b, size_t off) { return bytes::GetI32(&b[off]); }
} // namespace

std::string ScreenParams::nameBytes() const
{
    const auto end = std::find(name.begin(), name.end(), uint8_t(0));
    return std::string(name.begin(), end);
}

ScreenParams ParseScreenParams(std::span<const uint8_t, ScreenParamBufferSize> block)
{
    ScreenParams p;
    std::copy_n(block.begin(), 32, p.name.begin());
    p.version = bytes::GetI32(&block[32]);
    p.inches = bytes::GetI32(&block[40]);
    return p;
}

// The generation has to be known before the read, since it decides which command is sent. On a
// failure the status is passed on and out keeps its old contents.
static int readScreenBlock(FrameAccess& f, ScreenParams& out)
{
    std::array<uint8_t, ScreenParamBufferSize> buf{};
    bool isNew = false;
    int r = f.IsNewVersion(isNew);
    if (r == 0)
        r = isNew ? f.GetScreenParam(buf) : f.OldGetScreenParam(buf);
    if (r != 0)
        return r;
    out = ParseScreenParams(buf);
    return 0;
}

int ReadFirmwareVersion(FrameAccess& f, int32_t& version)
{
    ScreenParams p;
    if (const int r = readScreenBlock(f, p); r != 0)
        return r;
    version = p.version;
    return 0;
}

int ReadScreenParams(FrameAccess& f, ScreenParams& out) { return readScreenBlock(f, out); }

void RepairSerialDate(DeviceInfoBlock& b)
{
    using namespace info;
    bool bad = false;
    // The unsigned comparison also catches negative values: an erased field of 0xFFFFFFFF is -1
    // when signed, yet far above 1000000 here. One bad field is enough to have the five rewritten,
    // including those that were in range.
    for (size_t off : {SerialYear, SerialMonth, SerialDay, SerialHour, SerialMinute})
        bad = bad || bytes::GetU32(&b[off]) > 1000000u;
    if (!bad)
        return;
    // The signed values are reduced; C remainders keep their sign.
    bytes::PutU32(&b[SerialYear], 8);
    // With erased fields, -1 % 12 stays -1, and the same holds for day and hour, so SerialText
    // later gives "8-1-1-19999".
    bytes::PutU32(&b[SerialMonth], uint32_t(field(b, SerialMonth) % 12));
    bytes::PutU32(&b[SerialDay], uint32_t(field(b, SerialDay) % 31));
    bytes::PutU32(&b[SerialHour], uint32_t(field(b, SerialHour) % 24));
    bytes::PutU32(&b[SerialMinute], 9999);
}

// The caller's block is assigned only after a successful read and the date repair, so it never
// holds a half-read or unrepaired block.
int ReadDeviceInfo(FrameAccess& f, DeviceInfoBlock& out)
{
    DeviceInfoBlock b{};
    // Busy is told apart: the frame is there, another program holds it.
    if (const int r = f.GetInform(b); r != 0)
        return r == kFrameBusyStatus ? r : -1;
    RepairSerialDate(b);
    out = b;
    return 0;
}

std::string SerialText(const DeviceInfoBlock& b)
{
    using namespace info;
    char text[64];
    // Year 2023, month 5, day 7, 9:30 gives "305070930". The widths are minimums, so larger values
    // lengthen the text; even four 11-character numbers after the year digit fit in 64.
    std::snprintf(text, sizeof text, "%d%02d%02d%02d%02d", field(b, SerialYear) % 10, field(b, SerialMonth),
                  field(b, SerialDay), field(b, SerialHour), field(b, SerialMinute));
    return text;
}

bool AnyCornerAbove200(const std::array<uint16_t, 4>& corners)
{
    return std::any_of(corners.begin(), corners.end(), [](uint16_t c) { return c > 200; });
}

// flag is both input and output: 0 on entry stays 0, and only a nonzero flag is judged again from
// the corners. It is updated before the write, so it holds the new verdict even when the write
// then fails.
int SetTouchEnabled(FrameAccess& f, uint8_t value, uint8_t& flag, bool write)
{
    // Without a write and with flag at 0 there is nothing to learn, so the frame is not asked at
    // all.
    if (!write && flag == 0)
        return 0;
    bool isNew = false;
    if (const int r = f.IsNewVersion(isNew))
        return r;
    if (isNew) {
        ControlParamBlock block;
        if (const int r = f.GetControlParam(block))
            return r;
        if (flag)
            flag = AnyCornerAbove200(block.corners()) ? 1 : 0;
        if (!write)
            return 0;
        // Only this byte changes in the block just read; the rest goes back as it came, which is
        // why the read must come first.
        block.setTouchOff(value);
        return f.SetControlParam(block);
    }
    OldControlParamBlock block;
    if (const int r = f.OldGetControlParam(block))
        return r;
    if (flag)
        flag = AnyCornerAbove200(block.corners()) ? 1 : 0;
    if (!write)
        return 0;
    block.setTouchOff(value);
    return f.OldSetControlParam(block);
}

namespace {

// The generation's block, read and written by plain calls the compiler
// checks for a dropped result, as it cannot through a member pointer.
[[nodiscard]] int readBlock(FrameAccess& f, ControlParamBlock& b) { return f.GetControlParam(b); }
// Overloads on the block type let SwitchTouchOf use one body for both generations.
[[nodiscard]] int readBlock(FrameAccess& f, OldControlParamBlock& b) { return f.OldGetControlParam(b); }
[[nodiscard]] int writeBlock(FrameAccess& f, const ControlParamBlock& b) { return f.SetControlParam(b); }
[[nodiscard]] int writeBlock(FrameAccess& f, const OldControlParamBlock& b) { return f.OldSetControlParam(b); }

// The first step fills block and held, and the write and its way back rely on them. The lambdas
// capture these locals by reference, which works because Execute runs before the function returns.
template <class Block>
KorvaneOutcome SwitchTouchOf(FrameAccess& f, uint8_t value, uint8_t& flag)
{
    Block block;
    uint8_t held = 0; // the touch-off byte as read
    KorvaneSteps steps;
    steps.Add(kTouchOnFailed.id, [&] {
        if (const int r = readBlock(f, block))
            return r;
        held = block.touchOff();
        if (flag)
            flag = AnyCornerAbove200(block.corners()) ? 1 : 0;
        return 0;
    });
    AddWrite(
        steps, kTouchOnFailed.id,
        [&] {
            block.setTouchOff(value);
            return writeBlock(f, block);
        },
        [&] {
            // Only a switch the frame took goes back.
            Block now;
            // A fresh read shows whether the switch arrived. If the byte still equals held, r is 0
            // and the way back succeeds without writing; a failed read returns its own status.
            if (const int r = readBlock(f, now); r != 0 || now.touchOff() == held)
                return r;
            now.setTouchOff(held);
            return writeBlock(f, now);
        });
    return steps.Execute();
}

} // namespace

// The generation is settled in a job of its own, because the block type of the second job depends
// on it. When that fails, its outcome is returned and flag is left alone.
KorvaneOutcome SwitchTouch(FrameAccess& f, uint8_t value, uint8_t& flag)
{
    bool isNew = false;
    KorvaneSteps generation;
    generation.Add(kTouchOnFailed.id, [&] { return f.IsNewVersion(isNew); });
    if (KorvaneOutcome known = generation.Execute(); !known.ok())
        return known;
    return isNew ? SwitchTouchOf<ControlParamBlock>(f, value, flag) : SwitchTouchOf<OldControlParamBlock>(f, value, flag);
}

std::string CalibrationText(std::span<const uint8_t> answer, int length, bool newGeneration, const UiSettings& s)
{
    // The length is checked before first(), which requires a count within the span. A negative
    // length is tested separately, as the cast to size_t would make it huge.
    if (length < 0 || size_t(length) > answer.size())
        return {};
    switch (quennet::ClassifyCalRead(answer.first(size_t(length)), newGeneration)) {
    case quennet::HeldCalibration::Some: return s.TextOr(100010, "设备校准");
    case quennet::HeldCalibration::None: return s.TextOr(100271, "当前设备没有进行过校准");
    case quennet::HeldCalibration::Malformed: break;
    }
    return {}; // no answer to go by, as when the read fails
}

std::string IsCalibrated(FrameAccess& f, const UiSettings& s)
{
    std::vector<uint8_t> buf(CalibrationBufferSize, 0);
    int length = 0;
    if (f.GetCalibrateParam(buf, length) != 0)
        return {};
    return CalibrationText(buf, length, true, s);
}

std::string IsCalibratedOld(FrameAccess& f, const UiSettings& s)
{
    std::vector<uint8_t> buf(OldCalibrationBufferSize, 0);
    int length = 0;
    if (f.OldGetCalibrateParam(buf, length) != 0)
        return {};
    return CalibrationText(buf, length, false, s);
}

// Stops at the first configured bar of the four. A bar whose read fails is passed over like an
// unconfigured one, so this text is never empty on account of a failed read.
std::string HasHotKeyBar(FrameAccess& f, const UiSettings& s)
{
    std::array<std::array<uint8_t, HotKeyBar::Size>, 4> bars{};
    for (int i = 0; i < 4; ++i)
        if (f.GetHotKeyBar(bars[i], i) == 0 && HotKeyBar::Read(bars[i]).Configured())
            return s.TextOr(100272, "有快捷键");
    return s.TextOr(100273, "无快捷键");
}

std::string UpgradeRecordText(const DeviceInfoBlock& b, const UiSettings& s)
{
    using namespace info;
    const int32_t year = field(b, UpgradeYear);
    // Years outside 2000 to 10000 count as no record; an erased field, read as -1, ends here too.
    // A valid one gives for example "2024Y-03M-05D-14H-07M".
    if (year < 2000 || year > 10000)
        return s.TextOr(100307, "无升级记录(可升级)");
    char text[96];
    std::snprintf(text, sizeof text, "%04dY-%02dM-%02dD-%02dH-%02dM", year, field(b, UpgradeMonth),
                  field(b, UpgradeDay), field(b, UpgradeHour), field(b, UpgradeMinute));
    return text;
}

std::string GetUpgradeRecord(FrameAccess& f, const UiSettings& s)
{
    DeviceInfoBlock b{};
    if (f.GetInform(b) != 0) {
        // A failed command closed the frame; the poll goes on with that frame.
        // One that does not open fails the poll's next command, which says so.
        (void)f.Open(0);
        return {};
    }
    return UpgradeRecordText(b, s);
}

std::string TouchPointText(int n, const UiSettings& s)
{
    // The built-in label steps in when no translations are available; 10 points then read
    // "触摸点数:10P".
    const std::string label = s.TranslationsAvailable() ? s.GetUiText(100274) : std::string("触摸点数");
    return label + ":" + std::to_string(n) + "P";
}

std::string GetTouchPointCount(FrameAccess& f, const UiSettings& s)
{
    ControlParamBlock block;
    if (f.GetControlParam(block) != 0)
        return {};
    return TouchPointText(block.maxTouchPoints(), s);
}

std::string GetTouchPointCountOld(FrameAccess& f, const UiSettings& s)
{
    OldControlParamBlock block;
    if (f.OldGetControlParam(block) != 0)
        return {};
    return TouchPointText(block.maxTouchPoints(), s);
}

// The texts are gathered independently, so one failed read does not stop the others. The upgrade
// record comes before touch points and calibration, and its reopening of the frame after a failure
// serves those two reads.
StatusTexts BuildStatusText(FrameAccess& f, const UiSettings& s)
{
    StatusTexts t;
    t.hotKeys = HasHotKeyBar(f, s);
    t.upgrade = GetUpgradeRecord(f, s);
    t.touchPoints = GetTouchPointCount(f, s);
    t.calibration = IsCalibrated(f, s);
    return t;
}

StatusTexts BuildStatusTextOld(FrameAccess& f, const UiSettings& s)
{
    StatusTexts t;
    t.hotKeys = HasHotKeyBar(f, s);
    t.upgrade = GetUpgradeRecord(f, s);
    t.touchPoints = GetTouchPointCountOld(f, s);
    t.calibration = IsCalibratedOld(f, s);
    return t;
}

// A span shorter than 511 bytes is never taken as erased, and the size test also keeps the range
// below within the span. The last byte of the store is not looked at.
bool StoreErased(std::span<const uint8_t> store)
{
    return store.size() >= StoreSize - 1 &&
           std::all_of(store.begin(), store.begin() + StoreSize - 1, [](uint8_t b) { return b == 0xFF; });
}

size_t StoreTextLength(std::span<const uint8_t> store)
{
    // Erased must be ruled out first: 0xFF bytes hold no zero, so the search below would report a
    // text of 511 bytes or more.
    if (StoreErased(store))
        return 0;
    const auto part = store.first(std::min(store.size(), StoreSize));
    return size_t(std::find(part.begin(), part.end(), uint8_t(0)) - part.begin());
}

// Checks run in the order of the codes, so a text with both a bad digit and no space gives -3.
// serial is assigned only on success.
int ClassifyUserSerial(std::span<const uint8_t> store, std::string& serial)
{
    const size_t n = StoreTextLength(store);
    if (n >= 33)
        return -1;
    if (n <= 23)
        return -2;
    // Lengths 24 and 25 pass the tests above but fail here, when i reaches n at the latest.
    // Getting through means n is at least 26, so store[10] below is inside the text. The bytes
    // before the space are not checked.
    for (size_t i = 11; i <= 25; ++i)
        if (i >= n || store[i] < '0' || store[i] > '9')
            return -3;
    if (store[10] != ' ')
        return -4;
    serial.assign(store.begin(), store.begin() + ptrdiff_t(n));
    return int(n);
}

// Scans from the start because a trail byte can also lie in the lead range, so a cut point can't
// be judged by its own byte.
size_t GbkPrefixLength(std::span<const uint8_t> text, size_t maxBytes)
{
    size_t i = 0;
    const size_t limit = std::min(text.size(), maxBytes);
    while (i < limit) {
        // A lead byte at the very end of the text counts as one byte. The test uses the text's
        // size, not the limit, so a character split by the limit still has width 2 and is dropped:
        // one ASCII byte and two double-byte characters with maxBytes 4 give 1, then 3, and 3 + 2
        // exceeds 4, so 3 is returned.
        const size_t w = text[i] >= 0x81 && text[i] <= 0xFE && i + 1 < text.size() ? 2 : 1;
        if (i + w > limit)
            break;
        i += w;
    }
    return i;
}

} // namespace korvane
