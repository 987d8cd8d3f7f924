#include <gtest/gtest.h>

#include "SensorAnalyzer.h"

#include "CellVerdict.h"
#include "FrameSynth.h"
#include "ScanPatternBuilder.h"
#include "Scenarios.h"

#include <map>
#include <optional>

using namespace panel::engine;

namespace {

struct Loaded {
    beamsim::BuiltPattern pattern;
    SensorAnalyzer analyzer;
};

std::unique_ptr<Loaded> LoadType(uint8_t type, int w = 1920, int h = 1020)
{
    auto l = std::make_unique<Loaded>();
    l->pattern = beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Typical(type)).Build();
    l->analyzer.Init(w, h);
    l->analyzer.LoadDevice(nullptr, std::nullopt, l->pattern.bytes.data(), l->pattern.bytes.size());
    return l;
}

FrameJudge Judge(const SensorAnalyzer& a)
{
    FrameJudge j(1, 1);
    EvaluateCells(a, j, nullptr);
    return j;
}

// One synthesised frame as the view takes it (every 10 ms): pushed,
// processed and its touches followed; the frame comes back.
beamsim::SynthFrame Step(SensorAnalyzer& a, beamsim::FrameSynth& synth, uint32_t f)
{
    beamsim::SynthFrame s = synth.Next();
    ScanFrame frame;
    beamsim::ToScanFrame(s, frame);
    a.PushFrame(frame, 1000 + 10 * f);
    a.ProcessFrame();
    a.UpdateTracks();
    return s;
}

} // namespace

TEST(SensorAnalyzer, LoadDeviceBeforeInitFails)
{
    auto p = beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Typical(1)).Build();
    SensorAnalyzer a;
    EXPECT_FALSE(a.LoadDevice(nullptr, std::nullopt, p.bytes.data(), p.bytes.size()));
    EXPECT_FALSE(a.geometryBuilt());
    EXPECT_EQ(a.runState(), RunState::Idle);
}

TEST(SensorAnalyzer, RefusedPatternLeavesNoGeometryAndNoOverlay)
{
    SensorAnalyzer a;
    a.Init(800, 600);
    const uint8_t junk[40] = {1, 2, 3};
    EXPECT_FALSE(a.LoadDevice(nullptr, std::nullopt, junk, sizeof junk));
    EXPECT_FALSE(a.geometryBuilt());
    EXPECT_EQ(a.Overlay(), nullptr);
}

// Every type the simulator builds lays out its bands; bound engines learn a
// healthy frame and pass it, a dead node fails.
TEST(SensorAnalyzer, GeometryAndHealthyFramesPerType)
{
    for (uint8_t type : {1, 2, 3, 4, 5, 6, 7, 9}) {
        SCOPED_TRACE(int(type));
        auto l = LoadType(type);
        SensorAnalyzer& a = l->analyzer;
        ASSERT_TRUE(a.geometryBuilt());
        const auto& d = a.Description();
        EXPECT_EQ(a.band(BandTop).cells.size(), d.a);
        EXPECT_EQ(a.band(BandBottom).cells.size(), d.a);
        EXPECT_EQ(a.band(BandLeft).cells.size(), d.b);
        EXPECT_EQ(a.band(BandRight).cells.size(), d.b);
        EXPECT_GE(a.cellSize, 3.0f);
        size_t groups = 0;
        for (int b = 0; b < 4; ++b)
            groups += a.band(b).groups.size();
        EXPECT_EQ(groups, d.groups.size());

        beamsim::FrameSynth synth(l->pattern);
        std::vector<uint8_t> buffer;
        for (int f = 0; f < 120; ++f) {
            beamsim::SynthFrame s = synth.Next();
            ScanFrame frame;
            beamsim::ToScanFrame(s, frame);
            a.PushFrame(frame, 1000 + 10 * f);
            a.ProcessFrame();
        }
        EXPECT_EQ(a.frameCounter, 120);
        EXPECT_EQ(a.historyCount(), 120);
        for (const auto& b : a.beams())
            EXPECT_NE(b.level, 0xFFFF);
        const bool bound = a.engineLoaded();
        EXPECT_TRUE(bound);
        // The simulator's type-4 and type-6 patterns leave neighbouring nodes
        // without beams, and its type-5 levels do not settle the engine's
        // beam states.
        if (bound && type != 4 && type != 5 && type != 6) {
            const FrameJudge j = Judge(a);
            EXPECT_EQ(j.badCellCount, 0);
            EXPECT_FALSE(j.Failed());
        }
    }
}

