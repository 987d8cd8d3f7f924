#include <gtest/gtest.h>

#include "Engine6Pattern.h"
#include "TouchEngine6Group.h"

#include <vector>

using namespace engine6test;
using namespace panel::engine;
using namespace panel::engine::engine6;

namespace {

struct TrackCase {
    Engine e{MakePattern([] { Spec s; s.nx = 40; s.ny = 40; return s; }()).bytes};
    std::vector<TouchTrack*> touches;

    TrackCase() {
        ResetClipFrame(*e.state().clip);
        e.state().touches = {};
        e.state().touchRects = {};
        e.state().clusters = 0;
    }
    TouchTrack& Touch(uint8_t state, uint32_t age = 0, int x = 100, int y = 100) {
        EngineArena& a = e.arena();
        auto* t = a.at(Ref<TouchTrack>(a.Take(kKeptRecords)));
        *t = TouchTrack{};
        t->state = state;
        t->age = age;
        t->posX = t->prevX = int16_t(x);
        t->posY = t->prevY = int16_t(y);
        Ref<TouchTrack>* link = &e.state().touches;
        while (*link)
            link = &a.at(*link)->next;
        *link = a.ref(t);
        touches.push_back(t);
        return *t;
    }
    TouchRectArea& Rect(int l, int t, int r, int b, uint8_t maxContacts) {
        EngineArena& a = e.arena();
        auto* R = reinterpret_cast<TouchRectArea*>(a.base() + a.CarveLow(sizeof(TouchRectArea)));
        *R = TouchRectArea{int16_t(l), int16_t(r), int16_t(t), int16_t(b), maxContacts, 0, 0, e.state().touchRects};
        e.state().touchRects = a.ref(R);
        return *R;
    }
};

TEST(Engine6Track, UnmatchedTouchesAreLostOnTheirThirdEmptyFrameOrAtOnceWithoutShadows) {
    struct Case { uint8_t state; uint16_t shadowTotal; std::vector<uint8_t> states; };
    const Case cases[] = {
        {3, 5, {3, 3, 7}},
        {3, 0, {7, 7, 7}},
        {2, 5, {2, 2, 255}},
        {5, 5, {5, 5, 8}},
        {6, 5, {6, 6, 9}},
    };
    for (const Case& c : cases) {
        TrackCase k;
        k.e.state().shadowTotal = c.shadowTotal;
        TouchTrack& t = k.Touch(c.state);
        std::vector<uint8_t> seen;
        for (int f = 0; f < 3; ++f) {
            AdvanceState(k.e.state(), t);
            seen.push_back(t.state);
        }
        EXPECT_EQ(seen, c.states) << int(c.state) << " " << c.shadowTotal;
    }
    // Never confirmed: gone at once; confirmed but young: waits for an id.
    TrackCase k;
    TouchTrack& young = k.Touch(1);
    TouchTrack& sure = k.Touch(1);
    sure.flags = 1;
    AdvanceState(k.e.state(), young);
    AdvanceState(k.e.state(), sure);
    EXPECT_EQ(young.state, 255);
    EXPECT_EQ(sure.state, 2);
}

TEST(Engine6Track, MatchedTouchesClimbByTheirShadows) {
    struct Case { uint8_t misses, solid, own; uint32_t age; uint8_t after1, after2; };
    const Case cases[] = {
        {0, 4, 4, 0, 2, 2},     // clean region: plausible and confirmed at once
        {0, 4, 2, 0, 0, 0},     // shared shadows, young: waits
        {0, 4, 2, 35, 1, 2},    // ... until it is older than 50 ms
        {70, 4, 4, 0, 0, 0},    // mostly unseen
        {70, 4, 4, 132, 2, 2},  // ... but long enough
    };
    for (const Case& c : cases) {
        TrackCase k;
        k.e.state().frameInterval = 10;
        TouchTrack& t = k.Touch(0, c.age);
        t.regionMisses = c.misses;
        t.regionSolidShadows = c.solid;
        t.regionOwnShadows = c.own;
        t.match = 1;
        AdvanceState(k.e.state(), t);
        const uint8_t first = t.state;
        AdvanceState(k.e.state(), t);
        EXPECT_EQ(first, c.after1) << int(c.misses) << " " << int(c.own) << " " << c.age;
        EXPECT_EQ(t.state, c.after2) << int(c.misses) << " " << int(c.own) << " " << c.age;
        EXPECT_EQ(t.hitCount, 2);
    }
}

TEST(Engine6Track, IdsGoToTheOldestConfirmedTouchesWithinTheLimit) {
    TrackCase k;
    State& s = k.e.state();
    s.touchLimit = 2;
    s.lastTouchId = 2;
    TouchTrack& a = k.Touch(2, 100);
    TouchTrack& b = k.Touch(2, 300);
    TouchTrack& c = k.Touch(2, 200);
    AssignIds(s);
    EXPECT_EQ(b.id, 1);  // wraps round after the last id
    EXPECT_EQ(c.id, 2);
    EXPECT_EQ(a.state, 2);
    EXPECT_EQ(b.state, 3);
    EXPECT_EQ(a.id, 0);
    // An id comes free when its touch is gone.
    c.id = 0;
    c.state = 255;
    AssignIds(s);
    EXPECT_EQ(a.id, 2);
    s.touchLimit = 0;
    EXPECT_FALSE(AllocTouchId(s));
}

TEST(Engine6Track, AFullTouchRectReleasesTheTouchThatJustEntered) {
    TrackCase k;
    State& s = k.e.state();
    s.touchLimit = 10;
    TouchRectArea& r = k.Rect(0, 0, 200, 200, 1);
    // The newcomer is met first, so it lies behind the other one in the walk.
    TouchTrack& entered = k.Touch(3, 500, 150, 150);
    entered.prevX = 250;  // came from outside
    TouchTrack& stayed = k.Touch(3, 500, 100, 100);
    TouchTrack& waiting = k.Touch(2, 900, 120, 120);
    const uint32_t low = k.e.arena().low;
    AssignIds(s);
    EXPECT_EQ(stayed.state, 3);
    EXPECT_EQ(entered.state, 4);
    EXPECT_EQ(waiting.state, 2);  // the rect is full
    EXPECT_EQ(r.inside, 1);
    EXPECT_EQ(k.e.arena().low, low);  // the waiting touch's rect node is given back
    EXPECT_FALSE(waiting.link);
}

} // namespace

