// The calibration arithmetic, the calibration window's state without its
// drawing, and the shortcut icons' layout, texts and capture.
#include <gtest/gtest.h>

#include "panel/app/CalibrationMath.h"
#include "panel/app/CalibrationSession.h"
#include "panel/app/ShortcutIcons.h"

#include <optional>
#include <vector>

using namespace panel;

namespace {

// Points come row by row: top left, top right, bottom left, bottom right. ExtrapolateCorners
// returns its corners clockwise instead, so the last two swap places between input and result.
// Members not set here keep the defaults of CalSample.
CalSample sample(int16_t ex, int16_t ey, std::array<std::pair<int16_t, int16_t>, 4> p)
{
    CalSample s;
    s.extentX = ex;
    s.extentY = ey;
    for (int i = 0; i < 4; ++i) {
        s.x[i] = p[i].first;
        s.y[i] = p[i].second;
    }
    return s;
}

// A touch report of one frame with the given contacts (id, state, x, y).
struct TouchReport {
    // Owns the nodes that list links by raw pointer. The vector must therefore keep its size once
    // linked, and a copied report would still point into the points of the original.
    std::vector<TouchPoint> points;
    TouchList list;
    TouchReport(int16_t ex, int16_t ey, std::vector<std::array<int, 4>> contacts)
    {
        // Sized once before linking, because growing the vector later would move the nodes and
        // leave list.head and the next pointers dangling.
        points.resize(contacts.size());
        list.rawExtentX = ex;
        list.rawExtentY = ey;
        for (size_t i = 0; i < contacts.size(); ++i) {
            TouchPoint& t = points[i];
            t.id = uint8_t(contacts[i][0]);
            t.state = uint8_t(contacts[i][1]);
            t.x = int16_t(contacts[i][2]);
            t.y = int16_t(contacts[i][3]);
            // Each contact is put in front of the previous one, so the list runs in reverse order
            // of the contacts argument.
            t.next = list.head;
            list.head = &t;
        }
    }
};

} // namespace

TEST(CalibrationMath, WorkedExamples)
{
    struct Case {
        CalSample in;
        // Each corner lies beyond its own target by half the diagonal from the opposite target. In
        // the third case the top left x is 1000 - (3090 - 1000) / 2 = -45 and y is 1020 - (3010 -
        // 1020) / 2 = 25. Corners may fall outside the touch area, so negative values are valid.
        CalCorners corners;
        // Centre, half the horizontal axis and half the vertical axis, each scaled so that the
        // full extent is 32767 and cut towards zero. In the third case the corners average x 2050,
        // and 2050 * 32767 / 4096 gives 16399. The half axis has y -10, which gives -79 and not
        // -80.
        TouchFrame frame;
    } cases[] = {
        {sample(4000, 3000, {{{1000, 750}, {3000, 750}, {1000, 2250}, {3000, 2250}}}),
         {4000, 3000, {0, 0}, {4000, 0}, {4000, 3000}, {0, 3000}},
         {16383, 16383, 16383, 0, 0, 16383}},
        // x axis against the screen's
        {sample(4096, 4096, {{{3072, 1024}, {1024, 1024}, {3072, 3072}, {1024, 3072}}}),
         {4096, 4096, {4096, 0}, {0, 0}, {0, 4096}, {4096, 4096}},
         {16383, 16383, -16383, 0, 0, 16383}},
        {sample(4096, 4096, {{{1000, 1020}, {3100, 990}, {1010, 3000}, {3090, 3010}}}),
         {4096, 4096, {-45, 25}, {4145, -15}, {4135, 4005}, {-35, 4005}},
         {16399, 16039, 16719, -79, 0, 15999}},
    };
    for (const Case& c : cases) {
        const CalCorners k = ExtrapolateCorners(c.in);
        EXPECT_EQ(k.topLeft, c.corners.topLeft);
        EXPECT_EQ(k.topRight, c.corners.topRight);
        EXPECT_EQ(k.bottomRight, c.corners.bottomRight);
        EXPECT_EQ(k.bottomLeft, c.corners.bottomLeft);
        CalRect r;
        ComputeCalRect(c.in, r);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((TouchFrame{r.TouchCoordinateX, r.TouchCoordinateY, r.TouchHorCoordinateDx, r.TouchHorCoordinateDy,
                              r.TouchVerCoordinateDx, r.TouchVerCoordinateDy}),
                  c.frame);
    }
}

