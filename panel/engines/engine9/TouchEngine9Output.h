// Stage 5 of engines 9 and 7: trails of measured positions become output
// points, through the output filter unless smoothing is off. One template
// over the engine's run, track and a small policy record E:
//
//   using Run, Track;
//   kDoubleTap            a released tap may snap to the last one
//   kFinishWithoutTrail   ending touches finish without a trail too
//   kRingCrosses          the overlay marks the ring samples
//   StartFilter(t)        the engine's own filter fields at the start
//   NoteClass(t, cls)     the class byte of the sample fed
//   FillLeash(r, t, n, duration), FullLeash(r, t, speed): after a fill step
//                         and after a full-ring step
//   LeadTime(Q, a, T)     the lead time when a > T
//   EmitFiltered(r, t)
#pragma once

#include "TouchEngine9.h"

#include <algorithm>

namespace panel::engine::engine9 {

namespace output {

// Trails are short (they are consumed each frame once output starts); a
// longer one keeps its newest samples.
constexpr int kMaxSamples = 256;

// Coordinates and duration are wider here than in a TrailNode, so sums and merged times fit while
// the trail is being worked on. WriteTrail narrows them again.
struct Sample {
    int x, y;
    uint32_t duration;
    uint8_t cls;
    uint8_t repeat;
};

struct Samples {
    Sample v[kMaxSamples];
    int n = 0;
};

// Feed holds back uncertain samples at the end of a trail until later ones settle them, and the
// start and finish steps skip them where certain ones exist.
inline bool Certain(const Sample& s) { return s.cls < 0x40; }

template <class R>
int Len(const R& r, int dx, int dy)
{
    return VectorLength(dx, dy, r.pat, r.s.cosTable, r.s.angleTable);
}

// A zero divisor returns the dividend itself. The result is cut to 16 bits either way.
inline int16_t Div(int64_t a, int64_t b) { return int16_t(b ? a / b : a); }

// Copies the ring oldest first without changing it. It is walked twice, because the number of
// samples to skip is known only after counting them.
template <class R, class Track>
void ReadTrail(const R& r, const Track* t, Samples& out)
{
    out.n = 0;
    const TrailNode* newest = r.at(t->trail);
    if (!newest)
        return;
    int count = 0;
    for (const TrailNode* n = r.at(newest->next);; n = r.at(n->next)) {
        ++count;
        if (n == newest)
            break;
    }
    // A trail of 300 nodes skips its 44 oldest.
    int skip = std::max(0, count - kMaxSamples);
    for (const TrailNode* n = r.at(newest->next);; n = r.at(n->next)) {
        if (skip > 0)
            --skip;
        else
            out.v[out.n++] = {n->x, n->y, n->duration, n->classByte, n->repeat};
        if (n == newest)
            break;
    }
}

// Gives back each node of the ring from the oldest on and clears the reference, so that the next
// LinkNewest starts a new ring.
template <class R, class Track>
void FreeTrail(R& r, Track* t)
{
    TrailNode* newest = r.at(t->trail);
    if (!newest)
        return;
    Ref<TrailNode> n = newest->next;
    for (;;) {
        TrailNode* x = r.at(n);
        // The link is read before the node goes back to the pool, since its contents can't be
        // relied on afterwards.
        const Ref<TrailNode> next = x->next;
        r.a.Give(kKeptPolygons, n.off);
        if (x == newest)
            break;
        n = next;
    }
    t->trail = {};
}

// Rings name their newest node, whose next is the oldest: the node at o
// becomes the newest.
template <class R, class Node>
void LinkNewest(R& r, Ref<Node>& newest, uint32_t o)
{
    Node* n = reinterpret_cast<Node*>(r.a.base() + o);
    if (Node* last = r.at(newest)) {
        // The new node takes over the link to the oldest before the former newest is pointed at
        // it; in the other order the oldest would be lost.
        n->next = last->next;
        last->next = Ref<Node>(o);
    } else {
        // A single node links to itself, so walks that begin at newest->next end on it at once.
        n->next = Ref<Node>(o);
    }
    newest = Ref<Node>(o);
}

// Rebuilds the trail from samples [from, n) (none when empty).
template <class R, class Track>
void WriteTrail(R& r, Track* t, const Samples& s, int from)
{
    // The old nodes go back first, so their room can be used for the new ones. The samples are a
    // separate copy and survive this.
    FreeTrail(r, t);
    for (int i = from; i < s.n; ++i) {
        const uint32_t o = r.a.Take(kKeptPolygons);
        // When the pool is empty the remaining, newer samples are lost, but the ring built so far
        // is closed and can be walked.
        if (!o)
            break;
        *reinterpret_cast<TrailNode*>(r.a.base() + o) =
            TrailNode{int16_t(s.v[i].x), int16_t(s.v[i].y), uint16_t(s.v[i].duration), s.v[i].cls, s.v[i].repeat, {}};
        LinkNewest(r, t->trail, o);
    }
}

// Drops the samples before from and turns each repeated one into single samples of equal position.
// The time is shared out without loss: duration 10 with repeat 3 becomes 3, 3 and 4.
inline void Expand(Samples& s, int from)
{
    Samples out;
    for (int i = from; i < s.n; ++i) {
        Sample x = s.v[i];
        int k = std::max<int>(x.repeat, 1);
        uint32_t d = x.duration;
        // The last slot is kept free so that a sample cut short by the limit can still put its
        // whole remaining time there.
        while (k > 1 && out.n < kMaxSamples - 1) {
            const uint32_t part = d / uint32_t(k);
            out.v[out.n++] = {x.x, x.y, part, x.cls, 1};
            d -= part;
            --k;
        }
        if (out.n < kMaxSamples)
            out.v[out.n++] = {x.x, x.y, d, x.cls, 1};
    }
    s = out;
}

// Adds time and repeats but leaves the position of into alone; callers decide where the joined
// sample lies.
inline void Merge(Sample& into, const Sample& from)
{
    into.duration += from.duration;
    // The repeat stays as it is when the sum would reach 255, so the byte can't wrap round.
    if (into.repeat + from.repeat < 255)
        into.repeat = uint8_t(into.repeat + from.repeat);
}

// Smoothing of a trail before it is fed (steps i to v).
template <class R>
void Smooth(const R& r, Samples& s)
{
    // Every step needs neighbours on both sides, so shorter trails pass unchanged.
    const int n = s.n;
    if (n < 3)
        return;
    for (int axis = 0; axis < 2; ++axis) {
        // The average runs in place from new to old, so at(k + 1) is already smoothed when it is
        // used. The first and last samples keep their position.
        auto at = [&](int i) -> int& { return axis ? s.v[i].y : s.v[i].x; };
        for (int k = n - 2; k >= 1; --k)
            at(k) = (at(k + 1) + at(k) + at(k - 1)) / 3;
        // Walk from the newest: w[j] = at(n - 1 - j).
        for (int j = 2; j < n; ++j) {
            auto w = [&](int q) -> int& { return at(n - 1 - q); };
            // Each older sample is predicted from the newer ones by repeating their last step plus
            // half its change, then moved halfway to that. For w = 0, 10, 26 the prediction is 20
            // and w(2) becomes 23.
            int pred = w(j - 1) + (w(j - 1) - w(j - 2));
            if (j >= 3)
                pred += ((w(j - 1) - w(j - 2)) - (w(j - 2) - w(j - 3))) / 2;
            w(j) = (w(j) + pred) / 2;
        }
    }
    // iii: the start moves to where the running average stops leaving it.
    {
        // The average gives half its weight to the latest sample. If it comes back towards the
        // start before leaving tapDist, sample k becomes the start and takes over the older
        // samples' time. For x = 0, 20, 4 the average goes from 10 to 7, so the trail starts at 4.
        const int tap = r.s.tapDist;
        int fx = 0, fy = 0, prevLen = -1;
        for (int k = 1; k < s.n; ++k) {
            if (k == 1) {
                fx = (s.v[0].x + s.v[1].x) / 2;
                fy = (s.v[0].y + s.v[1].y) / 2;
            } else {
                fx = (fx + s.v[k].x) / 2;
                fy = (fy + s.v[k].y) / 2;
            }
            const int len = Len(r, fx - s.v[0].x, fy - s.v[0].y);
            // Once the average is beyond tapDist the movement counts as real and the start stays.
            if (len > tap)
                break;
            if (prevLen >= 0 && len < prevLen) {
                Sample m = s.v[k];
                for (int i = 0; i < k; ++i)
                    Merge(m, s.v[i]);
                s.v[k] = m;
                std::copy(s.v + k, s.v + s.n, s.v);
                s.n -= k;
                break;
            }
            prevLen = len;
        }
    }
    // iv: samples near the start join it.
    {
        // Merge doesn't move v[0], so each distance is measured from the original start. The mean
        // position is set only after the loop.
        int64_t sx = s.v[0].x, sy = s.v[0].y;
        int k = 1;
        while (k < s.n && Len(r, s.v[k].x - s.v[0].x, s.v[k].y - s.v[0].y) <= r.s.nearDist) {
            sx += s.v[k].x;
            sy += s.v[k].y;
            Merge(s.v[0], s.v[k]);
            ++k;
        }
        if (k > 1) {
            s.v[0].x = int(sx / k);
            s.v[0].y = int(sy / k);
            std::copy(s.v + k, s.v + s.n, s.v + 1);
            s.n -= k - 1;
        }
    }
    // A last three-point average, this time from old to new. The ends stay fixed, and fewer than
    // three remaining samples are left alone.
    for (int axis = 0; axis < 2; ++axis) {
        auto at = [&](int i) -> int& { return axis ? s.v[i].y : s.v[i].x; };
        for (int k = 1; k + 1 < s.n; ++k)
            at(k) = (at(k - 1) + at(k) + at(k + 1)) / 3;
    }
}

} // namespace output

// UpdateTouches sends each touch to StartOutput, ContinueOutput or FinishOutput. Feed then passes
// samples through CheckOutlier or ConfirmHeld, InterpolateGap and FilterSample to E::EmitFiltered.
// The track carries the state between frames: ringCount is 255 before output starts, afterwards 1
// to 4, with bit 0x80 set while an outlier waits in filterX and filterY.
template <class E>
struct OutputStage {
    using Run = typename E::Run;
    using Track = typename E::Track;
    using Samples = output::Samples;
    using Sample = output::Sample;

