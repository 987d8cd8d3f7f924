// One table for every bound touch engine: simulated scenarios through the
// engine host as the program runs it, held against the same targets. An
// engine joins with one row; every (type, scenario) cell is a test.
#include <gtest/gtest.h>

#include "Scenarios.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace replay;

namespace {

struct Row {
    uint8_t type;
    int detectFrames;  // frames from touch down to the first report: the engine's own start rule
};

// Frames each engine's start rule needs before a new touch is reported
// (docs/engine-acceptance.md gives the rules).
const Row kRows[] = {
    {.type = 1, .detectFrames = 5}, {.type = 2, .detectFrames = 5}, {.type = 8, .detectFrames = 5},
    {.type = 3, .detectFrames = 3}, {.type = 5, .detectFrames = 5}, {.type = 4, .detectFrames = 3},
    {.type = 6, .detectFrames = 5}, {.type = 7, .detectFrames = 5}, {.type = 9, .detectFrames = 6},
};

// Targets, in pitches: median 1/4 and p99 1/2 for still touches and drags.
constexpr double kMedian = 0.25, kP99 = 0.5;

// Cells whose position figures miss the target by a rule of the engine's
// own; docs/engine-acceptance.md names the rule. The bound is the measured
// figure with a little room.
struct Bound {
    uint8_t type;
    const char* scenario;
    double median, p99;
    int detectFrames = 0;  // 0: the row's
    int reported = 0;      // down touches at once; 0: one per finger
};
const Bound kBounds[] = {
    {1, "border", 0.3, 0.35},
    {2, "border", 0.3, 0.35},
    {8, "border", 0.3, 0.35},
    {3, "border", 0.45, 0.45},
    {4, "border", 0.5, 0.6},
    {5, "border", 0.55, 0.55},
    {6, "border", 0.55, 0.6},
    {9, "border", 0.3, 0.35},
    {7, "border", 0.75, 0.75},  // the edge pull of the candidate point
    {5, "still", 0.4, 0.4},
    {5, "swipe", 0.35, 0.5},
    {3, "apart3", 0.3, 0.5},
    {4, "apart3", 0.3, 0.5},
    {5, "apart3", 0.45, 0.45},
    {5, "apart25", 1.55, 1.55, 0, 1},  // one touch: no beam between the discs
    {3, "ten", 0.25, 0.5, 20},         // the middle disc of a row waits for its link
    {4, "ten", 0.25, 1.6},
    {5, "ten", 0.45, 0.5},
    {6, "ten", 0.3, 1.2},
    {7, "ten", 0.35, 0.6},
    // Three fingers whose shadows overlap in the straight views. Types 1
    // and 2: a new finger whose region owns fewer than 5 shadows alone is
    // reported once Age > 50 ms, the sixth frame. Type 5: the band rule
    // above. Type 6: y from crossings of X lines alone while every Y shadow
    // is shared, as in its ten cell.
    {1, "arrive", 0.25, 0.5, 6},
    {2, "arrive", 0.25, 0.5, 6},
    {5, "arrive", 0.4, 0.65},
    {6, "arrive", 0.25, 0.9},
};

// Cells that fail for a fault another change mends: their targets stay,
// the test skips them until the mend is merged.
struct Pending {
    uint8_t type;
    const char* scenario;
    const char* reason;
};
const Pending kPending[] = {
    {9, "ten", "engine 9's ghost resolution keeps four of ten discs on this panel by its own rules (docs/engine9.md)"},
    {4, "arrive", "engine 4 loses the third finger and reports ghosts while three discs share shadows: one X candidate over all of them (docs/engine4.md)"},
};

using Cell = std::tuple<Row, std::string>;

class Acceptance : public ::testing::TestWithParam<Cell> {};

TEST_P(Acceptance, MeetsTheTargets)
{
    const Row& row = std::get<0>(GetParam());
    const std::string& name = std::get<1>(GetParam());
    for (const Pending& p : kPending)
        if (p.type == row.type && name == p.scenario)
            GTEST_SKIP() << p.reason;
    double median = kMedian, p99 = kP99;
    int detect = row.detectFrames, reported = 0;
    for (const Bound& b : kBounds)
        if (b.type == row.type && name == b.scenario) {
            median = b.median;
            p99 = b.p99;
            detect = b.detectFrames ? b.detectFrames : detect;
            reported = b.reported;
        }

    const beamsim::BuiltPattern pattern = beamsim::ScanPatternBuilder(SimulatedSpec(row.type)).Build();
    ASSERT_FALSE(pattern.bytes.empty());
    const std::optional<Scenario> s = MakeScenario(name, pattern);
    ASSERT_TRUE(s);
    std::string error;
    const std::optional<Metrics> m = RunScenario(pattern, *s, {}, &error);
    ASSERT_TRUE(m) << error;
    SCOPED_TRACE("detect " + std::to_string(m->detectFrames) + ", still median " +
                 std::to_string(m->Median(m->stillErrors)) + " p99 " + std::to_string(m->P99(m->stillErrors)) +
                 ", drag median " + std::to_string(m->Median(m->dragErrors)) + " p99 " +
                 std::to_string(m->P99(m->dragErrors)) + ", ghost frames " + std::to_string(m->ghostFrames) +
                 ", id switches " + std::to_string(m->idSwitches) + ", missed " + std::to_string(m->missedFrames) +
                 ", release " + std::to_string(m->releaseFrames) + ", most reported " +
                 std::to_string(m->maxReported) + ", found " + std::to_string(m->fingersFound));
    if (s->touches.empty()) {
        EXPECT_EQ(m->maxReported, 0) << "no touch on idle frames";
        return;
    }
    EXPECT_GE(m->releaseFrames, 0);
    EXPECT_LE(m->releaseFrames, 3) << "released within 3 frames";
    EXPECT_EQ(m->fingersFound, int(s->touches.size())) << "every finger is reported";
    EXPECT_EQ(m->ghostFrames, 0);
    EXPECT_EQ(m->idSwitches, 0);
    if (s->tap)
        return; // shorter than some engines' settle: reported at all is the target
    EXPECT_GE(m->detectFrames, 0);
    EXPECT_LE(m->detectFrames, detect) << "first report as the start rule allows";
    EXPECT_EQ(m->missedFrames, 0) << "a reported finger stays reported";
    int together = 0; // most fingers down at once (at one's touch-down)
    for (const beamsim::ScriptedTouch& t : s->touches) {
        int down = 0;
        for (const beamsim::ScriptedTouch& o : s->touches)
            down += o.path.front().timeMs <= t.path.front().timeMs && o.path.back().timeMs >= t.path.front().timeMs;
        together = std::max(together, down);
    }
    EXPECT_EQ(m->maxReported, reported ? reported : together);
    for (const std::vector<double>* v : {&m->stillErrors, &m->dragErrors}) {
        if (v->empty())
            continue;
        EXPECT_LE(m->Median(*v), median) << "position, pitches";
        EXPECT_LE(m->P99(*v), p99) << "position, pitches";
    }
}

std::vector<Cell> Cells()
{
    std::vector<Cell> cells;
    for (const Row& r : kRows)
        for (const std::string& n : ScenarioNames())
            cells.emplace_back(r, n);
    return cells;
}

INSTANTIATE_TEST_SUITE_P(Engines, Acceptance, ::testing::ValuesIn(Cells()),
                         [](const ::testing::TestParamInfo<Cell>& i) {
                             return "type" + std::to_string(std::get<0>(i.param).type) + "_" + std::get<1>(i.param);
                         });

// Still discs of two pitches (fingers), each put down at its own time and
// all lifted together: the planted scenes of the tables below.
struct Plant {
    int16_t x, y;     // units
    uint32_t downMs;  // after the learning frames
};
Scenario StillFingers(const beamsim::BuiltPattern& pattern, const std::vector<Plant>& plants, uint32_t liftMs)
{
    const int16_t radius = int16_t(2 * PatternPitch(pattern));
    Scenario s;
    s.name = "planted";
    const uint32_t t0 = s.learnFrames * 10;
    for (size_t k = 0; k < plants.size(); ++k) {
        const Plant& p = plants[k];
        s.touches.push_back({int(k) + 1, radius, {{t0 + p.downMs, p.x, p.y}, {t0 + liftMs, p.x, p.y}}});
    }
    s.frames = s.learnFrames + liftMs / 10 + 21;
    return s;
}

// A down touch on a finger's disc.
bool OnDisc(const ReportedTouch& d, const beamsim::TouchTruth& t, int pitch)
{
    return d.Down() && std::hypot(d.x - t.x, d.y - t.y) <= 2 * pitch;
}

// Ten still discs in two rows whose columns are in line (every column holds
// a finger of each row). Where the docs trace which fingers an engine never
// reports, the list is pinned (types 3, 5 and 9 lose theirs by their
// resolution rules: docs/engine5.md, engine3.md, engine9.md; a change must
// say so there); elsewhere only a floor of fingers reported, so an engine
// that finds more still passes.
struct GridRow {
    uint8_t type;
    std::vector<int> neverReported;  // traced: exactly these finger ids (1-5 the upper row, 6-10 the lower, left to right)
    int reportedAtLeast = 0;         // not traced: at least this many fingers reported, whichever
};
// Listed by type: the row's bytes hold a vector's pointer and padding.
void PrintTo(const GridRow& r, std::ostream* os) { *os << "type " << int(r.type); }
const GridRow kGridRows[] = {
    {1, {}}, {2, {}}, {8, {}}, {3, {3}}, {5, {1, 3, 4, 5, 7, 8}}, {4, {}, 9}, {6, {}}, {7, {}, 5}, {9, {1, 5, 7, 8, 9}},
};

class GridOfTen : public ::testing::TestWithParam<GridRow> {};

TEST_P(GridOfTen, ReportsTheFingersTheDocsName)
{
    const GridRow& row = GetParam();
    const beamsim::BuiltPattern pattern = beamsim::ScanPatternBuilder(SimulatedSpec(row.type)).Build();
    ASSERT_FALSE(pattern.bytes.empty());
    const int pitch = PatternPitch(pattern);
    std::vector<Plant> plants;
    for (int k = 0; k < 10; ++k)
        plants.push_back({int16_t(pattern.touchX + pattern.touchWidth * (0.1 + 0.2 * (k % 5))),
                          int16_t(pattern.touchY + pattern.touchHeight * (k < 5 ? 0.33 : 0.67)), 0});
    const Scenario s = StillFingers(pattern, plants, 800);
    std::set<int> reported;
    RunOptions o;
    // A finger counts as reported when a down touch lies on its disc.
    o.onFrame = [&](size_t, const beamsim::SynthFrame& f, uint8_t, const EngineReplay& r) {
        for (const beamsim::TouchTruth& t : f.truth)
            if (std::any_of(r.Touches().begin(), r.Touches().end(),
                            [&](const ReportedTouch& d) { return OnDisc(d, t, pitch); }))
                reported.insert(t.id);
    };
    std::string error;
    ASSERT_TRUE(RunScenario(pattern, s, o, &error)) << error;
    std::vector<int> never;
    for (int id = 1; id <= 10; ++id)
        if (!reported.count(id))
            never.push_back(id);
    if (row.reportedAtLeast)
        EXPECT_GE(10 - int(never.size()), row.reportedAtLeast) << "fingers reported";
    else
        EXPECT_EQ(never, row.neverReported);
}

INSTANTIATE_TEST_SUITE_P(Engines, GridOfTen, ::testing::ValuesIn(kGridRows),
                         [](const ::testing::TestParamInfo<GridRow>& i) { return "type" + std::to_string(i.param.type); });

} // namespace