// An extent of zero or below, on either axis, leaves nothing to scale by. The touch coordinates
// must then come out as zero, while ids, rotation, screen rectangle and stretch are still filled
// in.
TEST(CalibrationMath, NoExtentFillsOnlyIdentityAndRectangles)
{
    for (auto [ex, ey] : {std::pair<int16_t, int16_t>{0, 3000}, {4000, -1}}) {
        CalSample s = sample(ex, ey, {{{1000, 750}, {3000, 750}, {1000, 2250}, {3000, 2250}}});
        s.calRectIndex = 2;
        s.monitorIndex = 1;
        s.rotation = 3;
        s.monitorX = -1366;
        s.areaWidth = 1366;
        s.stretch[3] = -5;
        CalRect r;
        // A stale value that has to be gone afterwards: it shows that the coordinates are actively
        // cleared, not just left alone.
        r.TouchCoordinateX = 99;
        r.Protocol = 7; // the caller's
        ComputeCalRect(s, r);
        EXPECT_EQ(r.TouchRectId, 2);
        EXPECT_EQ(r.MonitorId, 1);
        EXPECT_EQ(r.MonitorRotate, 3);
        EXPECT_EQ(r.MonitorVirtualX, -1366);
        EXPECT_EQ(r.VirtualCoordinateWidth, 1366);
        EXPECT_EQ(r.StretchBottom, -5);
        EXPECT_EQ(r.TouchCoordinateX, 0);
        EXPECT_EQ(r.Protocol, 7);
    }
}

// Angles run counterclockwise from the positive x axis in degrees from 0 up to 360, while y grows
// downwards. So (1, -1) points up and right and is 45, and (0, 5) points down and is 270. The zero
// vector has no direction and yields 0.
TEST(CalibrationMath, AngleHelpers)
{
    struct {
        int dx, dy;
        double angle;
    } angles[] = {{1, -1, 45}, {-1, -1, 135}, {-1, 1, 225}, {1, 1, 315}, {0, 5, 270}, {0, -5, 90}, {-3, 0, 180}, {0, 0, 0}};
    for (auto a : angles)
        EXPECT_NEAR(VectorAngle(a.dx, a.dy), a.angle, 1e-9) << a.dx << "," << a.dy;
    EXPECT_EQ(VectorAngle(0, 5), 270.0);
    // RotateLength returns x and writes y through its reference, both cut towards zero. 100 at 30
    // degrees has x 86.6, giving 86. Its y is -49 because the sine of 30 degrees comes out just
    // under 0.5 in floating point.
    struct {
        int length;
        double angle;
        int x, y;
    } turns[] = {{100, 30, 86, -49}, {100, 90, 0, -100}, {100, 270, 0, 100}, {100, 0, 100, 0}, {100, 180, -100, 0}};
    for (auto t : turns) {
        // Preset to a value that no case expects, so a y left unwritten would fail the check.
        int y = 7;
        EXPECT_EQ(RotateLength(t.length, y, t.angle), t.x) << t.angle;
        EXPECT_EQ(y, t.y) << t.angle;
    }
}

TEST(CalibrationMath, ShortcutStripMapping)
{
    // Five icons 10 x 20 mm spaced 5 mm on the left side, frame 4000 x 3000.
    StripCalInput in;
    in.AreaId = 0xB0;
    in.ButtonPos = PosLeft;
    in.ButtonRow = 5;
    in.ButtonCol = 1;
    in.RectWidth = 100;
    // Sizes are in tenths of a millimetre: five icons of 200 and four gaps of 50 make 1200.
    in.RectHeight = 1200;
    in.extentX = 4000;
    in.extentY = 3000;
    // Centres of the first and last icon within the strip, in the same tenths: the last icon
    // starts at 1000 and is 200 high, so its centre is at 1100.
    in.cx1 = 50, in.cy1 = 100, in.cx2 = 50, in.cy2 = 1100;
    const auto frame = [](const ButtonRect& r) {
        return TouchFrame{r.TouchCoordinateX, r.TouchCoordinateY, r.TouchHorCoordinateDx, r.TouchHorCoordinateDy,
                          r.TouchVerCoordinateDx, r.TouchVerCoordinateDy};
    };
    // The two touches are where the user pressed the first and last icon. Here 2000 touch units
    // cover 1000 tenths, so one tenth is 2 units. The strip's centre, 500 tenths below the first
    // icon's, lies at y 200 + 1000 = 1200, and 1200 * 32767 / 3000 gives 13106. Swapping the
    // touches keeps the centre and negates both axes.
    struct {
        int16_t x1, y1, x2, y2;
        TouchFrame expected;
    } cases[] = {
        {100, 200, 100, 2200, {819, 13106, 810, 0, 0, 13095}},
        {100, 2200, 100, 200, {819, 13106, -810, 0, 0, -13095}}, // opposite order: turned by 180
        {100, 200, 105, 205, {}},                                 // less than 10 apart
    };
    for (const auto& c : cases) {
        in.x1 = c.x1, in.y1 = c.y1, in.x2 = c.x2, in.y2 = c.y2;
        ButtonRect r;
        // Must be overwritten in every case, including the one whose touches are too close and
        // whose result is all zero.
        r.TouchCoordinateX = 5;
        MapShortcutRect(in, r);
        EXPECT_EQ(frame(r), c.expected);
        // The strip's layout is copied even when the touches could not be mapped.
        EXPECT_EQ(r.RectHeight, 1200);
        EXPECT_EQ(r.ButtonRow, 5);
    }
    // Unusable strips keep zeros.
    in.x1 = 100, in.y1 = 200, in.x2 = 100, in.y2 = 2200;
    // The unary plus turns each lambda into a plain function pointer; without it the four would
    // have different types and could not share one list. Each is applied to a fresh copy of a
    // strip that maps, so one fault at a time is tested. The height of 1000, for instance, ends
    // before the last centre at 1100.
    for (auto spoil : {+[](StripCalInput& s) { s.ButtonPos = 4; }, +[](StripCalInput& s) { s.RectHeight = 1000; },
                       +[](StripCalInput& s) { s.ButtonRow = 33; }, +[](StripCalInput& s) { s.extentY = 0; }}) {
        StripCalInput bad = in;
        spoil(bad);
        ButtonRect r;
        MapShortcutRect(bad, r);
        EXPECT_EQ(frame(r), TouchFrame{});
    }
}