    static void OutputPoint(Run& r, int x, int y, Track* t)
    {
        const uint32_t o = r.a.Take(kKeptVertices);
        // With no room left the point is skipped and the ring of points stays as it was.
        if (!o)
            return;
        auto* p = reinterpret_cast<OutPoint*>(r.a.base() + o);
        p->x = int16_t(x);
        p->y = int16_t(y);
        output::LinkNewest(r, t->points, o);
        if (r.detail() >= 2)
            r.ov->AppendTrailPoint(x, y);
    }

    static void UpdateTouches(Run& r)
    {
        auto& s = r.s;
        for (Track* t = r.at(s.touches); t; t = r.at(t->next)) {
            // The newest point before this frame is remembered, so that the points added below can
            // be told from older ones.
            const Ref<OutPoint> noted = t->points;
            if (r.detail() >= 2)
                r.ov->FindTouchItem(t, t->id, t->state);
            if (s.smoothSteps) {
                if (!E::kFinishWithoutTrail && !t->trail) {
                    // left alone in every state
                } else if (t->state == 3 && t->trail) {
                    if (t->ringCount == 255)
                        StartOutput(r, t);
                    else
                        ContinueOutput(r, t);
                } else if (t->state == 4 || t->state == 7) {
                    // This runs without a trail too if the policy allows it, because a full ring
                    // still owes its closing points.
                    FinishOutput(r, t);
                } else if (t->state != 0) {
                    // Other states discard their samples. State 0 is the exception and keeps its
                    // trail for a later frame.
                    output::FreeTrail(r, t);
                }
            } else if (t->trail) {
                // Without smoothing, the measured positions go out unchanged in state 3; every
                // other nonzero state just drops them.
                if (t->state == 3) {
                    Samples samples;
                    output::ReadTrail(r, t, samples);
                    for (int i = 0; i < samples.n; ++i)
                        OutputPoint(r, samples.v[i].x, samples.v[i].y, t);
                }
                if (t->state != 0)
                    output::FreeTrail(r, t);
            }
            // The host reads this frame's points from offers to points; a
            // frame that added none names none.
            if (t->points && t->state >= 3 && t->points != noted) {
                // The first new point follows the one noted. If there was none before, it is the
                // oldest of the ring, which the newest links to.
                const OutPoint* n = noted ? r.at(r.at(noted)->next) : r.at(r.at(t->points)->next);
                t->offers = r.ref(n).off;
            } else {
                t->offers = 0;
            }
        }
        DrawTracks(r);
    }