TEST(SensorAnalyzer, BandsOfAFullSizeFrameFitTheScreen)
{
    beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Typical(1);
    spec.a = 96;
    spec.b = 54;
    const auto p = beamsim::ScanPatternBuilder(spec).Build();
    for (auto [w, h] : {std::pair{1920, 1020}, std::pair{1366, 698}}) {
        SensorAnalyzer a;
        a.Init(w, h);
        ASSERT_TRUE(a.LoadDevice(nullptr, std::nullopt, p.bytes.data(), p.bytes.size()));
        // A cell above one pixel is a whole number of pixels.
        EXPECT_EQ(a.cellSize, float(int(a.cellSize)));
        for (int b = 0; b < 4; ++b) {
            const PixelRect r = a.band(b).rect;
            EXPECT_GE(r.x0, 0);
            EXPECT_GE(r.y0, 0);
            EXPECT_LE(r.x1, w);
            EXPECT_LE(r.y1, h);
        }
        EXPECT_LT(a.band(BandTop).rect.y1, a.band(BandBottom).rect.y0);
        EXPECT_LT(a.band(BandLeft).rect.x1, a.band(BandRight).rect.x0);
    }
}

TEST(SensorAnalyzer, DeadNodeFailsItsCell)
{
    for (uint8_t type : {1, 4}) {
        SCOPED_TRACE(int(type));
        auto l = LoadType(type);
        SensorAnalyzer& a = l->analyzer;
        const SideBand& top = a.band(BandTop);
        const SideCell& victim = top.cells[top.CellAt(8)];
        beamsim::FrameSynth synth(l->pattern);
        for (uint32_t b : victim.beams)
            synth.SetDarkBeam(a.Beams()[a.beams()[b].hostBeam].index);
        for (int f = 0; f < 300; ++f) {
            beamsim::SynthFrame s = synth.Next();
            ScanFrame frame;
            beamsim::ToScanFrame(s, frame);
            a.PushFrame(frame, 1000 + 10 * f);
            a.ProcessFrame();
        }
        const FrameJudge j = Judge(a);
        EXPECT_GE(j.badCellCount, 1);
        EXPECT_TRUE(j.Failed());
        EXPECT_EQ(j.sideMask & SideMaskBit(SideTop), SideMaskBit(SideTop));
    }
}

TEST(SensorAnalyzer, ZeroLevelIsNoLevel)
{
    auto l = LoadType(1);
    SensorAnalyzer& a = l->analyzer;
    std::vector<uint8_t> data(a.Geometry().frameDataLength, 200);
    data[3] = 0;
    ScanFrame f;
    f.timeStamp = 5;
    f.length = uint16_t(data.size());
    f.capacity = uint32_t(data.size());
    f.data = data.data();
    a.PushFrame(f, 0);
    int none = 0;
    for (const auto& b : a.beams())
        none += b.level == 0xFFFF;
    EXPECT_EQ(none, 1);
    EXPECT_EQ(a.validBeams, data.size() - 1);
}

TEST(SensorAnalyzer, RatesAndIntervals)
{
    struct Step {
        uint32_t now, stamp;
        int interval;    // expected frameInterval, -1 unchanged
        int hostRate;    // expected hostFrameRate, -1 unchanged
    };
    const Step steps[] = {
        {0, 100, -1, -1},       // first stamp: no interval yet
        {10, 110, 10, -1},
        {20, 90, 255, -1},      // backwards
        {30, 400, 255, -1},     // 310 ms later
        {40, 655, 255, -1},     // 255 ms later: the largest interval that is kept
        {50, 700, 45, -1},
        {1500, 710, 10, 4},     // host window > 1000 ms: 7 frames / 1500 ms
        {4000, 720, 10, 4},     // > 2000 ms: the window restarts without a rate
    };
    SensorAnalyzer a;
    a.Init(800, 600);
    uint8_t dummy[4] = {};
    for (const Step& s : steps) {
        ScanFrame f;
        f.timeStamp = s.stamp;
        f.length = 0;
        f.data = dummy;
        a.UpdateRates(f, s.now);
        if (s.interval >= 0) {
            EXPECT_EQ(a.frameInterval, s.interval) << s.now;
        }
        if (s.hostRate >= 0) {
            EXPECT_EQ(a.hostFrameRate, s.hostRate) << s.now;
        }
    }
}

