/*
 * Turns each beam's intensity into a shadow depth from 0 to 128 while learning the beam's bright
 * reference and dark floor, which share one 32-bit state word with its flags and timer. A frame
 * moves the reference first, then the floor, and scales the depth between them last, so the depth
 * is judged by levels that already include this frame. The tallies of the pass then decide on the
 * dark result and on a re-learn. The engine-level functions at the end run the pass on the engine
 * state and extend a re-learn to what lies outside the beam words.
 */
#include "TouchEngine8Beams.h"

#include "TouchEngine1.h"

namespace panel::engine::engine8 {

using namespace engine1::beamstate;

// Timer counts advance by about half the frame interval, so the limit of 150 takes about 300 ms:
// at 10 ms the step is 5 and 30 frames are needed. The cap of 20 keeps one long frame from using
// up the limit.
uint32_t TimerStep(uint8_t interval)
{
    if (interval > 40)
        return 20;
    if (interval >= 3)
        return interval / 2u;
    return 1;
}

namespace {

// Timer count towards the limit, else the dark-view and below-reference
// marks are given up.
void CountOrDrop(uint32_t& s, uint32_t t, uint32_t step)
{
    if (t < kTimerLimit)
        s = WithTimer(s, t + step);
    else
        s = WithTimer(s & ~(kDarkView | kWeak | kBelowRef), 0);
}

// Needs target above b, because the difference is unsigned and equal values would still step up by
// 1. From 40 towards 100 it gives 55.
uint32_t Approach(uint32_t b, uint32_t target)
{
    return target - b > 4 ? b + (target - b) / 4 : b + 1;
}

uint32_t Recede(uint32_t b, uint32_t target)
{
    if (b == 0)
        return 0;
    return b - target > 4 ? b - (b - target) / 4 : b - 1;
}

void UpdateReference(uint32_t& s, uint32_t L, uint32_t step, uint32_t run)
{
    uint32_t B = RefLevel(s);
    const uint32_t T = Timer(s);
    if (s & kNotLearned) {
        if (L > B) {
            if (s & kDarkView) {
                ++B;
                CountOrDrop(s, T, step);
            } else if (s & kBelowRef) {
                s = WithTimer(s & ~kBelowRef, 0);
            } else if (T < kTimerLimit) {
                ++B;
                s = WithTimer(s, T + step);
            } else {
                B = Approach(B, L);
            }
            // Learned above 35 but unlearned only at 30 or below, so a reference hovering near one
            // limit does not flip the state each frame.
            if (B > kLearnAbove)
                s = WithFloor(s & ~(kNotLearned | kFloorReached | kWeak), 0);
        } else {
            B = L;
            if (s & kDarkView)
                CountOrDrop(s, T, step);
            else
                s |= kBelowRef;
        }
    } else if (s & kDarkView) {
        if (L / 2 > B)
            ++B;
        CountOrDrop(s, T, step);
    } else if (s & kBelowRef) {
        if (L >= B) {
            B = B ? B - 1 : 0;
            s = WithTimer(s & ~kBelowRef, 0);
            if (B <= kUnlearnAtOrBelow)
                s |= kNotLearned;
        } else if (T < kTimerLimit) {
            s = WithTimer(s, T + step);
        } else {
            B = Recede(B, L);
            if (B <= kUnlearnAtOrBelow)
                s |= kNotLearned;
        }
    } else if (L > B) {
        if (T < kTimerLimit) {
            s = WithTimer(s, T + step);
        } else {
            // With fewer than 5 clear beams just before this one, the reference aims at half the
            // intensity only: L 100 and B 40 give 42 instead of 55.
            const uint32_t target = run >= 5 ? L : L / 2;
            if (target > B)
                B = Approach(B, target);
        }
    } else if (L < B) {
        s = WithTimer(s | kBelowRef, 0);
    } else {
        s = WithTimer(s, 0);
    }
    s = WithRef(s, B);
}

} // namespace

uint8_t UpdateBeams(uint32_t* states, uint8_t* bytes, uint32_t count, uint8_t interval, uint8_t grade,
                    uint32_t& countdown, bool& relearn, BeamCounts* out)
{
    relearn = false;
    const uint32_t step = TimerStep(interval);
    BeamCounts n;
    // Starts at 5 so that the first beams do not count as lying next to a shadow.
    uint32_t run = 5;
    const auto blocked = [&](uint32_t& s, uint8_t& depth) {
        s |= kBlocked;
        depth = 128;
        run = (s & kNoView) ? run + 1 : 0;
    };
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t& s = states[i];
        const uint32_t L = bytes[i];
        // A zero intensity teaches nothing and enters no tally; its depth is already 0, since the
        // byte is both input and output.
        if (L == 0) {
            s &= ~kBlocked;
            run = 0;
            continue;
        }
        UpdateReference(s, L, step, run);
        uint8_t& depth = bytes[i];
        if (s & kNotLearned) {
            if (L > kLearnAbove) {
                s = (s | kMeasured) & ~kBlockedBit;
                depth = 0;
                ++run;
            } else {
                blocked(s, depth);
            }
            ++n.counted;
            ++n.dark;
            continue;
        }
        const uint32_t B = RefLevel(s);
        uint32_t F = Floor(s);
        // A new minimum becomes the floor at once. Until one has been seen, the floor creeps up by
        // 1 a frame, and it never stays above a quarter of the reference.
        if (L < F) {
            F = L;
            s |= kFloorReached;
        } else if (const uint32_t q = B / 4; F < q) {
            if (!(s & kFloorReached))
                ++F;
        } else if (F > q) {
            F = q;
        }
        s = WithFloor(s, F);
        if (L >= B) {
            s = (s | kMeasured) & ~kBlockedBit;
            depth = 0;
            ++run;
            ++n.counted;
        } else if (L <= F) {
            blocked(s, depth);
            ++n.counted;
            if (L < 30)
                ++n.dark;
        } else {
            // F < L < B holds here, so the divisor is positive and the depth stays below 128: B
            // 100, F 20 and L 60 give 64.
            const uint32_t d = (B - L) * 128 / (B - F);
            // Two thresholds stop flicker: with grade 30 a beam becomes blocked at 40 and is
            // released only below 30.
            if ((s & kBlockedBit) && d < grade)
                s &= ~kBlockedBit;
            else if (!(s & kBlockedBit) && d >= uint32_t(grade) + 10)
                s |= kBlocked;
            depth = uint8_t(d);
            run = (d <= 50 || (s & kNoView)) ? run + 1 : 0;
            if (L > 20 && d > 35 && d < 80)
                ++n.partly;
            else
                ++n.counted;
            if (d > 64 && L < 30)
                ++n.dark;
        }
    }
    if (out)
        *out = n;