    static void StartFilter(Run& r, Track* t, int x, int y)
    {
        // Leaving 255 marks the output as started, so later frames go to ContinueOutput. Ring,
        // filter, target and output share one position, so the filter starts at rest.
        t->ringCount = 1;
        t->ringIndex = 0;
        t->avgTime = 0;
        t->stepLength = 0;
        // The first real step has no predecessor, so the frame interval serves as its previous
        // duration.
        t->lastTime = r.s.frameInterval;
        t->ringX[0] = t->outX = t->targetX = t->filterX = int16_t(x);
        t->ringY[0] = t->outY = t->targetY = t->filterY = int16_t(y);
        E::StartFilter(t);
        OutputPoint(r, x, y, t);
    }

    // Feeds samples [from, n) as ContinueOutput does; returns the first not fed.
    static int Feed(Run& r, Track* t, Samples& s, int from)
    {
        using output::Certain;
        int i = from;
        auto restDuration = [&](int k) {
            uint32_t d = 0;
            for (int q = k; q < s.n; ++q)
                d += s.v[q].duration;
            return d;
        };
        // One pass feeds one repeat, so this bounds the work per call. What is left goes back to
        // the trail.
        int guard = 0;
        while (i < s.n && ++guard < 4096) {
            Sample& N = s.v[i];
            // N decides about the held outlier and is then fed itself. If it doesn't confirm the
            // outlier and more than 32 time units remain, the held position is softened instead:
            // ring 0, N 30 and held 90 give 40.
            if (t->ringCount & 0x80) {
                if (!ConfirmHeld(r, t, N.x, N.y, N.duration)) {
                    // Too little follows to decide, so the flag stays set and N is returned to be
                    // tried again next frame.
                    if (restDuration(i) <= 32)
                        return i;
                    t->ringCount &= 0x7F;
                    const int ri = t->ringIndex;
                    t->filterX = int16_t((t->ringX[ri] + N.x + t->filterX) / 3);
                    t->filterY = int16_t((t->ringY[ri] + N.y + t->filterY) / 3);
                    InterpolateGap(r, t);
                }
            }
            if (N.repeat <= 1) {
                if (!Certain(N)) {
                    bool onlyUncertain = true;
                    for (int q = i + 1; q < s.n; ++q)
                        onlyUncertain = onlyUncertain && !Certain(s.v[q]);
                    // An uncertain sample waits if it is the last one, or if only uncertain ones
                    // covering at most 32 time units follow.
                    if (i == s.n - 1 || (onlyUncertain && restDuration(i + 1) <= 32))
                        return i;
                }
                CheckOutlier(r, t, N.x, N.y, N.duration, N.cls);
                ++i;
            } else {
                // A repeated sample is fed one share at a time. Duration and repeat are reduced in
                // s itself, so a return midway leaves exactly the unfed rest for WriteTrail: 30
                // with repeat 3 feeds 10 and keeps 20 with repeat 2.
                const uint32_t part = N.duration / N.repeat;
                if (!Certain(N)) {
                    bool certainAfter = false;
                    for (int q = i + 1; q < s.n; ++q)
                        certainAfter = certainAfter || Certain(s.v[q]);
                    if (!certainAfter && N.duration - part + restDuration(i + 1) <= 32)
                        return i;
                }
                CheckOutlier(r, t, N.x, N.y, part, N.cls);
                N.duration -= part;
                --N.repeat;
            }
        }
        return i;
    }