// The resulting order fits the distance of each monitor's corner from the origin: 0, 1080, 1366,
// 1920, 1920. Monitors at equal distance stay in the order they were added.
TEST(CalibrationWindowState, MonitorOrderAndNearest)
{
    MonitorList list;
    // Enumerated: right of the primary, the primary, left of it, below it.
    list.Add({1920, 0, 1920, 1080, 0, u"B"});
    list.Add({0, 0, 1920, 1080, 0, u"P"});
    list.Add({-1366, 0, 1366, 768, 0, u"L"});
    list.Add({0, 1080, 1366, 768, 0, u"D"});
    list.Add({-1920, 0, 1920, 1080, 0, u"F"}); // same key as B: after it
    // Indexes are given out after sorting, from 0, so the last of five has index 4.
    list.Number();
    std::u16string order;
    for (const auto& m : list.entries())
        order += m.deviceId;
    EXPECT_EQ(order, u"PDLBF");
    EXPECT_EQ(list.entries().back().index, 4);
    // F also covers this point, since it spans x -1920 to 0; L wins because it comes earlier in
    // the list.
    EXPECT_EQ(list.Find(-10, 10, false)->deviceId, u"L");
    EXPECT_EQ(list.Find(5000, 10, false)->deviceId, u"B");  // nearest
    EXPECT_EQ(list.Find(-3000, 10, false)->deviceId, u"F");
    // With true as the last argument, Find passes over monitors whose doneCount is not zero. The
    // primary is marked done here, so points inside it must resolve to the nearest other monitor.
    // entries() gives read-only access, hence the cast.
    for (auto& m : const_cast<std::list<MonitorEntry>&>(list.entries()))
        m.doneCount = m.deviceId == u"P" ? 1 : 0;
    EXPECT_EQ(list.Find(0, 0, true)->deviceId, u"L"); // touching its right edge
    // D begins at y 1080, only 80 below the point, while L ends 500 to the left of it.
    EXPECT_EQ(list.Find(500, 1000, true)->deviceId, u"D");
}

// The border is 7 pixels wide and its sides add up as bits: left 2, right 4, top 8, bottom 16; the
// inside is 1. For a width of 400 the right border starts at x 393, so (393, 293) is 4 + 16 = 20
// while (392, 292) is still inside.
TEST(CalibrationWindowState, HitZones)
{
    const int w = 400, h = 300;
    struct {
        int x, y, zone;
    } cases[] = {{0, 0, 10},   {3, 150, 2},   {6, 299, 18}, {7, 7, 1},     {200, 6, 8},   {200, 293, 16},
                 {393, 0, 12}, {399, 150, 4}, {393, 293, 20}, {392, 292, 1}, {7, 293, 16}, {6, 292, 2}};
    for (auto c : cases)
        EXPECT_EQ(HitZone(c.x, c.y, w, h), c.zone) << c.x << "," << c.y;
}

