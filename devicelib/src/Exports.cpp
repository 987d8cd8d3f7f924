// The device command exports: each builds its request in a cleared local
// buffer, runs it through the transport, and copies the answer into the
// caller's buffer, never more than that buffer's documented size.
#include "Quennet.h"

#include "AffineCal.h"
#include "HeldCalibration.h"
#include "platform/bytes/LittleEndian.h"
#include "platform/hid/InterfaceThread.h"
#include "QuennetProtocol.h"
#include "Transport.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>

namespace quennet {
namespace {

namespace pr = protocol;

// One transaction's request and answer.
struct Exchange {
    std::array<uint8_t, VZ_TRANSFER_MAX> data{};
    int len = 0;

    int run(uint8_t command)
    {
        int rc = defaultTransport().command(command, data.data(), &len);
        // The transport bounds answers by our buffer; never trust a length
        // outside it all the same.
        len = std::clamp(len, 0, VZ_TRANSFER_MAX);
        return rc;
    }
    void request(const uint8_t* bytes, int n)
    {
        std::memcpy(data.data(), bytes, size_t(n));
        len = n;
    }
    void requestByte(uint8_t b)
    {
        data[0] = b;
        len = 1;
    }
    // Copies at most `room` answer bytes; returns how many were copied.
    int copyTo(uint8_t* out, int room) const
    {
        const int n = std::min(len, room);
        std::memcpy(out, data.data(), size_t(n));
        return n;
    }
};

int simpleRead(uint8_t command, uint8_t* out, int room)
{
    if (!out)
        return VZ_E_INVALID_ARGUMENT;
    Exchange x;
    const int rc = x.run(command);
    if (rc == 0)
        x.copyTo(out, room);
    return rc;
}

// A record of known length: an answer that stops short of it is a cut read
// (VZ_E_ANSWER_HEADER) and nothing is copied, so no caller writes back a
// block whose tail it never got. The transaction itself went through, so
// the frame stays open: a close would give up the choice of frame, and the
// next command would open the first frame in its place.
int recordRead(Exchange& x, uint8_t command, int recordSize)
{
    const int rc = x.run(command);
    if (rc != 0 || x.len >= recordSize)
        return rc;
    return VZ_E_ANSWER_HEADER;
}

int wholeRead(uint8_t command, uint8_t* out, int recordSize, int room)
{
    if (!out)
        return VZ_E_INVALID_ARGUMENT;
    Exchange x;
    const int rc = recordRead(x, command, recordSize);
    if (rc == 0)
        x.copyTo(out, room);
    return rc;
}

int simpleWrite(uint8_t command, const uint8_t* block, int size)
{
    if (!block)
        return VZ_E_INVALID_ARGUMENT;
    Exchange x;
    x.request(block, size);
    return x.run(command);
}

// Text answers (debug text, trace points): empty after a failure.
int textRead(uint8_t command, uint8_t* out, int* len)
{
    if (!out || !len)
        return VZ_E_INVALID_ARGUMENT;
    Exchange x;
    const int rc = x.run(command);
    *len = rc == 0 ? x.copyTo(out, VZ_TRANSFER_MAX) : 0;
    return rc;
}

// List protocol: 0xFF asks for the count, then each index for its item.
// Items beyond maxItems are neither fetched nor counted. onCount sees the
// count answer and the number of items that will be fetched.
inline uint32_t countByte(const Exchange& x) { return x.len > 0 ? x.data[0] : 0; }

template <class CountOf, class OnCount, class OnItem>
int readList(uint8_t command, unsigned maxItems, CountOf countOf, OnCount onCount, OnItem onItem)
{
    Exchange x;
    x.requestByte(pr::listCountRequest);
    int rc = x.run(command);
    if (rc != 0)
        return rc;
    const unsigned kept = unsigned(std::min<uint32_t>(countOf(x), maxItems));
    onCount(x, kept);
    for (unsigned i = 0; i < kept; ++i) {
        x.data.fill(0);
        x.requestByte(uint8_t(i));
        rc = x.run(command);
        if (rc != 0)
            return rc;
        onItem(i, x);
    }
    return 0;
}

int versionText(char (&text)[VZ_VERSION_TEXT_MAX])
{
    uint8_t info[VZ_INFO_BLOCK_SIZE];
    const int rc = VZ_GetInform(info);
    if (rc != 0)
        return rc;
    const uint32_t v = bytes::GetU32(info);
    std::snprintf(text, sizeof text, "XQ-IR%02uPXE%02u_JY_V%01u.%02u", v / 100000, v / 1000 % 100,
                  v / 100 % 10, v % 100);
    return 0;
}

// List protocol for a calibration. A head that announces 1..128 records
// fetches them; a blank or erased store (HeldCalibration.h) holds none, and
// nothing more is asked. Any other head (a count the store cannot hold, a
// size word that disagrees with its count: VZ_E_CAL_UNREADABLE) and a head
// or record cut short (VZ_E_ANSWER_HEADER) are malformed answers: callers
// would otherwise take a frame that holds a calibration for one that holds
// none, or zero bytes the frame never sent for calibration, and write them
// back.
int readCalibration(uint8_t command, bool newGeneration, uint8_t* out, int* len)
{
    if (!out || !len)
        return VZ_E_INVALID_ARGUMENT;
    const int headSize = int(calread::HeadSize(newGeneration));
    const int recordSize = int(calread::RecordSize(newGeneration));
    Exchange x;
    x.requestByte(pr::listCountRequest);
    int rc = x.run(command);
    if (rc != 0)
        return rc;
    const std::span<const uint8_t> head(x.data.data(), size_t(x.len));
    if (ClassifyCalHead(head, newGeneration) == HeldCalibration::Malformed)
        return CalHeadUnholdable(head, newGeneration) ? VZ_E_CAL_UNREADABLE : VZ_E_ANSWER_HEADER;
    const uint32_t records = CalHeadRecords(head, newGeneration);
    x.copyTo(out, headSize);
    for (unsigned i = 0; i < records; ++i) {
        x.data.fill(0);
        x.requestByte(uint8_t(i));
        if ((rc = x.run(command)) != 0)
            return rc;
        if (x.len < recordSize)
            return VZ_E_ANSWER_HEADER;
        x.copyTo(out + size_t(headSize) + size_t(i) * size_t(recordSize), recordSize);
    }
    *len = headSize + recordSize * int(records);
    return 0;
}
static_assert(VZ_E_CAL_UNREADABLE == calread::kUnreadableStatus);
static_assert(VZ_CAL_MATRICES_MAX == calread::kMaxRecords && VZ_OLD_CAL_RECORDS_MAX == calread::kMaxRecords);
static_assert(VZ_CAL_SET_HEAD == calread::kNewHead && VZ_CAL_MATRIX_SIZE == calread::kNewRecord &&
              VZ_TRIANGLE_CAL_SIZE == calread::kOldRecord);

int sendCalibrationSteps(uint8_t command, const uint8_t* records, unsigned count, unsigned recordSize,
                         const uint8_t* closing, int closingSize)
{
    Exchange x;
    int rc = x.run(command); // begin: the frame drops its calibration
    if (rc != 0 || count == 0)
        return rc;
    for (unsigned i = 0; i < count; ++i) {
        x.data.fill(0);
        x.request(records + size_t(i) * recordSize, int(recordSize));
        if ((rc = x.run(command)) != 0)
            return rc;
    }
    x.data.fill(0);
    x.request(closing, closingSize);
    return x.run(command);
}

} // namespace
} // namespace quennet