namespace {

// The arrive scene with the fingers' places moved closer to the middle or
// further out (70 % to 110 % of the report's places, 1 % steps), types 1, 2
// and 8. A held touch moves to a stronger region of its pairs only within 3a
// of its place: without that limit the held finger's id went to the newest
// finger (types 1 and 2 from 81 % to 92 % and from 100 % to 102 %), with
// type 8's near distance 5a as the limit a held touch took the newest
// finger's region and its own finger went unreported (81 % to 89 %). The
// spacings listed below lose fingers in the region step while the three
// discs' shadows merge, with or without the limit (docs/engine1.md); they
// are held to what each type shows, every other spacing to nothing. Each
// bound is the type's own figure as this replay measures it (seed 1), with
// no room, the rule this table has always used: the scenes are seeded and
// the engines integer, so the figures repeat exactly in every build.
struct SpacingBound {
    uint8_t type;
    int from, to;  // percent, inclusive
    int missed, switches, jumps;
};
const SpacingBound kSpacingBounds[] = {
    {1, 70, 70, 158, 0, 2},
    {1, 71, 71, 162, 0, 2},
    {1, 72, 77, 320, 0, 2},
    {1, 78, 78, 0, 1, 39},
    {1, 79, 79, 7, 1, 12},
    {1, 80, 80, 330, 1, 5},
    {1, 98, 98, 1, 2, 2},
    {1, 101, 101, 1, 2, 2},
    {2, 70, 70, 158, 0, 2},
    {2, 71, 71, 162, 0, 2},
    {2, 72, 77, 320, 0, 2},
    {2, 78, 78, 0, 1, 39},
    {2, 79, 79, 7, 1, 12},
    {2, 80, 80, 330, 1, 5},
    {2, 98, 98, 1, 2, 2},
    {2, 101, 101, 1, 2, 2},
    {8, 70, 70, 159, 1, 2},
    {8, 71, 71, 163, 1, 2},
    {8, 72, 77, 318, 0, 2},
    {8, 78, 78, 0, 1, 39},
    {8, 79, 79, 7, 1, 17},
    {8, 80, 80, 329, 1, 4},
    {8, 88, 88, 1, 2, 2},
    {8, 98, 98, 4, 4, 1},
    {8, 101, 101, 4, 1, 0},
};

using SpacingCell = std::tuple<uint8_t, int>;
class ArriveSpacing : public ::testing::TestWithParam<SpacingCell> {};

TEST_P(ArriveSpacing, HeldTouchesKeepTheirFingers)
{
    const auto [type, percent] = GetParam();
    int missed = 0, switches = 0, jumps = 0;
    for (const SpacingBound& b : kSpacingBounds)
        if (b.type == type && percent >= b.from && percent <= b.to) {
            missed = b.missed;
            switches = b.switches;
            jumps = b.jumps;
        }
    const beamsim::BuiltPattern pattern = beamsim::ScanPatternBuilder(SimulatedSpec(type)).Build();
    const std::optional<Scenario> s = MakeScenario("arrive", pattern, 0, percent / 100.0);
    ASSERT_TRUE(s);
    std::string error;
    const std::optional<Metrics> m = RunScenario(pattern, *s, {}, &error);
    ASSERT_TRUE(m) << error;
    EXPECT_LE(m->missedFrames, missed) << "frames a reported finger went unreported";
    EXPECT_LE(m->idSwitches, switches);
    EXPECT_LE(m->trackJumps, jumps) << "a held touch taken to another finger";
}

std::vector<SpacingCell> SpacingCells()
{
    std::vector<SpacingCell> cells;
    for (uint8_t type : {1, 2, 8})
        for (int percent = 70; percent <= 110; ++percent)
            cells.emplace_back(type, percent);
    return cells;
}

INSTANTIATE_TEST_SUITE_P(Engines, ArriveSpacing, ::testing::ValuesIn(SpacingCells()),
                         [](const ::testing::TestParamInfo<SpacingCell>& i) {
                             return "type" + std::to_string(std::get<0>(i.param)) + "_" +
                                    std::to_string(std::get<1>(i.param)) + "pct";
                         });

// Ten still fingers planted one after another on an emulated panel frame of
// every device type (its own pattern, as Brelvik shows it), at the places a
// hand spreads them (distinct rows and columns, a lattice whose lines cross
// where no finger is): no touch where no finger is, none of them lost. A
// size the type cannot address is the largest frame of its shape it can
// (type 9: 65 x 36 and 48 x 36 nodes), as the emulated frame makes it.
struct EmulatedSize {
    uint16_t a, b;
};
using EmulatedCell = std::tuple<uint8_t, EmulatedSize>;
class TenOnEmulatedFrame : public ::testing::TestWithParam<EmulatedCell> {};

// Cells whose figures the engine's rules give, traced in the doc section
// named: at least so many fingers reported in every frame, at most so many
// touch-frames off the discs, output points within `wander` units (0: a
// pitch).
struct EmulatedBound {
    uint8_t type;
    uint16_t a;
    int fingersAtLeast, ghostFrames, wander;
    const char* rule;
};
const EmulatedBound kEmulatedBounds[] = {
    // Each of three pairs of fingers is a 2 x 2 lattice with its ghosts on
    // near-straight views: the second finger of the pair is never reported
    // (at 400x300 the type-5 frame is 144x108 nodes, the most it addresses).
    {5, 96, 7, 0, 0, "docs/engine5.md, \"Ten fingers planted on the emulated frame\""},
    {5, 400, 6, 0, 0, "docs/engine5.md, \"Ten fingers planted on the emulated frame\""},
    // A ghost where shared candidates cross holds an id and wanders; the
    // tenth finger's region finds the id ring empty.
    {4, 96, 9, 125, 210, "docs/engine4.md, \"Ten fingers planted at scattered places\""},
    // Three touches at crossings held from the planting on; they take three
    // of the ten ids, so the last three fingers get none.
    {8, 96, 7, 375, 0, "docs/engine8.md, ten planted fingers on the 96x54 frame"},
    // A type-9 frame is 36 nodes high at most: ten distinct rows lie closer
    // than a finger is wide, and the fingers' y within a merged run is in
    // no shadow (65x36 and 48x36 nodes; every engine misplaces them there).
    {9, 96, 3, 875, 0, "docs/engine9.md, ten planted fingers on the emulated frame"},
    {9, 400, 5, 625, 0, "docs/engine9.md, ten planted fingers on the emulated frame"},
};

TEST_P(TenOnEmulatedFrame, ReportsTheFingersAndNoCrossings)
{
    const auto [type, size] = GetParam();
    const beamsim::BuiltPattern pattern =
        beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::EmulatedFrame(type, size.a, size.b)).Build();
    ASSERT_FALSE(pattern.bytes.empty());
    const EmulatedBound* bound = nullptr;
    for (const EmulatedBound& b : kEmulatedBounds)
        if (b.type == type && b.a == size.a)
            bound = &b;
    const int pitch = PatternPitch(pattern);
    std::vector<Plant> plants;
    for (int k = 0; k < 10; ++k)
        plants.push_back({int16_t(pattern.touchX + pattern.touchWidth * (k + 1) / 12),
                          int16_t(pattern.touchY + pattern.touchHeight * ((3 * k) % 11 + 1) / 12), 50u * k});
    const uint32_t downMs = 2000;
    const Scenario s = StillFingers(pattern, plants, downMs);
    // From 300 ms after the last finger down until the lift: nothing moves.
    const size_t from = s.learnFrames + 45 + 30, to = s.learnFrames + downMs / 10 - 1;
    int ghosts = 0, wander = 0;
    std::map<int, int> unreported;  // finger -> frames without a touch
    std::map<int, std::pair<int, int>> firstOut;
    RunOptions o;
    o.onFrame = [&](size_t k, const beamsim::SynthFrame& f, uint8_t, const EngineReplay& r) {
        if (k < from || k > to)
            return;
        for (const ReportedTouch& d : r.Touches()) {
            if (!d.Down())
                continue;
            ghosts += std::none_of(f.truth.begin(), f.truth.end(), [&](const auto& t) { return OnDisc(d, t, pitch); });
            const auto [it, fresh] = firstOut.emplace(d.id, std::pair{d.outX, d.outY});
            wander = std::max(wander, std::abs(d.outX - it->second.first) + std::abs(d.outY - it->second.second));
        }
        for (const beamsim::TouchTruth& t : f.truth)
            unreported[t.id] += std::none_of(r.Touches().begin(), r.Touches().end(),
                                             [&](const ReportedTouch& d) { return OnDisc(d, t, pitch); });
    };
    std::string error;
    ASSERT_TRUE(RunScenario(pattern, s, o, &error)) << error;
    const int always = int(std::count_if(unreported.begin(), unreported.end(), [](auto& u) { return !u.second; }));
    if (bound) {
        SCOPED_TRACE(bound->rule);
        EXPECT_GE(always, bound->fingersAtLeast) << "fingers reported in every frame";
        EXPECT_LE(ghosts, bound->ghostFrames) << "touch-frames at crossings of the fingers' lines";
        EXPECT_LE(wander, bound->wander ? bound->wander : pitch) << "output points moving while nothing moves";
        EXPECT_GE(int(firstOut.size()), bound->fingersAtLeast) << "ids";
        return;
    }
    EXPECT_EQ(ghosts, 0) << "touch-frames at crossings of the fingers' lines";
    EXPECT_EQ(always, 10) << "fingers reported in every frame";
    EXPECT_LE(wander, pitch) << "output points moving while nothing moves";
    EXPECT_EQ(firstOut.size(), 10u) << "one id per finger";
}