namespace {

std::vector<std::pair<int, int>> Points(TrackCase& k, const TouchTrack& t) {
    std::vector<std::pair<int, int>> out;
    EngineArena& a = k.e.arena();
    if (const OutputPoint* last = a.at(t.points))
        for (Ref<OutputPoint> n = last->next;; n = a.at(n)->next) {
            out.emplace_back(a.at(n)->x, a.at(n)->y);
            if (n == t.points)
                break;
        }
    return out;
}

TEST(Engine6Track, AgeingWalksTheReleaseStatesAndTrimsPoints) {
    TrackCase k;
    State& s = k.e.state();
    s.frameInterval = 16;
    TouchTrack& reported = k.Touch(3);
    TouchTrack& released = k.Touch(6);
    released.id = 4;
    released.flags = 0x4001 | 0x8000;
    released.outputFilter.ringCount = 3;
    TouchTrack& dying = k.Touch(9);
    for (TouchTrack* t : {&reported, &released, &dying})
        for (int i = 0; i < 3; ++i)
            AppendOutputPoint(s, 10 * i, 1, *t);
    AgeTouches(s);
    EXPECT_EQ(Points(k, reported), (std::vector<std::pair<int, int>>{{20, 1}}));
    EXPECT_TRUE(Points(k, released).empty());  // back in state 2
    EXPECT_EQ(released.state, 2);
    EXPECT_EQ(released.id, 0);
    EXPECT_EQ(released.flags, 1u);
    EXPECT_EQ(released.outputFilter.ringCount, 0);
    EXPECT_EQ(released.outputFilter.curvePos, 0xFFFF);
    EXPECT_EQ(k.e.arena().at(s.touches), &reported);
    EXPECT_EQ(k.e.arena().at(reported.next), &released);
    EXPECT_FALSE(released.next);
    // The freed touch is out of the list; once none is left the low end starts over.
    reported.state = 255;
    released.state = 255;
    AgeTouches(s);
    EXPECT_FALSE(s.touches);
    EXPECT_EQ(k.e.arena().low, k.e.arena().arenaStart);
}

TEST(Engine6Track, ShortTapsSetTheTapWindowAndATouchIsPredicted) {
    TrackCase k;
    State& s = k.e.state();
    s.frameInterval = 16;
    s.tapDistance2 = 100;
    struct Tap { uint32_t age; uint32_t flags; int x; uint16_t window; int16_t tapX; };
    const Tap taps[] = {
        {100, 0, 50, 700, 50},      // first tap
        {100, 0, 50, 0, 50},        // a second one on the same point closes the window
        {250, 0, 70, 284, 50},      // too long for a tap: the window only runs down
        {100, 0x8000, 70, 284, 50}, // it moved
        {100, 0, 70, 700, 70},
    };
    for (const Tap& c : taps) {
        s.tapWindow = 300;
        TouchTrack& t = k.Touch(7, c.age);
        t.flags = c.flags;
        AppendOutputPoint(s, c.x, 60, t);
        AgeTouches(s);
        EXPECT_EQ(s.tapWindow, c.window) << c.age << " " << c.x;
        EXPECT_EQ(s.tapX, c.tapX);
        EXPECT_EQ(t.state, 8);
        t.state = 255;
        AgeTouches(s);  // gone again
    }
    // Prediction: t²·a/2048 + t·v/32 + pos, t = 16 (with a waiting jump,
    // the touch looks 16 + sinceUpdate/2 ahead).
    TouchTrack& t = k.Touch(3);
    t.posX = 100;
    t.velocityX = 64;
    t.accelX = 2048;
    t.posY = 50;
    t.velocityY = -32;
    AgeTouches(s);
    EXPECT_EQ(t.predX, 100 + 32 + 256);
    EXPECT_EQ(t.predY, 50 - 16);
    EXPECT_EQ(t.sinceUpdate, 16);
    t.pending = k.e.arena().ref(&t.pendingJump);
    t.pendingJump.posX = 10;
    t.pendingJump.velocityX = 32;
    AgeTouches(s);
    EXPECT_EQ(t.pendingJump.predX, 10 + 16);
    EXPECT_EQ(t.predX, 24 * 24 + 24 * 2 + 100);  // t = 16 + 16 / 2
    EXPECT_EQ(t.sinceUpdate, 32);
}

}  // namespace

