// TouchEngine5 candidates: pairs of views, third-view cuts and splitting,
// pairing of the axes, refinement and elimination.
#include <gtest/gtest.h>

#include "TouchEngine5Candidates.h"
#include "Engine5Fixture.h"

#include <cmath>

using namespace e5test;
using namespace panel::engine::engine5::candidates;

namespace {

struct Disc {
    int x, y, r;
};

// Three views per axis (straight, +2 and -2 beams of slant), 26 beams each,
// pitch 32 from -416.
PatternSpec5 Grid(int viewsPerAxis = 3)
{
    PatternSpec5 p;
    const int16_t shifts[3] = {0, 64, -64};
    const uint8_t typesX[3] = {1, 2, 3}, typesY[3] = {4, 5, 6};
    uint16_t beam = 0;
    for (int list = 0; list < 2; ++list)
        for (int v = 0; v < viewsPerAxis; ++v) {
            ViewSpec s{0, list ? typesY[v] : typesX[v], -416, int16_t(-416 + shifts[v]), Entries(beam, 26)};
            (list ? p.list2 : p.list1).push_back(s);
            beam = uint16_t(beam + 26);
        }
    return p;
}

// Shadows the beams whose centre line passes within r of a disc centre.
void Touch(Engine& e, const PatternSpec5& p, const std::vector<Disc>& discs)
{
    uint8_t* d = TouchEngine5::Depths(e.S());
    int k = 0;
    for (int list = 0; list < 2; ++list)
        for (const ViewSpec& v : list ? p.list2 : p.list1)
            for (size_t j = 0; j < v.entries.size(); ++j, ++k) {
                const double a1 = v.first1 + 32.0 * j + 16, a2 = v.first2 + 32.0 * j + 16;
                // X views run from side 1 at y = -420 to side 2 at y = 420;
                // Y views from side 1 at x = 560 to side 2 at x = -560.
                double x1, y1, x2, y2;
                if (list == 0)
                    x1 = a1, y1 = -p.yOuter, x2 = a2, y2 = p.yOuter;
                else
                    x1 = p.xOuter, y1 = a1, x2 = -p.xOuter, y2 = a2;
                bool dark = false;
                for (const Disc& c : discs) {
                    const double dx = x2 - x1, dy = y2 - y1;
                    const double dist = std::abs(dy * (c.x - x1) - dx * (c.y - y1)) / std::hypot(dx, dy);
                    dark = dark || dist < c.r;
                }
                e.Beams()[k].SetWord(dark ? beamflag::kShadowed | 1000 : 1000);
                d[k] = dark ? 128 : 0;
            }
}

bool Contains(Engine& e, Ref<Candidate> list, int x, int y)
{
    for (Candidate* c = e.A().at(list); c; c = e.A().at(c->next))
        if (PointInPolygon(x, y, e.A().at(c->polygon), e.A()) != 0)
            return true;
    return false;
}

TEST(Engine5Candidates, OneDiscGivesOneCandidatePerAxis)
{
    for (int views : {2, 3}) {
        SCOPED_TRACE(views);
        const PatternSpec5 p = Grid(views);
        Engine e(BuildPattern(p));
        ASSERT_EQ(e.result, 0);
        Touch(e, p, {{-100, 60, 40}});
        TouchEngine5::FindShadows(e.S(), e.pattern.data());
        ASSERT_TRUE(BuildCandidates(e.S()));
        for (int axis = 0; axis < 2; ++axis) {
            SCOPED_TRACE(axis);
            Ref<Candidate> list = e.S().candidates[axis];
            ASSERT_EQ(CountList(list, e.A()), 1);
            EXPECT_TRUE(Contains(e, list, -100, 60));
            const Candidate& c = *e.A().at(list);
            EXPECT_EQ(c.missCount, 0);
            EXPECT_EQ(c.viewCount, views);
            const Polygon& poly = *e.A().at(c.polygon);
            // Within two pitches of the disc on the measured axis.
            if (axis == 0) {
                EXPECT_GE(poly.minX, -100 - 40 - 64);
                EXPECT_LE(poly.maxX, -100 + 40 + 64);
            } else {
                EXPECT_GE(poly.minY, 60 - 40 - 64);
                EXPECT_LE(poly.maxY, 60 + 40 + 64);
            }
        }
    }
}

TEST(Engine5Candidates, TwoDiscsKeepBothAndNoAxisGivesNothing)
{
    const PatternSpec5 p = Grid(3);
    Engine e(BuildPattern(p));
    Touch(e, p, {{-250, -200, 40}, {220, 180, 40}});
    TouchEngine5::FindShadows(e.S(), e.pattern.data());
    ASSERT_TRUE(BuildCandidates(e.S()));
    for (int axis = 0; axis < 2; ++axis) {
        EXPECT_TRUE(Contains(e, e.S().candidates[axis], -250, -200)) << axis;
        EXPECT_TRUE(Contains(e, e.S().candidates[axis], 220, 180)) << axis;
    }

    // Every Y view all dark: no Y view has shadows, so neither axis gets
    // candidates although the X views have a shadow each.
    PatternSpec5 q = Grid(2);
    Engine f(BuildPattern(q));
    Touch(f, q, {{0, 0, 40}});
    for (int k = 52; k < 104; ++k)
        f.Beams()[k].SetWord(beamflag::kShadowed | 1000);
    TouchEngine5::FindShadows(f.S(), f.pattern.data());
    EXPECT_TRUE(f.S().shadowViews[0]);
    EXPECT_FALSE(f.S().shadowViews[1]);
    EXPECT_FALSE(BuildCandidates(f.S()));
    EXPECT_EQ(CountList(f.S().candidates[0], f.A()), 0);
    EXPECT_EQ(CountList(f.S().candidates[1], f.A()), 0);
}

// Hand-made shadows and candidates for the counting rules.
struct Records {
    Engine e{BuildPattern(Grid(2))};
    EngineArena& a = e.A();

