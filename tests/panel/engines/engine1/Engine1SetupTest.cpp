/*
 * Checks what Init builds from a scan pattern, which patterns and buffer sizes it refuses, and how
 * Feed takes over a frame's time and status. Tests alter the pattern's bytes before Init, because
 * Init reads them to build the views, zone cells and groups. Result 3 stands for an unrecognised
 * pattern, 5 for too small a work buffer and 4 for contents that break a rule. The later tests
 * call Init first and then work on the state it leaves behind.
 */
#include <gtest/gtest.h>

#include "Engine1Rig.h"

#include <functional>

using namespace engine1test;

TEST(Engine1Setup, TypicalPatternLoads)
{
    Rig r;
    ASSERT_EQ(r.Init(), 0);
    TouchEngine1State& st = r.St();
    EXPECT_EQ(st.beamCount, r.pattern.beams.size());
    EXPECT_EQ(st.frameDataLength, st.beamCount);
    EXPECT_EQ(st.pitch, 64);
    EXPECT_EQ(st.frameInterval, 10);
    // 5 x 5 zone cells: bits 2, 4, ... and a rectangle widened by 10a.
    ZoneCell* cells = st.arena->at(st.firstCell);
    ASSERT_NE(cells, nullptr);
    // Cell i owns bit i + 1, so bit 0 stays unused and the last of 25 cells has bit 25.
    EXPECT_EQ(cells[0].bit, 2u);
    EXPECT_EQ(cells[24].bit, 1u << 25);
    EXPECT_EQ(cells[0].x0, st.touchX - 640);
    EXPECT_EQ(cells[24].x1, st.touchX + st.touchWidth + 640);
    // Both buffers are prepared alike because Feed swaps them, and either one can become the
    // current frame.
    for (FrameBuffer* fb : {r.ctx.currentFrame, r.ctx.spareFrame}) {
        EXPECT_EQ(fb->marker, 123);
        EXPECT_EQ(fb->flags, 255);
        EXPECT_EQ(fb->length, st.beamCount);
    }
    // Every beam of a view starts not learned and in a view.
    for (uint32_t i = 0; i < st.beamCount; ++i)
        EXPECT_EQ(st.arena->at(st.firstBeamState)[i], beamstate::kNotLearned) << i;
    // Straight views: s = a, no half offset; the first X view is closed at both ends.
    ScanView* v = r.XView(0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, 1);
    EXPECT_EQ(v->s, 64);
    EXPECT_EQ(v->t, 0);
    EXPECT_EQ(v->startEdge, 1);
    EXPECT_EQ(v->endEdge, 1);
    EXPECT_EQ(v->beamCount, 16);
}

