#include <gtest/gtest.h>

#include "Engine6Pattern.h"
#include "TouchEngine6Group.h"

#include <array>
#include <vector>

using namespace engine6test;
using namespace panel::engine;
using namespace panel::engine::engine6;

namespace {

// An engine with hand-made touches and regions (box ±5 around the centre).
struct GroupCase {
    Engine e{MakePattern([] { Spec s; s.nx = 40; s.ny = 40; return s; }()).bytes};
    std::vector<TouchTrack*> touches;
    std::vector<Candidate*> regions;

    GroupCase() {
        ResetClipFrame(*e.state().clip);
        State& s = e.state();
        s.searchRadiusSq = 40 * 40;
        s.groupToleranceSq = 20 * 20;
        s.rematchRadiusSq = 15 * 15;
        s.clusterRadius = 40;
        s.mergeGap = 10;
        s.mergeSlack = 100;
        s.pairs = s.clusters = 0;
        s.regions = {};
        s.touches = {};
    }
    TouchTrack& Touch(int x, int y, uint8_t state = 3, int vx = 0, int vy = 0) {
        EngineArena& a = e.arena();
        auto* t = a.at(Ref<TouchTrack>(a.Take(kKeptRecords)));
        *t = TouchTrack{};
        t->state = state;
        t->predX = t->measuredX = int16_t(x);
        t->predY = t->measuredY = int16_t(y);
        t->velocityX = int16_t(vx);
        t->velocityY = int16_t(vy);
        t->pass = 0xFF;
        Ref<TouchTrack>* link = &e.state().touches;
        while (*link)
            link = &a.at(*link)->next;
        *link = a.ref(t);
        touches.push_back(t);
        return *t;
    }
    Candidate& Region(int x, int y, uint32_t area = 100, uint8_t ownShadows = 1) {
        EngineArena& a = e.arena();
        auto* r = a.at(Ref<Candidate>(a.Take(kTempEdges)));
        *r = Candidate{};
        r->ownShadows = ownShadows;
        Polygon* p = AllocPolygon(4, a);
        *p = Polygon{int16_t(x - 5), int16_t(y - 5), int16_t(x + 5), int16_t(y + 5), p->vertex};
        r->polygon = a.ref(p);
        const uint32_t c = a.Take(kTempPolygons);
        *a.at(Ref<RegionCentre>(c)) = RegionCentre{int16_t(x), int16_t(y), 10, 10, area};
        r->area = c;
        Ref<Candidate>* link = &e.state().regions;
        while (*link)
            link = &a.at(*link)->next;
        *link = a.ref(r);
        regions.push_back(r);
        return *r;
    }
    void Pair() {
        for (TouchTrack* t : touches)
            FindPairs(e.state(), *t);
    }
    // The region a touch matched (-1 none).
    int Matched(int touch) {
        const TouchPair* p = e.arena().at(Ref<TouchPair>(touches[touch]->match));
        if (!p)
            return -1;
        for (size_t i = 0; i < regions.size(); ++i)
            if (e.arena().at(p->region) == regions[i])
                return int(i);
        return -2;
    }
};

TEST(Engine6Group, PairListsAreSortedAndEqualDistancesQueueBehind) {
    GroupCase g;
    TouchTrack& t = g.Touch(100, 100);
    Candidate& r = g.Region(100, 100);
    State& s = g.e.state();
    for (int32_t d : {50, 10, 50, 30, 10})
        ASSERT_NE(AddPair(s, d, t, r), nullptr);
    std::vector<int32_t> frame, own;
    const TouchPair* firstTen = nullptr;
    for (Ref<TouchPair> p(s.pairs); p; p = g.e.arena().at(p)->nextInFrame) {
        frame.push_back(g.e.arena().at(p)->distance);
        if (!firstTen && frame.back() == 10)
            firstTen = g.e.arena().at(p);
    }
    for (Ref<TouchPair> p = FirstPair(t); p; p = g.e.arena().at(p)->nextOfTouch)
        own.push_back(g.e.arena().at(p)->distance);
    EXPECT_EQ(frame, (std::vector<int32_t>{10, 10, 30, 50, 50}));
    EXPECT_EQ(own, frame);
    EXPECT_EQ(g.e.arena().at(BestPair(r)), firstTen);
    // The first 10 added (fifth call) sits behind the earlier one (second call).
    EXPECT_EQ(g.e.arena().at(firstTen->nextOfRegion)->distance, 10);
}

TEST(Engine6Group, SearchRadiusAndAWaitingJumpDecidePairs) {
    struct Case { int rx; bool jump; int jx; bool paired; };
    const Case cases[] = {
        {139, false, 0, true},    // 39² < 40²
        {140, false, 0, false},   // at the radius
        {175, true, 170, true},   // 75²/4 < 40² and near the jump
        {175, true, 100, false},  // far from the jump
        {181, true, 180, false},  // 81²/4 ≥ 40²
    };
    for (const Case& c : cases) {
        GroupCase g;
        TouchTrack& t = g.Touch(100, 100);
        if (c.jump) {
            t.pending = g.e.arena().ref(&t.pendingJump);
            t.pendingJump.predX = int16_t(c.jx);
            t.pendingJump.predY = 100;
        }
        g.Region(c.rx, 100);
        g.Pair();
        EXPECT_EQ(bool(t.link), c.paired) << c.rx << " " << c.jx;
    }
}

TEST(Engine6Group, NearestPairsWinThenUnconfirmedOwnersLoseExclusiveRegions) {
    // Two touches nearest to the same region; the second touch can only take
    // it from an unconfirmed owner when the region has a shadow of its own.
    struct Case { uint32_t ownerFlags; uint8_t ownShadows; int second; };
    const Case cases[] = {{1, 1, -1}, {0, 0, -1}, {0, 1, 0}};
    for (const Case& c : cases) {
        GroupCase g;
        g.Touch(100, 100).flags = c.ownerFlags;
        g.Touch(112, 100).measuredX = 105;  // region within the rematch radius of its measurement
        g.Region(102, 100, 100, c.ownShadows);
        g.Pair();
        MatchPairs(g.e.state());
        EXPECT_EQ(g.Matched(1), c.second) << c.ownerFlags << " " << int(c.ownShadows);
        EXPECT_EQ(g.Matched(0), c.second == 0 ? -1 : 0);
    }
}

TEST(Engine6Group, FingersMovingTogetherAreMatchedByTheirSpacing) {
    // Two fingers 30 apart; their regions at 118 and 150. By nearest pairs
    // the second finger takes 118 and the first is left without a region;
    // the cluster's hypothesis from the first finger explains both regions
    // by the fingers' spacing (no miss) and wins.
    GroupCase g;
    g.Touch(100, 100, 3, 5, 0);
    g.Touch(130, 100, 3, 5, 0);
    g.Touch(300, 300, 3, -40, 0);  // alone: its cluster is dropped
    g.Region(118, 100);
    g.Region(150, 100);
    g.Pair();
    State& s = g.e.state();
    for (TouchTrack* t : g.touches)
        ClusterTouch(s, *t);
    MatchClusters(s);
    ASSERT_TRUE(s.clusters);
    const TouchCluster& cl = *g.e.arena().at(Ref<TouchCluster>(s.clusters));
    EXPECT_FALSE(cl.next);
    EXPECT_EQ(cl.minX, 60);
    EXPECT_EQ(cl.maxX, 170);
    EXPECT_EQ(g.Matched(0), 0);
    EXPECT_EQ(g.Matched(1), 1);
    EXPECT_EQ(g.Matched(2), -1);
    // Without the cluster the nearest pairs leave the first finger out.
    GroupCase h;
    h.Touch(100, 100);
    h.Touch(130, 100);
    h.Region(118, 100);
    h.Region(150, 100);
    h.Pair();
    MatchPairs(h.e.state());
    EXPECT_EQ(h.Matched(0), -1);
    EXPECT_EQ(h.Matched(1), 0);
}

TEST(Engine6Group, ALargeTouchAbsorbsFreeNeighboursUpToFourThirdsOfItsArea) {
    GroupCase g;
    TouchTrack& t = g.Touch(100, 100);
    t.area = 600;
    g.Region(100, 100, 200);  // matched
    g.Region(110, 100, 200);  // boxes touch: 3/4 of its area counts
    g.Region(100, 125, 200);  // gap 15, half 7 < 10: full area
    g.Region(125, 115, 300);  // near, but 850 passes 4/3 × 600
    g.Pair();
    MatchPairs(g.e.state());
    ASSERT_EQ(g.Matched(0), 0);
    ASSERT_TRUE(MergeRegions(g.e.state(), t));
    EXPECT_EQ(Owner(*g.regions[1]), g.e.arena().ref(&t).off);
    EXPECT_EQ(Owner(*g.regions[2]), g.e.arena().ref(&t).off);
    EXPECT_FALSE(Owner(*g.regions[3]));
    const RegionCentre& c = *CentreOf(g.e.state(), *g.regions[0]);
    EXPECT_EQ(c.x, 103);  // (100 + 110 + 100) / 3
    EXPECT_EQ(c.y, 108);  // (100 + 100 + 125) / 3
    EXPECT_EQ(c.area, (200u + 150 + 200 + 1200) / 3);
    EXPECT_EQ(t.pass, 0);
    EXPECT_FALSE(g.regions[0]->polygon);
    // A touch no larger than its region plus the slack absorbs nothing.
    GroupCase h;
    TouchTrack& u = h.Touch(100, 100);
    u.area = 300;
    h.Region(100, 100, 200);
    h.Region(110, 100, 200);
    h.Pair();
    MatchPairs(h.e.state());
    EXPECT_FALSE(MergeRegions(h.e.state(), u));
    EXPECT_FALSE(Owner(*h.regions[1]));
}

std::vector<std::array<int, 3>> Samples(GroupCase& g, const TouchTrack& t) {
    std::vector<std::array<int, 3>> out;
    EngineArena& a = g.e.arena();
    if (const TouchSample* last = a.at(t.samples))
        for (Ref<TouchSample> n = last->next;; n = a.at(n)->next) {
            out.push_back({a.at(n)->x, a.at(n)->y, a.at(n)->dt});
            if (n == t.samples)
                break;
        }
    return out;
}

// One update of a touch at (100, 100) resting (prediction there too) by a
// region at (rx, 100), after `since` ms.
void Update(GroupCase& g, TouchTrack& t, Candidate& r, int since) {
    const RegionCentre& c = *CentreOf(g.e.state(), r);
    TouchPair* p = AddPair(g.e.state(), (c.x - t.predX) * (c.x - t.predX) + (c.y - t.predY) * (c.y - t.predY), t, r);
    ASSERT_NE(p, nullptr);
    t.match = g.e.arena().ref(p).off;
    t.sinceUpdate = uint16_t(since);
    UpdateTouch(g.e.state(), t);
}

TEST(Engine6Update, AFarRegionCountsMoreThanTheBlendWeight) {
    GroupCase g;
    g.e.state().blendWeight = 100;
    g.e.state().jumpLimitSq = 10000;
    TouchTrack& t = g.Touch(100, 100);
    t.posX = t.posY = 100;
    Update(g, t, g.Region(130, 100), 16);
    EXPECT_EQ(t.posX, 127);  // (900·130 + 100·100) / 1000
    EXPECT_EQ(t.velocityX, 54);  // 27·32/16
    EXPECT_EQ(t.accelX, 108);
    EXPECT_EQ(t.prevX, 100);
    EXPECT_EQ(t.measuredX, 130);
    EXPECT_EQ(t.sinceUpdate, 0);
    EXPECT_EQ(Samples(g, t), (std::vector<std::array<int, 3>>{{127, 100, 16}}));
    EXPECT_TRUE(t.polygon);  // the region's outline is kept
}

TEST(Engine6Update, AJumpWaitsAFrameThenCatchesUpOrSplitsOff) {
    // Frame 1: the region jumps to 130 (speed 54 against a limit of 10):
    // held back. Frame 2: at 154 the jump's own prediction is met and the
    // touch catches up with two samples; at 60 it is not, and a second touch
    // starts where the jump was seen.
    for (const int second : {154, 60}) {
        GroupCase g;
        State& s = g.e.state();
        s.blendWeight = 100;
        s.jumpLimitSq = 100;
        TouchTrack& t = g.Touch(100, 100);
        t.posX = t.posY = 100;
        Update(g, t, g.Region(130, 100), 16);
        ASSERT_TRUE(t.pending);
        EXPECT_EQ(t.posX, 100);
        EXPECT_TRUE(Samples(g, t).empty());
        EXPECT_EQ(t.pendingJump.posX, 127);
        EXPECT_EQ(t.pendingJump.velocityX, 54);
        t.pendingJump.predX = 127 + 16 * 54 / 32;  // as the ageing predicts it
        t.pendingJump.predY = 100;
        Candidate& r = g.Region(second, 100);
        Update(g, t, r, 32);
        EXPECT_FALSE(t.pending);
        if (second == 154) {
            EXPECT_EQ(t.posX, 154);
            EXPECT_EQ(Samples(g, t), (std::vector<std::array<int, 3>>{{127, 100, 16}, {154, 100, 16}}));
            EXPECT_FALSE(t.next);
        } else {
            EXPECT_EQ(t.match, 0u);
            EXPECT_EQ(t.posX, 100);
            TouchTrack* n = g.e.arena().at(t.next);
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->posX, 130);
            EXPECT_EQ(Owner(r), n->match);
            EXPECT_TRUE(n->polygon);
        }
    }
}

