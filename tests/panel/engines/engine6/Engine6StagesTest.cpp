#include <gtest/gtest.h>

#include "Engine6Fixtures.h"

#include <array>
#include <string>

using namespace engine6test;
using namespace panel::engine;
using namespace panel::engine::engine6;

namespace {

// Learned word: baseline 100, floor 25 (a quarter of the baseline keeps the
// floor where it is, so depth = (100 - f) × 128 / 75).
constexpr uint32_t kLearned = (25u << 8) | 100u;

void SetAll(Engine& e, uint32_t word, uint8_t level) {
    for (uint32_t i = 0; i < e.state().beamCount; ++i) {
        e.words()[i] = word;
        e.levels()[i] = level;
    }
}

TEST(Engine6Beams, DepthAndBlockingOfALearnedBeam) {
    Engine e(MakePattern(Spec{}).bytes, MakeConfig(0, 30));  // grade 30: threshold 38
    ASSERT_EQ(e.result, 0);
    ASSERT_EQ(e.state().blockThreshold, 38);
    ASSERT_EQ(e.state().relearnHoldOff, -1);
    SetAll(e, kLearned, 100);
    struct Step { uint8_t level; uint8_t depth; bool blocked, strong; };
    // Blocked from depth 48 (threshold + 10), released below 38: bit 31 stays.
    const Step steps[] = {
        {100, 0, false, false}, {72, 47, false, false}, {71, 49, true, true}, {77, 39, true, true},
        {78, 37, true, false},  {25, 128, true, true},  {0, 0, false, false},
    };
    for (const Step& st : steps) {
        e.levels()[5] = st.level;
        UpdateBeams(e.state());
        const uint32_t w = e.words()[5];
        EXPECT_EQ(e.levels()[5], st.depth) << int(st.level);
        EXPECT_EQ(bool(w & kBlocked), st.blocked) << int(st.level);
        EXPECT_EQ(bool(w & kStrong), st.strong) << int(st.level);
        EXPECT_FALSE(w & kNotLearned) << int(st.level);
        EXPECT_EQ(w & 0xFF, 100u) << int(st.level);
        for (uint32_t i = 0; i < e.state().beamCount; ++i)
            e.levels()[i] = 100;
    }
}

TEST(Engine6Beams, LevelZeroOnlyClearsTheBlockedBits) {
    Engine e(MakePattern(Spec{}).bytes);
    const uint32_t word = kShadowed | kFalling | (38u << 16) | kLearned;
    SetAll(e, kLearned, 100);
    e.words()[3] = word;
    e.levels()[3] = 0;
    UpdateBeams(e.state());
    EXPECT_EQ(e.words()[3], word & ~kShadowed);
    EXPECT_EQ(e.levels()[3], 0);
}

TEST(Engine6Beams, NewBeamsLearnAndReadClear) {
    Engine e(MakePattern(Spec{}).bytes);
    std::vector<uint8_t> level(e.state().beamCount, 200);
    for (int frame = 0; frame < 30; ++frame) {
        e.Feed(level, 1000 + 10 * frame);
        UpdateBeams(e.state());
    }
    for (uint32_t i = 0; i < e.state().beamCount; ++i) {
        EXPECT_FALSE(e.words()[i] & (kNotLearned | kShadowed)) << i;
        EXPECT_EQ(e.levels()[i], 0) << i;
    }
}

TEST(Engine6Beams, AutomaticRelearnFiresOnTheDeviceRatio) {
    Spec spec;
    spec.nx = 150;
    spec.ny = 150;
    const Pattern p = MakePattern(spec);
    struct Case { uint32_t partly, other; bool fires; };
    // 100 P / (O + 2P) > 15 and P > 50: 6000/360 = 16, 5500/355 = 15, 5100/301 = 16.
    for (Case c : {Case{60, 240, true}, {55, 245, false}, {51, 199, true}, {50, 250, false}}) {
        Engine e(p.bytes);
        e.state().relearnHoldOff = 0;
        SetAll(e, kLearned, 0);  // level 0: not counted
        for (uint32_t i = 0; i < c.partly + c.other; ++i)
            e.levels()[i] = i < c.partly ? 60 : 100;
        UpdateBeams(e.state());
        EXPECT_EQ(e.state().relearnHoldOff, c.fires ? 10000 : 0) << c.partly << "/" << c.other;
        EXPECT_EQ(e.words()[0] == kNotLearned, c.fires) << c.partly << "/" << c.other;
    }
    // The hold-off counts down by the frame interval.
    Engine e(p.bytes);
    e.state().relearnHoldOff = 25;
    SetAll(e, kLearned, 100);
    for (int32_t expect : {15, 5, 0}) {
        UpdateBeams(e.state());
        EXPECT_EQ(e.state().relearnHoldOff, expect);
    }
}

TEST(Engine6Beams, DarkRunsBetweenBrightOnesAreMarkedWeak) {
    struct Case { const char* baselines; const char* weak; };
    // '#' baseline 150, '.' baseline 30 (below a third of 150), '-' 120.
    const Case cases[] = {
        {"########...#########", "........###........."},
        {"...#################", "###................."},
        {"#################...", ".................###"},
        {"######.....###", "......#####..."},  // shorter than both bright runs together
        {"###-----------", ".............."},  // no fall: nothing marked
    };
    for (const Case& c : cases) {
        Spec spec;
        spec.nx = int(std::string(c.baselines).size());
        Engine e(MakePattern(spec).bytes);
        auto& s = e.state();
        for (uint32_t i = 0; i < s.beamCount; ++i) {
            const uint32_t b = i < uint32_t(spec.nx) ? (c.baselines[i] == '#' ? 150 : c.baselines[i] == '-' ? 120 : 30) : 150;
            e.words()[i] = (b / 4) << 8 | b;
            e.levels()[i] = uint8_t(b);
        }
        UpdateBeams(s);
        std::string weak;
        for (int i = 0; i < spec.nx; ++i)
            weak += (e.words()[i] & kWeak) ? '#' : '.';
        EXPECT_EQ(weak, c.weak) << c.baselines;
    }
}

// Shadow fixture: one X view of 20 entries, bands of 10 units, steps of 5;
// minShadowWidth 24, shadowWiden 3.
struct ShadowCase {
    Engine e{MakePattern(Spec{}).bytes};
    View& v = *e.view(true);