    static void StartOutput(Run& r, Track* t)
    {
        using output::Certain;
        using output::Len;
        const auto& s = r.s;
        Samples sm;
        output::ReadTrail(r, t, sm);
        uint32_t n = 0, T = 0;
        for (int i = 0; i < sm.n; ++i) {
            n += sm.v[i].repeat;
            T += sm.v[i].duration;
        }
        // The trail is left in place on this return and grows until it has more than 3 repeats and
        // more than 32 time units.
        if (n <= 3 || T <= 32)
            return;
        // Uncertain samples at the start are passed over, unless there is no certain one or just a
        // single sample.
        int s0 = 0;
        while (s0 < sm.n && !Certain(sm.v[s0]))
            ++s0;
        if (s0 == sm.n || sm.n == 1)
            s0 = 0;
        const Sample& newest = sm.v[sm.n - 1];
        const int dist = Len(r, newest.x - sm.v[s0].x, newest.y - sm.v[s0].y);
        int lim = s.tapDist;
        // A short trail must move further to count as a stroke: at T = 40 the limit is one and a
        // half times tapDist.
        if (T < 80)
            lim += int(s.tapDist) * int(80 - T) / 80;
        // A touch that hasn't left the limit starts after 100 time units, at the mean of its
        // samples weighted by repeat. The whole trail is used up by that one point.
        if (dist <= lim) {
            if (T < 100)
                return;
            bool anyCertain = false;
            for (int i = s0; i < sm.n; ++i)
                anyCertain = anyCertain || Certain(sm.v[i]);
            int64_t sx = 0, sy = 0, w = 0;
            for (int i = s0; i < sm.n; ++i) {
                if (anyCertain && !Certain(sm.v[i]))
                    continue;
                sx += int64_t(sm.v[i].x) * sm.v[i].repeat;
                sy += int64_t(sm.v[i].y) * sm.v[i].repeat;
                w += sm.v[i].repeat;
            }
            output::FreeTrail(r, t);
            // Repeats may add up to zero, hence the lower bound on the divisor.
            StartFilter(r, t, int(sx / std::max<int64_t>(w, 1)), int(sy / std::max<int64_t>(w, 1)));
            return;
        }
        output::Expand(sm, s0);
        // Look for a jump, from the newest sample back.
        if (sm.n >= 3) {
            // A is the newest of three neighbours. A jump shows as a large change m between their
            // two steps while one step is below a ninth of it. Positions 100, 98, 0 from new to
            // old give m = 96 and g = 2, so C goes; 100, 0, 2 give m = 102 with the small step on
            // the older side, so B goes.
            int A = sm.n - 1, B = sm.n - 2, C = sm.n - 3;
            int g = Len(r, sm.v[B].x - sm.v[A].x, sm.v[B].y - sm.v[A].y);
            const int td2 = s.tapDist2;
            while (C >= 0) {
                const int s1x = sm.v[B].x - sm.v[A].x, s1y = sm.v[B].y - sm.v[A].y;
                const int s2x = sm.v[C].x - sm.v[B].x, s2y = sm.v[C].y - sm.v[B].y;
                const int m = Len(r, s2x - s1x, s2y - s1y);
                int drop = -1;
                if (m > td2) {
                    // Class 0 needs twice as large a change before it is dropped.
                    if (g < m / 9 && (sm.v[C].cls != 0 || m / 2 > td2)) {
                        drop = C;
                    } else {
                        g = Len(r, s2x, s2y);
                        if (g < m / 9 && (sm.v[B].cls != 0 || m / 2 > td2))
                            drop = B;
                    }
                }
                if (drop >= 0) {
                    // The dropped sample and everything older go, so the stroke starts after the
                    // jump.
                    std::copy(sm.v + drop + 1, sm.v + sm.n, sm.v);
                    sm.n -= drop + 1;
                    break;
                }
                g = Len(r, s2x, s2y);
                A = B;
                B = C;
                --C;
            }
        }
        if (sm.n >= 3)
            output::Smooth(r, sm);
        if (sm.n == 0) {
            output::FreeTrail(r, t);
            return;
        }
        StartFilter(r, t, sm.v[0].x, sm.v[0].y);
        // Sample 0 has already opened the filter, so feeding begins at 1. Samples held back become
        // the start of the next frame's trail.
        const int fed = Feed(r, t, sm, 1);
        output::WriteTrail(r, t, sm, fed);
    }

