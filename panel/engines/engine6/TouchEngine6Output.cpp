// TouchEngine6 output points: doubtful samples held back, a four-sample
// smoothing, a dead zone around a resting touch and quadratic curve pieces
// that catch up with the touch.
#include "TouchEngine6Group.h"

#include "TouchEngine9.h"

#include <algorithm>
#include <limits>

namespace panel::engine::engine6 {

namespace {

constexpr FreeListId kSampleList = kKeptPolygons;

// The 64-bit parameter widens coordinate differences before they are multiplied, so squared
// distances and speeds here do not overflow 32 bits.
int64_t Sq(int64_t v) { return v * v; }

int32_t Clamp32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int16_t Length(const State& s, int dx, int dy) {
    return engine9::VectorLength(dx, dy, s.pattern, s.cosTable, s.angleTable);
}

// The queue of a touch, oldest first (the list names its last node).
TouchSample* Oldest(State& s, TouchTrack& t) {
    TouchSample* last = s.arena().at(t.samples);
    return last ? s.arena().at(last->next) : nullptr;
}

// The queue is circular, so the walk ends when it comes back to the last node. A single node links
// to itself and counts as 1, and an empty queue gives 0.
int QueueLength(State& s, TouchTrack& t) {
    int n = 0;
    if (TouchSample* last = s.arena().at(t.samples))
        for (TouchSample* p = last;; ++n) {
            p = s.arena().at(p->next);
            if (p == last) {
                ++n;
                break;
            }
        }
    return n;
}

// Takes the oldest sample off the queue and gives its node back.
TouchSample PopOldest(State& s, TouchTrack& t) {
    // The queue must not be empty, because the last node is dereferenced without a check. The
    // sample is copied out before its node goes back to the free list, so callers never hold a
    // pointer into a freed node.
    EngineArena& a = s.arena();
    TouchSample* last = a.at(t.samples);
    const Ref<TouchSample> first = last->next;
    const TouchSample copy = *a.at(first);
    if (first == t.samples)
        t.samples = {};
    else
        last->next = copy.next;
    a.Give(kSampleList, first.off);
    return copy;
}

void FeedOldest(State& s, TouchTrack& t) {
    const TouchSample sample = PopOldest(s, t);
    PreFilter(s, sample, t);
}

void DropOldest(State& s, TouchTrack& t) { PopOldest(s, t); }

void DropAll(State& s, TouchTrack& t) {
    while (t.samples)
        DropOldest(s, t);
}

// The i-th sample from the oldest (0-based).
const TouchSample& SampleAt(State& s, TouchTrack& t, int i) {
    // The index must be below the queue length. The list is circular, so a larger index would wrap
    // round to the oldest samples instead of failing.
    TouchSample* p = Oldest(s, t);
    while (i-- > 0)
        p = s.arena().at(p->next);
    return *p;
}

// Index of the newest certain sample, -1 when none.
int NewestCertain(State& s, TouchTrack& t, int n) {
    int c = -1;
    TouchSample* p = Oldest(s, t);
    for (int i = 0; i < n; ++i, p = s.arena().at(p->next))
        if (!p->doubtful)
            c = i;
    return c;
}

// Runs on each pass while the touch is down. The first block picks the sample that starts the
// output, the second feeds what has become acceptable since, and both can act in the same pass
// because the first feed raises ringCount.
void ReportedRules(State& s, TouchTrack& t) {
    OutputFilter& f = t.outputFilter;
    bool fed = false;
    if (f.ringCount == 0 && t.samples) {
        const int n = QueueLength(s, t);
        if (!Oldest(s, t)->doubtful) {
            FeedOldest(s, t);
            fed = true;
        } else {
            int certain = -1;
            for (int i = 1; i < n && certain < 0; ++i)
                if (!SampleAt(s, t, i).doubtful)
                    certain = i;
            // A certain sample further back starts the output. The doubtful ones ahead of it are
            // dropped, not fed, so the track does not begin at a point that was never confirmed.
            if (certain > 0) {
                for (int i = 0; i < certain; ++i)
                    DropOldest(s, t);
                FeedOldest(s, t);
                fed = true;
            } else {
                // Only doubtful samples: they pass once they span enough time.
                const int from = n == 1 ? 0 : 1;
                // With several samples the oldest one's dt is left out, as it measures time before
                // the queue's span.
                int64_t sum = 0;
                for (int i = from; i < n; ++i)
                    sum += SampleAt(s, t, i).dt;
                if (sum >= 51) {
                    int cur = from;
                    int64_t after = sum - SampleAt(s, t, cur).dt;
                    // Skips ahead until at most 40 remains after the chosen sample. With five
                    // samples of dt 20 the sum is 80 and 60 follows index 1, so cur moves to 2,
                    // where 40 follows. Indexes 0 and 1 are dropped, 2 is fed, and 3 and 4 stay
                    // queued.
                    while (after > 40 && cur + 1 < n) {
                        ++cur;
                        after -= SampleAt(s, t, cur).dt;
                    }
                    for (int i = 0; i < cur; ++i)
                        DropOldest(s, t);
                    FeedOldest(s, t);
                    fed = true;
                }
            }
        }
    }
    if (f.ringCount != 0 && t.samples) {
        const int n = QueueLength(s, t);
        if (n == 1) {
            if (!Oldest(s, t)->doubtful) {
                FeedOldest(s, t);
                fed = true;
            }
        } else {
            const int c = NewestCertain(s, t, n);
            // T is the time covered by the doubtful tail behind the newest certain sample. It has
            // to be summed before the feeding below, which shifts the indexes.
            int64_t T = 0;
            for (int i = c < 0 ? 1 : c + 1; i < n; ++i)
                T += SampleAt(s, t, i).dt;
            // A certain sample also confirms the doubtful ones queued before it, so everything up
            // to it is fed in order.
            for (int i = 0; i <= c; ++i) {
                FeedOldest(s, t);
                fed = true;
            }
            // A doubtful tail is held back for at most 40. Three doubtful samples of dt 20 after a
            // certain one give T = 60, so the oldest is fed, T falls to 40, and the other two
            // wait.
            while (T > 40 && t.samples) {
                T -= Oldest(s, t)->dt;
                FeedOldest(s, t);
                fed = true;
            }
        }
    }
    // With no new sample, the output still moves along the current piece. At its end the step is
    // 0, but a point is still emitted and the smoothing in EmitAt draws closer to the end. Feeding
    // is excluded because StartCurve advances the piece itself.
    if (!fed && f.curvePos != 0xFFFF && f.curveLen != 0)
        AdvanceCurve(s, CatchUpStep(s, int32_t(f.curveLen) - f.curvePos), t);
}

// Settles the queue when the touch ends, as no later sample can confirm a doubtful one. Without a
// certain sample the whole queue is dropped, and the output finishes with what was fed earlier.
void ReleaseRules(State& s, TouchTrack& t) {
    const int n = QueueLength(s, t);
    if (n == 1) {
        if (!Oldest(s, t)->doubtful)
            FeedOldest(s, t);
        else
            DropOldest(s, t);
    } else if (n > 1) {
        const int c = NewestCertain(s, t, n);
        if (c >= 0) {
            for (int i = 0; i <= c; ++i)
                FeedOldest(s, t);
            const int m = n - c - 1;
            int64_t T = 0;
            for (int i = 1; i < m; ++i)
                T += SampleAt(s, t, i).dt;
            // T spans from the oldest remaining sample to the newest. Three leftovers of dt 30
            // give 60, so one is fed, T becomes 30 and the other two are dropped. The bound on cur
            // keeps a sample in the queue for the Oldest call after each feed.
            for (int cur = 0; T > 40 && cur < m - 1; ++cur) {
                FeedOldest(s, t);
                T -= Oldest(s, t)->dt;
            }
        }
    }
    DropAll(s, t);
    FinishOutput(s, t);
}

// Emits the point at `pos` along the current piece.
void EmitAt(State& s, int pos, TouchTrack& t) {
    OutputFilter& f = t.outputFilter;
    const int64_t L = f.curveLen ? f.curveLen : 1, s64 = pos;
    const int64_t ax = f.curveStartX + f.legAX * s64 / L, ay = f.curveStartY + f.legAY * s64 / L;
    const int64_t bx = f.controlX + f.legBX * s64 / L, by = f.controlY + f.legBY * s64 / L;
    f.curveX = int16_t(ax + (bx - ax) * s64 / L);
    f.curveY = int16_t(ay + (by - ay) * s64 / L);
    f.outX = int16_t((f.outX + 2 * f.curveX) / 3);
    f.outY = int16_t((f.outY + 2 * f.curveY) / 3);
    AppendOutputPoint(s, f.outX, f.outY, t);
}

// e × v / E exactly.
int32_t Weigh(int64_t e, int64_t v, int64_t E) { return E ? Clamp32(e * v / E) : 0; }

void DrawCross(DebugOverlay* o, int x, int y, uint32_t colour) {
    o->AppendMarker(int16_t(x), int16_t(y), 5, 0, -5, 0, colour);
    o->AppendMarker(int16_t(x), int16_t(y), 0, 5, 0, -5, colour);
}

} // namespace

// Chooses how far to move when r is left: at least a fifth, rounded up, and nearly all of it once
// r squared dwarfs catchUpBias. With a bias of 10000, r = 100 gives max(20, 50) = 50 and r = 10
// gives max(2, 0) = 2. Rounding up keeps a positive remainder from stalling at step 0.
int32_t CatchUpStep(const State& s, int32_t r) {
    // Wide: the cube overflows 32 bits beyond a remaining length of 1290.
    const int64_t den = Sq(r) + s.catchUpBias;
    const int64_t cube = den > 0 ? Sq(r) * r / den : 0;
    return Clamp32(std::max<int64_t>((int64_t(r) + 4) / 5, cube));
}

// The first four samples fill the ring unsmoothed. After that each call smooths the previously
// stored sample, using the new one as look-ahead, so the output runs one sample behind and the
// newest ring entry stays raw until the next call or FinishOutput.
void PreFilter(State& s, const TouchSample& sample, TouchTrack& t) {
    OutputFilter& f = t.outputFilter;
    const int x = sample.x, y = sample.y;
    if (f.ringCount <= 3) {
        const int k = f.ringCount;
        f.lastDt = sample.dt;
        f.ringX[k] = int16_t(x);
        f.ringY[k] = int16_t(y);
        f.inX = int16_t(x);
        f.inY = int16_t(y);
        f.ringCount = uint8_t(k + 1);
        f.ringIndex = uint8_t(k);
        if (k == 1)
            f.jitter = Clamp32(Sq(x - f.ringX[0]) + Sq(y - f.ringY[0]));
        else if (k >= 2)
            f.jitter = Clamp32((Sq(x - f.ringX[k - 1]) + Sq(y - f.ringY[k - 1]) + f.jitter) / 2);
        // A calm fourth sample is not passed on yet. It waits in the ring to be smoothed by the
        // next call, or is taken from there by FinishOutput.
        if (k == 3 && f.jitter <= s.jitterLimit)
            return;
        DeadZoneFilter(s, t);
        return;
    }
    // i is the newest stored sample, ia the oldest, and ic the one just before i.
    const int i = f.ringIndex, ia = (i + 1) & 3, ib = (i + 2) & 3, ic = (i + 3) & 3;
    auto smooth = [&](int16_t* ring, int raw) {
        // m1 extrapolates to slot i from the three older entries, and m2 interpolates there
        // between older entries and the new raw value. Steady motion passes unchanged: with 0, 10,
        // 20, 30 stored and 40 arriving, both are 30 and the result is (30 + 120) * 2 / 10 = 30.
        int m1 = (ring[ia] + ring[ib]) / 2;
        m1 += (ring[ic] - m1) * 5 / 3;
        int m2 = (ring[ib] + ring[ic]) / 2;
        m2 += (raw - m2) * 3 / 5;
        ring[i] = int16_t((ring[i] + 2 * (m1 + m2)) * 2 / 10);
        return int(ring[i]);
    };
    const int sx = smooth(f.ringX, x), sy = smooth(f.ringY, y);
    f.jitter = Clamp32((Sq(x - sx) + Sq(y - sy) + f.jitter) / 2);
    if (f.jitter > s.jitterLimit) {
        // A restless touch: the raw point pulls harder.
        const int64_t e = int64_t(f.jitter) - s.jitterLimit, E = int64_t(f.jitter) + s.jitterLimit;
        auto pull = [&](int sv, int raw, int r) {
            const int h = (sv + raw) / 2;
            const int g = (h - (sv + r) / 2) / 2;
            const int target = (raw + g + h) / 2;
            const int p = (sv - r) / 2;
            const int q = sv + p;
            const int32_t u = q + Weigh(e, int64_t(target) - q, E);
            const int32_t w = Weigh(e, p, E);
            return int16_t(w + sv + Weigh(e, int64_t(u) - w - sv, E));
        };
        f.inX = pull(sx, x, f.ringX[ic]);
        f.inY = pull(sy, y, f.ringY[ic]);
    } else {
        f.inX = int16_t(sx);
        f.inY = int16_t(sy);
    }
    // This comes before lastDt is replaced, because the point passed on stands for the previously
    // stored sample and the hold time must count that sample's dt. Only then does the raw sample
    // overwrite the oldest slot and become the newest.
    DeadZoneFilter(s, t);
    f.ringX[ia] = int16_t(x);
    f.ringY[ia] = int16_t(y);
    f.lastDt = sample.dt;
    f.ringIndex = uint8_t(ia);
}

// Works in two phases told apart by curvePos. While it is 0xFFFF the touch is being held: heldX
// and heldY are sums, curveLen counts the samples and curveStart is the first point. Afterwards
// held is a single position, and curveLen and curvePos describe the current piece.
void DeadZoneFilter(State& s, TouchTrack& t) {
    OutputFilter& f = t.outputFilter;
    const int64_t speed = Sq(t.velocityX) + Sq(t.velocityY);
    auto shrink = [&] {
        // A fast touch gets a smaller dead zone, eased in by averaging with the old radius. With
        // scale 40000, bias 1000 and squared speed 3000 the target is 10, so a radius of 20
        // becomes 15.
        const int64_t den = speed + s.deadSpeedBias;
        const int64_t scaled = den > 0 ? s.deadRadiusScale / den : 0;
        f.deadRadius = int16_t((scaled + f.deadRadius) / 2);
    };
    if (f.curvePos == 0xFFFF) {
        if (f.curveLen == 0) {
            f.heldX = f.curveStartX = f.inX;
            f.heldY = f.curveStartY = f.inY;
            f.deadRadius = s.deadRadiusStart;
            f.curveLen = 1;
            f.holdTime = 0;
            return;
        }
        shrink();
        if (Sq(f.curveStartX - f.inX) + Sq(f.curveStartY - f.inY) > s.holdRadiusSq) {
            // Left the hold area: the mean so far, then the point itself.
            f.heldX /= f.curveLen;
            f.heldY /= f.curveLen;
            // The first call ends the hold and emits the mean as the starting point; the second
            // opens a piece from there to the current point. The sums must be divided before the
            // first call, which reads them as a position.
            StartCurve(s, t);
            f.heldX = f.inX;
            f.heldY = f.inY;
            StartCurve(s, t);
            return;
        }
        f.heldX += f.inX;
        f.heldY += f.inY;
        f.holdTime = uint16_t(std::min<int>(f.holdTime + f.lastDt, 0xFFFF));
        ++f.curveLen;
        // A touch that stays put still gets its first point, once the hold has lasted long enough
        // or gathered enough samples. Until then nothing is emitted.
        if (f.holdTime > 100 || f.curveLen > 60) {
            f.heldX /= f.curveLen;
            f.heldY /= f.curveLen;
            StartCurve(s, t);
        }
        return;
    }
    shrink();
    const int dist = Length(s, f.heldX - f.inX, f.heldY - f.inY);
    if (f.deadRadius < dist && dist > 0) {
        // Drag the held point to the dead zone's rim.
        f.heldX = f.inX + f.deadRadius * (f.heldX - f.inX) / dist;
        f.heldY = f.inY + f.deadRadius * (f.heldY - f.inY) / dist;
        StartCurve(s, t);
    }
}

void StartCurve(State& s, TouchTrack& t) {
    OutputFilter& f = t.outputFilter;
    const int16_t hx = int16_t(f.heldX), hy = int16_t(f.heldY);
    // Ends the hold: every curve point collapses onto the held position, and curveLen changes from
    // a sample count to a length of 0, meaning no piece exists yet.
    if (f.curvePos == 0xFFFF) {
        f.legAX = f.legAY = f.legBX = f.legBY = 0;
        f.curveStartX = f.controlX = f.curveEndX = f.curveX = f.outX = hx;
        f.curveStartY = f.controlY = f.curveEndY = f.curveY = f.outY = hy;
        AppendOutputPoint(s, hx, hy, t);
        f.curvePos = f.curveLen = 0;
        return;
    }
    if (hx != f.curveEndX || hy != f.curveEndY) {
        if (f.curveLen == 0) {
            // The midpoint as control makes the first piece a straight line.
            f.controlX = int16_t((hx + f.curveStartX) / 2);
            f.controlY = int16_t((hy + f.curveStartY) / 2);
        } else {
            // Leave in the direction the old piece was travelling.
            const int64_t p = f.curvePos, L = f.curveLen;
            // The further the old piece was travelled, the more its own direction counts against
            // that of the new target. From start 0, control 50 and end 100, fully travelled, a
            // target of 200 gives 100 + (25 + 25 + 50) / 3 = 133. This must run before the start
            // and end are overwritten below.
            auto control = [&](int e0, int s0, int c0, int h) {
                return int16_t(e0 + ((e0 - s0) * p / 4 / L + (e0 - c0) * p / 2 / L + (h - e0) * (2 * L - p) / 2 / L) / 3);
            };
            f.controlX = control(f.curveEndX, f.curveStartX, f.controlX, hx);
            f.controlY = control(f.curveEndY, f.curveStartY, f.controlY, hy);
            // The new piece starts where the curve actually is, which may be short of the old end,
            // so the line has no jump.
            f.curveStartX = f.curveX;
            f.curveStartY = f.curveY;
        }
        f.curveEndX = hx;
        f.curveEndY = hy;
        f.legAX = int16_t(f.controlX - f.curveStartX);
        f.legAY = int16_t(f.controlY - f.curveStartY);
        f.legBX = int16_t(f.curveEndX - f.controlX);
        f.legBY = int16_t(f.curveEndY - f.controlY);
        f.curveLen = uint16_t(std::clamp(Length(s, f.legAX, f.legAY) + Length(s, f.legBX, f.legBY), 0, 0xFFFE));
        f.curvePos = 0;
    }
    // In state 7 the piece is only set up here, and FinishOutput then runs it to its end in one
    // go.
    if (t.state < 7 && f.curveLen != 0)
        AdvanceCurve(s, CatchUpStep(s, int32_t(f.curveLen) - f.curvePos), t);
}

void AdvanceCurve(State& s, int n, TouchTrack& t) {
    OutputFilter& f = t.outputFilter;
    const int p = f.curvePos;
    // Long steps are split so the emitted points stay closer together. With p = 0 and n = 10 they
    // fall at 3, 6 and 10; the last one uses n itself, so rounding loses no distance.
    if (n > s.stepLength) {
        EmitAt(s, p + n / 3, t);
        EmitAt(s, p + 2 * (n / 3), t);
    } else if (n > s.stepLength / 2) {
        EmitAt(s, p + n / 2, t);
    }
    EmitAt(s, p + n, t);
    // The cap keeps a real position from becoming 0xFFFF, which would put the touch back into the
    // hold phase.
    f.curvePos = uint16_t(std::min(p + n, 0xFFFE));
}

void FinishOutput(State& s, TouchTrack& t) {
    OutputFilter& f = t.outputFilter;
    if (f.ringCount == 0)
        return;
    // With a full ring the newest raw sample has not been through the smoothing, so it goes to the
    // dead zone as it is. This may itself end the hold, which is why curvePos is tested
    // afterwards.
    if (f.ringCount == 4) {
        f.inX = f.ringX[f.ringIndex];
        f.inY = f.ringY[f.ringIndex];
        DeadZoneFilter(s, t);
    }
    if (f.curvePos == 0xFFFF) {
        // Still holding, so no point was emitted yet and the mean of the held samples becomes the
        // touch's point.
        const int n = f.curveLen ? f.curveLen : 1;
        f.heldX /= n;
        f.heldY /= n;
        const int hx = f.heldX, hy = f.heldY;
        // A short tap close to the previous one lands exactly on it.
        if (s.tapDistance2 > 0 && s.tapWindow != 0 && Sq(hx - s.tapX) + Sq(hy - s.tapY) < s.tapDistance2)
            AppendOutputPoint(s, s.tapX, s.tapY, t);
        else
            AppendOutputPoint(s, hx, hy, t);
    } else if (f.curveLen != 0) {
        AdvanceCurve(s, int32_t(f.curveLen) - f.curvePos, t);
    }
}

void TrackTouches(State& s) {
    EngineArena& a = s.arena();
    DebugOverlay* o = s.overlay;
    for (Ref<TouchTrack> r = s.touches; r; r = a.at(r)->next) {
        TouchTrack& t = *a.at(r);
        if (o && o->detail >= 2)
            o->FindTouchItem(&t, t.id, t.state);
        // Read before the rules run, since they may append points. The link below is then taken
        // from the node that follows this one.
        const Ref<OutputPoint> before = t.points;
        if (s.smoothing == 0) {
            // Without smoothing the queue is still emptied, but only samples of a touch in state 3
            // become output points, doubtful or not.
            while (t.samples) {
                const TouchSample sample = PopOldest(s, t);
                if (t.state == 3)
                    AppendOutputPoint(s, sample.x, sample.y, t);
            }
        } else {
            switch (t.state) {
            case 2: DropAll(s, t); break;
            case 3: ReportedRules(s, t); break;
            case 4: case 7: ReleaseRules(s, t); break;
            default: break;
            }
        }
        t.link = 0;
        if (t.points && t.state >= 3 && t.buttonGroup == 0) {
            const OutputPoint* from = a.at(before ? before : t.points);
            t.link = from->next.off;
        }
    }
    DrawTracks(s, o);
}

void DrawTracks(State& s, DebugOverlay* o) {
    if (!o || o->detail < 2)
        return;
    EngineArena& a = s.arena();
    for (Ref<TouchTrack> r = s.touches; r; r = a.at(r)->next) {
        const TouchTrack& t = *a.at(r);
        const OutputFilter& f = t.outputFilter;
        // During the hold there is no piece to draw, as curveLen and curveStart serve the
        // averaging then.
        if (f.ringCount != 0 && f.curvePos != 0xFFFF) {
            DrawCross(o, f.curveStartX, f.curveStartY, 0xFF0000FFu);
            DrawCross(o, f.controlX, f.controlY, 0xFFFFFF00u);
            DrawCross(o, f.curveEndX, f.curveEndY, 0xFF0000FFu);
        }
        if (const PendingJump* q = a.at(t.pending))
            DrawCross(o, q->predX, q->predY, 0xFF00FFFFu);
        DrawCross(o, t.posX, t.posY, 0xFFFFFFFFu);
    }
}

} // namespace panel::engine::engine6