    // 'L' learned shadowed, 'U' unlearned shadowed, '.' clear; depths given apart.
    void Set(const std::string& beams, std::vector<std::pair<int, uint8_t>> depths = {}) {
        for (uint32_t i = 0; i < e.state().beamCount; ++i) {
            const char c = i < beams.size() ? beams[i] : '.';
            e.words()[i] = c == 'L' ? (kShadowed | kLearned) : c == 'U' ? (kShadowed | kNotLearned) : kLearned;
            e.levels()[i] = c == '.' ? 0 : 128;
        }
        for (auto [i, d] : depths)
            e.levels()[i] = d;
    }
    std::vector<Shadow> Shadows() {
        std::vector<Shadow> out;
        if (!v.lastShadow)
            return out;
        for (Shadow* s = e.arena().at(v.firstShadow); s <= e.arena().at(v.lastShadow); ++s)
            out.push_back(*s);
        return out;
    }
};

TEST(Engine6Shadows, AllShadowedViewHasNoResult) {
    ShadowCase c;
    c.Set(std::string(20, 'L'));
    EXPECT_FALSE(FindShadows(c.v, c.e.state()));
    EXPECT_FALSE(c.v.lastShadow);
}

TEST(Engine6Shadows, OpenEndsGiveWeakEdgeShadowsByTheEndDepths) {
    ShadowCase c;
    c.v.startEdge |= 0x40;
    c.v.endEdge |= 0x80;
    c.Set("", {{0, 64}, {19, 32}});
    ASSERT_TRUE(FindShadows(c.v, c.e.state()));
    const auto s = c.Shadows();
    ASSERT_EQ(s.size(), 2u);
    // Start: 0..(0 + 5·64/128) widened by 3 + (24 - 2) / 2 = 14.
    EXPECT_EQ(s[0].nearA, -14);
    EXPECT_EQ(s[0].farA, 16);
    EXPECT_EQ(s[0].flags, 1 | 0x40 | kShadowWeak);
    EXPECT_EQ(s[0].beamCount, 0);
    // End: (200 - 5·32/128)..200 widened by 3 + (24 - 1) / 2 = 14.
    EXPECT_EQ(s[1].nearA, 185);
    EXPECT_EQ(s[1].farA, 214);
    EXPECT_EQ(s[1].flags, 1 | 0x80 | kShadowWeak);
    EXPECT_EQ(c.v.marginStartA, 14);
    EXPECT_EQ(c.v.marginEndA, 14);
    EXPECT_EQ(c.v.marginStartB, 14);
}

TEST(Engine6Shadows, RunsPlaceTheirEdgesByTheNeighbourDepths) {
    ShadowCase c;
    // A run from the first entry; two runs split by one clear beam of depth 60.
    c.Set("LLL..LL.LL..........", {{3, 0}, {7, 60}});
    ASSERT_TRUE(FindShadows(c.v, c.e.state()));
    const auto s = c.Shadows();
    ASSERT_EQ(s.size(), 3u);
    // First run: near exactly at entry 0's low boundary, far at entry 2's high
    // boundary (entry 3 has depth 0), then widened by 3.
    EXPECT_EQ(s[0].nearA, -3);
    EXPECT_EQ(s[0].farA, 33);
    EXPECT_EQ(s[0].beamCount, 3);
    // Runs 50..70 and 80..100: half the clear beam's depth (30) moves each
    // edge by 5·30/128 = 1, so 50..71 and 79..100; the gap of 8 allows a
    // widening of 2 on both.
    EXPECT_EQ(s[1].nearA, 48);
    EXPECT_EQ(s[1].farA, 73);
    EXPECT_EQ(s[2].nearA, 77);
    EXPECT_EQ(s[2].farA, 102);
    EXPECT_EQ(s[1].farB, s[1].farA);
    for (const Shadow& h : s)
        EXPECT_EQ(h.flags, 1) << h.nearA;
}

TEST(Engine6Shadows, WeakWhenLearnedBeamsDoNotOutnumberUnlearnedOnes) {
    struct Case { const char* beams; bool weak; };
    for (Case k : {Case{"....LLUU....", true}, {"....LLLUU...", false}, {"....UUUU....", true}, {"....L.......", false}}) {
        ShadowCase c;
        c.Set(k.beams);
        ASSERT_TRUE(FindShadows(c.v, c.e.state()));
        const auto s = c.Shadows();
        ASSERT_EQ(s.size(), 1u) << k.beams;
        EXPECT_EQ(bool(s[0].flags & kShadowWeak), k.weak) << k.beams;
    }
}

TEST(Engine6Shadows, ArenaExhaustionGivesNoResult) {
    ShadowCase c;
    c.Set("..L..L..L..L..L.....");
    EngineArena& a = c.e.arena();
    a.low = a.high - 40;  // room for two shadows
    EXPECT_FALSE(FindShadows(c.v, c.e.state()));
    EXPECT_FALSE(c.v.lastShadow);
}

} // namespace

