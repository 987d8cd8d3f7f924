#include "Engine6Pattern.h"

#include <gtest/gtest.h>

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

    explicit Scene(const Spec& spec)
        : pattern(MakePattern(spec)), engine(pattern.bytes), synth(pattern.built, beamsim::SynthOptions{}) {}

    void Touch(int id, int x, int y, int radius = 12) {
        synth.AddTouch({id, int16_t(radius), {{0, int16_t(x), int16_t(y)}, {100000, int16_t(x), int16_t(y)}}});
    }
    uint8_t Frame(std::vector<uint8_t>* levels = nullptr) {
        beamsim::SynthFrame f = synth.Next();
        if (levels)
            *levels = f.data;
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
    struct Found { int cell, x, y; uint8_t misses, solid; };
    std::vector<Found> Candidates() {
        std::vector<Found> out;
        State& s = engine.state();
        EngineArena& a = s.arena();
        int k = 0;
        for (MatrixCell* c = a.at(s.matrix); c && c < a.at(s.matrixEnd); ++c, ++k)
            for (Candidate* n = a.at(c->candidates); n; n = a.at(n->next)) {
                const Polygon* p = a.at(n->polygon);
                out.push_back({k, (p->minX + p->maxX) / 2, (p->minY + p->maxY) / 2, n->misses, n->solidShadows});
            }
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
    const auto found = sc.Candidates();
    ASSERT_EQ(found.size(), 4u);
    // Cells run row by row: cell 3 is row 1, column 1.
    EXPECT_EQ(Cells(s)[3].row, 1);
    EXPECT_EQ(Cells(s)[3].col, 1);
    const int expect[4][2] = {{120, 30}, {240, 30}, {120, 90}, {240, 90}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(found[k].cell, k);
        // Shadow edges sit between beams and are widened by a third of a
        // pitch: the crossing's centre lies within one pitch of the disc.
        EXPECT_NEAR(found[k].x, expect[k][0], 10) << k;
        EXPECT_NEAR(found[k].y, expect[k][1], 10) << k;
        EXPECT_EQ(found[k].solid, 2);
    }
}

TEST(Engine6Matrix, ASlantedViewRemovesTheGhosts) {
    Scene sc(WideSpec(true));
    sc.Learn();
    sc.Touch(1, 120, 30);
    sc.Touch(2, 240, 90);
    sc.Frame();
    const auto found = sc.Candidates();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].cell, 0);
    EXPECT_EQ(found[1].cell, 3);
    EXPECT_NEAR(found[0].x, 120, 10);
    EXPECT_NEAR(found[0].y, 30, 10);
    EXPECT_NEAR(found[1].x, 240, 10);
    EXPECT_NEAR(found[1].y, 90, 10);
    for (const auto& f : found) {
        EXPECT_EQ(f.misses, 0);
        EXPECT_EQ(f.solid, 3);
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
    EXPECT_EQ(sc.Candidates().size(), 4u);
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
