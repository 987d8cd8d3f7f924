#include <gtest/gtest.h>

#include "Engine1Rig.h"

#include "TouchEngine1Candidates.h"
#include "TouchEngine1Stages.h"

#include <random>

using namespace engine1test;

namespace {

struct ShadowArray {
    Rig r;
    ScanView* v = nullptr;
    ShadowArray()
    {
        EXPECT_EQ(r.Init(), 0);
        v = r.XView(0);
    }
    // Lays the shadows out at the low end as the shadow stage would.
    Shadow* Set(const std::vector<Shadow>& shadows)
    {
        EngineArena& ar = *r.St().arena;
        const uint32_t off = ar.CarveLow(uint32_t(sizeof(Shadow) * std::max<size_t>(shadows.size(), 1)));
        auto* s = reinterpret_cast<Shadow*>(ar.base() + off);
        std::copy(shadows.begin(), shadows.end(), s);
        v->shadows = Ref<Shadow>(off);
        v->shadowCount = uint16_t(shadows.size());
        v->lastShadow = shadows.empty() ? Ref<Shadow>{} : Ref<Shadow>(off + uint32_t(sizeof(Shadow) * (shadows.size() - 1)));
        return s;
    }
};

Shadow Sh(int s1, int e1, uint8_t flags = 1, int s2 = INT32_MIN, int e2 = INT32_MIN)
{
    Shadow s{};
    s.start1 = int16_t(s1);
    s.end1 = int16_t(e1);
    s.start2 = int16_t(s2 == INT32_MIN ? s1 : s2);
    s.end2 = int16_t(e2 == INT32_MIN ? e1 : e2);
    s.flags = flags;
    s.blockedCount = 2;
    return s;
}

} // namespace

TEST(Engine1Candidates, FindShadowInRangeMatchesAScan)
{
    ShadowArray f;
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<Shadow> v;
        int x = -1000;
        const int n = int(rng() % 7);
        for (int i = 0; i < n; ++i) {
            x += 5 + int(rng() % 80);
            const int w = int(rng() % 60);
            v.push_back(Sh(x, x + w, uint8_t(rng() % 3 == 0 ? 0x11 : 1)));
            x += w;
        }
        f.r.St().arena->low = f.r.St().arena->arenaStart;
        f.Set(v);
        for (int q = 0; q < 20; ++q) {
            const int a = -1000 + int(rng() % 800), b = a + int(rng() % 100);
            bool want = false;
            for (const Shadow& s : v)
                want |= s.start1 <= b && s.end1 >= a && !(s.flags & 0x10);
            ASSERT_EQ(engine1::FindShadowInRange(a, b, *f.v, f.r.St()), want) << round << " " << a << " " << b;
        }
    }
    // Inclusive bounds.
    f.r.St().arena->low = f.r.St().arena->arenaStart;
    f.Set({Sh(100, 200)});
    EXPECT_TRUE(engine1::FindShadowInRange(100, 100, *f.v, f.r.St()));
    EXPECT_TRUE(engine1::FindShadowInRange(50, 100, *f.v, f.r.St()));
    EXPECT_FALSE(engine1::FindShadowInRange(201, 300, *f.v, f.r.St()));
}

TEST(Engine1Candidates, NewPairCandidateCountsConfirmingShadows)
{
    ShadowArray f;
    Shadow* s = f.Set({Sh(0, 10, 0x81), Sh(20, 30, 0x11), Sh(40, 50), Sh(60, 70)});
    EngineArena& ar = *f.r.St().arena;
    Candidate* c = engine1::NewPairCandidate(s[0], s[1], ar);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->viewCount, 0);
    Candidate* d = engine1::NewPairCandidate(s[2], s[3], ar);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->viewCount, 2);
    EXPECT_EQ(s[2].useCount, 1);
    // The second shadow's ref comes first.
    EXPECT_EQ(ar.at(ar.at(d->shadows)->shadow), &s[3]);
    engine1::DeleteCandidate(d, ar);
    EXPECT_EQ(s[2].useCount, 0);
    EXPECT_EQ(s[3].useCount, 0);
}