TEST(CalibrationWindowState, TargetSpinsThirtyTicksAndGrowsBack)
{
    CalTarget t;
    t.active = true;
    t.state = 2;
    int ticks = 0;
    // The limit of 100 ends the loop should the target never leave state 2, so that the test fails
    // instead of hanging.
    while (t.state == 2 && ticks < 100) {
        t.Step();
        ++ticks;
    }
    EXPECT_EQ(ticks, 30);
    // The size falls by 4 a tick while spinning: 180 - 30 * 4 = 60.
    EXPECT_EQ(t.size, 60);
    // Lifted before the end: back to idle, growing by 3 a tick.
    CalTarget u;
    u.active = true;
    u.state = 2;
    for (int i = 0; i < 10; ++i)
        u.Step();
    u.state = 1;
    u.Step();
    // Ten ticks of spinning leave 140, and the first idle tick adds 3.
    EXPECT_EQ(u.size, 143);
    for (int i = 0; i < 20; ++i)
        u.Step();
    // Twenty more ticks of 3 would reach 203; growth stops at the full size of 180.
    EXPECT_EQ(u.size, 180);
    // Alpha fades in by 10 to 255; brackets of a done target by 20.
    EXPECT_EQ(u.alpha, 255);
    EXPECT_EQ(t.bracketAlpha, 15);
    for (int i = 0; i < 20; ++i)
        t.Step();
    // From 15, twelve steps of 20 reach 255 exactly; the other eight ticks show that it stays
    // there.
    EXPECT_EQ(t.bracketAlpha, 255);
}

namespace {

// Drives the session as the window's timer and the page's worker do.
struct Driver {
    CalibrationSession s;
    uint32_t now = 1000;
    // One tick is 33 ms on a clock the test owns, so nothing waits in real time and tick counts
    // are exact.
    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            s.StepAnimations();
            s.TouchTick(now += 33);
        }
    }
    void feed(uint32_t device, std::vector<std::array<int, 4>> contacts, int16_t ex = 4000, int16_t ey = 3000)
    {
        TouchReport r(ex, ey, std::move(contacts));
        s.FeedTouches(r.list, device);
    }
    // Touch, hold until done, lift: one target of `device` at (x, y).
    void press(uint32_t device, int id, int x, int y)
    {
        feed(device, {{id, 1, x, y}});
        tick();
        // One tick to begin and 31 more cover the 30 ticks of spinning. The contact is reported
        // again before each tick, as a panel does while a finger rests on it.
        for (int i = 0; i < 31; ++i) {
            feed(device, {{id, 1, x, y}});
            tick();
        }
        feed(device, {{id, 2, x, y}});
        tick();
    }
    // The four targets of the current area, in device coordinates
    // spanning the quarter points of (0, 0)-(4000, 3000).
    void area(uint32_t device, int firstId)
    {
        press(device, firstId, 1000, 750);
        press(device, firstId + 1, 3000, 750);
        press(device, firstId + 2, 1000, 2250);
        press(device, firstId + 3, 3000, 2250);
    }
};

} // namespace