std::vector<EmulatedCell> EmulatedCells()
{
    std::vector<EmulatedCell> cells;
    for (uint8_t type = 1; type <= 9; ++type)
        for (EmulatedSize size : {EmulatedSize{96, 54}, EmulatedSize{400, 300}})
            cells.emplace_back(type, size);
    return cells;
}

INSTANTIATE_TEST_SUITE_P(Engines, TenOnEmulatedFrame, ::testing::ValuesIn(EmulatedCells()),
                         [](const ::testing::TestParamInfo<EmulatedCell>& i) {
                             const EmulatedSize s = std::get<1>(i.param);
                             return "type" + std::to_string(std::get<0>(i.param)) + "_" + std::to_string(s.a) + "x" +
                                    std::to_string(s.b);
                         });

} // namespace

namespace {

// A finger planted on the emulated frame of every type (its own pattern, as
// Brelvik shows it on a 1920 x 1080 display), and 2.5 s later a second one
// beside its row, as clicks at (500, 300) and (1400, 400): how far the
// first, still finger's output point moves while both stay, in display
// pixels. Where the engine's rules move it, the row names the traced rule
// and holds the move to what it gives.
struct BesideRow {
    uint8_t type;
    double movesAtMostPx;
    const char* rule = nullptr;  // the doc section that traces the move
};
void PrintTo(const BesideRow& r, std::ostream* os) { *os << "type " << int(r.type); }
const BesideRow kBesideRows[] = {
    {1, 2}, {2, 2}, {4, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 2},
    // Every Y view shows one shadow over both discs: one Y candidate, and
    // each finger's link region spans it (measured 42 and 50 px).
    {3, 45, "docs/engine3.md, \"A still finger moves when a second finger lands beside its row\""},
    {5, 53, "docs/engine5.md, \"A still finger moves when a second finger lands beside its row\""},
};

class SecondFingerBesideRow : public ::testing::TestWithParam<BesideRow> {};

TEST_P(SecondFingerBesideRow, FirstFingerStaysWhereItIs)
{
    const BesideRow& row = GetParam();
    const beamsim::BuiltPattern pattern =
        beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::EmulatedFrame(row.type)).Build();
    ASSERT_FALSE(pattern.bytes.empty());
    const int pitch = PatternPitch(pattern);
    // The display spans the touch area (the emulated frame's factory calibration).
    const double pxX = 1920.0 / pattern.touchWidth, pxY = 1080.0 / pattern.touchHeight;
    const auto at = [&](int x, int y, uint32_t downMs) {
        return Plant{int16_t(pattern.touchX + pattern.touchWidth * x / 1920),
                     int16_t(pattern.touchY + pattern.touchHeight * y / 1080), downMs};
    };
    const uint32_t secondMs = 2500, liftMs = 4500;
    const Scenario s = StillFingers(pattern, {at(500, 300, 0), at(1400, 400, secondMs)}, liftMs);
    // The first finger's touch settled before the second lands; from the
    // second's landing until the lift, how far its output point goes.
    const size_t before = s.learnFrames + secondMs / 10 - 1, to = s.learnFrames + liftMs / 10 - 1;
    int id = -1, unreported = 0;
    std::pair<int, int> rest{}, tracked{};
    double movedPx = 0, movedUnits = 0;
    RunOptions o;
    o.onFrame = [&](size_t k, const beamsim::SynthFrame& f, uint8_t, const EngineReplay& r) {
        if (k < before || k > to)
            return;
        // Both fingers reported from 300 ms after the second lands.
        for (const beamsim::TouchTruth& t : f.truth)
            if (k == before || k > before + 30)
                unreported += std::none_of(r.Touches().begin(), r.Touches().end(),
                                       [&](const ReportedTouch& d) { return OnDisc(d, t, pitch); });
        if (k == before) {
            for (const ReportedTouch& d : r.Touches())
                if (!f.truth.empty() && OnDisc(d, f.truth.front(), pitch)) {
                    id = d.id;
                    rest = {d.outX, d.outY};
                    tracked = {d.x, d.y};
                }
            return;
        }
        for (const ReportedTouch& d : r.Touches())
            if (d.id == id && d.Down()) {
                movedPx = std::max(movedPx, std::hypot((d.outX - rest.first) * pxX, (d.outY - rest.second) * pxY));
                movedUnits = std::max(movedUnits, std::hypot(d.x - tracked.first, d.y - tracked.second));
            }
    };
    std::string error;
    ASSERT_TRUE(RunScenario(pattern, s, o, &error)) << error;
    ASSERT_NE(id, -1) << "the first finger is reported before the second lands";
    SCOPED_TRACE("output point moved " + std::to_string(movedPx) + " px, tracked position " +
                 std::to_string(movedUnits) + " units" + (row.rule ? std::string(", as ") + row.rule : ""));
    EXPECT_EQ(unreported, 0) << "finger-frames without a touch";
    EXPECT_LE(movedPx, row.movesAtMostPx) << "pixels the first, still finger's output point moves";
}

INSTANTIATE_TEST_SUITE_P(Engines, SecondFingerBesideRow, ::testing::ValuesIn(kBesideRows),
                         [](const ::testing::TestParamInfo<BesideRow>& i) { return "type" + std::to_string(i.param.type); });

} // namespace
