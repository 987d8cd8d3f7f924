// Association of TouchEngine7: offers, rigid groups, shared candidates,
// second chances and an arena running short, on hand-built touches and
// candidates.
#include <gtest/gtest.h>

#include "Engine7Pattern.h"
#include "../engine9/AssociationRecords.h"

#include <cmath>
#include <set>
#include <vector>

using namespace engine7test;
using namespace panel::engine;
namespace e7 = panel::engine::engine7;

namespace {

using assoctest::At;
using assoctest::Box;

constexpr uint32_t kSearch = 500, kRigid = 50;

// An engine whose frame has no candidates yet; touches and candidates are
// laid out by hand, in list order.
struct Association : Direct, assoctest::Records<State, e7::TouchTrack, e7::Partner> {
    Association() : Direct(DensePattern().bytes)
    {
        EXPECT_EQ(Init(), 0);
        State& s = state();
        Bind(s, arena());
        s.searchRadiusSq = kSearch * kSearch;
        s.rigidToleranceSq = kRigid * kRigid;
        s.clusterRadius = 400;
        s.blobArea = 2000;
        s.pitch = 40;
    }
    void Associate() { e7::AssociateTouches(state()); }
};

TEST(Engine7Association, PartnerPredictionOffers)
{
    struct Case {
        bool partner;
        int partnerX;       // the partner's prediction (y 1000)
        bool matched;
        int32_t key;
    };
    // The candidate lies 600 from the touch's prediction, beyond the search
    // radius; near the partner's prediction it is offered, keyed by that distance.
    const Case cases[] = {
        {false, 0, false, 0},
        {true, 1550, true, 50 * 50},
        {true, 2200, false, 0},
        {true, 1600, true, 0},
    };
    for (const Case& k : cases) {
        Association e;
        e7::Candidate* c = e.AddCandidate(At(1600, 1000));
        e7::TouchTrack* t = e.AddTouch(At(1000, 1000), 1000, 1000);
        if (k.partner)
            e.AddPartner(t, k.partnerX, 1000);
        e.Associate();
        EXPECT_EQ(t->candidateCount, k.matched ? 1 : 0) << k.partnerX;
        EXPECT_EQ(c->touchCount, k.matched ? 1 : 0) << k.partnerX;
        if (k.matched) {
            ASSERT_NE(e.Link(t), nullptr);
            EXPECT_EQ(e.Link(t)->key, k.key) << k.partnerX;
        }
    }
    // Near its own prediction the key stays the distance from that prediction.
    Association e;
    e.AddCandidate(At(1100, 1000));
    e7::TouchTrack* t = e.AddTouch(At(1000, 1000), 1000, 1000);
    e.AddPartner(t, 1100, 1000);
    e.Associate();
    ASSERT_NE(e.Link(t), nullptr);
    EXPECT_EQ(e.Link(t)->key, 100 * 100);
}

TEST(Engine7Association, ThreeNearestOffersCarvedFromTheFrameLevels)
{
    Association e;
    State& s = e.state();
    uint8_t* levels = s.Levels();
    std::memset(levels, 0xEE, s.frameBeamCount);
    // Farthest first, so that the later, nearer ones replace offers.
    std::vector<e7::Candidate*> c;
    for (int d : {400, 300, 200, 100, 50})
        c.push_back(e.AddCandidate(At(1000 + d, 1000)));
    e7::TouchTrack* t = e.AddTouch(At(1000, 1000), 1000, 1000);
    const uint32_t highBefore = e.arena().high;
    e.Associate();
    EXPECT_EQ(e.Held(t), c[4]);
    // Three records, one after another in the level bytes; nothing further.
    std::set<const e7::Candidate*> offered;
    for (int i = 0; i < 3; ++i)
        offered.insert(e.arena().at(reinterpret_cast<const e7::Pairing*>(levels + 24 * i)->candidate));
    EXPECT_EQ(offered, (std::set<const e7::Candidate*>{c[2], c[3], c[4]}));
    for (uint32_t i = 72; i < s.frameBeamCount; ++i)
        ASSERT_EQ(levels[i], 0xEE) << i;
    // Only the group and its node came from the high end.
    EXPECT_GE(e.arena().high, highBefore - 32);
}

TEST(Engine7Association, TouchesMovingTogetherAreMatchedRigidly)
{
    struct Case {
        int dy;             // second touch's vertical offset of its candidate
        bool rigid;         // both candidates show the same shift
    };
    // T1 at 1000 and T2 at 1400 both move 200 to the right. C1 (1200) lies
    // nearer T2's prediction (1250) than T1's (1390), C2 (1600) nearer T1's
    // than T2's; nearest-first would give C1 to T2.
    const Case cases[] = {{0, true}, {150, false}};
    for (const Case& k : cases) {
        Association e;
        e7::Candidate* c1 = e.AddCandidate(At(1200, 1000));
        e7::Candidate* c2 = e.AddCandidate(At(1600, 1000 + k.dy));
        e7::TouchTrack* t1 = e.AddTouch(At(1000, 1000), 1390, 1000);
        e7::TouchTrack* t2 = e.AddTouch(At(1400, 1000), 1250, 1000);
        e.Associate();
        ASSERT_TRUE(e.state().groups);
        EXPECT_FALSE(e.arena().at(e.state().groups)->next) << "one group";
        if (k.rigid) {
            EXPECT_EQ(e.Held(t1), c1);
            EXPECT_EQ(e.Held(t2), c2);
            EXPECT_EQ(t1->candidateCount, 1);
            EXPECT_EQ(t2->candidateCount, 1);
        } else {
            // No shared motion: the first member's hypothesis (T2 with C1)
            // stands alone; T1 is left without a pairing.
            EXPECT_EQ(e.Held(t2), c1);
            EXPECT_EQ(t1->candidateCount, 0);
            EXPECT_EQ(c2->touchCount, 0);
        }
        e.ExpectConsistent();
    }
}

TEST(Engine7Association, BestHypothesisEntersFoundLastFirst)
{
    // T1 and T2 lie equally near C. T2 joined the group last, so it leads and
    // its hypothesis (T2, then T1) is the best; entered last first, T1's
    // record comes first among the equal keys and T1 keeps C (engine 9 gives
    // it to T2).
    Association e;
    const e7::Candidate* c = e.AddCandidate(At(1000, 1000));
    e7::TouchTrack* t1 = e.AddTouch(At(990, 1000), 990, 1000);
    e7::TouchTrack* t2 = e.AddTouch(At(1010, 1000), 1010, 1000);
    e.Associate();
    EXPECT_EQ(e.Held(t1), c);
    EXPECT_EQ(t2->candidateCount, 0x80);
    e.ExpectConsistent();
}

TEST(Engine7Association, BigCandidateSharedWithinItsBudgetAndBox)
{
    // Candidate width 140, pitch 40: unions narrower than 180 fit. Budget:
    // (a >> 2) * 5 less the first touch's area.
    const assoctest::SharedCase cases[] = {
        {"both fit", 4000, {2000, 2900}, {990, 1060}, {0x82, 0x82}},
        {"second too big", 4000, {2000, 3000}, {990, 1060}, {1, 0x80}},
        {"candidate not big", 2000, {1000, 900}, {990, 1060}, {1, 0x80}},
        {"first touch not smaller", 4000, {4000, 500}, {990, 1060}, {1, 0x80}},
        {"too wide together", 8000, {2000, 2000}, {990, 1160}, {1, 0x80}},
        // The union grows with each touch taken: the third fits next to the
        // first alone but not beside both.
        {"union grows", 8000, {1500, 1500, 1500}, {1030, 1130, 960}, {0x82, 0x82, 0x80}},
    };
    for (const auto& k : cases)
        assoctest::ExpectShared<Association>(k);
}

TEST(Engine7Association, ConfirmedBigTouchTakesTheCandidatesItSplitInto)
{
    struct Case {
        const char* name;
        bool confirmed;
        uint32_t touchArea;
        int secondX;            // the third candidate's centre
        uint32_t secondArea;
        uint8_t count;          // the touch's candidateCount
    };
    // The touch's box is 140 x 80 (pitch 40: unions narrower than 180 fit);
    // it holds C0 (area 1500) and may add C1 (1500, at 1060) and C2. Budget:
    // (area >> 2) * 5 less C0's area, less each one taken.
    const Case cases[] = {
        {"both fit", true, 4000, 1120, 1000, 3},
        {"third too wide", true, 4000, 1130, 1000, 2},
        {"third over budget", true, 4000, 1120, 2000, 2},
        {"unconfirmed", false, 4000, 1120, 1000, 1},
        {"touch not big", true, 2000, 1120, 1000, 1},
    };
    for (const Case& k : cases) {
        Association e;
        std::vector<e7::Candidate*> c = {e.AddCandidate(At(990, 1000), 1500),
                                         e.AddCandidate(At(1060, 1000), 1500),
                                         e.AddCandidate(At(k.secondX, 1000), k.secondArea)};
        e7::TouchTrack* t = e.AddTouch({960, 960, 1100, 1040}, 990, 1000, k.touchArea, k.confirmed);
        e.Associate();
        EXPECT_EQ(t->candidateCount, k.count) << k.name;
        for (size_t i = 0; i < c.size(); ++i) {
            const uint8_t want = i >= k.count ? 0 : k.count > 1 ? uint8_t(0x80 | k.count) : 1;
            EXPECT_EQ(c[i]->touchCount, want) << k.name << " candidate " << i;
        }
        e.ExpectConsistent();
    }
}

TEST(Engine7Association, RejectedConfirmedTouchTakesOverFromAnUnconfirmedOne)
{
    struct Case {
        const char* name;
        bool uConfirmed;
        uint32_t uAge;
        uint8_t uOwn;
        bool settledMember;  // a third member holding a candidate with another shift
        bool takesOver;
    };
    const Case cases[] = {
        {"unconfirmed holder", false, 500, 5, false, true},
        {"confirmed, younger, fewer own shadows", true, 50, 1, false, true},
        {"confirmed and older", true, 500, 1, false, false},
        {"confirmed with more own shadows", true, 50, 3, false, false},
        {"group moves otherwise", false, 500, 1, true, false},
    };
    for (const Case& k : cases) {
        Association e;
        e7::Candidate* c = e.AddCandidate(At(1000, 1000));
        if (k.settledMember)
            e.AddCandidate(At(1160, 1100));
        // U lies nearer; T is confirmed, aged 100 with two own shadows.
        // T's box lies 40 left of the candidate's (shift +40), U's on it (0).
        e7::TouchTrack* T = e.AddTouch(At(960, 1000), 1060, 1000, 400, true);
        T->exclusiveCount = 2;
        e7::TouchTrack* U = e.AddTouch(At(1000, 1000), 1010, 1000, 400, k.uConfirmed);
        U->age = k.uAge;
        U->exclusiveCount = k.uOwn;
        e7::TouchTrack* V = nullptr;
        // V moved 40 left: with U's hypothesis all three join, but once U
        // is left out the group's shift (-40) is 80 from T's.
        if (k.settledMember)
            V = e.AddTouch(At(1200, 1100), 1160, 1100);
        e.Associate();
        if (V) {
            ASSERT_EQ(V->candidateCount, 1) << k.name;
        }
        EXPECT_EQ(e.Held(T), k.takesOver ? c : nullptr) << k.name;
        EXPECT_EQ(T->candidateCount, k.takesOver ? 1 : 0x80) << k.name;
        EXPECT_EQ(e.Held(U), k.takesOver ? nullptr : c) << k.name;
        EXPECT_EQ(U->candidateCount, k.takesOver ? 0x80 : 1) << k.name;
        EXPECT_EQ(c->touchCount, 1) << k.name;
        e.ExpectConsistent();
    }
}

TEST(Engine7Association, TradeToAFreeCandidateWithOwnShadows)
{
    struct Case {
        const char* name;
        int freeX;       // the free candidate's centre (y 1000); the held one is at 1000
        uint8_t freeOwn;
        bool traded;
    };
    // Boxes of radius 20: a centre 80 + gap away leaves `gap` between them.
    const Case cases[] = {
        {"within a pitch", 1060, 2, true},
        {"exactly a pitch apart", 1080, 2, true},
        {"beyond a pitch", 1081, 2, false},
        {"free one without own shadows", 1050, 0, false},
    };
    for (const Case& k : cases) {
        Association e;
        e7::Candidate* held = e.AddCandidate(At(1000, 1000), 400, 0);
        e7::Candidate* free = e.AddCandidate(At(k.freeX, 1000), 400, k.freeOwn);
        e7::TouchTrack* t = e.AddTouch(At(1000, 1000), 1000, 1000);
        e.Associate();
        EXPECT_EQ(e.Held(t), k.traded ? free : held) << k.name;
        EXPECT_EQ(t->candidateCount, 1) << k.name;
        // The candidate given up is used by no touch this frame.
        EXPECT_EQ(held->touchCount, k.traded ? 0x80 : 1) << k.name;
        EXPECT_EQ(free->touchCount, k.traded ? 1 : 0) << k.name;
        e.ExpectConsistent();
    }
}

TEST(Engine7Association, TradeInAGroupFollowsItsMeanShift)
{
    // T holds a candidate without own shadows; V, in T's group, did not move.
    // A free candidate with own shadows is traded for when T's shift to it
    // agrees with V's (a box holding T's shows no shift), not by the gap.
    const std::pair<Box, bool> cases[] = {{{970, 970, 1030, 1030}, true}, {At(1060, 1000), false}};
    for (const auto& [freeBox, traded] : cases) {
        Association e;
        e7::Candidate* held = e.AddCandidate(At(1000, 1000), 400, 0);
        e7::Candidate* free = e.AddCandidate(freeBox, 400, 2);
        e.AddCandidate(At(1000, 1200), 400, 2);
        e7::TouchTrack* t = e.AddTouch(At(1000, 1000), 1000, 1000);
        e7::TouchTrack* v = e.AddTouch(At(1000, 1200), 1000, 1200);
        e.Associate();
        ASSERT_EQ(v->candidateCount, 1);
        EXPECT_EQ(e.Held(t), traded ? free : held) << freeBox.x0;
        EXPECT_EQ(held->touchCount, traded ? 0x80 : 1) << freeBox.x0;
        e.ExpectConsistent();
    }
}

TEST(Engine7Association, ReleasedTouchesGetNoOffers)
{
    for (uint8_t state : {6, 7, 8, 9}) {
        Association e;
        e7::Candidate* c = e.AddCandidate(At(1000, 1000));
        e7::TouchTrack* t = e.AddTouch(At(1000, 1000), 1000, 1000);
        t->state = state;
        t->candidateCount = 0xFF;
        t->offers = 12345;
        e.Associate();
        const bool takes = state < 7;
        EXPECT_EQ(t->candidateCount, takes ? 1 : 0) << int(state);
        EXPECT_EQ(bool(t->links), takes) << int(state);
        EXPECT_EQ(t->offers, 0u) << int(state);
        EXPECT_EQ(c->touchCount, takes ? 1 : 0) << int(state);
        EXPECT_EQ(bool(e.state().groups), takes) << int(state);
    }
}

TEST(Engine7Association, GroupsCountTheirMembers)
{
    Association e;
    State& s = e.state();
    // Two touches far apart make two groups; a third between them, moving as
    // they do, joins the first and merges the second into it.
    e7::TouchTrack* a = e.AddTouch(At(1000, 1000), 1000, 1000);
    e7::TouchTrack* b = e.AddTouch(At(1900, 1000), 1900, 1000);
    e7::TouchTrack* c = e.AddTouch(At(1400, 1000), 1400, 1000);
    e7::TouchTrack* d = e.AddTouch(At(1400, 1000), 1400, 1000);
    d->velocityX = 200;  // moves otherwise: a group of its own
    s.groups = {};
    e7::GroupTouch(s, a);
    e7::GroupTouch(s, b);
    ASSERT_TRUE(s.groups);
    EXPECT_TRUE(e.arena().at(s.groups)->next);
    e7::GroupTouch(s, c);
    e7::GroupTouch(s, d);
    std::vector<uint32_t> counts;
    for (auto* g = e.arena().at(s.groups); g; g = e.arena().at(g->next)) {
        counts.push_back(g->memberCount);
        uint32_t n = 0;
        for (auto* m = e.arena().at(g->members); m; m = e.arena().at(m->next))
            ++n;
        EXPECT_EQ(n, g->memberCount);
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 3}));
}

