/*
 * Builds engine 6 from synthetic pattern and configuration bytes and checks the state this leaves
 * behind. Tests start from a Spec, which MakePattern turns into pattern bytes; an Engine then runs
 * its set-up on these and on a configuration record, and keeps the outcome in its result. The
 * helpers in the middle append optional records to a basic configuration and patch single bytes to
 * provoke a chosen result code. The last test goes on to Feed, which swaps the two frame buffers
 * that set-up prepared. Set-up thus has to succeed before state, views or buffers mean anything,
 * which is why some tests assert result 0 first.
 */
#include <gtest/gtest.h>

#include "Engine6Pattern.h"

#include <functional>

using namespace engine6test;
using namespace panel::engine;
using panel::engine::engine6::U16;

namespace {

TEST(Engine6Init, ValidPatternSetsUpViewsBeamsAndFrames) {
    Spec spec;
    spec.views = {{1, 1, 0, 1}, {1, 2, 1, 2}, {1, 3, -1, 4}, {2, 4, 0, 8}};
    Engine e(MakePattern(spec).bytes);
    ASSERT_EQ(e.result, 0);
    auto& s = e.state();
    // One term for each view, in the order of the spec: the views whose third value is 1 or -1
    // have one beam fewer than the 20 of the first.
    EXPECT_EQ(s.beamCount, 20 + 19 + 19 + 12);
    EXPECT_EQ(s.bufferBeams, s.beamCount);
    // The last view of a list contributes nothing.
    EXPECT_EQ(s.viewsInX, 3);
    EXPECT_EQ(s.viewsInY, 0);
    EXPECT_EQ(s.edgeBandX0, 200);
    EXPECT_EQ(s.halfPitch, 5);
    // The comparison is with the whole word, so a fresh beam must carry no baseline and no other
    // flag besides kNotLearned.
    for (uint32_t i = 0; i < s.beamCount; ++i)
        EXPECT_EQ(e.words()[i], engine6::kNotLearned) << i;
    // Both buffers are checked because they trade places on every Feed: whatever holds for the
    // first current one must hold for the spare too.
    for (FrameBuffer* f : {e.ctx.currentFrame, e.ctx.spareFrame}) {
        EXPECT_EQ(f->marker, 123);
        EXPECT_EQ(f->length, s.beamCount);
        EXPECT_EQ(f->flags, 0xFF);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(f) % 4, 0u);
    }
    // The slanted views' open ends: type 2 second in its list starts inside.
    EXPECT_EQ(e.view(true, 0)->startEdge, 1);
    EXPECT_EQ(e.view(true, 1)->startEdge, 2 | 0x40);  // its first band starts at 10 on side B
    EXPECT_EQ(e.view(true, 1)->endEdge, 2 | 0x80);  // its last band ends before activeX1 on side A
    EXPECT_EQ(e.view(true, 2)->startEdge, 3 | 0x40);
}