using namespace quennet;
namespace pr = quennet::protocol;

extern "C" {

QUENNET_API int VZ_Open(int index)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return defaultTransport().open(index);
}

QUENNET_API int VZ_Close(void)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    defaultTransport().close();
    return 0;
}

QUENNET_API int VZ_Release(void)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return defaultTransport().release();
}

QUENNET_API int VZ_GetDevType(void)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return defaultTransport().command(pr::cmdDeviceType, nullptr, nullptr);
}

QUENNET_API int VZ_GetDevSubscriptList(uint8_t* list, uint8_t* count)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    if (!list || !count)
        return VZ_E_INVALID_ARGUMENT;
    return defaultTransport().scan(list, count);
}

QUENNET_API int VZ_GetDevID(uint16_t* vid, uint16_t* pid)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    uint16_t ids[2] = {0, 0};
    defaultTransport().getInfo(ids);
    if (ids[0] == 0 && ids[1] == 0)
        return VZ_E_NO_DEVICE_ID;
    if (vid)
        *vid = ids[0];
    if (pid)
        *pid = ids[1];
    return 0;
}

QUENNET_API int VZ_IsNewVersion(uint8_t* isNew)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    if (!isNew)
        return VZ_E_INVALID_ARGUMENT;
    return defaultTransport().isNewVersion(isNew);
}

