/*
 * Checks the transport packet format in both directions: building one 64-byte report, splitting a
 * longer message into a run of them, and reassembling such a run into a caller's buffer. Packets
 * carry an id, a command, a length byte, up to 60 payload bytes and a checksum right after the
 * payload. The split helper feeds the assembler tests, so a round trip covers both halves with the
 * same plain flag. Other tests spoil single reports and watch for the exact error code.
 */
#include <gtest/gtest.h>

#include "PacketProtocol.h"

#include <numeric>
#include <vector>

using namespace protocol;

namespace {

// Counts upward from first and wraps after 255, so neighbouring bytes differ and a shifted or
// swapped piece shows up in a comparison.
std::vector<uint8_t> bytes(size_t n, uint8_t first = 1)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

std::vector<Report> split(uint8_t command, const std::vector<uint8_t>& message, bool plain)
{
    std::vector<Report> out;
    forEachPacket(command, message, plain, protocolConstants(), [&](Report& p) {
        out.push_back(p);
        // Zero lets the split go on to the next packet.
        return 0;
    });
    return out;
}

} // namespace

TEST(PacketProtocol, LayoutsAndChecksums)
{
    // Command 42, empty request: id, 0x2A, 0, checksum 0x2A, zeros.
    Report p;
    ASSERT_EQ(buildPacket(42, p, {}, false, true), 0);
    Report expect{};
    expect[0] = 5;
    expect[1] = 0x2A;
    expect[3] = 0x2A;
    EXPECT_EQ(p, expect);

    // Command 45 with [7]: the odd length leaves the payload byte outside.
    const uint8_t seven = 7;
    ASSERT_EQ(buildPacket(45, p, {&seven, 1}, false, true), 0);
    EXPECT_EQ(p[2], 1);
    EXPECT_EQ(p[3], 7);
    // 45 + 1 = 0x2E with the payload left out. Had the 7 been mixed in, the byte would be 0x2E ^ 7
    // = 0x29.
    EXPECT_EQ(p[4], 0x2E);
    const uint8_t eight = 8;
    Report q;
    buildPacket(45, q, {&eight, 1}, false, true);
    EXPECT_EQ(q[4], 0x2E);

    // Even length: every payload byte counts.
    const uint8_t two[2] = {7, 9};
    buildPacket(45, p, two, false, true);
    // 47 ^ 16 = 0x3F, stored at index 5 because the checksum follows two payload bytes that start
    // at index 3.
    EXPECT_EQ(p[5], static_cast<uint8_t>((45 + 2) ^ (7 + 9)));

    // 60 bytes fill one packet, checksum in byte 63.
    const auto sixty = bytes(60);
    buildPacket(50, p, sixty, false, true);
    EXPECT_EQ(p[2], 60);
    EXPECT_EQ(p[63], packetChecksum(p, 60));

    EXPECT_EQ(buildPacket(50, p, bytes(61), false, true), kErrPacketTooLong);
    // p still held the full packet from before, so equality with an empty report shows that a
    // refusal also clears the output.
    EXPECT_EQ(p, Report{});
}

