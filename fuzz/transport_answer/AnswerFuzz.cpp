// Answer packets from a frame: any bytes, cut into 64-byte reports, must be
// refused or reassembled without a write past the buffer.
#include "PacketProtocol.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool plain = data[0] & 1;
    const size_t room = (size_t(data[1]) * 8) % (protocol::kMaxMessage + 1);
    std::vector<uint8_t> buffer(room);
    protocol::AnswerAssembler answer(buffer, plain);
    for (size_t at = 2; at + protocol::kReportSize <= size && !answer.done(); at += protocol::kReportSize)
        if (answer.feed({data + at, protocol::kReportSize}) != 0)
            break;
    if (answer.length() > room)
        std::abort();
    return 0;
}