QUENNET_API int VZ_GetInform(uint8_t* out)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    if (!out)
        return VZ_E_INVALID_ARGUMENT;
    Exchange x;
    const int rc = recordRead(x, pr::cmdReadInfo, VZ_INFO_BLOCK_SIZE);
    if (rc != 0)
        return rc;
    // Exactly one block, whatever more the frame sent.
    const uint8_t* table = pr::infoScrambleTable();
    for (int i = 0; i < VZ_INFO_BLOCK_SIZE; ++i)
        out[i] = uint8_t(x.data[size_t(i)] ^ table[i]);
    return 0;
}

QUENNET_API int VZ_GetHardwareStrVersion(uint16_t* out)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    if (!out)
        return VZ_E_INVALID_ARGUMENT;
    char text[VZ_VERSION_TEXT_MAX];
    const int rc = versionText(text);
    if (rc != 0)
        return rc;
    size_t i = 0;
    for (; text[i]; ++i)
        out[i] = uint16_t(uint8_t(text[i]));
    out[i] = 0;
    return 0;
}

QUENNET_API int VZ_GetHardwareAsciiVersion(char* out)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    if (!out)
        return VZ_E_INVALID_ARGUMENT;
    char text[VZ_VERSION_TEXT_MAX];
    const int rc = versionText(text);
    if (rc == 0)
        std::memcpy(out, text, std::strlen(text) + 1);
    return rc;
}

QUENNET_API int VZ_GetPair(uint8_t* io, int* len, uint8_t selector)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    if (!io || !len)
        return VZ_E_INVALID_ARGUMENT;
    Exchange x;
    x.data[0] = selector;
    x.len = 1;
    if (io[0] == 2) {
        x.data[1] = io[1];
        x.len = 2;
    }
    const int rc = x.run(pr::cmdPair);
    if (rc == 0)
        *len = x.copyTo(io, VZ_TRANSFER_MAX);
    return rc;
}

QUENNET_API int VZ_GetArea(uint8_t index, uint8_t* out, int* len)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    if (!out || !len)
        return VZ_E_INVALID_ARGUMENT;
    Exchange x;
    x.requestByte(index);
    const int rc = x.run(pr::cmdArea);
    if (rc == 0)
        *len = x.copyTo(out, VZ_TRANSFER_MAX);
    return rc;
}

QUENNET_API int VZ_GetStore(uint8_t* out, int* len)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    if (!out || !len)
        return VZ_E_INVALID_ARGUMENT;
    Exchange x;
    const int rc = recordRead(x, pr::cmdGetStore, VZ_STORE_SIZE);
    if (rc == 0)
        *len = x.copyTo(out, VZ_STORE_SIZE);
    return rc;
}