TEST(Engine6Init, RefusalsTable) {
    // The spec hook runs before the bytes are built, so lengths and offsets follow the change; the
    // edit hook patches the finished bytes and so can make them contradict each other. A size is
    // the memory given to the engine, not the pattern's length.
    struct Case {
        const char* name;
        std::function<void(Spec&)> spec;
        std::function<void(Pattern&)> edit;
        int32_t size;
        uint8_t expect;
    };
    // Rows marked 3 hit a version, tag or marker byte, rows marked 4 a length, count or range, and
    // rows marked 5 run out of memory. The zone rows sit on the limit: 16 · 8 = 128 cells pass, 43
    // · 3 = 129 do not, and 16 · 16 = 256 becomes 0 in eight bits, which counts as no grid.
    const Case cases[] = {
        {"valid", nullptr, nullptr, 46080, 0},
        {"version byte", nullptr, [](Pattern& p) { p.bytes[1] = 2; }, 46080, 3},
        {"total below 30", nullptr, [](Pattern& p) { Set32(p.bytes, 2, 29); }, 46080, 4},
        {"total beyond the copy", nullptr, [](Pattern& p) { Set32(p.bytes, 2, uint32_t(p.bytes.size() + 1)); }, 46080, 4},
        {"section 2 only 4+8n long",
         nullptr,
         [](Pattern& p) { Set32(p.bytes, 18, 12); },  // one group: 12 < 4 + 16
         46080, 4},
        {"group list starts with its end entry",
         nullptr,
         [](Pattern& p) { p.bytes[p.section2 + 20 + 2] = 0xFF; p.bytes[p.section2 + 20 + 3] = 0xFF; },
         46080, 4},
        {"group byte C above 32", nullptr, [](Pattern& p) { p.bytes[p.section2 + 4 + 2] = 33; }, 46080, 4},
        {"section 3 tag", nullptr, [](Pattern& p) { p.bytes[p.section3] = 0xB1; }, 46080, 3},
        {"geometry header 29", [](Spec& s) { s.headerLength = 29; }, nullptr, 46080, 4},
        {"table marker", nullptr, [](Pattern& p) { p.bytes[p.tablePart] = 0xB1; }, 46080, 3},
        {"view flag bit 7 clear", [](Spec& s) { s.views[0].flags = 0; }, nullptr, 46080, 4},
        {"view type 8", [](Spec& s) { s.views[1].type = 8; }, nullptr, 46080, 4},
        {"view type 9", [](Spec& s) { s.views[1].type = 9; }, nullptr, 46080, 4},
        {"view beam count differs", nullptr, [](Pattern& p) { p.bytes[p.viewPart] ^= 1; }, 46080, 4},
        {"beam index out of range",
         nullptr,
         [](Pattern& p) { p.bytes[p.viewPart + 4 + 20 + 14] = 0xF0; p.bytes[p.viewPart + 4 + 20 + 15] = 0x7F; },
         46080, 4},
        {"view without beams",
         nullptr,
         [](Pattern& p) { p.bytes[p.viewPart + 4 + 20 + 14] = 0xFF; p.bytes[p.viewPart + 4 + 20 + 15] = 0xFF; },
         46080, 4},
        {"128 zone cells", [](Spec& s) { s.zoneCols = 16; s.zoneRows = 8; }, nullptr, 46080, 0},
        {"129 zone cells", [](Spec& s) { s.zoneCols = 43; s.zoneRows = 3; }, nullptr, 46080, 4},
        {"16 x 16 wraps to no grid", [](Spec& s) { s.zoneCols = 16; s.zoneRows = 16; }, nullptr, 46080, 0},
        {"buffer holds only the header", nullptr, nullptr, 60, 5},
        {"buffer too small for the beams", [](Spec& s) { s.nx = 400; s.ny = 300; }, nullptr, 2000, 5},
    };
    for (const Case& c : cases) {
        Spec spec;
        // A nullptr hook is an empty std::function, and calling one throws, hence the test here
        // and before the edit.
        if (c.spec)
            c.spec(spec);
        Pattern p = MakePattern(spec);
        if (c.edit)
            c.edit(p);
        Engine e(p.bytes, MakeConfig(), c.size);
        EXPECT_EQ(e.result, c.expect) << c.name;
        // Result 0 alone can't tell a wrapped grid from an accepted one, so this row also checks
        // that no cells were set up.
        if (std::string(c.name) == "16 x 16 wraps to no grid") {
            EXPECT_FALSE(e.state().zoneCells) << c.name;
        }
    }
}

// Appends the records in the order CalRects, touch rects, items, and writes their counts into
// bytes 25 to 27. The button group count is passed in separately, because the groups lie inside an
// item and can't be counted from the arguments.
std::vector<uint8_t> ConfigWithRects(uint32_t fun, std::vector<std::vector<uint8_t>> calRects,
                                     std::vector<std::vector<uint8_t>> touchRects,
                                     std::vector<uint8_t> items = {}, uint8_t buttonGroups = 0) {
    std::vector<uint8_t> c = MakeConfig(fun);
    c[25] = uint8_t(calRects.size());
    c[26] = uint8_t(touchRects.size());
    c[27] = buttonGroups;
    for (auto& r : calRects) c.insert(c.end(), r.begin(), r.end());
    for (auto& r : touchRects) c.insert(c.end(), r.begin(), r.end());
    c.insert(c.end(), items.begin(), items.end());
    // Has to come last, since every insert above changes the record's size.
    FixLength(c);
    return c;
}

std::vector<uint8_t> CalRect(bool valid) {
    std::vector<uint8_t> r(60, 0);
    Set32(r, 20, 1920);
    Set32(r, 24, 1080);
    Set32(r, 36, 1920);
    Set32(r, 40, 1080);
    r[48] = 0xFF; r[49] = 0x3F;  // centre 16383
    r[50] = 0xFF; r[51] = 0x3F;
    r[52] = 0xFF; r[53] = 0x3F;  // horizontal half axis
    r[58] = 0xFF; r[59] = 0x3F;  // vertical half axis
    if (!valid)
        r[11] = 4;  // MonitorRotate
    return r;
}

// The order is left, right, top, bottom, two bytes each, followed by the contact limit: 9 bytes in
// all.
std::vector<uint8_t> TouchRect(int l, int r, int t, int b, uint8_t max) {
    std::vector<uint8_t> v;
    for (int x : {l, r, t, b}) Put16(v, x);
    v.push_back(max);
    return v;
}

