#include <gtest/gtest.h>

#include "Engine6Pattern.h"
#include "TouchEngine6Group.h"

#include <algorithm>

using namespace engine6test;
using namespace panel::engine;
using namespace panel::engine::engine6;

namespace {

// 400 × 120 frame, pitch 10: a straight X view, a straight Y view and, when
// asked, an X view slanted by ten pitches, which tells real crossings from
// ghosts.
Spec WideSpec(bool slanted) {
    Spec s;
    s.nx = 40;
    s.ny = 12;
    s.views = {{1, 1, 0}, {2, 4, 0}};
    if (slanted)
        s.views.insert(s.views.begin() + 1, ViewSpec{1, 2, 10});
    return s;
}

struct Scene {
    Pattern pattern;
    Engine engine;
    beamsim::FrameSynth synth;
    uint32_t time = 1000;

    explicit Scene(const Spec& spec, uint8_t fill = 0x0F)
        : pattern(MakePattern(spec)), engine(pattern.bytes, MakeConfig(1u << 9), 46080, 10, fill),
          synth(pattern.built, beamsim::SynthOptions{}) {}

    void Touch(int id, int x, int y, int radius = 12) {
        synth.AddTouch({id, int16_t(radius), {{0, int16_t(x), int16_t(y)}, {100000, int16_t(x), int16_t(y)}}});
    }
    // The detection half of a frame: the matrix and the regions stay
    // readable (the grouping stage ends them).
    uint8_t Frame(std::vector<uint8_t>* levels = nullptr) {
        beamsim::SynthFrame f = synth.Next();
        if (levels)
            *levels = f.data;
        engine.Feed(f.data, f.timeStamp);
        State& s = engine.state();
        AgeTouches(s);
        UpdateBeams(s);
        BuildCandidateMatrix(s);
        return s.regions ? 0 : 105;
    }
    // The rest of the frame after Frame().
    void Track() {
        State& s = engine.state();
        GroupCandidates(s);
        TrackTouches(s);
        UpdateOutput(s);
    }
    uint8_t Process() {
        beamsim::SynthFrame f = synth.Next();
        engine.Feed(f.data, f.timeStamp);
        return TouchEngine6::ProcessFrame(engine.ctx);
    }
    // Learns the clear frame, then puts the touches down.
    void Learn(int frames = 30) {
        for (int i = 0; i < frames; ++i) {
            beamsim::SynthFrame f = synth.Next();
            engine.Feed(f.data, f.timeStamp);
            TouchEngine6::ProcessFrame(engine.ctx);
        }
    }
    struct Found { int x, y; uint8_t misses, solid, own; };
    // The frame's regions, sorted by x.
    std::vector<Found> Regions() {
        std::vector<Found> out;
        State& s = engine.state();
        EngineArena& a = s.arena();
        for (Candidate* n = a.at(s.regions); n; n = a.at(n->next)) {
            const RegionCentre* c = CentreOf(s, *n);
            out.push_back({c->x, c->y, n->misses, n->solidShadows, n->ownShadows});
        }
        std::sort(out.begin(), out.end(), [](const Found& l, const Found& r) { return l.x < r.x; });
        return out;
    }
};

TEST(Engine6Matrix, NoTouchGivesNoShadowAfterLearning) {
    Scene sc(WideSpec(true));
    sc.Learn();
    EXPECT_EQ(sc.Frame(), 105);
    EXPECT_EQ(sc.engine.state().shadowTotal, 0);
    EXPECT_FALSE(sc.engine.state().matrix);
}

TEST(Engine6Matrix, TwoTouchesGiveFourCrossingsWithoutAFurtherView) {
    Scene sc(WideSpec(false));
    sc.Learn();
    sc.Touch(1, 120, 30);
    sc.Touch(2, 240, 90);
    sc.Frame();
    State& s = sc.engine.state();
    ASSERT_EQ(s.matrixCols, 2);
    ASSERT_EQ(s.matrixRows, 2);
    EXPECT_EQ(s.shadowTotal, 4);
    // Cells run row by row: cell 3 is row 1, column 1; each box is the
    // crossing of a shadow pair.
    EXPECT_EQ(Cells(s)[3].row, 1);
    EXPECT_EQ(Cells(s)[3].col, 1);
    const int expect[4][2] = {{120, 30}, {240, 30}, {120, 90}, {240, 90}};
    for (int k = 0; k < 4; ++k) {
        const MatrixCell& c = Cells(s)[k];
        EXPECT_NEAR((c.minX + c.maxX) / 2, expect[k][0], 10) << k;
        EXPECT_NEAR((c.minY + c.maxY) / 2, expect[k][1], 10) << k;
    }
}

// Beams lie a pitch (10) apart and a shadow's edges are placed between
// beams by their depths, so a disc's shadow is known to a fraction of a
// pitch on each side; the centre of the crossing comes out within half a
// pitch of the disc's centre, plus the edge placement's rounding.
constexpr int kTolerance = 6;

TEST(Engine6Matrix, OneTouchGivesOneRegionAtItsCentre) {
    struct Place { int x, y; };
    for (Place p : {Place{120, 30}, {200, 60}, {333, 77}, {45, 95}}) {
        Scene sc(WideSpec(true));
        sc.Learn();
        sc.Touch(1, p.x, p.y);
        EXPECT_EQ(sc.Frame(), 0);
        const auto found = sc.Regions();
        ASSERT_EQ(found.size(), 1u) << p.x << "," << p.y;
        EXPECT_NEAR(found[0].x, p.x, kTolerance) << p.x << "," << p.y;
        EXPECT_NEAR(found[0].y, p.y, kTolerance) << p.x << "," << p.y;
        EXPECT_EQ(found[0].misses, 0);
    }
}

TEST(Engine6Matrix, ASlantedViewRemovesTheGhosts) {
    Scene sc(WideSpec(true));
    sc.Learn();
    sc.Touch(1, 120, 30);
    sc.Touch(2, 240, 90);
    sc.Frame();
    const auto found = sc.Regions();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NEAR(found[0].x, 120, kTolerance);
    EXPECT_NEAR(found[0].y, 30, kTolerance);
    EXPECT_NEAR(found[1].x, 240, kTolerance);
    EXPECT_NEAR(found[1].y, 90, kTolerance);
    for (const auto& f : found) {
        EXPECT_EQ(f.misses, 0);
        EXPECT_EQ(f.solid, 3);
        EXPECT_EQ(f.own, 3);
    }
}

TEST(Engine6Matrix, ADisabledViewTakesNoPart) {
    Spec spec = WideSpec(true);
    spec.views[1].enableMask = 2;  // the slanted view
    Scene sc(spec);
    sc.Learn();
    sc.Touch(1, 120, 30);
    sc.Touch(2, 240, 90);
    std::vector<uint8_t> levels;
    beamsim::SynthFrame f = sc.synth.Next();
    sc.engine.Feed(f.data, f.timeStamp, 0x01);
    TouchEngine6::ProcessFrame(sc.engine.ctx);
    EXPECT_EQ(sc.engine.state().shadowViewsX, 1);
    EXPECT_EQ(sc.engine.state().matrixCols, 2);
    EXPECT_EQ(sc.engine.state().shadowTotal, 4);
}

TEST(Engine6Matrix, ShadowTotalLeavesOutWeakEnds) {
    Scene sc(WideSpec(false));
    sc.Learn();
    State& s = sc.engine.state();
    View& x = *sc.engine.view(true);
    View& y = *sc.engine.view(false);
    // Three shadows in X, the last weak (unlearned beams); one weak in Y.
    for (uint32_t i = 0; i < s.beamCount; ++i)
        sc.engine.words()[i] &= ~kShadowed;
    auto shade = [&](const View& v, int entry, bool learned) {
        const uint16_t beam = U16(PatternAt(s, v.firstEntry + entry * kViewEntrySize) + 14);
        sc.engine.words()[beam] |= kShadowed | (learned ? 0 : kNotLearned);
    };
    for (int e : {5, 15})
        shade(x, e, true);
    shade(x, 25, false);
    shade(y, 5, false);
    // Call the stage on these words directly (no new levels).
    BuildCandidateMatrix(s);
    EXPECT_EQ(x.shadowCount, 3);
    EXPECT_EQ(y.shadowCount, 1);
    EXPECT_EQ(s.shadowTotal, 2 + 0);
}

} // namespace