QUENNET_API int VZ_SetStore(const uint8_t* block)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return simpleWrite(pr::cmdSetStore, block, VZ_STORE_SIZE);
}

QUENNET_API int VZ_Fct_SetHotKeyBar(const uint8_t* bar, int index)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    if (!bar)
        return VZ_E_INVALID_ARGUMENT;
    Exchange x;
    x.data[0] = uint8_t(index & 3);
    std::memcpy(x.data.data() + 1, bar, VZ_HOTKEY_BAR_SIZE);
    x.len = 1 + VZ_HOTKEY_BAR_SIZE;
    return x.run(pr::cmdSetHotKeyBar);
}

QUENNET_API int VZ_Fct_GetHotKeyBar(uint8_t* bar, int index)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    if (!bar)
        return VZ_E_INVALID_ARGUMENT;
    Exchange x;
    x.requestByte(uint8_t(index & 3));
    const int rc = recordRead(x, pr::cmdGetHotKeyBar, VZ_HOTKEY_BAR_SIZE);
    if (rc != 0)
        return rc;
    std::memcpy(bar, x.data.data(), VZ_HOTKEY_BAR_SIZE);
    return 0;
}

QUENNET_API int VZ_Fct_GetDebugInfo(uint8_t* out, int* len)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return textRead(pr::cmdDebugText, out, len);
}

QUENNET_API int VZ_Fct_GetPointForTrace(uint8_t* out, int* len)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return textRead(pr::cmdTracePoints, out, len);
}

QUENNET_API int VZ_GetExtCmd(uint8_t* out, unsigned* count)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    if (!out || !count)
        return VZ_E_INVALID_ARGUMENT;
    return readList(
        pr::cmdExtCmdList, VZ_EXTCMD_SLOTS, countByte, [&](const auto&, unsigned kept) { *count = kept; },
        [&](unsigned i, const auto& x) { x.copyTo(out + size_t(i) * VZ_EXTCMD_SIZE, VZ_EXTCMD_SIZE); });
}

QUENNET_API int VZ_GetAlg(uint8_t* io, int* len)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    if (!io || !len)
        return VZ_E_INVALID_ARGUMENT;
    Exchange x;
    x.requestByte(io[0]);
    const int rc = x.run(pr::cmdAlgorithm);
    *len = rc == 0 ? x.copyTo(io, VZ_TRANSFER_MAX) : 0;
    return rc;
}

QUENNET_API int VZ_GetTouchPoint(uint8_t* out, int* len)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    if (!out || !len)
        return VZ_E_INVALID_ARGUMENT;
    Exchange x;
    const int rc = x.run(pr::cmdTouchPoint);
    if (rc != 0)
        return rc;
    if (x.len == 1)
        *len = -1; // the frame has no touch point
    else
        *len = x.copyTo(out, VZ_TOUCH_REPORT_BUFFER);
    return 0;
}

QUENNET_API int User_TransferCal_Four(const int32_t* sample, const int32_t* target)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    if (!sample || !target)
        return VZ_E_INVALID_ARGUMENT;
    std::array<uint8_t, 2 * VZ_TRIANGLE_CAL_SIZE> records{};
    for (int r = 0; r < 2; ++r) {
        TriangleCalRecord rec;
        const int rc = ComputeAffineCal(sample, target, rec);
        if (rc != 0)
            return rc;
        rec.write(records.data() + r * VZ_TRIANGLE_CAL_SIZE);
    }
    const uint8_t count = 2;
    return sendCalibrationSteps(pr::cmdOldCalWrite, records.data(), 2, VZ_TRIANGLE_CAL_SIZE, &count, 1);
}

// ---- New generation ----