// A 0x80 item holding one button group: kind 0 valid, 1 a bad header (102),
// 2 a group shorter than its header (103).
std::vector<uint8_t> ButtonItem(int kind) {
    const bool validHeader = kind != 1;
    // A 24-byte header; with the 12-byte button appended below, the group is 36 bytes long.
    std::vector<uint8_t> group(24, 0);
    group[2] = 1; group[3] = 1;
    group[4] = validHeader ? 60 : 40;
    group[6] = 60;
    group[8] = 100; group[10] = 100;
    group[16] = 10; group[22] = 10;
    std::vector<uint8_t> button(12, 0);
    button[0] = 1;
    group.insert(group.end(), button.begin(), button.end());
    std::vector<uint8_t> data(12, 0);  // 4 bytes, one (offset, length) pair, padding
    // The group starts at offset 12, right behind this table. Kind 2 leaves the bytes in place but
    // declares only 20 of them, less than the 24-byte header.
    data[4] = 12; data[6] = uint8_t(kind == 2 ? 20 : group.size());
    data.insert(data.end(), group.begin(), group.end());
    std::vector<uint8_t> item{0x80};
    // This item's length takes two bytes, here 12 + 36 = 48, while the short items in the tests
    // below have a one-byte length.
    Put16(item, int(data.size()));
    item.insert(item.end(), data.begin(), data.end());
    return item;
}

TEST(Engine6LoadParams, SettingsTables) {
    Pattern p = MakePattern(Spec{});
    struct Grade { uint8_t grade, threshold; };
    // Grades 11, 50 and 89 follow grade · 128 / 100 rounded down: 11 gives 14 and 89 gives 113. 10
    // and 90 have values of their own, and 0 and 91, outside that range, both give 38.
    for (Grade g : {Grade{10, 32}, {90, 76}, {50, 64}, {0, 38}, {11, 14}, {89, 113}, {91, 38}}) {
        Engine e(p.bytes, MakeConfig(0, g.grade));
        EXPECT_EQ(e.state().blockThreshold, g.threshold) << int(g.grade);
    }
    struct Smooth { uint8_t quality, smoothing; };
    for (Smooth q : {Smooth{0, 0}, {255, 6}, {9, 1}, {1, 7}, {7, 1}, {254, 1}}) {
        Engine e(p.bytes, MakeConfig(0, 50, q.quality));
        EXPECT_EQ(e.state().smoothing, q.smoothing) << int(q.quality);
    }
    struct Limit { uint8_t value, expect; };
    // Zero and anything above 10 end up as 10; a smaller limit such as 3 is kept.
    for (Limit l : {Limit{0, 10}, {10, 10}, {11, 10}, {3, 3}}) {
        Engine e(p.bytes, ConfigWithRects(0, {}, {}, {4, 1, l.value}));
        EXPECT_EQ(e.state().touchLimit, l.expect) << int(l.value);
        EXPECT_EQ(e.ctx.touchLimit, l.expect) << int(l.value);
    }
    // Item 2 with two data bytes, low byte first: 7 is stored as 7000.
    Engine kill(p.bytes, ConfigWithRects(0, {}, {}, {2, 2, 7, 0}));
    EXPECT_EQ(kill.state().killTime, 7000);
    Engine bad(p.bytes, [] { auto c = MakeConfig(); c[2] = 0xB3; return c; }());
    EXPECT_EQ(bad.result, 101);
    EXPECT_EQ(bad.state().touchLimit, 10);  // restored after the reset
    Engine counts(p.bytes, [] { auto c = MakeConfig(); c[25] = 33; return c; }());
    EXPECT_EQ(counts.result, 103);
    // Marked but shorter than the fixed part: a count fault, not a marker fault.
    Engine shortRecord(p.bytes, [] { auto c = MakeConfig(); c.resize(27); c[0] = 27; return c; }());
    EXPECT_EQ(shortRecord.result, 103);
    // This record is both short and unmarked, so 101 shows that the marker is judged before the
    // length.
    Engine shortUnmarked(p.bytes, [] { auto c = MakeConfig(); c.resize(27); c[2] = 0; return c; }());
    EXPECT_EQ(shortUnmarked.result, 101);
}

// The area is 200 × 120 and 0 to 0x7FFF spans all of it. Half of it is added on each side: 0 - 100
// and 200 + 100 across, 0 - 60 and 120 + 60 down.
TEST(Engine6LoadParams, TouchRectReachesHalfAnAreaBeyondEveryEdge) {
    Pattern p = MakePattern(Spec{});
    Engine e(p.bytes, ConfigWithRects(0, {}, {TouchRect(0, 0x7FFF, 0, 0x7FFF, 2), TouchRect(0x4000, 0x5000, 10, 5, 1)}));
    ASSERT_EQ(e.result, 0);
    const auto* r = e.arena().at(e.state().touchRects);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->next);  // the second one has top > bottom
    EXPECT_EQ(r->left, -100);
    EXPECT_EQ(r->right, 300);
    EXPECT_EQ(r->top, -60);
    EXPECT_EQ(r->bottom, 180);
    EXPECT_EQ(r->maxContacts, 2);
}

