// TouchEngine6 beams: levels to BeamState words and depths, baseline and
// floor learning, weak-beam marks and the automatic re-learn.
#include "TouchEngine6.h"

#include <algorithm>

namespace panel::engine::engine6 {

namespace {

// Turns each beam's level into a depth from 0 (free) to 128 (fully blocked), written over the
// level, and keeps a 32-bit word per beam holding baseline, floor, timer and flags. UpdateBeams
// first marks weak beams in the views from the previous baselines, then adapts each word and
// derives its depth, and last weighs the count of partly blocked beams. Too many of them trigger
// RelearnBeams, which discards what was learned. A frame's levels can go through only once, since
// the depths replace them.
uint32_t Baseline(uint32_t w) { return w & 0xFF; }

// Marks the weak mark of n consecutive entries from `from` whose beam's
// baseline is below `limit`.
void MarkEntries(const State& s, uint32_t* words, PatternOff from, uint32_t n, uint32_t limit) {
    for (uint32_t k = 0; k < n; ++k) {
        const uint16_t beam = U16(PatternAt(s, from + k * kViewEntrySize) + 14);
        // Tested per beam, because a run ends only at a sharp step and may drift above the limit
        // gradually.
        if (Baseline(words[beam]) < limit)
            words[beam] |= kWeakMark;
    }
}

// Finds runs of low baselines that are shorter than the bright runs beside them. With baselines
// 60, 60, 10, 60 the drop gives limit 20 and the rise closes a dark run of 1 against 3 bright
// entries, so the third is marked.
void MarkWeakBeams(const State& s, const View& v, uint32_t* words) {
    const uint32_t count = (v.lastEntry - v.firstEntry) / kViewEntrySize + 1;
    if (count < 2)
        return;
    auto entryAt = [&](uint32_t k) { return v.firstEntry + k * kViewEntrySize; };
    auto baseAt = [&](uint32_t k) { return Baseline(words[U16(PatternAt(s, entryAt(k)) + 14)]); };
    uint32_t runStart = 0, runLen = 1;
    bool dark = false, bright = false;
    uint32_t darkStart = 0, darkLen = 0, brightLen = 0, limit = 0;
    uint32_t a = baseAt(0);
    for (uint32_t k = 1; k < count; ++k) {
        const uint32_t b = baseAt(k);
        // A rise counts as an edge when it is more than threefold and above 15: 10 to 60 passes, 4
        // to 15 does not.
        if (b > a && a < b / 3 && b - a > 15) {
            dark = true;
            darkStart = runStart;
            darkLen = runLen;
            limit = std::max(limit, b / 3);
            runStart = k;
            runLen = 1;
        } else if (b <= a && b < a / 3 && a - b > 15) {
            if (dark) {
                // Adds the bright run before the dark one, so the dark run is compared with both
                // sides; the sum then serves as the left side of the next dark run.
                runLen += bright ? brightLen : 0;
                if (darkLen > 0 && darkLen < runLen)
                    MarkEntries(s, words, entryAt(darkStart), darkLen, limit);
                dark = false;
            }
            limit = a / 3;
            bright = true;
            brightLen = runLen;
            runStart = k;
            runLen = 1;
        } else {
            ++runLen;
        }
        a = b;
    }
    // The view can end in the bright run after a dark one, or inside a dark run that has a bright
    // neighbour on one side only.
    if (dark) {
        const uint32_t total = runLen + (bright ? brightLen : 0);
        if (darkLen > 0 && darkLen < total)
            MarkEntries(s, words, entryAt(darkStart), darkLen, limit);
    } else if (bright && runLen > 0 && runLen < brightLen) {
        MarkEntries(s, words, entryAt(runStart), runLen, limit);
    }
}

// Leaves kBlocked set, so a released word drops below kShadowed but differs from one never
// shadowed.
inline void Release(uint32_t& w) {
    if (w >= kShadowed)
        w &= ~kStrong;
}

} // namespace

void UpdateBeams(State& s) {
    EngineArena& arena = s.arena();
    uint32_t* words = arena.at(s.beams);
    // All marking precedes the update, so every view compares baselines of the same age.
    for (Ref<View> r : {s.viewsX, s.viewsY})
        for (const View* v = arena.at(r); v; v = arena.at(v->next))
            MarkWeakBeams(s, *v, words);

    const uint32_t fi = s.frameInterval;
    // The timer advances by about half the frame interval: at interval 8 the step is 4, and a wait
    // of 180 takes 45 frames.
    const uint32_t step = fi <= 4 ? 2 : fi <= 40 ? fi / 2 : 20;
    const bool active = !(s.deviceZoneMask[0] == 0xFFFFFFFFu && s.deviceZoneMask[1] == 0xFFFFFFFFu &&
                          s.deviceZoneMask[2] == 0xFFFFFFFFu && s.deviceZoneMask[3] == 0xFFFFFFFFu);
    uint8_t* levels = arena.at(s.frameLevels);
    const uint32_t n = (s.beamsLast.off - s.beams.off) / 4 + 1;
    uint32_t partly = 0, other = 0;
    const uint32_t thr = s.blockThreshold;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t w = words[i];
        const uint32_t f = levels[i];
        // A zero level teaches nothing: baseline and floor stay, and the beam is not counted.
        // Below this point f is at least 1, so lowering a baseline that is above f cannot wrap.
        if (f == 0) {
            words[i] = (w & ~kShadowed) & ~kWeakMark;
            continue;
        }
        // The weak mark occupies the timer's lowest bit, so T reads one higher on a marked beam.
        uint32_t B = w & 0xFF, F = (w >> 8) & 0xFF, T = (w >> 16) & 0xFF;
        const bool M = w & kWeakMark;
        auto stopSettling = [&] {
            w &= ~(kSettling | kWeak | kFalling);
            T = 0;
        };
        if (w & kNotLearned) {
            if (w & kSettling) {
                if (T < 180)
                    T += step;
                else
                    stopSettling();
            } else {
                w = M ? (w | kWeak) : (w & ~kWeak);
                if (w & kFalling) {
                    if (f >= B) {
                        if (B > 0)
                            B -= 1;
                        w &= ~kFalling;
                        T = 0;
                    } else if (T < 180) {
                        T += step;
                    } else {
                        B -= 1;
                    }
                } else {
                    if (f > B) {
                        if (T < 80) {
                            T += step;
                            if (B < 10)
                                B += 1;
                        } else {
                            // Closes an eighth of the gap per frame, twice that for a marked beam:
                            // from 20 towards 100 gives 30, or 40 if marked.
                            const uint32_t d = (f - B) >> 3;
                            B += d == 0 ? 1 : M ? 2 * d : d;
                        }
                    } else if (f < B) {
                        w |= kFalling;
                        T = 0;
                    } else {
                        T = 0;
                    }
                }
                // Learned above 15 but given up at 10 or below, so a baseline near one limit does
                // not flip back and forth.
                if (!(w & kWeak) && B > 15) {
                    w &= ~(kNotLearned | kFloorPulled | kWeak);
                    F = 0;
                }
            }
        } else {
            if (w & kSettling) {
                if (f / 2 > B)
                    B += 1;
                if (T < 180)
                    T += step;
                else
                    stopSettling();
            } else if (M && f / 2 < B) {
                if (f > B + 8)
                    B += 1;
                if (w & kWeak) {
                    // The mark must persist through the wait before the beam counts as not
                    // learned; a frame without it clears kWeak, and the wait starts over.
                    if (T < 180)
                        T += step;
                    else
                        w |= kNotLearned;
                } else {
                    w |= kWeak;
                    T = 0;
                }
            } else {
                w &= ~kWeak;
                if (w & kFalling) {
                    if (f >= B) {
                        B -= 1;
                        w &= ~kFalling;
                        T = 0;
                        if (B <= 10)
                            w |= kNotLearned;
                    } else if (T < 180) {
                        T += step;
                    } else {
                        // Reached only after the level stayed below the baseline for the whole
                        // wait, so a brief shadow does not pull the baseline down. With 80 against
                        // 40 it drops by 10.
                        B -= (B - f > 4) ? (B - f) >> 2 : 1;
                        if (B <= 10)
                            w |= kNotLearned;
                    }
                } else if (f > B) {
                    // Unless all zone bits are set, the baseline rises only towards three quarters
                    // of the level, for example 75 at level 100.
                    const uint32_t target = active ? 3 * f / 4 : f;
                    if (target <= B) {
                        T = 0;
                    } else if (T < 80) {
                        T += step;
                    } else {
                        B += (target - B > 4) ? (target - B) >> 2 : 1;
                    }
                } else if (f < B) {
                    w |= kFalling;
                    T = 0;
                } else {
                    T = 0;
                }
            }
        }
        uint32_t depth;
        if (w & kNotLearned) {
            // Without a usable baseline there is no scale, so the beam is either free or fully
            // blocked. Just after a re-learn the baseline is near 0, and a level of 16 already
            // frees it.
            if (f > 15 && f / 2 > B) {
                Release(w);
                depth = 0;
            } else {
                w |= kShadowed;
                depth = 128;
            }
            ++other;
        } else {
            if (f < F) {
                F = f;
                w |= kFloorPulled;
            } else {
                // The floor settles at a quarter of the baseline, halving the distance from above
                // and climbing by 1 from below. Once a lower level has pulled it down, it no
                // longer climbs until the beam is learned anew.
                const uint32_t q = B >> 2;
                if (q <= F)
                    F = (F + q) >> 1;
                else if (!(w & kFloorPulled))
                    F += 1;
            }
            if (f >= B) {
                Release(w);
                depth = 0;
                ++other;
            } else if (f <= F) {
                w |= kShadowed;
                depth = 128;
                ++other;
            } else {
                // Here F < f < B, so the divisor is not zero and the depth stays below 128. B 100,
                // F 20 and f 60 give 64.
                depth = (B - f) * 128 / (B - F);
                // Between thr and thr + 10 the previous shadow state holds, which keeps a beam
                // near the threshold from flickering.
                if (w >= kShadowed) {
                    if (depth < thr)
                        Release(w);
                } else if (depth >= thr + 10) {
                    w |= kShadowed;
                }
                if (f > 20 && depth > 35 && depth < 80)
                    ++partly;
                else
                    ++other;
            }
        }
        w = (w & 0xFF000000u) | ((T & 0xFF) << 16) | ((F & 0xFF) << 8) | (B & 0xFF);
        // Clears the mark so that the next frame decides it afresh; this also rounds the stored
        // timer down to an even value.
        words[i] = w & ~kWeakMark;
        levels[i] = uint8_t(depth);
    }

