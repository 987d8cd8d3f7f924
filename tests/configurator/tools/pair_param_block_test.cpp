// Pair parameter blocks: the repair variants' defaults and per-field rules,
// the check and its trace, the closing sums.

#include <gtest/gtest.h>

#include <array>

#include "PairParamBlock.h"

using namespace korvane::tools;

namespace {

using Block = std::array<uint8_t, PairBlockSize>;
using OldBlock = std::array<uint8_t, OldPairBlockSize>;

// Starts from a block whose magic is wrong, lets the repair fill in its default set, and uses the
// result as a valid base that the tests damage one field at a time. The repair variants differ in
// which fields they touch, in their defaults and in whether they stop at the first fault. Both
// block kinds end in a 16-bit sum of the bytes before it, which a completed repair renews. The
// check judges a new block without changing it, so it needs a current sum, while a repair accepts
// a stale one.
Block DefaultBlock()
{
    Block b{};
    RepairPairParams(b, RepairVariant::TubeCount);
    return b;
}

OldBlock DefaultOldBlock()
{
    OldBlock b{};
    RepairOldPairParams(b, RepairVariant::TubeCount);
    return b;
}

uint16_t Sum(std::span<const uint8_t> b, size_t n)
{
    unsigned s = 0;
    for (size_t i = 0; i < n; ++i)
        s += b[i];
    // The cast loses nothing for these blocks: the longer run is 198 bytes, at most 198 * 255 =
    // 50490.
    return uint16_t(s);
}

} // namespace

