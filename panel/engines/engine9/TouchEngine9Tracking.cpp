// Stage 4: matching, new touches, coasting, the touch states and ids.
#include "TouchEngine9Tracking.h"

#include <algorithm>
#include <climits>
#include <cstddef>

namespace panel::engine::engine9 {

using namespace panel::engine;

namespace {

// Engine 9 in the shared stage-4 templates.
struct Tracking9 {
    using Run = engine9::Run;
    using Track = TouchTrack;
    using Partner = PartnerTrack;
    // MakePartnerT adds this to a record's offset, so pointRef leads back into the partner record
    // itself.
    static constexpr size_t kPointOffset = offsetof(PartnerTrack, point);
    static void MatchTouch(Run& r, const CandidateView& c, Track* t) { TouchEngine9::MatchTouch(r, c, t); }
    static Track* NewTouch(Run& r, const CandidateView& c) { return TouchEngine9::NewTouch(r, c); }
    static void SetPartnerPoint(Partner& p, const CandidatePoint& pt) { p.point = pt; }
    static CandidatePoint PartnerPoint(const Partner& p) { return p.point; }
};

} // namespace

// Matching comes first because it can put new touches on the list and clear the links of a touch
// that jumped; the walk then advances or coasts each touch by its links. Ids come last, so a touch
// reaching state 2 here can get one in the same frame.
void TouchEngine9::TrackTouches(Run& r)
{
    State& s = r.s;
    MatchCandidatesT<Tracking9>(r);
    for (TouchTrack* t = r.at(s.touches); t; t = r.at(t->next)) {
        if (t->links) {
            AdvanceTrack(r, t);
        } else {
            // With no candidate the touch coasts by half its last step: from 100 to 110 it goes on
            // to 115, then 117.
            const int px = t->prevX, py = t->prevY;
            t->prevX = t->baseX;
            t->prevY = t->baseY;
            t->baseX = int16_t(t->baseX + (t->baseX - px) / 2);
            t->baseY = int16_t(t->baseY + (t->baseY - py) / 2);
            RecordTrackPoint(r, t);
            MissTrack(r, t);
        }
        t->offers = 0;
        // A new touch carries the marker 1 here, which is no pairing record, so it must not last
        // into the next matching.
        t->links = {};
        t->candidateCount = 0xFF;
    }
    s.candidates = {};
    s.groups = {};
    s.pairings = {};
    ResetClipFrame(r.clip);
    AssignIds(r);
}

TouchTrack* TouchEngine9::NewTouch(Run& r, const CandidateView& c)
{
    return NewTouchT<Run, TouchTrack>(r, c);
}

// Standing still lengthens the newest trail node, up to 255 repeats; otherwise a new node joins
// the ring, where the newest links to the oldest.
void TouchEngine9::RecordTrackPoint(Run& r, TouchTrack* t)
{
    RecordTrackPointT(r, t);
}

// Near points are pulled to the prediction, far ones hardly. With halfPitchSq 64 and a prediction
// of 100, a point at 108 on the same y has d = 64 and moves to 104.
void TouchEngine9::BlendPoint(const Run& r, int16_t& x, int16_t& y, const TouchTrack* t)
{
    BlendTowardPrediction(x, y, t, r.s.halfPitchSq);
}

namespace {

void UpdateFromCandidate(Run& r, const TouchEngine9::CandidateView& c, TouchTrack* t)
{
    const State& s = r.s;
    int16_t px = c.point.x, py = c.point.y;
    TouchEngine9::BlendPoint(r, px, py, t);
    // Measured from the raw point and before StepTo, which overwrites the base position.
    const int32_t g = DistSq(c.point.x, c.point.y, t->baseX, t->baseY);
    StepTo(t, c, px, py);
    const int64_t old = t->stepSq;
    // The smoothed squared step rises and falls at different rates: 90 with a new 300 gives 230,
    // 300 with a new 100 gives 150.
    t->stepSq = int32_t(g > old ? (old + 2 * int64_t(g)) / 3 : (old + 3 * int64_t(g)) / 4);
    const int32_t su = std::max<int32_t>(t->sinceUpdate, 1);
    const int64_t K = s.velocityKneeSq, q = t->stepSq;
    // Velocity is in 1/32 unit per ms: 10 units in 8 ms give 40. The middle formula runs from the
    // plain mean at q = 0 to (o + 2v) / 3 at q = K, so the branches meet without a step.
    auto velocity = [&](int16_t& vel, int16_t& acc, int pos, int prev) {
        const int64_t v = int64_t(pos - prev) * 32 / su;
        const int64_t o = vel;
        int64_t nv;
        if (t->updates <= 3)
            nv = (o + v) / 2;
        else if (q < K)
            nv = (K * (o + v) + q * v) / (q + 2 * K);
        else
            nv = (o + 2 * v) / 3;
        vel = Clamp16(nv);
        acc = Clamp16((nv - o) * 32 / su);
    };
    velocity(t->velocityX, t->accelX, t->baseX, t->prevX);
    velocity(t->velocityY, t->accelY, t->baseY, t->prevY);
    // Resets sinceUpdate, so the velocities have to be worked out before it.
    FinishUpdate(r, c, t, s.moveRadiusSq);
}

// The caller still has to set stepSq, velocity, acceleration and sinceUpdate.
PartnerTrack* MakePartner(Run& r, const CandidateView& c, const TouchTrack* t)
{
    return MakePartnerT<Tracking9>(r, c, [&](int16_t& x, int16_t& y) { TouchEngine9::BlendPoint(r, x, y, t); });
}

} // namespace

void TouchEngine9::MatchTouch(Run& r, const CandidateView& c, TouchTrack* t)
{
    const State& s = r.s;
    const int px = c.point.x, py = c.point.y;
    int32_t g = DistSq(px, py, t->baseX, t->baseY);
    const bool uncertain = c.bytes[0] > 0x40 && (c.bytes[0] & 0x0F);
    uint32_t lim = s.jumpRadiusSq;
    if (uncertain)
        lim /= 2;
    const int32_t fi = std::max<int32_t>(s.frameInterval, 1);
    if (PartnerTrack* R = r.at(t->partner)) {
        const int32_t m = DistSq(px, py, R->point.x, R->point.y);
        // Squared distances: with g = 800 the partner wins up to m = 100, about 2.8 times nearer.
        if (m <= g / 8) {
            // The candidate lies with the partner: the touch jumped.
            JumpToPartner<Tracking9>(r, c, t, [&](TouchTrack* t2, const PartnerTrack& R) {
                // Too far even from the partner's point, so the new touch stays there and holds
                // the candidate as its own hypothesis.
                if (uint32_t(m) > lim) {
                    if (PartnerTrack* p2 = MakePartner(r, c, t2)) {
                        t2->partner = r.ref(p2);
                        const int dx = p2->point.x - t2->baseX, dy = p2->point.y - t2->baseY;
                        p2->stepSq = int32_t(2 * int64_t(DistSq(dx, dy, 0, 0)) / 3);
                        const int64_t K = s.velocityKneeSq;
                        // Below the knee a small step counts for less: K = 100, p2's step 25 and
                        // t2's 0 leave a quarter of v.
                        auto damp = [&](int64_t v) {
                            if (p2->stepSq < K)
                                return K - t2->stepSq > p2->stepSq ? v * p2->stepSq / K : v / 2;
                            return v;
                        };
                        const int64_t vx = damp(int64_t(dx) * 32 / fi), vy = damp(int64_t(dy) * 32 / fi);
                        p2->velocityX = Clamp16(vx);
                        p2->velocityY = Clamp16(vy);
                        p2->accelX = Clamp16(vx * 32 / fi);
                        p2->accelY = Clamp16(vy * 32 / fi);
                        p2->sinceUpdate = t2->sinceUpdate;
                    }
                    return;
                }
                int16_t bx = c.point.x, by = c.point.y;
                BlendPoint(r, bx, by, t);
                auto vel = [&](int16_t& v, int16_t& a, int to, int from) {
                    const int64_t nvRaw = int64_t(to - from) * 32 / fi;
                    const int64_t o = v;
                    const int64_t nv = (o + nvRaw) / 2;
                    v = Clamp16(nv);
                    a = Clamp16((nv - o) * 32 / fi);
                };
                // t2's base is still the partner's point here; ContinueJump moves it.
                vel(t2->velocityX, t2->accelX, bx, t2->baseX);
                vel(t2->velocityY, t2->accelY, by, t2->baseY);
                ContinueJump(r, c, t, t2, R.sinceUpdate, bx, by, s.moveRadiusSq);
            });
            return;
        }
        if (g <= m / 8) {
            FreePartnerT(r, t);
        } else {
            // Between both: the touch takes the partner's hypothesis first.
            t->stepSq = R->stepSq;
            // Frees the partner, hence stepSq is copied first. It also cuts sinceUpdate to the
            // time since the partner's point, so the update below measures just the second leg.
            AdoptPartnerT<Tracking9>(r, t, s.moveRadiusSq);
        }
        UpdateFromCandidate(r, c, t);
        return;
    }
    // With stepSq 50, squared steps up to 399 pass as ordinary movement.
    if (g / 8 < t->stepSq) {
        UpdateFromCandidate(r, c, t);
        return;
    }
    uint32_t lim2 = s.jumpRadiusSq;
    if (uncertain || t->updates > 1)
        lim2 /= 2;
    if (uint32_t(g) <= lim2) {
        UpdateFromCandidate(r, c, t);
        return;
    }
    // The touch itself stays put and keeps its sinceUpdate; the next match decides between it and
    // the hypothesis. Without a free record the candidate has no effect on its position.
    PartnerTrack* p = MakePartner(r, c, t);
    if (!p)
        return;
    t->partner = r.ref(p);
    const int64_t ts = t->stepSq;
    p->stepSq = int32_t(g > ts ? (ts + 2 * int64_t(g)) / 3 : (ts + 3 * int64_t(g)) / 4);
    const int32_t su = std::max<int32_t>(t->sinceUpdate, 1);
    const int64_t K = s.velocityKneeSq, q = p->stepSq;
    auto vel = [&](int16_t& v, int16_t& a, int to, int from, int16_t tv) {
        int64_t nv = int64_t(to - from) * 32 / su;
        if (q < K)
            nv = K - ts > q ? (q * nv + (K - ts) * tv) / K : (nv + tv) / 2;
        v = Clamp16(nv);
        a = Clamp16((nv - tv) * 32 / su);
    };
    vel(p->velocityX, p->accelX, p->point.x, t->baseX, t->velocityX);
    vel(p->velocityY, p->accelY, p->point.y, t->baseY, t->velocityY);
    // Later subtracted from the touch's own time: 24 less 16 leaves 8 ms since the hypothesis.
    p->sinceUpdate = t->sinceUpdate;
}

// Touches spanning 0 to 200 on a candidate spanning 100 to 200 put a touch at 50 on 150 + (50 -
// 100) * 100 / 200 = 125.
void TouchEngine9::SplitCandidate(Run& r, Candidate* c)
{
    SplitCandidateT<Tracking9>(r, c);
}

// The outline shifts by the smaller edge gap: 10 to 20 against 14 to 30 moves by 4, and by 0 when
// the gaps differ in sign.
void TouchEngine9::MergeCandidates(Run& r, TouchTrack* t)
{
    MergeCandidatesT<Tracking9>(r, t);
}

// The state tests run in sequence, so a touch confirmed in state 0 reaches 2 in one call.
void TouchEngine9::AdvanceTrack(Run& r, TouchTrack* t)
{
    AdvanceTrackT(r, t);
}

void TouchEngine9::MissTrack(Run& r, TouchTrack* t)
{
    const State& s = r.s;
    if (t->state >= 7)
        return;
    if (t->state <= 1) {
        if (t->flags & 1u) {
            ++t->misses;
            t->state = 2;
        } else {
            t->state = 0xFF;
        }
        return;
    }
    const Polygon* p = r.at(t->polygon);
    const bool inside = p && p->minX > s.activeInnerX0 && p->maxX < s.activeInnerX1 && p->minY > s.activeInnerY0 &&
                        p->maxY < s.activeInnerY1;
    // Tested before the count goes up: well inside the active area two misses are forgiven and the
    // third ends the touch, at the edge the first does. A jump has already counted one.
    const bool survive = t->misses <= 1 && inside;
    if (t->misses < 255)
        ++t->misses;
    if (survive)
        return;
    // State 2 has no id yet and goes straight to 0xFF; 0 and 1 returned above, so their entries
    // are unused.
    static constexpr uint8_t kNext[7] = {0, 0, 0xFF, 7, 7, 8, 9};
    t->state = kNext[t->state];
}

// Searches onward from the last id, so a freed one is not reused at once; with a limit of 4, 4 is
// followed by 1.
bool TouchEngine9::NextFreeId(Run& r)
{
    return NextFreeIdT(r);
}

// Engine 9 blocks no touch. One that fails the time or area test stays in state 2 and is tried
// again next frame.
void TouchEngine9::AssignIds(Run& r)
{
    AssignIdsT(r, [](const TouchTrack*) { return false; }, [](TouchTrack*) {});
}

} // namespace panel::engine::engine9
