// TouchEngine5 set-up: Init's refusals, the views it reads, parameters.
#include <gtest/gtest.h>

#include "Engine5Fixture.h"
#include "ScanPatternBuilder.h"
#include "panel/config/DeviceConfig.h"

#include <functional>

using namespace e5test;

namespace {

PatternSpec5 TwoViews()
{
    PatternSpec5 p;
    p.list1.push_back({0, 1, -400, -400, Entries(0, 8)});
    p.list2.push_back({0, 4, -300, -300, Entries(8, 6)});
    return p;
}

TEST(Engine5Init, BeamsimPatternLoads)
{
    auto built = beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Typical(5)).Build();
    Engine e(built.bytes);
    ASSERT_EQ(e.result, 0);
    EXPECT_EQ(e.S().beamCount, built.beams.size());
    EXPECT_EQ(e.S().frameDataBytes, 2 * built.beams.size());
    EXPECT_EQ(e.ctx.currentFrame->marker, 123);
    EXPECT_EQ(e.ctx.currentFrame->length, 2 * built.beams.size());
    EXPECT_EQ(e.ctx.spareFrame->flags, 0xFF);
    EXPECT_EQ(e.S().freeIdCount, 10);
    EXPECT_EQ(e.S().frameInterval, 10);
    // Every beam starts not learned; listed ones lose the unlisted bit.
    for (uint32_t k = 0; k < e.S().beamCount; ++k)
        EXPECT_EQ(e.Beams()[k].Word(), beamflag::kNotLearned) << k;
}

TEST(Engine5Init, RefusalTable)
{
    const std::vector<uint8_t> good = BuildPattern(TwoViews());
    const uint32_t o2 = ReadU32(good.data() + 14), l2 = ReadU32(good.data() + 18), o3 = ReadU32(good.data() + 22);
    const uint32_t views = o3 + 4 + 30 + 346;  // view part
    const uint32_t rec = views + 4;           // first view record
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        uint8_t result;
        int32_t size = 46080;
    };
    const Case cases[] = {
        {"version 2", [](auto& b) { b[1] = 2; }, 3},
        {"section 3 tag", [&](auto& b) { b[o3] = 0xB1; }, 3},
        {"table marker", [&](auto& b) { b[o3 + 34] = 0; }, 3},
        {"zero cosine", [&](auto& b) { WriteU16(b.data() + o3 + 36 + 2 * 45, 0); }, 4},
        {"angle byte past 45", [&](auto& b) { b[o3 + 34 + 94 + 251] = 46; }, 4},
        {"total past the copy", [](auto& b) { WriteU32(b.data() + 2, uint32_t(b.size() + 1)); }, 4},
        {"section 2 odd", [](auto& b) { WriteU32(b.data() + 18, ReadU32(b.data() + 18) - 1); }, 4},
        {"section 2 end word", [&](auto& b) { b[o2 + l2 - 1] = 0; }, 4},
        {"header shorter than 30", [&](auto& b) { b[o3 + 1] = 29; }, 4},
        {"table shorter than 346", [&](auto& b) { WriteU16(b.data() + o3 + 2, 345); }, 4},
        {"view beam count", [&](auto& b) { WriteU16(b.data() + views, 13); }, 4},
        {"view type 7", [&](auto& b) { b[rec + 1] = 7; }, 4},
        {"no 0xFFFE", [&](auto& b) { b[rec + 8] = 0; }, 4},
        {"step code 1", [&](auto& b) { b[rec + 11] |= 0x40; }, 4},
        {"beam index past n", [&](auto& b) { WriteU16(b.data() + rec + 10, 14); }, 4},
        {"node width 0", [&](auto& b) { b[o3 + 4] = 0; }, 4},
        {"buffer of 60", [](auto&) {}, 5, 60},
        {"buffer without room for the views", [](auto&) {}, 5, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b = good;
        c.change(b);
        Engine e(b, c.size);
        EXPECT_EQ(e.result, c.result);
    }
    Engine ok(good);
    EXPECT_EQ(ok.result, 0);
}

TEST(Engine5Init, ViewsPositionsAndEdgeFlags)
{
    PatternSpec5 p;
    // Type 1 and the first view of a list never get edge flags; a slanted
    // view inside the active area gets both.
    p.list1.push_back({0, 1, -600, -600, Entries(0, 4)});
    p.list1.push_back({0, 2, -400, -500, Entries(4, 4)});
    // Steps 2 and 3 move only one side: side 1 ends at -400 + 3 * 32.
    p.list1.push_back({0, 3, -600, -600, {8, uint16_t(9 | 2u << 14), uint16_t(10 | 3u << 14)}});
    p.list2.push_back({0, 5, -100, -100, Entries(11, 2)});
    Engine e(BuildPattern(p));
    ASSERT_EQ(e.result, 0);
    EXPECT_EQ(e.View(0, 0).startEdge, 1);
    EXPECT_EQ(e.View(0, 0).endEdge, 1);
    EXPECT_EQ(e.View(0, 1).startEdge, 2 | 0x40);
    EXPECT_EQ(e.View(0, 1).endEdge, 2 | 0x80);
    // -600 + 2 * 32 = -536 on side 1, -600 + 2 * 32 on side 2: both below 512.
    EXPECT_EQ(e.View(0, 2).startEdge, 3);
    EXPECT_EQ(e.View(0, 2).endEdge, 3 | 0x80);
    EXPECT_EQ(e.View(1, 0).startEdge, 5);  // first of its list
    EXPECT_EQ(e.View(0, 1).strip.e1Start.y, 420);
    EXPECT_EQ(e.View(1, 0).strip.dx1, -1120);
}

