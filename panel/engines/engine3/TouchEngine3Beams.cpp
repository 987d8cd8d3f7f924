/*
 * Grades each beam's level against a baseline and floor that follow the light slowly, and packs
 * these with a timer and flags in the beam's word. UpdateBeams adapts the baseline before it
 * grades, so the depth already uses this frame's value. RelearnStep needs the counts from
 * UpdateBeams and so runs after it; a re-learn clears the words but leaves the depths already
 * written.
 */
#include "TouchEngine3Beams.h"

#include <algorithm>

namespace panel::engine::engine3 {

using namespace beam3;

namespace {

// Closes a quarter of the gap, at least 1, so b never passes l and still arrives: from 100 towards
// 60 it goes to 90, then 83.
uint8_t Towards(uint8_t b, uint8_t l)
{
    if (l == b)
        return b;
    const int gap = std::abs(int(l) - int(b));
    const int step = gap <= 4 ? 1 : gap / 4;
    return uint8_t(l > b ? b + step : b - step);
}

} // namespace

BeamCounts TouchEngine3Beams::UpdateBeams(uint32_t* words, uint8_t* levels, uint32_t n, uint8_t interval, uint8_t grade)
{
    // At least 2, because the stored timer loses its lowest bit and a step of 1 would never get
    // past 0. Interval 10 gives step 5, which advances the stored timer by 4.
    const int step = interval <= 4 ? 2 : interval <= 40 ? interval / 2 : 20;
    BeamCounts c;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t w = words[k];
        const int l = levels[k];
        uint32_t f = w & 0xFF000000u;
        int b = Baseline(w), r = Floor(w), t = Timer(w);
        // Level 0 gives depth 0 and enters neither count; baseline and floor are kept.
        if (l == 0) {
            f &= ~kShadowed;
            levels[k] = 0;
            words[k] = Make(f, uint8_t(t & ~1), uint8_t(r), uint8_t(b));
            continue;
        }
        auto tick = [&] {
            if (t < 180) {
                t += step;
            } else {
                f &= ~(kHeld | kWeak | kFalling);
                t = 0;
            }
        };
        const bool held = f & kHeld;
        if (f & kNotLearned) {
            if (held) {
                tick();
            } else {
                f &= ~kWeak;
                if (f & kFalling) {
                    if (l < b) {
                        if (t < 180)
                            t += step;
                        else
                            --b;
                    } else {
                        if (b > 0)
                            --b;
                        f &= ~kFalling;
                        t = 0;
                    }
                } else if (l > b) {
                    // Until the timer reaches 80 the baseline creeps no higher than 5; then it
                    // closes an eighth of the gap per frame.
                    if (t < 80) {
                        t += step;
                        if (b < 5)
                            ++b;
                    } else {
                        b += std::max(1, (l - b) / 8);
                    }
                } else if (l < b) {
                    f |= kFalling;
                    t = 0;
                } else {
                    t = 0;
                }
                if (b > 10) {
                    f &= ~(kNotLearned | kFloorReached | kWeak);
                    r = 0;
                }
            }
        } else if (held) {
            if (l / 2 > b)
                ++b;
            tick();
        } else {
            f &= ~kWeak;
            if (f & kFalling) {
                if (l >= b) {
                    --b;
                    f &= ~kFalling;
                    t = 0;
                } else if (t < 180) {
                    t += step;
                } else {
                    b = Towards(uint8_t(b), uint8_t(l));
                }
                // Learning ends above 10 and is lost at 5 or below, so a baseline in between does
                // not flip the flag.
                if (b <= 5)
                    f |= kNotLearned;
            } else if (l > b) {
                if (t < 80)
                    t += step;
                else
                    b = Towards(uint8_t(b), uint8_t(l));
            } else if (l < b) {
                f |= kFalling;
                t = 0;
            } else {
                t = 0;
            }
        }
        b = std::clamp(b, 0, 255);

        int d = 0;
        // Taken from the old word; the comparison works because blocked and strong are the top two
        // bits.
        const bool wasShadowed = w >= kShadowed;
        if (f & kNotLearned) {
            if (l > 10 && l / 2 > b) {
                f = (f | kBlocked) & ~kStrong;
            } else {
                f |= kShadowed;
                d = 128;
            }
            ++c.other;
        } else {
            // A lower level pulls the floor down at once. Otherwise it tends to a quarter of the
            // baseline: with baseline 100, floor 41 becomes 33. From below it climbs 1 per frame,
            // but only while no level has undercut it.
            if (l < r) {
                r = l;
                f |= kFloorReached;
            } else if (r < b / 4) {
                if (!(f & kFloorReached))
                    ++r;
            } else {
                r = (r + b / 4) / 2;
            }
            if (l >= b) {
                f = (f | kBlocked) & ~kStrong;
                ++c.other;
            } else if (l <= r) {
                f |= kShadowed;
                d = 128;
                ++c.other;
            } else {
                // Baseline 100, floor 25 and level 70 give 30 * 128 / 75 = 51, a partial beam.
                // With grade 40 a beam turns shadowed at 50 and stays so down to 40.
                d = (b - l) * 128 / (b - r);  // b > l > r
                const bool shadow = wasShadowed ? d >= grade : d >= grade + 10;
                f = shadow ? f | kShadowed : (f | kBlocked) & ~kStrong;
                if (l > 20 && d > 35 && d < 80)
                    ++c.partial;
                else
                    ++c.other;
            }
        }
        levels[k] = uint8_t(d);
        words[k] = Make(f, uint8_t(std::min(t, 255) & ~1), uint8_t(r), uint8_t(b));
    }
    return c;
}

void TouchEngine3Beams::RelearnBeams(uint32_t* words, uint32_t n)
{
    for (uint32_t k = 0; k < n; ++k)
        words[k] = (words[k] & kUnlisted) | kNotLearned;
}

bool TouchEngine3Beams::RelearnStep(uint32_t& window, const BeamCounts& c, uint8_t interval, uint32_t* words, uint32_t n)
{
    if (window == 0xFFFFFFFFu)
        return false;
    // Partial beams weigh double below the line, so q is at most 50: 60 partial and 200 other give
    // 6000 / 320 = 18, which re-learns; 300 other give 14, which does not.
    const uint64_t denominator = uint64_t(c.other) + 2ull * c.partial;
    const uint64_t q = (c.other + c.partial) == 0 || denominator == 0 ? 0 : 100ull * c.partial / denominator;
    if (window == 0) {
        if (q > 15 && c.partial > 50) {
            RelearnBeams(words, n);
            window = 3000;
            return true;
        }
        return false;
    }
    // An open window runs down only in calm frames and stops at 0, as wrapping could reach the
    // "never" value; other frames re-learn again.
    if (q <= 5 && c.partial <= 30) {
        window = window > interval ? window - interval : 0;
        return false;
    }
    RelearnBeams(words, n);
    window = 3000;
    return true;
}

} // namespace panel::engine::engine3
