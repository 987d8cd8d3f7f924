// Stage 5: each reporting touch's trail becomes output points. Engine 9's
// stage (TouchEngine9Output.h) with engine 7's leash: the output follows the
// filtered point at a distance that grows as the touch slows down and
// shrinks while it stays still.
#include "TouchEngine7.h"
#include "TouchEngine9Output.h"

#include <algorithm>

namespace panel::engine::engine7 {

namespace {

// How far the target may trail the filtered point at this speed: the full
// leash at rest, none from leashSpeed on.
int16_t LeashAt(const State& s, int speed)
{
    const int64_t top = int16_t(s.leashSpeed);
    if (top <= 0 || speed >= top)
        return 0;
    return int16_t((top - speed) * s.maxLeash / top);
}

struct Engine7Output {
    using Run = engine7::Run;
    using Track = TouchTrack;
    static constexpr bool kDoubleTap = false;
    static constexpr bool kFinishWithoutTrail = false;
    static constexpr bool kRingCrosses = false;
    static void StartFilter(Track* t)
    {
        t->settleTime = 0;
        t->outStepX = t->outStepY = 0;
    }
    static void NoteClass(Track* t, uint8_t cls) { t->sampleClass = cls; }
    static void FillLeash(Run& r, Track* t, int n, int duration)
    {
        t->lastClass = t->sampleClass;
        // An uncertain sample's step counts a quarter.
        const int d = std::max(duration, 1);
        const int speed = t->stepLength * (t->sampleClass < 0x10 ? 32 : 8) / d;
        const int e = LeashAt(r.s, speed);
        t->leash = int16_t(n == 1 ? e : (e + 2 * t->leash) / 3);
    }
    static void FullLeash(Run& r, Track* t, int speed)
    {
        const int e = LeashAt(r.s, t->lastClass >= 0x10 ? speed >> 2 : speed);
        t->leash = int16_t((e + 2 * t->leash) / 3);
        t->lastClass = t->sampleClass;
    }
    static int LeadTime(int Q, int a, int T) { return std::min(Q + (a - T) / 2, T); }
    static void EmitFiltered(Run& r, Track* t) { engine7::EmitFiltered(r, t); }
};

using Stage = engine9::OutputStage<Engine7Output>;
using engine9::output::Div;
using engine9::output::Len;

} // namespace

void EmitFiltered(Run& r, TouchTrack* t)
{
    const State& s = r.s;
    const int fx = t->filterX, fy = t->filterY;
    int ox = t->outX, oy = t->outY;
    const int e = Len(r, fx - ox, fy - oy);
    const int leash = t->leash;
    if (e > leash) {
        t->settleTime = 0;
        int e2 = e;
        if (leash > 0) {
            t->targetX = int16_t(fx - Div(int64_t(fx - ox) * leash, e));
            t->targetY = int16_t(fy - Div(int64_t(fy - oy) * leash, e));
            e2 = Len(r, t->targetX - ox, t->targetY - oy);
        } else {
            t->targetX = int16_t(fx);
            t->targetY = int16_t(fy);
        }
        // Far behind: one more point on the way, bent by the last step.
        if (e2 > int(s.catchUpDist)) {
            ox = (ox + 2 * ((ox + (ox + t->outStepX + t->targetX) / 2) / 2)) / 3;
            oy = (oy + 2 * ((oy + (oy + t->outStepY + t->targetY) / 2) / 2)) / 3;
            OutputPoint(r, ox, oy, t);
        }
    } else {
        t->settleTime = uint8_t(std::min(t->settleTime + t->lastTime, 128));
        const int b = t->lastClass >= 0x10 ? 2 * s.minLeash : s.minLeash;
        if (leash > b) {
            // The lag allowed shrinks toward b over 128 ms of settling.
            const int l = leash - (((leash - b) * t->settleTime) >> 7);
            if (e > l) {
                t->targetX = int16_t(fx - Div(int64_t(fx - ox) * l, e));
                t->targetY = int16_t(fy - Div(int64_t(fy - oy) * l, e));
            }
        }
    }
    const int nx = (ox + t->targetX) / 2, ny = (oy + t->targetY) / 2;
    t->outStepX = int16_t(nx - ox);
    t->outStepY = int16_t(ny - oy);
    t->outX = int16_t(nx);
    t->outY = int16_t(ny);
    OutputPoint(r, nx, ny, t);
}

void OutputPoint(Run& r, int x, int y, TouchTrack* t) { Stage::OutputPoint(r, x, y, t); }
void StartOutput(Run& r, TouchTrack* t) { Stage::StartOutput(r, t); }
void ContinueOutput(Run& r, TouchTrack* t) { Stage::ContinueOutput(r, t); }
void FinishOutput(Run& r, TouchTrack* t) { Stage::FinishOutput(r, t); }
void FilterSample(Run& r, TouchTrack* t) { Stage::FilterSample(r, t); }
void DrawTracks(Run& r) { Stage::DrawTracks(r); }

void CheckOutlier(Run& r, TouchTrack* t, int x, int y, uint32_t duration, uint8_t cls)
{
    Stage::CheckOutlier(r, t, x, y, duration, cls);
}

void UpdateTouches(State& s)
{
    Run r(s);
    Stage::UpdateTouches(r);
}

} // namespace panel::engine::engine7