TEST(PacketProtocol, MessagesSplitIntoSixtyBytePieces)
{
    struct Case {
        size_t size;
        std::vector<uint8_t> lengthBytes;
    };
    // The high bit of the length byte says that more packets follow: 60 is 0x3C, and with the bit
    // set 0xBC. So 61 bytes give 0xBC then 0x01, while 120 bytes end on a full 0x3C with no empty
    // packet after it. An empty message still takes one packet.
    const Case cases[] = {
        {0, {0x00}},
        {1, {0x01}},
        {60, {0x3C}},
        {61, {0xBC, 0x01}},
        {120, {0xBC, 0x3C}},
        {2048, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const auto packets = split(51, bytes(c.size), true);
        if (c.size == 2048) {
            // 34 full packets carry 2040 bytes and the 35th carries the last 8, with the high bit
            // clear.
            ASSERT_EQ(packets.size(), 35u);
            EXPECT_EQ(packets.back()[2], 2048 - 34 * 60);
            continue;
        }
        ASSERT_EQ(packets.size(), c.lengthBytes.size());
        for (size_t i = 0; i < packets.size(); ++i)
            EXPECT_EQ(packets[i][2], c.lengthBytes[i]);
    }
}

TEST(PacketProtocol, OldGenerationScramblesHeaderPayloadAndChecksumOnly)
{
    const auto& table = protocolConstants().packetScramble;
    for (size_t n : {0u, 1u, 7u, 60u}) {
        SCOPED_TRACE(n);
        const auto payload = bytes(n, 0x30);
        Report plain, scrambled;
        buildPacket(41, plain, payload, n == 7, true);
        buildPacket(41, scrambled, payload, n == 7, false);
        EXPECT_EQ(scrambled[0], plain[0]);
        // Scrambling is an XOR with the table byte of the same index, up to and including the
        // checksum at n + 3. For n = 7 that is bytes 1 to 10, and bytes 11 to 63 stay zero rather
        // than showing table bytes.
        for (size_t i = 1; i < kReportSize; ++i)
            EXPECT_EQ(scrambled[i], i <= n + 3 ? uint8_t(plain[i] ^ table[i]) : 0) << i;
    }
}

TEST(PacketProtocol, AnswersReassembleWithinTheirBuffer)
{
    for (bool plain : {true, false}) {
        SCOPED_TRACE(plain);
        const auto message = bytes(130, 9);
        // The 0xEE fill makes a write past the 130 message bytes visible at buffer[130].
        std::vector<uint8_t> buffer(2048, 0xEE);
        AnswerAssembler a(buffer, plain);
        for (const auto& p : split(201, message, plain)) {
            // 130 bytes travel as 60, 60 and 10, and the assembler may report done only after the
            // third.
            ASSERT_FALSE(a.done());
            ASSERT_EQ(a.feed(p), 0);
        }
        EXPECT_TRUE(a.done());
        EXPECT_EQ(a.length(), 130u);
        EXPECT_EQ(a.answerCode(), 201);
        EXPECT_TRUE(std::equal(message.begin(), message.end(), buffer.begin()));
        EXPECT_EQ(buffer[130], 0xEE);
    }
}

TEST(PacketProtocol, BadAnswersAreRefused)
{
    struct Case {
        const char* name;
        void (*spoil)(Report&);
        int expect;
    };
    // The valid packet has 10 payload bytes, so its checksum sits at p[13]. The first case
    // recomputes the checksum after changing the code, which leaves the code as the sole reason
    // for refusal.
    const Case cases[] = {
        {"answer code 202", [](Report& p) { p[1] = 202; p[p[2] + 3] = packetChecksum(p, p[2]); }, kErrAnswerHeader},
        {"length 61", [](Report& p) { p[2] = 61; }, kErrAnswerHeader},
        {"length 127 with more", [](Report& p) { p[2] = 0xFF; }, kErrAnswerHeader},
        {"checksum off", [](Report& p) { p[p[2] + 3] ^= 1; }, kErrAnswerChecksum},
        {"covered payload byte changed", [](Report& p) { p[3] ^= 0x10; }, kErrAnswerChecksum},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Report p;
        const auto payload = bytes(10);
        buildPacket(42, p, payload, false, true);
        c.spoil(p);
        std::vector<uint8_t> buffer(64);
        AnswerAssembler a(buffer, true);
        EXPECT_EQ(a.feed(p), c.expect);
    }
    // A report that is not 64 bytes long is no packet.
    std::vector<uint8_t> buffer(64);
    AnswerAssembler a(buffer, true);
    const uint8_t shortReport[10] = {5, 42};
    EXPECT_EQ(a.feed(shortReport), kErrAnswerHeader);
}

TEST(PacketProtocol, AnswerLongerThanTheBufferNeverPassesIt)
{
    std::vector<uint8_t> storage(100 + 16, 0xEE);
    AnswerAssembler a(std::span<uint8_t>(storage.data(), 100), true);
    // The pieces are 60, 60 and 30 bytes. The first fits into 100, the second would end at 120 and
    // must be refused before it reaches the 16 guard bytes.
    const auto packets = split(50, bytes(150), true);
    EXPECT_EQ(a.feed(packets[0]), 0);
    EXPECT_EQ(a.feed(packets[1]), kErrAnswerHeader);
    for (size_t i = 100; i < storage.size(); ++i)
        EXPECT_EQ(storage[i], 0xEE);
}
