// Stage 5: trails of measured positions become output points, through the
// output filter unless smoothing is off (the stage itself is shared with
// engine 7, TouchEngine9Output.h).
#include "TouchEngine9Output.h"

namespace panel::engine::engine9 {

namespace {

// Engine 9 needs no filter fields of its own, so the start, class and leash hooks are empty. The
// class byte that CheckOutlier receives therefore has no effect here.
struct Engine9Output {
    using Run = engine9::Run;
    using Track = TouchTrack;
    static constexpr bool kDoubleTap = true;
    static constexpr bool kFinishWithoutTrail = true;
    static constexpr bool kRingCrosses = true;
    static void StartFilter(Track*) {}
    static void NoteClass(Track*, uint8_t) {}
    static void FillLeash(Run&, Track*, int, int) {}
    static void FullLeash(Run&, Track*, int) {}
    // FilterSample calls this only when a > T, so D is positive. The result is at least D, which
    // lets a long lead shrink by at most T per sample. With a = 12, T = 10, Q = 6, D is 2 and the
    // result 7; with a = 30, Q = 15, D is 20, Q1 is capped at 10 and the result is 20.
    static int LeadTime(int Q, int a, int T)
    {
        const int D = a - T;
        const int Q1 = std::min(Q + D / 2, T);
        return Q1 > D ? Q1 : D;
    }
    static void EmitFiltered(Run& r, Track* t) { TouchEngine9::EmitFiltered(r, t); }
};

using Stage = OutputStage<Engine9Output>;

} // namespace

void TouchEngine9::OutputPoint(Run& r, int x, int y, TouchTrack* t) { Stage::OutputPoint(r, x, y, t); }
void TouchEngine9::UpdateTouches(Run& r) { Stage::UpdateTouches(r); }
void TouchEngine9::StartOutput(Run& r, TouchTrack* t) { Stage::StartOutput(r, t); }
void TouchEngine9::ContinueOutput(Run& r, TouchTrack* t) { Stage::ContinueOutput(r, t); }
void TouchEngine9::FinishOutput(Run& r, TouchTrack* t) { Stage::FinishOutput(r, t); }
void TouchEngine9::FilterSample(Run& r, TouchTrack* t) { Stage::FilterSample(r, t); }
void TouchEngine9::InterpolateGap(Run& r, TouchTrack* t) { Stage::InterpolateGap(r, t); }
void TouchEngine9::DrawTracks(Run& r) { Stage::DrawTracks(r); }

void TouchEngine9::CheckOutlier(Run& r, TouchTrack* t, int x, int y, uint32_t duration)
{
    // Class 0 can stand in for the real class because this engine's NoteClass ignores it.
    Stage::CheckOutlier(r, t, x, y, duration, 0);
}

bool TouchEngine9::ConfirmHeld(Run& r, TouchTrack* t, int x, int y, uint32_t duration)
{
    return Stage::ConfirmHeld(r, t, x, y, duration);
}

// The target trails the filtered position on a leash of length k, and the output point trails the
// target. Movement shorter than the leash leaves the target where it is, which keeps small jitter
// out of the line.
void TouchEngine9::EmitFiltered(Run& r, TouchTrack* t)
{
    const State& s = r.s;
    const int fx = t->filterX, fy = t->filterY;
    const int e = output::Len(r, fx - t->targetX, fy - t->targetY);
    const int k = s.twoThirdsPitch;
    if (e > k) {
        // The target is pulled along the line to the filter point until it is k away. From target
        // 0, filter 100 and k = 40 on one axis, it lands on 60.
        t->targetX = int16_t(fx - output::Div(int64_t(fx - t->targetX) * k, e));
        t->targetY = int16_t(fy - output::Div(int64_t(fy - t->targetY) * k, e));
    }
    const int prevX = t->outX, prevY = t->outY;
    // The output goes a third of the way to the target: from 0 towards 60 it reaches 20.
    t->outX = int16_t((t->targetX + 2 * t->outX) / 3);
    t->outY = int16_t((t->targetY + 2 * t->outY) / 3);
    OutputPoint(r, t->outX, t->outY, t);
    // An ending touch gets a second point to catch up, halfway between the repeated last step and
    // the target. With prevX = 0, outX = 20 and target 60, that is (40 + 60) / 2 = 50.
    if (t->state >= 4) {
        t->outX = int16_t((2 * t->outX - prevX + t->targetX) / 2);
        t->outY = int16_t((2 * t->outY - prevY + t->targetY) / 2);
        OutputPoint(r, t->outX, t->outY, t);
    }
}

void TouchEngine9::DrawPointCross(int x, int y, DebugOverlay* ov)
{
    if (!ov || ov->detail != 4)
        return;
    ov->AppendMarker(x, y, -11, 0, 11, 0, 0xFE7CFC00u);
    ov->AppendMarker(x, y, 0, -11, 0, 11, 0xFE7CFC00u);
}

} // namespace panel::engine::engine9