namespace {

TEST(Engine6Matrix, AWrappedZoneGridOnlyReachesItsCells) {
    // 20 × 13 = 260 wraps to 4 cells: the zone enables must not look past them.
    Spec spec = WideSpec(true);
    spec.zoneCols = 20;
    spec.zoneRows = 13;
    Scene sc(spec);
    ASSERT_EQ(sc.engine.result, 0);
    EXPECT_EQ(sc.engine.state().zoneCellsEnd.off - sc.engine.state().zoneCells.off, 4 * sizeof(ZoneCell));
    sc.Learn();
    sc.Touch(1, 200, 60);
    EXPECT_EQ(sc.Frame(), 0);
}

TEST(Engine6Matrix, ThreeTouchesGiveThreeRegions) {
    // 400 × 300 with a slanted view on each axis; the touches and the
    // crossings of their shadows lie where the slanted X view has beams.
    Spec spec = WideSpec(true);
    spec.ny = 30;
    spec.views.push_back({2, 5, 4});
    Scene sc(spec);
    sc.Learn();
    const int place[3][2] = {{130, 60}, {210, 230}, {295, 130}};
    for (int t = 0; t < 3; ++t)
        sc.Touch(t + 1, place[t][0], place[t][1]);
    EXPECT_EQ(sc.Frame(), 0);
    const auto found = sc.Regions();
    ASSERT_EQ(found.size(), 3u);
    for (int t = 0; t < 3; ++t) {
        EXPECT_NEAR(found[t].x, place[t][0], kTolerance) << t;
        EXPECT_NEAR(found[t].y, place[t][1], kTolerance) << t;
    }
}

// The first X view slants by ten pitches over 300 units of height, so the
// column of the lower touch lies some 70 units aside of its row-0 cell; the
// straight further X view must still find that crossing (it used to look
// for columns only by their row-0 cell, and the real touch was dropped as a
// ghost while the ghost crossings remained).
TEST(Engine6Matrix, AFurtherViewReachesCellsOfADriftingColumn) {
    Spec spec = WideSpec(false);
    spec.ny = 30;
    spec.views = {{1, 1, 10}, {2, 4, 0}, {1, 2, 0}};
    Scene sc(spec);
    sc.Learn();
    const int place[2][2] = {{100, 40}, {250, 260}};
    for (int t = 0; t < 2; ++t)
        sc.Touch(t + 1, place[t][0], place[t][1]);
    EXPECT_EQ(sc.Frame(), 0);
    const State& s = sc.engine.state();
    ASSERT_EQ(s.matrixCols, 2);
    ASSERT_EQ(s.matrixRows, 2);
    const auto found = sc.Regions();
    ASSERT_EQ(found.size(), 2u);
    for (int t = 0; t < 2; ++t) {
        EXPECT_NEAR(found[t].x, place[t][0], kTolerance) << t;
        EXPECT_NEAR(found[t].y, place[t][1], kTolerance) << t;
        EXPECT_EQ(found[t].misses, 0) << t;
        EXPECT_EQ(found[t].solid, 3) << t;
    }
}

} // namespace