TEST(SensorAnalyzer, HistoryStaysWithinFiftyMebibytes)
{
    // A type without engine keeps the history cheap to fill: big frames.
    auto l = LoadType(3);
    SensorAnalyzer& a = l->analyzer;
    std::vector<uint8_t> data(60000, 7);
    ScanFrame f;
    f.length = 60000;
    f.capacity = 60000;
    f.data = data.data();
    for (int i = 0; i < 1200; ++i) {
        f.timeStamp = uint32_t(i + 1);
        a.PushFrame(f, uint32_t(i));
    }
    EXPECT_LE(a.historyBytes(), SensorAnalyzer::kHistoryLimit + SensorAnalyzer::kHistoryChunk);
    EXPECT_GT(a.historyBytes(), SensorAnalyzer::kHistoryLimit - 2 * SensorAnalyzer::kHistoryChunk);
    EXPECT_LT(a.historyCount(), 1200);
    // The newest entry holds the newest frame, copied with its own length.
    EXPECT_EQ(a.newest()->frame->timeStamp, 1200u);
    EXPECT_EQ(a.newest()->frame->length, 60000);
    EXPECT_EQ(a.newest()->frame->data[59999], 7);
}

TEST(SensorAnalyzer, RotateMovesRolesAndMirrorsBands)
{
    auto l = LoadType(1, 1000, 800);
    SensorAnalyzer& a = l->analyzer;
    const PixelRect top = a.band(BandTop).rect;
    const bool reversed = a.band(BandTop).reversed;
    a.Rotate();
    EXPECT_EQ(a.roleBand(BandRight), BandTop);
    EXPECT_EQ(a.roleBand(BandLeft), BandBottom);
    EXPECT_EQ(a.roleBand(BandTop), BandRight);
    EXPECT_EQ(a.roleBand(BandBottom), BandLeft);
    EXPECT_EQ(a.band(BandTop).rect, (PixelRect{800 - top.y1, 1000 - top.x1, 800 - top.y0, 1000 - top.x0}));
    EXPECT_NE(a.band(BandTop).reversed, reversed);
}

namespace {

// What the view shows of a processed frame: the beam states, and the tracks
// with their state bytes, speed and trails.
struct Shown {
    std::vector<uint32_t> beamStates;
    std::vector<std::array<int, 7>> tracks;
    bool operator==(const Shown&) const = default;
};

Shown Show(const SensorAnalyzer& a)
{
    Shown s;
    for (const AnalyzerBeam& b : a.beams())
        s.beamStates.push_back(a.BeamState(b));
    for (const AnalyzerTrack& t : a.tracks()) {
        const TrackPoint p = t.points.empty() ? TrackPoint{} : t.points.newest();
        const TrackPoint q = t.path.empty() ? TrackPoint{} : t.path.newest();
        s.tracks.push_back({t.state, t.phase, int(t.speed), int(t.points.size()), int(t.path.size()), p.sx + q.sx, p.sy + q.sy});
    }
    return s;
}

} // namespace

