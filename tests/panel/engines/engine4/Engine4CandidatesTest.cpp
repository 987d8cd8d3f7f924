#include <gtest/gtest.h>

#include "Engine4TestUtil.h"

namespace {

using namespace engine4test;
using namespace panel::engine::engine4;

struct CandRig : Rig {
    CandRig() {
        EXPECT_EQ(Init(), 0);
        for (uint32_t& w : st().deviceMask)
            w = 0xFFFFFFFF;
    }
    Shadow& NewShadow(int s1, int s2, int e1, int e2, uint8_t flags) {
        Engine e = engine();
        auto* s = reinterpret_cast<Shadow*>(e.arena.base() + e.arena.CarveLow(sizeof(Shadow)));
        *s = Shadow{int16_t(s1), int16_t(s2), int16_t(e1), int16_t(e2), 0, flags, 2, {}, 0};
        return *s;
    }
    int Vertices(const Candidate* c) {
        Engine e = engine();
        return PolygonVertexCount(e.at(c->polygon), e.arena);
    }
};

TEST(Engine4Candidates, QuadsTrianglesAndTheZoneTest)
{
    CandRig rig;
    Engine e = rig.engine();
    CollectEnabledCells(e);
    ASSERT_TRUE(rig.st().enabledCells);
    const int a = rig.st().pitch;

    Shadow& plain = rig.NewShadow(-4 * a, -2 * a, -2 * a, 0, 1);
    Candidate* q = ShadowToQuadX(e, plain);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(rig.Vertices(q), 4);
    EXPECT_EQ(q->Counters(), 0x100u);
    EXPECT_EQ(plain.useCount, 1);
    const Polygon* p = e.at(q->polygon);
    EXPECT_EQ(p->minX, -4 * a);
    EXPECT_EQ(p->maxX, 0);
    EXPECT_EQ(p->minY, rig.st().yOuterStart);
    EXPECT_EQ(p->maxY, rig.st().yOuterEnd);

    // Edges crossing between the sides: a triangle on the X axis; on the Y
    // axis nothing when they are out of order on side 1.
    Shadow& crossed = rig.NewShadow(2 * a, -2 * a, -2 * a, 2 * a, 1 | kShadowWeak);
    Candidate* t = ShadowToQuadX(e, crossed);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(rig.Vertices(t), 3);
    EXPECT_EQ(t->Counters(), 0u); // weak
    EXPECT_EQ(ShadowToQuadY(e, crossed), nullptr);
    EXPECT_EQ(crossed.useCount, 1);

    // No enabled cell: every polygon fails, and nothing stays taken.
    for (uint32_t& w : rig.st().deviceMask)
        w = 0;
    CollectEnabledCells(e);
    EXPECT_FALSE(rig.st().enabledCells);
    EXPECT_EQ(ShadowToQuadX(e, plain), nullptr);
    EXPECT_EQ(plain.useCount, 1);
    const uint32_t high = e.arena.high;
    EXPECT_EQ(ShadowToQuadX(e, plain), nullptr);
    EXPECT_EQ(e.arena.high, high); // records came back to the free lists and were reused
}

TEST(Engine4Candidates, PairCandidateCountsAndExhaustion)
{
    CandRig rig;
    Engine e = rig.engine();
    Shadow& s = rig.NewShadow(0, 0, 10, 10, 1);
    Shadow& b = rig.NewShadow(0, 0, 10, 10, 2 | kShadowWeak);
    Candidate* c = NewPairCandidate(s, b, e.arena);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->viewCount, 1);
    EXPECT_EQ(e.at(e.at(c->shadows)->shadow), &b); // b's ref first
    EXPECT_EQ(s.useCount, 1);
    EXPECT_EQ(b.useCount, 1);
    b.flags = 2;
    Candidate* d = NewPairCandidate(s, b, e.arena);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->viewCount, 2);
    // Room for a candidate but not for both refs: nothing kept.
    e.arena.freeList[kTempEdges] = e.arena.freeList[kTempVertices] = 0;
    e.arena.low = e.arena.high - 24 - 8;
    EXPECT_EQ(NewPairCandidate(s, b, e.arena), nullptr);
    EXPECT_EQ(s.useCount, 2);
    EXPECT_NE(e.arena.freeList[kTempEdges], 0u);
    EXPECT_NE(e.arena.freeList[kTempVertices], 0u);
}

// Beams learned over clear frames, then one disc: the first two views of
// the X chain give a candidate around the disc.
TEST(Engine4Candidates, DiscGivesATwoViewCandidateAroundIt)
{
    CandRig rig;
    beamsim::SynthOptions opt;
    opt.statusWord = 0xFFFFFFFF;
    beamsim::FrameSynth synth(rig.pattern, opt);
    const int16_t x0 = 300, y0 = -200;
    synth.AddTouch({1, 120, {{400, x0, y0}, {2000, x0, y0}}});
    beamsim::SynthFrame f;
    Engine e = rig.engine();
    for (int i = 0; i < 45; ++i) {
        synth.Next(f);
        rig.Feed(f);
        e.arena.low = e.arena.arenaStart;
        UpdateBeams(e);
        FindShadows(e);
    }
    ASSERT_FALSE(f.truth.empty());
    ScanView* v1 = e.at(rig.st().xChain);
    ASSERT_NE(v1, nullptr);
    ScanView* v2 = e.at(v1->nextChained);
    ASSERT_NE(v2, nullptr);
    ASSERT_LE(v1->type, 3);
    ASSERT_LE(v2->type, 3);
    ASSERT_GT(v1->strongCount, 0);
    CollectEnabledCells(e);
    int around = 0;
    for (Candidate* c = IntersectTwoViews(e, *v1, *v2, false); c; c = e.at(c->next))
        around += PointInPolygon(x0, y0, e.at(c->polygon), e.arena) != 0;
    EXPECT_GE(around, 1);
}

} // namespace