namespace {

TEST(Engine6Matrix, ViewsOfOneAxisGiveACandidatePerShadow) {
    Spec spec = WideSpec(false);
    spec.views = {{1, 1, 0}};
    Scene sc(spec);
    sc.Learn();
    for (int x : {60, 200, 330})
        sc.Touch(x, int16_t(x), 40);
    EXPECT_EQ(sc.Frame(), 0);
    const auto found = sc.Regions();
    ASSERT_EQ(found.size(), 3u);
    const int xs[3] = {60, 200, 330};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(found[k].x, xs[k], kTolerance) << k;
        // Nothing tells y: the box spans the frame, and the pull towards its
        // low edge stops at (0 + 120 - a) / 2.
        EXPECT_EQ(found[k].y, 55) << k;
        EXPECT_EQ(found[k].solid, 1);
        EXPECT_EQ(found[k].own, 1);
    }
}

} // namespace

namespace {

TEST(Engine6Matrix, TouchesReachTheCellsTheyLieInOrClearlyNear) {
    Scene sc(WideSpec(false));
    sc.Learn();
    sc.Touch(1, 120, 30);
    sc.Touch(2, 240, 90);
    sc.Frame();
    State& s = sc.engine.state();
    EngineArena& a = s.arena();
    ASSERT_EQ(s.matrixCols * s.matrixRows, 4);
    MatrixCell* cells = Cells(s);
    const MatrixCell& c0 = cells[0];
    const MatrixCell& c2 = cells[2];  // below cell 0
    const int cx = (c0.minX + c0.maxX) / 2, between = (c0.maxY + c2.minY) / 2;
    ASSERT_LT(c2.minY - c0.maxY, 2 * s.nearTouchDistance);
    struct Case { const char* name; int x, y; int polygon[4]; int cell; };
    const Case cases[] = {
        {"inside", cx, (c0.minY + c0.maxY) / 2, {0, 0, 0, 0}, 0},
        {"just below cell 0 only", cx, c0.maxY + 3, {0, 0, 0, 0}, 0},
        {"halfway, no box", cx, between, {0, 0, 0, 0}, -1},
        {"halfway, box over cell 0", cx, between, {cx - 5, c0.maxY - 5, cx + 5, between}, 0},
        {"halfway, box touching cell 0", cx, between, {cx - 5, c0.maxY, cx + 5, between}, -1},
    };
    for (const Case& c : cases) {
        for (int k = 0; k < 4; ++k)
            cells[k].touchRefs = {};
        a.low = s.matrixEnd.off;  // keep the cells while refs are carved
        a.ResetKeptEnd();
        a.low = s.matrixEnd.off;
        auto* t = reinterpret_cast<TouchTrack*>(a.base() + a.CarveLow(sizeof(TouchTrack)));
        *t = TouchTrack{};
        t->state = 3;
        t->flags = 1;
        t->predX = int16_t(c.x);
        t->predY = int16_t(c.y);
        if (c.polygon[2]) {
            Polygon* p = AllocPolygon(4, a);
            *p = Polygon{int16_t(c.polygon[0]), int16_t(c.polygon[1]), int16_t(c.polygon[2]), int16_t(c.polygon[3]), p->vertex};
            t->polygon = a.ref(p);
        }
        s.touches = a.ref(t);
        MatchCellsToTouches(s);
        int found = -1, count = 0;
        for (int k = 0; k < 4; ++k)
            if (cells[k].touchRefs) {
                found = k;
                ++count;
            }
        EXPECT_LE(count, 1) << c.name;
        EXPECT_EQ(found, c.cell) << c.name;
        s.touches = {};
    }
}

} // namespace