    Shadow& NewShadow(uint8_t flags = 1, uint16_t beams = 2)
    {
        auto* s = reinterpret_cast<Shadow*>(a.base() + a.CarveLow(sizeof(Shadow)));
        *s = Shadow{0, 0, 32, 32, 0, flags, beams, 0, 0};
        return *s;
    }
    Candidate& Pair(Shadow& s, Shadow& b, Ref<Candidate>& list, int x0, int y0, int x1, int y1, uint8_t miss = 0)
    {
        Candidate* c = NewPairCandidate(s, b, a);
        Polygon* p = NewPolygon(a);
        for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}})
            AddPolygonVertex(x, y, p, a);
        c->polygon = a.ref(p);
        c->area = uint32_t(PolygonArea(p, a));
        c->missCount = miss;
        Ref<Candidate>* link = &list;
        while (*link)
            link = &a.at(*link)->next;
        *link = a.ref(c);
        return *c;
    }
};

TEST(Engine5Candidates, NewPairCountsViews)
{
    Records r;
    Shadow& plain = r.NewShadow(1);
    Shadow& weak = r.NewShadow(1 | 0x10);
    Shadow& end = r.NewShadow(2 | 0x80);
    Shadow& start = r.NewShadow(2 | 0x40);
    EXPECT_EQ(NewPairCandidate(plain, weak, r.a)->viewCount, 2);
    EXPECT_EQ(NewPairCandidate(plain, end, r.a)->viewCount, 1);
    Candidate* c = NewPairCandidate(start, end, r.a);
    EXPECT_EQ(c->viewCount, 0);
    EXPECT_EQ(plain.useCount, 2);
    // Shadows are listed (b, s).
    EXPECT_EQ(r.a.at(r.a.at(c->shadows)->shadow), &end);
}

TEST(Engine5Candidates, EliminationRules)
{
    Records r;
    // Same two shadows, MissCount 1: the first goes, the second then owns both.
    Shadow& s1 = r.NewShadow();
    Shadow& s2 = r.NewShadow();
    Ref<Candidate> list;
    Candidate& first = r.Pair(s1, s2, list, 0, 0, 100, 100, 1);
    Candidate& second = r.Pair(s1, s2, list, 0, 0, 100, 100, 1);
    (void)first;
    list = EliminateCandidates(list, r.e.S());
    ASSERT_EQ(CountList(list, r.a), 1);
    EXPECT_EQ(r.a.at(list), &second);
    EXPECT_EQ(second.ownCount, 2);
    EXPECT_EQ(s1.useCount, 1);

    // Two edge shadows: ViewCount 0 is always deleted.
    Ref<Candidate> edges;
    r.Pair(r.NewShadow(2 | 0x40), r.NewShadow(2 | 0x80), edges, 0, 0, 100, 100);
    EXPECT_EQ(CountList(EliminateCandidates(edges, r.e.S()), r.a), 0);

    // No remaining view: refinement still eliminates (MissCount 1, OwnCount 0).
    Shadow& shared1 = r.NewShadow();
    Shadow& shared2 = r.NewShadow();
    Ref<Candidate> lone;
    r.Pair(shared1, shared2, lone, 0, 0, 100, 100, 1);
    ++shared1.useCount;
    ++shared2.useCount;  // used elsewhere too: owned by nobody
    EXPECT_EQ(CountList(RefineCandidates(nullptr, lone, r.e.S(), kAxisX), r.a), 0);
}