TEST(CalibrationWindowState, TwoFramesOnTwoMonitors)
{
    Driver d;
    // The monitors are passed in the wrong order on purpose: the session must start on the one at
    // x 0.
    ASSERT_TRUE(d.s.Begin({{1920, 0, 1366, 768, 0, u"second"}, {0, 0, 1920, 1080, 0, u"first"}}));
    EXPECT_EQ(d.s.x(), 0);
    EXPECT_EQ(d.s.width(), 1920);
    // Frame 7 binds the first area; frame 9's touches are ignored meanwhile.
    d.press(7, 1, 1000, 750);
    EXPECT_TRUE(d.s.bound());
    EXPECT_EQ(d.s.targetIndex(), 1);
    d.feed(9, {{1, 1, 3000, 750}});
    // Longer than the 30 ticks a target needs, so frame 9 would have completed it if its touches
    // counted.
    d.tick(40);
    EXPECT_EQ(d.s.targetIndex(), 1);
    EXPECT_EQ(d.s.targets()[1].state, 1);
    // Lifts frame 9's contact, so that it does not carry over into the second area, where that
    // frame is the one calibrating.
    d.feed(9, {{1, 2, 3000, 750}});
    d.press(7, 2, 3000, 750);
    d.press(7, 3, 1000, 2250);
    d.press(7, 4, 3000, 2250);
    EXPECT_EQ(d.s.x(), 1920); // the second monitor
    d.area(9, 10);
    EXPECT_EQ(d.s.state(), CalibrationSession::Finished);
    // The end message shows for 2.5 s before the window closes.
    EXPECT_EQ(d.s.prompt().textId, 149u);
    // The loop does not count the tick that closes the window, so the start value holds that one
    // and the two that passed inside press() after the target was done.
    int ticks = 3; // ticks after the last target was taken, the closing one included
    while (d.s.TouchTick(d.now += 33) == CalibrationSession::TickAction::None && ticks < 200)
        ++ticks;
    // 75 ticks are 2475 ms, still short of 2500; the 76th, at 2508 ms, closes the window.
    EXPECT_EQ(ticks, 2500 / 33 + 1);
    EXPECT_EQ(d.s.End(), CalibrationSession::Finished);

    // GetResult works on the configuration it is given. The old count of 3 is replaced by the
    // single new rectangle, and that rectangle takes over the address and the two words set here.
    DeviceConfig a, b;
    a.TuioAddress = 0x0A000001;
    a.TuioWord = 0x8D05;
    a.FlashWord = 77;
    a.CalRectCount = 3;
    std::u16string monitor;
    ASSERT_TRUE(d.s.GetResult(a, 7, &monitor));
    EXPECT_EQ(monitor, u"first");
    EXPECT_EQ(a.CalRectCount, 1);
    const CalRect& r = a.CalRects[0];
    EXPECT_EQ(r.MonitorId, 0);
    EXPECT_EQ(r.VirtualCoordinateWidth, 1920);
    EXPECT_EQ(r.Protocol, 5);
    EXPECT_EQ(r.TuioAddress, 0x0A000001u);
    EXPECT_EQ(r.TuioWord, 0x8D05);
    EXPECT_EQ(r.FlashWord, 77);
    EXPECT_EQ((std::array{r.TouchCoordinateX, r.TouchCoordinateY, r.TouchHorCoordinateDx, r.TouchVerCoordinateDy}),
              (std::array<int16_t, 4>{16383, 16383, 16383, 16383}));
    ASSERT_TRUE(d.s.GetResult(b, 9, &monitor));
    EXPECT_EQ(monitor, u"second");
    EXPECT_EQ(b.CalRects[0].MonitorId, 1);
    EXPECT_EQ(b.CalRects[0].MonitorVirtualX, 1920);
    // Device 8 never touched a target, so there is no result for it.
    EXPECT_FALSE(d.s.GetResult(b, 8, &monitor));
}

TEST(CalibrationWindowState, EachTargetNeedsANewContact)
{
    Driver d;
    ASSERT_TRUE(d.s.Begin({{0, 0, 800, 600, 0, u"m"}}));
    d.feed(1, {{5, 1, 1000, 750}});
    // The first target takes some 30 of these 80 ticks. The rest would be enough to complete the
    // second one too, if the same contact could start it.
    for (int i = 0; i < 80; ++i) { // held on through the second target's time
        d.feed(1, {{5, 1, 1000, 750}});
        d.tick();
    }
    EXPECT_EQ(d.s.targetIndex(), 1);
    EXPECT_EQ(d.s.targets()[1].state, 1);
    // Lifting at half the spin lets it grow back; it must be pressed again.
    d.feed(1, {{5, 2, 1000, 750}});
    d.tick();
    d.feed(1, {{6, 1, 3000, 750}});
    // Half of the 30 ticks, so the target is still spinning when the finger lifts.
    d.tick(15);
    EXPECT_EQ(d.s.targets()[1].state, 2);
    d.feed(1, {{6, 2, 3000, 750}});
    d.tick();
    EXPECT_EQ(d.s.targets()[1].state, 1);
    EXPECT_EQ(d.s.targetIndex(), 1);
}

TEST(CalibrationWindowState, NextScreenOnLastMonitorAndCancel)
{
    Driver d;
    ASSERT_TRUE(d.s.Begin({{0, 0, 800, 600, 0, u"a"}, {800, 0, 800, 600, 0, u"b"}}));
    d.area(3, 1);
    EXPECT_EQ(d.s.x(), 800);
    d.s.NextScreen(); // skips the last one: finished with what was done
    EXPECT_EQ(d.s.state(), CalibrationSession::Finished);
    EXPECT_EQ(d.s.End(), CalibrationSession::Finished);
    DeviceConfig c;
    // The monitor name is optional: a null pointer is accepted.
    ASSERT_TRUE(d.s.GetResult(c, 3, nullptr));
    EXPECT_EQ(c.CalRectCount, 1);

    // Cancelled: the window closes at the next tick and nothing is kept.
    ASSERT_TRUE(d.s.Begin({{0, 0, 800, 600, 0, u"a"}, {800, 0, 800, 600, 0, u"b"}}));
    d.area(3, 1);
    d.s.Cancel();
    // Unlike a finished session, a cancelled one shows no end message for 2.5 s.
    EXPECT_EQ(d.s.TouchTick(d.now += 33), CalibrationSession::TickAction::Close);
    EXPECT_EQ(d.s.End(), CalibrationSession::Cancelled);
    // Frame 3 had completed the first monitor before the cancel, yet its area is dropped as well.
    EXPECT_FALSE(d.s.GetResult(c, 3, nullptr));
    // Without monitors there is nothing to calibrate, so Begin refuses to start.
    EXPECT_FALSE(d.s.Begin({}));
}

