
/*
 * Drives the on-screen calibration logic with synthetic touches and timer ticks, without a device
 * or a window. A touch is set once and then sampled by each tick until it changes, so the order of
 * input and tick calls decides what is recorded. Finished targets fill the samples, and the last
 * one ends the flow with an upload, a spacing question or a failed fit. The tests compare that
 * result with positions, counts and matrices worked out independently.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "DialogCalLogic.h"
#include "calibration_texts.h"

using namespace korvane;

namespace {

constexpr int W = 1920, H = 1080;

double ToPixel(int32_t logical, int size) { return (logical + 0.5) * size / 32767.0; }

// Holds one finger for 17 ticks at (px, py), lifts it and lets one quiet
// tick pass; returns the tick that finished the target.
CalTick TouchTarget(DialogCalLogic& cal, double px, double py, std::vector<CalTick>* all = nullptr)
{
    CalTick done;
    cal.OnTouchInput(1, px, py);
    for (int i = 0; i < 17; ++i) {
        CalTick t = cal.OnTimerTick();
        if (all)
            all->push_back(t);
        // On the last target one tick carries both the finished flag and the closing event, so
        // callers can check both on the returned value.
        if (t.targetDone || t.event != CalEvent::None)
            done = t;
    }
    cal.OnTouchInput(1, px, py, /*lifted=*/true);
    // A pending question or a finished flow gets no further ticks here, so the caller finds the
    // state just as the last touch left it.
    if (cal.State() == CalState::Capturing) {
        cal.OnTimerTick(); // takes the lift contact
        cal.OnTimerTick(); // no contact: the target starts afresh
    }
    return done;
}

// Where the uncalibrated frame reports a touch on a display target: a mild
// perspective distortion of the logical position.
void Distort(const CalPoint& t, double& x, double& y)
{
    // The divisor varies with position, so a purely affine fit could not undo this. Target (1638,
    // 2978) gives w = 0.998958 and lands at about (2298.7, 3199.7).
    const double w = 1 + 3e-6 * t.x - 2e-6 * t.y;
    x = (0.92 * t.x + 0.03 * t.y + 700) / w;
    y = (-0.02 * t.x + 0.95 * t.y + 400) / w;
}

} // namespace

TEST(DialogCalLogic, TargetPositionsAndMargins)
{
    DialogCalLogic four(4, 0, 0, W, H);
    EXPECT_EQ(four.MarginX(), 20);
    EXPECT_EQ(four.MarginY(), 11);
    // Targets run down each column before moving right: top left, bottom left, top right, bottom
    // right. Touches in the other tests rely on this order. The margins are divisors: 32767 / 20
    // truncates to 1638 and 32767 / 11 to 2978.
    EXPECT_EQ(four.Targets(), (std::vector<CalPoint>{{1638, 2978}, {1638, 29787}, {31128, 2978}, {31128, 29787}}));

    DialogCalLogic nine(9, 0, 0, W, H);
    ASSERT_EQ(nine.TargetCount(), 9);
    EXPECT_EQ(nine.Columns(), 3);
    EXPECT_EQ(nine.Targets()[4], (CalPoint{16383, 16382}));
    DialogCalLogic twentyFive(25, 0, 0, W, H);
    EXPECT_EQ(twentyFive.Columns(), 5);
    EXPECT_EQ(twentyFive.Rows(), 5);
    EXPECT_FALSE(DialogCalLogic(7, 0, 0, W, H).HasTargets());
    // With a count of 0 the grid comes from the next two arguments, here 3 times 2.
    EXPECT_EQ(DialogCalLogic(0, 3, 2, W, H).TargetCount(), 6);

    // A margin divisor that rounds to 0 on a wide display is clamped: the
    // targets stay apart and inside the display.
    for (auto [w, h, m] : {std::tuple{3840, 1080, 3}, {5760, 1080, 5}, {1080, 3840, 3}}) {
        DialogCalLogic wide(4, 0, 0, w, h, m);
        ASSERT_TRUE(wide.HasTargets());
        // A divisor of 2 would put both edge targets on the centre line, so 3 is the smallest that
        // keeps them apart. Unclamped, 3 * 1080 / 3840 would truncate to 0.
        EXPECT_GE(std::min(wide.MarginX(), wide.MarginY()), 3);
        const auto& t = wide.Targets();
        EXPECT_LT(t[0].y, t[1].y);
        EXPECT_LT(t[0].x, t[2].x);
        for (const CalPoint& p : t) {
            EXPECT_GT(p.x, 0);
            EXPECT_LT(p.y, 32767);
        }
    }

    // An expected 20 for any other text means the fallback was used. Length matters as well as
    // value: "5" is refused while "05" gives 5, and "02" is refused for being too small.
    const std::pair<const char*, int> settings[] = {{"5", 20}, {"05", 5}, {"2", 20}, {"02", 20}, {"2049", 20},
                                                    {"3000", 20}, {"12", 12}, {"", 20}, {"-5", 20}, {"ab", 20}};
    for (auto [text, m] : settings)
        EXPECT_EQ(ParseMarginSetting(text, 20), m) << '"' << text << '"';
}