TEST(Engine5Candidates, PairingRules)
{
    Records r;
    TouchEngine5State& st = r.e.S();
    Shadow& a = r.NewShadow();
    Shadow& b = r.NewShadow();
    Shadow& c = r.NewShadow();
    Shadow& d = r.NewShadow();
    for (Shadow* s : {&a, &b, &c, &d})
        s->useCount = 1;  // shared with another candidate: nobody owns them
    st.candidates[0] = st.candidates[1] = {};
    // X candidate with MissCount 0 and two ordinary shadows: stays alone.
    r.Pair(a, b, st.candidates[0], 0, 0, 100, 100);
    PairAxisCandidates(st);
    EXPECT_EQ(CountList(st.candidates[0], r.a), 1);

    // An X candidate with MissCount 1 that only a Y candidate keeps; the Y
    // candidate (MissCount 1) keeps its mark although its X partner goes.
    st.candidates[0] = st.candidates[1] = {};
    r.Pair(a, b, st.candidates[0], 0, 0, 100, 100, 1);
    r.Pair(c, d, st.candidates[1], 140, 140, 200, 200, 1);  // within 3a/2 = 48 of the X box
    for (Shadow* s : {&a, &b, &c, &d})
        s->useCount = 2;
    PairAxisCandidates(st);
    EXPECT_EQ(CountList(st.candidates[0], r.a), 1);
    EXPECT_EQ(CountList(st.candidates[1], r.a), 1);
    EXPECT_EQ(r.a.at(st.candidates[1])->links, 0u);  // mark cleared

    st.candidates[0] = st.candidates[1] = {};
    r.Pair(a, b, st.candidates[0], 0, 0, 100, 100, 1);
    r.Pair(c, d, st.candidates[1], 150, 150, 200, 200, 1);  // 50 away: no partner
    for (Shadow* s : {&a, &b, &c, &d})
        s->useCount = 2;
    PairAxisCandidates(st);
    EXPECT_EQ(CountList(st.candidates[0], r.a), 0);
    EXPECT_EQ(CountList(st.candidates[1], r.a), 0);
}

TEST(Engine5Candidates, SplitMakesOneCandidatePerPieceInListOrder)
{
    Records r;
    TouchEngine5State& st = r.e.S();
    Shadow& s1 = r.NewShadow();
    Shadow& s2 = r.NewShadow();
    Shadow& t1 = r.NewShadow(3);
    Shadow& t2 = r.NewShadow(3);
    Shadow& t3 = r.NewShadow(3);
    Ref<Candidate> list;
    Candidate& c = r.Pair(s1, s2, list, 0, 0, 300, 300);
    Candidate& untouched = r.Pair(s1, s2, list, 400, 0, 500, 100);
    // Pieces added as p1, p2, p3 stand as p1, p3, p2; copies take p1 and
    // p3, c itself the last one, p2.
    int x = 0;
    for (Shadow* t : {&t1, &t2, &t3}) {
        Polygon* p = NewPolygon(r.a);
        for (auto [px, py] : {std::pair{x, 0}, {x + 90, 0}, {x + 90, 300}, {x, 300}})
            AddPolygonVertex(px, py, p, r.a);
        AddPiece(*t, p, c, st, kAxisX);
        x += 100;
    }
    list = SplitCandidates(list, st);
    ASSERT_EQ(CountList(list, r.a), 4);
    Candidate* k = r.a.at(list);
    EXPECT_EQ(k, &c);
    EXPECT_EQ(r.a.at(c.polygon)->minX, 100);  // p2
    EXPECT_EQ(c.viewCount, 3);
    EXPECT_EQ(c.ownCount, 0);
    Candidate* copy1 = r.a.at(k->next);
    Candidate* copy2 = r.a.at(copy1->next);
    EXPECT_EQ(r.a.at(copy1->polygon)->minX, 0);    // p1
    EXPECT_EQ(r.a.at(copy2->polygon)->minX, 200);  // p3
    EXPECT_EQ(copy1->ownCount, 1);                 // t1 is used by this piece only
    EXPECT_EQ(r.a.at(copy2->next), &untouched);
    EXPECT_EQ(untouched.missCount, 1);             // no piece: a missing view
    EXPECT_EQ(s1.useCount, 4);                     // two originals and two copies
}

