/*
 * Passes each FrameAccess call on to a function of the device command library and hands back its
 * status, which Close alone drops. Blocks and spans become the bare pointers the library takes.
 * Their sizes are fixed by the parameter types, or tested at run time where a span has no fixed
 * size.
 */
#include "QuennetFrame.h"

#include "Quennet.h"

#include <algorithm>
#include <vector>

namespace korvane {

// The library calls get pointers without a size, so its constants have to agree with the buffers
// used here; a mismatch stops the build instead of letting a call run past a buffer.
static_assert(VZ_CONTROL_PARAM_BUFFER == ControlParamBlock::BufferSize);
static_assert(VZ_OLD_CONTROL_PARAM_SIZE == OldControlParamBlock::WireSize);
static_assert(VZ_SCREEN_PARAM_BUFFER == ScreenParamBufferSize);
static_assert(VZ_STORE_SIZE == StoreSize);
static_assert(VZ_INFO_BLOCK_SIZE == DeviceInfoSize);
static_assert(VZ_TRANSFER_MAX == AnswerBufferSize);

int QuennetFrame::Open(int device) { return VZ_Open(device); }
// The library's close only lets the handle go and always gives 0.
void QuennetFrame::Close() { (void)VZ_Close(); }

int QuennetFrame::IsNewVersion(bool& isNew)
{
    uint8_t n = 0;
    const int r = VZ_IsNewVersion(&n);
    // After a failure isNew keeps its old value, so the status has to be looked at first.
    if (r == 0)
        isNew = n == 1;
    return r;
}

int QuennetFrame::GetDevSubscriptList(std::vector<uint8_t>& list)
{
    uint8_t raw[VZ_DEVICE_LIST_MAX] = {};
    uint8_t count = 0;
    const int r = VZ_GetDevSubscriptList(raw, &count);
    // The reported count is held to the size of raw. After a failure the list is emptied, so no
    // entries of an earlier call remain.
    list.assign(raw, raw + (r == 0 ? std::min<int>(count, VZ_DEVICE_LIST_MAX) : 0));
    return r;
}

int QuennetFrame::GetDevId(uint16_t& v, uint16_t& p) { return VZ_GetDevID(&v, &p); }
int QuennetFrame::GetScreenParam(std::span<uint8_t, ScreenParamBufferSize> b) { return VZ_GetScreenParam(b.data()); }
int QuennetFrame::OldGetScreenParam(std::span<uint8_t, ScreenParamBufferSize> b)
{
    return VZ_OLD_GetScreenParam(b.data());
}
int QuennetFrame::GetInform(std::span<uint8_t, DeviceInfoSize> b) { return VZ_GetInform(b.data()); }
int QuennetFrame::GetControlParam(ControlParamBlock& b) { return VZ_GetControlParam(b.bytes.data()); }
int QuennetFrame::SetControlParam(const ControlParamBlock& b) { return VZ_SetControlParam(b.bytes.data()); }
int QuennetFrame::OldGetControlParam(OldControlParamBlock& b) { return VZ_OLD_GetControlParam(b.bytes.data()); }
int QuennetFrame::OldSetControlParam(const OldControlParamBlock& b) { return VZ_OLD_SetControlParam(b.bytes.data()); }

int QuennetFrame::GetCalibrateParam(std::span<uint8_t> b, int& len)
{
    // The library is not told the size of the span, so a short one is turned away before the call;
    // len then stays as it was.
    if (b.size() < VZ_CAL_SET_MAX)
        return VZ_E_INVALID_ARGUMENT;
    return VZ_Fct_GetCalibrateParam(b.data(), &len);
}

int QuennetFrame::OldGetCalibrateParam(std::span<uint8_t> b, int& len)
{
    if (b.size() < VZ_OLD_CAL_SET_MAX)
        return VZ_E_INVALID_ARGUMENT;
    return VZ_OLD_Fct_GetCalibrateParam(b.data(), &len);
}

int QuennetFrame::GetHotKeyBar(std::span<uint8_t, 170> bar, int index) { return VZ_Fct_GetHotKeyBar(bar.data(), index); }

int QuennetFrame::GetStore(std::span<uint8_t, AnswerBufferSize> b)
{
    // The interface hands out no length for this answer, so it is taken into a local and dropped.
    int len = 0;
    return VZ_GetStore(b.data(), &len);
}

int QuennetFrame::SetStore(std::span<const uint8_t, StoreSize> s) { return VZ_SetStore(s.data()); }

int QuennetFrame::GetDebugInfo(std::span<uint8_t, AnswerBufferSize> b, int& len)
{
    return VZ_Fct_GetDebugInfo(b.data(), &len);
}

FrameAccess& Frame()
{
    // Built at the first call; later callers get the same object.
    static QuennetFrame frame;
    return frame;
}

} // namespace korvane
