// Records that the engines of the type-1 family (engines 1, 4 and 5, and
// the engines built from them) share: a candidate with its ring of shadow
// references and its cut pieces, a region's shape, and the output-point and
// released-point nodes of tracking. Each engine names its own Shadow record;
// the layouts are the same for all (work-buffer records linked by Ref).
// With them the steps the engines share on these records; each engine passes
// its own rules (which shadows confirm, thresholds, how a touch's id goes).
#pragma once

#include "EngineArena.h"

#include <cstdint>
#include <cstring>

namespace panel::engine {

template <class ShadowT>
struct ShadowRefT {
    Ref<ShadowT> shadow;
    Ref<ShadowRefT> next;
};

template <class ShadowT>
struct CandidateT {
    uint8_t missCount;
    uint8_t viewCount;        // shadows that are not weak
    uint8_t ownCount;
    uint8_t linkCount;
    Ref<Polygon> polygon;
    uint32_t area;
    Ref<ShadowRefT<ShadowT>> shadows;
    uint32_t links;           // pieces, partner mark or first link, by step
    Ref<CandidateT> next;

    // The four counters as one word, MissCount in the low byte.
    uint32_t Counters() const {
        return missCount | uint32_t(viewCount) << 8 | uint32_t(ownCount) << 16 | uint32_t(linkCount) << 24;
    }
    void SetCounters(uint32_t w) {
        missCount = uint8_t(w);
        viewCount = uint8_t(w >> 8);
        ownCount = uint8_t(w >> 16);
        linkCount = uint8_t(w >> 24);
    }
};

template <class ShadowT>
struct CandidatePieceT {
    uint32_t area;
    Ref<Polygon> polygon;
    Ref<ShadowT> shadow;
    Ref<CandidatePieceT> next;
};

// A link of an X and a Y candidate (a region in the making) on the X chain,
// the Y chain and the area list; Weight 0 marks it dropped.
template <class ShadowT>
struct CandidateLinkT {
    int16_t width, height;
    uint32_t area;
    uint8_t passMark;
    uint8_t weight;
    uint8_t nearTouch;
    uint8_t pad;
    Ref<Polygon> polygon;
    Ref<CandidateT<ShadowT>> x, y;
    Ref<CandidateLinkT> xPrev, xNext, yPrev, yNext, areaPrev, areaNext;
};

// A candidate of two shadows from the arena's temporary lists (the
// candidate from the 24-byte list, its ring of two references from the
// 8-byte one, b's reference first): both shadows count one more use, and
// ViewCount is the number of the two that `confirms` (each engine's rule).
// None, with nothing taken, when the arena is short. `Cand` and `RefT` are
// the engine's candidate and shadow reference records (engine 6 has its own
// names for the same layout).
template <class Cand, class RefT, class ShadowT, class Confirms>
Cand* NewPairCandidateOf(ShadowT& s, ShadowT& b, EngineArena& a, Confirms confirms)
{
    static_assert(sizeof(Cand) == sizeof(CandidateT<ShadowT>) && sizeof(RefT) == sizeof(ShadowRefT<ShadowT>));
    const uint32_t co = a.Take(kTempEdges);
    if (!co)
        return nullptr;
    const uint32_t so = a.Take(kTempVertices);
    const uint32_t bo = so ? a.Take(kTempVertices) : 0;
    if (!bo) {
        if (so)
            a.Give(kTempVertices, so);
        a.Give(kTempEdges, co);
        return nullptr;
    }
    auto* rs = reinterpret_cast<RefT*>(a.base() + so);
    auto* rb = reinterpret_cast<RefT*>(a.base() + bo);
    rs->shadow = a.ref(&s);
    rs->next = {};
    rb->shadow = a.ref(&b);
    rb->next = Ref<RefT>(so);
    auto* c = reinterpret_cast<Cand*>(a.base() + co);
    *c = Cand{0, uint8_t(int(confirms(s)) + int(confirms(b))), 0, 0, {}, 0, Ref<RefT>(bo), {}, {}};
    ++s.useCount;
    ++b.useCount;
    return c;
}
template <class ShadowT, class Confirms>
CandidateT<ShadowT>* NewPairCandidate(ShadowT& s, ShadowT& b, EngineArena& a, Confirms confirms)
{
    return NewPairCandidateOf<CandidateT<ShadowT>, ShadowRefT<ShadowT>>(s, b, a, confirms);
}

// Polygon p (and its area) for a fresh pair candidate c, with the given
// MissCount. When c is none (the arena was short) p goes back and so does
// the result.
template <class ShadowT>
CandidateT<ShadowT>* WithPolygon(CandidateT<ShadowT>* c, Polygon* p, EngineArena& a, uint8_t missCount)
{
    if (!c) {
        FreePolygon(p, a);
        return nullptr;
    }
    c->missCount = missCount;
    c->area = uint32_t(PolygonArea(p, a));
    c->polygon = a.ref(p);
    return c;
}

// Shadows lie in order along their view: b lies wholly at or beyond a.
template <class ShadowT>
bool AtOrBeyond(const ShadowT& b, const ShadowT& a)
{
    return b.start1 >= a.end1 && b.start2 >= a.end2;
}

// The shadows of another view of the axis (`n` from `first`, in order) that
// shadow b overlaps, for the shadows b of one view taken in order: `pair(s,
// backward)` for each s that neither lies wholly beyond b nor b beyond it,
// walking back from `window` and then on from it; `window` moves to the
// first shadow wholly beyond b.
template <class ShadowT, class Pair>
void PairInWindow(ShadowT* first, int n, ShadowT& b, int& window, Pair&& pair)
{
    for (int i = window - 1; i >= 0; --i) {
        if (AtOrBeyond(b, first[i]))
            break;
        if (AtOrBeyond(first[i], b))
            continue;
        pair(first[i], true);
    }
    for (int i = window; i < n; ++i) {
        if (AtOrBeyond(first[i], b)) {
            window = i;
            break;
        }
        if (AtOrBeyond(b, first[i]))
            continue;
        pair(first[i], false);
    }
}

// Adds to `target` a reference to every shadow of `list` it does not hold
// yet (at the front of its ring), each shadow counting one more use and
// ViewCount one more for each that `confirms`. Stops when the arena is short.
template <class ShadowT, class Confirms>
void MergeShadowRefs(CandidateT<ShadowT>& target, Ref<ShadowRefT<ShadowT>> list, EngineArena& a, Confirms confirms)
{
    using Node = ShadowRefT<ShadowT>;
    for (const Node* r = a.at(list); r; r = a.at(r->next)) {
        bool has = false;
        for (const Node* t = a.at(target.shadows); t && !has; t = a.at(t->next))
            has = t->shadow == r->shadow;
        if (has)
            continue;
        const uint32_t off = a.Take(kTempVertices);
        if (!off)
            return;
        auto* n = reinterpret_cast<Node*>(a.base() + off);
        n->shadow = r->shadow;
        n->next = target.shadows;
        target.shadows = Ref<Node>(off);
        ShadowT* s = a.at(r->shadow);
        ++s->useCount;
        if (confirms(*s))
            ++target.viewCount;
    }
}

// A new link's box size, area and polygon p, and its X and Y candidates.
template <class ShadowT>
void SetLinkPolygon(CandidateLinkT<ShadowT>& l, Polygon* p, CandidateT<ShadowT>& x, CandidateT<ShadowT>& y,
                    EngineArena& a)
{
    l.width = int16_t(p->maxX - p->minX);
    l.height = int16_t(p->maxY - p->minY);
    l.area = uint32_t(PolygonArea(p, a));
    l.polygon = a.ref(p);
    l.x = a.ref(&x);
    l.y = a.ref(&y);
}

// The nearest live links (Weight not 0) before and after l on its X chain
// (`xChain`) or its Y chain; none where there is none.
template <class ShadowT>
void LiveNeighbours(const CandidateLinkT<ShadowT>& l, bool xChain, EngineArena& a, CandidateLinkT<ShadowT>*& back,
                    CandidateLinkT<ShadowT>*& fwd)
{
    back = fwd = nullptr;
    for (CandidateLinkT<ShadowT>* q = a.at(xChain ? l.xPrev : l.yPrev); q; q = a.at(xChain ? q->xPrev : q->yPrev))
        if (q->weight) {
            back = q;
            break;
        }
    for (CandidateLinkT<ShadowT>* q = a.at(xChain ? l.xNext : l.yNext); q; q = a.at(xChain ? q->xNext : q->yNext))
        if (q->weight) {
            fwd = q;
            break;
        }
}

// The larger (by area; the one before on a tie) of the nearest live links
// before and after l on its X chain (`xChain`) or its Y chain; none when
// there is none.
template <class ShadowT>
CandidateLinkT<ShadowT>* LargerLiveNeighbour(const CandidateLinkT<ShadowT>& l, bool xChain, EngineArena& a)
{
    CandidateLinkT<ShadowT> *back, *fwd;
    LiveNeighbours(l, xChain, a, back, fwd);
    if (back && fwd)
        return fwd->area > back->area ? fwd : back;
    return back ? back : fwd;
}

// Links that describe the same touch as a later link in area order go into
// it: boxes that meet, and the link small beside it (area under `smallArea`
// and under half the later one's, or on a shared candidate) or lying mostly
// inside it (overlaps beyond half its width and its height). `merge(target,
// shadows)` gives the later link's candidates the shadows of the link's own
// where the two differ, then `remove(link)` drops the link.
template <class ShadowT, class Merge, class Remove>
void MergeOverlappingLinks(Ref<CandidateLinkT<ShadowT>> areaHead, EngineArena& a, uint32_t smallArea, Merge merge,
                           Remove remove)
{
    using Link = CandidateLinkT<ShadowT>;
    for (Link* l = a.at(areaHead); l;) {
        Link* next = a.at(l->areaNext);
        const Polygon& lp = *a.at(l->polygon);
        for (Link* m = next; m; m = a.at(m->areaNext)) {
            const Polygon& mp = *a.at(m->polygon);
            if (mp.maxX < lp.minX || lp.maxX < mp.minX || mp.maxY < lp.minY || lp.maxY < mp.minY)
                continue;
            const bool sameX = l->x == m->x, sameY = l->y == m->y;
            const int ox = (lp.maxX < mp.maxX ? lp.maxX : mp.maxX) - (lp.minX > mp.minX ? lp.minX : mp.minX);
            const int oy = (lp.maxY < mp.maxY ? lp.maxY : mp.maxY) - (lp.minY > mp.minY ? lp.minY : mp.minY);
            if (!(l->area < smallArea && (l->area < m->area / 2 || sameX || sameY)) &&
                !(ox > (m->width >> 1) && oy > (m->height >> 1)))
                continue;
            if (!sameY)
                merge(*a.at(m->x), a.at(l->x)->shadows);
            if (!sameX)
                merge(*a.at(m->y), a.at(l->y)->shadows);
            remove(*l);
            break;
        }
        l = next;
    }
}

// Each live link's Weight from `first` on along the area list: 1, plus the
// OwnCount of each of its candidates that has no other link (`links(c)`
// counts a candidate's links), held at 255.
template <class ShadowT, class Links>
void RecomputeLinkWeights(Ref<CandidateLinkT<ShadowT>> first, EngineArena& a, Links links)
{
    for (CandidateLinkT<ShadowT>* l = a.at(first); l; l = a.at(l->areaNext)) {
        if (!l->weight)
            continue;
        const CandidateT<ShadowT>& x = *a.at(l->x);
        const CandidateT<ShadowT>& y = *a.at(l->y);
        const int w = 1 + (links(x) == 1 ? x.ownCount : 0) + (links(y) == 1 ? y.ownCount : 0);
        l->weight = uint8_t(w < 255 ? w : 255);
    }
}

// The link a resolution pass takes next, in area order: in pass 0 one whose
// PassMark is below its Weight, in pass 1 a live one pass 0 took (PassMark
// 255); the highest Weight, then the highest NearTouch, the first on ties.
// None when no link is open.
template <class ShadowT>
CandidateLinkT<ShadowT>* NextOpenLink(Ref<CandidateLinkT<ShadowT>> areaHead, int pass, EngineArena& a)
{
    CandidateLinkT<ShadowT>* best = nullptr;
    for (CandidateLinkT<ShadowT>* l = a.at(areaHead); l; l = a.at(l->areaNext)) {
        const bool open = pass == 0 ? l->passMark < l->weight : (l->weight && l->passMark == 255);
        if (!open)
            continue;
        if (!best || l->weight > best->weight || (l->weight == best->weight && l->nearTouch > best->nearTouch))
            best = l;
    }
    return best;
}

struct RegionShape {
    int16_t centreX, centreY, width, height;
    uint32_t area;
};
static_assert(sizeof(RegionShape) == 12);

// A region shape from the arena's 12-byte temporary list; none when the
// arena is short.
inline RegionShape* TakeRegionShape(EngineArena& a)
{
    const uint32_t off = a.Take(kTempPolygons);
    return off ? reinterpret_cast<RegionShape*>(a.base() + off) : nullptr;
}

// The shape of polygon p's box, with the given area.
inline void ShapeFromBox(RegionShape& s, const Polygon& p, uint32_t area)
{
    s.centreX = int16_t((p.minX + p.maxX) / 2);
    s.centreY = int16_t((p.minY + p.maxY) / 2);
    s.width = int16_t(p.maxX - p.minX);
    s.height = int16_t(p.maxY - p.minY);
    s.area = area;
}

struct PointNode {
    int16_t x, y;
    Ref<PointNode> next;
};
static_assert(sizeof(PointNode) == 8);

struct ReleasedPoint {
    int16_t x, y;
    uint16_t age;
    uint16_t pad;
    Ref<ReleasedPoint> next;
};
static_assert(sizeof(ReleasedPoint) == 12);

// The fields every tracked touch of the family starts with.
struct TouchTrackHead {
    uint8_t state;
    uint8_t id;               // 255: none
    uint16_t flags;           // bit 0 Reported
    uint8_t quality;
    uint8_t regionKind;
    uint8_t hits;
    uint8_t misses;
    uint32_t stillTime;
    uint16_t age;
    int16_t anchorX, anchorY;
    int16_t x, y;
    int16_t avgX, avgY;
    int16_t predX, predY;
    int16_t speed;
    int16_t width, height;
};
static_assert(sizeof(TouchTrackHead) == 36);

// Nothing between a touch's size and its area.
struct NoTrackExtras {};

// A tracked touch: the same fields in the same order for every engine of
// the family. An engine names its candidate, its filter and point links,
// and the bytes it keeps after the size (engine 1: calibration area and
// button indexes).
template <class CandidateT, class FilterRef, class PointsRef, class Extras = NoTrackExtras>
struct TouchTrackT : TouchTrackHead, Extras {
    uint32_t area;
    Ref<Polygon> polygon;
    FilterRef filter;
    PointsRef points;         // newest node of the point ring
    Ref<CandidateT> region;
    uint32_t pairs;           // match pairs while matching, then the first new point
    Ref<TouchTrackT> next;
};

// Gives back the nodes of a touch's point ring (`newest` names its newest
// node, whose next is the oldest), oldest first; with `keepNewest` the
// newest stays, a ring of its own. Returns what is left of the ring.
inline Ref<PointNode> TrimPointRing(Ref<PointNode> newest, EngineArena& a, bool keepNewest)
{
    PointNode* last = a.at(newest);
    if (!last)
        return {};
    for (PointNode* p = a.at(last->next); p != last;) {
        PointNode* n = a.at(p->next);
        a.Give(kKeptVertices, a.ref(p).off);
        p = n;
    }
    if (keepNewest) {
        last->next = newest;
        return newest;
    }
    a.Give(kKeptVertices, newest.off);
    return {};
}

// Released points age by the frame interval (held at 0xFFFF); after 800 ms
// they go.
inline void AgeReleasedPoints(Ref<ReleasedPoint>& head, EngineArena& a, uint32_t interval)
{
    for (Ref<ReleasedPoint>* link = &head; ReleasedPoint* p = a.at(*link);) {
        if (p->age <= 800) {
            const uint32_t age = p->age + interval;
            p->age = uint16_t(age < 0xFFFF ? age : 0xFFFF);
            link = &p->next;
            continue;
        }
        *link = p->next;
        a.Give(kKeptPolygons, a.ref(p).off);
    }
}

// A released point at (x, y) at the front of the list; none when the arena
// is short.
inline void AddReleasedPoint(Ref<ReleasedPoint>& head, EngineArena& a, int16_t x, int16_t y)
{
    if (const uint32_t off = a.Take(kKeptPolygons)) {
        *reinterpret_cast<ReleasedPoint*>(a.base() + off) = ReleasedPoint{x, y, 0, 0, head};
        head = Ref<ReleasedPoint>(off);
    }
}

// The first released point within `radius` of (x, y) (x apart by less, and
// the two distances added less too); none when there is none.
inline ReleasedPoint* FindReleasedPoint(Ref<ReleasedPoint> head, EngineArena& a, int x, int y, int radius)
{
    for (ReleasedPoint* p = a.at(head); p; p = a.at(p->next)) {
        const int dx = x - p->x < 0 ? p->x - x : x - p->x;
        const int dy = y - p->y < 0 ? p->y - y : y - p->y;
        if (dx < radius && dx + dy < radius)
            return p;
    }
    return nullptr;
}

// The start of a frame for the touches of the type-1 family: released
// points age, and each touch's state moves on. States 0 (kept while not
// reported: its points go) and 1 (free: points and shape go), 2 and 3
// (tracked: the newest point stays), 4 to 6 and 7 to 9 (lifting: 6 frees the
// touch for reuse, 9 leaves a released point where it was last seen and
// drops it). Each engine's rules come through `h`: Unreported(t),
// ReturnId(t) (states 6 and 9), Waiting(t) (state 2), Free(t) (a dropped
// touch) and releasedNeedsId (whether a touch without an id leaves a
// released point). Returns true when no touch and no released point is
// left.
template <class Track, class Hooks>
bool AgeTouchList(Ref<Track>& touches, Ref<ReleasedPoint>& released, EngineArena& a, uint32_t interval, Hooks& h)
{
    AgeReleasedPoints(released, a, interval);
    const auto trim = [&](Track& t, bool keepNewest) {
        t.points = decltype(t.points)(TrimPointRing(Ref<PointNode>(OffsetOf(t.points)), a, keepNewest).off);
    };
    for (Ref<Track>* link = &touches; Track* t = a.at(*link);) {
        bool drop = false;
        switch (t->state) {
        case 0:
            if (h.Unreported(*t))
                trim(*t, false);
            break;
        case 1:
            trim(*t, false);
            if (Polygon* p = a.at(t->polygon))
                FreeKeptPolygon(p, a);
            t->polygon = {};
            break;
        case 2:
            h.Waiting(*t);
            trim(*t, true);
            break;
        case 3:
            trim(*t, true);
            break;
        case 4:
        case 7:
            ++t->state;
            trim(*t, true);
            break;
        case 5:
        case 8:
            ++t->state;
            break;
        case 6:
            h.ReturnId(*t);
            t->state = 1;
            t->id = 255;
            t->flags = 0;
            break;
        case 9: {
            const bool hadId = t->id != 255;
            h.ReturnId(*t);
            const PointNode* last = a.at(Ref<PointNode>(OffsetOf(t->points)));
            if ((hadId || !h.releasedNeedsId) && last && t->age < 500 && t->misses != 255)
                AddReleasedPoint(released, a, last->x, last->y);
            drop = true;
            break;
        }
        default:
            drop = true;
            break;
        }
        if (drop) {
            *link = t->next;
            h.Free(*t);
            continue;
        }
        link = &t->next;
    }
    if (touches || released)
        return false;
    a.low = a.arenaStart;
    a.freeList[kKeptVertices] = a.freeList[kKeptPolygons] = a.freeList[kKeptRecords] = 0;
    return true;
}

// A fresh touch record at region r (shape s): no id yet, `quality`, the
// region's MissCount as its kind, one hit, every position at the region's
// centre, the region's size, a kept copy of the region's polygon, and r as
// its region.
template <class Track, class ShadowT>
void StartTouch(Track& t, CandidateT<ShadowT>& r, const RegionShape& s, uint8_t quality, EngineArena& a)
{
    std::memset(static_cast<void*>(&t), 0, sizeof t);
    t.id = 255;
    t.quality = quality;
    t.regionKind = r.missCount;
    t.hits = 1;
    t.anchorX = t.x = t.avgX = t.predX = s.centreX;
    t.anchorY = t.y = t.avgY = t.predY = s.centreY;
    t.width = s.width;
    t.height = s.height;
    t.area = s.area;
    t.polygon = a.ref(KeepPolygon(a.at(r.polygon), a));
    t.region = a.ref(&r);
}

} // namespace panel::engine