TEST(Engine5Candidates, SliversAtTheRimAreNotKept)
{
    Records r;
    TouchEngine5State& st = r.e.S();
    Shadow& s1 = r.NewShadow();
    Shadow& s2 = r.NewShadow();
    Shadow& t = r.NewShadow(3);
    Ref<Candidate> list;
    Candidate& c = r.Pair(s1, s2, list, 0, 0, 300, 300);
    auto piece = [&](int x0, int y0, int x1, int y1) {
        Polygon* p = NewPolygon(r.a);
        for (auto [px, py] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}})
            AddPolygonVertex(px, py, p, r.a);
        AddPiece(t, p, c, st, kAxisX);
    };
    piece(0, 0, 60, 30);     // at the top rim, 1800 < 2a^2 = 2048 and small
    EXPECT_EQ(c.links, 0u);
    piece(0, 100, 60, 130);  // not at the rim
    EXPECT_NE(c.links, 0u);
    EXPECT_EQ(t.useCount, 1);
}

} // namespace

#include "TouchEngine5Regions.h"

namespace {

std::vector<const RegionShape*> Regions(Engine& e)
{
    std::vector<const RegionShape*> out;
    for (Candidate* r = e.A().at(e.S().regions); r; r = e.A().at(r->next))
        out.push_back(regions::ShapeOf(*r, e.A()));
    return out;
}

TEST(Engine5Regions, DiscsBecomeLinkRegionsAndHoldTheirBeams)
{
    struct Case {
        std::vector<Disc> discs;
    };
    const Case cases[] = {{{{-100, 60, 40}}}, {{{-250, -200, 40}, {220, 180, 40}}}, {{{0, 0, 60}}}};
    for (const Case& c : cases) {
        const PatternSpec5 p = Grid(3);
        Engine e(BuildPattern(p));
        Touch(e, p, c.discs);
        TouchEngine5::FindShadows(e.S(), e.pattern.data());
        ASSERT_TRUE(BuildCandidates(e.S()));
        regions::BuildRegions(e.S(), e.pattern.data());
        const auto found = Regions(e);
        ASSERT_EQ(found.size(), c.discs.size());
        for (const Disc& d : c.discs) {
            bool near = false;
            for (const RegionShape* s : found)
                near = near || (std::abs(s->centreX - d.x) <= 32 && std::abs(s->centreY - d.y) <= 32);
            EXPECT_TRUE(near) << d.x << "," << d.y;
        }
        for (Candidate* r = e.A().at(e.S().regions); r; r = e.A().at(r->next))
            EXPECT_EQ(r->missCount & 0xC0, 0);  // from links, not single-axis
        // Every shadowed beam lies under a used shadow: all are held.
        for (uint32_t k = 0; k < e.S().beamCount; ++k) {
            if (e.Beams()[k].Word() >= beamflag::kShadowed) {
                EXPECT_TRUE(e.Beams()[k].Word() & beamflag::kHeld) << k;
            }
        }
    }
}

TEST(Engine5Regions, LinkNeedsAgreeingCounts)
{
    // MissCount 1 each links with ViewCount 2 each (4 / 2 >= 2), not with 1 each.
    for (auto [views, linked] : {std::pair{2, true}, {1, false}}) {
        Records r;
        TouchEngine5State& st = r.e.S();
        st.candidates[0] = st.candidates[1] = {};
        Shadow& a = r.NewShadow();
        Shadow& b = r.NewShadow(views == 2 ? 1 : 0x41);
        Shadow& c = r.NewShadow();
        Shadow& d = r.NewShadow(views == 2 ? 1 : 0x81);
        Candidate& x = r.Pair(a, b, st.candidates[0], 0, 0, 100, 300, 1);
        Candidate& y = r.Pair(c, d, st.candidates[1], -100, 100, 300, 200, 1);
        EXPECT_EQ(x.viewCount, views);
        EXPECT_EQ(y.viewCount, views);
        regions::BuildRegions(st, r.e.pattern.data());
        EXPECT_EQ(st.regions ? 1 : 0, linked ? 1 : 0) << views;
    }
}

} // namespace