TEST(Engine6Update, AnUnmatchedTouchCoastsWithItsNeighboursOrOnItsOwnMotion) {
    struct Case { bool neighbour; uint8_t own; int x; uint16_t since; };
    const Case cases[] = {
        {true, 0, 102, 0},    // ((100 + 10) + 100 + 100) / 3 = 103, blended 9:1 toward the prediction
        {false, 2, 116, 0},   // half the step on its own speed: 8·64/32
        {false, 1, 100, 16},  // shadows shared with others: stays, time runs on
    };
    for (const Case& c : cases) {
        GroupCase g;
        State& s = g.e.state();
        s.blendWeight = 1;
        TouchTrack& t = g.Touch(100, 100);
        t.posX = t.posY = t.prevX = t.prevY = 100;
        t.velocityX = 64;
        t.regionSolidShadows = 2;
        t.regionOwnShadows = c.own;
        t.sinceUpdate = 16;
        if (c.neighbour) {
            TouchTrack& u = g.Touch(210, 100);
            u.posX = 210;
            u.prevX = 200;
            u.posY = u.prevY = 100;
            u.velocityX = 64;
            Candidate& r = g.Region(210, 100);
            SetOwner(r, g.e.arena().ref(AddPair(s, 0, u, r)).off);
            AddPair(s, 12100, t, r);
        }
        CoastTouch(s, t);
        EXPECT_EQ(t.posX, c.x) << c.neighbour << int(c.own);
        EXPECT_EQ(t.sinceUpdate, c.since) << c.neighbour << int(c.own);
        EXPECT_EQ(Samples(g, t).size(), c.since ? 0u : 1u);
    }
}

TEST(Engine6Group, AFreshlyConfirmedFingerConfirmsItsWaitingClusterMates) {
    // Cluster of three (same speed, close); a lone touch far away waits too.
    GroupCase g;
    State& s = g.e.state();
    TouchTrack& fresh = g.Touch(100, 100);
    TouchTrack& waiting = g.Touch(130, 100);
    TouchTrack& unsure = g.Touch(160, 100);
    TouchTrack& alone = g.Touch(400, 400);
    for (TouchTrack* t : {&fresh, &waiting, &unsure, &alone}) {
        t->state = 0;
        t->flags = 1;
    }
    fresh.state = 2;
    fresh.flags = 0x4001;
    unsure.flags = 0;
    for (TouchTrack* t : g.touches)
        ClusterTouch(s, *t);
    PropagateConfirm(s);
    EXPECT_EQ(waiting.state, 2);
    EXPECT_EQ(unsure.state, 0);
    EXPECT_EQ(alone.state, 0);
}

} // namespace