// Stepping back to a frame restores the engine and the tracks as they were
// then; stepping forward from there replays the same frames to the same
// result, and live frames go on from the step.
TEST(SensorAnalyzer, SeekFrameStepsBackAndForth)
{
    for (uint8_t type : {1, 4, 5, 6, 7, 9}) {
        SCOPED_TRACE(int(type));
        auto l = LoadType(type);
        SensorAnalyzer& a = l->analyzer;
        ASSERT_TRUE(a.engineLoaded());
        beamsim::FrameSynth synth(l->pattern);
        const auto& p = l->pattern;
        const int16_t cx = int16_t(p.touchX + p.touchWidth / 2), cy = int16_t(p.touchY + p.touchHeight / 2);
        const int16_t dx = int16_t(p.touchWidth / 4), dy = int16_t(p.touchHeight / 4);
        synth.AddTouch({1, int16_t(std::max(dx / 4, 40)), {{100, int16_t(cx - dx), cy}, {700, int16_t(cx + dx), int16_t(cy + dy)}}});
        synth.AddTouch({2, int16_t(std::max(dx / 5, 30)), {{300, cx, int16_t(cy - dy)}, {900, int16_t(cx - dx), cy}}});
        std::vector<Shown> shown;
        bool anyTrack = false;
        for (int f = 0; f < 100; ++f) {
            Step(a, synth, uint32_t(f));
            shown.push_back(Show(a));
            anyTrack |= !a.tracks().empty();
        }
        // The simulator's type-6 pattern leaves that engine without touches.
        EXPECT_EQ(anyTrack, type != 6);
        // Back to frame 40, then forward one frame at a time.
        ASSERT_TRUE(a.SeekFrame(40));
        EXPECT_EQ(a.frameCounter, 41);
        EXPECT_TRUE(Show(a) == shown[40]);
        for (int f = 41; f < 70; ++f) {
            ASSERT_TRUE(a.SeekFrame(uint16_t(f)));
            ASSERT_TRUE(Show(a) == shown[size_t(f)]) << "frame " << f;
        }
        EXPECT_EQ(a.historyCount(), 100);
        // Far back again, and to a frame the history never had.
        ASSERT_TRUE(a.SeekFrame(10));
        EXPECT_TRUE(Show(a) == shown[10]);
        EXPECT_FALSE(a.SeekFrame(500));
    }
}

namespace {

// The pattern an emulated panel frame of the type reports.
std::unique_ptr<Loaded> LoadEmulated(uint8_t type, uint16_t a = 0, uint16_t b = 0)
{
    auto l = std::make_unique<Loaded>();
    l->pattern = beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::EmulatedFrame(type, a, b)).Build();
    l->analyzer.Init(1920, 1020);
    l->analyzer.LoadDevice(nullptr, std::nullopt, l->pattern.bytes.data(), l->pattern.bytes.size());
    return l;
}

struct ViewRun {
    FrameJudge judge{1, 1};
    std::vector<CellVisit> visits;
    size_t mostTouches = 0, mostTracks = 0;
};

// Feeds `frames` frames as the view does and judges the last one.
ViewRun RunFrames(Loaded& l, beamsim::FrameSynth& synth, int frames)
{
    ViewRun r;
    SensorAnalyzer& a = l.analyzer;
    for (int f = 0; f < frames; ++f) {
        Step(a, synth, uint32_t(f));
        r.mostTouches = std::max(r.mostTouches, a.EngineTouchCount());
        r.mostTracks = std::max(r.mostTracks, a.tracks().size());
    }
    EvaluateCells(a, r.judge, &r.visits);
    return r;
}

} // namespace