TEST(Engine5Init, MarkerBlockKeptOnlyWhenEveryOffsetNamesAnEntry)
{
    PatternSpec5 p = TwoViews();
    // Offsets in the view part: record 1 entries start at 4 + 10.
    p.tail = {0x53, 1, 1, 0, 0x03, 2};
    Put16(p.tail, 14);
    Put16(p.tail, 16);
    Engine good(BuildPattern(p));
    ASSERT_EQ(good.result, 0);
    EXPECT_NE(good.S().markerList, 0u);

    PatternSpec5 bad = p;
    bad.tail.resize(6);
    Put16(bad.tail, 14);
    Put16(bad.tail, 4000);  // past the block
    Engine e(BuildPattern(bad));
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.S().markerList, 0u);

    PatternSpec5 cut = p;
    cut.tail.resize(7);  // truncated
    Engine t(BuildPattern(cut));
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.S().markerList, 0u);

    // With ErrorLedGuess the table takes two bytes per record.
    Engine led(BuildPattern(p));
    led.config = Config(0x101F05 | 1u << 21);
    const uint32_t before = led.A().FreeBytes();
    led.ctx.packedConfig = led.config.data();
    EXPECT_EQ(TouchEngine5::LoadParams(led.ctx), 0);
    EXPECT_EQ(before - led.A().FreeBytes(), 4u);  // 2 bytes, rounded up to 4
}

TEST(Engine5Params, Mappings)
{
    struct Case {
        uint8_t at, value;
        std::function<int(const TouchEngine5State&)> read;
        int expected;
    };
    auto ex = [](const TouchEngine5State& s) { return int(s.shadowThreshold); };
    auto gr = [](const TouchEngine5State& s) { return int(s.gradeThreshold); };
    auto sm = [](const TouchEngine5State& s) { return int(s.smoothing); };
    const Case cases[] = {
        {11, 50, ex, 64}, {11, 90, ex, 76}, {11, 5, ex, 38}, {11, 10, ex, 32},
        {10, 90, gr, 89}, {10, 0, gr, 51}, {10, 89, gr, 113},
        {24, 8, sm, 1}, {24, 0, sm, 0}, {24, 255, sm, 6}, {24, 7, sm, 1}, {24, 1, sm, 7},
    };
    Engine e(BuildPattern(TwoViews()));
    for (const Case& c : cases) {
        e.config = Config();
        e.config[c.at] = c.value;
        e.ctx.packedConfig = e.config.data();
        ASSERT_EQ(TouchEngine5::LoadParams(e.ctx), 0);
        EXPECT_EQ(c.read(e.S()), c.expected) << int(c.at) << " = " << int(c.value);
    }
}

TEST(Engine5Params, ResultsAndRecords)
{
    Engine e(BuildPattern(TwoViews()));
    auto load = [&](std::vector<uint8_t> cfg) {
        e.config = std::move(cfg);
        e.ctx.packedConfig = e.config.data();
        e.ctx.packedConfigLength = uint32_t(e.config.size());
        return TouchEngine5::LoadParams(e.ctx);
    };
    std::vector<uint8_t> c = Config();
    c[2] = 0xB3;
    EXPECT_EQ(load(c), 101);
    // The ring is there even so, and the defaults hold.
    EXPECT_EQ(e.S().freeIdCount, 10);
    EXPECT_EQ(e.S().gradeThreshold, 64);

    c = Config();
    c[25] = 33;
    EXPECT_EQ(load(c), 103);

    // TouchRects as the settings program packs them (Left, Right, Top,
    // Bottom, MaxContacts): a rectangle with Left = Right is dropped, the
    // full area is kept; the kill-time item follows them.
    panel::DeviceConfig dc;
    panel::SetConfigDefaults('H', dc);
    dc.TouchRectCount = 3;
    dc.TouchRects[0] = {3, 3, 0, 9, 1};
    dc.TouchRects[1] = {0, 0x7FFF, 0, 0x7FFF, 10};
    dc.TouchRects[2] = {-1, 5, 9, 0, 1};  // Top below Bottom: dropped
    dc.DeadContactsKillTime = 7;
    EXPECT_EQ(load(panel::PackConfig(dc)), 0);
    EXPECT_EQ(e.S().touchRectCount, 1);
    EXPECT_EQ(e.S().deadKillTime, 7000u);

    // An invalid CalRect with CalCoord set: 102, the rest still applied.
    c = Config(0x101F05 | 1u << 11);
    c[25] = 1;
    c.resize(28 + 60, 0);
    c.insert(c.end(), {2, 2, 3, 0});
    WriteU16(c.data(), uint16_t(c.size()));
    EXPECT_EQ(load(c), 102);
    EXPECT_EQ(e.S().deadKillTime, 3000u);

    // Sizes: a = 32, d = 40: 5 mm is 40 units, scaled once more: 320.
    c = Config(0x001F05);  // Palm (bit 20) clear
    WriteU16(c.data() + 14, 5);
    WriteU16(c.data() + 12, 20);
    EXPECT_EQ(load(c), 0);
    EXPECT_EQ(e.S().smallestArea, 320);
    EXPECT_EQ(e.S().idMinArea, 320 + 1024);
    EXPECT_EQ(e.S().largestArea, 1280u);
    EXPECT_EQ(e.S().idMaxArea, 640u);  // not above 2a^2: half of it
    EXPECT_EQ(e.S().autoRelearn, 5000u);  // AutoReset (bit 10) is set in the defaults
}

} // namespace