TEST(DialogCalLogic, SyntheticFlowsFitEveryTargetWithinTwoUnits)
{
    for (int n : {4, 9, 25}) {
        SCOPED_TRACE(n);
        DialogCalLogic cal(n, 0, 0, W, H);
        ASSERT_EQ(cal.TargetCount(), n);
        CalTick last;
        for (int k = 0; k < n; ++k) {
            EXPECT_EQ(cal.CurrentIndex(), k);
            double x, y;
            Distort(cal.Targets()[size_t(k)], x, y);
            // The distorted position is cut to whole units first, so the sample can be compared
            // exactly further down.
            last = TouchTarget(cal, ToPixel(int32_t(x), W), ToPixel(int32_t(y), H));
            ASSERT_TRUE(last.targetDone);
        }
        ASSERT_EQ(last.event, CalEvent::Upload);
        const auto& bytes = cal.UploadBytes();
        ASSERT_EQ(bytes.size(), 44u);
        ASSERT_TRUE(CalibrationSet::IsWellFormed(bytes));
        // The matrix follows an 8-byte header, which leaves 36 of the 44 bytes for it.
        const CalibrationMatrix m = CalibrationMatrix::Decode(bytes.data() + 8);
        EXPECT_EQ(m.reserved, (std::array<uint8_t, 4>{}));
        for (int k = 0; k < n; ++k) {
            const CalPoint s = cal.Samples()[size_t(k)], t = cal.Targets()[size_t(k)];
            double x, y;
            Distort(t, x, y);
            EXPECT_EQ(s, (CalPoint{int32_t(x), int32_t(y)})) << "average of 16 equal touches, target " << k;
            double X, Y;
            m.Map(s.x, s.y, X, Y);
            // The samples lost their fractions, so the fitted matrix cannot hit the targets
            // exactly; two units allow for that.
            EXPECT_NEAR(X, t.x, 2.0) << k;
            EXPECT_NEAR(Y, t.y, 2.0) << k;
        }
        EXPECT_EQ(cal.State(), CalState::Finished);
        // A tick after the end must not report the upload a second time.
        EXPECT_EQ(cal.OnTimerTick().event, CalEvent::None);
    }
}

TEST(DialogCalLogic, SeventeenthTickFinishesAndHeldFingerWaits)
{
    DialogCalLogic cal(4, 0, 0, W, H);
    cal.OnTouchInput(1, 100, 100);
    for (int tick = 1; tick <= 17; ++tick) {
        const CalTick t = cal.OnTimerTick();
        EXPECT_EQ(t.targetDone, tick == 17) << tick;
        const int beep = tick == 1 ? 1200 : tick == 17 ? 1000 : 0;
        EXPECT_EQ(t.beepHz, beep) << tick;
        EXPECT_EQ(t.beepMs, beep == 1200 ? 50 : beep == 1000 ? 100 : 0);
    }
    EXPECT_EQ(cal.CurrentIndex(), 1);
    // 16 summed contacts of the same spot average to it exactly.
    EXPECT_EQ(cal.Samples()[0], (CalPoint{int32_t(100 * 32767.0 / W), int32_t(100 * 32767.0 / H)}));
    // The finger is still down from target 0. If it counted, 17 more ticks would record the old
    // spot for target 1.
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(cal.OnTimerTick().targetDone);
    EXPECT_EQ(cal.CurrentIndex(), 1);
    EXPECT_EQ(cal.Samples()[1], (CalPoint{}));
}

TEST(DialogCalLogic, TwoFingersStartTheTargetAfresh)
{
    DialogCalLogic cal(4, 0, 0, W, H);
    cal.OnTouchInput(1, 300, 300);
    for (int i = 0; i < 10; ++i)
        cal.OnTimerTick();
    cal.OnTouchInput(2, 300, 300);
    EXPECT_EQ(cal.OnTimerTick().beepHz, 0);
    EXPECT_EQ(cal.Samples()[0], (CalPoint{}));
    cal.OnTouchInput(1, 50, 50);
    int ticks = 0;
    CalTick t;
    do {
        t = cal.OnTimerTick();
        if (ticks == 0) {
            EXPECT_EQ(t.beepHz, 1200) << "a new first contact";
        }
        ++ticks;
    } while (!t.targetDone && ticks < 100);
    // The ten ticks before the second finger count for nothing. Had they been kept, the target
    // would finish early and its average would be pulled towards 300.
    EXPECT_EQ(ticks, 17);
    EXPECT_EQ(cal.Samples()[0], (CalPoint{int32_t(50 * 32767.0 / W), int32_t(50 * 32767.0 / H)}));
}