// One row per rule: a change to the built pattern (or buffer) and Init's result.
TEST(Engine1Setup, RefusedPatterns)
{
    struct Case {
        const char* what;
        std::function<void(Rig&)> change;
        uint8_t result;
        int32_t size = 46080;
    };
    // Returns a reference to a byte of section 3 past its 4-byte head, so that a case can
    // overwrite it in place.
    auto geo = [](Rig& r, int off) -> uint8_t& { return r.pattern.bytes[r.pattern.section3 + 4 + off]; };
    const std::vector<Case> cases = {
        {"version 2", [](Rig& r) { r.pattern.bytes[1] = 2; }, 3},
        {"section 3 tag", [](Rig& r) { r.pattern.bytes[r.pattern.section3] = 0xB1; }, 3},
        {"table marker", [&](Rig& r) { geo(r, 30) = 0; }, 3},
        {"work buffer of 60 bytes", [](Rig&) {}, 5, 60},
        {"work buffer too small for the views", [](Rig&) {}, 5, 2000},
        {"encoded view record", [](Rig& r) { r.pattern.bytes[r.pattern.viewPart + 4] = 0x80; }, 4},
        {"view beam count", [](Rig& r) { r.pattern.bytes[r.pattern.viewPart] ^= 1; }, 4},
        {"29 zone cells", [&](Rig& r) { geo(r, 28) = 29; geo(r, 29) = 1; }, 4},
        // 2 x 130 wraps to 4 as a byte; refused rather than carving 4 and writing 260.
        {"zone product above a byte", [&](Rig& r) { geo(r, 28) = 2; geo(r, 29) = 130; }, 4},
        {"node width 0", [&](Rig& r) { geo(r, 0) = 0; }, 4},
        {"pitch 1", [&](Rig& r) { geo(r, 1) = 1; }, 4},
        {"angle byte past the cosines", [&](Rig& r) { geo(r, 30 + 94 + 10) = 46; }, 4},
        {"cosine 0", [&](Rig& r) { geo(r, 30 + 2 + 2 * 45) = 0; geo(r, 30 + 3 + 2 * 45) = 0; }, 4},
        {"gain byte 0 above 8", [](Rig& r) { r.pattern.bytes[r.pattern.section2 + 4] = 9; }, 4},
        {"pattern total beyond the bytes", [](Rig& r) { r.pattern.bytes.resize(r.pattern.bytes.size() - 1); }, 4},
    };
    for (const Case& c : cases) {
        Rig r;
        c.change(r);
        // The pointers are taken after the change, since a case may resize the bytes. The rig's
        // own Init is not used because it would pass its own buffer and size.
        r.ctx.scanPattern = r.pattern.bytes.data();
        r.ctx.scanPatternLength = uint32_t(r.pattern.bytes.size());
        r.ctx.packedConfig = r.config.data();
        r.ctx.packedConfigLength = uint32_t(r.config.size());
        // The buffer holds at least 64 bytes even where a case announces 60, so Init is told the
        // smaller size while the memory behind it is larger. Using 32-bit words keeps the start
        // aligned.
        std::vector<uint32_t> buf(std::max<int32_t>(c.size, 64) / 4, 0x0F0F0F0Fu);
        EXPECT_EQ(TouchEngine1::Init(r.ctx, reinterpret_cast<uint8_t*>(buf.data()), c.size), c.result) << c.what;
    }
}

TEST(Engine1Setup, ZoneGridOfAByteProductIsNone)
{
    Rig r;
    // 16 * 16 = 256 is 0 as a byte, which means no zone grid rather than a refusal, so Init
    // succeeds and no cells are carved.
    r.pattern.bytes[r.pattern.section3 + 4 + 28] = 16;
    r.pattern.bytes[r.pattern.section3 + 4 + 29] = 16;
    ASSERT_EQ(r.Init(), 0);
    EXPECT_FALSE(r.St().firstCell);
    Rig r2;
    // 7 * 4 = 28 cells are accepted while 29 are refused above. The last cell, index 27, takes bit
    // 28.
    r2.pattern.bytes[r2.pattern.section3 + 4 + 28] = 7;
    r2.pattern.bytes[r2.pattern.section3 + 4 + 29] = 4;
    ASSERT_EQ(r2.Init(), 0);
    EXPECT_EQ(r2.St().arena->at(r2.St().firstCell)[27].bit, 1u << 28);
}

TEST(Engine1Setup, HalfStepViewCountsItsGroupOnce)
{
    beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Typical(1);
    spec.halfSteps = true;  // flags 2: every second entry continues the one before
    Rig r(spec);
    ASSERT_EQ(r.Init(), 0);
    ScanView* v = r.XView(0);
    EXPECT_EQ(v->flags, 2);
    // Half steps divide the pitch of 64: both t and s are 32, and o is a quarter of the pitch, 16.
    EXPECT_EQ(v->t, 32);
    EXPECT_EQ(v->s, 32);
    EXPECT_EQ(v->o, 16);
    // 16 entries: 8 beams with one continuation each count 8 + 8.
    EXPECT_EQ(v->beamCount, 16);

    // The same groups under flags 4 need two continuations each: refused.
    Rig r4(spec);
    // This byte holds the view's flags. It is changed in the pattern before Init, as the groups
    // are checked against it while the views are built.
    r4.pattern.bytes[r4.pattern.viewPart + 4] = 4;
    EXPECT_EQ(r4.Init(), 4);
}

