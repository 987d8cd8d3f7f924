// Firmware upgrade: the image goes out in acknowledged chunks, then the
// frame's information block takes the header's identity and the frame is
// told to finish.
#include "Quennet.h"

#include "platform/bytes/LittleEndian.h"
#include "platform/hid/InterfaceThread.h"
#include "QuennetProtocol.h"
#include "Transport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

namespace quennet {
namespace {

namespace pr = protocol;

// Read by VZ_GetIapSta, possibly on another thread while VZ_Iap runs.
std::atomic<int> g_progress{-1};

int command(uint8_t code, std::array<uint8_t, VZ_TRANSFER_MAX>& buffer, int& len)
{
    return defaultTransport().command(code, buffer.data(), &len);
}

int WriteInformBlock(const uint8_t block[VZ_INFO_BLOCK_SIZE])
{
    std::array<uint8_t, VZ_TRANSFER_MAX> buffer{};
    const uint8_t* table = pr::infoScrambleTable();
    for (int i = 0; i < VZ_INFO_BLOCK_SIZE; ++i)
        buffer[size_t(i)] = block[i] ^ table[i];
    int len = VZ_INFO_BLOCK_SIZE;
    return command(pr::cmdWriteInfo, buffer, len);
}

int IapTransfer(const uint8_t* image, unsigned size, const uint8_t* header)
{
    if (bytes::GetU32(header + 124) != VZ_FIRMWARE_HEADER_VALID)
        return VZ_E_IAP_HEADER;

    std::array<uint8_t, VZ_TRANSFER_MAX> buffer{};
    int len = 0;
    if (command(pr::cmdIapData, buffer, len) != 0)
        return VZ_E_IAP_ENTER;

    uint32_t count = 0;
    uint32_t sum = 0;
    for (unsigned offset = 0; offset < size; offset += VZ_IAP_CHUNK) {
        const unsigned remaining = size - offset;
        const unsigned chunk = std::min<unsigned>(VZ_IAP_CHUNK, remaining);
        buffer.fill(0);
        std::memcpy(buffer.data(), image + offset, chunk);
        count += chunk;
        for (unsigned i = 0; i < chunk; ++i)
            sum += image[offset + i];
        len = int(chunk);
        if (command(pr::cmdIapData, buffer, len) != 0)
            return remaining > VZ_IAP_CHUNK ? VZ_E_IAP_CHUNK : VZ_E_IAP_LAST_CHUNK;
        // An acknowledgement too short to hold both words cannot confirm anything.
        if (len < 4 || bytes::GetU32(buffer.data()) != count)
            return VZ_E_IAP_COUNT;
        if (len < 8 || bytes::GetU32(buffer.data() + 4) != sum)
            return VZ_E_IAP_SUM;
        g_progress = int(std::min<uint64_t>(uint64_t(count) * 1000 / size, 999));
    }

    uint8_t info[VZ_INFO_BLOCK_SIZE];
    if (VZ_GetInform(info) != 0)
        return VZ_E_IAP_READ_INFO;
    std::memcpy(info, header, 32);
    if (WriteInformBlock(info) != 0)
        return VZ_E_IAP_WRITE_INFO;

    buffer.fill(0);
    buffer[0] = 0xAA;
    buffer[1] = 0x55;
    len = 2;
    if (command(pr::cmdIapFinish, buffer, len) != 0)
        return VZ_E_IAP_FINISH;
    return 0;
}

} // namespace
} // namespace quennet

extern "C" {

QUENNET_API int VZ_Iap(const uint8_t* image, unsigned size, const uint8_t* header)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    using quennet::g_progress;
    g_progress = 0;
    if (!header || (size != 0 && !image))
        return VZ_E_INVALID_ARGUMENT;
    const int rc = quennet::IapTransfer(image, size, header);
    // A header that was never validated sends nothing and leaves progress at 0.
    if (rc == VZ_E_IAP_HEADER)
        return rc;
    g_progress = rc == 0 ? VZ_IAP_DONE : rc;
    return rc;
}

// A progress read, no command: the interface thread polls it.
QUENNET_API int VZ_GetIapSta(void) { return quennet::g_progress; }

} // extern "C"