// The view's judgement on every device type, on the pattern its emulated
// frame reports: a healthy frame passes, a dead node fails with its cell
// marked, and a touch reaches the engine's touch list and the view's tracks.
TEST(SensorAnalyzer, EveryTypeJudgesDeadNodesAndFollowsTouches)
{
    // The typical frames, and the size the screen test plugs (type 9 comes
    // in fixed sizes).
    for (auto [type, sideA, sideB] : {std::tuple<uint8_t, uint16_t, uint16_t>{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0},
                                      {5, 0, 0}, {6, 0, 0}, {7, 0, 0}, {8, 0, 0}, {9, 0, 0}, {1, 80, 45}, {2, 80, 45},
                                      {3, 80, 45}, {4, 80, 45}, {5, 80, 45}, {6, 80, 45}, {7, 80, 45}, {8, 80, 45}}) {
        SCOPED_TRACE(::testing::Message() << int(type) << " " << sideA << "x" << sideB);
        auto LoadEmulated = [&, a = sideA, b = sideB](uint8_t t) { return ::LoadEmulated(t, a, b); };
        {
            auto l = LoadEmulated(type);
            ASSERT_TRUE(l->analyzer.engineLoaded());
            beamsim::FrameSynth synth(l->pattern);
            const ViewRun r = RunFrames(*l, synth, 200);
            EXPECT_EQ(r.judge.badCellCount, 0);
            EXPECT_FALSE(r.judge.Failed());
        }
        {
            auto l = LoadEmulated(type);
            SensorAnalyzer& a = l->analyzer;
            const SideBand& top = a.band(BandTop);
            const SideCell& victim = top.cells[size_t(top.CellAt(8))];
            beamsim::FrameSynth synth(l->pattern);
            for (uint32_t b : victim.beams)
                synth.SetDarkBeam(a.Beams()[a.beams()[b].hostBeam].index);
            const ViewRun r = RunFrames(*l, synth, 300);
            EXPECT_TRUE(r.judge.Failed());
            EXPECT_EQ(r.judge.sideMask & SideMaskBit(SideTop), SideMaskBit(SideTop));
            const auto marked = std::find_if(r.visits.begin(), r.visits.end(), [](const CellVisit& v) {
                return v.side == SideTop && v.position == 8;
            });
            ASSERT_NE(marked, r.visits.end());
            EXPECT_TRUE(marked->bad);
        }
        {
            auto l = LoadEmulated(type);
            const auto& p = l->pattern;
            beamsim::FrameSynth synth(p);
            const int16_t cx = int16_t(p.touchX + p.touchWidth / 2), cy = int16_t(p.touchY + p.touchHeight / 2);
            const int16_t dx = int16_t(p.touchWidth / 5);
            synth.AddTouch({1, int16_t(std::max(dx / 4, 40)), {{1000, int16_t(cx - dx), cy}, {1800, int16_t(cx + dx), cy}}});
            const ViewRun r = RunFrames(*l, synth, 200);
            EXPECT_GE(r.mostTouches, 1u);
            EXPECT_GE(r.mostTracks, 1u);
        }
    }
}

namespace {

// The type's acceptance panel, loaded as the view loads a device of ten
// touches.
std::unique_ptr<Loaded> LoadPanel(uint8_t type)
{
    auto l = std::make_unique<Loaded>();
    l->pattern = beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Panel(type)).Build();
    uint8_t info[43] = {};
    info[42] = 10; // maximum touches
    l->analyzer.Init(1920, 1020);
    if (!l->analyzer.LoadDevice(info, std::nullopt, l->pattern.bytes.data(), l->pattern.bytes.size()))
        return nullptr;
    return l;
}


} // namespace

// Each track's output path is its own touch's: with two touches moving
// apart, every new path point lies near the samples of the same track (an
// engine that put a touch's output points into the overlay item of the
// touch it looked up last drew one track jumping between the two).
TEST(SensorAnalyzer, EveryTypeKeepsEachTracksPathToItsTouch)
{
    for (uint8_t type = 1; type <= 9; ++type) {
        SCOPED_TRACE(int(type));
        auto l = LoadPanel(type);
        ASSERT_TRUE(l);
        const auto& p = l->pattern;
        SensorAnalyzer& a = l->analyzer;
        const int pitch = std::max(1, replay::PatternPitch(p));
        beamsim::FrameSynth synth(p, replay::SimulatedFrames(1));
        const int16_t left = int16_t(p.touchX + p.touchWidth / 4), right = int16_t(p.touchX + p.touchWidth * 3 / 4);
        const int16_t top = int16_t(p.touchY + p.touchHeight / 4), bottom = int16_t(p.touchY + p.touchHeight * 3 / 4);
        synth.AddTouch({1, int16_t(2 * pitch), {{600, left, top}, {2600, left, bottom}, {100000000, left, bottom}}});
        synth.AddTouch({2, int16_t(2 * pitch), {{800, right, bottom}, {2800, right, top}, {100000000, right, top}}});
        size_t checked = 0;
        for (int f = 0; f < 300; ++f) {
            Step(a, synth, uint32_t(f));
            for (const AnalyzerTrack& t : a.tracks()) {
                if (t.path.empty() || t.points.empty())
                    continue;
                ++checked;
                const TrackPoint& out = t.path.newest();
                const TrackPoint& at = t.points.newest();
                ASSERT_LE(std::max(std::abs(at.x - out.x), std::abs(at.y - out.y)), 4 * pitch)
                    << "frame " << f << " track " << t.id() << " output " << out.x << "," << out.y << " touch " << at.x << "," << at.y;
            }
        }
        // Engine 8 records no output points in the overlay: the view reads
        // them from its touch records.
        EXPECT_GT(checked, 0u);
    }
}

