// Stage 4: matching, new touches, coasting, the touch states and ids.
#include "TouchEngine9.h"

#include <algorithm>
#include <climits>
#include <cstddef>

namespace panel::engine::engine9 {

using namespace panel::engine;

namespace {

void MovePolygon(EngineArena& a, Polygon* p, int dx, int dy)
{
    if (!p)
        return;
    p->minX = int16_t(p->minX + dx);
    p->maxX = int16_t(p->maxX + dx);
    p->minY = int16_t(p->minY + dy);
    p->maxY = int16_t(p->maxY + dy);
    if (PolygonVertex* d = a.at(p->vertex)) {
        PolygonVertex* v = d;
        do {
            v->x = int16_t(v->x + dx);
            v->y = int16_t(v->y + dy);
            v = a.at(v->next);
        } while (v != d);
    }
}

TouchEngine9::CandidateView ViewOf(const Run& r, const Candidate* c)
{
    TouchEngine9::CandidateView v{};
    v.bytes[0] = c->misses;
    v.bytes[1] = c->strongCount;
    v.bytes[2] = c->exclusiveCount;
    v.bytes[3] = c->touchCount;
    v.polygon = r.at(c->polygon);
    v.point = PointOf(r.a, c);
    return v;
}

} // namespace

void TouchEngine9::TrackTouches(Run& r)
{
    State& s = r.s;
    for (TouchTrack* t = r.at(s.touches); t; t = r.at(t->next)) {
        if (t->candidateCount == 1) {
            if (Candidate* c = LinkedCandidate(r, t))
                MatchTouch(r, ViewOf(r, c), t);
        } else if (t->candidateCount >= 2 && t->candidateCount <= 0x7F) {
            MergeCandidates(r, t);
        }
    }
    for (Candidate* c = r.at(s.candidates); c; c = r.at(c->next))
        if (c->touchCount >= 2 && c->touchCount <= 0x7F)
            SplitCandidate(r, c);
    for (Candidate* c = r.at(s.candidates); c; c = r.at(c->next))
        if (c->touchCount == 0)
            NewTouch(r, ViewOf(r, c));
    for (TouchTrack* t = r.at(s.touches); t; t = r.at(t->next)) {
        if (t->links) {
            AdvanceTrack(r, t);
        } else {
            const int px = t->prevX, py = t->prevY;
            t->prevX = t->baseX;
            t->prevY = t->baseY;
            t->baseX = int16_t(t->baseX + (t->baseX - px) / 2);
            t->baseY = int16_t(t->baseY + (t->baseY - py) / 2);
            RecordTrackPoint(r, t);
            MissTrack(r, t);
        }
        t->offers = 0;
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
    const uint32_t o = r.a.Take(kKeptRecords);
    if (!o)
        return nullptr;
    auto* t = reinterpret_cast<TouchTrack*>(r.a.base() + o);
    *t = TouchTrack{};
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
    t->links = Ref<Pairing>(1);  // has a candidate this frame
    t->next = r.s.touches;
    r.s.touches = Ref<TouchTrack>(o);
    RecordTrackPoint(r, t);
    return t;
}

void TouchEngine9::RecordTrackPoint(Run& r, TouchTrack* t)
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

void TouchEngine9::BlendPoint(const Run& r, int16_t& x, int16_t& y, const TouchTrack* t)
{
    const int64_t d = Sq64(x - t->predictX) + Sq64(y - t->predictY);
    const int64_t k = r.s.halfPitchSq;
    if (d + k == 0)
        return;
    x = int16_t((d * x + k * t->predictX) / (d + k));
    y = int16_t((d * y + k * t->predictY) / (d + k));
}

namespace {

void UpdateFromCandidate(Run& r, const TouchEngine9::CandidateView& c, TouchTrack* t)
{
    const State& s = r.s;
    int16_t px = c.point.x, py = c.point.y;
    TouchEngine9::BlendPoint(r, px, py, t);
    const int32_t g = DistSq(c.point.x, c.point.y, t->baseX, t->baseY);
    t->classBits = c.bytes[0];
    t->strongCount = c.bytes[1];
    t->exclusiveCount = c.bytes[2];
    t->prevX = t->baseX;
    t->prevY = t->baseY;
    t->baseX = px;
    t->baseY = py;
    const int64_t old = t->stepSq;
    t->stepSq = int32_t(g > old ? (old + 2 * int64_t(g)) / 3 : (old + 3 * int64_t(g)) / 4);
    const int32_t su = std::max<int32_t>(t->sinceUpdate, 1);
    const int64_t K = s.velocityKneeSq, q = t->stepSq;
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
    if (uint32_t(DistSq(t->baseX, t->baseY, t->startX, t->startY)) > s.moveRadiusSq) {
        t->flags |= 0x8000u;
        t->startX = t->baseX;
        t->startY = t->baseY;
        t->stillTime = 0;
    }
    t->width = int16_t((t->width + c.point.width) / 2);
    t->height = int16_t((t->height + c.point.height) / 2);
    t->area = uint32_t((uint64_t(t->area) + c.point.area) / 2);
    if (Polygon* kept = KeepPolygon(c.polygon, r.a)) {
        FreeKeptPolygon(r.at(t->polygon), r.a);
        t->polygon = r.ref(kept);
    } else {
        MovePolygon(r.a, r.at(t->polygon), t->baseX - t->prevX, t->baseY - t->prevY);
    }
    TouchEngine9::RecordTrackPoint(r, t);
    t->sinceUpdate = 0;
}

// A partner record holding candidate c as the jump hypothesis of t.
PartnerTrack* MakePartner(Run& r, const TouchEngine9::CandidateView& c, const TouchTrack* t)
{
    const uint32_t o = r.a.Take(kKeptRecords);
    if (!o)
        return nullptr;
    auto* p = reinterpret_cast<PartnerTrack*>(r.a.base() + o);
    *p = PartnerTrack{};
    std::memcpy(&p->classBits, c.bytes, 4);
    Polygon* kept = KeepPolygon(c.polygon, r.a);
    if (!kept) {
        r.a.Give(kKeptRecords, o);
        return nullptr;
    }
    p->polygon = r.ref(kept);
    p->pointRef = Ref<CandidatePoint>(o + uint32_t(offsetof(PartnerTrack, point)));
    p->point = c.point;
    TouchEngine9::BlendPoint(r, p->point.x, p->point.y, t);
    p->partnerX = p->partnerPredictX = p->point.x;
    p->partnerY = p->partnerPredictY = p->point.y;
    return p;
}

void FreePartner(Run& r, TouchTrack* t)
{
    if (PartnerTrack* p = r.at(t->partner)) {
        FreeKeptPolygon(r.at(p->polygon), r.a);
        r.a.Give(kKeptRecords, t->partner.off);
    }
    t->partner = {};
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
        if (m <= g / 8) {
            // The candidate lies with the partner: the touch jumped.
            ++t->misses;
            t->links = {};
            if (t->state < 3)
                t->state = 0xFF;
            TouchTrack* t2 = nullptr;
            if (Polygon* rp = r.at(R->polygon)) {
                CandidateView rv{};
                std::memcpy(rv.bytes, &R->classBits, 4);
                rv.polygon = rp;
                rv.point = R->point;
                t2 = NewTouch(r, rv);
                FreeKeptPolygon(rp, r.a);
                R->polygon = {};
                if (t2) {
                    if (uint32_t(m) > lim) {
                        if (PartnerTrack* p2 = MakePartner(r, c, t2)) {
                            t2->partner = r.ref(p2);
                            const int dx = p2->point.x - t2->baseX, dy = p2->point.y - t2->baseY;
                            p2->stepSq = int32_t(2 * int64_t(DistSq(dx, dy, 0, 0)) / 3);
                            const int64_t K = s.velocityKneeSq;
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
                    } else {
                        t2->candidateCount = 0xFF;
                        t2->classBits = c.bytes[0];
                        t2->strongCount = c.bytes[1];
                        t2->exclusiveCount = c.bytes[2];
                        int16_t bx = c.point.x, by = c.point.y;
                        BlendPoint(r, bx, by, t);
                        auto vel = [&](int16_t& v, int16_t& a, int to, int from) {
                            const int64_t nvRaw = int64_t(to - from) * 32 / fi;
                            const int64_t o = v;
                            const int64_t nv = (o + nvRaw) / 2;
                            v = Clamp16(nv);
                            a = Clamp16((nv - o) * 32 / fi);
                        };
                        vel(t2->velocityX, t2->accelX, bx, t2->baseX);
                        vel(t2->velocityY, t2->accelY, by, t2->baseY);
                        t2->prevX = t2->baseX;
                        t2->prevY = t2->baseY;
                        t2->baseX = bx;
                        t2->baseY = by;
                        if (uint32_t(DistSq(t->baseX, t->baseY, t->startX, t->startY)) > s.moveRadiusSq) {
                            t2->flags |= 0x8000u;
                            t2->startX = bx;
                            t2->startY = by;
                        }
                        t2->width = int16_t((t2->width + c.point.width) / 2);
                        t2->height = int16_t((t2->height + c.point.height) / 2);
                        t2->area = uint32_t((uint64_t(t2->area) + c.point.area) / 2);
                        if (Polygon* kept = KeepPolygon(c.polygon, r.a)) {
                            FreeKeptPolygon(r.at(t2->polygon), r.a);
                            t2->polygon = r.ref(kept);
                        } else {
                            MovePolygon(r.a, r.at(t2->polygon), t2->baseX - t2->prevX, t2->baseY - t2->prevY);
                        }
                        t2->sinceUpdate = uint16_t(t->sinceUpdate > R->sinceUpdate ? t->sinceUpdate - R->sinceUpdate : 0);
                        RecordTrackPoint(r, t2);
                    }
                }
            } else {
                NewTouch(r, c);
            }
            FreePartner(r, t);
            return;
        }
        if (g <= m / 8) {
            FreePartner(r, t);
        } else {
            // Between both: the touch takes the partner's hypothesis first.
            const int dx = R->point.x - t->baseX, dy = R->point.y - t->baseY;
            if (R->polygon) {
                FreeKeptPolygon(r.at(t->polygon), r.a);
                t->polygon = R->polygon;
                R->polygon = {};
            } else {
                MovePolygon(r.a, r.at(t->polygon), dx, dy);
            }
            t->stepSq = R->stepSq;
            t->prevX = t->baseX;
            t->prevY = t->baseY;
            t->baseX = R->point.x;
            t->baseY = R->point.y;
            t->predictX = R->partnerPredictX;
            t->predictY = R->partnerPredictY;
            if (uint32_t(DistSq(t->baseX, t->baseY, t->startX, t->startY)) > s.moveRadiusSq) {
                t->flags |= 0x8000u;
                t->startX = t->baseX;
                t->startY = t->baseY;
            }
            t->stillTime = 0;
            const uint16_t mine = t->sinceUpdate;
            t->sinceUpdate = R->sinceUpdate;
            RecordTrackPoint(r, t);
            // Time since the partner's point, at least 1 ms.
            t->sinceUpdate = uint16_t(std::max(1, int(mine) - int(R->sinceUpdate)));
            FreePartner(r, t);
        }
        UpdateFromCandidate(r, c, t);
        return;
    }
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
    p->sinceUpdate = t->sinceUpdate;
}

void TouchEngine9::SplitCandidate(Run& r, Candidate* c)
{
    const EngineArena& a = r.a;
    Ref<Pairing> first{Ref<Pairing>(c->pairHead)};
    int bx0 = INT32_MAX, by0 = INT32_MAX, bx1 = INT32_MIN, by1 = INT32_MIN;
    for (Pairing* p = r.at(first); p; p = r.at(p->candidateLink)) {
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
    for (Pairing* p = r.at(first); p; p = r.at(p->candidateLink)) {
        TouchTrack* t = r.at(p->touch);
        // A union box of zero width maps every touch to the centre.
        const int x = ccx + (bw ? (t->baseX - bcx) * cw / bw : 0);
        const int y = ccy + (bh ? (t->baseY - bcy) * ch / bh : 0);
        Polygon* copy = ClonePolygon(r.at(t->polygon), r.a);
        if (!copy)
            continue;
        MovePolygon(r.a, copy, x - t->baseX, y - t->baseY);
        CandidateView v{};
        v.bytes[0] = t->classBits;
        v.bytes[1] = t->strongCount;
        v.bytes[2] = t->exclusiveCount;
        v.bytes[3] = t->candidateCount;
        v.polygon = copy;
        v.point = {int16_t(x), int16_t(y), t->width, t->height, t->area};
        MatchTouch(r, v, t);
        FreePolygon(copy, r.a);
    }
}

void TouchEngine9::MergeCandidates(Run& r, TouchTrack* t)
{
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (int pass = 0; pass < 2 && x0 > x1; ++pass) {
        for (Pairing* p = r.at(t->links); p; p = r.at(p->touchLink)) {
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
    CandidateView v{};
    v.bytes[0] = t->classBits;
    v.bytes[1] = t->strongCount;
    v.bytes[2] = t->exclusiveCount;
    v.bytes[3] = t->candidateCount;
    v.polygon = copy;
    v.point = {int16_t(t->baseX + sx), int16_t(t->baseY + sy), t->width, t->height, t->area};
    MatchTouch(r, v, t);
    FreePolygon(copy, r.a);
}

void TouchEngine9::AdvanceTrack(Run& r, TouchTrack* t)
{
    const State& s = r.s;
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
    if (t->state == 3 && (t->stillTime > s.killTime || t->area > s.maxArea2 || t->area < s.minArea2))
        t->state = 4;
    if (t->state == 1 && confirmed) {
        t->state = 2;
        t->flags |= 0x4000u;
    }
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
    const bool survive = t->misses <= 1 && inside;
    if (t->misses < 255)
        ++t->misses;
    if (survive)
        return;
    static constexpr uint8_t kNext[7] = {0, 0, 0xFF, 7, 7, 8, 9};
    t->state = kNext[t->state];
}

bool TouchEngine9::NextFreeId(Run& r)
{
    State& s = r.s;
    if (!s.touchLimit)
        return false;
    for (int k = 0; k < s.touchLimit; ++k) {
        s.lastTouchId = s.lastTouchId >= s.touchLimit ? 1 : uint8_t(s.lastTouchId + 1);
        bool used = false;
        for (TouchTrack* t = r.at(s.touches); t && !used; t = r.at(t->next))
            used = t->id == s.lastTouchId;
        if (!used)
            return true;
    }
    return false;
}

void TouchEngine9::AssignIds(Run& r)
{
    State& s = r.s;
    const uint32_t savedLow = r.a.low;
    for (;;) {
        TouchTrack* oldest = nullptr;
        for (TouchTrack* t = r.at(s.touches); t; t = r.at(t->next))
            if (t->state == 2 && t->candidateCount != 0xFE && (!oldest || t->age > oldest->age))
                oldest = t;
        if (!oldest)
            break;
        oldest->candidateCount = 0xFE;  // looked at this frame
        if (oldest->stillTime <= s.killTime && s.minArea2 <= oldest->area && oldest->area <= s.maxArea2) {
            if (!NextFreeId(r))
                break;
            oldest->id = s.lastTouchId;
            oldest->state = 3;
        }
    }
    for (TouchTrack* t = r.at(s.touches); t; t = r.at(t->next))
        t->candidateCount = 0xFF;
    r.a.low = savedLow;
}

} // namespace panel::engine::engine9
