// Beams, shadows, status word and zone mask of TouchEngine7.
#include <gtest/gtest.h>

#include "Engine7Pattern.h"

using namespace engine7test;
using namespace panel::engine;
namespace e7 = panel::engine::engine7;

namespace {

constexpr uint32_t kBoth = e7::beam::kBlocked | e7::beam::kDeep;

// A learned beam word with baseline and a held floor.
uint32_t Learned(uint32_t baseline, uint32_t floor) { return baseline | floor << 8 | e7::beam::kFloorHeld; }

struct Engine : Direct {
    Engine() : Direct(DensePattern().bytes)
    {
        EXPECT_EQ(Init(), 0);
        levels.assign(state().beamCount, 0);
    }
    // Runs the beam update on `levels` (written into the current frame).
    void Beams()
    {
        std::memcpy(state().Levels(), levels.data(), levels.size());
        e7::UpdateBeams(state());
    }
    uint8_t Depth(uint32_t beam) { return state().Levels()[beam]; }
    std::vector<uint8_t> levels;
};

TEST(Engine7Beams, DepthAndBlockingHysteresis)
{
    Engine e;
    e.state().blockThreshold = 38;
    e.beams()[0] = Learned(100, 20);
    struct Step {
        uint8_t level;
        uint8_t depth;
        uint32_t flags;
    };
    // (100 - 60) * 128 / 80 = 64 blocks (>= 48); 40 keeps it; 35 releases the
    // deep bit only; the full baseline reads 0.
    const Step steps[] = {{60, 64, kBoth}, {75, 40, kBoth}, {78, 35, e7::beam::kBlocked},
                          {76, 38, e7::beam::kBlocked}, {70, 48, kBoth}, {15, 128, kBoth}};
    for (const Step& st : steps) {
        e.levels[0] = st.level;
        e.Beams();
        EXPECT_EQ(e.Depth(0), st.depth) << int(st.level);
        EXPECT_EQ(e.beams()[0] & kBoth, st.flags) << int(st.level);
    }
    // Level 0: no data; the blocked bits go, nothing else is written.
    const uint32_t before = e.beams()[0];
    e.state().Levels()[0] = 0;
    e.levels[0] = 0;
    e.Beams();
    EXPECT_EQ(e.beams()[0], before & ~kBoth);
    EXPECT_EQ(e.Depth(0), 0);
}

TEST(Engine7Beams, TimerStepByFrameInterval)
{
    const std::pair<uint8_t, uint8_t> cases[] = {{1, 2}, {4, 2}, {5, 2}, {10, 5}, {40, 20}, {41, 20}, {255, 20}};
    for (auto [interval, step] : cases)
        EXPECT_EQ(e7::BeamStep(interval), step) << int(interval);
}

TEST(Engine7Beams, AutomaticRelearnNeedsMoreThanFiftyHalfCoveredBeams)
{
    struct Case {
        int half;
        int32_t holdOff;
        bool relearn;
    };
    const Case cases[] = {{51, 0, true}, {50, 0, false}, {80, 10, false}, {80, -1, false}};
    for (const Case& c : cases) {
        Engine e;
        State& s = e.state();
        s.relearnHoldOff = c.holdOff;
        for (uint32_t i = 0; i < s.beamCount; ++i) {
            e.beams()[i] = Learned(100, 20);
            e.levels[i] = i < uint32_t(c.half) ? 60 : 100;  // depth 64: half covered
        }
        e.Beams();
        EXPECT_EQ(s.relearnHoldOff, c.relearn ? 10000 : c.holdOff > 0 ? 0 : c.holdOff) << c.half;
        EXPECT_EQ((e.beams()[100] & e7::beam::kNotLearned) != 0, c.relearn) << c.half;
    }
}

TEST(Engine7Beams, NewBeamsLearnFromBrightLevels)
{
    Engine e;
    State& s = e.state();
    std::fill(e.levels.begin(), e.levels.end(), 200);
    int frames = 0;
    while ((e.beams()[0] & e7::beam::kNotLearned) && frames < 200) {
        e.Beams();
        // Until learned a bright beam reads depth 0; a dark one 128.
        EXPECT_EQ(e.Depth(0), 0);
        ++frames;
    }
    EXPECT_LT(frames, 60);
    EXPECT_EQ(e.beams()[0] & (e7::beam::kNotLearned | kBoth), 0u);
    // A not-learned beam under a touch reads fully shadowed.
    e7::RelearnBeams(s);
    e.levels[0] = 20;
    e.Beams();
    EXPECT_EQ(e.Depth(0), 128);
    EXPECT_EQ(e.beams()[0] & kBoth, kBoth);
}

TEST(Engine7Beams, DimBeamsBetweenBrightOnesGetTheWeakMark)
{
    Engine e;
    State& s = e.state();
    // The first X view's 16 beams: bright 200, then two beams at 40 (a drop
    // and a rise of more than 30 and a third), then bright again.
    const e7::ScanView& v = *e.view(true, 0);
    auto beamAt = [&](int k) { return s.Word(v.entries + 2 * k) & 0x3FFF; };
    for (int k = 0; k < 16; ++k)
        e.beams()[beamAt(k)] = k == 6 || k == 7 ? 40 : 200;
    for (uint32_t i = 0; i < s.beamCount; ++i)
        e.levels[i] = uint8_t(e.beams()[i] & 0xFF);
    e.Beams();
    // Learned beams in weak handling: the dim ones switch to weak mode.
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ((e.beams()[beamAt(k)] & e7::beam::kWeakMode) != 0, k == 6 || k == 7) << k;
    // All sharing one baseline marks nothing.
    Engine flat;
    for (uint32_t i = 0; i < flat.state().beamCount; ++i) {
        flat.beams()[i] = 120;
        flat.levels[i] = 120;
    }
    flat.Beams();
    for (uint32_t i = 0; i < flat.state().beamCount; ++i)
        EXPECT_EQ(flat.beams()[i] & e7::beam::kWeakMode, 0u);
}

// Learned beams, then one frame with the given depths in the first X view.
struct ShadowCase {
    const char* name;
    std::vector<int> depths;  // per entry of the straight X view; others 0
    int shadows;
    bool chained;
};

TEST(Engine7Shadows, GeneralSearchRunsAndChain)
{
    const ShadowCase cases[] = {
        {"no shadow: searched, chained", {}, 0, true},
        {"one run", {0, 0, 0, 0, 0, 128, 128, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, true},
        {"two runs", {0, 0, 128, 128, 0, 0, 0, 0, 0, 128, 0, 0, 0, 0, 0, 0}, 2, true},
        {"leading run", {128, 128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, true},
        {"all shadowed: out of the chain", std::vector<int>(16, 128), 0, false},
    };
    for (const ShadowCase& c : cases) {
        Engine e;
        State& s = e.state();
        s.deviceStatus = 0xE0000000u;
        const e7::ScanView& v = *e.view(true, 0);
        for (uint32_t i = 0; i < s.beamCount; ++i)
            e.beams()[i] &= e7::beam::kInNoView;  // learned, baseline 0
        for (size_t k = 0; k < c.depths.size(); ++k) {
            const uint32_t b = s.Word(v.entries + 2 * uint32_t(k)) & 0x3FFF;
            if (c.depths[k] >= 64)
                e.beams()[b] |= kBoth;
        }
        std::vector<uint8_t> depth(s.beamCount, 0);
        for (size_t k = 0; k < c.depths.size(); ++k)
            depth[s.Word(v.entries + 2 * uint32_t(k)) & 0x3FFF] = uint8_t(c.depths[k]);
        std::memcpy(s.Levels(), depth.data(), depth.size());
        const uint32_t low = e.arena().low;
        e7::FindAllShadows(s);
        SCOPED_TRACE(c.name);
        bool chained = false;
        for (auto* w = e.arena().at(s.shadowViews); w; w = e.arena().at(w->nextShadowView))
            chained = chained || w == &v;
        EXPECT_EQ(chained, c.chained);
        EXPECT_EQ(v.shadowCount, c.shadows);
        e.arena().low = low;
    }
}

TEST(Engine7Shadows, EdgesSitBetweenBeamsByTheirDepths)
{
    Engine e;
    State& s = e.state();
    s.deviceStatus = 0xE0000000u;
    const e7::ScanView& v = *e.view(true, 0);
    for (uint32_t i = 0; i < s.beamCount; ++i)
        e.beams()[i] &= e7::beam::kInNoView;
    auto beamAt = [&](int k) { return s.Word(v.entries + 2 * k) & 0x3FFF; };
    // Entries 5, 6 shadowed (128); neighbours 4 and 7 at depth 64 each.
    std::vector<uint8_t> depth(s.beamCount, 0);
    for (int k : {5, 6})
        e.beams()[beamAt(k)] |= kBoth;
    depth[beamAt(4)] = 64;
    depth[beamAt(5)] = depth[beamAt(6)] = 128;
    depth[beamAt(7)] = 64;
    std::memcpy(s.Levels(), depth.data(), depth.size());
    e7::FindAllShadows(s);
    ASSERT_EQ(v.shadowCount, 1);
    const e7::Shadow& sh = *e.arena().at(v.firstShadow);
    // The run starts at pos(5) - (64 + 128 - 128) / 128 pitch = pos(5) - 32
    // and ends at pos(7) + (128 + 64 - 128) / 128 pitch = pos(7) + 32, then
    // widened by a third of a pitch (21) on each side.
    const int pos5 = v.start1 + 5 * 64, pos7 = v.start1 + 7 * 64;
    EXPECT_EQ(sh.nearA, pos5 - 32 - 21);
    EXPECT_EQ(sh.farA, pos7 + 32 + 21);
    EXPECT_EQ(sh.nearB, sh.nearA);  // straight view
    EXPECT_EQ(sh.beamCount, 2);
    EXPECT_EQ(sh.flags, 1);  // learned beams: not weak
}

TEST(Engine7Status, IdleCycleAfterTheRelearnHold)
{
    Engine e;
    State& s = e.state();
    ASSERT_EQ(s.statusWord, 0xE0000000u);
    s.frameInterval = 10;
    s.clusterSize = 0;
    std::vector<uint32_t> words;
    for (int i = 0; i < 156; ++i) {
        e7::UpdateStatus(s);
        words.push_back(s.statusWord);
    }
    // 1500 ms: 149 frames count C down to 10, the 150th leaves.
    EXPECT_EQ(words[148], 0xE0000000u);
    EXPECT_EQ(words[149], 0u);
    EXPECT_EQ(words[150], 0u);  // the counter left from the hold runs out
    const uint32_t cycle[] = {0x40000000u, 0, 0, 0x40000000u, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(words[151 + i], cycle[i]) << i;
}

TEST(Engine7Status, ClusterSizesMoveTheStatus)
{
    struct Case {
        uint32_t from;
        uint16_t clusters;
        uint16_t hold;
        uint32_t to;
        uint16_t counter;
    };
    const Case cases[] = {
        {0, 3, 0, 0x40000000u, 33},          // three in a cluster
        {0, 2, 0, 0, 7},                     // two: idle stays (no touch at the edge)
        {0x40000000u, 4, 0, 0x40000000u, 33},
        {0x40000000u, 2, 0, 0x20000000u, 15},
        {0x40000000u, 1, 0, 0, 15},
        {0x40000000u, 2, 100, 0x40000000u, 7},  // the hold runs first
        {0x20000000u, 5, 0, 0x40000000u, 33},
        {0x20000000u, 3, 0, 0x20000000u, 33},
        {0x20000000u, 1, 0, 0, 7},
    };
    for (const Case& c : cases) {
        Engine e;
        State& s = e.state();
        s.statusWord = c.from;
        s.statusCounter = 7;
        s.statusHold = c.hold;
        s.clusterSize = c.clusters;
        s.frameInterval = 10;
        e7::UpdateStatus(s);
        EXPECT_EQ(s.statusWord, c.to) << std::hex << c.from << " " << std::dec << c.clusters;
        EXPECT_EQ(s.statusCounter, c.counter) << std::hex << c.from << " " << std::dec << c.clusters;
    }
}

TEST(Engine7Status, MasksOffAndTheZoneHold)
{
    Engine e;
    State& s = e.state();
    s.axisMaskOn = 0;
    s.areaMaskOn = 0;
    s.statusWord = 0;
    s.zoneMask = 0x10;
    e7::UpdateStatus(s);
    EXPECT_EQ(s.statusWord, 0xE0000000u);
    EXPECT_EQ(s.zoneMask, 0x1FFFFFFEu);
    // With the zone mask on, the hold keeps the old value for its time.
    s.areaMaskOn = 0xFF;
    s.zoneMask = 0x10;
    s.statusHold = 30;
    for (int i = 0; i < 3; ++i) {
        e7::UpdateStatus(s);
        EXPECT_EQ(s.zoneMask, 0x10u) << i;
    }
    e7::UpdateStatus(s);  // no zone active: all zones
    EXPECT_EQ(s.zoneMask, 0x1FFFFFFEu);
}

TEST(Engine7Status, ZoneCellsLightByRowAndColumnOrByCounter)
{
    Engine e;
    State& s = e.state();
    s.statusHold = 0;
    s.frameInterval = 10;
    uint8_t* enable = e.arena().at(s.zoneEnable);
    e7::ZoneCell* cells = e.arena().at(s.zoneCells);
    // Cell (1, 2) = 7: row byte 1 and column byte 2 solid; cells (4, 2) = 22
    // and (1, 4) = 9: a weak byte meeting a solid one reaches 16 too; cell
    // (4, 4) = 24 with weak bytes only stays off; cell 0 runs on its counter.
    enable[1] = 15;
    enable[5 + 2] = 15;
    enable[4] = 1;
    enable[5 + 4] = 1;
    cells[0].counter = 15;
    const uint32_t lit = (1u << 7 | 1u << 9 | 1u << 22) << 1;
    EXPECT_EQ(e7::UpdateZoneCells(s), lit | 1u << 1);
    EXPECT_EQ(cells[0].counter, 5);
    EXPECT_EQ(e7::UpdateZoneCells(s), lit | 1u << 1);
    EXPECT_EQ(cells[0].counter, 0);
    EXPECT_EQ(e7::UpdateZoneCells(s), lit);
}

} // namespace

namespace {

// Learned beams of one view set shadowed where the depth is 128 (or at
// least the level given as shadowed), everything else clear.
struct ViewFrame {
    Direct d;
    e7::ScanView* v;
    explicit ViewFrame(std::vector<ViewPlan> plan, bool x, int index)
        : d(DensePattern(std::move(plan)).bytes), v(nullptr)
    {
        EXPECT_EQ(d.Init(), 0);
        v = d.view(x, index);
        State& s = d.state();
        s.deviceStatus = 0xE0000000u;
        s.blockThreshold = 38;
        for (uint32_t i = 0; i < s.beamCount; ++i)
            d.beams()[i] &= e7::beam::kInNoView;
        std::memset(s.Levels(), 0, s.beamCount);
    }
    uint32_t Beam(int k) { return d.state().Word(v->entries + 2 * uint32_t(k)) & 0x3FFF; }
    void Set(const std::vector<int>& depths)
    {
        for (size_t k = 0; k < depths.size(); ++k) {
            d.state().Levels()[Beam(int(k))] = uint8_t(depths[k]);
            if (depths[k] == 128)
                d.beams()[Beam(int(k))] |= kBoth;
        }
    }
    std::vector<e7::Shadow> Shadows()
    {
        e7::FindAllShadows(d.state());
        std::vector<e7::Shadow> out;
        const e7::Shadow* sh = d.arena().at(v->firstShadow);
        for (uint32_t i = 0; sh && i < v->shadowCount; ++i)
            out.push_back(sh[i]);
        return out;
    }
};

TEST(Engine7Shadows, MirroredViewsBridgeGapsAtTheirThreshold)
{
    struct Case {
        int type;
        int gapDepth;
        size_t shadows;  // the open ends' edge shadows included
    };
    // G = 38: type 9 bridges at 38, type 10 at 19. Type 10 always has an
    // open last end, here with an edge shadow of its own.
    const Case cases[] = {{9, 40, 2}, {9, 38, 2}, {9, 37, 3}, {10, 19, 3}, {10, 18, 4}};
    for (const Case& c : cases) {
        ViewFrame f({{0, 1, 0}, {0, c.type, 0}, {1, 4, 0}}, true, 1);
        ASSERT_EQ(f.v->type, c.type);
        f.Set({0, 0, 0, 0, 0, 128, 128, c.gapDepth, 128, 128, 0, 0, 0, 0, 0});
        const auto sh = f.Shadows();
        ASSERT_EQ(sh.size(), c.shadows) << c.type << " " << c.gapDepth;
        // The open first end stands as an edge shadow of no beams, not weak here.
        EXPECT_EQ(sh[0].flags, c.type | 0x40);
        EXPECT_EQ(sh[0].beamCount, 0);
        if (c.shadows == (c.type == 9 ? 2u : 3u)) {
            EXPECT_EQ(sh[1].beamCount, 5);  // two runs and the bridged beam
        // The second end mirrors the first about start1 + start2.
        EXPECT_EQ(sh[1].nearB, f.v->start1 + f.v->start2 - sh[1].nearA);
        }
    }
}

TEST(Engine7Shadows, OpenFirstEndEdgeShadowIsWeakInTheGeneralSearch)
{
    // The slanted second view of a list opens its first end.
    ViewFrame f({{0, 1, 0}, {0, 2, 1}, {1, 4, 0}}, true, 1);
    ASSERT_EQ(f.v->startEdge, 2 | 0x40);
    f.Set({0, 0, 0, 0, 128, 128, 0});
    const auto sh = f.Shadows();
    ASSERT_GE(sh.size(), 2u);
    EXPECT_EQ(sh[0].flags, 2 | 0x40 | 0x10);
    EXPECT_EQ(sh[0].beamCount, 0);
    EXPECT_EQ(sh[1].beamCount, 2);
}

TEST(Engine7Shadows, HalfStepViewsSearchTheirPositions)
{
    // The straight X view with flag bit 1 and every second entry an extra
    // beam: 8 positions of two beams each.
    beamsim::BuiltPattern p = DensePattern({{0, 1, 0}, {1, 4, 0}});
    p.bytes[p.viewPart + 4] = 2;
    for (int k = 1; k < 16; k += 2)
        p.bytes[p.viewPart + 4 + 10 + 2 * k + 1] |= 0x40;
    Direct d(p.bytes);
    ASSERT_EQ(d.Init(), 0);
    State& s = d.state();
    e7::ScanView& v = *d.view(true, 0);
    ASSERT_EQ(v.positions, 16);
    s.deviceStatus = 0xE0000000u;
    for (uint32_t i = 0; i < s.beamCount; ++i)
        d.beams()[i] &= e7::beam::kInNoView;
    std::memset(s.Levels(), 0, s.beamCount);
    auto beamAt = [&](int k) { return s.Word(v.entries + 2 * uint32_t(k)) & 0x3FFF; };
    // Entries 6..9 (positions 6..9) shadowed.
    for (int k = 6; k < 10; ++k) {
        d.beams()[beamAt(k)] |= kBoth;
        s.Levels()[beamAt(k)] = 128;
    }
    const uint32_t high = d.arena().high;
    e7::FindAllShadows(s);
    EXPECT_EQ(d.arena().high, high);  // the cells are given back
    ASSERT_EQ(v.shadowCount, 1);
    const e7::Shadow& sh = *d.arena().at(v.firstShadow);
    EXPECT_EQ(sh.beamCount, 4);
    EXPECT_LT(sh.nearA, sh.farA);
    // A gap of one unblocked position between shadowed ones is filled; a
    // gap of two is not.
    d.beams()[beamAt(8)] &= ~kBoth;
    s.Levels()[beamAt(8)] = 0;
    e7::FindAllShadows(s);
    EXPECT_EQ(v.shadowCount, 1);
    d.beams()[beamAt(7)] &= ~kBoth;
    s.Levels()[beamAt(7)] = 0;
    e7::FindAllShadows(s);
    EXPECT_EQ(v.shadowCount, 2);
}

} // namespace

namespace {

TEST(Engine7Shadows, OverlayDrawsShadowStripsByDetailLevel)
{
    struct Case {
        uint8_t detail;
        int triangles, segments;
    };
    // One shadow in the straight X view (type 1) and one in the slanted
    // view (type 2): level 2 draws straight views filled and outlined, level
    // 3 every view filled only.
    const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 2, 2}, {3, 4, 0}};
    for (const Case& c : cases) {
        ViewFrame f({{0, 1, 0}, {0, 2, 1}, {1, 4, 0}}, true, 0);
        DebugOverlay overlay;
        overlay.detail = c.detail;
        f.d.state().overlay = &overlay;
        f.Set({0, 0, 0, 0, 0, 128, 128, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        e7::ScanView* slanted = f.d.view(true, 1);
        for (int k = 5; k < 7; ++k) {
            const uint32_t b = f.d.state().Word(slanted->entries + 2 * k) & 0x3FFF;
            f.d.beams()[b] |= kBoth;
            f.d.state().Levels()[b] = 128;
        }
        e7::FindAllShadows(f.d.state());
        EXPECT_EQ(overlay.triangleCount, c.triangles) << int(c.detail);
        EXPECT_EQ(overlay.segmentCount, c.segments) << int(c.detail);
    }
}

} // namespace
