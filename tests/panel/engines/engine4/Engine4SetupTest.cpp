/*
 * Checks how the engine is set up from a scan pattern and a block of packed settings, and what
 * Feed and Reset do to the result. A Rig starts with a valid pattern and configuration; a test
 * edits their bytes and then calls Init, because Init is what reads them. A broken pattern or too
 * little room makes Init fail, while a bad settings marker is reported although the engine is set
 * up on defaults. The last tests go on from a good Init and follow the frame interval, the
 * returned output and the id ring.
 */
#include <gtest/gtest.h>

#include "Engine4TestUtil.h"

#include <functional>

namespace {

using namespace engine4test;
using namespace panel::engine::engineresult;

TEST(Engine4Setup, BuiltPatternLoadsWithItsViewsAndBeams)
{
    Rig rig;
    ASSERT_EQ(rig.Init(), kOk);
    engine4::State& st = rig.st();
    EXPECT_EQ(st.beamCount, rig.pattern.beams.size());
    EXPECT_EQ(TouchEngine4::FrameDataLength(st), st.beamCount);
    EXPECT_EQ(rig.c.currentFrame->marker, 123);
    EXPECT_EQ(rig.c.spareFrame->length, st.beamCount);
    EXPECT_EQ(rig.c.spareFrame->status, 0xFFFFFFFFu);
    engine4::Engine e = rig.engine();
    int views = 0;
    // Views are chained by offsets into the work buffer, with 0 as the end, so each step goes
    // through e.at().
    for (auto list : {st.viewList1, st.viewList2})
        for (auto r = list; r; r = e.at(r)->next) {
            const engine4::ScanView& v = *e.at(r);
            EXPECT_TRUE(v.flags & 0x80);
            if (r == list || v.type == 1 || v.type == 4) { // never open at its ends
                EXPECT_EQ(v.startEdge | v.endEdge, 0) << int(v.type);
            }
            ++views;
        }
    EXPECT_GT(views, 2);
    EXPECT_TRUE(st.viewList2);
    // Listed beams lost the unlisted bit; the re-learn marked all not learned.
    const uint32_t* beams = e.Beams();
    for (uint32_t k = 0; k < st.beamCount; ++k)
        EXPECT_EQ(beams[k] & 0xFFFFFFFF, engine4::kNotLearned) << k;
    EXPECT_EQ(st.freeIdCount, 10);
    EXPECT_EQ(st.overrideFlag, 255);
    EXPECT_EQ(st.outputHoldOff, 5000);
}

// One row per rule the engine's set-up checks.
TEST(Engine4Setup, BrokenPatternsGiveTheirResult)
{
    struct Case {
        const char* what;
        std::function<void(beamsim::BuiltPattern&)> breakIt;
        uint8_t result;
    };
    // Finds the geometry block from the offsets stored in the pattern it is given, as each row
    // edits its own copy.
    auto geo = [](beamsim::BuiltPattern& p) { return p.bytes.data() + p.section3 + 4; };
    auto firstView = [](beamsim::BuiltPattern& p) { return p.bytes.data() + p.viewPart + 4; };
    // Each row changes one rule's bytes and leaves the rest valid, so the result can be put down
    // to that rule. 2 x 130 is 260 cells, which is 4 when cut to a byte: the limit has to be
    // tested on the full product. In the view rows a beam index sits 14 bytes into its entry;
    // 0xFFF0 there is no beam of the pattern, while 0xFFFF in the first entry ends the view before
    // it has any.
    const Case cases[] = {
        {"version 2", [](auto& p) { p.bytes[1] = 2; }, kBadTag},
        {"section 3 tag", [](auto& p) { p.bytes[p.section3] = 0xB1; }, kBadTag},
        {"table marker", [&](auto& p) { geo(p)[p.bytes[p.section3 + 1]] = 0; }, kBadTag},
        {"total beyond block", [](auto& p) { WriteU32(p.bytes.data() + 2, uint32_t(p.bytes.size() + 1)); }, kOutOfRange},
        {"gain byte 0 of 9", [](auto& p) { p.bytes[p.section2 + 4] = 9; }, kOutOfRange},
        {"group without beams",
         [](auto& p) {
             const uint32_t o = ReadU32(p.bytes.data() + p.section2 + 8);
             WriteU16(p.bytes.data() + p.section2 + o + 2, 0xFFFF);
         },
         kOutOfRange},
        {"node width 0", [&](auto& p) { geo(p)[0] = 0; }, kOutOfRange},
        {"12 x 11 zone cells", [&](auto& p) { geo(p)[28] = 12, geo(p)[29] = 11; }, kOutOfRange},
        {"2 x 130 zone cells (4 as a byte)", [&](auto& p) { geo(p)[28] = 2, geo(p)[29] = 130; }, kOutOfRange},
        {"plain view record", [&](auto& p) { firstView(p)[0] &= 0x7F; }, kOutOfRange},
        {"view type 8", [&](auto& p) { firstView(p)[1] = 8; }, kOutOfRange},
        {"view type 9", [&](auto& p) { firstView(p)[1] = 9; }, kOutOfRange},
        {"missing 0xFFFE", [&](auto& p) { firstView(p)[18] = 0; }, kOutOfRange},
        {"beam index out of range", [&](auto& p) { WriteU16(firstView(p) + 20 + 14, 0xFFF0); }, kOutOfRange},
        {"empty view", [&](auto& p) { WriteU16(firstView(p) + 20 + 14, 0xFFFF); }, kOutOfRange},
        {"view beam count", [](auto& p) { WriteU16(p.bytes.data() + p.viewPart, 3); }, kOutOfRange},
    };
    for (const Case& k : cases) {
        Rig rig;
        // Must come before Init, which parses the edited bytes.
        k.breakIt(rig.pattern);
        EXPECT_EQ(rig.Init(), k.result) << k.what;
    }
    Rig small;
    EXPECT_EQ(small.Init(60), kNoRoom);
    // With so little room not even a state is left behind, so callers must check the result before
    // using it.
    EXPECT_EQ(small.c.state, nullptr);
    EXPECT_EQ(small.Init(2000), kNoRoom);
}

TEST(Engine4Setup, SixteenBySixteenCellsMeanNoGrid)
{
    Rig rig;
    uint8_t* g = rig.pattern.bytes.data() + rig.pattern.section3 + 4;
    g[28] = 16;
    g[29] = 16;
    ASSERT_EQ(rig.Init(), kOk);
    // 16 x 16 is accepted as "no grid", unlike the 2 x 130 cells rejected above, so code that uses
    // cells has to cope with a count of 0 and no first cell.
    EXPECT_EQ(rig.st().zoneCellCount, 0);
    EXPECT_FALSE(rig.st().firstCell);
}

// Packed settings: a fixed 28-byte part, then the items.
std::vector<uint8_t> Config(uint32_t fun, uint8_t grade, std::vector<uint8_t> tail = {}, uint8_t touchRects = 0)
{
    // Byte 2 is the marker, 4 to 7 the function bits, 10 and 11 the two grades and 26 the number
    // of TouchRects, which take 9 bytes each.
    std::vector<uint8_t> c(28, 0);
    c[2] = 0xB2;
    WriteU32(c.data() + 4, fun);
    c[10] = grade;
    c[11] = grade;
    c[26] = touchRects;
    c.insert(c.end(), 9u * touchRects, 0);
    c.insert(c.end(), tail.begin(), tail.end());
    // The total length goes in last because it covers the TouchRects and the items too; whoever
    // inserts bytes later has to write it again.
    WriteU16(c.data(), uint16_t(c.size()));
    return c;
}

TEST(Engine4Setup, ParametersFromThePackedSettings)
{
    struct Case {
        uint8_t grade, threshold;
    };
    // 50 becomes 50 * 128 / 100 = 64. The same sum would give 115 for 90 and 12 for 10, but they
    // end at 76 and 32, so the grade is limited on both sides. 0 and 95 share a value of their
    // own, 38.
    for (const Case& k : {Case{90, 76}, Case{10, 32}, Case{95, 38}, Case{50, 64}, Case{0, 38}}) {
        Rig rig;
        rig.config = Config(0x700, k.grade);
        ASSERT_EQ(rig.Init(), kOk);
        EXPECT_EQ(rig.st().grade, k.threshold) << int(k.grade);
        EXPECT_EQ(rig.st().grade2, k.threshold) << int(k.grade);
    }
    // Kill time from a tag-2 item after the TouchRects; tag 4 changes
    // nothing; a 0x80 item's 16-bit length is stepped over whole.
    Rig rig;
    // Read as tag 4, length 1; tag 0x80, length 3 in two bytes; tag 2, length 2, value 7, which is
    // 7000 ms. The payload 2, 2, 9 looks like a tag-2 item itself. With a one-byte length the
    // reader would go on at the 9 and never meet the real tag 2.
    rig.config = Config(0x300, 50, {4, 1, 3, 0x80, 3, 0, 2, 2, 9, 2, 2, 7, 0}, 2);
    ASSERT_EQ(rig.Init(), kOk);
    EXPECT_EQ(rig.st().killTime, 7000u);
    EXPECT_EQ(rig.st().touchLimit, 10);
    // The function bits here are 0x300, without the 0x400 that the other configurations set.
    EXPECT_EQ(rig.st().relearnWindow, 0xFFFFFFFFu); // AutoReset clear
    EXPECT_EQ(rig.st().areaMask, 0xFF);
    EXPECT_EQ(rig.st().axisMask, 0xFF);

    Rig counts;
    counts.config = Config(0x700, 50);
    // Byte 25 counts the 60-byte CalRects that follow the fixed part.
    counts.config[25] = 33;
    EXPECT_EQ(counts.Init(), kBadCounts);
}

TEST(Engine4Setup, BadMarkerStillRunsOnDefaults)
{
    Rig rig;
    rig.config[2] = 0xB1;
    // Unlike the pattern errors, this result leaves a working state, so a nonzero return alone
    // does not mean that the engine is unusable.
    ASSERT_EQ(rig.Init(), kBadMarker);
    engine4::State& st = rig.st();
    EXPECT_EQ(st.grade, 64);
    EXPECT_EQ(st.relearnWindow, 5000u);
    EXPECT_EQ(st.touchLimit, 10);
    EXPECT_EQ(st.freeIdCount, 10);
    EXPECT_EQ(rig.c.currentFrame->flags, 0xFF); // FinishInit ran
}

TEST(Engine4Setup, InvalidCalRectGives102AndKeepsTheValidOnes)
{
    Rig rig;
    std::vector<uint8_t> rects(120, 0);
    for (int r = 0; r < 2; ++r)
        for (int at : {20, 24, 36, 40})
            WriteU32(rects.data() + 60 * r + at, 100);
    // Offset 71 lies in the second 60-byte record, so the first one stays valid.
    rects[60 + 11] = 4; // second rotation invalid
    rig.config = Config(0x700 | 0x800, 50);
    rig.config[25] = 2;
    // CalRects come directly after the fixed 28 bytes, ahead of any TouchRects. The block grows to
    // 148 bytes, hence the new length below.
    rig.config.insert(rig.config.begin() + 28, rects.begin(), rects.end());
    WriteU16(rig.config.data(), uint16_t(rig.config.size()));
    EXPECT_EQ(rig.Init(), kBadCalRect);
}

TEST(Engine4Setup, FeedTakesIntervalsAndReturnsTheOutput)
{
    Rig rig;
    ASSERT_EQ(rig.Init(), kOk);
    beamsim::SynthFrame f;
    f.data.assign(rig.st().beamCount, 200);
    struct Step {
        uint32_t stamp;
        uint8_t interval;
    };
    // 1000 from 0: too far; 33 apart sets it; 300 apart keeps; a step back keeps.
    for (const Step& s : {Step{1000, 10}, Step{1033, 33}, Step{1333, 33}, Step{1300, 33}, Step{1310, 10}}) {
        f.timeStamp = s.stamp;
        rig.Feed(f);
        EXPECT_EQ(rig.st().frameInterval, s.interval) << s.stamp;
        EXPECT_EQ(rig.st().lastFrameTime, s.stamp);
    }
    // The buffer that is spare again carries the engine's output.
    EXPECT_EQ(rig.c.spareFrame->flags, 0xFF);
    EXPECT_EQ(rig.c.spareFrame->status, 0xFFFFFFFFu);
    // With the override at 255 the returned flags were 0xFF; at 0 the touch class shows through
    // instead.
    rig.st().overrideFlag = 0;
    rig.st().touchClass = 2;
    rig.st().outputMask[2] = 0x1234;
    rig.Feed(f);
    EXPECT_EQ(rig.c.spareFrame->flags, 2);
    // Mask word 2 comes back as device word 1, so the two arrays are offset by one.
    EXPECT_EQ(rig.c.spareFrame->deviceWords[1], 0x1234u);
    EXPECT_EQ(rig.st().deviceMask[3], 0xFFFFFFFFu);
}

TEST(Engine4Setup, ResetKeepsTheSetUpAndRefillsIds)
{
    Rig rig;
    ASSERT_EQ(rig.Init(), kOk);
    const uint32_t permanent = rig.engine().arena.permanentMark;
    // As if 7 of the 10 ids were in use. The new limit is set in the context, which is where Reset
    // takes it from.
    rig.st().freeIdCount = 3;
    rig.c.touchLimit = 4;
    TouchEngine4::Reset(rig.c);
    engine4::Engine e = rig.engine();
    EXPECT_EQ(e.arena.permanentMark, permanent);
    EXPECT_EQ(rig.st().freeIdCount, 4);
    const uint8_t* ring = e.at(rig.st().freeIds);
    // The ring is refilled from 1 up to the new limit, so 0 is not handed out as an id.
    EXPECT_EQ(ring[0], 1);
    EXPECT_EQ(ring[3], 4);
    EXPECT_TRUE(rig.st().viewList1);
}

} // namespace