namespace {

// A region built by hand: its polygon box and one exclusive solid shadow
// per (type, side-A and side-B mid) entry.
struct RegionCase {
    Engine e;
    Candidate* region = nullptr;

    RegionCase(int x0, int y0, int x1, int y1, std::vector<std::pair<uint8_t, int>> shadows)
        : e(MakePattern([] { Spec s; s.nx = 40; s.ny = 40; return s; }()).bytes) {
        EngineArena& a = e.arena();
        ResetClipFrame(*e.state().clip);
        region = reinterpret_cast<Candidate*>(a.base() + a.Take(kTempEdges));
        *region = Candidate{};
        Polygon* p = BoxPolygon(a, x0, y0, x1, y1);
        region->polygon = a.ref(p);
        for (auto [type, mid] : shadows)
            AddShadow(a, *region, Shadow{int16_t(mid - 10), int16_t(mid - 10), int16_t(mid + 10), int16_t(mid + 10), 1, type, 2, 0});
        const uint32_t c = a.Take(kTempPolygons);
        *reinterpret_cast<RegionCentre*>(a.base() + c) = RegionCentre{};
        region->area = c;
    }
    RegionCentre& centre() { return *CentreOf(e.state(), *region); }
};

TEST(Engine6Regions, CentreWeighsCrossingsAgainstTheBoxCentre) {
    // An X-type and a Y-type line crossing at (100, 200) inside a box centred
    // at (105, 195): ((105 + 4·100) / 5, (195 + 4·200) / 5).
    RegionCase r(95, 185, 115, 205, {{1, 100}, {4, 200}});
    ASSERT_TRUE(ComputeRegionCentre(r.e.state(), *r.region));
    EXPECT_EQ(r.centre().x, 101);
    EXPECT_EQ(r.centre().y, 199);
    // Two parallel lines never cross: the box centre stays and the result is false.
    RegionCase p(95, 185, 115, 205, {{1, 100}, {1, 110}});
    EXPECT_FALSE(ComputeRegionCentre(p.e.state(), *p.region));
    EXPECT_EQ(p.centre().x, 105);
}

TEST(Engine6Regions, EdgePullTowardsTheFrameEdge) {
    // Min x at the active bound (0): x = (max x + 2 min x) / 3 = 10, but never
    // below (min x + max x - a) / 2 = 10.
    RegionCase r(0, 185, 30, 205, {});
    ASSERT_TRUE(ComputeRegionCentre(r.e.state(), *r.region));
    EXPECT_EQ(r.centre().x, 10);
    // Min x between the active bound and its inner bound (halfPitch 5):
    // e = (5 - 3)·100/5 = 40, x = (100·23 + 140·3) / 240 = 11, at least (3 + 23 - 10) / 2 = 8.
    RegionCase q(3, 185, 23, 205, {});
    ASSERT_TRUE(ComputeRegionCentre(q.e.state(), *q.region));
    EXPECT_EQ(q.centre().x, 11);
    EXPECT_EQ(q.centre().y, 195);
}

} // namespace

