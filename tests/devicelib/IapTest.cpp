// Firmware upgrade: the sequence the frame sees, the progress word, and the
// result of every failing step.
#include <gtest/gtest.h>

#include "LoopbackTransport.h"
#include "Quennet.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using emulator::firstline::Answer;
using emulator::firstline::FrameState;
using emulator::firstline::Generation;
using quennet::test::loopbackWith;

namespace {

using Bytes = std::vector<uint8_t>;

// The step of 31 keeps values from recurring within 256 bytes, so a chunk that is lost, doubled or
// out of place changes the firmware the frame ends up with.
Bytes image(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 31 + 7);
    return b;
}

// The first 32 bytes are what the upgrade copies into the info block. The bytes 0xAA, 0x55 at 124
// and 125 mark the header as validated; without them VZ_Iap refuses it.
Bytes validHeader()
{
    Bytes h(VZ_FIRMWARE_HEADER_SIZE);
    for (size_t i = 0; i < 32; ++i)
        h[i] = uint8_t(0x40 + i);
    h[124] = 0xAA;
    h[125] = 0x55;
    return h;
}

// Declared first: in its own process nothing has run an upgrade yet.
TEST(QuennetIap, ProgressIsMinusOneBeforeAnyUpgrade)
{
    EXPECT_EQ(VZ_GetIapSta(), -1);
}

TEST(QuennetIap, ThousandBytesGoAsThreeAcknowledgedChunks)
{
    auto& t = loopbackWith({Generation::New});
    FrameState& f = t.frame();
    // A copy, taken before the upgrade rewrites the block.
    const auto infoBefore = f.info;
    std::vector<int> progressSeen;
    // Reads the progress word at the moment each 180 request reaches the frame, then lets the
    // frame answer. It counts acknowledged bytes: 0 on entry and at the first chunk, then 400 and
    // 800.
    f.intercept = [&](uint8_t command, std::span<const uint8_t>) -> std::optional<Answer> {
        if (command == 180)
            progressSeen.push_back(VZ_GetIapSta());
        return std::nullopt;
    };
    const Bytes img = image(1000), header = validHeader();
    ASSERT_EQ(VZ_Iap(img.data(), 1000, header.data()), 0);
    EXPECT_EQ(VZ_GetIapSta(), VZ_IAP_DONE);

    std::vector<std::pair<int, size_t>> sequence;
    for (const auto& r : f.log)
        sequence.emplace_back(r.command, r.data.size());
    // Enter, chunks of 400 + 400 + 200 bytes, read the info block, write it back, finish.
    EXPECT_EQ(sequence, (std::vector<std::pair<int, size_t>>{
                            {180, 0}, {180, 400}, {180, 400}, {180, 200}, {201, 0}, {202, 128}, {181, 2}}));
    EXPECT_EQ(f.log.back().data, (Bytes{0xAA, 0x55}));
    EXPECT_EQ(progressSeen, (std::vector<int>{0, 0, 400, 800}));
    EXPECT_EQ(f.firmware, img);
    EXPECT_EQ(f.upgradesFinished, 1);
    EXPECT_EQ(0, std::memcmp(f.info.data(), header.data(), 32));
    // Only the first 32 bytes are replaced. The other 96 must survive, which is why the block is
    // read before it is written.
    EXPECT_EQ(0, std::memcmp(f.info.data() + 32, infoBefore.data() + 32, 96));
}

struct FailureCase {
    const char* name;
    // Sets the number of chunks: 1000 bytes make three, 800 two, 400 one and 0 none.
    size_t size;
    // Returns an answer in place of the frame's for the n-th request (from 1).
    std::function<std::optional<Answer>(int n, uint8_t command, std::span<const uint8_t> req)> fault;
    int expected;
};

// Not accepted as an answer to any step tested here, not even to request 202 itself.
std::optional<Answer> refuse(uint8_t) { return Answer{202, {}, false}; }

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class IapFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(IapFailure, EndsWithTheStepsCode)
{
    const auto& c = GetParam();
    auto& t = loopbackWith({Generation::Old});
    int n = 0;
    t.frame().intercept = [&](uint8_t command, std::span<const uint8_t> req) { return c.fault(++n, command, req); };
    const Bytes img = image(c.size), header = validHeader();
    EXPECT_EQ(VZ_Iap(img.data(), unsigned(c.size), header.data()), c.expected);
    // The progress word ends on the same code as the return value, so a caller that only polls
    // learns which step failed.
    EXPECT_EQ(VZ_GetIapSta(), c.expected);
    EXPECT_EQ(t.frame().upgradesFinished, 0);
}

// An acknowledgement as the frame would send it: byte count, then sum, each 32 bits with the low
// byte first.
std::optional<Answer> ack(uint32_t count, uint32_t sum)
{
    Bytes a(8);
    for (int i = 0; i < 4; ++i) {
        a[size_t(i)] = uint8_t(count >> (8 * i));
        a[size_t(4 + i)] = uint8_t(sum >> (8 * i));
    }
    return Answer{180, a, false};
}

// Request 1 enters and chunks start at request 2, so for 800 bytes request 3 is the last chunk,
// which has its own code. An empty image still reaches the finish step.
const FailureCase kFailures[] = {
    {"EnterFails", 1000, [](int n, uint8_t c, auto) { return n == 1 ? refuse(c) : std::nullopt; }, VZ_E_IAP_ENTER},
    {"FirstOfThreeChunksFails", 1000, [](int n, uint8_t c, auto) { return n == 2 ? refuse(c) : std::nullopt; },
     VZ_E_IAP_CHUNK},
    {"LastChunkOf800Fails", 800, [](int n, uint8_t c, auto) { return n == 3 ? refuse(c) : std::nullopt; },
     VZ_E_IAP_LAST_CHUNK},
    {"CountDiffers", 1000, [](int n, uint8_t, auto) { return n == 2 ? ack(399, 0) : std::nullopt; }, VZ_E_IAP_COUNT},
    {"AcknowledgementTooShort", 1000,
     [](int n, uint8_t c, auto) { return n == 2 ? std::optional<Answer>(Answer{c, {0x90, 0x01}, false}) : std::nullopt; },
     VZ_E_IAP_COUNT},
    {"SumDiffers", 1000, [](int n, uint8_t, auto) { return n == 2 ? ack(400, 1) : std::nullopt; }, VZ_E_IAP_SUM},
    {"ReadInfoFails", 400, [](int, uint8_t c, auto) { return c == 201 ? refuse(c) : std::nullopt; },
     VZ_E_IAP_READ_INFO},
    {"WriteInfoFails", 400, [](int, uint8_t c, auto) { return c == 202 ? refuse(c) : std::nullopt; },
     VZ_E_IAP_WRITE_INFO},
    {"FinishFails", 0, [](int, uint8_t c, auto) { return c == 181 ? refuse(c) : std::nullopt; }, VZ_E_IAP_FINISH},
};

INSTANTIATE_TEST_SUITE_P(Quennet, IapFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QuennetIap, UnvalidatedHeaderSendsNothing)
{
    auto& t = loopbackWith({Generation::New});
    Bytes header = validHeader();
    header[124] = 0;
    header[125] = 0;
    const Bytes img = image(1000);
    EXPECT_EQ(VZ_Iap(img.data(), 1000, header.data()), VZ_E_IAP_HEADER);
    // Unlike the failing steps, a refused header leaves 0 in the progress word; the code is only
    // in the return value.
    EXPECT_EQ(VZ_GetIapSta(), 0);
    EXPECT_TRUE(t.frame().log.empty());
}

} // namespace
