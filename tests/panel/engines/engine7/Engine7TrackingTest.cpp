// Stage 4 of TouchEngine7 on hand-built touches, groups and touch areas.
#include <gtest/gtest.h>

#include "../EngineHostScene.h"
#include "Engine7Pattern.h"

#include <cmath>
#include <memory>
#include <set>
#include <vector>

using namespace engine7test;
using namespace panel::engine;
namespace e7 = panel::engine::engine7;

namespace {

class Tracking : public ::testing::Test {
protected:
    Tracking() : d(DensePattern().bytes) {}
    void SetUp() override
    {
        ASSERT_EQ(d.Init(), 0);
        s = &d.state();
        run = std::make_unique<e7::Run>(*s);
        s->frameInterval = 10;
    }
    EngineArena& a() { return d.arena(); }

    // A square outline of half size h around (x, y) (temporary).
    Polygon* Box(int x, int y, int h = 30)
    {
        Polygon* p = AllocPolygon(4, a());
        p->minX = int16_t(x - h);
        p->maxX = int16_t(x + h);
        p->minY = int16_t(y - h);
        p->maxY = int16_t(y + h);
        const int xs[4] = {x - h, x + h, x + h, x - h}, ys[4] = {y - h, y - h, y + h, y + h};
        PolygonVertex* v = a().at(p->vertex);
        for (int i = 0; i < 4; ++i, v = a().at(v->next)) {
            v->x = int16_t(xs[i]);
            v->y = int16_t(ys[i]);
        }
        return p;
    }
    e7::CandidateView Candidate(int x, int y, uint8_t classBits = 0)
    {
        e7::CandidateView c{};
        c.bytes[0] = classBits;
        c.bytes[1] = 4;
        c.bytes[2] = 4;
        c.polygon = Box(x, y);
        c.point = {int16_t(x), int16_t(y), 60, 60, 3600};
        return c;
    }
    // A touch at (x, y) in the given state, confirmed, without a candidate.
    e7::TouchTrack* Touch(int x, int y, uint8_t state, bool confirmed = true)
    {
        e7::TouchTrack* t = e7::NewTouch(*run, Candidate(x, y));
        t->state = state;
        t->flags = confirmed ? 1u : 0u;
        t->candidateCount = 0;
        t->links = {};
        t->sinceUpdate = 10;
        t->updates = 5;
        t->age = 500;
        return t;
    }
    // One group holding the touches, as the association leaves it.
    void Group(std::initializer_list<e7::TouchTrack*> members)
    {
        const uint32_t go = a().Take(kTempEdges);
        auto* g = reinterpret_cast<e7::TouchGroup*>(a().base() + go);
        *g = e7::TouchGroup{};
        for (e7::TouchTrack* t : members) {
            const uint32_t no = a().Take(kTempVertices);
            auto* n = reinterpret_cast<e7::ListNode*>(a().base() + no);
            *n = e7::ListNode{a().ref(t).off, g->members};
            g->members = Ref<e7::ListNode>(no);
            ++g->memberCount;
        }
        g->next = s->groups;
        s->groups = Ref<e7::TouchGroup>(go);
    }
    // The touch had a candidate this frame, one it shares with another touch
    // (so it is not matched, only advanced).
    void Held(e7::TouchTrack* t)
    {
        const uint32_t co = a().Take(kTempEdges), po = a().Take(kTempEdges);
        auto* c = reinterpret_cast<e7::Candidate*>(a().base() + co);
        *c = e7::Candidate{};
        c->touchCount = 0x82;
        c->next = s->candidates;
        s->candidates = Ref<e7::Candidate>(co);
        auto* p = reinterpret_cast<e7::Pairing*>(a().base() + po);
        *p = e7::Pairing{};
        p->candidate = Ref<e7::Candidate>(co);
        p->touch = a().ref(t);
        t->links = Ref<e7::Pairing>(po);
        t->candidateCount = 0x82;
    }
    // A touch area in frame units.
    e7::TouchRectArea* Area(int left, int top, int right, int bottom, uint8_t maxContacts)
    {
        const uint32_t o = a().AllocFrameLifetime(sizeof(e7::TouchRectArea));
        auto* r = reinterpret_cast<e7::TouchRectArea*>(a().base() + o);
        *r = e7::TouchRectArea{int16_t(left), int16_t(right), int16_t(top), int16_t(bottom), maxContacts, 0, 0, {}};
        r->next = s->touchRects;
        s->touchRects = Ref<e7::TouchRectArea>(o);
        return r;
    }
    int Root(uint32_t sq)
    {
        int k = 0;
        while (uint32_t((k + 1) * (k + 1)) <= sq)
            ++k;
        return k;
    }

