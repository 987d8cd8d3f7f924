
/*
 * Drives the old screen's capture logic with scripted reads in place of a frame and a timer. Held
 * contacts become samples, samples and targets become one record per triangle, and the records are
 * offered for upload only if no triangle is refused. The scripted reader asks the logic for its
 * current target to choose the next contact, so both have to belong to the same run.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "DialogCalOldLogic.h"

using namespace korvane;

namespace {

// A scripted frame: reports the contact for the current target, 17 ticks
// per target, then one tick without contact.
struct ScriptedFrame {
    std::function<CalPoint(int)> touchFor; // target index -> frame position
    const DialogCalOldLogic* cal = nullptr;
    int ticksOnTarget = 0;
    int lastIndex = -1;

    // Counts ticks from the moment the logic moves to another target. Target 0 gets a contact on
    // its very first call, since index > 0 fails there; on later targets the first call returns
    // success without writing buf, which stands for the lifted finger.
    int operator()(uint8_t* buf)
    {
        const int index = cal->CurrentIndex();
        if (index != lastIndex) {
            lastIndex = index;
            ticksOnTarget = 0;
        }
        // After a finished target the finger is lifted for one tick.
        if (ticksOnTarget++ == 0 && index > 0)
            return 0;
        const CalPoint p = touchFor(index);
        TouchReport{0x17, int16_t(p.x), int16_t(p.y)}.Encode(buf);
        return 0;
    }
};

// Returns the last tick, the one that carries the closing event. The limit of 5000 keeps a flow
// that never finishes from hanging the test.
CalTick RunFlow(DialogCalOldLogic& cal, std::function<CalPoint(int)> touchFor)
{
    ScriptedFrame frame{std::move(touchFor), &cal};
    CalTick t;
    // std::ref keeps one reader across ticks. A fresh copy per tick would start with lastIndex -1
    // each time, take every tick for a new target and report no contact after target 0.
    for (int i = 0; i < 5000 && cal.State() == CalState::Capturing; ++i)
        t = cal.OnTimerTick(std::ref(frame));
    return t;
}

// Splits an upload into 52-byte records; an incomplete tail is dropped.
std::vector<TriangleCalRecord> Records(const std::vector<uint8_t>& bytes)
{
    std::vector<TriangleCalRecord> out;
    for (size_t o = 0; o + 52 <= bytes.size(); o += 52)
        out.push_back(TriangleCalRecord::Decode(bytes.data() + o));
    return out;
}

} // namespace

TEST(DialogCalOldLogic, LayoutAndTriangles)
{
    DialogCalOldLogic four(4, 0, 0);
    // Targets run down each column before moving right; 341 and 3753 are 4095/12 and 4095*11/12
    // (341.25 and 3753.75) without their fractions.
    EXPECT_EQ(four.Targets(), (std::vector<CalPoint>{{341, 341}, {341, 3753}, {3753, 341}, {3753, 3753}}));
    // (top-left, top-right, bottom-left) and (top-right, bottom-left, bottom-right)
    EXPECT_EQ(four.Triangles(), (std::vector<std::array<int, 3>>{{0, 2, 1}, {2, 1, 3}}));
    // Each grid cell gives two triangles: 3 by 3 points make 4 cells and 8 triangles, 4 by 3
    // points make 6 cells and 12.
    EXPECT_EQ(DialogCalOldLogic(9, 0, 0).Triangles().size(), 8u);
    EXPECT_EQ(DialogCalOldLogic(25, 0, 0).Triangles().size(), 32u);
    EXPECT_EQ(DialogCalOldLogic(0, 8, 8).Triangles().size(), 98u);
    EXPECT_EQ(DialogCalOldLogic(0, 4, 3).Triangles().size(), 12u);
}

TEST(DialogCalOldLogic, TriangleRecords)
{
    struct Case {
        const char* what;
        CalPoint p[3], q[3];
        TriangleStatus status;
        TriangleCalRecord rec;
    };
    // With touches p and targets q, a record maps x to (A*x + B*y)/K + C. In the worked example K
    // = 2*2 = 4 and A = 2, so the touch (2, 0) lands on 2*2/4 + 10 = 11. Scaling K from 130000 to
    // 120000 takes A from 130 to 120 and E from 1000 to 923. In the C case one touch unit spans
    // 1000000 target units, so C would be -30000 * 1000000.
    const Case cases[] = {
        {"worked example", {{0, 0}, {2, 0}, {0, 2}}, {{10, 20}, {11, 20}, {10, 21}}, TriangleStatus::Ok,
         {0, 0, 2, 0, 0, 2, 4, 2, 0, 10, 0, 2, 20}},
        {"K 130000 scaled to 120000", {{0, 0}, {1000, 0}, {0, 130}}, {{10, 20}, {11, 20}, {10, 21}},
         TriangleStatus::Ok, {0, 0, 1000, 0, 0, 130, 120000, 120, 0, 10, 0, 923, 20}},
        {"K 100000 scaled to 80000", {{0, 0}, {1000, 0}, {0, 100}}, {{0, 0}, {4000, 0}, {0, 4000}},
         TriangleStatus::Ok, {0, 0, 1000, 0, 0, 100, 80000, 320000, 0, 0, 0, 3200000, 0}},
        {"collinear samples", {{0, 0}, {10, 10}, {20, 20}}, {{10, 20}, {11, 20}, {10, 21}},
         TriangleStatus::Collinear, {}},
        {"C beyond 32 bits", {{30000, 0}, {30001, 0}, {30000, 1}}, {{0, 0}, {1000000, 0}, {0, 0}},
         TriangleStatus::COutOfRange, {}},
        {"F beyond 32 bits", {{0, 30000}, {0, 30001}, {1, 30000}}, {{0, 0}, {0, 1000000}, {0, 0}},
         TriangleStatus::FOutOfRange, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TriangleCalRecord rec;
        EXPECT_EQ(ComputeTriangleRecord(c.p, c.q, rec), c.status);
        if (c.status == TriangleStatus::Ok) {
            EXPECT_EQ(rec, c.rec);
        }
    }
}

TEST(DialogCalOldLogic, FlowYieldsTheShiftRecords)
{
    // Every touch lands 300 units up and left of its target.
    DialogCalOldLogic cal(4, 0, 0);
    // Touches at 41 and 3453 are 3412 apart, so K starts as 3412*3412 = 11641744 and is scaled to
    // 120000. The second triangle winds the other way, which turns K, A and E negative together
    // and leaves their ratios at 1.
    const CalTick t = RunFlow(cal, [&](int k) {
        const CalPoint q = cal.Targets()[size_t(k)];
        return CalPoint{q.x - 300, q.y - 300};
    });
    ASSERT_EQ(t.event, CalEvent::Upload);
    ASSERT_EQ(cal.UploadBytes().size(), 104u);
    EXPECT_EQ(Records(cal.UploadBytes()),
              (std::vector<TriangleCalRecord>{{41, 41, 3453, 41, 41, 3453, 120000, 120000, 0, 300, 0, 120000, 300},
                                              {3453, 41, 41, 3453, 3453, 3453, -120000, -120000, 0, 300, 0,
                                               -120000, 300}}));
}

TEST(DialogCalOldLogic, OrientationReassignsOnlySquareGridsOfFourAndNine)
{
    // Target k is touched a little off itself, by k: the uploaded sample
    // points show which capture each target took, and the records stay a
    // calibration a frame can use (CheckTriangleRecord).
    auto touchesOf = [](const DialogCalOldLogic& d) {
        return [&d](int k) {
            const CalPoint q = d.Targets()[size_t(k)];
            return CalPoint{q.x - 40 + 7 * k, q.y + 30 - 5 * k};
        };
    };
    DialogCalOldLogic turned(9, 0, 0, 12, 2);
    const auto touch = touchesOf(turned);
    ASSERT_EQ(RunFlow(turned, touch).event, CalEvent::Upload);
    const auto recs = Records(turned.UploadBytes());
    ASSERT_EQ(recs.size(), 8u);
    // First triangle starts at target 0, which takes the last capture.
    EXPECT_EQ((CalPoint{recs[0].x0, recs[0].y0}), touch(8));
    EXPECT_EQ(turned.Samples()[1], touch(7));

    DialogCalOldLogic quarter(4, 0, 0, 12, 1);
    const auto quarterTouch = touchesOf(quarter);
    RunFlow(quarter, quarterTouch);
    // 90 degrees: target (i, j) takes the capture at (m - 1 - j, i).
    EXPECT_EQ(quarter.Samples()[0], quarterTouch(2)); // (0,0) <- (1,0)
    EXPECT_EQ(quarter.Samples()[1], quarterTouch(0)); // (0,1) <- (0,0)

    // Orientation 2 is passed here as well, yet a 4 by 4 grid keeps capture 0 on target 0.
    DialogCalOldLogic sixteen(0, 4, 4, 12, 2);
    const auto sixteenTouch = touchesOf(sixteen);
    ASSERT_EQ(RunFlow(sixteen, sixteenTouch).event, CalEvent::Upload);
    EXPECT_EQ(sixteen.Samples()[0], sixteenTouch(0));
}

TEST(DialogCalOldLogic, RefusesTheWholeUploadForOneBadTriangle)
{
    const struct {
        const char* what;
        std::array<CalPoint, 4> touches; // top-left, bottom-left, top-right, bottom-right
        TriangleStatus why;
    } cases[] = {
        {"lower targets touched on the line through the upper ones", {{{100, 100}, {200, 200}, {3000, 3000}, {3100, 100}}},
         TriangleStatus::Collinear},
        // Three frame units apart: the records would stretch the frame's
        // height a thousandfold, far off the screen, as no .cal may.
        {"lower targets touched just below the upper ones", {{{100, 100}, {100, 103}, {3000, 100}, {3000, 103}}},
         TriangleStatus::Unusable},
    };
    // In the first row only triangle (0, 2, 1) is degenerate, yet nothing is kept for the other.
    // In the second K = 2900*3 = 8700 is not zero, so the collinear check does not catch it; 3412
    // target units over 3 touched ones is a stretch of about 1137.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DialogCalOldLogic cal(4, 0, 0);
        const CalTick t = RunFlow(cal, [&](int k) { return c.touches[size_t(k)]; });
        EXPECT_EQ(t.event, CalEvent::UploadRefused);
        EXPECT_EQ(cal.Refusal(), c.why);
        EXPECT_EQ(cal.RefusedTriangle(), 0);
        EXPECT_TRUE(cal.UploadBytes().empty());
    }
}

TEST(DialogCalOldLogic, FailedReadsTimeoutAndEscape)
{
    DialogCalOldLogic cal(4, 0, 0);
    int calls = 0;
    // Only the third read succeeds: 1 and 2 fail, 3 clears the count, and 4 to 8 are the five in a
    // row.
    auto failing = [&](uint8_t*) { ++calls; return calls == 3 ? 0 : -2; };
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(cal.OnTimerTick(failing).event, CalEvent::None) << "a good read in between resets the count";
    EXPECT_EQ(cal.OnTimerTick(failing).event, CalEvent::End) << "fifth failure in a row";
    EXPECT_EQ(calls, 8);
    EXPECT_EQ(cal.OnTimerTick(failing).event, CalEvent::None);
    EXPECT_EQ(calls, 8) << "no reads after the end";

    DialogCalOldLogic idle(4, 0, 0);
    auto quiet = [](uint8_t*) { return 0; };
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(idle.OnTimerTick(quiet).event, CalEvent::None);
    EXPECT_EQ(idle.OnTimerTick(quiet).event, CalEvent::AskTimeout);
    EXPECT_EQ(idle.AnswerRetry(false).event, CalEvent::End);

    DialogCalOldLogic esc(4, 0, 0);
    EXPECT_EQ(esc.OnCloseKey().event, CalEvent::End);
    EXPECT_EQ(esc.State(), CalState::Finished);

    CalScreenFrame f = DialogCalOldLogic(4, 0, 0).Frame(1920, 1080);
    // One entry per target, in target order: 341*1920/4095 = 159.9 and 3753*1920/4095 = 1759.6,
    // fractions dropped.
    EXPECT_EQ(f.lineX, (std::vector<int>{159, 159, 1759, 1759}));
    EXPECT_EQ(f.markerX, 160);
    EXPECT_EQ(f.markerY, 90);
}