    static void ContinueOutput(Run& r, Track* t)
    {
        Samples sm;
        output::ReadTrail(r, t, sm);
        const int fed = Feed(r, t, sm, 0);
        output::WriteTrail(r, t, sm, fed);
    }

    static void FinishOutput(Run& r, Track* t)
    {
        using output::Certain;
        using output::Len;
        const auto& s = r.s;
        // The touch ended before output began, so the whole line, a tap or a short stroke, is made
        // here.
        if (t->ringCount == 255) {
            Samples sm;
            output::ReadTrail(r, t, sm);
            uint32_t T = 0;
            for (int i = 0; i < sm.n; ++i)
                T += sm.v[i].duration;
            if (sm.n > 1) {
                int k = 0;
                while (k < sm.n && !Certain(sm.v[k]))
                    ++k;
                if (k < sm.n) {
                    std::copy(sm.v + k, sm.v + sm.n, sm.v);
                    sm.n -= k;
                }
            }
            output::Expand(sm, 0);
            {
                // Uncertain samples are cut from the end as well, unless nothing would remain.
                int k = sm.n;
                while (k > 0 && !Certain(sm.v[k - 1]))
                    --k;
                if (k > 0)
                    sm.n = k;
            }
            if (sm.n > 0) {
                int lim = s.tapDist;
                // The limit widens as the touch gets shorter: at T = 50 it is one and a half times
                // tapDist.
                if (T < 100)
                    lim += int(s.tapDist) * int(100 - T) / 100;
                const Sample& o = sm.v[0];
                const Sample& nw = sm.v[sm.n - 1];
                if (Len(r, nw.x - o.x, nw.y - o.y) <= lim) {
                    int64_t sx = 0, sy = 0;
                    for (int i = 0; i < sm.n; ++i) {
                        sx += sm.v[i].x;
                        sy += sm.v[i].y;
                    }
                    // After Expand each repeat is a sample of its own, so the plain mean is
                    // already weighted.
                    int x = int(sx / sm.n), y = int(sy / sm.n);
                    if constexpr (E::kDoubleTap) {
                        const int64_t dx = x - s.tapX, dy = y - s.tapY;
                        // While tapHold is set, a tap inside the radius takes the exact position
                        // of the last one, so both land on the same point.
                        if (s.tapHold != 0 && dx * dx + dy * dy < int64_t(s.doubleTapRadiusSq)) {
                            x = s.tapX;
                            y = s.tapY;
                        }
                    }
                    StartFilter(r, t, x, y);
                } else {
                    output::Smooth(r, sm);
                    StartFilter(r, t, sm.v[0].x, sm.v[0].y);
                    Feed(r, t, sm, 1);
                }
            }
            output::FreeTrail(r, t);
        }
        // The low four bits match a full ring with or without a held outlier, but not 255. The
        // filter is set to the newest ring position, which discards a waiting outlier and lets the
        // line close there.
        if ((t->ringCount & 0x0F) == 4) {
            t->filterX = t->ringX[t->ringIndex];
            t->filterY = t->ringY[t->ringIndex];
            t->stepTime = t->lastTime;
            E::EmitFiltered(r, t);
        }
    }