    Direct d;
    State* s = nullptr;
    std::unique_ptr<e7::Run> run;
};

// slowTime counts while the touch is slow, up to the first value not below
// 0x7FFF, and drops only when the squared speed passes movingSpeedSq.
TEST_F(Tracking, SlowTimeCountsWhileSlowAndDropsOnlyWhenMoving)
{
    const int still = Root(s->stillSpeedSq), moving = Root(s->movingSpeedSq);
    ASSERT_EQ(uint32_t(moving * moving), s->movingSpeedSq);
    ASSERT_LT(still + 1, moving);
    struct Case {
        uint16_t before;
        int speed;  // frame units per 32 ms
        uint16_t after;
    };
    const Case cases[] = {
        {0, 0, 10},                   // still: starts counting
        {0, still, 0},                // not below stillSpeedSq: does not start
        {100, moving, 110},           // at movingSpeedSq: keeps counting
        {100, moving + 1, 0},         // above it: drops
        {0x7FFE, 0, 0x7FFE + 10},     // below 0x7FFF: one more step
        {0x7FFF, 0, 0x7FFF},          // reached: stays
        {0x8008, still + 1, 0x8008},  // stays while not moving
    };
    for (const Case& c : cases) {
        e7::TouchTrack* t = Touch(0, 0, 3);
        t->slowTime = c.before;
        t->updates = 0;     // no blending with the old velocity
        t->stepSize = 1000; // a long smoothed step: no pull-back, no jump
        t->sinceUpdate = 32;
        e7::CandidateView cv = Candidate(c.speed, 0);
        t->predictX = int16_t(c.speed);  // the prediction blend keeps the point
        e7::MatchTouch(*run, cv, t);
        EXPECT_EQ(t->baseX, c.speed) << c.before << " " << c.speed;
        EXPECT_EQ(t->velocityX, c.speed);
        EXPECT_EQ(t->slowTime, c.after) << c.before << " " << c.speed;
    }
}

// A short step is pulled back toward the touch by (q − s) / 2q of it, q two
// thirds of a pitch; then the point is drawn toward the prediction.
TEST_F(Tracking, BlendPointPullsShortStepsBack)
{
    e7::TouchTrack* t = Touch(0, 0, 3);
    const int q = s->twoThirdsPitch;
    ASSERT_GT(q, 4);
    struct Case {
        int step;
        int x;
        int expect;
    };
    const Case cases[] = {
        {0, 100, 100 - 100 * q / (2 * q)},           // half the step back
        {q / 2, 100, 100 - 100 * (q - q / 2) / (2 * q)},
        {q, 100, 100},                              // not short: kept
    };
    for (const Case& c : cases) {
        t->predictX = int16_t(c.expect);  // the prediction blend keeps it
        t->predictY = 0;
        int16_t x = int16_t(c.x), y = 0;
        e7::BlendPoint(*run, c.step, x, y, t);
        EXPECT_EQ(x, c.expect) << c.step;
        EXPECT_EQ(y, 0);
    }
    // Far from the prediction the point barely moves; near it, it is drawn
    // in by d / (d + k), k = quarterPitchSq.
    t->predictX = 0;
    t->predictY = 0;
    const int k = int(s->quarterPitchSq), r = Root(s->quarterPitchSq);
    int16_t x = int16_t(r), y = 0;
    e7::BlendPoint(*run, q, x, y, t);
    EXPECT_EQ(x, r * r * r / (r * r + k));
}

// Two confirmed touches in one group; the one that lost its candidate moves
// to the average of its prediction and its position moved by the other's
// last step. Unconfirmed and ending members do not count.
TEST_F(Tracking, CoastingTouchMovesWithItsGroup)
{
    e7::TouchTrack* mate = Touch(300, 300, 3);
    mate->prevX = 288;
    mate->prevY = 306;  // last step (12, -6)
    Held(mate);
    e7::TouchTrack* unsure = Touch(250, 250, 1, false);
    unsure->prevX = 150;
    Held(unsure);
    e7::TouchTrack* ending = Touch(200, 200, 7);
    ending->prevX = 100;
    e7::TouchTrack* lost = Touch(100, 100, 3);
    lost->predictX = 120;
    lost->predictY = 96;
    lost->velocityX = 40;
    lost->velocityY = -8;
    lost->sinceUpdate = 16;
    Group({mate, unsure, ending, lost});
    e7::TrackTouches(*s);
    EXPECT_EQ(lost->baseX, (100 + 12 + 120) / 2);
    EXPECT_EQ(lost->baseY, (100 - 6 + 96) / 2);
    EXPECT_EQ(lost->prevX, 100);
    // v = (step·32 / sinceUpdate + old) / 2; a = (v − old)·32 / sinceUpdate.
    EXPECT_EQ(lost->velocityX, (16 * 32 / 16 + 40) / 2);
    EXPECT_EQ(lost->accelX, ((16 * 32 / 16 + 40) / 2 - 40) * 32 / 16);
    EXPECT_EQ(lost->velocityY, (-5 * 32 / 16 - 8) / 2);
    EXPECT_EQ(lost->sinceUpdate, 0);
    EXPECT_EQ(lost->misses, 1);
    EXPECT_EQ(lost->state, 3);  // a first miss changes nothing
    EXPECT_EQ(mate->misses, 0);
    EXPECT_EQ(mate->updates, 6);

    // Alone (no confirmed mate) it goes to its prediction, velocity kept.
    e7::TouchTrack* alone = Touch(500, 500, 3);
    alone->predictX = 520;
    alone->predictY = 490;
    alone->velocityX = 7;
    Group({alone});
    e7::TrackTouches(*s);
    EXPECT_EQ(alone->baseX, 520);
    EXPECT_EQ(alone->baseY, 490);
    EXPECT_EQ(alone->velocityX, 7);
}

// Without a candidate: states 0 and 1 end at once (confirmed → 2); 2..6
// survive one miss; a touch with a partner counts two misses; 7 and above
// only count. There is no test of the position.
TEST_F(Tracking, MissRuleByState)
{
    struct Case {
        uint8_t state;
        bool confirmed;
        bool partner;
        uint8_t first, second;  // state after the first and second missed frame
    };
    const Case cases[] = {
        {0, false, false, 0xFF, 0xFF}, {0, true, false, 2, 0xFF}, {1, true, false, 2, 0xFF},
        {1, false, false, 0xFF, 0xFF}, {2, true, false, 2, 0xFF}, {3, true, false, 3, 7},
        {4, true, false, 4, 7},        {5, true, false, 5, 8},    {6, true, false, 6, 9},
        {3, true, true, 7, 7},         {7, true, false, 7, 7},    {8, true, false, 8, 8},
    };
    s->touchLimit = 0;  // no ids: states 2 stay 2
    for (const Case& c : cases) {
        // At the border of the active area, where engine 9 would end it at once.
        e7::TouchTrack* t = Touch(s->activeX1 - 5, 0, c.state, c.confirmed);
        if (c.partner) {
            const uint32_t o = a().Take(kKeptRecords);
            *reinterpret_cast<e7::Partner*>(a().base() + o) = e7::Partner{};
            t->partner = Ref<e7::Partner>(o);
        }
        for (int frame = 0; frame < 2; ++frame) {
            if (t->state < 7)  // as the association groups them
                Group({t});
            e7::TrackTouches(*s);
            EXPECT_EQ(t->state, frame == 0 ? c.first : c.second)
                << int(c.state) << (c.confirmed ? " confirmed" : "") << (c.partner ? " partner" : "") << " frame "
                << frame;
        }
        EXPECT_FALSE(t->partner);
    }
}

int CountTouches(e7::Run& r)
{
    int n = 0;
    for (auto* k = r.at(r.s.touches); k; k = r.at(k->next))
        ++n;
    return n;
}

// A jump beyond the jump radius makes a partner and leaves the touch in
// place; when the next candidate lies with the partner, the partner becomes
// a new touch that takes the candidate, and the old one misses.
TEST_F(Tracking, JumpMakesAPartnerThenANewTouch)
{
    e7::TouchTrack* t = Touch(0, 0, 3);
    t->stepSize = 4;
    t->updates = 1;
    const int far = 8 * s->jumpRadius;
    e7::MatchTouch(*run, Candidate(far, 0), t);
    EXPECT_EQ(t->baseX, 0);
    const e7::Partner* p = run->at(t->partner);
    ASSERT_NE(p, nullptr);
    const int px = p->x;
    EXPECT_NEAR(px, far, 1);
    EXPECT_EQ(p->stepSize, (4 + 2 * far) / 3);  // an axis step's length is the step
    EXPECT_EQ(p->sinceUpdate, 10);
    EXPECT_EQ(p->velocityX, px * 32 / 10);

    // Next frame: the candidate lies with the partner, within the jump radius.
    t->sinceUpdate = 20;
    const int before = CountTouches(*run);
    e7::MatchTouch(*run, Candidate(px + 6, 0), t);
    EXPECT_FALSE(t->partner);
    EXPECT_EQ(t->misses, 1);
    EXPECT_EQ(t->state, 3);  // a reporting touch lives on
    EXPECT_FALSE(t->links);
    EXPECT_EQ(CountTouches(*run), before + 1);
    e7::TouchTrack* t2 = run->at(s->touches);
    ASSERT_NE(t2, t);
    EXPECT_EQ(t2->candidateCount, 0xFF);
    EXPECT_EQ(t2->stepSize, 6);
    EXPECT_EQ(t2->prevX, px);
    // The short step is pulled back toward the new touch, not toward the old
    // touch far behind.
    EXPECT_GE(t2->baseX, px);
    EXPECT_LE(t2->baseX, px + 6);
    EXPECT_EQ(t2->sinceUpdate, 20 - 10);  // the old touch's time less the partner's
    EXPECT_EQ(t2->velocityX, (t2->baseX - px) * 32 / 10);
    EXPECT_FALSE(t2->flags & 0x8000u);  // the old touch never left its start
}

// Partner of the new touch: its velocity divides by the time between the two
// measurements (the old touch's less the partner's), never by the new
// touch's own zero.
TEST_F(Tracking, JumpBeyondTheRadiusGivesTheNewTouchAPartner)
{
    s->jumpRadius = 4;
    e7::TouchTrack* t = Touch(0, 0, 3);
    t->stepSize = 4;
    t->updates = 1;
    e7::MatchTouch(*run, Candidate(200, 0), t);
    const e7::Partner* p = run->at(t->partner);
    ASSERT_NE(p, nullptr);
    const int px = p->x;
    t->sinceUpdate = 26;  // the partner's is 10
    e7::MatchTouch(*run, Candidate(px + 20, 0), t);
    e7::TouchTrack* t2 = run->at(s->touches);
    ASSERT_NE(t2, t);
    EXPECT_EQ(t2->baseX, px);
    const e7::Partner* p2 = run->at(t2->partner);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(p2->stepSize, 20);
    EXPECT_GT(p2->x, px);
    EXPECT_LE(p2->x, px + 20);
    EXPECT_EQ(p2->velocityX, (p2->x - px) * 32 / 16);
    EXPECT_EQ(p2->accelX, p2->velocityX * 32 / 16);
    EXPECT_EQ(p2->velocityY, 0);
}

// MaxContacts 1 and two reporting touches inside: the one that came in from
// outside ends first; otherwise the one the area lists first.
TEST_F(Tracking, TouchAreaEndsTheTouchThatCameInFirst)
{
    struct Case {
        bool firstCameIn, secondCameIn;  // previous position outside the area
        uint8_t first, second;           // their states after AssignIds
    };
    // The area lists its reporting touches last first: `second`, then `first`.
    const Case cases[] = {
        {true, false, 4, 3},
        {false, true, 3, 4},
        {false, false, 3, 4},
        {true, true, 3, 4},
    };
    for (const Case& c : cases) {
        s->touches = {};
        s->touchRects = {};
        e7::TouchRectArea* area = Area(-100, -100, 100, 100, 1);
        e7::TouchTrack* second = Touch(20, 0, 3);
        e7::TouchTrack* first = Touch(-20, 0, 3);  // front of the touch list
        first->id = 1;
        second->id = 2;
        first->prevX = int16_t(c.firstCameIn ? -100 : -30);  // on the edge is outside
        second->prevX = int16_t(c.secondCameIn ? 150 : 30);
        e7::AssignIds(*run);
        EXPECT_EQ(first->state, c.first) << c.firstCameIn << c.secondCameIn;
        EXPECT_EQ(second->state, c.second) << c.firstCameIn << c.secondCameIn;
        EXPECT_EQ(area->inside, 1);
    }
}

// A confirmed touch inside a full area gets no id that frame; outside it, or
// with room in the area, it does, and the area counts it.
TEST_F(Tracking, FullTouchAreaHoldsBackNewIds)
{
    for (uint8_t maxContacts : {1, 2}) {
        s->touches = {};
        s->touchRects = {};
        e7::TouchRectArea* area = Area(0, 0, 200, 200, maxContacts);
        e7::TouchTrack* reporting = Touch(100, 100, 3);
        reporting->id = 1;
        s->lastTouchId = 1;
        e7::TouchTrack* inside = Touch(50, 50, 2);
        inside->age = 900;  // the oldest: looked at first
        e7::TouchTrack* outside = Touch(300, 300, 2);
        const uint32_t low = a().low;
        e7::AssignIds(*run);
        EXPECT_EQ(outside->state, 3);
        if (maxContacts == 1) {
            EXPECT_EQ(inside->state, 2);
            EXPECT_EQ(inside->id, 0);
            EXPECT_EQ(outside->id, 2);
            EXPECT_EQ(area->inside, 1);
        } else {
            EXPECT_EQ(inside->state, 3);
            EXPECT_EQ(inside->id, 2);
            EXPECT_EQ(outside->id, 3);
            EXPECT_EQ(area->inside, 2);
        }
        EXPECT_EQ(reporting->state, 3);
        EXPECT_EQ(a().low, low);  // the area lists are gone
        EXPECT_EQ(inside->offers, 0u);
    }
}

// Behind the host, on simulated frames (pitch 64, active area ±512 × ±384).
class HostTracking : public ::testing::Test {
protected:
    HostTracking() : rig({}, 10, DensePattern({{0, 1, 0}, {0, 2, 3}, {0, 3, -3}, {1, 4, 0}, {1, 5, 3}, {1, 6, -3}})),
                     synth(rig.pattern) {}
    void SetUp() override
    {
        ASSERT_TRUE(rig.loaded);
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(rig.Feed(synth));
    }
    void RunUntil(uint32_t ms)
    {
        while (rig.frame.elapsedMs < ms)
            ASSERT_TRUE(rig.Feed(synth));
    }
    struct Seen {
        int id, x, y, state;
    };
    // Touches with an id (states 3..6) at their positions.
    std::vector<Seen> Reporting()
    {
        std::vector<Seen> out;
        for (const e7::TouchTrack* t = rig.arena().at(rig.state().touches); t; t = rig.arena().at(t->next))
            if (t->state >= 3 && t->state <= 6)
                out.push_back({t->id, t->baseX, t->baseY, t->state});
        return out;
    }
    int TrackCount()
    {
        int n = 0;
        for (const e7::TouchTrack* t = rig.arena().at(rig.state().touches); t; t = rig.arena().at(t->next))
            ++n;
        return n;
    }