TEST(Engine1Setup, VectorLength)
{
    Rig r;
    ASSERT_EQ(r.Init(), 0);
    const TouchEngine1State& st = r.St();
    const uint8_t* table = r.pattern.bytes.data() + st.cosineTable;
    // The table holds 16-bit values, low byte first, one per degree, so 45 degrees is at byte 2 *
    // 45 = 90.
    const int cos45 = table[90] | table[91] << 8;
    EXPECT_EQ(engine1::VectorLength(0, 0, st), 0);
    EXPECT_EQ(engine1::VectorLength(-7, 0, st), 7);
    // On the diagonal the length is the side divided by the cosine in 14-bit fixed point. With a
    // cosine near 11585 this is 98304 / 11585 = 8, rounded down from about 8.49.
    EXPECT_EQ(engine1::VectorLength(6, 6, st), (6 << 14) / cos45);
    // The angle is looked up in whole degrees, so the result may miss the exact 500 by a little.
    EXPECT_NEAR(engine1::VectorLength(300, -400, st), 500, 3);
}

TEST(Engine1Setup, FeedTakesIntervalAndStatus)
{
    Rig r;
    ASSERT_EQ(r.Init(), 0);
    beamsim::SynthFrame f;
    f.data.assign(r.St().beamCount, 200);
    // The status word is split: the high part becomes the device level 0x40000000, and the low
    // bits 2 and 4 become the zone bits 6.
    f.statusWord = 0x40000006u;
    f.timeStamp = 1000;  // 1000 ms after 0: too far, the interval stays
    r.Push(f);
    EXPECT_EQ(r.St().frameInterval, 10);
    EXPECT_EQ(r.St().deviceLevel, 0x40000000u);
    EXPECT_EQ(r.St().deviceZoneBits, 6u);
    // 1033 - 1000 = 33 is accepted, which shows that the stamp of 1000 was kept although its
    // interval was rejected; measured from 0 the step would again be too long.
    f.timeStamp = 1033;
    r.Push(f);
    EXPECT_EQ(r.St().frameInterval, 33);
    f.timeStamp = 500;  // counter wrap: interval kept, stamp taken
    r.Push(f);
    EXPECT_EQ(r.St().frameInterval, 33);
    EXPECT_EQ(r.St().lastTimeStamp, 500u);
    // Buffers swap on every Feed; the data pointer follows the current one.
    EXPECT_EQ(r.St().currentBeams, r.ctx.currentFrame->data);
}

TEST(Engine1Setup, GroupSelectorRule)
{
    struct Case {
        std::vector<uint8_t> gain1;  // of the first groups; the rest keep 4
        int result;
        uint8_t head;
        std::vector<uint8_t> mapped;
    };
    // The header byte holds the first distinct gain in its low half and the second in its high
    // half, and each group's gain becomes 0 or 1 to select one. For 4, 6, 4 that is 0x64 with 0,
    // 1, 0; for 7, 4, 7 it is 0x47. A single gain fills both halves, and a third distinct one
    // cannot be expressed, so Init returns 4.
    const Case cases[] = {
        {{}, 0, 0x44, {0, 0, 0}},
        {{4, 6}, 0, 0x64, {0, 1, 0}},
        {{7, 4, 7}, 0, 0x47, {0, 1, 0}},
        {{4, 5, 6}, 4, 0, {}},
    };
    for (const Case& c : cases) {
        Rig r;
        // Group records are 16 bytes apart after the section's 4-byte head, with this gain in
        // their second byte.
        for (size_t i = 0; i < c.gain1.size(); ++i)
            r.pattern.bytes[r.pattern.section2 + 4 + 16 * i + 1] = c.gain1[i];
        r.ctx.options = 0x10;
        ASSERT_EQ(r.Init(), c.result);
        // After a refusal there is no header or mapping to compare.
        if (c.result)
            continue;
        EXPECT_EQ(r.ctx.groupHeader[0], c.head);
        const auto* groups = static_cast<const ScanGroup*>(r.ctx.scanGroups);
        for (size_t i = 0; i < c.mapped.size(); ++i)
            EXPECT_EQ(groups[i].gain1, c.mapped[i]) << i;
    }
}