    static void CheckOutlier(Run& r, Track* t, int x, int y, uint32_t duration, uint8_t cls)
    {
        const auto& s = r.s;
        // The sample is stored before the test, because if it is held, ConfirmHeld and Feed read
        // it from here.
        t->filterX = int16_t(x);
        t->filterY = int16_t(y);
        t->stepTime = uint8_t(duration);
        E::NoteClass(t, cls);
        const int i = t->ringIndex;
        const int dx = x - t->ringX[i], dy = y - t->ringY[i];
        const int n = t->ringCount & 0x7F;
        // The low byte of a duration can be 0.
        const int st = std::max<int>(t->stepTime, 1);
        if (n >= 2) {
            // In a ring of four, adding 3 steps back by one slot.
            const int j = (i + 3) & 3;
            const int px = t->ringX[i] - t->ringX[j], py = t->ringY[i] - t->ringY[j];
            // The new step is scaled to the duration of the last one before they are compared. A
            // last step of 10 in 8 units and a new one of 80 in 16 give ex = 10 - 40 = -30. With
            // e2 = 900 and p2 = 100 < 225, the sample is held if filterRadiusSq is below 900.
            const int64_t ex = px - int64_t(dx) * t->lastTime / st, ey = py - int64_t(dy) * t->lastTime / st;
            const int64_t e2 = ex * ex + ey * ey, p2 = int64_t(px) * px + int64_t(py) * py;
            if (e2 > int64_t(s.filterRadiusSq) && p2 < e2 / 4) {
                t->ringCount |= 0x80;
                return;
            }
        } else if (n == 1) {
            // With one ring sample there is no earlier step to compare, so the distance alone
            // decides.
            if ((int64_t(dx) * dx + int64_t(dy) * dy) / 2 > int64_t(s.filterRadiusSq)) {
                t->ringCount |= 0x80;
                return;
            }
        }
        InterpolateGap(r, t);
    }

    static bool ConfirmHeld(Run& r, Track* t, int x, int y, uint32_t duration)
    {
        const auto& s = r.s;
        const int hx = t->filterX, hy = t->filterY;
        const int64_t h = std::max<int>(t->stepTime, 1), l = t->lastTime, b = std::max<uint32_t>(duration, 1);
        const int i = t->ringIndex;
        // Compares the step after the held sample with the step to it, both scaled to lastTime.
        // With equal times, ring 0, held 60 and new 120 give fx = 0 and confirm it; a return to 0
        // gives fx = -120 against ex = -60, which speaks for an outlier.
        const int64_t ex = (x - hx) * l / b, ey = (y - hy) * l / b;
        const int64_t fx = ex - l * (hx - t->ringX[i]) / h, fy = ey - l * (hy - t->ringY[i]) / h;
        const int64_t f2 = fx * fx + fy * fy, e2 = ex * ex + ey * ey;
        if (f2 < int64_t(s.filterRadiusSq) || f2 < 2 * e2 / 3) {
            t->ringCount &= 0x7F;
            t->filterX = int16_t((x + hx + t->ringX[i]) / 3);
            t->filterY = int16_t((y + hy + t->ringY[i]) / 3);
            InterpolateGap(r, t);
            return true;
        }
        return false;
    }