    // All ones switches both verdicts off for good; a running countdown suspends them, including
    // the frame in which it reaches 0.
    if (countdown == 0xFFFFFFFFu)
        return kResultNone;
    if (countdown > 0) {
        countdown = countdown > interval ? countdown - interval : 0;
        return kResultNone;
    }
    const uint32_t total = (n.counted + n.partly) & 0xFFFF;
    if (total == 0)
        return kResultNone;
    const uint32_t q1 = n.dark * 100 / total;
    const uint32_t q2 = n.partly * 100 / (total + n.partly);
    if (q2 > 15 && n.partly > 50) {
        RelearnBeamStates(states, count);
        countdown = kRelearnPause;
        relearn = true;
    }
    return q1 > 60 && n.partly > 30 ? kResultDark : kResultNone;
}

void RelearnBeamStates(uint32_t* states, uint32_t count)
{
    // Reference, floor and timer restart from 0 with the cleared bits.
    for (uint32_t i = 0; i < count; ++i)
        states[i] = (states[i] & kNoView) | kNotLearned;
}

} // namespace panel::engine::engine8

#include "TouchEngine8.h"
#include "TouchEngine1Stages.h"

namespace panel::engine::engine8 {

uint8_t UpdateBeams(TouchEngine8State& st)
{
    engine1::TouchEngine1State& core = st.core;
    bool relearn = false;
    const uint8_t r = UpdateBeams(engine1::BeamStates(core), engine1::Depths(core), core.beamCount, core.frameInterval,
                                  core.gradeThreshold, core.relearnCountdown, relearn);
    if (relearn)
        RelearnBeams(st);
    return r;
}

void RelearnBeams(TouchEngine8State& st)
{
    engine1::RelearnBeams(st.core);
    st.core.regionHoldOff = st.core.outputHoldOff = 5000;
    ResetExchange(st.exchange);
    EngineArena& ar = *st.core.arena;
    for (ZoneCell8* z = ar.at(st.zones.first); z && z != ar.at(st.zones.end); ++z)
        z->counter = 0;
}

} // namespace panel::engine::engine8