TEST(ShortcutIcons, StripLayoutOnEachSide)
{
    SideLayout l;
    l.count = 5;
    l.widthMm = 10;
    l.heightMm = 20;
    l.spacingMm = {5, 5, 5, 5, 99}; // the last row's spacing is always 0
    l.actions.assign(5, IconAction{false, KeyCombination | KeyCtrl, u"", 0, 0, 0, 0x06, 0});
    // Positions are in tenths of a millimetre along the strip. On the left side icons advance by
    // height plus spacing, 200 + 50 = 250; on top by width plus spacing, 100 + 50 = 150. The last
    // icon's end is the length of the strip.
    struct {
        uint8_t pos;
        std::array<int, 5> start, end;
        int16_t across0, across1;
        uint16_t rectW, rectH;
    } cases[] = {
        {PosLeft, {0, 250, 500, 750, 1000}, {200, 450, 700, 950, 1200}, 0, 100, 100, 1200},
        {PosTop, {0, 150, 300, 450, 600}, {100, 250, 400, 550, 700}, 0, 200, 700, 200},
    };
    for (const auto& c : cases) {
        l.buttonPos = c.pos;
        ButtonRect r;
        // StoreSide writes the layout only, so editing icon sizes must not wipe the touch
        // coordinates.
        r.TouchCoordinateX = 123; // calibration kept
        ASSERT_TRUE(StoreSide(l, r));
        const bool vertical = c.pos == PosLeft;
        for (int i = 0; i < 5; ++i) {
            const ButtonInfo& b = r.Icons[size_t(i)];
            EXPECT_EQ(vertical ? b.Top : b.Left, c.start[size_t(i)]);
            EXPECT_EQ(vertical ? b.Bottom : b.Right, c.end[size_t(i)]);
            EXPECT_EQ(vertical ? b.Left : b.Top, c.across0);
            EXPECT_EQ(vertical ? b.Right : b.Bottom, c.across1);
            EXPECT_EQ(b.Key1, 0x06);
        }
        EXPECT_EQ(r.RectWidth, c.rectW);
        EXPECT_EQ(r.RectHeight, c.rectH);
        EXPECT_EQ(r.AreaId, 0xB0 + c.pos);
        EXPECT_EQ(r.TouchCoordinateX, 123);
        // Read after Save shows the same spacings.
        SideLayout back;
        ASSERT_TRUE(LoadSide(r, back));
        // The 99 given for the last row comes back as 0, since no icon follows it.
        EXPECT_EQ(back.spacingMm, (std::vector<int64_t>{5, 5, 5, 5, 0}));
        EXPECT_EQ(back.count, 5);
        EXPECT_EQ(back.widthMm, 10);
        EXPECT_EQ(ActionText(back.actions[0]), u"Ctrl+C");
    }
    // A strip past 32767 tenths of a millimetre is refused and nothing changes.
    l.buttonPos = PosLeft;
    // The gaps alone make 3300 mm, or 33000 tenths, and the icons add another 1000.
    l.spacingMm = {800, 800, 800, 900, 0};
    ButtonRect r;
    EXPECT_FALSE(StoreSide(l, r));
    EXPECT_EQ(r, ButtonRect{});
    // In tenths this no longer fits 32 bits, so the length has to be checked in wider arithmetic;
    // a wrapped value could pass as a short strip.
    l.spacingMm = {999999999, 0, 0, 0, 0};
    EXPECT_FALSE(StoreSide(l, r));
    ButtonRect empty;
    EXPECT_FALSE(LoadSide(empty, l));
}

