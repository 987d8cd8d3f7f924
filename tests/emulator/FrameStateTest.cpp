// The emulated first-line frame's command state: defaults a program can
// show, and the frame-side rules of the multi-step commands.
#include <gtest/gtest.h>

#include "emulator/firstline/FrameState.h"

#include <cstring>
#include <numeric>
#include <string>

using emulator::firstline::Answer;
using emulator::firstline::FrameState;
using emulator::firstline::Generation;

namespace {

using Bytes = std::vector<uint8_t>;

// Puts the bytes together one at a time, so neither the alignment of `p` nor the byte order of the
// host matters.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// The top byte is widened to unsigned before the shift, as 0x80 or more moved up by 24 would not
// fit a signed int. The bytes 12 34 56 00 (hex) give 0x563412.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

Answer ask(FrameState& f, uint8_t command, Bytes request = {}) { return f.handle(command, request); }

// A block starts with its marker and ends with a little-endian checksum, the sum of all bytes
// before it modulo 65536. For 128 bytes that sums bytes 0 to 125 and compares with 126 and 127.
// `size` must be greater than 2.
bool pairBlockValid(const uint8_t* block, size_t size, uint8_t marker)
{
    const unsigned sum = std::accumulate(block, block + size - 2, 0u) & 0xFFFF;
    return block[0] == marker && le16(block + size - 2) == sum;
}

TEST(FrameState, DefaultsLookLikeARealFrame)
{
    FrameState old(Generation::Old, 21, "Touch p503");
    FrameState neu(Generation::New, 70, "Lindquay-70");

    EXPECT_TRUE(pairBlockValid(neu.control.data() + 20, 128, 0xAE));
    EXPECT_TRUE(pairBlockValid(old.oldControl.data() + 15, 200, 0xAA));
    neu.control[20 + 4] = 32; // touch points
    // Changing a byte inside the block makes its checksum stale, so it has to be sealed again
    // before it is valid.
    neu.sealPairBlocks();
    EXPECT_TRUE(pairBlockValid(neu.control.data() + 20, 128, 0xAE));

    EXPECT_EQ(le32(old.info.data() + 4), 18503u);
    EXPECT_EQ(le32(neu.info.data() + 4), 70u);
    EXPECT_EQ(le32(old.info.data() + 8), 2024u) << "an upgrade is on record";

    // Screen parameters agree with the pair block's boards and tubes.
    const Bytes s = old.screenParams();
    EXPECT_STREQ(reinterpret_cast<const char*>(s.data()), "Touch p503");
    EXPECT_EQ(le32(s.data() + 40), 65u);
    EXPECT_EQ(le32(s.data() + 52), 6u * 64);
    EXPECT_EQ(le32(s.data() + 56), 4u * 64);
    EXPECT_EQ(ask(old, 45, {7}).data.size(), 6u * 64);
    EXPECT_EQ(ask(neu, 45, {22, 200}).data.size(), 4u * 48);

    // The store holds a serial text of the factory form; bar 0 is in use.
    const std::string serial(reinterpret_cast<const char*>(neu.store.data()));
    // Must hold before the characters are indexed below. The text ends at the first zero byte of
    // the store.
    ASSERT_GE(serial.size(), 26u);
    EXPECT_EQ(serial[10], ' ');
    EXPECT_EQ(serial.find_first_not_of("0123456789", 11), std::string::npos);
    EXPECT_EQ(neu.hotKeyBars[0][0] & 0x04, 0x04);
    EXPECT_EQ(neu.hotKeyBars[1][0], 0xFF);
}

TEST(FrameState, IdentityFromTheManufacturerString)
{
    emulator::firstline::FrameConfig config;
    config.generation = Generation::Old;
    config.manufacturer = "Touch DEV2F";
    config.vendorId = 0x285F;
    const auto made = emulator::firstline::makeFrameState(config);
    // The cast to a reference throws if the factory returns another type, so the test fails
    // without touching a wrong object.
    const auto& state = dynamic_cast<const FrameState&>(*made);
    // The two characters after DEV are hexadecimal: 2F is 47, and 1A in the table below is 26.
    EXPECT_EQ(state.deviceType, 47);
    EXPECT_EQ(le16(state.oldControl.data() + 15 + 52), 0x285F) << "the pair block names the ids the frame enumerates with";
    EXPECT_TRUE(pairBlockValid(state.oldControl.data() + 15, 200, 0xAA));

    const std::pair<const char*, int> names[] = {
        {"Touch p503", 21}, {"Touch p303", 3}, {"Touch DEV1A", 26}, {"Lindquay-70", 70}, {"Lindquay-99", 0}, {"", 0}};
    for (const auto& [name, type] : names)
        EXPECT_EQ(FrameState::deviceTypeFromName(name, 0), type) << name;
    EXPECT_EQ(FrameState::modelIdFor(Generation::Old, 130), 11088u);
    EXPECT_EQ(FrameState::modelIdFor(Generation::Old, 26), 18910u);
    EXPECT_EQ(FrameState::modelIdFor(Generation::Old, 32), 19006u);
}

TEST(FrameState, CalibrationCommitsOnlyWhatTheCountDescribes)
{
    FrameState old(Generation::Old, 21, "Touch p503");
    const Bytes record(52, 9);
    // On an old frame an empty 198 begins, a 52-byte one adds a record and a single byte announces
    // the count and commits. Command 185 returns the number of records for 0xFF and otherwise the
    // record with that index.
    ask(old, 198);
    ask(old, 198, record);
    ask(old, 198, {2}); // one record sent, two announced
    EXPECT_TRUE(old.triangles.empty());
    EXPECT_EQ(ask(old, 185, {0xFF}).data, Bytes{0});

    ask(old, 198);
    ask(old, 198, record);
    ask(old, 198, {1});
    EXPECT_EQ(ask(old, 185, {0}).data, record);
    ask(old, 198); // begin alone clears
    EXPECT_TRUE(old.triangles.empty());

    FrameState neu(Generation::New, 70, "Lindquay-70");
    const uint8_t write = neu.constants.newCommands.setCalibration;
    const uint8_t read = neu.constants.newCommands.getCalibration;
    ask(neu, write);
    ask(neu, write, Bytes(36, 4));
    // Two little-endian 32-bit values, 44 and 1. Reading with 0xFF returns the same eight bytes.
    ask(neu, write, {44, 0, 0, 0, 1, 0, 0, 0});
    EXPECT_EQ(ask(neu, read, {0xFF}).data, (Bytes{44, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(ask(neu, read, {0}).data, Bytes(36, 4));
    // An old frame would have cleared its calibration on this empty 198. The new one answers with
    // no data and keeps its matrices.
    EXPECT_TRUE(ask(neu, 198).data.empty() && !neu.matrices.empty()) << "old commands do not reach a new frame";
}

TEST(FrameState, UpgradeNeedsUpgradeModeAndTheFinishMark)
{
    FrameState f(Generation::New, 70, "Lindquay-70");
    EXPECT_EQ(ask(f, 180, {1, 2, 3}).data, Bytes(8, 0)) << "outside upgrade mode nothing is taken";
    // An empty 180 enters upgrade mode; from then on 180 with data appends to the image.
    ask(f, 180);
    // The answer holds the running byte count and byte sum, each as 32 bits: 3 bytes with 1 + 2 +
    // 3 = 6. The next chunk makes it 4 bytes and 6 + 250 = 256, which is 0, 1, 0, 0.
    EXPECT_EQ(ask(f, 180, {1, 2, 3}).data, (Bytes{3, 0, 0, 0, 6, 0, 0, 0}));
    EXPECT_EQ(ask(f, 180, {250}).data, (Bytes{4, 0, 0, 0, 0, 1, 0, 0}));
    // The finish mark with its bytes swapped is not accepted and leaves the upgrade open, so the
    // right one can still complete it.
    ask(f, 181, {0x55, 0xAA});
    EXPECT_EQ(f.upgradesFinished, 0);
    const Answer done = ask(f, 181, {0xAA, 0x55});
    EXPECT_EQ(done.code, 181);
    EXPECT_EQ(f.upgradesFinished, 1);
    EXPECT_EQ(f.firmware, (Bytes{1, 2, 3, 250}));
    // Command 181 came back as its own code, but commands above 201 must not be echoed that way.
    EXPECT_LE(ask(f, 202).code, 201) << "answer codes stay within the valid range";
    EXPECT_LE(ask(f, 208, {1}).code, 201);
}

} // namespace

// The configuration window reads the version from the screen parameters, the
// upgrade dialog from the information block: one frame must say one version
// in both, also after an upgrade rewrote the information block.
TEST(FrameState, BothBlocksSayTheFirmwareVersion)
{
    for (const Generation gen : {Generation::Old, Generation::New}) {
        FrameState f(gen, gen == Generation::New ? 70 : 21, "frame");
        EXPECT_EQ(le32(f.screenParams().data() + 32), le32(f.info.data()));
        const uint8_t upgraded[4] = {0x12, 0x34, 0x56, 0x00};
        std::memcpy(f.info.data(), upgraded, 4);
        // screenParams() is asked again after the overwrite, so it has to take the version from
        // `info` on each call and not from a copy made at construction.
        EXPECT_EQ(le32(f.screenParams().data() + 32), 0x563412u);
    }
}