// Fingers put down one after another (three rounds of other orders and
// gaps, the acceptance scene "arrive"): each finger keeps the one track it
// got, and no track leaps across to another finger. On types 1, 2 and 8
// the newest finger took the track (and the id) of the finger held a few
// pitches away, whose path then ran straight across, and the held finger
// went on under a new track.
TEST(SensorAnalyzer, EveryTypeKeepsOneTrackPerFingerAsFingersArrive)
{
    for (uint8_t type = 1; type <= 9; ++type) {
        SCOPED_TRACE(int(type));
        // Pending, as its acceptance cell: all three X views of engine 4's
        // panel show one shadow over these discs, so its regions lie between
        // the fingers and it loses the third (docs/engine4.md).
        if (type == 4)
            continue;
        auto l = LoadPanel(type);
        ASSERT_TRUE(l);
        const auto& p = l->pattern;
        SensorAnalyzer& a = l->analyzer;
        const int pitch = std::max(1, replay::PatternPitch(p));
        const std::optional<replay::Scenario> scene = replay::MakeScenario("arrive", p);
        ASSERT_TRUE(scene);
        beamsim::FrameSynth synth(p, replay::SimulatedFrames(1));
        for (const beamsim::ScriptedTouch& t : scene->touches)
            synth.AddTouch(t);
        std::map<int, int> trackOf;      // finger -> its track
        std::map<int, TrackPoint> last;  // track -> its newest sample
        size_t followed = 0;
        for (uint32_t f = 0; f < scene->frames; ++f) {
            const beamsim::SynthFrame s = Step(a, synth, f);
            for (const AnalyzerTrack& t : a.tracks()) {
                if (t.points.empty())
                    continue;
                const TrackPoint& now = t.points.newest();
                if (auto it = last.find(t.id()); it != last.end()) {
                    EXPECT_LE(std::max(std::abs(now.x - it->second.x), std::abs(now.y - it->second.y)), 3 * pitch)
                        << "frame " << f << ": track " << t.id() << " leapt from " << it->second.x << "," << it->second.y << " to " << now.x << "," << now.y;
                }
                last[t.id()] = now;
            }
            for (const beamsim::TouchTruth& finger : s.truth) {
                for (const AnalyzerTrack& t : a.tracks()) {
                    if (t.points.empty())
                        continue;
                    const TrackPoint& now = t.points.newest();
                    if (std::max(std::abs(now.x - finger.x), std::abs(now.y - finger.y)) > 2 * pitch)
                        continue;
                    const auto [it, first] = trackOf.emplace(finger.id, t.id());
                    followed += !first;
                    EXPECT_EQ(it->second, t.id()) << "frame " << f << ": finger " << finger.id;
                }
            }
        }
        EXPECT_EQ(trackOf.size(), scene->touches.size());
        EXPECT_GT(followed, 0u);
    }
}

// Ten still touches on the type-9 acceptance panel of a device that allows
// ten: with the base work buffer (17,664 bytes) engine 9 ran out of room
// while resolving ghosts, and its list held twice as many records as discs.
TEST(SensorAnalyzer, TenTouchesOnType9KeepTheirRecords)
{
    auto l = std::make_unique<Loaded>();
    l->pattern = beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Panel(9)).Build();
    const auto& p = l->pattern;
    uint8_t info[43] = {};
    info[42] = 10;  // maximum touches
    SensorAnalyzer& a = l->analyzer;
    a.Init(1920, 1020);
    ASSERT_TRUE(a.LoadDevice(info, std::nullopt, p.bytes.data(), p.bytes.size()));
    beamsim::SynthOptions o;
    o.seed = 7;
    o.statusWord = 0xFFFFFFFEu;
    beamsim::FrameSynth synth(p, o);
    replay::AddSpreadDiscs(synth, p, 10, 600);
    const ViewRun run = RunFrames(*l, synth, 150);
    // Each disc has its record; with too little room the ghost resolution
    // stopped part-way and ghosts stayed in the list beside them.
    EXPECT_GE(a.EngineTouchCount(), 10u);
    EXPECT_LE(run.mostTouches, 12u);
}