TEST(Engine7Association, GroupBoxesStopAtTheCoordinateLimits)
{
    // Touches near either end of the 16-bit range group as anywhere else.
    for (int x : {-32700, 32700}) {
        Association e;
        State& s = e.state();
        e7::TouchTrack* a = e.AddTouch(At(0, 0), x, 0);
        e7::TouchTrack* b = e.AddTouch(At(0, 0), x, 100);
        s.groups = {};
        e7::GroupTouch(s, a);
        e7::GroupTouch(s, b);
        ASSERT_TRUE(s.groups);
        const e7::TouchGroup* g = e.arena().at(s.groups);
        EXPECT_FALSE(g->next) << x;
        EXPECT_EQ(g->memberCount, 2u) << x;
        EXPECT_LE(g->x0, x) << x;
        EXPECT_GE(g->x1, x) << x;
    }
}

TEST(Engine7Association, ArenaRunningShortLeavesTouchesUnmatched)
{
    // Ten touches and ten candidates with the arena's free bytes cut down
    // step by step, with and without the level bytes: no fault, and every
    // result consistent.
    for (bool levels : {false, true}) {
        for (uint32_t room = 0; room <= 640; room += 8) {
            Association e;
            std::vector<e7::TouchTrack*> t;
            for (int i = 0; i < 10; ++i) {
                e.AddCandidate(At(1000 + 100 * i, 1000));
                t.push_back(e.AddTouch(At(1000 + 100 * i, 1000), 1000 + 100 * i, 1000));
            }
            State& s = e.state();
            EngineArena& a = e.arena();
            if (!levels)
                s.frameLevels = {};
            for (uint32_t& f : a.freeList)
                f = 0;
            ASSERT_LE(room, a.high - a.low);
            a.low = a.high - room;
            e.Associate();
            e.ExpectConsistent();
            if (room == 0) {
                for (auto* x : t)
                    EXPECT_EQ(x->candidateCount, 0) << levels;
            }
        }
    }
}

} // namespace

