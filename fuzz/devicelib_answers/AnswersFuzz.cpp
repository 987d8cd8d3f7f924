// Feeds arbitrary frame answers to every export that copies an answer into
// a caller's buffer. Each buffer has exactly its documented size, so the
// address sanitizer reports any write past it.
#include "Quennet.h"
#include "Transport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Answers come from the input: a 16-bit length (bounded by the transport's
// 2048), then that many bytes; when the input runs out the command fails.
class FuzzTransport final : public quennet::Transport {
public:
    const uint8_t* data = nullptr;
    size_t size = 0;

    int open(int) override { return 0; }
    int close() override { return 0; }
    int command(uint8_t command, uint8_t* buffer, int* len) override
    {
        if (!buffer || !len)
            return 21;
        if (size < 2)
            return VZ_E_REPORT_IO;
        size_t n = size_t(data[0] | data[1] << 8) % (VZ_TRANSFER_MAX + 1);
        data += 2;
        size -= 2;
        n = std::min(n, size);
        std::memcpy(buffer, data, n);
        *len = int(n);
        data += n;
        size -= n;
        return 0;
    }
    int getInfo(uint16_t ids[2]) override
    {
        ids[0] = 0x1FF7;
        ids[1] = 0x0013;
        return 0;
    }
    int scan(uint8_t* list, uint8_t* count) override
    {
        list[0] = 0;
        *count = 1;
        return 0;
    }
    int isNewVersion(uint8_t* isNew) override
    {
        *isNew = 1;
        return 0;
    }
};

FuzzTransport g_transport;

template <typename Fn>
void withBuffer(size_t size, Fn&& fn)
{
    std::vector<uint8_t> buffer(size);
    // Any status will do: the sanitizers judge what the export did with
    // the answer, not whether the answer was good.
    (void)fn(buffer.data());
}

} // namespace

quennet::Transport& quennet::defaultTransport() { return g_transport; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    g_transport.data = data + 1;
    g_transport.size = size - 1;
    int len = 0;
    unsigned count = 0;
    switch (data[0] % 21) {
    case 0: withBuffer(VZ_INFO_BLOCK_SIZE, [](uint8_t* b) { return VZ_GetInform(b); }); break;
    case 1: {
        std::vector<uint16_t> text(VZ_VERSION_TEXT_MAX);
        (void)VZ_GetHardwareStrVersion(text.data()); // any status will do, as above
        break;
    }
    case 2: {
        std::vector<char> text(VZ_VERSION_TEXT_MAX);
        (void)VZ_GetHardwareAsciiVersion(text.data());
        break;
    }
    case 3: withBuffer(VZ_TRANSFER_MAX, [&](uint8_t* b) { b[0] = 2; return VZ_GetPair(b, &len, 7); }); break;
    case 4: withBuffer(VZ_TRANSFER_MAX, [&](uint8_t* b) { return VZ_GetArea(1, b, &len); }); break;
    case 5: withBuffer(VZ_STORE_SIZE, [&](uint8_t* b) { return VZ_GetStore(b, &len); }); break;
    case 6: withBuffer(VZ_HOTKEY_BAR_SIZE, [](uint8_t* b) { return VZ_Fct_GetHotKeyBar(b, 1); }); break;
    case 7: withBuffer(VZ_TRANSFER_MAX, [&](uint8_t* b) { return VZ_Fct_GetDebugInfo(b, &len); }); break;
    case 8: withBuffer(VZ_TRANSFER_MAX, [&](uint8_t* b) { return VZ_Fct_GetPointForTrace(b, &len); }); break;
    case 9: withBuffer(VZ_EXTCMD_SLOTS * VZ_EXTCMD_SIZE, [&](uint8_t* b) { return VZ_GetExtCmd(b, &count); }); break;
    case 10: withBuffer(VZ_TRANSFER_MAX, [&](uint8_t* b) { return VZ_GetAlg(b, &len); }); break;
    case 11: withBuffer(VZ_TOUCH_REPORT_BUFFER, [&](uint8_t* b) { return VZ_GetTouchPoint(b, &len); }); break;
    case 12: withBuffer(VZ_TOUCH_REPORT_BUFFER, [](uint8_t* b) { return VZ_GetTouchReport(b, 400, 1); }); break;
    case 13: withBuffer(VZ_CAL_SET_MAX, [&](uint8_t* b) { return VZ_Fct_GetCalibrateParam(b, &len); }); break;
    case 14: withBuffer(VZ_CONTROL_PARAM_BUFFER, [](uint8_t* b) { return VZ_GetControlParam(b); }); break;
    case 15: withBuffer(VZ_SCREEN_PARAM_BUFFER, [](uint8_t* b) { return VZ_GetScreenParam(b); }); break;
    case 16: withBuffer(VZ_TOUCH_REPORT_BUFFER, [](uint8_t* b) { return VZ_OLD_GetTouchReport(b); }); break;
    case 17: withBuffer(VZ_SCREEN_PARAM_BUFFER, [](uint8_t* b) { return VZ_OLD_GetScreenParam(b); }); break;
    case 18: withBuffer(VZ_OLD_CONTROL_PARAM_SIZE, [](uint8_t* b) { return VZ_OLD_GetControlParam(b); }); break;
    case 19: withBuffer(VZ_OLD_CAL_SET_MAX, [&](uint8_t* b) { return VZ_OLD_Fct_GetCalibrateParam(b, &len); }); break;
    default: {
        std::vector<uint8_t> image(900, 0x5A), header(VZ_FIRMWARE_HEADER_SIZE);
        header[124] = 0xAA;
        header[125] = 0x55;
        (void)VZ_Iap(image.data(), unsigned(image.size()), header.data());
        break;
    }
    }
    return 0;
}