    static void InterpolateGap(Run& r, Track* t)
    {
        const auto& s = r.s;
        // Position and times are copied first, since FilterSample overwrites filterX, filterY,
        // lastTime and the ring during the loop.
        const int sx = t->filterX, sy = t->filterY;
        const int tt = std::max<int>(t->stepTime, 1);
        const int l = std::max<int>(t->lastTime, 1);
        const int a = 3 * l / 2;
        const int i = t->ringIndex;
        const int n = t->ringCount & 0x7F;
        // A gap is filled if it lasts over one and a half times the last interval and also covers
        // more than the usual step and nearDist. Otherwise the sample goes straight to the filter.
        if (tt > a && n > 2) {
            const int c = output::Len(r, sx - t->ringX[i], sy - t->ringY[i]);
            if (c > 3 * t->stepLength / 2 && c > int(s.nearDist)) {
                const int rx = t->ringX[i], ry = t->ringY[i];
                const int j = (i + 3) & 3;
                const int64_t Dx = sx - rx, Dy = sy - ry;
                // Velocity and acceleration are scaled by 32 per time unit to keep fractions in
                // integer arithmetic.
                const int64_t vx = int64_t(rx - t->ringX[j]) * 32 / l, vy = int64_t(ry - t->ringY[j]) * 32 / l;
                const int64_t ax = ((Dx * 32 / tt - vx) * 32) / tt, ay = ((Dy * 32 / tt - vy) * 32) / tt;
                t->stepTime = uint8_t(l);
                int lo = 0, m = 0;
                for (int guard = 0; guard < 64; ++guard) {
                    m = lo + l;
                    // The last stretch is split in two so that no tiny step remains. For l = 8 and
                    // tt = 30 the points lie at 8, 16 and 23, and the real sample follows after 7
                    // more units.
                    if (a + m > tt) {
                        t->stepTime = uint8_t((tt - lo) / 2);
                        m = (tt + lo) / 2;
                    }
                    // The mean of a straight path to the sample and a path that starts with the
                    // old velocity and accelerates.
                    t->filterX = int16_t(rx + ((ax * m / 32) * m / 64 + m * Dx / tt + m * vx / 32) / 2);
                    t->filterY = int16_t(ry + ((ay * m / 32) * m / 64 + m * Dy / tt + m * vy / 32) / 2);
                    FilterSample(r, t);
                    if (a + m >= tt)
                        break;
                    lo = m;
                }
                t->stepTime = uint8_t(tt - m);
                t->filterX = int16_t(sx);
                t->filterY = int16_t(sy);
            }
        }
        FilterSample(r, t);
    }