// The view loads every engine with the computed work buffer, so a device's
// maximum touches fit (the base size left types 3 and 9 17,664 bytes).
TEST(SensorAnalyzer, WorkBufferFitsTheDevicesTouches)
{
    for (uint8_t type = 1; type <= 9; ++type) {
        SCOPED_TRACE(int(type));
        const auto pattern = beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::EmulatedFrame(type)).Build();
        uint8_t info[43] = {};
        info[42] = 10;  // maximum touches
        SensorAnalyzer a;
        a.Init(1920, 1020);
        ASSERT_TRUE(a.LoadDevice(info, std::nullopt, pattern.bytes.data(), pattern.bytes.size()));
        EngineOptions computed;
        computed.workBufferRequest = 0;
        EXPECT_EQ(a.WorkBufferCapacity(), WorkBufferSize(type, &computed, 10));
        EXPECT_GE(a.WorkBufferCapacity(), 1048576);
        EXPECT_NE(a.LastInitResult(), engineresult::kNoRoom);
    }
}

// Frame numbers go on past 65535: the history stays in order and a step
// back across the 16-bit wrap finds its frame.
TEST(SensorAnalyzer, FrameNumbersDoNotWrap)
{
    auto l = LoadType(1);
    SensorAnalyzer& a = l->analyzer;
    a.frameCounter = 0xFFF0;
    beamsim::FrameSynth synth(l->pattern);
    for (int f = 0; f < 40; ++f) {
        beamsim::SynthFrame s = synth.Next();
        ScanFrame frame;
        beamsim::ToScanFrame(s, frame);
        a.PushFrame(frame, 1000 + 10 * f);
        a.ProcessFrame();
    }
    EXPECT_EQ(a.oldest()->frameNumber, 0xFFF0u);
    EXPECT_EQ(a.newest()->frameNumber, 0xFFF0u + 39);
    ASSERT_TRUE(a.SeekFrame(0xFFF0 + 30));
    EXPECT_EQ(a.shownEntry()->frameNumber, 0xFFF0u + 30);
    ASSERT_TRUE(a.SeekFrame(0xFFF0 + 5));
    EXPECT_EQ(a.shownEntry()->frameNumber, 0xFFF0u + 5);
}

namespace {

struct Recorded {
    std::vector<uint16_t> levels;
    std::vector<uint32_t> states;
    bool operator==(const Recorded&) const = default;
};

Recorded Record(const SensorAnalyzer& a)
{
    Recorded r;
    for (const AnalyzerBeam& b : a.beams()) {
        r.levels.push_back(b.level);
        r.states.push_back(a.BeamState(b));
    }
    return r;
}

} // namespace