// CaptureKeys takes the keys held down and the one just pressed, writes the display text and
// returns the action. Modifiers go into flags and at most two other keys into key1 and key2,
// stored as USB HID usages and not as Windows key codes: 'S' becomes 0x16.
TEST(ShortcutIcons, KeyCaptureAndNumbers)
{
    std::u16string text;
    IconAction a = CaptureKeys({VkControl, VkShift, 'S'}, 'S', text);
    EXPECT_EQ(text, u"Ctrl+Shift+S");
    EXPECT_EQ(a.flags, 0x31);
    EXPECT_EQ(a.key1, 0x16);
    EXPECT_EQ(a.key2, 0);
    a = CaptureKeys({0x61}, 0x61, text); // keypad 1
    EXPECT_EQ(text, u"1");
    // The keypad digit is stored as the usage of the 1 in the main row, so both keys give the same
    // action.
    EXPECT_EQ(a.key1, 0x1E);
    a = CaptureKeys({VkControl, VkMenu, 0x2E}, 0x2E, text);
    EXPECT_EQ(text, u"Ctrl+Alt+Del");
    a = CaptureKeys({'A', 'B'}, 'B', text); // two keys: table order first, then this one
    EXPECT_EQ(text, u"A+B");
    EXPECT_EQ(a.key2, 0x05);
    EXPECT_EQ(ActionText(a), u"A+B");
    EXPECT_EQ(KeyByCode(0x46)->name, std::string("Prt"));

    // Letters survive only after a 0x prefix, which is put in lower case while hex digits go to
    // upper case. Without the prefix, "1a" loses its a and "x1" its x. The text is cut to ten
    // characters, which is also the length of 0xFFFFFFFF.
    struct {
        const char16_t* typed;
        const char16_t* kept;
    } filters[] = {{u"1a", u"1"}, {u"0x1a", u"0x1A"}, {u"0X1G", u"0x1"}, {u"12345678901", u"1234567890"}, {u"x1", u"1"}};
    for (auto f : filters)
        EXPECT_EQ(FilterNumberText(f.typed), std::u16string(f.kept));
    EXPECT_EQ(ParseNumber(u"0x1A"), 26u);
    // Parsing is more lenient than the filter: a hex letter makes the text hexadecimal even
    // without a prefix, while "26" is read as decimal.
    EXPECT_EQ(ParseNumber(u"1A"), 26u);
    EXPECT_EQ(ParseNumber(u"26"), 26u);
    EXPECT_EQ(ParseNumber(u"0xFFFFFFFF"), 0xFFFFFFFFu);

    IconAction m;
    m.flags = KeyWindowMessage;
    m.name = u"Notepad";
    m.msgId = 0x111;
    m.wparam = 26;
    EXPECT_EQ(ActionText(m), u"Notepad,0x111,0x1A,0x0");
    m.flags = KeyBroadcastMessage;
    // msgId still holds 0x111 here, but the text of a broadcast shows 0x0 in its place.
    EXPECT_EQ(ActionText(m), u"Notepad,0x0,0x1A,0x0");
}

TEST(ShortcutIcons, OkChecksAndTables)
{
    // The frame keeps its strips packed in any order, while the edited copy has one slot per side,
    // indexed by position. LoadShortcuts moves the third strip into the slot of PosBottom and
    // returns a mask of the sides found.
    DeviceConfig frame;
    frame.ButtonRectCount = 3;
    frame.ButtonRects[0].ButtonPos = PosLeft;
    frame.ButtonRects[0].ButtonRow = 2;
    frame.ButtonRects[1].ButtonPos = 9; // from a file: skipped
    frame.ButtonRects[2].ButtonPos = PosBottom;
    frame.ButtonRects[2].ButtonCol = 3;
    DeviceConfig edit;
    const uint32_t mask = LoadShortcuts(frame, edit);
    EXPECT_EQ(mask, uint32_t(SideLeft | SideBottom));
    EXPECT_EQ(edit.ButtonRects[PosBottom].ButtonCol, 3);
    EXPECT_EQ(edit.ButtonRects[PosLeft].ButtonRow, 2);

    // The checks run in order: missing sizes are reported before missing calibration, and only a
    // complete set is compared with what the frame holds.
    EXPECT_EQ(CheckShortcuts(edit, frame, mask), OkResult::Unconfigured);
    for (uint8_t pos : {PosLeft, PosBottom}) {
        ButtonRect& r = edit.ButtonRects[pos];
        r.ButtonRow = r.ButtonCol = 1;
        r.ButtonWidth = r.ButtonHeight = r.RectWidth = r.RectHeight = 100;
    }
    EXPECT_EQ(CheckShortcuts(edit, frame, mask), OkResult::Uncalibrated);
    // One touch value other than zero is enough for a side to count as calibrated, whichever value
    // it is.
    edit.ButtonRects[PosLeft].TouchVerCoordinateDy = 1;
    edit.ButtonRects[PosBottom].TouchCoordinateX = 1;
    EXPECT_EQ(CheckShortcuts(edit, frame, mask), OkResult::Write);
    EXPECT_EQ(CheckShortcuts(edit, edit, mask), OkResult::Unchanged);
    edit.ButtonRectCount = 2;
    // Packs the chosen sides back to the front of the frame's table, so the bottom strip moves
    // from its position slot to entry 1.
    ApplyShortcuts(edit, mask, frame);
    EXPECT_EQ(frame.ButtonRectCount, 2);
    EXPECT_EQ(frame.ButtonRects[0], edit.ButtonRects[PosLeft]);
    EXPECT_EQ(frame.ButtonRects[1], edit.ButtonRects[PosBottom]);
}

