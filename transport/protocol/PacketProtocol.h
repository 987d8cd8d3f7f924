// The packet layer of the first frame line: 64-byte reports carrying the
// report id, the command, a payload length with a more-follows bit, up to
// 60 payload bytes and a checksum. Shared by Halvern and the emulated frames.
#pragma once

#include "ProtocolConstants.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace protocol {

inline constexpr size_t kReportSize = 64;
inline constexpr size_t kMaxPayload = 60;
inline constexpr size_t kMaxMessage = 2048;
inline constexpr uint8_t kMoreFollows = 0x80;
inline constexpr uint8_t kDefaultReportId = 5;
inline constexpr uint8_t kHighestAnswerCode = 201;

// Status codes of the transport.
inline constexpr int kErrNoDevice = -1;
inline constexpr int kErrReportIo = -2;
inline constexpr int kErrReaderThread = -3;
inline constexpr int kErrLockObject = -99;
inline constexpr int kErrPacketTooLong = -211;
inline constexpr int kErrAnswerHeader = -212;
inline constexpr int kErrAnswerChecksum = -213;
inline constexpr int kErrRequestTooLong = -228;
inline constexpr int kLockTimeout = 258;
// The caller gave its wait for the lock up (its Cancel): nothing was sent.
inline constexpr int kLockGivenUp = 259;

using Report = std::array<uint8_t, kReportSize>;

// Checksum of a packet whose length byte says `length` payload bytes:
// XOR over i = 1, 3, 5 ... while i < length + 2 of (byte[i] + byte[i+1]).
// For an odd length the last payload byte stays outside, as on the frames.
uint8_t packetChecksum(const Report& packet, unsigned length);

// XORs bytes first..last with the table entries of the same index.
void scramblePacket(Report& packet, unsigned first, unsigned last, const std::array<uint8_t, 64>& table);

// Builds one packet: byte 0 the default report id, command, length (| 0x80
// with `more`), payload, checksum; scrambled over bytes 1..L+3 unless
// `plain`. A payload above 60 bytes gives -211 and leaves `packet` cleared.
int buildPacket(uint8_t command, Report& packet, std::span<const uint8_t> payload, bool more, bool plain,
                const ProtocolConstants& constants = protocolConstants());

// Reassembles an answer message from input reports into a bounded buffer.
// Each report is descrambled (unless plain) and checked; the payload goes
// to the buffer behind what came before. The answer is refused with -212
// when it would pass the end of the buffer.
class AnswerAssembler {
public:
    AnswerAssembler(std::span<uint8_t> buffer, bool plain, const ProtocolConstants& constants = protocolConstants())
        : buffer_(buffer), plain_(plain), constants_(constants) {}
    // Takes one 64-byte report: 0 when it was good (check done() for the
    // end of the message), -212 bad header or overflow, -213 bad checksum.
    int feed(std::span<const uint8_t> report);
    bool done() const { return done_; }
    size_t length() const { return length_; }
    uint8_t answerCode() const { return code_; }

private:
    std::span<uint8_t> buffer_;
    bool plain_;
    const ProtocolConstants& constants_;
    size_t length_ = 0;
    uint8_t code_ = 0;
    bool done_ = false;
};

// Splits a message into packets as the host sends them: pieces of 60 bytes
// with the more bit, the last without; an empty message is one packet.
template <typename Sink>
int forEachPacket(uint8_t command, std::span<const uint8_t> message, bool plain, const ProtocolConstants& constants,
                  Sink&& sink)
{
    size_t offset = 0;
    do {
        const size_t piece = std::min(kMaxPayload, message.size() - offset);
        const bool more = message.size() - offset > kMaxPayload;
        Report packet;
        buildPacket(command, packet, message.subspan(offset, piece), more, plain, constants);
        if (int rc = sink(packet); rc != 0)
            return rc;
        offset += piece;
    } while (offset < message.size());
    return 0;
}

} // namespace protocol
