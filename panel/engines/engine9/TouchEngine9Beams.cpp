// Stage 1 (ageing and prediction) and stage 2 (beam learning and depths).
#include "TouchEngine9.h"

namespace panel::engine::engine9 {

using namespace panel::engine;

namespace {

// points names the newest node of a ring whose next leads to the oldest. The nodes from the oldest
// on go back; the newest is then either linked to itself, a ring of one, or freed too.
void FreePoints(EngineArena& a, TouchTrack* t, bool keepNewest)
{
    OutPoint* newest = a.at(t->points);
    if (!newest)
        return;
    Ref<OutPoint> r = newest->next;
    while (r != t->points) {
        OutPoint* p = a.at(r);
        const Ref<OutPoint> next = p->next;
        a.Give(kKeptVertices, r.off);
        r = next;
    }
    if (keepNewest) {
        newest->next = t->points;
    } else {
        a.Give(kKeptVertices, t->points.off);
        t->points = {};
    }
}

// Velocity counts in 1/32 per time unit and acceleration is scaled by t squared over 2048: from
// 100, velocity 64 and acceleration 32 over 16 units give 100 + 32 + 4 = 136.
int16_t Predict(int base, int v, int acc, int32_t t)
{
    // 64-bit: a long coast makes t*t*acc pass 32 bits.
    return int16_t(base + int64_t(v) * t / 32 + int64_t(acc) * t * t / 2048);
}

} // namespace

// Returns what the track owns before the track itself. The caller unlinks t, so it must read
// t->next beforehand.
void TouchEngine9::FreeTouch(TouchTrack* t, EngineArena& a)
{
    if (auto* p = a.at(t->partner)) {
        FreeKeptPolygon(a.at(p->polygon), a);
        a.Give(kKeptRecords, t->partner.off);
    }
    FreeKeptPolygon(a.at(t->polygon), a);
    if (TrailNode* newest = a.at(t->trail)) {
        Ref<TrailNode> r = newest->next;
        for (;;) {
            TrailNode* n = a.at(r);
            const Ref<TrailNode> next = n->next;
            a.Give(kKeptPolygons, r.off);
            if (r == t->trail)
                break;
            r = next;
        }
    }
    FreePoints(a, t, false);
    a.Give(kKeptRecords, a.ref(t).off);
}

// Moves touches one step along their states before the predictions are made: 4, 5, 6, then 2 again
// with its id cleared, and 7, 8, 9, then freed.
void TouchEngine9::AgeTouches(Run& r)
{
    State& s = r.s;
    const uint32_t i = s.frameInterval;
    s.tapHold = s.tapHold > i ? uint16_t(s.tapHold - i) : 0;
    Ref<TouchTrack>* link = &s.touches;
    while (TouchTrack* t = r.at(*link)) {
        switch (t->state) {
        case 0: case 1: case 2: case 3:
            t->flags &= ~0x4000u;
            break;
        case 7:
            t->state = 8;
            if (t->age < 200 && t->points && !(t->flags & 0x8000u) && s.doubleTapRadiusSq > 0) {
                const OutPoint* p = r.at(t->points);
                if (p->x == s.tapX && p->y == s.tapY) {
                    s.tapHold = 0;
                } else {
                    s.tapX = p->x;
                    s.tapY = p->y;
                    s.tapHold = 700;
                }
            }
            break;
        case 8: t->state = 9; break;
        case 4: t->state = 5; break;
        case 5: t->state = 6; break;
        case 6:
            t->flags &= 1u;
            t->state = 2;
            t->id = 0;
            t->ringCount = 255;
            break;
        // State 9 lands here, as does the 255 set by RelearnBeams. link already names the next
        // track, so it isn't advanced.
        default: {
            const Ref<TouchTrack> next = t->next;
            FreeTouch(t, r.a);
            *link = next;
            continue;
        }
        }
        FreePoints(r.a, t, t->state >= 3);
        int32_t tt = int32_t(i);
        if (PartnerTrack* p = r.at(t->partner)) {
            p->partnerPredictX = Predict(p->partnerX, p->velocityX, p->accelX, int32_t(i));
            p->partnerPredictY = Predict(p->partnerY, p->velocityY, p->accelY, int32_t(i));
            // Read before sinceUpdate grows: an interval of 16 and 20 units since the update reach
            // 26 ahead.
            tt = int32_t(i) + t->sinceUpdate / 2;
        }
        t->sinceUpdate = uint16_t(t->sinceUpdate + i);
        t->predictX = Predict(t->baseX, t->velocityX, t->accelX, tt);
        t->predictY = Predict(t->baseY, t->velocityY, t->accelY, tt);
        link = &t->next;
    }
    if (!s.touches)
        r.a.ResetKeptEnd();
}

// Turns each beam's level into a depth from 0 to 128, written over it in place, so a frame's
// levels can be run through just once. The beam word holds B, the level that counts as depth 0, in
// the low byte, then the floor F, then the timer T, with flags on top. A change in level must last
// before B follows it far, so a short touch isn't learned as the new normal.
void TouchEngine9::UpdateBeams(Run& r)
{
    State& s = r.s;
    const uint32_t fi = s.frameInterval;
    const uint32_t step = fi > 40 ? 20 : fi >= 2 ? fi / 2 : 1;
    uint32_t* beams = r.Beams();
    uint8_t* levels = r.Levels();
    uint32_t half = 0, other = 0;
    using namespace beam;
    for (uint32_t k = 0; k < s.beamCount; ++k) {
        uint32_t w = beams[k];
        const uint32_t g = levels[k];
        uint8_t B = uint8_t(w), F = uint8_t(w >> 8), T = uint8_t(w >> 16);
        uint32_t f = w & 0xFF000000u;
        if (f & kNotLearned) {
            if (f & kQuiet) {
                if (T < 180) T = uint8_t(T + step);
                else { f &= ~(kQuiet | kWeakMode | kFalling); T = 0; }
            } else {
                if (f & kFalling) {
                    if (g >= B) { if (B) --B; f &= ~kFalling; T = 0; }
                    else if (T < 180) T = uint8_t(T + step);
                    else if (B) --B;
                } else if (g > B) {
                    // Until T reaches 80, B gains at most one a frame and stops at 10; then it
                    // takes an eighth of the difference: from 10 toward 100 adds 11.
                    if (T < 80) { T = uint8_t(T + step); if (B < 10) ++B; }
                    else { const int inc = int(g - B) >> 3; B = uint8_t(B + (inc < 1 ? 1 : inc)); }
                } else if (g == B) {
                    T = 0;
                } else {
                    f |= kFalling;
                    T = 0;
                }
                if (B > 20) {
                    f &= ~(kNotLearned | kFloorHeld | kWeakMode);
                    F = 0;
                }
            }
        } else {
            if (f & kQuiet) {
                if (g / 2 > B) ++B;
                if (T < 180) T = uint8_t(T + step);
                else { f &= ~(kQuiet | kWeakMode | kFalling); T = 0; }
            } else if (f & kFalling) {
                if (g >= B) { --B; f &= ~kFalling; T = 0; }
                else if (T < 180) T = uint8_t(T + step);
                else B = uint8_t(B - g > 4 ? B - ((B - g) >> 2) : B - 1);
                // Learned from above 20 and lost again at 10, so a beam between the two keeps its
                // status.
                if (B <= 10) f |= kNotLearned;
            } else if (g > B) {
                if (T < 80) T = uint8_t(T + step);
                else B = uint8_t(g - B > 4 ? B + ((g - B) >> 2) : B + 1);
            } else if (g == B) {
                T = 0;
            } else {
                f |= kFalling;
                T = 0;
            }
        }
        uint32_t depth;
        const uint32_t both = kBlocked | kDeep;
        if (f & kNotLearned) {
            if (g > 20 && g / 2 > B) {
                depth = 0;
                if ((f & both) == both) f &= ~kDeep;
            } else {
                f |= both;
                depth = 128;
            }
            ++other;
        } else {
            if (g < F) {
                F = uint8_t(g);
                f |= kFloorHeld;
            } else {
                // With B at 100 the floor aims at 25: 40 falls to 32, while 20 climbs by one
                // unless kFloorHeld stops it.
                const uint8_t q = B >> 2;
                if (q > F) { if (!(f & kFloorHeld)) ++F; }
                else F = uint8_t((F + q) >> 1);
            }
            if (g >= B) {
                depth = 0;
                if ((f & both) == both) f &= ~kDeep;
                ++other;
            } else if (g <= F) {
                f |= both;
                depth = 128;
                ++other;
            } else {
                // F < g < B here, so the divisor can't be 0; B 100, F 20 and g 60 give 40 * 128 /
                // 80 = 64.
                depth = (B - g) * 128 / (B - F);
                if ((f & both) == both) {
                    // The bits are set from blockThreshold + 10 and kDeep is cleared below
                    // blockThreshold, so a depth in between changes nothing.
                    if (depth < s.blockThreshold) f &= ~kDeep;
                } else if (depth >= uint8_t(s.blockThreshold + 10)) {
                    f |= both;
                }
                if (g > 20 && depth >= 36 && depth <= 79) ++half;
                else ++other;
            }
        }
        levels[k] = uint8_t(depth);
        T &= 0xFE;
        beams[k] = f | uint32_t(T) << 16 | uint32_t(F) << 8 | B;
    }
    if (s.relearnHoldOff == -1)
        return;
    if (s.relearnHoldOff > 0) {
        s.relearnHoldOff = s.relearnHoldOff > int32_t(fi) ? s.relearnHoldOff - int32_t(fi) : 0;
        return;
    }
    const uint16_t n = uint16_t(other + half);
    // 60 mid-depth beams of 360 are 16 percent and start a relearn; 50 or fewer never do.
    if (n != 0 && 100 * half / (half + n) > 15 && half > 50) {
        RelearnBeams(r);
        s.relearnHoldOff = 10000;
    }
}

// Beams keep just kInNoView, so B, F and T start again from 0. Touches in state 0 or 1 get 255 and
// are freed by the next AgeTouches; state 2 goes to 7 and runs out through 8 and 9.
void TouchEngine9::RelearnBeams(Run& r)
{
    uint32_t* beams = r.Beams();
    for (uint32_t k = 0; k < r.s.beamCount; ++k)
        beams[k] = (beams[k] & beam::kInNoView) | beam::kNotLearned;
    for (TouchTrack* t = r.at(r.s.touches); t; t = r.at(t->next)) {
        if (t->state <= 1)
            t->state = 255;
        else if (t->state == 2)
            t->state = 7;
    }
}

} // namespace panel::engine::engine9
