// Stage 4: touches follow their candidates, coast with their group, get ids.
// Engine 9's stage over engine 7's records; matching measures lengths.
#include "TouchEngine7.h"
#include "TouchEngine9Tracking.h"

#include <algorithm>
#include <cstddef>

namespace panel::engine::engine7 {

using namespace engine9;  // the shared stage-4 templates

namespace {

// Engine 7 in the shared stage-4 templates.
struct Tracking7 {
    using Run = engine7::Run;
    using Track = TouchTrack;
    using Partner = engine7::Partner;
    static constexpr size_t kPointOffset = offsetof(engine7::Partner, x);
    static void MatchTouch(Run& r, const CandidateView& c, Track* t) { engine7::MatchTouch(r, c, t); }
    // Touches made in this stage join a group at once, so that they advance.
    static Track* NewTouch(Run& r, const CandidateView& c)
    {
        TouchTrack* t = engine7::NewTouch(r, c);
        if (t)
            GroupTouch(r.s, t);
        return t;
    }
    static void SetPartnerPoint(Partner& p, const CandidatePoint& pt)
    {
        p.x = pt.x;
        p.y = pt.y;
        p.width = pt.width;
        p.height = pt.height;
        p.area = pt.area;
    }
    static CandidatePoint PartnerPoint(const Partner& p) { return {p.x, p.y, p.width, p.height, p.area}; }
};

int Length(const Run& r, int dx, int dy)
{
    return engine9::VectorLength(dx, dy, r.pat, r.s.cosTable, r.s.angleTable);
}

// The smoothed step length: quick to grow, slower to shrink.
uint16_t SmoothStep(int old, int g)
{
    return uint16_t(old < g ? (old + 2 * g) / 3 : (old + 3 * g) / 4);
}

void CountMiss(TouchTrack* t)
{
    if (t->misses < 255)
        ++t->misses;
}

// Update of a touch from its candidate, g the length of its step.
void UpdateFromCandidate(Run& r, const CandidateView& c, TouchTrack* t, int g)
{
    const State& s = r.s;
    t->stepSize = SmoothStep(t->stepSize, g);
    int16_t x = c.point.x, y = c.point.y;
    BlendPoint(r, t->stepSize, x, y, t);
    StepTo(t, c, x, y);
    const int32_t su = Elapsed(t->sinceUpdate);
    auto velocity = [&](int16_t& vel, int16_t& acc, int pos, int prev) {
        int64_t v = int64_t(pos - prev) * 32 / su;
        if (t->updates >= 2)
            v = (v + vel) / 2;
        acc = Clamp16((v - vel) * 32 / su);
        vel = Clamp16(v);
        return v;
    };
    const int64_t vx = velocity(t->velocityX, t->accelX, t->baseX, t->prevX);
    const int64_t vy = velocity(t->velocityY, t->accelY, t->baseY, t->prevY);
    // The squared speed before the velocity is cut to 16 bits; 64-bit.
    const int64_t w = vx * vx + vy * vy;
    if (t->slowTime != 0) {
        if (w > int64_t(s.movingSpeedSq))
            t->slowTime = 0;
        else if (t->slowTime < 0x7FFF)
            t->slowTime = uint16_t(t->slowTime + s.frameInterval);
    } else if (w < int64_t(s.stillSpeedSq)) {
        t->slowTime = s.frameInterval;
    }
    FinishUpdate(r, c, t, s.moveRadiusSq);
}

} // namespace

TouchTrack* NewTouch(Run& r, const CandidateView& c)
{
    return NewTouchT<Run, TouchTrack>(r, c);
}

void RecordTrackPoint(Run& r, TouchTrack* t)
{
    RecordTrackPointT(r, t);
}

void BlendPoint(const Run& r, int step, int16_t& x, int16_t& y, const TouchTrack* t)
{
    const int q = r.s.twoThirdsPitch;
    if (q > 0 && step < q) {
        x = int16_t(x + int64_t(t->baseX - x) * (q - step) / (2 * q));
        y = int16_t(y + int64_t(t->baseY - y) * (q - step) / (2 * q));
    }
    BlendTowardPrediction(x, y, t, r.s.quarterPitchSq);
}

void MatchTouch(Run& r, const CandidateView& c, TouchTrack* t)
{
    const State& s = r.s;
    const int px = c.point.x, py = c.point.y;
    int g = Length(r, px - t->baseX, py - t->baseY);
    if (Partner* R = r.at(t->partner)) {
        const int m = Length(r, px - R->x, py - R->y);
        if (m <= g >> 3) {
            // The candidate lies with the partner: the touch jumped.
            const int lim = c.bytes[0] >= 0x40 ? s.jumpRadius >> 1 : s.jumpRadius;
            JumpToPartner<Tracking7>(r, c, t, [&](TouchTrack* t2, const Partner& was) {
                if (m > lim) {
                    Partner* p2 = MakePartnerT<Tracking7>(
                        r, c, [&](int16_t& x, int16_t& y) { BlendPoint(r, m, x, y, t2); });
                    if (!p2)
                        return;
                    t2->partner = r.ref(p2);
                    p2->stepSize = uint16_t(m);
                    // The new touch is a moment old: its time is that between
                    // the two measurements, never 0.
                    const int32_t e = Elapsed(int32_t(t->sinceUpdate) - int32_t(was.sinceUpdate));
                    auto velocity = [&](int16_t& v, int16_t& a, int d) {
                        const int64_t nv = int64_t(d) * 32 / e;
                        v = Clamp16(nv);
                        a = Clamp16(nv * 32 / e);
                    };
                    velocity(p2->velocityX, p2->accelX, p2->x - t2->baseX);
                    velocity(p2->velocityY, p2->accelY, p2->y - t2->baseY);
                    p2->sinceUpdate = t2->sinceUpdate;
                    return;
                }
                // Its short step is pulled back toward where the new touch
                // is, not toward the old touch the jump left behind.
                int16_t bx = c.point.x, by = c.point.y;
                BlendPoint(r, m, bx, by, t2);
                t2->stepSize = uint16_t(m);
                const int32_t fi = Elapsed(s.frameInterval);
                auto velocity = [&](int16_t& v, int16_t& a, int to, int from) {
                    const int64_t nv = int64_t(to - from) * 32 / fi;
                    a = Clamp16((nv - v) * 32 / fi);
                    v = Clamp16(nv);
                };
                velocity(t2->velocityX, t2->accelX, bx, t2->baseX);
                velocity(t2->velocityY, t2->accelY, by, t2->baseY);
                ContinueJump(r, c, t, t2, was.sinceUpdate, bx, by, s.moveRadiusSq);
            });
            return;
        }
        if (g <= m >> 3) {
            FreePartnerT(r, t);
        } else {
            // Between both: the touch takes the partner's hypothesis first.
            t->stepSize = R->stepSize;
            AdoptPartnerT<Tracking7>(r, t, s.moveRadiusSq);
            g = m;
        }
        UpdateFromCandidate(r, c, t, g);
        return;
    }
    if ((g >> 3) < t->stepSize) {
        UpdateFromCandidate(r, c, t, g);
        return;
    }
    const int lim = c.bytes[0] >= 0x40 || t->updates > 1 ? s.jumpRadius >> 1 : s.jumpRadius;
    if (g <= lim) {
        UpdateFromCandidate(r, c, t, g);
        return;
    }
    // A jump: the candidate becomes the touch's partner; the touch stays.
    Partner* p = MakePartnerT<Tracking7>(r, c, [&](int16_t& x, int16_t& y) { BlendPoint(r, g, x, y, t); });
    if (!p)
        return;
    t->partner = r.ref(p);
    p->stepSize = SmoothStep(t->stepSize, g);
    const int32_t su = Elapsed(t->sinceUpdate);
    auto velocity = [&](int16_t& v, int16_t& a, int to, int from, int16_t tv) {
        int64_t nv = int64_t(to - from) * 32 / su;
        if (t->updates >= 2)
            nv = (nv + tv) / 2;
        v = Clamp16(nv);
        a = Clamp16((nv - tv) * 32 / su);
    };
    velocity(p->velocityX, p->accelX, p->x, t->baseX, t->velocityX);
    velocity(p->velocityY, p->accelY, p->y, t->baseY, t->velocityY);
    p->sinceUpdate = t->sinceUpdate;
}

void SplitCandidate(Run& r, Candidate* c)
{
    SplitCandidateT<Tracking7>(r, c);
}

void MergeCandidates(Run& r, TouchTrack* t)
{
    MergeCandidatesT<Tracking7>(r, t);
}

void CoastTrack(Run& r, TouchTrack* t, const TouchGroup* g)
{
    if (t->partner) {
        FreePartnerT(r, t);
        CountMiss(t);
    }
    int64_t k = 0, sx = 0, sy = 0;
    for (const ListNode* n = r.at(g->members); n; n = r.at(n->next)) {
        const TouchTrack* m = r.at(Ref<TouchTrack>(n->item));
        if (m == t || m->state >= 7 || !(m->flags & 1u))
            continue;
        ++k;
        sx += m->baseX - m->prevX;
        sy += m->baseY - m->prevY;
    }
    const int oldX = t->baseX, oldY = t->baseY;
    t->prevX = t->baseX;
    t->prevY = t->baseY;
    if (k == 0) {
        t->baseX = t->predictX;
        t->baseY = t->predictY;
    } else {
        // The prediction and the position moved by each member's step, averaged.
        t->baseX = int16_t((k * oldX + sx + t->predictX) / (k + 1));
        t->baseY = int16_t((k * oldY + sy + t->predictY) / (k + 1));
        const int32_t su = Elapsed(t->sinceUpdate);
        auto velocity = [&](int16_t& v, int16_t& a, int d) {
            const int64_t nv = (int64_t(d) * 32 / su + v) / 2;
            a = Clamp16((nv - v) * 32 / su);
            v = Clamp16(nv);
        };
        velocity(t->velocityX, t->accelX, t->baseX - oldX);
        velocity(t->velocityY, t->accelY, t->baseY - oldY);
    }
    RecordTrackPoint(r, t);
    t->sinceUpdate = 0;
}

void AdvanceTrack(Run& r, TouchTrack* t)
{
    AdvanceTrackT(r, t);
}

bool NextFreeId(Run& r)
{
    return NextFreeIdT(r);
}

namespace {

bool Inside(const TouchRectArea& a, int x, int y)
{
    return a.left < x && x < a.right && a.top < y && y < a.bottom;
}

// Calls fn on each touch area in a touch's area list (its `offers`).
template <class Fn>
void ForEachArea(Run& r, const TouchTrack* t, Fn&& fn)
{
    for (const ListNode* n = r.at(Ref<ListNode>(t->offers)); n; n = r.at(n->next))
        fn(*r.at(Ref<TouchRectArea>(n->item)));
}

// Counts the reporting touches inside the area and lists the area with the
// confirmed ones; past its MaxContacts, reporting touches end, those that
// came in from outside first.
void LimitArea(Run& r, TouchRectArea& area)
{
    EngineArena& a = r.a;
    area.inside = 0;
    Ref<ListNode> reporting{};
    for (TouchTrack* t = r.at(r.s.touches); t; t = r.at(t->next)) {
        if (!Inside(area, t->baseX, t->baseY) || (t->state != 2 && t->state != 3))
            continue;
        const uint32_t o = t->state == 3 ? a.Take(kTempVertices) : a.CarveLow(sizeof(ListNode));
        if (!o)
            break;
        auto* n = reinterpret_cast<ListNode*>(a.base() + o);
        if (t->state == 3) {
            area.inside = uint8_t(std::min(area.inside + 1, 255));
            *n = ListNode{r.ref(t).off, reporting};
            reporting = Ref<ListNode>(o);
        } else {
            *n = ListNode{r.ref(&area).off, Ref<ListNode>(t->offers)};
            t->offers = o;
        }
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (const ListNode* n = r.at(reporting); n && area.inside > area.maxContacts; n = r.at(n->next)) {
            TouchTrack* t = r.at(Ref<TouchTrack>(n->item));
            if (t->state == 3 && (pass == 1 || !Inside(area, t->prevX, t->prevY))) {
                t->state = 4;
                --area.inside;
            }
        }
    }
    a.ResetHighEnd();
}

} // namespace

void AssignIds(Run& r)
{
    State& s = r.s;
    const uint32_t low = r.a.low;
    for (TouchTrack* t = r.at(s.touches); t; t = r.at(t->next)) {
        t->offers = 0;
        t->candidateCount = 0xFF;
    }
    for (TouchRectArea* area = r.at(s.touchRects); area; area = r.at(area->next))
        LimitArea(r, *area);
    AssignIdsT(
        r,
        [&](const TouchTrack* t) {
            bool full = false;
            ForEachArea(r, t, [&](const TouchRectArea& area) { full = full || area.inside >= area.maxContacts; });
            return full;
        },
        [&](TouchTrack* t) {
            ForEachArea(r, t, [](TouchRectArea& area) { area.inside = uint8_t(std::min(area.inside + 1, 255)); });
        });
    // The area lists are gone with the low end's nodes.
    for (TouchTrack* t = r.at(s.touches); t; t = r.at(t->next))
        t->offers = 0;
    r.a.low = low;
}

void TrackTouches(State& s)
{
    Run r(s);
    MatchCandidatesT<Tracking7>(r);
    // Touches move and count misses group by group; a touch in no group is
    // left as it is.
    for (const TouchGroup* g = r.at(s.groups); g; g = r.at(g->next)) {
        for (const ListNode* n = r.at(g->members); n; n = r.at(n->next)) {
            TouchTrack* t = r.at(Ref<TouchTrack>(n->item));
            if (t->links) {
                AdvanceTrack(r, t);
                continue;
            }
            if (t->state < 7)
                CoastTrack(r, t, g);
            CountMiss(t);
            if (t->state >= 7)
                continue;
            if (t->state <= 1) {
                t->state = (t->flags & 1u) ? 2 : 0xFF;
            } else if (t->misses > 1) {
                static constexpr uint8_t kNext[7] = {0, 0, 0xFF, 7, 7, 8, 9};
                t->state = kNext[t->state];
            }
        }
    }
    // Candidates, pairings and groups live for the frame only; so do links.
    for (TouchTrack* t = r.at(s.touches); t; t = r.at(t->next))
        t->links = {};
    s.candidates = {};
    s.groups = {};
    s.pairings = {};
    ResetClipFrame(*s.clip);
    AssignIds(r);
}

} // namespace panel::engine::engine7