TEST(Engine1Candidates, OneViewShapes)
{
    ShadowArray f;
    const TouchEngine1State& st = f.r.St();
    const int Ys = st.yOuterStart, Ye = st.yOuterEnd;  // -416, 416
    // Straight shadow: a quadrilateral over the whole height.
    // Edges crossing near side 2: a triangle with its base on side 1.
    // Edges crossing near side 1: a triangle with its base on side 2.
    // Edges crossing between both test points: nothing.
    Shadow* s = f.Set({Sh(-300, -200), Sh(0, 100, 1, 60, 40), Sh(210, 200, 1, 150, 300), Sh(500, 490, 1, 560, 550)});
    EngineArena& ar = *f.r.St().arena;
    Candidate* q = engine1::ShadowToQuadX(s[0], f.r.St());
    ASSERT_NE(q, nullptr);
    const Polygon* p = ar.at(q->polygon);
    EXPECT_EQ(PolygonVertexCount(p, ar), 4);
    EXPECT_EQ(p->minY, Ys);
    EXPECT_EQ(p->maxY, Ye);
    EXPECT_EQ(q->area, 100u * (Ye - Ys));
    Candidate* t1 = engine1::ShadowToQuadX(s[1], f.r.St());
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(PolygonVertexCount(ar.at(t1->polygon), ar), 3);
    EXPECT_EQ(ar.at(t1->polygon)->minY, Ys);
    EXPECT_LT(ar.at(t1->polygon)->maxY, Ye);
    Candidate* t2 = engine1::ShadowToQuadX(s[2], f.r.St());
    ASSERT_NE(t2, nullptr);
    EXPECT_EQ(PolygonVertexCount(ar.at(t2->polygon), ar), 3);
    EXPECT_GT(ar.at(t2->polygon)->minY, Ys);
    EXPECT_EQ(ar.at(t2->polygon)->maxY, Ye);
    EXPECT_EQ(engine1::ShadowToQuadX(s[3], f.r.St()), nullptr);

    // The one-view list runs in reverse shadow order.
    f.r.St().arena->low = f.r.St().arena->arenaStart;
    Shadow* three = f.Set({Sh(-300, -200), Sh(-100, 0), Sh(100, 200)});
    Ref<Candidate> list = engine1::OneViewCandidatesX(*f.v, f.r.St());
    std::vector<const Shadow*> order;
    for (Candidate* c = ar.at(list); c; c = ar.at(c->next))
        order.push_back(ar.at(ar.at(c->shadows)->shadow));
    EXPECT_EQ(order, (std::vector<const Shadow*>{&three[2], &three[1], &three[0]}));
}

// Two X views of a still disc cross in one candidate over the disc.
TEST(Engine1Candidates, TwoViewsOfADisc)
{
    Rig r;
    ASSERT_EQ(r.Init(), 0);
    beamsim::FrameSynth synth(r.pattern, Options());
    beamsim::ScriptedTouch t;
    t.radius = 100;
    t.path = {{400, 40, -30}, {2000, 40, -30}};
    synth.AddTouch(t);
    for (int k = 0; k < 50; ++k)
        r.Push(synth.Next());
    TouchEngine1State& st = r.St();
    ScanView* straight = r.XView(0);
    ScanView* diagonal = r.XView(1);
    ASSERT_EQ(straight->shadowCount, 1);
    // The diagonal view does not reach the ends of the area: weak edge
    // shadows there, and the disc's own shadow.
    ASSERT_EQ(diagonal->nonWeakCount, 1);
    Ref<Candidate> list = engine1::IntersectTwoViewsX(*straight, *diagonal, st);
    Candidate* c = st.arena->at(list);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->next);
    EXPECT_EQ(c->viewCount, 2);
    const Polygon* p = st.arena->at(c->polygon);
    EXPECT_LE(p->minX, 40);
    EXPECT_GE(p->maxX, 40);
    EXPECT_LE(p->minY, -30);
    EXPECT_GE(p->maxY, -30);
    EXPECT_EQ(PointInPolygon(40, -30, p, *st.arena) != 0, true);
}

