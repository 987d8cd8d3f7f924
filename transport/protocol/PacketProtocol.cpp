/*
 * Turns a command and its payload into a 64-byte report, and joins answer reports into one
 * message. Both directions share the checksum and the XOR scrambling, which undoes itself when
 * applied twice. The checksum covers the plain bytes, so it is computed before scrambling and
 * tested after descrambling.
 */
#include "PacketProtocol.h"

#include <cstring>

namespace protocol {

uint8_t packetChecksum(const Report& packet, unsigned length)
{
    uint8_t sum = 0;
    // With length 4 the pairs are bytes 1+2, 3+4 and 5+6. The second bound keeps i + 1 inside the
    // report whatever length is passed.
    for (unsigned i = 1; i < length + 2 && i + 1 < kReportSize; i += 2)
        sum ^= static_cast<uint8_t>(packet[i] + packet[i + 1]);
    return sum;
}

void scramblePacket(Report& packet, unsigned first, unsigned last, const std::array<uint8_t, 64>& table)
{
    for (unsigned i = first; i <= last && i < kReportSize; ++i)
        packet[i] ^= table[i];
}

int buildPacket(uint8_t command, Report& packet, std::span<const uint8_t> payload, bool more, bool plain,
                const ProtocolConstants& constants)
{
    packet.fill(0);
    if (payload.size() > kMaxPayload)
        return kErrPacketTooLong;
    const unsigned length = static_cast<unsigned>(payload.size());
    packet[0] = kDefaultReportId;
    packet[1] = command;
    packet[2] = static_cast<uint8_t>(length | (more ? kMoreFollows : 0));
    if (length)
        std::memcpy(&packet[3], payload.data(), length);
    // A full payload of 60 bytes puts the checksum in byte 63, the last of the report.
    packet[length + 3] = packetChecksum(packet, length);
    if (!plain)
        scramblePacket(packet, 1, length + 3, constants.packetScramble);
    return 0;
}

int AnswerAssembler::feed(std::span<const uint8_t> report)
{
    if (done_ || report.size() != kReportSize)
        return kErrAnswerHeader;
    Report p;
    std::memcpy(p.data(), report.data(), kReportSize);
    if (!plain_)
        scramblePacket(p, 1, kReportSize - 1, constants_.packetScramble);
    const unsigned length = p[2] & 0x7F;
    if (p[1] > kHighestAnswerCode || length > kMaxPayload)
        return kErrAnswerHeader;
    if (packetChecksum(p, length) != p[length + 3])
        return kErrAnswerChecksum;
    // The frame decides the answer's length; never write past the buffer.
    if (length > buffer_.size() - length_)
        return kErrAnswerHeader;
    if (length)
        std::memcpy(buffer_.data() + length_, &p[3], length);
    // State moves on only after every check has passed, so a refused report leaves the message as
    // it was.
    length_ += length;
    code_ = p[1];
    done_ = !(p[2] & kMoreFollows);
    return 0;
}

} // namespace protocol