TEST(DialogCalLogic, SpacingQuestionTimeoutAndEscape)
{
    auto touchAll = [](DialogCalLogic& cal, const std::vector<std::pair<double, double>>& px) {
        CalTick last;
        for (auto [x, y] : px)
            last = TouchTarget(cal, x, y);
        return last;
    };
    // The same spot for both targets of the top row: asked, nothing sent.
    DialogCalLogic cal(4, 0, 0, W, H);
    // The third touch belongs to the top right target but lies 5 pixels from the first, made for
    // the top left.
    EXPECT_EQ(touchAll(cal, {{100, 60}, {100, 1000}, {105, 65}, {1800, 1000}}).event, CalEvent::AskSpacing);
    EXPECT_TRUE(cal.UploadBytes().empty());
    EXPECT_EQ(cal.OnTimerTick().event, CalEvent::None) << "waits for the answer";
    EXPECT_EQ(cal.AnswerRetry(true).event, CalEvent::None);
    EXPECT_EQ(cal.CurrentIndex(), 0);
    EXPECT_EQ(cal.State(), CalState::Capturing);
    EXPECT_EQ(touchAll(cal, {{100, 60}, {100, 1000}, {1800, 60}, {1800, 1000}}).event, CalEvent::Upload);

    DialogCalLogic no(4, 0, 0, W, H);
    touchAll(no, {{100, 60}, {100, 1000}, {1800, 60}, {1810, 65}});
    EXPECT_EQ(no.State(), CalState::Asking) << "top right against bottom right in a column";
    EXPECT_EQ(no.AnswerRetry(false).event, CalEvent::End);

    // Distinct but collinear touches pass the spacing check and fail the fit.
    DialogCalLogic line(4, 0, 0, W, H);
    // Neighbouring touches are 300 pixels apart each way, yet points on one line cannot determine
    // a perspective mapping.
    EXPECT_EQ(touchAll(line, {{100, 100}, {400, 400}, {700, 700}, {1000, 1000}}).event, CalEvent::FitFailed);
    EXPECT_TRUE(line.UploadBytes().empty());
    // Bottom corners swapped: the exact fit folds the screen, so it is refused.
    DialogCalLogic swapped(4, 0, 0, W, H);
    // Four point pairs give eight equations for eight unknowns, so the fit error is no help in
    // spotting the swap.
    EXPECT_EQ(touchAll(swapped, {{100, 60}, {1800, 1000}, {1800, 60}, {100, 1000}}).event, CalEvent::FitFailed);
    EXPECT_TRUE(swapped.UploadBytes().empty());

    // About 20 s without progress: the 501st quiet tick asks.
    DialogCalLogic idle(4, 0, 0, W, H);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(idle.OnTimerTick().event, CalEvent::None) << i;
    EXPECT_EQ(idle.OnTimerTick().event, CalEvent::AskTimeout);
    idle.AnswerRetry(true);
    EXPECT_EQ(idle.State(), CalState::Capturing);
    for (int i = 0; i < 500; ++i)
        idle.OnTimerTick();
    // Answering yes restarts the quiet count, so the second question again takes 501 ticks.
    EXPECT_EQ(idle.OnTimerTick().event, CalEvent::AskTimeout);
    EXPECT_EQ(idle.AnswerRetry(false).event, CalEvent::End);

    // Escape before the last target: closed, nothing to send, later input ignored.
    DialogCalLogic esc(4, 0, 0, W, H);
    touchAll(esc, {{100, 60}, {100, 1000}, {1800, 60}});
    EXPECT_EQ(esc.OnCloseKey().event, CalEvent::End);
    // Without the close this would be the fourth touch and would complete the set.
    TouchTarget(esc, 1800, 1000);
    EXPECT_TRUE(esc.UploadBytes().empty());
    EXPECT_EQ(esc.State(), CalState::Finished);
}

TEST(DialogCalLogic, FrameShowsMarkerLinesAndTimeBar)
{
    DialogCalLogic cal(4, 0, 0, W, H);
    CalScreenFrame f = cal.Frame();
    // Logical positions scaled to pixels and truncated: 1638 * 1920 / 32767 is 95.98, giving 95.
    // The marker is expected one pixel further on in both directions.
    EXPECT_EQ(f.lineX, (std::vector<int>{95, 95, 1823, 1823}));
    EXPECT_EQ(f.lineY, (std::vector<int>{98, 981, 98, 981}));
    EXPECT_TRUE(f.marker);
    EXPECT_EQ(f.markerX, 96);
    EXPECT_EQ(f.markerY, 99);
    EXPECT_EQ(f.barTop, 1053);
    EXPECT_EQ(f.barHeight, 27);
    EXPECT_EQ(f.barBlueWidth, W * 22 / 1000);
    for (int i = 0; i < 250; ++i)
        cal.OnTimerTick();
    f = cal.Frame();
    // Each quiet tick adds two thousandths of the width to the starting 22, so 250 ticks give 1920
    // * 522 / 1000 = 1002 pixels.
    EXPECT_EQ(f.barBlueWidth, W * (22 + 500) / 1000);
    EXPECT_EQ(f.phase, 0);
}