    partly &= 0xFFFF;
    other &= 0xFFFF;
    if (s.relearnHoldOff == 0) {
        // With 60 partly blocked beams, 200 others give 6000 / 320 = 18 and re-learn, while 300
        // others give 14 and do not. The hold-off then bars a repeat until it has counted down; -1
        // turns the check off.
        if (partly + other > 0 && partly * 100 / (other + 2 * partly) > 15 && partly > 50) {
            RelearnBeams(s);
            s.relearnHoldOff = 10000;
        }
    } else if (s.relearnHoldOff != -1) {
        if (s.relearnHoldOff > int32_t(fi))
            s.relearnHoldOff -= int32_t(fi);
        else
            s.relearnHoldOff = 0;
    }
}

// Does not set relearnHoldOff; UpdateBeams does that after its own call. Depths already written
// for the frame stay as they are.
void RelearnBeams(State& s) {
    EngineArena& arena = s.arena();
    s.requestedViewMask = 0xFF;
    for (uint32_t& z : s.zoneMask)
        z = 0xFFFFFFFFu;
    uint32_t* words = arena.at(s.beams);
    const uint32_t n = (s.beamsLast.off - s.beams.off) / 4 + 1;
    // Baseline, floor, timer and shadow bits all go; kInNoView is kept because it does not come
    // from the levels here.
    for (uint32_t i = 0; i < n; ++i)
        words[i] = kNotLearned | (words[i] & kInNoView);
    s.outputHold = 3000;
    s.viewHold = 1500;
    for (uint32_t c = s.zoneCells.off; c && c < s.zoneCellsEnd.off; c += sizeof(ZoneCell))
        arena.at(Ref<ZoneCell>(c))->counter = 0;
    // Touches in states above 2 keep their state.
    for (TouchTrack* t = arena.at(s.touches); t; t = arena.at(t->next)) {
        if (t->state <= 1)
            t->state = 255;
        else if (t->state == 2)
            t->state = 7;
    }
}

} // namespace panel::engine::engine6
