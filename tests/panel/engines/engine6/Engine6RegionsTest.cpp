// TouchEngine6 frame outputs of the regions: the SuperResponse merge and
// the views requested for the next frame.
#include <gtest/gtest.h>

#include "Engine6Fixtures.h"

#include <vector>

using namespace engine6test;
using namespace panel::engine;
using namespace panel::engine::engine6;

namespace {

// Builds the region and touch lists by hand, so a test can call a single stage without feeding
// frames. The area is 40 pitches square: 400 units a side at pitch 10, 240 at pitch 6.
struct Regions {
    Engine e;

    explicit Regions(int pitch = 10) : e(MakePattern([&] {
          Spec s;
          s.nx = s.ny = 40;
          s.pitch = pitch;
          return s;
      }()).bytes) {
        State& s = e.state();
        ResetClipFrame(*s.clip);
        s.regions = {};
        s.touches = {};
    }
    // A region with a box polygon and two exclusive solid shadows, appended.
    Candidate* Add(int x0, int y0, int x1, int y1) {
        // Candidate, polygon and shadows all come from the engine's own arena, because the lists
        // link them by Ref and not by pointer.
        State& s = e.state();
        EngineArena& a = s.arena();
        auto* c = a.at(Ref<Candidate>(a.Take(kTempEdges)));
        *c = Candidate{};
        c->polygon = a.ref(BoxPolygon(a, x0, y0, x1, y1));
        c->area = uint32_t((x1 - x0) * (y1 - y0));
        // One shadow in an X view and one in a Y view, each 10 units wide around the box's middle:
        // a box from 20 to 40 gets a shadow from 25 to 35. The 1 after the coordinates marks it as
        // exclusive.
        for (uint8_t type : {uint8_t(1), uint8_t(4)}) {
            const int mid = type == 1 ? (x0 + x1) / 2 : (y0 + y1) / 2;
            AddShadow(a, *c, Shadow{int16_t(mid - 5), int16_t(mid - 5), int16_t(mid + 5), int16_t(mid + 5), 1, type, 2, 0});
        }
        // Must agree with the two shadows added above.
        c->solidShadows = c->ownShadows = 2;
        Ref<Candidate>* link = &s.regions;
        // Following the links themselves handles an empty list and a tail alike. Appending keeps
        // the first region added at the head, where the merge test looks for the survivor.
        while (*link)
            link = &a.at(*link)->next;
        *link = a.ref(c);
        return c;
    }
    int Count() {
        int n = 0;
        for (Candidate* c = e.arena().at(e.state().regions); c; c = e.arena().at(c->next))
            ++n;
        return n;
    }
    // The new record is put in front of the list, so several calls give several live touches.
    void Touch(int vx, int vy) {
        State& s = e.state();
        TouchTrack* t = NewTouchRecord(s);
        t->velocityX = int16_t(vx);
        t->velocityY = int16_t(vy);
        t->next = s.touches;
        s.touches = e.arena().ref(t);
    }
};

TEST(Engine6Regions, SuperResponseMergesRegionsWithinSeventyMillimetres) {
    // Pitch 6 at 5 mm: 70 mm are 84 units; a box gap of 83 merges, 84 not.
    for (int gap : {83, 84}) {
        Regions r(6);
        State& s = r.e.state();
        s.superResponse = 1;
        // The boxes overlap in y, so the gap in x alone decides. With 83 the second box spans 123
        // to 143, and the joined polygon must reach from 20 to 143.
        r.Add(20, 20, 40, 40);
        r.Add(40 + gap, 30, 60 + gap, 50);
        FinishRegions(s);
        if (gap == 83) {
            ASSERT_EQ(r.Count(), 1);
            const Candidate& m = *r.e.arena().at(s.regions);
            const Polygon& p = *r.e.arena().at(m.polygon);
            EXPECT_EQ(p.minX, 20);
            EXPECT_EQ(p.minY, 20);
            EXPECT_EQ(p.maxX, 60 + gap);
            EXPECT_EQ(p.maxY, 50);
            EXPECT_EQ(m.ownShadows, 4);  // took the other's shadows over
            EXPECT_EQ(CentreOf(s, m)->area, 400u);  // its own area
        } else {
            EXPECT_EQ(r.Count(), 2);
        }
    }
    // Off: nothing merges however close.
    Regions off(6);
    // superResponse is not set here, so this relies on Init leaving it off for the default config.
    // The gap of 5 is far below the limit of 84.
    off.Add(20, 20, 40, 40);
    off.Add(45, 20, 65, 40);
    FinishRegions(off.e.state());
    EXPECT_EQ(off.Count(), 2);
}

// The low half of a mask holds the X views and the high half the Y views, and each half steps 3,
// 5, 9 by itself: 0x35 has 5 in X and 3 in Y, which become 9 and 5, so 0x59. Speeds are compared
// squared: 20 gives 400, above 144 but not above 576, so it keeps a narrowed mask yet cannot start
// narrowing from 0xFF, while 30 gives 900 and can.
TEST(Engine6Regions, RequestedViewsRotateWithoutARegionAndNarrowOnlyWhileATouchMovesFast) {
    // Views 0x0F in X and 0xF0 in Y; viewSpeedSq 12², viewSpeedSqAll 24².
    // Without a region the views rotate whatever the touches do; a region's
    // narrowed mask stands only while a touch moves fast.
    struct Case { const char* name; bool region; uint8_t previous; uint16_t cols; int speed; uint8_t views; uint8_t mask; };
    const Case cases[] = {
        {"0x35 turns to 0x59", false, 0x35, 1, 20, 0x0F, 0x59},
        {"more columns add a view of each axis", false, 0x35, 3, 20, 0x0F, 0xDB},
        {"3 → 5 → 9 → 3", false, 0x55, 1, 20, 0x0F, 0x99},
        {"9 back to 3", false, 0x99, 1, 20, 0x0F, 0x33},
        {"a view past the last present one wraps", false, 0x55, 1, 20, 0x07, 0x93},
        {"all views before: rotation starts at 3", false, 0xFF, 1, 20, 0x0F, 0x33},
        {"idle frames rotate with slow touches", false, 0x33, 1, 10, 0x0F, 0x55},
        {"idle frames rotate without a touch", false, 0x33, 1, 0, 0x0F, 0x55},
        {"region: all views before, the higher limit holds", true, 0xFF, 1, 20, 0x0F, 0xFF},
        {"region: all views before, faster", true, 0xFF, 1, 30, 0x0F, 0x33},
        {"region: slow touches widen again", true, 0x33, 1, 10, 0x0F, 0xFF},
        {"region: no touch widens", true, 0x33, 1, 0, 0x0F, 0xFF},
        {"region: a fast touch keeps the corner mask", true, 0x33, 1, 20, 0x0F, 0x33},
    };
    for (const Case& c : cases) {
        Regions r;
        State& s = r.e.state();
        s.axisMask = 0xFF;
        // A hold still running would keep the previous mask, so it is cleared to let each case
        // reach the choice of views.
        s.viewHold = 0;
        s.viewsInX = c.views;
        s.viewsInY = 0xF0;
        s.requestedViewMask = c.previous;
        s.matrixCols = c.cols;
        s.matrixRows = 1;
        if (c.region) // in both edge bands: the one-region mask is 0x33
            r.Add(s.edgeBandX0, s.edgeBandY0, s.edgeBandX0 + 10, s.edgeBandY0 + 10);
        // Speed 0 stands for no touch at all, not for one at rest.
        if (c.speed)
            r.Touch(c.speed, 0);
        UpdateRequestedViews(s);
        EXPECT_EQ(s.requestedViewMask, c.mask) << c.name;
    }
}

TEST(Engine6Regions, RequestedViewsHoldOrStayAllWithoutAxisMask) {
    Regions r;
    State& s = r.e.state();
    // Fast enough that, without the hold, the mask 0x33 would rotate to 0x55.
    r.Touch(100, 0);
    s.viewsInX = 0x0F;
    s.viewsInY = 0xF0;
    s.requestedViewMask = 0x33;
    s.axisMask = 0xFF;
    s.viewHold = 25;
    s.frameInterval = 10;
    UpdateRequestedViews(s);
    EXPECT_EQ(s.requestedViewMask, 0x33);
    // One frame interval is taken off the hold: 25 − 10 = 15.
    EXPECT_EQ(s.viewHold, 15);
    // The hold still has 15 left here, so this also shows that a zero axis mask takes precedence
    // over it.
    s.axisMask = 0;
    UpdateRequestedViews(s);
    EXPECT_EQ(s.requestedViewMask, 0xFF);
}

} // namespace