QUENNET_API int VZ_GetTouchReport(uint8_t* out, int a, int b)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    if (!out)
        return VZ_E_INVALID_ARGUMENT;
    Exchange x;
    const unsigned hold = unsigned(std::clamp(a, 0, 0xFFFF));
    x.data[0] = uint8_t(hold);
    x.data[1] = uint8_t(hold >> 8);
    x.data[2] = b ? 1 : 0;
    x.len = 3;
    const int rc = x.run(pr::newCodes().getTouchReport);
    if (rc == 0)
        x.copyTo(out, VZ_TOUCH_REPORT_BUFFER);
    return rc;
}

QUENNET_API int VZ_SetTouchCalibrate(const uint8_t* set, unsigned size)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    if (size == 0)
        return sendCalibrationSteps(pr::newCodes().setCalibration, nullptr, 0, VZ_CAL_MATRIX_SIZE, nullptr, 0);
    // The set must describe itself consistently: its size word, its count
    // and the size handed in agree, and it holds 1..128 matrices.
    if (!set || size > VZ_CAL_SET_MAX)
        return VZ_E_INVALID_ARGUMENT;
    const std::span<const uint8_t> whole(set, size);
    if (ClassifyCalRead(whole, true) != HeldCalibration::Some)
        return VZ_E_INVALID_ARGUMENT;
    return sendCalibrationSteps(pr::newCodes().setCalibration, set + VZ_CAL_SET_HEAD, CalHeadRecords(whole, true),
                                VZ_CAL_MATRIX_SIZE, set, VZ_CAL_SET_HEAD);
}

QUENNET_API int VZ_Fct_GetCalibrateParam(uint8_t* out, int* len)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return readCalibration(pr::newCodes().getCalibration, true, out, len);
}

QUENNET_API int VZ_GetControlParam(uint8_t* out)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return wholeRead(pr::newCodes().getControlParam, out, int(pr::controlParamWireSize()), VZ_CONTROL_PARAM_BUFFER);
}

QUENNET_API int VZ_SetControlParam(const uint8_t* block)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return simpleWrite(pr::newCodes().setControlParam, block, int(pr::controlParamWireSize()));
}

QUENNET_API int VZ_GetScreenParam(uint8_t* out)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return simpleRead(pr::newCodes().getScreenParam, out, VZ_SCREEN_PARAM_BUFFER);
}

// ---- Old generation ----

QUENNET_API int VZ_OLD_GetTouchReport(uint8_t* out)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return simpleRead(pr::cmdOldTouchReport, out, VZ_TOUCH_REPORT_BUFFER);
}

QUENNET_API int VZ_OLD_SetTouchCalibrate(const uint8_t* records, unsigned size)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    // Whole records only, and no more than the count byte's set can hold.
    if (size % VZ_TRIANGLE_CAL_SIZE != 0 || size / VZ_TRIANGLE_CAL_SIZE > VZ_OLD_CAL_RECORDS_MAX ||
        (size != 0 && !records))
        return VZ_E_INVALID_ARGUMENT;
    const uint8_t count = uint8_t(size / VZ_TRIANGLE_CAL_SIZE);
    return sendCalibrationSteps(pr::cmdOldCalWrite, records, count, VZ_TRIANGLE_CAL_SIZE, &count, 1);
}

QUENNET_API int VZ_OLD_GetScreenParam(uint8_t* out)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return simpleRead(pr::cmdOldScreenParam, out, VZ_SCREEN_PARAM_BUFFER);
}

QUENNET_API int VZ_OLD_GetControlParam(uint8_t* out)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return wholeRead(pr::cmdOldGetControlParam, out, VZ_OLD_CONTROL_PARAM_SIZE, VZ_OLD_CONTROL_PARAM_SIZE);
}

QUENNET_API int VZ_OLD_SetControlParam(const uint8_t* block)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return simpleWrite(pr::cmdOldSetControlParam, block, VZ_OLD_CONTROL_PARAM_SIZE);
}

QUENNET_API int VZ_OLD_Fct_GetCalibrateParam(uint8_t* out, int* len)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return readCalibration(pr::cmdOldCalRead, false, out, len);
}

} // extern "C"