TEST(Engine6LoadParams, ButtonGroupErrorsCountOnlyAfterAnEarlierError) {
    Pattern p = MakePattern(Spec{});
    const uint32_t calCoord = 1u << 11;
    // The bad header on its own leaves the result at 0; compare the last case, where an earlier
    // error is already set.
    Engine alone(p.bytes, ConfigWithRects(calCoord, {CalRect(true)}, {}, ButtonItem(1), 1));
    EXPECT_EQ(alone.result, 0);
    Engine good(p.bytes, ConfigWithRects(calCoord, {CalRect(true)}, {}, ButtonItem(0), 1));
    EXPECT_EQ(good.result, 0);
    ASSERT_TRUE(good.state().buttonGroups);
    const auto* g = good.arena().at(good.state().buttonGroups);
    EXPECT_TRUE(g->buttons);
    EXPECT_EQ(g->areaRecord.monitorWidth, 100);
    EXPECT_TRUE(good.state().calAreas);
    // Integer division: 8191 / 1920 is 4.
    EXPECT_EQ(good.state().calScale, 8191 / 1920);
    Engine after(p.bytes, ConfigWithRects(calCoord, {CalRect(false), CalRect(true)}, {}, ButtonItem(2), 1));
    // The invalid CalRect set 102, so the button group's 103 replaces it; Init
    // then resets, so the valid CalRect is gone again.
    EXPECT_EQ(after.result, 103);
    EXPECT_FALSE(after.state().calAreas);
}

TEST(Engine6LoadParams, TouchAreaLimitsGrowWithTheSizes) {
    Pattern p = MakePattern(Spec{});  // a = 10, d = 50: 1 mm is 2 units
    int32_t previous = -1;
    for (int mm = 1; mm <= 80; ++mm) {
        auto c = MakeConfig();
        c[12] = uint8_t(mm);
        c[14] = uint8_t(mm);
        Engine e(p.bytes, c);
        const int32_t mx = e.state().maxTouchArea;
        // Equality is allowed, because integer division can give neighbouring sizes the same
        // limit.
        EXPECT_GE(mx, previous) << mm;
        previous = mx;
    }
    auto c = MakeConfig();
    c[12] = 50;
    Engine e(p.bytes, c);
    // l = ((50·10·10)/50)·10·10/50 = 100·100/50 = 200 ≤ 2a² = 200: half of l.
    EXPECT_EQ(e.state().maxTouchArea, 100);
}

TEST(Engine6Feed, TakesTheFilledBufferAndHandsBackTheEngineWords) {
    Pattern p = MakePattern(Spec{});
    Engine e(p.bytes);
    auto& s = e.state();
    s.requestedViewMask = 0x35;
    // Zone words are shifted by one against the buffer's words: zoneMask[2] leaves in
    // deviceWords[1], and deviceWords[0] arrives in deviceZoneMask[1].
    s.zoneMask[2] = 0x1234;
    // Both pointers are taken before Feed, which exchanges the roles they are named after.
    FrameBuffer* filled = e.ctx.spareFrame;
    FrameBuffer* other = e.ctx.currentFrame;
    filled->status = 0xFFFFFFFF;
    filled->deviceWords[0] = 7;
    std::vector<uint8_t> levels(s.beamCount, 99);
    e.Feed(levels, 1000, 0x0F);
    EXPECT_EQ(s.viewEnableMask, 0x0F);
    EXPECT_EQ(s.deviceZoneMask[1], 7u);
    EXPECT_EQ(s.frameInterval, 10);  // 1000 ms after 0 is no interval
    EXPECT_EQ(e.ctx.currentFrame, filled);
    EXPECT_EQ(e.ctx.spareFrame, other);
    EXPECT_EQ(other->flags, 0x35);
    EXPECT_EQ(other->deviceWords[1], 0x1234u);
    EXPECT_EQ(e.levels()[0], 99);
    struct Step { uint32_t t; uint8_t interval; };
    // Equal, backward and overlong steps (1270 is 260 after 1010) keep the old interval of 16. The
    // time is still remembered: 1276 gives 6 only when measured from 1270.
    for (Step st : {Step{1016, 16}, {1016, 16}, {1010, 16}, {1270, 16}, {1276, 6}}) {
        e.Feed(levels, st.t);
        EXPECT_EQ(s.frameInterval, st.interval) << st.t;
    }
}

} // namespace