// A type whose engine keeps no snapshot (type 8) steps through what was
// recorded: each frame's levels and the beam states after it, while the
// live engine stays exactly as it was and goes on as if nobody had looked.
TEST(SensorAnalyzer, SteppingWithoutSnapshotsLeavesTheLiveEngine)
{
    for (uint8_t type = 1; type <= 9; ++type) {
        auto l = LoadEmulated(type);
        if (l->analyzer.KeepsEngineSnapshots())
            continue;
        SCOPED_TRACE(int(type));
        auto twin = LoadEmulated(type);
        SensorAnalyzer& a = l->analyzer;
        const auto& p = l->pattern;
        beamsim::FrameSynth synth(p), twinSynth(p);
        const int16_t cx = int16_t(p.touchX + p.touchWidth / 2), cy = int16_t(p.touchY + p.touchHeight / 2);
        const beamsim::ScriptedTouch touch{1, 40, {{300, int16_t(cx - 200), cy}, {1500, int16_t(cx + 200), cy}}};
        synth.AddTouch(touch);
        twinSynth.AddTouch(touch);
        std::vector<Recorded> shown;
        for (int f = 0; f < 100; ++f) {
            Step(a, synth, uint32_t(f));
            Step(twin->analyzer, twinSynth, uint32_t(f));
            shown.push_back(Record(a));
        }
        ASSERT_FALSE(a.tracks().empty());
        const std::vector<uint8_t> engine(a.WorkBuffer(), a.WorkBuffer() + a.WorkBufferCapacity());
        const size_t tracks = a.tracks().size();
        for (int f = 40; f < 100; ++f) {
            ASSERT_TRUE(a.SeekFrame(uint64_t(f)));
            EXPECT_EQ(a.showingPast(), f != 99);
            EXPECT_EQ(a.shownEntry()->frameNumber, uint64_t(f));
            ASSERT_TRUE(Record(a) == shown[size_t(f)]) << "frame " << f;
        }
        ASSERT_TRUE(a.SeekFrame(10));
        EXPECT_TRUE(Record(a) == shown[10]);
        EXPECT_TRUE(std::equal(engine.begin(), engine.end(), a.WorkBuffer()));
        EXPECT_EQ(a.tracks().size(), tracks);
        EXPECT_EQ(a.frameCounter, 100u);
        // Live frames go on exactly as on a frame nobody stepped through.
        for (int f = 100; f < 150; ++f) {
            Step(a, synth, uint32_t(f));
            Step(twin->analyzer, twinSynth, uint32_t(f));
            ASSERT_TRUE(Record(a) == Record(twin->analyzer)) << "frame " << f;
            ASSERT_EQ(a.EngineTouchCount(), twin->analyzer.EngineTouchCount());
        }
    }
}

// Ten planted fingers on a device of ten touches, every type: the view
// marks as reported exactly the records the engine reports (an id, states
// 3 to 9) and counts the ones it reports down, never more than the device's
// ten; the other records the engine follows are not reported touches (the
// view showed every record it tracked: 13 ids for ten fingers on type 3).
TEST(SensorAnalyzer, EveryTypeMarksTheTouchesTheEngineReports)
{
    for (uint8_t type = 1; type <= 9; ++type) {
        SCOPED_TRACE(int(type));
        auto l = std::make_unique<Loaded>();
        l->pattern = beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Panel(type)).Build();
        SensorAnalyzer& a = l->analyzer;
        a.Init(1920, 1020);
        uint8_t info[43] = {};
        info[42] = 10;  // maximum touches
        ASSERT_TRUE(a.LoadDevice(info, std::nullopt, l->pattern.bytes.data(), l->pattern.bytes.size()));
        beamsim::FrameSynth synth(l->pattern, replay::SimulatedFrames(3));
        replay::AddSpreadDiscs(synth, l->pattern, 10, 600);
        std::vector<replay::ReportedTouch> touches;
        size_t mostDown = 0, unreported = 0;
        for (int f = 0; f < 160; ++f) {
            Step(a, synth, uint32_t(f));
            ASSERT_TRUE(replay::ReadTouches(type, *a.Context(), touches));
            const size_t down = size_t(std::count_if(touches.begin(), touches.end(), [](const auto& t) { return t.Down(); }));
            const size_t reported = size_t(std::count_if(a.tracks().begin(), a.tracks().end(), [](const auto& t) { return t.reported; }));
            unreported += a.tracks().size() - reported;
            ASSERT_EQ(a.DownTouchCount(), down) << "frame " << f;
            ASSERT_EQ(reported, touches.size()) << "frame " << f;
            ASSERT_LE(a.DownTouchCount(), 10u) << "frame " << f;
            for (const AnalyzerTrack& t : a.tracks())
                ASSERT_TRUE(!t.down || t.reported);
            mostDown = std::max(mostDown, a.DownTouchCount());
        }
        EXPECT_GT(mostDown, 0u);
        RecordProperty("type" + std::to_string(type) + "_unreported", int(unreported));
    }
}