namespace {

// Behind the host on simulated frames (pitch 64, active area ±512 × ±384):
// discs moving side by side each keep their own id; for every truth the
// nearest reporting touch is always the same one.
TEST(Engine7AssociationHost, DiscsMovingTogetherKeepTheirIds)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> starts;  // each disc's start; all move by (dx, dy)
        int dx, dy;
        uint32_t ms;
    };
    const Case cases[] = {
        {"pair side by side", {{-300, -90}, {-300, 90}}, 600, 0, 600},
        {"pair starting off fast along its line", {{-400, 0}, {-240, 0}}, 600, 0, 50},
        {"pair one behind the other", {{-350, 0}, {-170, 0}}, 500, 100, 500},
        {"three in a row", {{-300, -200}, {-300, 0}, {-300, 200}}, 500, 100, 500},
    };
    for (const Case& k : cases) {
        Rig rig({}, 10, DensePattern({{0, 1, 0}, {0, 2, 3}, {0, 3, -3}, {1, 4, 0}, {1, 5, 3}, {1, 6, -3}}));
        ASSERT_TRUE(rig.loaded);
        beamsim::FrameSynth synth(rig.pattern);
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(rig.Feed(synth));
        const uint32_t t0 = rig.frame.elapsedMs + 10, t1 = t0 + 300, t2 = t1 + k.ms;
        for (size_t i = 0; i < k.starts.size(); ++i) {
            beamsim::ScriptedTouch t;
            t.id = int(i) + 1;
            t.radius = 50;
            const auto [x, y] = k.starts[i];
            t.path = {{t0, int16_t(x), int16_t(y)},
                      {t1, int16_t(x), int16_t(y)},
                      {t2, int16_t(x + k.dx), int16_t(y + k.dy)},
                      {t2 + 300, int16_t(x + k.dx), int16_t(y + k.dy)}};
            synth.AddTouch(t);
        }
        std::vector<int> idOf(k.starts.size(), 0);
        int frames = 0;
        while (rig.frame.elapsedMs < t2 + 290) {
            ASSERT_TRUE(rig.Feed(synth));
            std::vector<const e7::TouchTrack*> seen;
            for (const auto* t = rig.arena().at(rig.state().touches); t; t = rig.arena().at(t->next))
                if (t->state >= 3 && t->state <= 6)
                    seen.push_back(t);
            if (rig.frame.elapsedMs < t1)
                continue;  // settling first
            ASSERT_EQ(seen.size(), k.starts.size()) << k.name << " at " << rig.frame.elapsedMs;
            ++frames;
            for (const auto& truth : rig.frame.truth) {
                const e7::TouchTrack* near = nullptr;
                double best = 1e9;
                for (const auto* t : seen) {
                    const double d = std::hypot(double(t->baseX - truth.x), double(t->baseY - truth.y));
                    if (d < best) {
                        best = d;
                        near = t;
                    }
                }
                EXPECT_LE(best, 64) << k.name << " disc " << truth.id << " at " << rig.frame.elapsedMs;
                int& id = idOf[size_t(truth.id - 1)];
                if (!id)
                    id = near->id;
                EXPECT_EQ(near->id, id) << k.name << " disc " << truth.id << " at " << rig.frame.elapsedMs;
            }
        }
        EXPECT_GT(frames, int(k.ms / 10)) << k.name;
    }
}

} // namespace