    static void FilterSample(Run& r, Track* t)
    {
        const auto& s = r.s;
        int sx = t->filterX, sy = t->filterY;
        const int tt = t->stepTime;
        const int n = t->ringCount & 0x7F;
        const int i = t->ringIndex;
        if (r.detail() == 4)
            TouchEngine9::DrawPointCross(sx, sy, r.ov);
        // Until the ring has four samples, each new one is pulled halfway back to the newest: from
        // 0, a sample at 40 is stored as 20. Slots fill in order, so the old count is the next
        // index.
        if (n < 4) {
            const int dx = t->ringX[i] - sx, dy = t->ringY[i] - sy;
            const int len = output::Len(r, dx, dy);
            t->stepLength = int16_t(n == 1 ? len : (len + t->stepLength) >> 1);
            t->lastTime = uint8_t(tt);
            sx += dx / 2;
            sy += dy / 2;
            t->ringIndex = uint8_t(n);
            t->ringX[n] = int16_t(sx);
            t->ringY[n] = int16_t(sy);
            t->ringCount = uint8_t(n + 1);
            t->filterX = int16_t(sx);
            t->filterY = int16_t(sy);
            E::FillLeash(r, t, n, tt);
            E::EmitFiltered(r, t);
            return;
        }
        // i is the newest slot, i3 the one before, then i2, and i1 is the oldest.
        const int i1 = (i + 1) & 3, i2 = (i + 2) & 3, i3 = (i + 3) & 3;
        int sNew[2];
        int d[2];
        for (int axis = 0; axis < 2; ++axis) {
            int16_t* x = axis ? t->ringY : t->ringX;
            int sv = axis ? sy : sx;
            // The newest stored sample is corrected now that its successor is known. For 0, 10,
            // 20, 30 and a new 40, x[i] is 30 and sv 42; P is 30 and R 31, so x[i] stays 30 and
            // the next step d is 12.
            x[i] = int16_t(((x[i] - x[i2]) / 2 + 2 * x[i3] + sv) / 3);
            sv += (x[i] - x[i3]) / 4;
            const int A = (x[i1] + x[i2]) / 2;
            const int P = A + (x[i3] - A) * 5 / 3;
            const int B = (x[i3] + x[i2]) / 2;
            const int R = B + (sv - B) * 3 / 5;
            x[i] = int16_t(2 * (x[i] + 2 * (P + R)) / 10);
            sNew[axis] = sv;
            d[axis] = sv - x[i];
        }
        t->stepLength = int16_t((output::Len(r, d[0], d[1]) + t->stepLength) >> 1);
        const int T = std::max(1, (t->lastTime + tt) / 2);
        const int speed = t->stepLength * 32 / T;
        t->lastTime = uint8_t(tt);
        E::FullLeash(r, t, speed);
        const int a = t->avgTime;
        const int fast = int(s.fastSpeed);
        const int u = speed - int(s.slowSpeed);
        int Q;
        // The lead grows with speed up to slowSpeed + fast and falls again beyond it. With fast =
        // 40, T = 10 and a = 6, both u = 20 and u = 60 give Q = 5. Outside that range it halves
        // with each sample.
        if (t->classBits < 0x10 && fast > 0 && u >= 1 && u <= 2 * fast - 1)
            Q = u <= fast ? (a + u * T / fast) >> 1 : (a + (2 * fast - u) * T / fast) >> 1;
        else
            Q = a / 2;
        if (a > T)
            Q = E::LeadTime(Q, a, T);
        t->avgTime = uint8_t(Q);
        const int L = Q + tt / 2;
        for (int axis = 0; axis < 2; ++axis) {
            const int16_t* x = axis ? t->ringY : t->ringX;
            int16_t& f = axis ? t->filterY : t->filterX;
            if (L > 0) {
                const int64_t v = x[i] - x[i3];
                const int64_t dv = d[axis] - v;
                // Extrapolates from the newest ring sample by L, using the last step and half its
                // change. With x[i] = 30, v = 10, dv = 2 and L = T = 10 the result is 30 + 1 + 10
                // = 41.
                f = int16_t(x[i] + (((dv * L) / T * L) / T) / 2 + (L * v) / T);
            } else {
                f = x[i];
            }
        }
        E::EmitFiltered(r, t);
        // The oldest slot was still needed for A above, so the new sample replaces it only now and
        // becomes the newest.
        t->ringX[i1] = int16_t(sNew[0]);
        t->ringY[i1] = int16_t(sNew[1]);
        t->ringIndex = uint8_t(i1);
    }

    // Crosses are pairs of relative-segment items of the overlay.
    static void DrawTracks(Run& r)
    {
        DebugOverlay* ov = r.ov;
        // The overlay pointer is used only past this check.
        if (r.detail() < 2)
            return;
        auto cross = [&](int x, int y, int size, uint32_t colour) {
            ov->AppendMarker(x, y, -size, 0, size, 0, colour);
            ov->AppendMarker(x, y, 0, -size, 0, size, colour);
        };
        for (Track* t = r.at(r.s.touches); t; t = r.at(t->next)) {
            if constexpr (E::kRingCrosses) {
                // The range leaves out touches whose output hasn't started (255) and those with a
                // held outlier.
                if (t->ringCount >= 1 && t->ringCount <= 4)
                    for (int k = 0; k < t->ringCount; ++k)
                        cross(t->ringX[k], t->ringY[k], 8, 0xFF0FF0FFu);
            }
            if (const auto* p = r.at(t->partner))
                cross(p->partnerPredictX, p->partnerPredictY, 7, 0xAF00FFFFu);
            cross(t->predictX, t->predictY, 7, 0xAFFF0000u);
            cross(t->baseX, t->baseY, 9, 0xAFFFFFFFu);
        }
    }
};

} // namespace panel::engine::engine9
