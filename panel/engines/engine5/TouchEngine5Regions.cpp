/*
 * Turns the paired X and Y candidates of a frame into touch regions. BuildRegions intersects the
 * polygons of both axes and records each accepted overlap as a link, which sits in three chains at
 * once: its X candidate's, its Y candidate's and one ordered by area. Up to validation a rejected
 * link is unchained and may free its candidates; after own shadows are counted it stays chained
 * and merely gets weight 0. Y candidates must be settled before X candidates, because the X step
 * builds the regions and adds in the counters of the linked Y candidate. Shadow use counts carry
 * over to the last step, which holds the beams behind used shadows.
 */
#include "TouchEngine5Regions.h"

#include "DebugOverlay.h"
#include "ScanPattern.h"

#include <algorithm>

namespace panel::engine::engine5::regions {

namespace {

using candidates::IsWeak;

Ref<CandidateLink> FirstLink(const Candidate& c) { return Ref<CandidateLink>(c.links); }

// Entry in a shadow's list of the candidates that use it, built by CountOwnShadows and walked by
// DropLink. Nodes are taken from the kTempVertices pool, so the struct must not outgrow an item of
// that pool.
struct UserNode {
    Ref<Candidate> candidate;
    uint32_t next;
};
static_assert(sizeof(UserNode) == 8);

// Packs the four byte counters so that adding two words adds all four at once, which linkRegion
// relies on. Misses 1 and views 4 give 0x0401 in the low half; adding 0x0300 gives 0x0701. This
// holds as long as no byte sum passes 255, since a carry would reach the next counter.
uint32_t CounterWord(const Candidate& c)
{
    return uint32_t(c.missCount) | uint32_t(c.viewCount) << 8 | uint32_t(c.ownCount) << 16 |
           uint32_t(c.linkCount) << 24;
}
void SetCounterWord(Candidate& c, uint32_t w)
{
    c.missCount = uint8_t(w);
    c.viewCount = uint8_t(w >> 8);
    c.ownCount = uint8_t(w >> 16);
    c.linkCount = uint8_t(w >> 24);
}

// Tests the predicted position of tracks in state 3 against the polygon's bounding box, borders
// included, not against the polygon itself.
bool TouchNear(const TouchEngine5State& st, const Polygon& p)
{
    const EngineArena& a = st.Arena();
    for (const TouchTrack* t = a.at(Ref<TouchTrack>(st.touches.off)); t; t = a.at(t->next))
        if (t->state == 3 && t->predX >= p.minX && t->predX <= p.maxX && t->predY >= p.minY && t->predY <= p.maxY)
            return true;
    return false;
}

// Frees a candidate that leaves its list: polygon, shadow refs (with the
// uses they held) and the node.
void FreeCandidate(Candidate* c, Ref<Candidate>& head, EngineArena& a) { candidates::DeleteCandidate(c, head, a); }

// Leaves the X and Y chains alone, so a full removal also needs UnlinkLink.
void UnlinkFromArea(CandidateLink& l, RegionContext& rc)
{
    EngineArena& a = rc.a;
    if (CandidateLink* p = a.at(l.areaPrev))
        p->areaNext = l.areaNext;
    else
        rc.areaHead = l.areaNext;
    if (CandidateLink* n = a.at(l.areaNext))
        n->areaPrev = l.areaPrev;
    l.areaPrev = l.areaNext = {};
}

// Takes the link out of both candidate chains. A candidate that loses its last link is freed here,
// so callers must not touch l's candidates afterwards.
void UnlinkLink(CandidateLink& l, RegionContext& rc)
{
    EngineArena& a = rc.a;
    Candidate* x = a.at(l.x);
    Candidate* y = a.at(l.y);
    if (CandidateLink* p = a.at(l.xPrev))
        p->xNext = l.xNext;
    else
        x->links = l.xNext.off;
    if (CandidateLink* n = a.at(l.xNext))
        n->xPrev = l.xPrev;
    if (CandidateLink* p = a.at(l.yPrev))
        p->yNext = l.yNext;
    else
        y->links = l.yNext.off;
    if (CandidateLink* n = a.at(l.yNext))
        n->yPrev = l.yPrev;
    --x->linkCount;
    --y->linkCount;
    if (!x->links)
        FreeCandidate(x, rc.st.candidates[kAxisX], a);
    if (!y->links)
        FreeCandidate(y, rc.st.candidates[kAxisY], a);
}

// Places links in the memory at currentData first and carves arena space once that is full. The
// frame data there is overwritten, so it must no longer be needed. Slots of removed links are not
// reused, as carved only grows. Returns null when the arena has no room.
CandidateLink* NewLink(RegionContext& rc, uint32_t& carved)
{
    EngineArena& a = rc.a;
    const uint32_t capacity = rc.st.frameDataBytes / sizeof(CandidateLink);
    uint32_t off;
    if (carved < capacity)
        off = rc.st.currentData.off + carved++ * uint32_t(sizeof(CandidateLink));
    else
        off = a.CarveLow(sizeof(CandidateLink));
    return off ? reinterpret_cast<CandidateLink*>(a.base() + off) : nullptr;
}

// Inserts l into a chain ordered by key, after links with an equal key.
template <class Prev, class Next, class Key>
void InsertInChain(uint32_t& head, CandidateLink* l, EngineArena& a, Prev prev, Next next, Key key)
{
    CandidateLink* before = nullptr;
    for (CandidateLink* c = a.at(Ref<CandidateLink>(head)); c; c = a.at(next(*c))) {
        if (key(*c) > key(*l))
            break;
        before = c;
    }
    prev(*l) = before ? a.ref(before) : Ref<CandidateLink>();
    // The successor has to be read from before, or from head, ahead of the writes below that make
    // them point to l.
    next(*l) = before ? next(*before) : Ref<CandidateLink>(head);
    if (CandidateLink* n = a.at(next(*l)))
        prev(*n) = a.ref(l);
    if (before)
        next(*before) = a.ref(l);
    else
        head = a.ref(l).off;
}

int64_t Key(uint32_t v) { return v; }

// Fetches the successor before calling f, so f may unlink the link it is given, but not the one
// after it.
template <class F>
void ForEachLink(RegionContext& rc, F f)
{
    CandidateLink* l = rc.a.at(rc.areaHead);
    while (l) {
        CandidateLink* next = rc.a.at(l->areaNext);
        f(*l);
        l = next;
    }
}

const Polygon& PolyOf(const CandidateLink& l, const EngineArena& a) { return *a.at(l.polygon); }

} // namespace

// A count of zero is taken as not yet known and is recounted; any other count is used as it
// stands, even if shadows have been released since.
uint8_t OwnRecounted(Candidate& c, EngineArena& a) { return c.ownCount ? c.ownCount : candidates::RecountOwn(c, a); }

void MergeShadowRefs(Candidate& target, Ref<ShadowRef> list, EngineArena& a)
{
    panel::engine::MergeShadowRefs(target, list, a, [](const Shadow& s) { return !IsWeak(s); });
}

// Scans the view's shadows along the axis and returns the one closest to the box, or null if none
// lies within pitch3. The early exits rely on the shadows being stored in ascending order along
// the axis.
const Shadow* NearestShadow(const Box16& b, const ScanView5& v, TouchEngine5State& st, Axis axis)
{
    EngineArena& a = st.Arena();
    const bool x = axis == kAxisX;
    const int m = st.pitch3Half, limit = st.pitch3;
    const int16_t lo = int16_t((x ? b.x0 : b.y0) - m), hi = int16_t((x ? b.x1 : b.y1) + m);
    const Shadow* best = nullptr;
    int d = 0;
    // The first hit has to be closer than the limit, later ones closer than the best so far. On a
    // tie a shadow that is not weak replaces a weak one.
    const auto qualifies = [&](const Shadow& s, int dist) {
        return (!best && dist < limit) || (best && dist < d) ||
               (best && dist == d && IsWeak(*best) && !IsWeak(s));
    };
    ShadowStrip strip;
    const Shadow* first = a.at(v.firstShadow);
    const Shadow* last = a.at(v.lastShadow);
    for (const Shadow* s = first; s && first && last && s <= last; ++s) {
        int dist;
        // An end-edge shadow finishes the search: it has only a starting edge to measure against,
        // and the result is either it or the best found before.
        if (s->flags & shadowflag::kEndEdge) {
            if (s->start1 >= hi && s->start2 >= hi)
                return best;
            candidates::MakeShadowStrip(strip, *s, v, st, axis);
            // Edge 1 at the box's nearer row (column), side 1 then side 2.
            const int x1 = strip.e1End.x, y1 = strip.e1End.y, x2 = strip.e1Start.x, y2 = strip.e1Start.y;
            int at;
            if (x) {
                const int u = x1 < x2 ? b.y0 : b.y1;
                // Position of the slanted edge at row u, with the flat case split off to avoid
                // dividing by zero. With the edge from (100, 0) to (200, 100) and u = 50 it is
                // 150, so a box ending at 120 is 30 away and one ending at 170 is at distance 0.
                // The 64-bit product cannot overflow.
                at = y1 == y2 ? x2 : int16_t(x2 + int64_t(u - y2) * (x1 - x2) / (y1 - y2));
                dist = std::max(0, at - b.x1);
            } else {
                const int u = y1 < y2 ? b.x1 : b.x0;
                at = x1 == x2 ? y2 : int16_t(y2 + int64_t(u - x2) * (y1 - y2) / (x1 - x2));
                dist = std::max(0, at - b.y1);
            }
            return qualifies(*s, dist) ? s : best;
        }
        if (s->flags & shadowflag::kStartEdge) {
            if (lo >= s->end1 && lo >= s->end2)
                continue;
            candidates::MakeShadowStrip(strip, *s, v, st, axis);
            dist = x ? BoxRightOfStripX(b, strip) : BoxBelowStripY(b, strip);
        } else {
            // Both starts must lie past the widened box before the scan may stop, and both ends
            // before it to skip, since a slanted shadow can still reach the box with one side.
            if (hi < s->start1 && hi < s->start2)
                break;
            if (s->end1 < lo && s->end2 < lo)
                continue;
            candidates::MakeShadowStrip(strip, *s, v, st, axis);
            dist = x ? BoxOutsideStripX(b, strip) : BoxOutsideStripY(b, strip);
        }
        if (qualifies(*s, dist)) {
            best = s;
            d = dist;
        }
    }
    return best;
}

// Returns a new polygon and leaves p to the caller, who has to free it when replacing it. Only the
// first view with shadows of the axis is consulted. Null means there is no such view, no near
// shadow, a weak one, an edge shadow that a candidate already uses, or no polygon from the
// clipping.
Polygon* ClipToNearestShadow(const Polygon& p, TouchEngine5State& st, Axis axis)
{
    EngineArena& a = st.Arena();
    const ScanView5* v = a.at(st.shadowViews[axis]);
    if (!v)
        return nullptr;
    const Shadow* s = NearestShadow(BoxOf(p), *v, st, axis);
    if (!s || IsWeak(*s) || (s->flags >= shadowflag::kStartEdge && s->useCount != 0))
        return nullptr;
    ShadowStrip strip;
    candidates::MakeShadowStrip(strip, *s, *v, st, axis);
    return ClipPolygonToStrip(strip, &p, *a.at(st.clip));
}

// Decides on a candidate after it was tested against the whole other axis. Without links it must
// have no misses, and then either own more shadows than the limit or cover a tracked touch.
bool KeepUnlinkedCandidate(Candidate& c, TouchEngine5State& st)
{
    if (c.linkCount)
        return true;
    if (c.missCount)
        return false;
    // With 10 views the limit is 5, so six own shadows are needed; with 4 views the floor of 3
    // applies and four are needed. The recount runs only if the stored count falls short.
    const int limit = std::max(3, c.viewCount / 2);
    if (c.ownCount > limit || candidates::RecountOwn(c, st.Arena()) > limit)
        return true;
    return TouchNear(st, *st.Arena().at(c.polygon));
}

// Compares the link with the larger of its direct neighbours on each chain. A chain without
// neighbours means that candidate has no other link to explain it.
bool KeepSmallLink(CandidateLink& l, TouchEngine5State& st)
{
    EngineArena& a = st.Arena();
    auto larger = [&](Ref<CandidateLink> p, Ref<CandidateLink> n) -> CandidateLink* {
        CandidateLink* pp = a.at(p);
        CandidateLink* nn = a.at(n);
        if (pp && nn)
            return nn->area > pp->area ? nn : pp;
        return pp ? pp : nn;
    };
    const CandidateLink* xn = larger(l.xPrev, l.xNext);
    const CandidateLink* yn = larger(l.yPrev, l.yNext);
    const uint32_t a2 = 2 * l.area, aa = st.pitchSq;
    Candidate& xc = *a.at(l.x);
    Candidate& yc = *a.at(l.y);
    if (xn && yn) {
        // Below half of pitchSq the doubled area must reach both neighbours, otherwise one is
        // enough. With pitchSq 100, area 40 gives 80 and fails beside neighbours of 70 and 90;
        // area 60 gives 120 and passes beside 110 and 500.
        if (a2 < aa)
            return !(a2 < xn->area || a2 < yn->area);
        return !(a2 < xn->area && a2 < yn->area);
    }
    // The link is Y's only one here, so a shadow owned by Y would be left unexplained without it.
    // Failing that, half the neighbour's area or a full pitchSq is enough.
    if (xn)
        return OwnRecounted(yc, a) || a2 >= xn->area || l.area >= aa;
    if (yn)
        return OwnRecounted(xc, a) || a2 >= yn->area || l.area >= aa;
    if (OwnRecounted(xc, a) || OwnRecounted(yc, a))
        return true;
    return l.width + l.height >= st.pitch5Half;
}

// Each candidate needs a shadow that is not weak; if one has none, the other must own three
// shadows and have no second link.
bool LinkNotWeak(CandidateLink& l, EngineArena& a)
{
    Candidate& x = *a.at(l.x);
    Candidate& y = *a.at(l.y);
    int n = 0;
    auto walk = [&](const Candidate& c) {
        for (ShadowRef* r = a.at(c.shadows); r; r = a.at(r->next)) {
            const Shadow& s = *a.at(r->shadow);
            if (!IsWeak(s))
                return true;
            // Counts weak shadows with beams that come before the first non-weak one, because the
            // walk returns there. Lists of weak, weak, strong and of strong alone give n = 2, so
            // the two candidates must own two shadows between them.
            if (candidates::Beams(s))
                ++n;
        }
        return false;
    };
    if (!walk(x))
        return y.ownCount >= 3 && y.linkCount <= 1;
    if (!walk(y))
        return x.ownCount >= 3 && x.linkCount <= 1;
    return n <= x.ownCount + y.ownCount;
}

// True when v may stay beside the stronger link t. The areas are widened to 64 bits so that 4 * V
// cannot wrap.
bool CoexistInChain(CandidateLink& v, CandidateLink& t, bool xChain, TouchEngine5State& st)
{
    // V shares T's candidate on this chain; its rival lies on the other one.
    const CandidateLink* n = LargerLiveNeighbour(v, !xChain, st.Arena());
    const uint64_t V = v.area, T = t.area;
    const uint64_t big = st.pitchSq4;
    // A link on a tracked touch gets easier terms: with no rival on its other chain a quarter of T
    // is enough, against half of T for an untracked link.
    if (v.nearTouch) {
        if (!n)
            return V >= big || 4 * V >= T;
        if (t.weight > v.weight)
            return V >= n->area || V >= T;
        return 2 * V >= T || 2 * V >= n->area;
    }
    if (!n)
        return V >= big || 2 * V >= T;
    if (t.weight <= v.weight)
        return V >= T || V >= n->area;
    if (V < T)
        return V >= n->area;
    // Reached when t has the higher weight and V is at least T. With V = 100, T = 60 and a
    // neighbour of 150 the link goes, since 100 < 150 and 50 < 60; with V = 120 it stays.
    return V >= n->area || V / 2 >= T;
}

// Counts the non-weak shadows used by this candidate alone and enters the candidate in the user
// list of each non-weak shadow. If the pool is empty the count is still right, but DropLink cannot
// raise it later through that shadow.
void CountOwnShadows(Ref<Candidate> list, EngineArena& a)
{
    for (Candidate* c = a.at(list); c; c = a.at(c->next)) {
        int own = 0;
        for (ShadowRef* r = a.at(c->shadows); r; r = a.at(r->next)) {
            Shadow& s = *a.at(r->shadow);
            if (IsWeak(s))
                continue;
            if (s.useCount == 1)
                ++own;
            if (const uint32_t off = a.Take(kTempVertices)) {
                auto* u = reinterpret_cast<UserNode*>(a.base() + off);
                u->candidate = a.ref(c);
                u->next = s.users;
                s.users = off;
            }
        }
        c->ownCount = uint8_t(own);
    }
}

// Drops a link by weight only, leaving it in its chains so that walks in progress stay valid. A
// candidate without remaining links is marked with missCount 0xFF, and steps 11 and 12 free it.
void DropLink(CandidateLink& l, EngineArena& a)
{
    l.weight = 0;
    for (Ref<Candidate> rc : {l.x, l.y}) {
        Candidate& c = *a.at(rc);
        if (--c.linkCount != 0)
            continue;
        c.missCount = 0xFF;
        for (ShadowRef* r = a.at(c.shadows); r; r = a.at(r->next)) {
            Shadow& s = *a.at(r->shadow);
            if (IsWeak(s))
                continue;
            // A count falling from 2 to 1 means one live user is left, which now owns the shadow.
            // The loop also raises the candidate just dropped, without effect, as its 0xFF mark is
            // tested before its own count is read.
            if (--s.useCount == 1)
                for (UserNode* u = a.at(Ref<UserNode>(s.users)); u; u = a.at(Ref<UserNode>(u->next)))
                    ++a.at(u->candidate)->ownCount;
        }
    }
}

void RecomputeLinkWeights(Ref<CandidateLink> first, EngineArena& a)
{
    panel::engine::RecomputeLinkWeights(first, a, [](const Candidate& x) { return x.linkCount; });
}

void HoldBeamsUnderTouches(TouchEngine5State& st, const uint8_t* pattern)
{
    EngineArena& a = st.Arena();
    auto hold = [&](uint32_t q) {
        // The low 14 bits of a pattern entry give the beam. Bits 16 to 23 of its word are cleared
        // along with setting the held flag, and the other bits are kept.
        const uint32_t b = ReadU16(pattern + q) & 0x3FFF;
        TouchEngine5::SetBeamWord(st, b, (TouchEngine5::BeamWord(st, b) & ~0x00FF0000u) | beamflag::kHeld);
    };
    // The markers bound the walks below, so widening a shadow never holds beams of a neighbouring
    // view.
    auto isEntry = [&](uint32_t q) {
        const uint16_t e = ReadU16(pattern + q);
        return e != scanpattern::kViewStart && e != scanpattern::kListEnd;
    };
    // A shadow no candidate uses this frame still holds its beams while it
    // crosses a tracked touch: released, the beams would learn the finger
    // as clear glass and that view would count against it from then on (a
    // still finger near a border, where some views' shadows make no
    // candidate, was lost after the release time).
    auto underTouch = [&](const Shadow& s, const ScanView5& v, Axis axis) {
        ShadowStrip strip;
        candidates::MakeShadowStrip(strip, s, v, st, axis);
        for (const TouchTrack* t = a.at(Ref<TouchTrack>(st.touches.off)); t; t = a.at(t->next)) {
            if (t->state > 3)
                continue;
            const Box16 box{int16_t(t->x - t->width / 2), int16_t(t->y - t->height / 2),
                            int16_t(t->x + t->width / 2), int16_t(t->y + t->height / 2)};
            // Distance 0 means the shadow's strip reaches the touch's box, which is centred on its
            // position.
            if ((axis == kAxisX ? BoxOutsideStripX(box, strip) : BoxOutsideStripY(box, strip)) == 0)
                return true;
        }
        return false;
    };
    for (int axis = 0; axis < 2; ++axis)
        for (ScanView5* v = a.at(st.shadowViews[axis]); v; v = a.at(v->nextWithShadows)) {
            if (!v->shadowCount || !v->firstShadow)
                continue;
            Shadow* sh = a.at(v->firstShadow);
            for (int i = 0; i < v->shadowCount; ++i) {
                const Shadow& s = sh[i];
                // A shadow in use is held whether or not a touch is tracked there; the touch test
                // is only for unused ones.
                if (!s.useCount && !underTouch(s, *v, Axis(axis)))
                    continue;
                if (s.firstEntry) {
                    uint32_t q = s.firstEntry;
                    // Holds up to three entries before the shadow, its own, and up to three after
                    // it. Entries are two bytes wide, so a shadow of two beams at 100 holds 98,
                    // 96, 94, then 100, 102, then 104, 106, 108.
                    for (int k = 0; k < 3 && isEntry(q - 2); ++k) {
                        q -= 2;
                        hold(q);
                    }
                    q = s.firstEntry;
                    for (int k = 0; k < candidates::Beams(s) && isEntry(q); ++k, q += 2)
                        hold(q);
                    for (int k = 0; k < 3 && isEntry(q); ++k, q += 2)
                        hold(q);
                } else if (s.flags > shadowflag::kEndEdge) {
                    // A shadow without a first entry has no beams to start from, so up to three
                    // entries at one end of the view are held, walking inwards.
                    uint32_t q = v->lastEntry;
                    for (int k = 0; k < 3 && isEntry(q); ++k, q -= 2)
                        hold(q);
                } else {
                    uint32_t q = v->firstEntry;
                    for (int k = 0; k < 3 && isEntry(q); ++k, q += 2)
                        hold(q);
                }
            }
        }
}

// Needs both candidate lists paired and refined, and replaces st.regions. Linked Y candidates
// remain on their list without a polygon; X candidates become regions or are freed, except where a
// pool runs out.
void BuildRegions(TouchEngine5State& st, const uint8_t* pattern)
{
    EngineArena& a = st.Arena();
    ClipContext& clip = *a.at(st.clip);
    DebugOverlay* overlay = st.Overlay();
    RegionContext rc{st, a, {}};
    Ref<Candidate>& xs = st.candidates[kAxisX];
    Ref<Candidate>& ys = st.candidates[kAxisY];
    st.regions = {};
    const int half = st.halfPitch;
    const uint32_t aa = st.pitchSq, aa4 = st.pitchSq4;
    uint32_t carved = 0;

    // 1. Linking.
    Candidate* prevKept = nullptr;
    for (Candidate* x = a.at(xs); x;) {
        Candidate* nextX = a.at(x->next);
        for (Candidate* y = a.at(ys); y; y = a.at(y->next)) {
            Polygon* p = IntersectPolygons(a.at(y->polygon), a.at(x->polygon), clip);
            if (!p)
                continue;
            if (overlay && overlay->detail >= 4)
                overlay->AddPolygon(p, a, 0xFFFF00FFu);
            const int w = p->maxX - p->minX, h = p->maxY - p->minY;
            // An overlap under half a pitch in both directions is dropped; one that is thin in a
            // single direction needs an own shadow on either axis. With halfPitch 10, 8 by 8 goes,
            // 8 by 30 depends on own shadows, and 10 by 10 stays.
            if ((w < half && h < half) ||
                ((w < half) != (h < half) && !OwnRecounted(*x, a) && !OwnRecounted(*y, a))) {
                FreePolygon(p, a);
                continue;
            }
            const uint8_t m = uint8_t(x->missCount + y->missCount), v = uint8_t(x->viewCount + y->viewCount);
            // Misses are tolerated up to half of the combined views: 7 views allow 3 misses, 2
            // views allow none.
            if (!(m == 0 || (v >= 3 && v / 2 >= m))) {
                FreePolygon(p, a);
                continue;
            }
            CandidateLink* l = NewLink(rc, carved);
            if (!l) {
                FreePolygon(p, a);
                break;
            }
            *l = CandidateLink{};
            // Has to precede the insertions, whose keys read the link's polygon and area.
            SetLinkPolygon(*l, p, *x, *y, a);
            auto minY = [&](const CandidateLink& k) { return int64_t(a.at(k.polygon)->minY); };
            auto minX = [&](const CandidateLink& k) { return int64_t(a.at(k.polygon)->minX); };
            InsertInChain(
                x->links, l, a, [](CandidateLink& k) -> Ref<CandidateLink>& { return k.xPrev; },
                [](CandidateLink& k) -> Ref<CandidateLink>& { return k.xNext; }, minY);
            InsertInChain(
                y->links, l, a, [](CandidateLink& k) -> Ref<CandidateLink>& { return k.yPrev; },
                [](CandidateLink& k) -> Ref<CandidateLink>& { return k.yNext; }, minX);
            // The smallest area comes first, so steps 3 and 5 judge small links before the larger
            // ones they compete with.
            InsertInChain(
                rc.areaHead.off, l, a, [](CandidateLink& k) -> Ref<CandidateLink>& { return k.areaPrev; },
                [](CandidateLink& k) -> Ref<CandidateLink>& { return k.areaNext; },
                [](const CandidateLink& k) { return Key(k.area); });
            ++x->linkCount;
            ++y->linkCount;
        }
        // X can be judged at once, having met each Y candidate; Y candidates have to wait until
        // the whole X loop is done.
        if (!KeepUnlinkedCandidate(*x, st)) {
            FreeCandidate(x, xs, a);
        } else {
            // From here area holds the arena offset of the previously kept candidate, 0 for the
            // first, until a region stores its shape there.
            x->area = prevKept ? a.ref(prevKept).off : 0;
            prevKept = x;
        }
        x = nextX;
    }
    prevKept = nullptr;
    for (Candidate* y = a.at(ys); y;) {
        Candidate* nextY = a.at(y->next);
        if (!KeepUnlinkedCandidate(*y, st)) {
            FreeCandidate(y, ys, a);
        } else {
            y->area = prevKept ? a.ref(prevKept).off : 0;
            prevKept = y;
        }
        y = nextY;
    }

    // 2. Unlinked candidates that own nothing.
    for (Ref<Candidate>* list : {&xs, &ys})
        for (Candidate* c = a.at(*list); c;) {
            Candidate* next = a.at(c->next);
            // This also removes candidates that were kept above merely for lying on a tracked
            // touch. Stored zeros are recounted, as the frees in step 1 may have left a shadow
            // with a single user.
            if (!c->linkCount && !OwnRecounted(*c, a))
                FreeCandidate(c, *list, a);
            c = next;
        }

    // 3. Thin links between larger neighbours.
    ForEachLink(rc, [&](CandidateLink& l) {
        if (l.area >= aa)
            return;
        const Polygon& lp = PolyOf(l, a);
        bool remove = false;
        // The link lies between two others of its X candidate. It is spared if it also lies
        // between two on the Y chain or is at least as large as both X neighbours.
        if (l.xPrev && l.xNext) {
            const bool bothY = l.yPrev && l.yNext;
            const bool biggest = l.area >= a.at(l.xPrev)->area && l.area >= a.at(l.xNext)->area;
            if (!bothY && !biggest) {
                const Polygon& yb = *a.at(a.at(l.y)->polygon);
                // Depth of the link's far side from the nearer end of the Y candidate's box. With
                // pitch 10 and a box from 0 to 400, a link at 10 to 30 has depth 30, below both 40
                // and 100, and is removed; one at 100 to 120 has depth 120 and stays.
                const int d = std::min(lp.maxX - yb.minX, yb.maxX - lp.minX);
                const int k = yb.maxX - yb.minX;
                remove = d < 4 * st.pitch && d < k / 4;
            }
        } else if ((l.yPrev && a.at(l.yPrev)->area > l.area) || (l.yNext && a.at(l.yNext)->area > l.area)) {
            // The same test along Y, for a link that is not between two X neighbours but has a
            // larger one beside it on its Y chain.
            const Polygon& xb = *a.at(a.at(l.x)->polygon);
            const int d = std::min(lp.maxY - xb.minY, xb.maxY - lp.minY);
            const int k = xb.maxY - xb.minY;
            remove = d < 4 * st.pitch && d < k / 4;
        }
        if (remove) {
            UnlinkFromArea(l, rc);
            UnlinkLink(l, rc);
        }
    });

    // 4. Merging of links that describe the same touch.
    MergeOverlappingLinks(
        rc.areaHead, a, aa4, [&](Candidate& target, Ref<ShadowRef> list) { MergeShadowRefs(target, list, a); },
        [&](CandidateLink& l) {
            UnlinkFromArea(l, rc);
            UnlinkLink(l, rc);
        });

    // 5. Validation.
    ForEachLink(rc, [&](CandidateLink& l) {
        // Removing a link changes the neighbours and link counts seen by the links judged after
        // it.
        if (KeepSmallLink(l, st) && LinkNotWeak(l, a)) {
            l.passMark = 0;
            l.weight = 1;
            l.nearTouch = TouchNear(st, PolyOf(l, a)) ? 1 : 0;
        } else {
            UnlinkFromArea(l, rc);
            UnlinkLink(l, rc);
        }
    });

    // 6. Weights.
    CountOwnShadows(xs, a);
    CountOwnShadows(ys, a);
    RecomputeLinkWeights(rc.areaHead, a);

    // 7, 8. Resolution: the strongest links push out weak rivals.
    auto visit = [&](CandidateLink& t, auto qualifies) {
        const bool chains[2] = {true, false};
        for (bool xChain : chains)
            for (int dir = 0; dir < 2; ++dir) {
                Ref<CandidateLink> r = xChain ? (dir ? t.xNext : t.xPrev) : (dir ? t.yNext : t.yPrev);
                while (CandidateLink* v = a.at(r)) {
                    r = xChain ? (dir ? v->xNext : v->xPrev) : (dir ? v->yNext : v->yPrev);
                    if (qualifies(*v) && !CoexistInChain(*v, t, xChain, st)) {
                        DropLink(*v, a);
                        RecomputeLinkWeights(rc.areaHead, a);
                    }
                }
            }
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (;;) {
            CandidateLink* t = NextOpenLink(rc.areaHead, pass, a);
            if (!t)
                break;
            t->passMark = pass == 0 ? 255 : 254;
            // The first pass removes only rivals away from tracked touches; the second also tries
            // tracked ones smaller than pitchSq, after the untracked ones have cleared.
            if (pass == 0)
                visit(*t, [](const CandidateLink& v) { return v.weight == 1 && !v.nearTouch; });
            else
                visit(*t, [&](const CandidateLink& v) { return v.weight == 1 && !(v.nearTouch && v.area >= aa); });
        }
    }

    // 9. Pass 3: weak links that nothing confirms.
    auto closedIn = [&](const CandidateLink& u) {
        const Polygon& up = PolyOf(u, a);
        bool sides[4] = {};
        const int far = st.pitch10;
        for (CandidateLink* w = a.at(rc.areaHead); w; w = a.at(w->areaNext)) {
            if (w == &u || !w->weight || w->area <= u.area)
                continue;
            const Polygon& wp = PolyOf(*w, a);
            if (wp.minY < up.maxY && up.minY < wp.maxY) {
                if (wp.minX < up.maxX) {
                    if (std::max(0, up.minX - wp.maxX) < far)
                        sides[0] = true;
                } else if (wp.minX - up.maxX < far) {
                    sides[1] = true;
                }
            } else if (wp.minX < up.maxX && up.minX < wp.maxX) {
                if (wp.minY < up.maxY) {
                    if (std::max(0, up.minY - wp.maxY) < far)
                        sides[2] = true;
                } else if (wp.minY - up.maxY < far) {
                    sides[3] = true;
                }
            }
        }
        return sides[0] + sides[1] + sides[2] + sides[3] >= 3;
    };
    for (CandidateLink* u = a.at(rc.areaHead); u; u = a.at(u->areaNext)) {
        bool drop = false;
        if (u->weight == 1)
            // A touch already tracked there is not dropped for being closed
            // in (the middle touch of a row with another row beside it is).
            drop = !((u->nearTouch && u->area >= aa) || u->area >= aa4) || (!u->nearTouch && closedIn(*u));
        else if (u->weight == 2)
            drop = u->nearTouch ? (u->width < half && u->height < half) : (u->width < half || u->height < half);
        if (drop) {
            DropLink(*u, a);
            RecomputeLinkWeights(rc.areaHead, a);
        }
    }

    // 10. Pass 4: small links crowded by larger ones.
    for (CandidateLink* u = a.at(rc.areaHead); u; u = a.at(u->areaNext)) {
        if (u->weight != 1 || u->area >= aa)
            continue;
        const Polygon& up = PolyOf(*u, a);
        const int g = st.pitch5;
        // The box grows by pitch5 on each side, and three larger links touching it are enough to
        // drop u.
        const int x0 = up.minX - g, x1 = up.maxX + g, y0 = up.minY - g, y1 = up.maxY + g;
        int crowd = 0;
        for (CandidateLink* w = a.at(rc.areaHead); w; w = a.at(w->areaNext)) {
            if (w == u || w->area <= u->area)
                continue;
            const Polygon& wp = PolyOf(*w, a);
            if (wp.minX < x1 && x0 < wp.maxX && wp.minY < y1 && y0 < wp.maxY)
                ++crowd;
        }
        if (crowd >= 3) {
            DropLink(*u, a);
            // Only links still to be visited need fresh weights; step 12 merely asks whether a
            // weight is zero.
            RecomputeLinkWeights(u->areaNext, a);
        }
    }

    // 11. Y candidates: single-axis regions, or partners of live links.
    auto singleAxis = [&](Candidate* c, Ref<Candidate>& list, uint8_t mark) -> bool {
        // Own shadows and views must add up to 8, so 3 own shadows need 5 views, and 4 go with 4.
        bool region = c->ownCount >= 3 && c->viewCount >= 3 && c->ownCount + c->viewCount >= 8;
        if (region && Type3(st)) {
            // Type 3 clips it to the nearest shadow of the other axis, or
            // keeps its own polygon when it owns five shadows.
            const Axis other = mark == 0x40 ? kAxisX : kAxisY;
            if (Polygon* clipped = ClipToNearestShadow(*a.at(c->polygon), st, other)) {
                FreePolygon(a.at(c->polygon), a);
                c->polygon = a.ref(clipped);
            } else {
                region = c->ownCount >= 5;
            }
        }
        if (region) {
            RegionShape* shape = TakeRegionShape(a);
            if (!shape)
                return false;
            ShapeFromBox(*shape, *a.at(c->polygon), c->area);
            // Off the candidate list, onto the region list.
            Ref<Candidate>* link = &list;
            while (*link && a.at(*link) != c)
                link = &a.at(*link)->next;
            *link = c->next;
            // The mark records the axis: 0x40 for a Y candidate, 0x80 for an X candidate.
            c->missCount |= mark;
            c->area = a.ref(shape).off;
            // The refs are cut off without giving back their uses, so step 13 still finds these
            // shadows in use.
            c->shadows = {};
            c->links = 0;
            c->next = st.regions;
            st.regions = a.ref(c);
        } else {
            FreeCandidate(c, list, a);
        }
        return true;
    };
    for (Candidate* y = a.at(ys); y;) {
        Candidate* next = a.at(y->next);
        if (y->missCount == 0xFF) {
            FreeCandidate(y, ys, a);
        } else if (y->linkCount) {
            // The region will use the link's polygon, so Y's own can go, but the candidate stays
            // because linkRegion reads its counters. With several links its own shadows cannot be
            // credited to one touch, hence the zero.
            FreePolygon(a.at(y->polygon), a);
            y->polygon = {};
            if (y->linkCount > 1)
                y->ownCount = 0;
        } else if (!singleAxis(y, ys, 0x40)) {
            break;
        }
        y = next;
    }

    // 12. X candidates: one region per live link, single-axis regions.
    auto linkRegion = [&](Candidate& region, const Candidate& x, const CandidateLink& l, RegionShape& shape) {
        // The sum is formed before it is stored, so region may be x itself. The region takes over
        // the link's polygon, and the link's width and height replace those derived from the box.
        SetCounterWord(region, CounterWord(x) + CounterWord(*a.at(l.y)));
        region.linkCount = 0;
        region.polygon = l.polygon;
        ShapeFromBox(shape, PolyOf(l, a), l.area);
        shape.width = l.width;
        shape.height = l.height;
        region.area = a.ref(&shape).off;
        region.shadows = {};
        region.links = 0;
    };
    for (Candidate* x = a.at(xs); x;) {
        Candidate* next = a.at(x->next);
        if (x->missCount == 0xFF) {
            FreeCandidate(x, xs, a);
            x = next;
            continue;
        }
        if (!x->linkCount) {
            if (!singleAxis(x, xs, 0x80))
                break;
            x = next;
            continue;
        }
        CandidateLink* l = a.at(FirstLink(*x));
        // An X candidate left with one link: every shadow it has is
        // explained by that touch alone.
        const bool single = x->linkCount == 1;
        auto nextLive = [&] {
            while (l && !l->weight)
                l = a.at(l->xNext);
        };
        if (x->linkCount > 1)
            x->ownCount = 0;
        // All live links but the last get a new candidate from the kTempEdges pool. If an item
        // runs out, linkCount stays above 1 and the test further down gives the remaining links no
        // region.
        while (x->linkCount > 1) {
            nextLive();
            if (!l)
                break;
            const uint32_t off = a.Take(kTempEdges);
            RegionShape* shape = off ? TakeRegionShape(a) : nullptr;
            if (!shape) {
                a.Give(kTempEdges, off);
                break;
            }
            auto* r = reinterpret_cast<Candidate*>(a.base() + off);
            linkRegion(*r, *x, *l, *shape);
            r->next = st.regions;
            st.regions = Ref<Candidate>(off);
            --x->linkCount;
            l = a.at(l->xNext);
        }
        nextLive();
        // Off the X list; x itself becomes the region of its last link.
        Ref<Candidate>* link = &xs;
        while (*link && a.at(*link) != x)
            link = &a.at(*link)->next;
        *link = x->next;
        if (l && x->linkCount == 1) {
            // x's own polygon is no longer needed, as the region takes the link's, so its memory
            // is reused for the shape. It must not be freed as a polygon after this.
            auto* shape = reinterpret_cast<RegionShape*>(a.at(x->polygon));
            if (!shape)
                shape = TakeRegionShape(a);
            if (shape) {
                linkRegion(*x, *x, *l, *shape);
                // Its shadows may all be shared with neighbours (a row of
                // touches, columns closer than a disc), so it owns none and
                // tracking would never report it; such a link outlived the
                // ghost resolution, so it counts one own shadow.
                if (single && x->ownCount == 0)
                    x->ownCount = 1;
                x->next = st.regions;
                st.regions = a.ref(x);
            }
        }
        x = next;
    }

    // 13.
    HoldBeamsUnderTouches(st, pattern);
}

} // namespace panel::engine::engine5::regions