namespace {

constexpr uint32_t kAreaMask = 1u << 9;

// 2 × 2 zone cells of 100 × 60 over the 200 × 120 area; cell k has bit k.
struct ZoneCase {
    Engine e{MakePattern(Spec{}).bytes, MakeConfig(kAreaMask)};

    TouchTrack& AddTouch(uint8_t state) {
        EngineArena& a = e.arena();
        auto* t = reinterpret_cast<TouchTrack*>(a.base() + a.Take(kKeptRecords));
        *t = TouchTrack{};
        t->state = state;
        t->next = e.state().touches;
        e.state().touches = a.ref(t);
        return *t;
    }
    void Box(TouchTrack& t, int x0, int y0, int x1, int y1) {
        EngineArena& a = e.arena();
        Polygon* p = AllocPolygon(4, a);
        *p = Polygon{int16_t(x0), int16_t(y0), int16_t(x1), int16_t(y1), p->vertex};
        t.polygon = a.ref(p);
    }
    uint32_t Step() {
        std::fill(e.arena().at(e.state().zoneEnable), e.arena().at(e.state().zoneEnableEnd), uint8_t(0));
        UpdateOutput(e.state());
        return e.state().zoneMask[0];
    }
};

TEST(Engine6Zones, MaskIsAllOnesWithoutAreaMaskDuringTheHoldAndWhenEmpty) {
    Engine off(MakePattern(Spec{}).bytes, MakeConfig(0));
    UpdateOutput(off.state());
    EXPECT_EQ(off.state().zoneMask[3], 0xFFFFFFFFu);
    ZoneCase z;
    TouchTrack& t = z.AddTouch(3);
    z.Box(t, 20, 10, 30, 20);
    ASSERT_EQ(z.e.state().outputHold, 3000);  // after the set-up's re-learn
    for (int i = 0; i < 299; ++i)
        EXPECT_EQ(z.Step(), 0xFFFFFFFFu);
    EXPECT_EQ(z.Step(), 0xFFFFFFFFu);  // the last 10 ms of the hold
    EXPECT_EQ(z.e.state().outputHold, 0);
    // The touch (4 solid shadows, none own: its box is not widened) lights cell 0 only.
    t.regionSolidShadows = 4;
    EXPECT_EQ(z.Step(), 0x1u);
    t.state = 8;  // gone: nothing on, and an empty mask goes out as all ones
    z.Step();
    EXPECT_EQ(z.Step(), 0xFFFFFFFFu);
}

TEST(Engine6Zones, ALostTouchKeepsItsCellOnFor100Ms) {
    ZoneCase z;
    z.e.state().outputHold = 0;
    TouchTrack& t = z.AddTouch(7);
    // Heading on from (140, 40) to (150, 30): it would now be at (160, 20), cell 1.
    t.measuredX = 140;
    t.measuredY = 40;
    t.predX = 150;
    t.predY = 30;
    EXPECT_EQ(z.Step(), 0x2u);
    t.state = 8;
    for (int frame = 2; frame <= 10; ++frame)
        EXPECT_EQ(z.Step(), 0x2u) << frame;
    EXPECT_EQ(z.Step(), 0xFFFFFFFFu);
}

TEST(Engine6Zones, YoungTouchesLightCellsFartherOut) {
    // zoneWiden = 400·10/50 = 80: a touch seen at most twice reaches 160
    // beyond its box, an older one 80.
    struct Case { uint8_t hits; uint32_t mask; };
    for (Case c : {Case{1, 0xFu}, {3, 0x5u}}) {
        ZoneCase z;
        z.e.state().outputHold = 0;
        TouchTrack& t = z.AddTouch(3);
        t.hitCount = c.hits;
        z.Box(t, 5, 70, 15, 110);  // cell 2 (row 1, column 0)
        EXPECT_EQ(z.Step(), c.mask) << int(c.hits);
    }
}

// Detail 4 draws a type-10 view's open ends: the corner triangle up to the
// near edge of an open start, and the strip from the far edge of an open end
// to its parallel through side A's far end.
TEST(Engine6Shadows, Type10ViewsDrawTheirEndExtensionsAtDetail4) {
    ShadowCase c;
    State& st = c.e.state();
    EngineArena& a = c.e.arena();
    c.v.type = 10;
    // Side A along x = 0 from the corner (0, 300), side B along y = 300.
    c.v.tmpl.e1End.x = c.v.tmpl.e2Start.x = 0;
    c.v.tmpl.e1Start.y = c.v.tmpl.e2End.y = 300;
    st.beamY0 = 0;
    auto* sh = a.at(Ref<Shadow>(a.CarveLow(2 * sizeof(Shadow))));
    sh[0] = Shadow{250, 40, 220, 70, 0, uint8_t(10 | 0x40 | kShadowWeak), 0, {}};
    sh[1] = Shadow{120, 160, 100, 200, 0, uint8_t(10 | 0x80 | kShadowWeak), 0, {}};
    c.v.firstShadow = a.ref(&sh[0]);
    c.v.lastShadow = a.ref(&sh[1]);
    for (uint8_t level : {3, 4}) {
        DebugOverlay o;
        o.detail = level;
        DrawShadows(c.v, st, &o);
        std::vector<std::array<int, 6>> tris;
        for (const OverlayTriangle* t = o.triangles.head; t; t = t->next)
            tris.push_back({PointX(t->p0), PointY(t->p0), PointX(t->p1), PointY(t->p1), PointX(t->p2), PointY(t->p2)});
        if (level == 3) {
            EXPECT_TRUE(tris.empty());
            continue;
        }
        ASSERT_EQ(tris.size(), 3u);
        EXPECT_EQ(tris[0], (std::array<int, 6>{0, 300, 0, 250, 40, 300}));
        // The far edge (0, 100)-(200, 300); its parallel through (0, 0)
        // meets side B at x = 200 · 300 / 200.
        EXPECT_EQ(tris[1], (std::array<int, 6>{200, 300, 0, 100, 0, 0}));
        EXPECT_EQ(tris[2], (std::array<int, 6>{200, 300, 0, 0, 300, 300}));
    }
}

} // namespace