    Rig rig;
    beamsim::FrameSynth synth;
};

double Dist(int x0, int y0, int x1, int y1) { return std::hypot(double(x0 - x1), double(y0 - y1)); }

// A moving disc keeps one id and stays within half a pitch (plus a frame's
// travel) of its place; lifted, it ends within three frames and its record
// goes.
TEST_F(HostTracking, MovingDiscKeepsItsIdAndEndsWhenLifted)
{
    synth.AddTouch(enginescene::Disc(1, {{2400, -300, -200}, {3400, 300, 200}, {3500, 300, 200}}));
    RunUntil(2450);
    std::set<int> ids;
    while (rig.frame.elapsedMs < 3390) {
        ASSERT_TRUE(rig.Feed(synth));
        const auto seen = Reporting();
        ASSERT_EQ(seen.size(), 1u) << "at " << rig.frame.elapsedMs << " ms";
        const auto& truth = rig.frame.truth[0];
        EXPECT_LE(Dist(seen[0].x, seen[0].y, truth.x, truth.y), 32 + 2 * 6) << "at " << rig.frame.elapsedMs << " ms";
        ids.insert(seen[0].id);
    }
    EXPECT_EQ(ids.size(), 1u);
    RunUntil(3510);  // lifted from here on
    int frames = 0;
    while (!Reporting().empty() && frames < 10) {
        ASSERT_TRUE(rig.Feed(synth));
        ++frames;
    }
    EXPECT_LE(frames, 3);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(rig.Feed(synth));
    EXPECT_EQ(TrackCount(), 0);
}

// A disc that jumps beyond the jump radius: for a frame the touch holds its
// place (a partner waits at the new one), then the partner becomes a new
// touch with a new id and the old one ends.
TEST_F(HostTracking, JumpFarAwayBecomesANewTouch)
{
    synth.AddTouch(enginescene::Disc(1, {{2400, -300, 0}, {2700, -300, 0}, {2701, 300, 0}, {3200, 300, 0}}));
    RunUntil(2700);
    const auto before = Reporting();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_TRUE(rig.Feed(synth));
    ASSERT_EQ(rig.frame.truth[0].x, 300);
    const auto held = Reporting();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].id, before[0].id);
    EXPECT_LE(Dist(held[0].x, held[0].y, -300, 0), 32);
    RunUntil(2800);
    const auto after = Reporting();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0].id, before[0].id);
    EXPECT_LE(Dist(after[0].x, after[0].y, 300, 0), 32);
}

} // namespace