TEST(Engine1Candidates, PickOrder)
{
    // Each row: a before b by the first rule that differs.
    struct Row {
        Candidate a, b;
        bool aFirst;
    };
    const auto C = [](uint8_t miss, uint8_t view, uint8_t own, uint32_t links, uint32_t area) {
        return Candidate{miss, view, own, 0, {}, area, {}, links, {}};
    };
    const Row rows[] = {
        {C(0, 3, 0, 0, 900), C(5, 1, 1, 4, 1), true},   // smaller OwnCount
        {C(0, 3, 1, 4, 900), C(5, 1, 1, 0, 1), true},   // marked first
        {C(2, 3, 1, 0, 900), C(1, 1, 1, 0, 1), true},   // larger MissCount
        {C(1, 1, 1, 0, 900), C(1, 2, 1, 0, 1), true},   // smaller ViewCount
        {C(1, 1, 1, 0, 10), C(1, 1, 1, 0, 11), true},   // smaller Area
        {C(1, 1, 1, 0, 10), C(1, 1, 1, 0, 10), false},  // full tie: list order decides
    };
    for (const Row& r : rows) {
        EXPECT_EQ(engine1::PicksBefore(r.a, r.b), r.aFirst);
        if (r.aFirst) {
            EXPECT_FALSE(engine1::PicksBefore(r.b, r.a));
        }
    }
}

namespace {

// Views that cross well: each list starts with its most slanted views.
beamsim::PatternSpec CrossingViews()
{
    beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Typical(1);
    spec.fan = 6;
    spec.widestViewsFirst = true;
    return spec;
}

struct DiscScene {
    Rig r{CrossingViews()};
    explicit DiscScene(std::vector<std::pair<int, int>> discs)
    {
        EXPECT_EQ(r.Init(), 0);
        beamsim::FrameSynth synth(r.pattern, Options());
        for (auto [x, y] : discs) {
            beamsim::ScriptedTouch t;
            t.radius = 100;
            t.path = {{400, int16_t(x), int16_t(y)}, {2000, int16_t(x), int16_t(y)}};
            synth.AddTouch(t);
        }
        for (int k = 0; k < 49; ++k)
            r.Push(synth.Next());
        // The last frame stops before the regions take the lists over.
        const beamsim::SynthFrame f = synth.Next();
        FrameBuffer& s = *r.ctx.spareFrame;
        s.timeStamp = f.timeStamp;
        s.status = f.statusWord;
        std::copy(f.data.begin(), f.data.end(), s.Bytes());
        TouchEngine1::Feed(r.ctx);
        TouchEngine1State& st = r.St();
        engine1::AgeTouches(st);
        engine1::UpdateBeams(st);
        engine1::FindShadows(st);
        engine1::BuildCandidateLists(st);
    }
    std::vector<const Polygon*> List(Ref<Candidate> head)
    {
        std::vector<const Polygon*> out;
        for (Candidate* c = r.St().arena->at(head); c; c = r.St().arena->at(c->next))
            out.push_back(r.St().arena->at(c->polygon));
        return out;
    }
    bool Covers(const std::vector<const Polygon*>& list, int x, int y)
    {
        for (const Polygon* p : list)
            if (PointInPolygon(x, y, p, *r.St().arena))
                return true;
        return false;
    }
};

} // namespace

// Through three views and refinement by the rest: the candidates of each
// axis cover the discs and nothing far from them.
TEST(Engine1Candidates, AxisListsCoverTheDiscs)
{
    {
        DiscScene s({{40, -30}});
        const auto xs = s.List(s.r.St().xCandidates), ys = s.List(s.r.St().yCandidates);
        ASSERT_EQ(xs.size(), 1u);
        ASSERT_EQ(ys.size(), 1u);
        EXPECT_TRUE(s.Covers(xs, 40, -30));
        EXPECT_TRUE(s.Covers(ys, 40, -30));
        // Each is confirmed by several views and missed by none.
        const Candidate* x = s.r.St().arena->at(s.r.St().xCandidates);
        EXPECT_GE(x->viewCount, 3);
        EXPECT_EQ(x->missCount, 0);
        EXPECT_GE(x->ownCount, 3);
    }
    {
        DiscScene s({{-250, -200}, {250, 200}});
        const auto xs = s.List(s.r.St().xCandidates), ys = s.List(s.r.St().yCandidates);
        EXPECT_TRUE(s.Covers(xs, -250, -200));
        EXPECT_TRUE(s.Covers(xs, 250, 200));
        EXPECT_TRUE(s.Covers(ys, -250, -200));
        EXPECT_TRUE(s.Covers(ys, 250, 200));
        for (const Polygon* p : xs)
            EXPECT_LT(p->maxX - p->minX, 400);
    }
}