TEST(ShortcutIcons, PositionCapture)
{
    DeviceConfig edit;
    SideLayout l;
    l.buttonPos = PosBottom;
    l.count = 5;
    l.widthMm = 20;
    l.heightMm = 10;
    l.spacingMm = {5, 5, 5, 5, 0};
    ASSERT_TRUE(StoreSide(l, edit.ButtonRects[PosBottom]));
    ShortcutCapture c(SideBottom);
    EXPECT_EQ(c.FirstPrompt(), 278u);
    std::vector<uint32_t> prompts;
    // Reports the contact once per tick, as a resting finger does, and collects the prompts that
    // Tick returns along the way.
    const auto hold = [&](int id, int x, int y, int ticks) {
        for (int i = 0; i < ticks; ++i) {
            TouchReport r(4000, 3000, {{id, 1, x, y}});
            c.OnTouches(r.list, 0, 4000, 3000);
            auto t = c.Tick(edit);
            if (t.prompt)
                prompts.push_back(*t.prompt);
        }
    };
    const auto lift = [&](int id) {
        TouchReport r(4000, 3000, {{id, 2, 0, 0}});
        c.OnTouches(r.list, 0, 4000, 3000);
        c.Tick(edit);
    };
    // The bar gains 2 per tick, so 30 ticks make 60 and 50 fill it; the holds of 51 below run just
    // past that.
    hold(1, 200, 2900, 30); // lifted at 60 %: the bar empties
    EXPECT_EQ(c.bar(), 60);
    lift(1);
    EXPECT_EQ(c.bar(), 0);
    hold(2, 200, 2900, 51);
    EXPECT_EQ(prompts, std::vector<uint32_t>{279});
    hold(2, 3000, 2900, 20); // the same contact goes on: ignored until lifted
    EXPECT_EQ(c.bar(), 0);
    lift(2);
    hold(3, 1400, 2900, 51);
    EXPECT_EQ(prompts, (std::vector<uint32_t>{279, 280}));
    const ButtonRect& r = edit.ButtonRects[PosBottom];
    EXPECT_NE(r.TouchHorCoordinateDx, 0);
    // Both touches were at y 2900, so the strip lies level and its horizontal axis has no y part.
    EXPECT_EQ(r.TouchHorCoordinateDy, 0);
}

// A side the calibration leaves at zero is named at the end, with the reason,
// and the end says "completed" only when every side was placed.
TEST(ShortcutIcons, CaptureEndNamesTheSidesLeftAtZero)
{
    // Returns nothing because ASSERT_TRUE may leave the function early with a plain return.
    const auto saveLeft = [](DeviceConfig& edit) {
        SideLayout l;
        l.buttonPos = PosLeft;
        l.count = 4;
        l.widthMm = 12;
        l.heightMm = 9;
        l.spacingMm = {20, 20, 20, 0};
        ASSERT_TRUE(StoreSide(l, edit.ButtonRects[PosLeft]));
    };
    const struct {
        const char* what;
        bool saved;
        int lastY; // the second touch; the first is at y 200
        std::optional<uint32_t> endPrompt;
        std::vector<ShortcutCapture::Unplaced> unplaced;
    } cases[] = {
        {"saved and touched", true, 2200, 280u, {}},
        {"never saved", false, 2200, std::nullopt, {{PosLeft, 305}}},
        {"touches 5 apart", true, 205, std::nullopt, {{PosLeft, 294}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceConfig edit;
        if (c.saved)
            saveLeft(edit);
        ShortcutCapture capture(SideLeft);
        ShortcutCapture::TickResult end;
        int id = 1;
        for (int y : {200, c.lastY}) {
            // Stops at the finishing tick, as a further Tick would overwrite the result in end.
            // The limit of 60 leaves room above the 50 ticks that fill the bar.
            for (int i = 0; i < 60 && !end.finished; ++i) {
                TouchReport r(4000, 3000, {{id, 1, 100, y}});
                capture.OnTouches(r.list, 0, 4000, 3000);
                end = capture.Tick(edit);
            }
            TouchReport up(4000, 3000, {{id, 2, 0, 0}});
            capture.OnTouches(up.list, 0, 4000, 3000);
            // The second touch needs a new id, since the contact that gave the first point is
            // ignored until it is lifted.
            ++id;
        }
        ASSERT_TRUE(end.finished);
        EXPECT_EQ(end.prompt, c.endPrompt);
        EXPECT_EQ(end.unplaced, c.unplaced);
        EXPECT_EQ(PositionsCalibrated(edit.ButtonRects[PosLeft]), c.unplaced.empty());
    }
}