namespace {

TEST(Engine6Matrix, TwoViewsOfOneAxisPairTheirFreeShadows) {
    // A straight and a slanted X view only: the crossing of the touch's two
    // shadows places it in y as well.
    Spec spec = WideSpec(true);
    spec.views = {{1, 1, 0}, {1, 2, 10}};
    Scene sc(spec);
    sc.Learn();
    sc.Touch(1, 200, 60);
    EXPECT_EQ(sc.Frame(), 0);
    EXPECT_EQ(sc.engine.state().shadowViewsX, 2);
    const auto found = sc.Regions();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].x, 200, kTolerance);
    EXPECT_NEAR(found[0].y, 60, 2 * kTolerance);  // the strips cross at a narrow angle
    EXPECT_EQ(found[0].solid, 2);
}

} // namespace

namespace {

TEST(Engine6Matrix, ResultsDoNotDependOnTheBufferFill) {
    // Every field the stages read is written first: a buffer filled with
    // 0x0F and one filled with 0xA5 give the same regions, frame by frame.
    auto run = [](uint8_t fill) {
        Scene sc(WideSpec(true), fill);
        sc.Learn();
        sc.synth.AddTouch({1, 12, {{300, 60, 30}, {700, 300, 90}}});
        sc.synth.AddTouch({2, 14, {{350, 330, 40}, {750, 150, 100}}});
        std::vector<int> trace;
        for (int i = 0; i < 50; ++i) {
            trace.push_back(sc.Frame());
            for (const auto& f : sc.Regions()) {
                trace.push_back(f.x);
                trace.push_back(f.y);
            }
            sc.Track();
            State& s = sc.engine.state();
            for (TouchTrack* t = s.arena().at(s.touches); t; t = s.arena().at(t->next)) {
                trace.push_back(t->state);
                trace.push_back(t->posX);
                trace.push_back(t->posY);
            }
            for (uint32_t w : sc.engine.state().zoneMask)
                trace.push_back(int(w));
        }
        return trace;
    };
    const std::vector<int> a = run(0x0F);
    EXPECT_EQ(a, run(0xA5));
    EXPECT_GT(a.size(), 50u * 5);  // regions were found
}

} // namespace

namespace {

TEST(Engine6Matrix, OverlayDrawsOnlyAtItsDetailLevels) {
    Scene sc(WideSpec(true));
    auto overlay = CreateDebugOverlay();
    TouchEngine6::SetOverlay(sc.engine.state(), overlay.get());
    sc.Learn();
    sc.Touch(1, 200, 60);
    overlay->detail = 0;
    sc.Process();
    EXPECT_EQ(overlay->triangleCount, 0);
    EXPECT_EQ(overlay->segmentCount, 0);
    EXPECT_EQ(overlay->arenaSize, 0);
    overlay->detail = 4;
    sc.Process();
    EXPECT_GT(overlay->triangleCount, 0);  // shadow strips
    EXPECT_GT(overlay->segmentCount, 0);   // zone cells, matrix and region outlines
    EXPECT_EQ(overlay->arenaSize, 46080 - 60);
    EXPECT_GT(overlay->peakUse, overlay->fixedUse);
}

} // namespace
