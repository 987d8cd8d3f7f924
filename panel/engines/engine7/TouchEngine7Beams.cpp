// Stages 1 and 2: touch ageing with prediction, and the beam update
// (baselines, floors, depths, blocked flags, dim beams, automatic re-learn).
#include "TouchEngine7.h"

#include <algorithm>

namespace panel::engine::engine7 {

namespace {

// Carries the touches and the beams' learned state from one frame to the next. AgeTouches steps
// each touch through its states, frees the finished ones and predicts where the others should be
// now. UpdateBeams reads each beam's raw level, adapts its baseline, floor and flags, and writes a
// depth from 0 to 128 over the level, so it must run just once on a frame's levels. When too many
// beams look half dark it calls RelearnBeams, which clears the learned values and sets touch
// states that later AgeTouches calls turn into releases.
void GiveRing(EngineArena& a, FreeListId list, uint32_t newest)
{
    if (!newest)
        return;
    // Every ring node links through its last word; start after the newest.
    auto nextOf = [&](uint32_t off, uint32_t size) {
        uint32_t n;
        std::memcpy(&n, a.base() + off + size - 4, 4);
        return n;
    };
    const uint32_t size = list == kKeptVertices ? 8 : 12;
    uint32_t n = nextOf(newest, size);
    // Each link is read before its node is given back. The count ends the walk after 65536 nodes
    // if the links never lead back to the newest.
    for (uint32_t guard = 0; guard < 0x10000; ++guard) {
        const uint32_t next = nextOf(n, size);
        a.Give(list, n);
        if (n == newest)
            break;
        n = next;
    }
}

// The vertex ring goes first because it is reached through the polygon record. An empty reference
// is ignored, so callers need not test for one.
void GivePolygon(EngineArena& a, Ref<Polygon> p)
{
    Polygon* poly = a.at(p);
    if (!poly)
        return;
    GiveRing(a, kKeptVertices, poly->vertex.off);
    a.Give(kKeptPolygons, p.off);
}

// Quadratic motion in fixed point, with acceleration in 1/2048 and velocity in 1/32. For h = 16,
// accel 8 and velocity 4 the result is base + 2048/2048 + 64/32 = base + 3.
int32_t Predict(int32_t h, int16_t accel, int16_t velocity, int16_t base)
{
    return int32_t(int64_t(h) * h * accel / 2048 + int64_t(h) * velocity / 32 + base);
}

} // namespace

// Beam timers run at about half the elapsed time, in steps of 2 to 20. A 16-unit frame adds 8, so
// 80 is reached after 10 frames and 180 after 23. Timers stop advancing at 180, so they end at 199
// at most and fit their byte.
uint8_t BeamStep(uint8_t t)
{
    if (t <= 4)
        return 2;
    if (t <= 40)
        return uint8_t(t / 2);
    return 20;
}

// The touch's own record goes back last, since the other references are read from it. The list is
// left alone: the caller saves next beforehand and relinks around the touch.
void FreeTouch(TouchTrack* t, EngineArena& a)
{
    if (Partner* p = a.at(t->partner)) {
        GivePolygon(a, p->polygon);
        a.Give(kKeptRecords, t->partner.off);
    }
    GivePolygon(a, t->polygon);
    GiveRing(a, kKeptPolygons, t->trail.off);
    GiveRing(a, kKeptVertices, t->points.off);
    a.Give(kKeptRecords, a.ref(t).off);
}

// States 4, 5 and 6 lead back to 2, and 7, 8 and 9 lead to release, one step per call. State 9 and
// unlisted values, such as the 255 set by RelearnBeams, are freed in the default case.
void AgeTouches(State& s)
{
    EngineArena& a = s.arena();
    const uint32_t t = s.frameInterval;
    s.tapHold = uint16_t(s.tapHold > t ? s.tapHold - t : 0);
    Ref<TouchTrack>* link = &s.touches;
    while (TouchTrack* k = a.at(*link)) {
        switch (k->state) {
        case 0: case 1: case 2: case 3:
            k->flags &= ~0x4000u;
            break;
        case 4: k->state = 5; break;
        case 5: k->state = 6; break;
        case 6:
            k->state = 2;
            k->flags &= 1u;
            k->id = 0;
            k->ringCount = 255;
            break;
        case 7: {
            k->state = 8;
            const OutPoint* newest = a.at(k->points);
            // A touch that ends young stores its last point and starts a 700-unit hold, counted
            // down at the top of this function. Ending again on exactly the stored point clears
            // the hold instead.
            if (k->age < 200 && newest && !(k->flags & 0x8000u) && s.doubleTapRadiusSq > 0) {
                if (newest->x == s.tapX && newest->y == s.tapY) {
                    s.tapHold = 0;
                } else {
                    s.tapX = newest->x;
                    s.tapY = newest->y;
                    s.tapHold = 700;
                }
            }
            break;
        }
        case 8: k->state = 9; break;
        default: {
            const Ref<TouchTrack> next = k->next;
            FreeTouch(k, a);
            *link = next;
            // The link now refers to the following touch, so it must not advance.
            continue;
        }
        }
        // Points: reporting touches keep their newest, the others none.
        if (OutPoint* newest = a.at(k->points)) {
            // This tests the state just set above, so a touch going from 6 to 2 loses its points
            // in the same call.
            if (k->state > 2) {
                if (newest->next != k->points) {
                    const Ref<OutPoint> keep = k->points;
                    const Ref<OutPoint> first = newest->next;
                    newest->next = keep;
                    // Give back the others: from first up to the node before keep.
                    for (Ref<OutPoint> n = first; n && n != keep;) {
                        const Ref<OutPoint> nx = a.at(n)->next;
                        a.Give(kKeptVertices, n.off);
                        n = nx;
                    }
                }
            } else {
                GiveRing(a, kKeptVertices, k->points.off);
                k->points = {};
            }
        }
        int32_t h = int32_t(t);
        if (Partner* p = a.at(k->partner)) {
            p->partnerPredictX = int16_t(Predict(h, p->accelX, p->velocityX, p->partnerX));
            p->partnerPredictY = int16_t(Predict(h, p->accelY, p->velocityY, p->partnerY));
            // With a partner, the touch's horizon grows by half the time since its last update: 10
            // elapsed and sinceUpdate 20 give 20. It must be read before sinceUpdate takes in this
            // frame.
            h = int32_t(t + k->sinceUpdate / 2);
        }
        k->sinceUpdate = uint16_t(std::min<uint32_t>(uint32_t(k->sinceUpdate) + t, 0xFFFF));
        k->predictX = int16_t(Predict(h, k->accelX, k->velocityX, k->baseX));
        k->predictY = int16_t(Predict(h, k->accelY, k->velocityY, k->baseY));
        link = &k->next;
    }
    // With no touch left nothing owns a kept block, so the region starts afresh. The free lists
    // must be emptied together with the low mark, or they would hand out blocks inside space that
    // is carved again.
    if (!s.touches) {
        a.low = a.arenaStart;
        a.freeList[kKeptVertices] = a.freeList[kKeptPolygons] = a.freeList[kKeptRecords] = 0;
    }
}

namespace {

// A beam's word holds the baseline in bits 0 to 7, the floor in 8 to 15 and the timer in 16 to 23.
// The setters leave the flag bits above untouched.
uint32_t Baseline(uint32_t w) { return w & 0xFF; }
uint32_t Floor(uint32_t w) { return (w >> 8) & 0xFF; }
uint32_t Timer(uint32_t w) { return (w >> 16) & 0xFF; }
uint32_t WithBaseline(uint32_t w, uint32_t b) { return (w & ~0xFFu) | (b & 0xFF); }
uint32_t WithFloor(uint32_t w, uint32_t f) { return (w & ~0xFF00u) | ((f & 0xFF) << 8); }
uint32_t WithTimer(uint32_t w, uint32_t t) { return (w & ~0xFF0000u) | ((t & 0xFF) << 16); }

// One view's dim-beam pass: beams much darker than their neighbours on a
// short run between bright ones get the frame's weak mark.
void MarkDimBeams(State& s, const ScanView& v)
{
    uint32_t* beams = s.Beams();
    const PatternOff first = v.entries;
    if (!first || !v.lastEntry)
        return;
    // Entries are two units apart and lastEntry is inclusive, hence the + 1.
    const uint32_t count = (v.lastEntry - first) / 2 + 1;
    auto beamAt = [&](uint32_t k) { return s.Word(first + 2 * k) & 0x3FFFu; };
    // A limit of 0x100 marks the whole run; any lower limit spares beams whose baseline reaches
    // it.
    auto mark = [&](uint32_t from, uint32_t m, uint32_t below) {
        for (uint32_t k = from; k < from + m && k < count; ++k) {
            uint32_t& w = beams[beamAt(k)];
            if (below == 0x100 || Baseline(w) < below)
                w |= kWeakMark;
        }
    };
    uint32_t n = 1, start = 0, dimStart = 0, dimLength = 0, bright = 0, T = 0;
    bool dim = false, haveBright = false;
    for (uint32_t k = 1; k < count; ++k) {
        const uint32_t f = Baseline(beams[beamAt(k - 1)]), g = Baseline(beams[beamAt(k)]);
        // A jump needs more than a factor of three and a difference over 30. From 20 to 90 is a
        // rise (30 > 20 and 70 > 30); from 20 to 60 is not, as 60 / 3 only equals 20.
        const bool rise = g > f && g / 3 > f && g - f > 30;
        const bool drop = g <= f && f / 3 > g && f - g > 30;
        if (rise) {
            // Whether the dark run just ended is short enough depends on the bright run that
            // follows, so it is only remembered here.
            dimLength = n;
            dimStart = start;
            dim = true;
            start = k;
            n = 1;
            T = std::max(T, g / 3);
        } else if (drop) {
            if (dim) {
                // The bright runs on both sides count together, and the dark run must be shorter
                // than their sum. The sum then serves as the left side of the next dark run.
                const uint32_t L = haveBright ? bright + n : n;
                if (dimLength > 0 && dimLength < L)
                    mark(dimStart, dimLength, T);
                dim = false;
                bright = L;
            } else {
                bright = n;
            }
            haveBright = true;
            T = f / 3;
            start = k;
            n = 1;
        } else {
            ++n;
        }
    }
    if (dim) {
        // Baselines 90 90 90 20 20 90 90 90 end here: bright is 3, n is 3, and the dark run of 2
        // from entry 3 is shorter than 6, so both its beams are marked.
        const uint32_t L = haveBright ? bright + n : n;
        if (dimLength > 0 && dimLength < L)
            mark(dimStart, dimLength, 0x100);
    } else if (haveBright && n > 0 && n < bright) {
        mark(start, n, T);
    }
}

} // namespace

// The dim-beam pass covers both view lists first, because the loop below moves the baselines it
// compares and uses up its marks.
void UpdateBeams(State& s)
{
    EngineArena& a = s.arena();
    for (Ref<ScanView> list : {s.viewsX, s.viewsY})
        for (const ScanView* v = a.at(list); v; v = a.at(v->next))
            MarkDimBeams(s, *v);

    uint32_t* beams = s.Beams();
    uint8_t* levels = s.Levels();
    const uint32_t step = BeamStep(s.frameInterval);
    uint16_t half = 0, lit = 0;
    for (uint32_t i = 0; i < s.beamCount; ++i) {
        uint32_t w = beams[i];
        const uint32_t g = levels[i];
        // A level of 0 teaches nothing: baseline, floor and timer stay, the depth is 0, and the
        // beam counts in neither half nor lit.
        if (g == 0) {
            beams[i] = w & ~(beam::kBlocked | beam::kDeep);
            continue;
        }
        const bool weakMark = w & kWeakMark;
        auto advance = [&](uint32_t& word) {
            if (Timer(word) < 180)
                word = WithTimer(word, Timer(word) + step);
        };
        uint32_t b = Baseline(w);
        if (w & beam::kNotLearned) {
            if (w & beam::kQuiet) {
                if (Timer(w) >= 180)
                    w = WithTimer(w & ~(beam::kQuiet | beam::kWeakMode | beam::kFalling), 0);
                else
                    advance(w);
            } else {
                w = weakMark ? (w | beam::kWeakMode) : (w & ~beam::kWeakMode);
                if (w & beam::kFalling) {
                    if (g >= b) {
                        b = b ? b - 1 : 0;
                        w = WithTimer(w & ~beam::kFalling, 0);
                    } else if (Timer(w) >= 180) {
                        b = b ? b - 1 : 0;
                    } else {
                        advance(w);
                    }
                } else if (g > b) {
                    // The baseline creeps by 1, up to 25, until the timer reaches 80, then closes
                    // an eighth of the gap per frame. From 20 towards 100 that adds 10, or 20 for
                    // a marked beam.
                    if (Timer(w) < 80) {
                        w = WithTimer(w, Timer(w) + step);
                        if (b < 25)
                            ++b;
                    } else {
                        const uint32_t d = (g - b) >> 3;
                        uint32_t add = d == 0 ? 1 : d;
                        if (weakMark)
                            add *= 2;
                        b = std::min<uint32_t>(b + add, 255);
                    }
                } else if (g == b) {
                    w = WithTimer(w, 0);
                } else {
                    w = WithTimer(w | beam::kFalling, 0);
                }
                w = WithBaseline(w, b);
            }
            // Learning ends above 30, while a learned baseline that falls to 25 or less goes back
            // to learning. The gap stops a beam from flipping between the two.
            if (!(w & beam::kWeakMode) && Baseline(w) > 30) {
                w &= ~(beam::kNotLearned | beam::kFloorHeld | beam::kWeakMode);
                w = WithFloor(w, 0);
            }
        } else {
            if (w & beam::kQuiet) {
                if (g / 2 > b)
                    b = std::min<uint32_t>(b + 1, 255);
                if (Timer(w) >= 180)
                    w = WithTimer(w & ~(beam::kQuiet | beam::kWeakMode | beam::kFalling), 0);
                else
                    advance(w);
            } else if (weakMark && g / 2 < b) {
                // A marked beam whose level is below about twice its baseline is put in weak mode;
                // if that lasts until the timer reaches 180, it must be learned again.
                if (g > b + 8)
                    b = std::min<uint32_t>(b + 1, 255);
                if (w & beam::kWeakMode) {
                    if (Timer(w) >= 180)
                        w |= beam::kNotLearned;
                    else
                        advance(w);
                } else {
                    w = WithTimer(w | beam::kWeakMode, 0);
                }
            } else {
                w &= ~beam::kWeakMode;
                if (w & beam::kFalling) {
                    if (g >= b) {
                        b = b ? b - 1 : 0;
                        w = WithTimer(w & ~beam::kFalling, 0);
                        if (b <= 25)
                            w |= beam::kNotLearned;
                    } else if (Timer(w) >= 180) {
                        // A lasting drop closes a quarter of the gap per frame, at least 1:
                        // baseline 120 at level 80 goes to 110.
                        const uint32_t diff = b - g;
                        b -= diff > 4 ? diff >> 2 : 1;
                        if (b <= 25)
                            w |= beam::kNotLearned;
                    } else {
                        advance(w);
                    }
                } else if (g > b) {
                    // Unless the mask has the value RelearnBeams writes, the baseline rises only
                    // towards three quarters of the level: level 120 gives a target of 90.
                    const uint32_t target = s.deviceZoneMask == 0x1FFFFFFEu ? g : 3 * g / 4;
                    if (target > b) {
                        if (Timer(w) < 80) {
                            w = WithTimer(w, Timer(w) + step);
                        } else {
                            const uint32_t diff = target - b;
                            b += diff > 4 ? diff >> 2 : 1;
                        }
                    } else {
                        w = WithTimer(w, 0);
                    }
                } else if (g == b) {
                    w = WithTimer(w, 0);
                } else {
                    w = WithTimer(w | beam::kFalling, 0);
                }
            }
            w = WithBaseline(w, b);
        }

        // Depth and blocked flags.
        uint32_t depth = 0;
        bool formula = false;
        b = Baseline(w);
        const uint32_t both = beam::kBlocked | beam::kDeep;
        if (w & beam::kNotLearned) {
            // An unlearned beam counts as fully dark unless its level is above 30 and more than
            // about twice the baseline.
            if (g > 30 && g / 2 > b) {
                depth = 0;
                if ((w & both) == both)
                    w &= ~beam::kDeep;
            } else {
                w |= both;
                depth = 128;
            }
        } else {
            uint32_t f = Floor(w);
            if (g < f) {
                f = g;
                w |= beam::kFloorHeld;
            } else {
                // The floor tends to a quarter of the baseline: up by 1 per frame, or halfway down
                // at once. After a level has pushed it lower, kFloorHeld stops the rise until the
                // beam is learned again.
                const uint32_t q = b >> 2;
                if (q > f) {
                    if (!(w & beam::kFloorHeld))
                        ++f;
                } else {
                    f = (f + q) >> 1;
                }
            }
            w = WithFloor(w, f);
            if (g >= b) {
                depth = 0;
                if ((w & both) == both)
                    w &= ~beam::kDeep;
            } else if (g <= f) {
                w |= both;
                depth = 128;
            } else {
                // Here floor < level < baseline, so the divisor is positive. Baseline 100, floor
                // 20 and level 60 give 40 * 128 / 80 = 64.
                depth = (b - g) * 128 / (b - f);
                formula = true;
                if ((w & both) == both) {
                    // Both flags are set at the threshold plus 10, but kDeep is dropped only below
                    // the threshold, so a depth wavering between them changes nothing.
                    if (depth < s.blockThreshold)
                        w &= ~beam::kDeep;
                } else if (depth >= uint8_t(s.blockThreshold + 10)) {
                    w |= both;
                }
            }
        }
        levels[i] = uint8_t(depth);
        if (formula && g > 20 && depth > 35 && depth < 80)
            ++half;
        else
            ++lit;
        beams[i] = w & ~kWeakMark;
    }

    if (s.relearnHoldOff == -1)
        return;
    // -1 switches the automatic re-learn off. Otherwise the wait runs down first, and the frame
    // that brings it to 0 still skips the test.
    if (s.relearnHoldOff != 0) {
        s.relearnHoldOff = std::max<int32_t>(s.relearnHoldOff - s.frameInterval, 0);
        return;
    }
    const uint16_t H = half, N = uint16_t(lit + half);
    // N already includes H, so the half-dark beams stand twice in the divisor. Of 1000 beams, 190
    // give 15 and do nothing, while 191 give 16 and start a re-learn.
    if (N != 0 && 100u * H / (uint32_t(H) + N) > 15 && H > 50) {
        RelearnBeams(s);
        s.relearnHoldOff = 10000;
    }
}

void RelearnBeams(State& s)
{
    EngineArena& a = s.arena();
    uint32_t* beams = s.Beams();
    // Only kInNoView survives; baseline, floor and timer all restart at 0.
    for (uint32_t i = 0; i < s.beamCount; ++i)
        beams[i] = (beams[i] & beam::kInNoView) | beam::kNotLearned;
    for (ZoneCell* c = a.at(s.zoneCells); c && c < a.at(s.zoneCellsEnd); ++c)
        c->counter = 0;
    s.statusCounter = s.statusHold = 1500;
    s.statusWord = 0xE0000000u;
    s.deviceStatus = 0xE0000000u;
    s.zoneMask = 0x1FFFFFFEu;
    s.deviceZoneMask = 0x1FFFFFFEu;
    for (TouchTrack* t = a.at(s.touches); t; t = a.at(t->next)) {
        // The next AgeTouches frees touches in state 0 or 1 at once, while those in state 2 take
        // the ending path from 7.
        if (t->state <= 1)
            t->state = 255;
        else if (t->state == 2)
            t->state = 7;
    }
}

} // namespace panel::engine::engine7
