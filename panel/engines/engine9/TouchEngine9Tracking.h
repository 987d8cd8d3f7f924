// Stage 4 of engines 9 and 7 over the engine's own records. Each template
// takes the engine's Run, TouchTrack and Partner types; where a whole step
// differs the template calls the engine's own function through a small
// traits struct E:
//   E::Run, E::Track, E::Partner
//   E::MatchTouch(Run&, const CandidateView&, Track*)
//   E::NewTouch(Run&, const CandidateView&)      a touch made in stage 4
//   E::SetPartnerPoint(Partner&, const CandidatePoint&), E::PartnerPoint(const Partner&)
//   E::kPointOffset                               where the partner's point sits
#pragma once

#include "TouchEngine9.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

namespace panel::engine::engine9 {

using CandidateView = TouchEngine9::CandidateView;

// Elapsed milliseconds as a divisor: a zero time counts as 1 ms.
inline int32_t Elapsed(int32_t ms) { return std::max<int32_t>(ms, 1); }

// What matching reads of a candidate of this frame.
template <class RunT>
CandidateView ViewOf(const RunT& r, const Candidate* c)
{
    CandidateView v{};
    v.bytes[0] = c->misses;
    v.bytes[1] = c->strongCount;
    v.bytes[2] = c->exclusiveCount;
    v.bytes[3] = c->touchCount;
    v.polygon = r.at(c->polygon);
    v.point = PointOf(r.a, c);
    return v;
}

// A temporary candidate that is the touch itself at (x, y) with polygon p.
template <class Track>
CandidateView ViewOfTouch(const Track* t, Polygon* p, int x, int y)
{
    CandidateView v{};
    v.bytes[0] = t->classBits;
    v.bytes[1] = t->strongCount;
    v.bytes[2] = t->exclusiveCount;
    v.bytes[3] = t->candidateCount;
    v.polygon = p;
    v.point = {int16_t(x), int16_t(y), t->width, t->height, t->area};
    return v;
}

template <class RunT, class Track>
void RecordTrackPointT(RunT& r, Track* t)
{
    TrailNode* newest = r.at(t->trail);
    if (newest && newest->x == t->baseX && newest->y == t->baseY && newest->repeat < 255) {
        newest->duration = uint16_t(newest->duration + t->sinceUpdate);
        ++newest->repeat;
    } else if (const uint32_t o = r.a.Take(kKeptPolygons)) {
        auto* n = reinterpret_cast<TrailNode*>(r.a.base() + o);
        *n = TrailNode{t->baseX, t->baseY, t->sinceUpdate, t->classBits, 1, {}};
        if (newest) {
            n->next = newest->next;
            newest->next = Ref<TrailNode>(o);
        } else {
            n->next = Ref<TrailNode>(o);
        }
        t->trail = Ref<TrailNode>(o);
    } else {
        return;
    }
    if (r.detail() >= 2) {
        r.ov->FindTouchItem(t, t->id, t->state);
        r.ov->AppendTrailSample(t->baseX, t->baseY, t->sinceUpdate);
    }
}

// A touch from a candidate, at the front of the touch list; none when the
// arena is short.
template <class RunT, class Track>
Track* NewTouchT(RunT& r, const CandidateView& c)
{
    const uint32_t o = r.a.Take(kKeptRecords);
    if (!o)
        return nullptr;
    auto* t = reinterpret_cast<Track*>(r.a.base() + o);
    *t = Track{};
    t->classBits = c.bytes[0];
    t->strongCount = c.bytes[1];
    t->exclusiveCount = c.bytes[2];
    t->candidateCount = c.bytes[3];
    t->startX = t->prevX = t->baseX = t->predictX = c.point.x;
    t->startY = t->prevY = t->baseY = t->predictY = c.point.y;
    t->width = c.point.width;
    t->height = c.point.height;
    t->area = c.point.area;
    Polygon* kept = KeepPolygon(c.polygon, r.a);
    if (!kept) {
        r.a.Give(kKeptRecords, o);
        return nullptr;
    }
    t->polygon = r.ref(kept);
    t->ringCount = 255;
    t->links = decltype(t->links)(1);  // has a candidate this frame
    t->next = r.s.touches;
    r.s.touches = Ref<Track>(o);
    RecordTrackPointT(r, t);
    return t;
}

// n / d (d > 0) rounded to the nearest, halves away from zero: no side
// gains from the rounding.
inline int64_t RoundedQuotient(int64_t n, int64_t d)
{
    return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}

// point = (d·point + k·prediction) / (d + k), d its squared distance from the
// prediction; 64-bit, as the products pass 32 bits. Worked as the point
// moved by its rounded share of the way: truncating the absolute sum pulled
// every blended point toward the origin by up to a unit, and a touch whose
// point comes from its own position (a shared candidate) drifted with it.
template <class Track>
void BlendTowardPrediction(int16_t& x, int16_t& y, const Track* t, int64_t k)
{
    const int64_t d = Sq64(x - t->predictX) + Sq64(y - t->predictY);
    if (d + k == 0)
        return;
    x = int16_t(x + RoundedQuotient(k * (t->predictX - x), d + k));
    y = int16_t(y + RoundedQuotient(k * (t->predictY - y), d + k));
}

// The touch takes the candidate's class and shadow counts and steps to (x, y).
template <class Track>
void StepTo(Track* t, const CandidateView& c, int16_t x, int16_t y)
{
    t->classBits = c.bytes[0];
    t->strongCount = c.bytes[1];
    t->exclusiveCount = c.bytes[2];
    t->prevX = t->baseX;
    t->prevY = t->baseY;
    t->baseX = x;
    t->baseY = y;
}

// The move-away test: far enough from its start, the touch starts anew there.
template <class Track>
bool MovedAway(const Track* t, uint32_t moveRadiusSq)
{
    return uint32_t(DistSq(t->baseX, t->baseY, t->startX, t->startY)) > moveRadiusSq;
}

// Size, area and outline from the candidate; a polygon that cannot be kept is
// replaced by the old one moved by the last step.
template <class RunT, class Track>
void TakeShape(RunT& r, const CandidateView& c, Track* t)
{
    t->width = int16_t((t->width + c.point.width) / 2);
    t->height = int16_t((t->height + c.point.height) / 2);
    t->area = uint32_t((uint64_t(t->area) + c.point.area) / 2);
    if (Polygon* kept = KeepPolygon(c.polygon, r.a)) {
        FreeKeptPolygon(r.at(t->polygon), r.a);
        t->polygon = r.ref(kept);
    } else {
        MovePolygon(r.a, r.at(t->polygon), t->baseX - t->prevX, t->baseY - t->prevY);
    }
}

// The end of an update from a candidate: the move-away test, size, outline,
// the trail point; the elapsed time starts again.
template <class RunT, class Track>
void FinishUpdate(RunT& r, const CandidateView& c, Track* t, uint32_t moveRadiusSq)
{
    if (MovedAway(t, moveRadiusSq)) {
        t->flags |= 0x8000u;
        t->startX = t->baseX;
        t->startY = t->baseY;
        t->stillTime = 0;
    }
    TakeShape(r, c, t);
    RecordTrackPointT(r, t);
    t->sinceUpdate = 0;
}

template <class RunT, class Track>
void FreePartnerT(RunT& r, Track* t)
{
    if (auto* p = r.at(t->partner)) {
        FreeKeptPolygon(r.at(p->polygon), r.a);
        r.a.Give(kKeptRecords, t->partner.off);
    }
    t->partner = {};
}

// A partner record holding candidate c as the jump hypothesis; blend moves
// its point. None when the arena is short.
template <class E, class Blend>
typename E::Partner* MakePartnerT(typename E::Run& r, const CandidateView& c, Blend&& blend)
{
    using P = typename E::Partner;
    const uint32_t o = r.a.Take(kKeptRecords);
    if (!o)
        return nullptr;
    auto* p = reinterpret_cast<P*>(r.a.base() + o);
    *p = P{};
    std::memcpy(&p->classBits, c.bytes, 4);
    Polygon* kept = KeepPolygon(c.polygon, r.a);
    if (!kept) {
        r.a.Give(kKeptRecords, o);
        return nullptr;
    }
    p->polygon = r.ref(kept);
    p->pointRef = decltype(p->pointRef)(o + uint32_t(E::kPointOffset));
    CandidatePoint pt = c.point;
    blend(pt.x, pt.y);
    E::SetPartnerPoint(*p, pt);
    p->partnerX = p->partnerPredictX = pt.x;
    p->partnerY = p->partnerPredictY = pt.y;
    return p;
}

// Between touch and partner: the touch takes the partner's hypothesis (its
// step is the caller's), and the partner goes.
template <class E>
void AdoptPartnerT(typename E::Run& r, typename E::Track* t, uint32_t moveRadiusSq)
{
    typename E::Partner* R = r.at(t->partner);
    const CandidatePoint rp = E::PartnerPoint(*R);
    if (R->polygon) {
        FreeKeptPolygon(r.at(t->polygon), r.a);
        t->polygon = R->polygon;
        R->polygon = {};
    } else {
        MovePolygon(r.a, r.at(t->polygon), rp.x - t->baseX, rp.y - t->baseY);
    }
    t->prevX = t->baseX;
    t->prevY = t->baseY;
    t->baseX = rp.x;
    t->baseY = rp.y;
    t->predictX = R->partnerPredictX;
    t->predictY = R->partnerPredictY;
    if (MovedAway(t, moveRadiusSq)) {
        t->flags |= 0x8000u;
        t->startX = t->baseX;
        t->startY = t->baseY;
    }
    t->stillTime = 0;
    const uint16_t mine = t->sinceUpdate;
    t->sinceUpdate = R->sinceUpdate;
    RecordTrackPointT(r, t);
    // Time since the partner's point, at least 1 ms.
    t->sinceUpdate = uint16_t(std::max(1, int(mine) - int(R->sinceUpdate)));
    FreePartnerT(r, t);
}

// The candidate lies with the partner: the touch jumped there. The touch
// counts a miss (and dies unless it reports); the partner becomes a new touch
// t2, which continue(t2, partner) carries on with the candidate.
template <class E, class Continue>
void JumpToPartner(typename E::Run& r, const CandidateView& c, typename E::Track* t, Continue&& carryOn)
{
    typename E::Partner* R = r.at(t->partner);
    ++t->misses;
    t->links = {};
    if (t->state < 3)
        t->state = 0xFF;
    if (Polygon* rp = r.at(R->polygon)) {
        CandidateView rv{};
        std::memcpy(rv.bytes, &R->classBits, 4);
        rv.polygon = rp;
        rv.point = E::PartnerPoint(*R);
        typename E::Track* t2 = E::NewTouch(r, rv);
        FreeKeptPolygon(rp, r.a);
        R->polygon = {};
        if (t2)
            carryOn(t2, *R);
    } else {
        E::NewTouch(r, c);
    }
    FreePartnerT(r, t);
}

// After a jump the new touch t2 takes the candidate at (x, y) that lay with
// the partner (velocity set by the caller): its bytes, its start when the old
// touch had moved away, size, outline and elapsed time, and its first point.
template <class RunT, class Track>
void ContinueJump(RunT& r, const CandidateView& c, const Track* t, Track* t2, uint16_t partnerSince, int16_t x,
                  int16_t y, uint32_t moveRadiusSq)
{
    t2->candidateCount = 0xFF;
    StepTo(t2, c, x, y);
    if (MovedAway(t, moveRadiusSq)) {
        t2->flags |= 0x8000u;
        t2->startX = x;
        t2->startY = y;
    }
    TakeShape(r, c, t2);
    t2->sinceUpdate = uint16_t(t->sinceUpdate > partnerSince ? t->sinceUpdate - partnerSince : 0);
    RecordTrackPointT(r, t2);
}

// A candidate held by several touches: each touch is matched with its share
// of the candidate, placed as the touches lie in their union box.
template <class E>
void SplitCandidateT(typename E::Run& r, Candidate* c)
{
    using Pair = PairingT<typename E::Track>;
    const EngineArena& a = r.a;
    const Ref<Pair> first(c->pairHead);
    int bx0 = INT32_MAX, by0 = INT32_MAX, bx1 = INT32_MIN, by1 = INT32_MIN;
    for (Pair* p = r.at(first); p; p = r.at(p->candidateLink)) {
        if (const Polygon* tp = a.at(r.at(p->touch)->polygon)) {
            bx0 = std::min<int>(bx0, tp->minX);
            by0 = std::min<int>(by0, tp->minY);
            bx1 = std::max<int>(bx1, tp->maxX);
            by1 = std::max<int>(by1, tp->maxY);
        }
    }
    if (bx0 > bx1)
        return;
    const Polygon& cb = *r.at(c->polygon);
    const int ccx = (cb.minX + cb.maxX) / 2, ccy = (cb.minY + cb.maxY) / 2;
    const int bcx = (bx0 + bx1) / 2, bcy = (by0 + by1) / 2;
    const int bw = bx1 - bx0, bh = by1 - by0;
    const int cw = cb.maxX - cb.minX, ch = cb.maxY - cb.minY;
    for (Pair* p = r.at(first); p; p = r.at(p->candidateLink)) {
        auto* t = r.at(p->touch);
        // A union box of zero width maps every touch to the centre.
        const int x = ccx + (bw ? (t->baseX - bcx) * cw / bw : 0);
        const int y = ccy + (bh ? (t->baseY - bcy) * ch / bh : 0);
        Polygon* copy = ClonePolygon(r.at(t->polygon), r.a);
        if (!copy)
            continue;
        MovePolygon(r.a, copy, x - t->baseX, y - t->baseY);
        E::MatchTouch(r, ViewOfTouch(t, copy, x, y), t);
        FreePolygon(copy, r.a);
    }
}

// A touch holding several candidates is matched with itself moved toward
// them (toward those with shadows of their own when there are any).
template <class E>
void MergeCandidatesT(typename E::Run& r, typename E::Track* t)
{
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (int pass = 0; pass < 2 && x0 > x1; ++pass) {
        for (auto* p = r.at(t->links); p; p = r.at(p->touchLink)) {
            const Candidate* c = r.at(p->candidate);
            if (pass == 0 && c->exclusiveCount == 0)
                continue;
            const Polygon& b = *r.at(c->polygon);
            x0 = std::min<int>(x0, b.minX);
            y0 = std::min<int>(y0, b.minY);
            x1 = std::max<int>(x1, b.maxX);
            y1 = std::max<int>(y1, b.maxY);
        }
    }
    const Polygon* tp = r.at(t->polygon);
    if (x0 > x1 || !tp)
        return;
    auto toward = [](int tmin, int tmax, int bmin, int bmax) {
        const int lo = bmin - tmin, hi = bmax - tmax;
        if (lo > 0 && hi > 0) return std::min(lo, hi);
        if (lo < 0 && hi < 0) return std::max(lo, hi);
        return 0;
    };
    const int sx = toward(tp->minX, tp->maxX, x0, x1), sy = toward(tp->minY, tp->maxY, y0, y1);
    Polygon* copy = ClonePolygon(tp, r.a);
    if (!copy)
        return;
    MovePolygon(r.a, copy, sx, sy);
    E::MatchTouch(r, ViewOfTouch(t, copy, t->baseX + sx, t->baseY + sy), t);
    FreePolygon(copy, r.a);
}

// Steps 1 and 2 of stage 4: touches with their candidates, shared candidates
// split, free candidates made into touches.
template <class E>
void MatchCandidatesT(typename E::Run& r)
{
    auto& s = r.s;
    for (auto* t = r.at(s.touches); t; t = r.at(t->next)) {
        if (t->candidateCount == 1) {
            if (Candidate* c = LinkedCandidate(r, t))
                E::MatchTouch(r, ViewOf(r, c), t);
        } else if (t->candidateCount >= 2 && t->candidateCount <= 0x7F) {
            MergeCandidatesT<E>(r, t);
        }
    }
    for (Candidate* c = r.at(s.candidates); c; c = r.at(c->next))
        if (c->touchCount >= 2 && c->touchCount <= 0x7F)
            SplitCandidateT<E>(r, c);
    for (Candidate* c = r.at(s.candidates); c; c = r.at(c->next))
        if (c->touchCount == 0)
            E::NewTouch(r, ViewOf(r, c));
}

// A touch with a candidate this frame: counters, confirmation, state.
template <class RunT, class Track>
void AdvanceTrackT(RunT& r, Track* t)
{
    const auto& s = r.s;
    t->misses = 0;
    if (t->updates < 255)
        ++t->updates;
    t->age += s.frameInterval;
    t->stillTime += s.frameInterval;
    if (!(t->flags & 1u) && t->exclusiveCount != 0) {
        bool conf;
        if (t->classBits == 0)
            conf = t->exclusiveCount > t->strongCount / 2 || t->age > 50;
        else if (t->classBits >= 0x40 && (t->classBits & 0x0F))
            conf = (t->strongCount > 3 && t->age > 80 && t->exclusiveCount > t->strongCount / 2) || t->age > 150;
        else
            conf = (t->strongCount >= 3 && t->exclusiveCount >= t->strongCount) || t->age > 50;
        if (conf)
            t->flags |= 1u;
    }
    const bool confirmed = t->flags & 1u;
    if (t->state == 0 && (confirmed || t->age > 150))
        t->state = 1;
    // Limits of −1 (none) compare as the largest unsigned value.
    if (t->state == 3 && (t->stillTime > uint32_t(s.killTime) || t->area > uint32_t(s.maxArea2) ||
                          t->area < s.minArea2))
        t->state = 4;
    if (t->state == 1 && confirmed) {
        t->state = 2;
        t->flags |= 0x4000u;
    }
}

template <class RunT>
bool NextFreeIdT(RunT& r)
{
    auto& s = r.s;
    if (!s.touchLimit)
        return false;
    for (int k = 0; k < s.touchLimit; ++k) {
        s.lastTouchId = s.lastTouchId >= s.touchLimit ? 1 : uint8_t(s.lastTouchId + 1);
        bool used = false;
        for (auto* t = r.at(s.touches); t && !used; t = r.at(t->next))
            used = t->id == s.lastTouchId;
        if (!used)
            return true;
    }
    return false;
}

// Ids for confirmed touches, oldest first. blocked(t): the touch may not get
// one this frame; took(t): it just did.
template <class RunT, class Blocked, class Took>
void AssignIdsT(RunT& r, Blocked&& blocked, Took&& took)
{
    auto& s = r.s;
    const uint32_t savedLow = r.a.low;
    for (;;) {
        decltype(r.at(s.touches)) oldest = nullptr;
        for (auto* t = r.at(s.touches); t; t = r.at(t->next))
            if (t->state == 2 && t->candidateCount != 0xFE && (!oldest || t->age > oldest->age))
                oldest = t;
        if (!oldest)
            break;
        oldest->candidateCount = 0xFE;  // looked at this frame
        if (oldest->stillTime <= uint32_t(s.killTime) && s.minArea2 <= oldest->area &&
            oldest->area <= uint32_t(s.maxArea2) && !blocked(oldest)) {
            if (!NextFreeIdT(r))
                break;
            oldest->id = s.lastTouchId;
            oldest->state = 3;
            took(oldest);
        }
    }
    for (auto* t = r.at(s.touches); t; t = r.at(t->next))
        t->candidateCount = 0xFF;
    r.a.low = savedLow;
}

} // namespace panel::engine::engine9