namespace {

// An area of half-size 50 around (cx, cy) with axes along x and y: engine
// 1's mapping gives (x - cx, cy - y) and the distance outside the square.
CalArea SquareArea(int cx, int cy) {
    CalArea c{};
    c.extentLeft = c.extentRight = c.extentTop = c.extentBottom = 50;
    c.hOriginX = c.vOriginX = int16_t(cx);
    c.hOriginY = c.vOriginY = int16_t(cy);
    c.hAxisX = 100;
    c.vAxisY = 100;
    c.hLength = c.vLength = 100;
    c.hHalf = c.vHalf = 50;
    return c;
}

TEST(Engine6Track, NewTouchesFindTheirButtonGroupOrCalArea) {
    // calMargin 30. A button group around (100, 100) whose one button holds
    // the left half; a CalArea around (400, 100) when asked for.
    struct Case { const char* name; bool group; bool calArea; int x; uint8_t buttonGroup, button; };
    const Case cases[] = {
        {"no groups: never looked up", false, false, 900, 0, 0},
        {"on the button", true, false, 80, 1, 1},
        {"in the group beside the button", true, false, 120, 255, 0},
        {"within the margin of the group", true, false, 170, 255, 0},
        {"far from all", true, false, 250, 255, 0},
        {"near a CalArea", true, true, 490, 0, 0},        // 40 outside: within 1.5 margins
        {"beyond 1.5 margins of it", true, true, 500, 255, 0},
    };
    for (const Case& c : cases) {
        TrackCase k;
        State& s = k.e.state();
        EngineArena& a = s.arena();
        s.buttonGroups = {};
        s.calAreas = {};
        std::vector<uint8_t> config(16, 0);  // the button record at 16
        for (int v : {0, 0, -50, -50, 0, 50}) Put16(config, v);  // flags, -, left, top, right, bottom
        s.packedConfig = config.data();
        if (c.group) {
            auto* g = a.at(Ref<ButtonGroup>(a.CarveLow(sizeof(ButtonGroup))));
            *g = ButtonGroup{};
            g->areaRecord = SquareArea(100, 100);
            auto* b = a.at(Ref<ButtonNode>(a.CarveLow(sizeof(ButtonNode))));
            *b = ButtonNode{16, {}};
            g->buttons = a.ref(b);
            s.buttonGroups = a.ref(g);
        }
        if (c.calArea) {
            auto* area = a.at(Ref<CalArea>(a.CarveLow(sizeof(CalArea))));
            *area = SquareArea(400, 100);
            s.calAreas = a.ref(area);
        }
        TouchTrack& t = k.Touch(0);
        t.measuredX = int16_t(c.x);
        t.measuredY = 100;
        AssignCalArea(s, t);
        EXPECT_EQ(t.buttonGroup, c.buttonGroup) << c.name;
        EXPECT_EQ(t.button, c.button) << c.name;
    }
}

} // namespace