TEST(PairParamBlock, DefaultNewBlockFromWrongMagic)
{
    const Block b = DefaultBlock();
    const std::pair<size_t, uint8_t> bytes[] = {
        {0, 0xAE}, {1, 1},   {4, 64},   {5, 64},   {6, 3},    {7, 2},   {8, 48},  {9, 34},  {10, 24},
        {11, 48},  {12, 48}, {13, 48},  {14, 0},   {15, 3},   {16, 0},  {20, 42}, {21, 24}, {22, 48},
        {25, 48},  {26, 4},  {27, 0},   {32, 50},  {33, 90},  {42, 90}, {43, 90}, {69, 1},  {70, 128},
        {71, 48},  {77, 48}, {78, 65},  {79, 95},  {80, 110}, {44, 0},  {45, 0},  {81, 0},  {125, 0},
    };
    for (auto [o, v] : bytes)
        EXPECT_EQ(b[o], v) << "byte " << o;
    // Words are stored low byte first: 0x08D3 at offset 46 is 0xD3 followed by 0x08.
    const std::pair<size_t, uint16_t> words[] = {
        {2, 55},     {34, 9},   {36, 9},   {38, 9},    {40, 9},    {46, 0x08D3}, {48, 0x1000},
        {50, 1},     {52, 100}, {54, 100}, {56, 40},   {58, 100},  {61, 4096},   {63, 2048},
        {65, 4096},  {67, 2048},
    };
    for (auto [o, v] : words)
        EXPECT_EQ(Get16(b, o), v) << "word " << o;
    EXPECT_EQ(Get16(b, 126), Sum(b, 126));
    std::string trace;
    EXPECT_EQ(CheckPairParamBlock(b, trace), 0);
    EXPECT_EQ(trace, "SUPF\r\n");
    // The trace is for developers: a normal run prints nothing.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(CheckPairParamBlock(b), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PairParamBlock, TubeCountRepairOfSingleFields)
{
    // Each case changes a fresh valid block, so a fault in one field cannot hide behind another.
    // Some repairs reset a whole group: vendor 0xFFFF also replaces the valid second id 0x1234
    // with 0x1000. A field's repair value can differ from the default set: screen size 300 becomes
    // 65, while a block with wrong magic gets 55.
    struct Case {
        const char* what;
        std::vector<std::pair<size_t, uint8_t>> set;
        std::vector<std::pair<size_t, uint8_t>> want;
    } cases[] = {
        {"no boards", {{6, 0}, {7, 0}}, {{6, 1}, {7, 1}}},
        {"too many X boards resets both", {{6, 25}, {7, 3}}, {{6, 1}, {7, 1}}},
        {"vendor 0xFFFF resets both ids", {{46, 0xFF}, {47, 0xFF}, {48, 0x34}, {49, 0x12}},
         {{46, 0xD3}, {47, 0x08}, {48, 0x00}, {49, 0x10}}},
        {"pen mode 0x1001 resets A-D too", {{50, 0x01}, {51, 0x10}, {52, 7}, {56, 9}},
         {{50, 1}, {51, 0}, {52, 100}, {56, 40}}},
        {"width not below pitch", {{32, 90}, {33, 90}}, {{32, 50}, {33, 90}}},
        {"edge amplitude 0 and 250, start 0 and 201", {{71, 0}, {73, 250}, {74, 0}, {76, 201}},
         {{71, 48}, {73, 48}, {74, 128}, {76, 128}}},
        {"scan timing", {{78, 10}, {79, 201}, {80, 19}}, {{78, 65}, {79, 95}, {80, 110}}},
        {"sparse above 32", {{1, 33}}, {{1, 0}}},
        {"sparse 32 stays", {{1, 32}}, {{1, 32}}},
        {"tube count and tail of an unused board", {{13, 0}, {19, 61}}, {{13, 48}, {19, 8}}},
        {"screen size 300", {{2, 0x2C}, {3, 0x01}}, {{2, 65}, {3, 0}}},
        {"angle 151", {{42, 151}}, {{42, 90}}},
        {"scale 99", {{61, 99}, {62, 0}}, {{61, 0x00}, {62, 0x10}}},
    };
    for (const auto& c : cases) {
        Block b = DefaultBlock();
        for (auto [o, v] : c.set)
            b[o] = v;
        RepairPairParams(b, RepairVariant::TubeCount);
        for (auto [o, v] : c.want)
            EXPECT_EQ(b[o], v) << c.what << ", byte " << o;
        EXPECT_EQ(Get16(b, 126), Sum(b, 126)) << c.what;
    }
}

TEST(PairParamBlock, FactoryVariant)
{
    Block b{};
    // Wrong magic makes this variant clear the block before repairing it, so this 3 is lost. The
    // second block below has valid magic and keeps the same value.
    b[78] = 3;
    RepairPairParams(b, RepairVariant::Factory);
    EXPECT_EQ(b[0], 0xAE);
    EXPECT_EQ(b[1], 0);              // no default set: cleared
    EXPECT_EQ(b[4], 20);             // touch points repaired to 20
    EXPECT_EQ(b[5], 20);
    EXPECT_EQ(b[78], 0);             // scan timing left alone (cleared with the rest)
    EXPECT_EQ(Get16(b, 2), 55);      // screen size default 55
    EXPECT_EQ(Get16(b, 50), 0);      // pen fields not repaired
    EXPECT_EQ(Get16(b, 36), 9);
    EXPECT_EQ(Get16(b, 126), Sum(b, 126));

    Block keep = DefaultBlock();
    keep[78] = 3;
    keep[4] = 65;
    RepairPairParams(keep, RepairVariant::Factory);
    EXPECT_EQ(keep[78], 3);
    EXPECT_EQ(keep[4], 20);
}

TEST(PairParamBlock, PenWidthVariantRefusesStepByStep)
{
    Block b{};
    int refusals = 0;
    // A call that had to change something returns -1, and the next call goes on from there. The
    // limit of 10 ends the loop if a repair never settles.
    while (RepairPairParams(b, RepairVariant::PenWidth) == -1 && refusals < 10)
        ++refusals;
    // Magic, the four corners one at a time, then width and pitch.
    EXPECT_EQ(refusals, 6);
    EXPECT_EQ(b[1], 0); // the pen-width default set keeps sparse mode 0
    EXPECT_EQ(Get16(b, 126), Sum(b, 126));

    // A refusal does not store the sum.
    Block bad = DefaultBlock();
    bad[6] = 0;
    bad[7] = 0;
    // The refusal changes the board count but leaves the old sum in place, so the block does not
    // pass as finished until a later call completes.
    const uint16_t before = Get16(bad, 126);
    EXPECT_EQ(RepairPairParams(bad, RepairVariant::PenWidth), -1);
    EXPECT_EQ(bad[6], 1);
    EXPECT_EQ(Get16(bad, 126), before);

    // Scan timing is neither repaired nor checked by this variant.
    Block timing = DefaultBlock();
    timing[78] = 1;
    EXPECT_EQ(RepairPairParams(timing, RepairVariant::PenWidth), 0);
    EXPECT_EQ(timing[78], 1);
}

TEST(PairParamBlock, CheckResultsAndTrace)
{
    std::string trace;
    Block b = DefaultBlock();
    b[6] = 20; // the repair accepts up to 24 X boards, the check 15
    // The repair ends with -1 for a value it leaves alone, because its own limit is wider than the
    // check's. The empty trace tells this refusal from a sum mismatch, which writes "sumcheck".
    EXPECT_EQ(RepairPairParams(b, RepairVariant::TubeCount), -1);
    EXPECT_EQ(b[6], 20);
    EXPECT_EQ(CheckPairParamBlock(b, trace), -1);
    EXPECT_EQ(trace, "");

    for (auto [offset, code] : {std::pair{78, 214}, {79, 215}, {80, 216}}) {
        Block t = DefaultBlock();
        t[offset] = 201;
        // The changed byte makes the stored sum stale. Sealing renews it, so the timing field is
        // the one fault left and its own code comes back.
        SealPairBlock(t);
        EXPECT_EQ(CheckPairParamBlock(t, trace), code);
    }
    Block s = DefaultBlock();
    s[126] ^= 1;
    EXPECT_EQ(CheckPairParamBlock(s, trace), -1);
    EXPECT_EQ(trace, "sumcheck");
}

TEST(PairParamBlock, OldBlockRepair)
{
    const OldBlock d = DefaultOldBlock();
    EXPECT_EQ(d[0], 0xAA);
    EXPECT_EQ(d[178], 1);
    EXPECT_EQ(d[1], 65);
    EXPECT_EQ(d[2], 5);
    EXPECT_EQ(d[5], 3);
    EXPECT_EQ(d[6], 2);
    EXPECT_EQ(d[3], 40);
    EXPECT_EQ(d[60], 30);
    EXPECT_EQ(d[7], 64);
    EXPECT_EQ(d[195], 64); // X board 24 in the second run
    EXPECT_EQ(d[31], 64);
    EXPECT_EQ(d[196], 0);
    EXPECT_EQ(Get16(d, 43), 12);
    EXPECT_EQ(Get16(d, 48), 1000);
    EXPECT_EQ(Get16(d, 52), 0x08D3);
    EXPECT_EQ(Get16(d, 198), Sum(d, 198));

    // Old blocks keep sparse values from 5 to 31 and turn the others tried here into 0. The upper
    // end differs from new blocks, where 32 is kept.
    struct Case {
        uint8_t sparse, want;
    } sparse[] = {{4, 0}, {5, 5}, {33, 0}, {0, 0}, {31, 31}, {32, 0}};
    for (auto c : sparse) {
        OldBlock b = d;
        b[2] = c.sparse;
        RepairOldPairParams(b, RepairVariant::TubeCount);
        EXPECT_EQ(b[2], c.want) << int(c.sparse);
    }
    // Kind 1 is reset to 0 and bytes 65 to 168 are cleared with it; kinds 0 and 2 leave the area
    // alone. Byte 100 stands as a sample of the area, and byte 169 is the first one past it.
    for (auto [kind, kept] : {std::pair{1u, false}, {2u, true}, {0u, true}}) {
        OldBlock b = d;
        for (size_t i = 65; i < 169; ++i)
            b[i] = 0x77;
        b[61] = uint8_t(kind);
        RepairOldPairParams(b, RepairVariant::TubeCount);
        EXPECT_EQ(b[100], kept ? 0x77 : 0) << kind;
        EXPECT_EQ(b[61], kept ? kind : 0) << kind;
        EXPECT_EQ(b[169], d[169]) << kind; // axis bits are outside the area
    }

    // The same zeroed block gets other defaults here than from the tube-count variant: 55 instead
    // of 65 at byte 1, 20 instead of 40 at byte 3, and 9 instead of 12 at word 43.
    OldBlock f{};
    RepairOldPairParams(f, RepairVariant::Factory);
    EXPECT_EQ(f[1], 55);
    EXPECT_EQ(f[3], 20);
    EXPECT_EQ(f[60], 0);       // not set by the factory variant
    EXPECT_EQ(Get16(f, 43), 9);
    EXPECT_EQ(f[35], 0);       // corner distances not repaired
    EXPECT_EQ(Get16(f, 198), Sum(f, 198));
}
