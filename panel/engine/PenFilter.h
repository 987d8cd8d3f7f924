// The pen filter of the type-1 family (engines 1, 4 and 5): a touch's
// positions smoothed over three points, a dead band that narrows with speed,
// a settling phase that averages a resting touch, and output points along a
// curve from the path start over the middle to the end. The pieces are
// shared; each engine's driver keeps its own settling rules and thresholds.
//
// F is the engine's filter record with the fields p0, p1, p2 (smoothing),
// gain (the dead band), count (samples, then the speed word), sumX, sumY
// (the sum, then the path start), middle, end, last (the newest output
// point), timer and settled. Ops gives Length(dx, dy) (the pattern's vector
// length), Append(x, y) (an output point) and Released(x, y) (a released
// point near, or none).
#pragma once

#include "EngineArena.h"
#include "EngineRecords.h"
#include "GeometryKernel.h"

#include <algorithm>
#include <cstdint>

namespace panel::engine::pen {

struct Rules {
    int pitch;             // a: the dead band stops growing at a speed of 2a
    int half;              // the dead band's step, and the span of the wait beyond it
    int frameInterval;     // the curve's time term
    int smoothing;         // the curve's smoothing steps
    uint16_t timerStep;    // what the timer adds a frame
    bool twoPointCurve;    // two points inside the curve beyond 3a and one beyond 3a/2, else one beyond 3a
    bool restHold;         // a settled touch inside its dead band keeps its speed word for 25 ms
    bool unsignedCount;    // the speed word is read unsigned where the curve tests it
    bool meanRoundsDown;   // the speed word's mean is shifted (else divided)
};

inline int16_t Mean(int count, int v, const Rules& r) { return int16_t(r.meanRoundsDown ? (count + v) >> 1 : (count + v) / 2); }

// A new filter from the kept records at (x, y): the smoothing points and the
// end there, one sample summed; `link` (the touch's word) names it. None
// when the arena is short.
template <class F, class Link>
F* Start(EngineArena& a, Link& link, int16_t x, int16_t y)
{
    const uint32_t off = a.Take(kKeptRecords);
    link = Link(off);
    if (!off)
        return nullptr;
    F* f = reinterpret_cast<F*>(a.base() + off);
    *f = F{};
    f->p0 = f->p1 = f->p2 = f->end = {x, y};
    f->count = 1;
    f->sumX = x;
    f->sumY = y;
    return f;
}

// One frame's smoothing towards the touch's mean and predicted positions,
// and the dead band: it grows by `half` at rest and by less the faster the
// touch (speed v), then halves.
template <class F, class Track>
void Smooth(F& f, const Track& t, int v, const Rules& r)
{
    const Point16 q{int16_t((t.predX + t.avgX + f.p2.x) / 3), int16_t((t.predY + t.avgY + f.p2.y) / 3)};
    f.p1 = {int16_t((f.p0.x + f.p1.x + q.x) / 3), int16_t((f.p0.y + f.p1.y + q.y) / 3)};
    f.p0 = q;
    f.p2 = {int16_t(2 * q.x - f.p1.x), int16_t(2 * q.y - f.p1.y)};
    int gain = f.gain;
    if (v < 2 * r.pitch) {
        gain += r.half;
        if (v > 0)
            gain -= v * r.half / (2 * r.pitch);
    }
    f.gain = decltype(f.gain)(gain >> 1);
}

// The output points of a frame: along the curve from the path start over
// the middle to the end, as far as the speed word and the smoothing allow
// (all of it once the speed word is 0xFFF); each point halfway from the
// last one. The path start and the middle move on to where it stopped.
template <class F, class Ops>
void Emit(F& f, Ops& ops, const Rules& r)
{
    const int a = r.pitch;
    const Point16 start{int16_t(f.sumX), int16_t(f.sumY)};
    const int d1x = f.middle.x - start.x, d1y = f.middle.y - start.y;
    const int d2x = f.end.x - f.middle.x, d2y = f.end.y - f.middle.y;
    const int64_t L = int64_t(ops.Length(d1x, d1y)) + ops.Length(d2x, d2y);
    const auto add = [&](Point16 p) {
        f.last = {int16_t((f.last.x + p.x) / 2), int16_t((f.last.y + p.y) / 2)};
        ops.Append(f.last.x, f.last.y);
    };
    if (L < 1) {
        if (f.last.x != start.x || f.last.y != start.y)
            add(start);
        return;
    }
    int64_t s = L;
    if ((r.unsignedCount ? int(uint16_t(f.count)) : int(f.count)) < 0xFFF)
        s = std::min<int64_t>(L, ((int64_t(r.frameInterval) * f.count >> 4) + (int64_t(r.smoothing) * L >> 3)) >> 1);
    const auto at = [&](int64_t u) {
        const int64_t ax = start.x + u * d1x / L, ay = start.y + u * d1y / L;
        const int64_t bx = f.middle.x + u * d2x / L, by = f.middle.y + u * d2y / L;
        return Point16{int16_t(ax + (bx - ax) * u / L), int16_t(ay + (by - ay) * u / L)};
    };
    if (r.twoPointCurve) {
        if (s > 3 * a) {
            add(at(s / 3));
            add(at(2 * s / 3));
        } else if (s > 3 * a / 2) {
            add(at(s / 2));
        }
    } else if (s > 3 * a) {
        add(at(s / 2));
    }
    const int64_t ax = start.x + s * d1x / L, ay = start.y + s * d1y / L;
    const int64_t mx = f.middle.x + s * d2x / L, my = f.middle.y + s * d2y / L;
    f.sumX = int32_t(ax + (mx - ax) * s / L);
    f.sumY = int32_t(ay + (my - ay) * s / L);
    f.middle = {int16_t(mx), int16_t(my)};
    add({int16_t(f.sumX), int16_t(f.sumY)});
}

// A settled touch's frame (speed v): the end follows the smoothed point up
// to the dead band, after a wait that is longer the less it lies beyond it;
// then the speed word takes the mean with v and the curve is emitted.
template <class F, class Ops>
void Follow(F& f, Ops& ops, int v, const Rules& r)
{
    f.timer = uint16_t(f.timer + r.timerStep);
    const int len = ops.Length(f.p2.x - f.end.x, f.p2.y - f.end.y);
    if (len > f.gain) {
        const int excess = len - f.gain;
        const int wait = excess < r.half ? 33 * (r.half - excess) / std::max(r.half, 1) : 0;
        if (f.timer < wait) {
            Emit(f, ops, r);
            return;
        }
        f.end = {int16_t(f.p2.x + int64_t(f.end.x - f.p2.x) * f.gain / len),
                 int16_t(f.p2.y + int64_t(f.end.y - f.p2.y) * f.gain / len)};
    } else if (r.restHold && f.timer <= 25) {
        Emit(f, ops, r);
        return;
    }
    f.timer = 0;
    f.count = Mean(f.count, v, r);
    Emit(f, ops, r);
}

// One frame of a live touch's filter (speed v): the smoothing unless the
// touch was missed, then a settled filter follows. False while the filter
// still settles: the engine's settling rules run then.
template <class F, class Track, class Ops>
bool Run(F& f, const Track& t, Ops& ops, int v, const Rules& r)
{
    if (t.misses == 0)
        Smooth(f, t, v, r);
    if (!f.settled)
        return false;
    Follow(f, ops, v, r);
    return true;
}

// A settling touch's sample: summed, counted, and the timer on.
template <class F>
void Accumulate(F& f, const Rules& r)
{
    f.sumX += f.p0.x;
    f.sumY += f.p0.y;
    ++f.count;
    f.timer = uint16_t(f.timer + r.timerStep);
}

// Settles a touch that moved away: the path starts at the mean of its
// samples, bends over the midpoint to the smoothed point; `count` is the
// new speed word.
template <class F>
void SettleOnPath(F& f, int16_t count)
{
    if (f.count > 1) {
        f.sumX /= f.count;
        f.sumY /= f.count;
    }
    f.middle = {int16_t((f.sumX + f.p0.x) / 2), int16_t((f.sumY + f.p0.y) / 2)};
    f.end = f.p0;
    f.last = {int16_t(f.sumX), int16_t(f.sumY)};
    f.count = count;
    f.settled = 1;
}

// Settles a resting touch at the mean of its samples (all points there, the
// timer restarted); `count` is the new speed word. The caller outputs `last`.
template <class F>
void SettleOnAverage(F& f, int16_t count)
{
    const int n = std::max<int>(f.count, 1);
    const Point16 avg{int16_t(f.sumX / n), int16_t(f.sumY / n)};
    f.timer = 0;
    f.sumX = avg.x;
    f.sumY = avg.y;
    f.middle = f.end = f.last = avg;
    f.count = count;
    f.settled = 1;
}

// The last frame of a touch that ends, when it has a filter (`link`, the
// touch's word naming it): a settled one runs its curve to the end, a
// settling one reports the mean of its samples, or a released point near it
// (which is then used up, and a touch lifting for good gives up its id
// wait). The record then goes back and the link is cleared.
template <class F, class Track, class Ops, class Link>
void Finish(Link& link, EngineArena& a, Track& t, Ops& ops, const Rules& r)
{
    F* f = link ? reinterpret_cast<F*>(a.base() + OffsetOf(link)) : nullptr;
    if (!f)
        return;
    if (f->settled) {
        f->count = 0xFFF;
        Emit(*f, ops, r);
    } else {
        f->sumX += f->p0.x;
        f->sumY += f->p0.y;
        ++f->count;
        int x = f->sumX / f->count, y = f->sumY / f->count;
        if (ReleasedPoint* p = ops.Released(x, y)) {
            x = p->x;
            y = p->y;
            p->age = 0xFFFF;
            if (t.state >= 7)
                t.misses = 255;
        }
        ops.Append(x, y);
    }
    a.Give(kKeptRecords, OffsetOf(link));
    link = Link{};
}

} // namespace panel::engine::pen
