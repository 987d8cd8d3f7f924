// Stage 4 of the type 1/2 engine, last step: X and Y candidates are linked
// where they cross, pruned, aligned, their crossings resolved by weight, and
// the survivors become the frame's touch regions.
#include "TouchEngine1Regions.h"
#include "TouchEngine1Stages.h"

#include <algorithm>
#include <cstdlib>

namespace panel::engine::engine1 {

namespace {

using LinkRef = Ref<CandidateLink>;

// Turns the X and Y candidates into the frame's touch regions. BuildRegions links each crossing
// pair, prunes and aligns the candidates, gives every link the polygon of its crossing, and makes
// regions of the links that survive PruneLinks and ResolveLinks. A link sits in the chain of its X
// candidate, in the chain of its Y candidate and later in a list ordered by area. UnlinkLink takes
// it out of all of them, whereas DropLink only sets its weight to 0, so walks made after that must
// skip such links. UpdateHoldOffs finally derives the view level from the regions.
struct Ctx {
    TouchEngine1State& st;
    EngineArena& ar;
    // Head of the list of all links from small to large area. It stays empty until the link
    // polygons exist, because the area comes from them.
    LinkRef areaHead;

    CandidateLink* L(LinkRef r) { return ar.at(r); }
    Candidate* C(Ref<Candidate> r) { return ar.at(r); }
    const Polygon& P(const Candidate& c) { return *ar.at(c.polygon); }
    LinkRef R(const CandidateLink* l) { return ar.ref(l); }
    // The candidate's links word is reused as the head of its link chain. The cutting stage kept a
    // piece list in the same word, so BuildRegions clears it before the first link is made.
    LinkRef& Head(Candidate& c) { return reinterpret_cast<LinkRef&>(c.links); }
    // Bit 0x80 of linkCount is a temporary mark with two successive meanings, first no deep shadow
    // and later split. The number of links is the low seven bits.
    static int Count(const Candidate& c) { return c.linkCount & 0x7F; }
};

bool OwnsAlone(const Shadow& s) { return !(s.flags & shadowflag::kWeak) && s.useCount == 1; }

uint8_t CountOwn(const Candidate& c, EngineArena& ar)
{
    uint8_t n = 0;
    for (const ShadowRef* r = ar.at(c.shadows); r; r = ar.at(r->next))
        if (const Shadow* s = ar.at(r->shadow))
            n += OwnsAlone(*s);
    return n;
}

// Sum of the gaps in x and y between two boxes, 0 where they overlap.
int BoxGap(const Polygon& a, const Polygon& b)
{
    // At most one of the two differences is positive, and the 0 covers overlap. Boxes spanning x 0
    // to 10 and 25 to 40 with a common y range have a gap of 15.
    const int gx = std::max({0, b.minX - a.maxX, a.minX - b.maxX});
    const int gy = std::max({0, b.minY - a.maxY, a.minY - b.maxY});
    return gx + gy;
}

bool BoxesTouch(const Polygon& a, const Polygon& b)
{
    return a.minX <= b.maxX && a.maxX >= b.minX && a.minY <= b.maxY && a.maxY >= b.minY;
}

// Keeps an X candidate's chain sorted by the minY of the Y partners, with equal keys behind the
// existing ones. The order is taken from the positions at insertion, so moving candidates calls
// for a new chain, which step 8 of BuildRegions builds.
void InsertX(Ctx& k, CandidateLink* l)
{
    Candidate& x = *k.C(l->x);
    const int key = k.P(*k.C(l->y)).minY;
    CandidateLink* prev = nullptr;
    CandidateLink* cur = k.L(k.Head(x));
    while (cur && k.P(*k.C(cur->y)).minY <= key) {
        prev = cur;
        cur = k.L(cur->xNext);
    }
    l->xPrev = k.R(prev);
    l->xNext = k.R(cur);
    if (cur)
        cur->xPrev = k.R(l);
    (prev ? prev->xNext : k.Head(x)) = k.R(l);
}

// The counterpart for a Y candidate, whose chain is sorted by the minX of the X partners.
void InsertY(Ctx& k, CandidateLink* l)
{
    Candidate& y = *k.C(l->y);
    const int key = k.P(*k.C(l->x)).minX;
    CandidateLink* prev = nullptr;
    CandidateLink* cur = k.L(k.Head(y));
    while (cur && k.P(*k.C(cur->x)).minX <= key) {
        prev = cur;
        cur = k.L(cur->yNext);
    }
    l->yPrev = k.R(prev);
    l->yNext = k.R(cur);
    if (cur)
        cur->yPrev = k.R(l);
    (prev ? prev->yNext : k.Head(y)) = k.R(l);
}

void LinkCandidates(Ctx& k, CandidateLink* l)
{
    InsertX(k, l);
    InsertY(k, l);
    ++k.C(l->x)->linkCount;
    ++k.C(l->y)->linkCount;
}

// Takes the link out of both chains and lowers both counts, but keeps candidates that lose their
// last link. The link's own pointers are cleared, so a caller walking the chain must fetch the
// next link first.
void RemoveFromChains(Ctx& k, CandidateLink* l)
{
    Candidate& x = *k.C(l->x);
    Candidate& y = *k.C(l->y);
    if (CandidateLink* p = k.L(l->xPrev))
        p->xNext = l->xNext;
    else
        k.Head(x) = l->xNext;
    if (CandidateLink* n = k.L(l->xNext))
        n->xPrev = l->xPrev;
    if (CandidateLink* p = k.L(l->yPrev))
        p->yNext = l->yNext;
    else
        k.Head(y) = l->yNext;
    if (CandidateLink* n = k.L(l->yNext))
        n->yPrev = l->yPrev;
    l->xPrev = l->xNext = l->yPrev = l->yNext = {};
    --x.linkCount;
    --y.linkCount;
}

// Inserts behind links of equal area. The ascending order is what lets PruneLinks and pass 4 of
// ResolveLinks look for larger links only further along the list.
void InsertByArea(Ctx& k, CandidateLink* l)
{
    CandidateLink* prev = nullptr;
    CandidateLink* cur = k.L(k.areaHead);
    while (cur && cur->area <= l->area) {
        prev = cur;
        cur = k.L(cur->areaNext);
    }
    l->areaPrev = k.R(prev);
    l->areaNext = k.R(cur);
    if (cur)
        cur->areaPrev = k.R(l);
    (prev ? prev->areaNext : k.areaHead) = k.R(l);
}

void RemoveByArea(Ctx& k, CandidateLink* l)
{
    if (CandidateLink* p = k.L(l->areaPrev))
        p->areaNext = l->areaNext;
    else
        k.areaHead = l->areaNext;
    if (CandidateLink* n = k.L(l->areaNext))
        n->areaPrev = l->areaPrev;
    l->areaPrev = l->areaNext = {};
}

// Takes c out of its list (X or Y) and gives it back.
void Discard(Ctx& k, Candidate* c)
{
    // The caller does not say which axis c belongs to, so both lists are searched until the link
    // pointing at it is found.
    for (Ref<Candidate>* list : {&k.st.xCandidates, &k.st.yCandidates})
        for (Ref<Candidate>* link = list; Candidate* x = k.C(*link); link = &x->next)
            if (x == c) {
                *link = c->next;
                DeleteCandidate(c, k.ar);
                return;
            }
}

// Removes a link from the chains and the area list; a candidate left without
// links is discarded.
void UnlinkLink(Ctx& k, CandidateLink* l)
{
    // The record stays readable after this, since links are released together at the end of
    // BuildRegions. Its area pointers are cleared, however, and x or y may be gone, so loops must
    // save the next link and forget both candidates.
    RemoveFromChains(k, l);
    RemoveByArea(k, l);
    l->weight = 0;
    Candidate* x = k.C(l->x);
    Candidate* y = k.C(l->y);
    if (Ctx::Count(*x) == 0)
        Discard(k, x);
    if (Ctx::Count(*y) == 0)
        Discard(k, y);
}

// A count of 0 may be outdated because deletions elsewhere free shadows, so only then are the use
// counts asked. The result is stored as 1, meaning at least one; step 3 of BuildRegions replaces
// it with the exact number.
bool OwnsOrRecount(Ctx& k, Candidate& c)
{
    if (c.ownCount)
        return true;
    if (CountOwn(c, k.ar)) {
        c.ownCount = 1;
        return true;
    }
    return false;
}

// Carves a link that is active with weight 1 but in no chain yet; LinkCandidates does that part.
// Returns null when the arena has no room.
CandidateLink* NewLink(Ctx& k, Candidate* x, Candidate* y)
{
    const uint32_t off = k.ar.CarveLow(sizeof(CandidateLink));
    if (!off)
        return nullptr;
    auto* l = reinterpret_cast<CandidateLink*>(k.ar.base() + off);
    *l = CandidateLink{};
    l->x = k.ar.ref(x);
    l->y = k.ar.ref(y);
    l->weight = 1;
    return l;
}

// Step 2: re-ordering with discards.
void PruneCandidates(Ctx& k, Ref<Candidate>& list)
{
    const int a = k.st.pitch;
    // The same order as PicksBefore, except that having links is read from the link count.
    const auto before = [&](const Candidate& p, const Candidate& q) {
        if (p.ownCount != q.ownCount)
            return p.ownCount < q.ownCount;
        const bool pl = Ctx::Count(p) != 0, ql = Ctx::Count(q) != 0;
        if (pl != ql)
            return pl;
        if (p.missCount != q.missCount)
            return p.missCount > q.missCount;
        if (p.viewCount != q.viewCount)
            return p.viewCount < q.viewCount;
        return p.area < q.area;
    };
    Ref<Candidate> out;
    Ref<Candidate>* tail = &out;
    while (list) {
        // Selects the weakest remaining candidate in each round and appends it to the new list if
        // it stays. Selecting afresh matters because each discard changes use counts, and a
        // candidate judged later may then own a shadow that was shared before.
        Ref<Candidate>* best = &list;
        for (Ref<Candidate>* link = &k.C(list)->next; Candidate* c = k.C(*link); link = &c->next)
            if (before(*c, *k.C(*best)))
                best = link;
        Candidate* c = k.C(*best);
        *best = c->next;
        c->next = {};
        bool discard = false;
        const bool fewMisses = k.st.rules.fewMissesKeep && c->missCount <= c->ownCount;
        // Linked candidates are not judged here at all. Under the fewMissesKeep rule an unlinked
        // one is also spared when its misses do not exceed its own shadows.
        if (Ctx::Count(*c) == 0 && !fewMisses) {
            if (c->viewCount <= 2) {
                discard = true;
            } else {
                // Recounts when the stored number would lead to a discard, so that shadows freed
                // by earlier discards count in the candidate's favour.
                if (c->ownCount <= c->missCount + 1)
                    c->ownCount = CountOwn(*c, k.ar);
                if (c->ownCount <= c->missCount + 1 && c->missCount != 0) {
                    discard = true;
                } else if (c->ownCount == 0) {
                    const Polygon& p = k.P(*c);
                    // Only candidates without misses and without own shadows get here. They go
                    // when narrower than the pitch in either direction, or when a touching
                    // candidate not yet picked has at least as many views and over one and a half
                    // times the area: for area 100 that means more than 150.
                    discard = p.maxX - p.minX < a || p.maxY - p.minY < a;
                    for (Candidate* o = k.C(list); o && !discard; o = k.C(o->next))
                        discard = BoxesTouch(k.P(*o), p) && o->area > c->area * 3 / 2 && o->viewCount >= c->viewCount;
                }
            }
        }
        if (discard) {
            DeleteCandidate(c, k.ar);
            continue;
        }
        *tail = k.ar.ref(c);
        tail = &c->next;
    }
    list = out;
}

void DiscardUnlinked(Ctx& k, Ref<Candidate>& list, bool keepOwners)
{
    for (Ref<Candidate>* link = &list; Candidate* c = k.C(*link);) {
        // A linked candidate stays in either mode. An unlinked one stays only with keepOwners,
        // without the 0x80 mark, and with a shadow of its own.
        const bool keep = Ctx::Count(*c) != 0 || (keepOwners && !(c->linkCount & 0x80) && OwnsOrRecount(k, *c));
        if (keep) {
            link = &c->next;
            continue;
        }
        *link = c->next;
        DeleteCandidate(c, k.ar);
    }
}

// Partner on the other axis of a candidate without links.
Candidate* FindPartner(Ctx& k, const Candidate& lone, Ref<Candidate> others)
{
    Candidate* best = nullptr;
    int bestGap = 0;
    const int near = k.st.regionNear;
    for (Candidate* o = k.C(others); o; o = k.C(o->next)) {
        // Partners need an own shadow and at most one link, so a crowded candidate does not
        // attract a lone one.
        if (!o->ownCount || Ctx::Count(*o) >= 2)
            continue;
        const int views = o->viewCount + lone.viewCount;
        if (views == 0)
            continue;  // the limit divides by it
        // The allowed distance grows with the share of views in which the two own their shadow.
        // With 2 + 1 own shadows, 3 + 3 views and regionNear 40 the limit is 3 * 40 / 6 = 20, or
        // 40 under the doubling rule if one of them owns more than two.
        int limit = (o->ownCount + lone.ownCount) * near / views;
        if (k.st.rules.partnerDoubling && (o->ownCount > 2 || lone.ownCount > 2))
            limit *= 2;
        const int g = BoxGap(k.P(*o), k.P(lone));
        // Strictly smaller, so the first of several equally near partners wins.
        if (g < limit && (!best || g < bestGap)) {
            best = o;
            bestGap = g;
        }
    }
    return best;
}

// Steps 4 and 5: single-axis candidates become regions or go.
void SingleAxisRegions(Ctx& k, bool yAxis)
{
    TouchEngine1State& st = k.st;
    const int a = st.pitch;
    Ref<Candidate>& list = yAxis ? st.yCandidates : st.xCandidates;
    for (Ref<Candidate>* link = &list; Candidate* c = k.C(*link);) {
        if (Ctx::Count(*c)) {
            link = &c->next;
            continue;
        }
        const bool looks = yAxis || st.rules.xLooksForPartner;
        if (looks && c->ownCount && c->ownCount >= st.rules.partnerMinOwn) {
            if (Candidate* o = FindPartner(k, *c, yAxis ? st.xCandidates : st.yCandidates)) {
                // NewLink expects the X candidate first, so the arguments swap with the axis. If
                // no link can be made, the candidate simply stays in the list unlinked.
                if (CandidateLink* l = yAxis ? NewLink(k, o, c) : NewLink(k, c, o))
                    LinkCandidates(k, l);
                link = &c->next;
                continue;
            }
        }
        const Polygon& p = k.P(*c);
        const bool narrow = p.maxX - p.minX < a || p.maxY - p.minY < a;
        // Two ways to be rejected: narrower than the pitch with fewer than three own shadows, or
        // no own shadow at all and no tracked touch near the box centre.
        if ((c->ownCount < 3 && narrow) || (c->ownCount == 0 && !TouchNearBoxCentre(p, st))) {
            *link = c->next;
            DeleteCandidate(c, k.ar);
            continue;
        }
        *link = c->next;
        RegionShape* shape = TakeRegionShape(k.ar);
        if (!shape) {
            DeleteCandidate(c, k.ar);
            return;
        }
        ShapeFromBox(*shape, p, c->area);
        // From here on the record is a region: its area word holds the offset of the shape, which
        // is what ShapeOf reads. The real area went into the shape just before, and that order
        // must stay.
        c->area = k.ar.ref(shape).off;
        c->missCount |= yAxis ? 0x40 : 0x80;
        // The shadow list is let go without lowering the use counts. QuietUsedShadows therefore
        // still finds these shadows in use.
        c->shadows = {};
        c->links = 0;
        // With the area test on, a region is accepted by its centre on one coordinate only, x for
        // Y candidates and y for X candidates.
        const bool inside = !st.rules.singleAxisAreaTest ||
                            (yAxis ? shape->centreX >= st.areaLeft && shape->centreX <= st.areaRight
                                   : shape->centreY >= st.areaTop && shape->centreY <= st.areaBottom);
        if (inside) {
            c->next = st.regions;
            st.regions = k.ar.ref(c);
        }
    }
}

void MovePolygon(Ctx& k, Candidate& c, int dx, int dy)
{
    if (!dx && !dy)
        return;
    Polygon& p = *k.ar.at(c.polygon);
    if (PolygonVertex* d = k.ar.at(p.vertex)) {
        PolygonVertex* v = d;
        // The vertices form a ring, so the walk ends on returning to the first one. All points
        // move alike, which is why the box can be shifted by the same amounts instead of being
        // measured again.
        do {
            v->x = int16_t(v->x + dx);
            v->y = int16_t(v->y + dy);
            v = k.ar.at(v->next);
        } while (v != d);
    }
    p.minX = int16_t(p.minX + dx);
    p.maxX = int16_t(p.maxX + dx);
    p.minY = int16_t(p.minY + dy);
    p.maxY = int16_t(p.maxY + dy);
    if (k.st.overlay && k.st.overlay->detail == 4)
        k.st.overlay->AddPolygon(&p, k.ar, 0x30000000u);
}

// Keeps the sign of the chosen value and prefers the first argument when both are equally large.
int SmallerMagnitude(int a, int b) { return std::abs(a) <= std::abs(b) ? a : b; }

// Core shift: half the smaller move that centres range [lo, hi] on the core.
int CoreShift(int lo, int hi, int coreLo, int coreHi)
{
    // No shift is needed when either range contains the other. Otherwise a range 0 to 20 against a
    // core 10 to 40 offers 10 and 20, and half the smaller one gives a shift of 5.
    if ((lo <= coreLo && hi >= coreHi) || (lo >= coreLo && hi <= coreHi))
        return 0;
    return SmallerMagnitude(coreLo - lo, coreHi - hi) / 2;
}

// kx and ky come from centring on the partner's core, ox and oy from overhangs. Each is computed
// separately, and Align applies only the ones that suit the view counts of the two candidates.
struct Shifts {
    int kx, ky, ox, oy;
};

Shifts AlignShifts(const Polygon& X, const Polygon& Y)
{
    Shifts s{};
    const int xw = X.maxX - X.minX, xh = X.maxY - X.minY, yw = Y.maxX - Y.minX, yh = Y.maxY - Y.minY;
    // The core is the partner's range trimmed at both ends by a quarter of its width, but by no
    // more than the other's width. For Y from 0 to 100 and X from -4 to 6 the trim is 10, the core
    // is 10 to 90, and kx is 14 / 2 = 7.
    const int mx = std::min(yw >> 2, xw);
    s.kx = CoreShift(X.minX, X.maxX, Y.minX + mx, Y.maxX - mx);
    const int my = std::min(xh >> 2, yh);
    // Computed as the shift Y would need and then negated, so the pair (kx, ky) always applies to
    // X and its opposite to Y.
    s.ky = -CoreShift(Y.minY, Y.maxY, X.minY + my, X.maxY - my);
    // Overhangs: one side out only, overlap shorter than the other's extent.
    const int overX = std::min<int>(X.maxX, Y.maxX) - std::max<int>(X.minX, Y.minX);
    const bool outLeft = X.minX < Y.minX, outRight = X.maxX > Y.maxX;
    // With X from -20 to 10 and Y from 0 to 100 at a height of 15, the overlap of 10 is shorter
    // than 15. The sides differ by 20 and 90, the missing overlap of 5 is smaller still, and so ox
    // becomes -5.
    if (outLeft != outRight && overX < yh) {
        int v = SmallerMagnitude(Y.minX - X.minX, Y.maxX - X.maxX);
        v = SmallerMagnitude(v, yh - overX);
        s.ox = outLeft ? -std::abs(v) : std::abs(v);
    }
    const int overY = std::min<int>(X.maxY, Y.maxY) - std::max<int>(X.minY, Y.minY);
    const bool outTop = Y.minY < X.minY, outBottom = Y.maxY > X.maxY;
    if (outTop != outBottom && overY < xw) {
        int v = SmallerMagnitude(Y.minY - X.minY, Y.maxY - X.maxY);
        v = SmallerMagnitude(v, xw - overY);
        s.oy = outTop ? -std::abs(v) : std::abs(v);
    }
    return s;
}

void TwoSided(Ctx& k, Candidate& x, Candidate& y)
{
    // The shifts are taken once, before anything moves. CoreShift has halved them already, so
    // moving both candidates in opposite directions adds up to the full correction.
    const Shifts s = AlignShifts(k.P(x), k.P(y));
    MovePolygon(k, x, s.kx, s.ky);
    MovePolygon(k, y, -s.kx, -s.ky);
}

// Step 7.
void Align(Ctx& k)
{
    for (Candidate* c = k.C(k.st.xCandidates); c; c = k.C(c->next)) {
        CandidateLink* l = k.L(k.Head(*c));
        // Only candidates with an own shadow and exactly one link are aligned, because several
        // partners could ask for contradictory moves.
        if (!c->ownCount || !l || Ctx::Count(*c) != 1)
            continue;
        Candidate& p = *k.C(l->y);
        if (!p.ownCount)
            continue;
        // Both candidates have just each other. When one or both have at most two views, single
        // moves from the overhang or core shifts are used; the two-sided shift needs more than two
        // views on each side.
        if (Ctx::Count(p) == 1) {
            const int cv = c->viewCount, pv = p.viewCount;
            if (cv <= 2 && pv <= 2) {
                MovePolygon(k, p, -AlignShifts(k.P(*c), k.P(p)).ox, 0);
                MovePolygon(k, *c, 0, AlignShifts(k.P(*c), k.P(p)).oy);
            } else if (cv <= 2) {
                MovePolygon(k, p, -AlignShifts(k.P(*c), k.P(p)).kx, 0);
            } else if (pv <= 2) {
                MovePolygon(k, *c, 0, AlignShifts(k.P(*c), k.P(p)).ky);
            } else {
                TwoSided(k, *c, p);
            }
        } else if (c->viewCount + p.viewCount >= 5) {
            // A partner that carries the split mark is not moved itself; only this candidate
            // follows its overhang.
            if (p.linkCount & 0x80)
                MovePolygon(k, *c, 0, AlignShifts(k.P(*c), k.P(p)).oy);
            else
                TwoSided(k, *c, p);
        }
    }
    for (Candidate* c = k.C(k.st.yCandidates); c; c = k.C(c->next)) {
        CandidateLink* l = k.L(k.Head(*c));
        if (!c->ownCount || !l || Ctx::Count(*c) != 1)
            continue;
        Candidate& p = *k.C(l->x);
        // Pairs linked only to each other were handled in the loop over the X candidates, so
        // moving them again here would apply the correction twice.
        if (!p.ownCount || Ctx::Count(p) == 1)
            continue;
        if ((p.linkCount & 0x80) || c->viewCount + p.viewCount < 5)
            MovePolygon(k, *c, -AlignShifts(k.P(p), k.P(*c)).ox, 0);
        else
            TwoSided(k, p, *c);
    }
}

// ---- link resolution

Box16 LBox(Ctx& k, const CandidateLink& l) { return BoxOf(*k.ar.at(l.polygon)); }

int LGap(Ctx& k, const CandidateLink& a, const CandidateLink& b)
{
    return BoxGap(*k.ar.at(a.polygon), *k.ar.at(b.polygon));
}

// The larger-area one of the two neighbours of l in a chain (active only when
// asked).
CandidateLink* ChainNeighbour(Ctx& k, CandidateLink& l, bool xChain, bool activeOnly)
{
    // Returns the larger neighbour in the chosen chain, the previous one on a tie, and null when
    // there is none. Links dropped by DropLink remain in the chain with weight 0, so callers in
    // the resolving passes ask for active links only.
    const auto step = [&](CandidateLink* c, bool forward) {
        return k.L(xChain ? (forward ? c->xNext : c->xPrev) : (forward ? c->yNext : c->yPrev));
    };
    CandidateLink* p = step(&l, false);
    while (activeOnly && p && !p->weight)
        p = step(p, false);
    CandidateLink* n = step(&l, true);
    while (activeOnly && n && !n->weight)
        n = step(n, true);
    if (p && n)
        return p->area >= n->area ? p : n;
    return p ? p : n;
}

void MergeLink(Ctx& k, CandidateLink* l, CandidateLink* m)
{
    // The candidate that l does not share with m hands its shadows to m's candidate on that axis;
    // if they share neither, both sides do. This has to happen before the unlinking, which may
    // delete the candidate that holds the list.
    if (l->x == m->x) {
        MergeShadowRefs(*k.C(m->y), k.C(l->y)->shadows, k.ar);
    } else if (l->y == m->y) {
        MergeShadowRefs(*k.C(m->x), k.C(l->x)->shadows, k.ar);
    } else {
        MergeShadowRefs(*k.C(m->x), k.C(l->x)->shadows, k.ar);
        MergeShadowRefs(*k.C(m->y), k.C(l->y)->shadows, k.ar);
    }
    UnlinkLink(k, l);
}

bool Contains(const Box16& outer, const Box16& in)
{
    // Borders count as inside, so two equal boxes contain each other.
    return outer.x0 <= in.x0 && outer.y0 <= in.y0 && outer.x1 >= in.x1 && outer.y1 >= in.y1;
}

bool Touch(const Box16& a, const Box16& b) { return a.x0 <= b.x1 && a.x1 >= b.x0 && a.y0 <= b.y1 && a.y1 >= b.y0; }

// Step 9.
void PruneLinks(Ctx& k)
{
    // Four sweeps run from small to large links, each seeing what the previous one left: stubs at
    // candidate ends, contained or touching links, links outweighed by neighbours, and finally a
    // list of reasons to stay. The next link is fetched first in each because removal clears the
    // area pointers.
    TouchEngine1State& st = k.st;
    const int a = st.pitch;
    const uint32_t aa = st.aa;
    for (CandidateLink* l = k.L(k.areaHead); l;) {
        CandidateLink* next = k.L(l->areaNext);
        if (l->area < aa) {
            Candidate& x = *k.C(l->x);
            Candidate& y = *k.C(l->y);
            const Polygon &xp = k.P(x), &yp = k.P(y);
            const Box16 b = LBox(k, *l);
            const auto larger = [&](LinkRef r) { return k.L(r) && k.L(r)->area > l->area; };
            int d = 0, h = 0;
            bool test = false;
            // The link must be the first or last one on its X candidate while a larger link
            // crosses the same Y candidate. An X candidate with no other link and four or more own
            // shadows is exempt.
            if ((!l->xPrev || !l->xNext) && (Ctx::Count(x) > 1 || x.ownCount < 4) && (larger(l->yPrev) || larger(l->yNext))) {
                // Distance from the nearer end of the candidate to the far side of the link. With
                // a candidate from y 0 to 400, a link from 5 to 30 and a pitch of 10, d is 30,
                // below both 40 and 100, so the link is removed.
                d = std::min(b.y1 - xp.minY, xp.maxY - b.y0);
                h = xp.maxY - xp.minY;
                test = true;
            } else if ((larger(l->xPrev) || larger(l->xNext)) && (!l->yPrev || !l->yNext) &&
                       (Ctx::Count(y) > 1 || y.ownCount <= 3)) {
                d = std::min(b.x1 - yp.minX, yp.maxX - b.x0);
                h = yp.maxX - yp.minX;
                test = true;
            }
            if (test && d < 4 * a && d < h / 4)
                UnlinkLink(k, l);
        }
        l = next;
    }
    for (CandidateLink* l = k.L(k.areaHead); l;) {
        CandidateLink* next = k.L(l->areaNext);
        const Box16 lb = LBox(k, *l);
        for (CandidateLink* m = next; m; m = k.L(m->areaNext)) {
            const Box16 mb = LBox(k, *m);
            const bool share = l->x == m->x || l->y == m->y;
            // Later links are at least as large, so l is always folded into m. Besides
            // containment, a link below aa4 merges with one it touches if it has less than half
            // its area or shares a candidate with it.
            if (Contains(mb, lb) || (l->area < st.aa4 && Touch(lb, mb) && (l->area < m->area / 2 || share))) {
                MergeLink(k, l, m);
                break;
            }
        }
        l = next;
    }
    for (CandidateLink* l = k.L(k.areaHead); l;) {
        CandidateLink* next = k.L(l->areaNext);
        Candidate& x = *k.C(l->x);
        Candidate& y = *k.C(l->y);
        CandidateLink* nx = ChainNeighbour(k, *l, true, false);
        CandidateLink* ny = ChainNeighbour(k, *l, false, false);
        bool remove = false;
        // Without neighbours in either chain the link is the only crossing of both candidates, so
        // it goes only if neither owns a shadow and it is very small.
        if (!nx && !ny) {
            const bool ownsX = OwnsOrRecount(k, x), ownsY = OwnsOrRecount(k, y);  // both recounted
            const bool owned = ownsX || ownsY;
            remove = !owned && l->width + l->height < st.linkNear;
        } else if (!nx) {
            remove = !OwnsOrRecount(k, x) && 2 * l->area < ny->area && l->area < st.aa;
        } else if (!ny) {
            remove = !OwnsOrRecount(k, y) && 2 * l->area < nx->area && l->area < st.aa;
        } else {
            const uint32_t u = 2 * l->area;
            // Small links need just one neighbour of more than twice their area to be removed,
            // larger ones need both. An area of 100 between neighbours of 250 and 150 gives u =
            // 200: it goes if 200 is below aa and otherwise stays, since 200 is not below 150.
            remove = u < st.aa ? (u < nx->area || u < ny->area) : (u < nx->area && u < ny->area);
        }
        if (remove)
            UnlinkLink(k, l);
        l = next;
    }
    for (CandidateLink* l = k.L(k.areaHead); l;) {
        CandidateLink* next = k.L(l->areaNext);
        MarkNearTouch(*l, st);
        Candidate& x = *k.C(l->x);
        Candidate& y = *k.C(l->y);
        // Kept without further questions: a link at a tracked touch, one at least a pitch wide and
        // high, or the only link of both its candidates.
        bool keep = l->nearTouch || (l->width >= a && l->height >= a) || (Ctx::Count(x) == 1 && Ctx::Count(y) == 1);
        if (!keep) {
            const Box16 b = LBox(k, *l);
            CandidateLink* neighbours[2] = {};
            for (int side = 0; side < 2 && !keep; ++side) {
                Candidate& c = side == 0 ? x : y;
                if (Ctx::Count(c) == 1) {
                    const Polygon& cp = k.P(c);
                    bool middle;
                    if (side == 0) {
                        const int third = (cp.maxY - cp.minY) / 3;
                        // The link must cover more than half the candidate's width and lie
                        // strictly within the middle third of its length. Such a position then
                        // needs just one own shadow to keep the link.
                        middle = (b.x1 - b.x0) * 2 > cp.maxX - cp.minX && b.y0 > cp.minY + third && b.y1 < cp.maxY - third;
                    } else {
                        const int third = (cp.maxX - cp.minX) / 3;
                        middle = (b.y1 - b.y0) * 2 > cp.maxY - cp.minY && b.x0 > cp.minX + third && b.x1 < cp.maxX - third;
                    }
                    keep = c.ownCount > 3 || c.ownCount == c.viewCount || (c.ownCount != 0 && middle);
                } else {
                    neighbours[side] = ChainNeighbour(k, *l, side == 0, false);
                }
            }
            if (!keep && neighbours[0] && neighbours[1])
                keep = neighbours[0]->area <= 4 * l->area && neighbours[1]->area <= 4 * l->area;
        }
        if (keep) {
            // Survivors start the resolving passes unmarked and with weight 1.
            l->passMark = 0;
            l->weight = 1;
        } else {
            UnlinkLink(k, l);
        }
        l = next;
    }
}

// Users of shared shadows: 8-byte nodes kept in the shadow's spare word.
struct UserNode {
    Ref<Candidate> candidate;
    Ref<UserNode> next;
};

// Recounts the own shadows and lists the users of each shared, non-weak shadow from its spare
// word. DropLink needs these lists to credit the last user when the others go. All spare words are
// cleared first in a separate walk, since a shadow can be reached from several candidates and
// clearing it later would lose users.
void CountOwnShadows(Ctx& k)
{
    for (Ref<Candidate> head : {k.st.xCandidates, k.st.yCandidates})
        for (Candidate* c = k.C(head); c; c = k.C(c->next))
            for (ShadowRef* r = k.ar.at(c->shadows); r; r = k.ar.at(r->next))
                if (Shadow* s = k.ar.at(r->shadow))
                    s->reserved = 0;
    for (Ref<Candidate> head : {k.st.xCandidates, k.st.yCandidates})
        for (Candidate* c = k.C(head); c; c = k.C(c->next)) {
            c->ownCount = CountOwn(*c, k.ar);
            for (ShadowRef* r = k.ar.at(c->shadows); r; r = k.ar.at(r->next)) {
                Shadow* s = k.ar.at(r->shadow);
                if (!s || (s->flags & shadowflag::kWeak) || s->useCount <= 1)
                    continue;
                const uint32_t off = k.ar.Take(kTempVertices);
                if (!off)
                    continue;
                auto* u = reinterpret_cast<UserNode*>(k.ar.base() + off);
                u->candidate = k.ar.ref(c);
                u->next = Ref<UserNode>(s->reserved);
                s->reserved = off;
            }
        }
}

void RecomputeLinkWeights(Ctx& k) { panel::engine::RecomputeLinkWeights(k.areaHead, k.ar, Ctx::Count); }

// Step 11: beams under used shadows keep their reference.
void QuietUsedShadows(Ctx& k)
{
    TouchEngine1State& st = k.st;
    uint32_t* states = BeamStates(st);
    // Locals: the state stores could otherwise alias the pattern pointer and
    // the beam count, reloaded for every beam.
    const uint8_t* pattern = st.pattern;
    const uint32_t beamCount = st.beamCount;
    const auto quiet = [&](uint32_t entry) {
        // Pattern entries carry the beam number in their low 14 bits. Numbers outside the beam
        // count are ignored, which protects the state array.
        const uint32_t beam = uint32_t(PatternWord(pattern + entry)) & 0x3FFF;
        if (beam < beamCount)
            states[beam] = beamstate::WithTimer(states[beam], 0) | beamstate::kDarkView;
    };
    for (Ref<ScanView> head : {st.xChain, st.yChain})
        for (ScanView* v = At(st, head); v; v = At(st, v->nextChain)) {
            const Shadow* s = At(st, v->shadows);
            for (int i = 0; s && i < v->shadowCount; ++i) {
                const Shadow& sh = s[i];
                if (!sh.useCount)
                    continue;
                // No blocked entries are recorded for this shadow. Only edge shadows matter then,
                // and the beams at the matching end of the view are quieted instead.
                if (!sh.firstEntry || !sh.blockedCount) {
                    if (sh.flags < shadowflag::kStartEdge)
                        continue;
                    const uint32_t n = (v->flags & 2) ? 6 : (v->flags & 4) ? 9 : 3;
                    // Entries are two bytes wide, so first 100 and last 108 make five entries. The
                    // minimum taken below keeps the loop from leaving the view when it has fewer
                    // than n.
                    const uint32_t total = (v->lastEntry - v->firstEntry) / 2 + 1;
                    const bool fromStart = sh.flags <= 0x80;
                    for (uint32_t j = 0; j < std::min(n, total); ++j)
                        quiet(fromStart ? v->firstEntry + 2 * j : v->lastEntry - 2 * j);
                    continue;
                }
                // Covers the shadow and three entries on each side, clipped to the view. First
                // entry 100 with four blocked beams gives 94 to 112, ten entries. Signed 64-bit
                // values keep the subtraction from wrapping when the shadow lies at the very
                // start.
                const int64_t lo = std::max<int64_t>(v->firstEntry, int64_t(sh.firstEntry) - 6);
                const int64_t hi =
                    std::min<int64_t>(v->lastEntry, int64_t(sh.firstEntry) + 2 * (int64_t(sh.blockedCount & 0x7FFF) - 1) + 6);
                for (int64_t e = lo; e <= hi; e += 2)
                    quiet(uint32_t(e));
            }
        }
}

// Sets a link's weight to 0 but leaves it in its chains and in the area list, so loops over them
// can go on. It must be called once per link at most, because each call lowers the counts of both
// candidates; callers check the weight first.
void DropLink(Ctx& k, CandidateLink* l, bool recompute)
{
    l->weight = 0;
    for (Candidate* c : {k.C(l->x), k.C(l->y)}) {
        --c->linkCount;
        if (Ctx::Count(*c) != 0)
            continue;
        // 0xFF marks a candidate that has lost its last link. BuildRegions removes it afterwards,
        // so that no list changes while links are being resolved.
        c->missCount = 0xFF;
        for (ShadowRef* r = k.ar.at(c->shadows); r; r = k.ar.at(r->next)) {
            Shadow* s = k.ar.at(r->shadow);
            if (!s || (s->flags & shadowflag::kWeak) || !s->useCount)
                continue;
            // When one user remains, everyone on the shadow's list is credited with an own shadow.
            // Going from 3 to 2 credits nobody; the next drop, from 2 to 1, does.
            if (--s->useCount == 1)
                for (UserNode* u = k.ar.at(Ref<UserNode>(s->reserved)); u; u = k.ar.at(u->next))
                    ++k.C(u->candidate)->ownCount;
        }
    }
    if (recompute)
        RecomputeLinkWeights(k);
}

// Whether V stays beside the taken link T.
bool Coexist(Ctx& k, CandidateLink& V, CandidateLink& T)
{
    const uint32_t A4 = k.st.aa4;
    const int a = k.st.pitch;
    const bool shareX = V.x == T.x;
    // T and V meet on one candidate, so N is the strongest active rival on V's other candidate. V
    // is given up only where both sides speak against it.
    CandidateLink* N = ChainNeighbour(k, V, !shareX, true);
    const uint32_t va = V.area, ta = T.area;
    if (V.nearTouch) {
        // A link at a tracked touch is treated more gently. Without a rival, V of area 100 beside
        // T of 300 stays here but would go under the factor 2 used further down, provided 100 is
        // below aa4.
        if (!N)
            return va >= A4 || ta <= 4 * va;
        if (V.weight < T.weight)
            return N->area <= va || ta <= va;
        return ta <= 2 * va || N->area <= 2 * va;
    }
    if (!N)
        return va >= A4 || ta <= 2 * va;
    if (T.weight <= V.weight)
        return ta <= va || N->area <= va;
    if (ta <= va)
        return N->area <= va || ta <= va / 2 || va >= A4;
    if (va < N->area)
        return false;
    if (N->area <= va / 2 || va >= A4)
        return true;
    const Box16 vb = LBox(k, V), tb = LBox(k, T);
    const int g = shareX ? std::max({0, tb.y0 - vb.y1, vb.y0 - tb.y1}) : std::max({0, tb.x0 - vb.x1, vb.x0 - tb.x1});
    // The rival's area is scaled up with the gap between V and T. For a pitch of 10, N of 60 and V
    // of 100, a gap of 15 gives 45 * 60 / 30 = 90 and V stays; a gap of 30 gives 120 and V goes.
    return int64_t(3 * a + g) * N->area / (3 * a) <= int64_t(va);
}

void VisitChains(Ctx& k, CandidateLink& T, bool pass2)
{
    const uint32_t aa = k.st.aa;
    const auto visit = [&](CandidateLink* v) {
        // Only links of weight exactly 1 can lose against T. The weight is read afresh at each
        // visit because a drop earlier in the walk recomputes the weights.
        if (!v->weight || v->weight != 1)
            return;
        // The first pass leaves links at tracked touches alone. The second also examines those,
        // but only if they are smaller than aa.
        if (pass2 ? !(v->nearTouch == 0 || v->area < aa) : v->nearTouch != 0)
            return;
        if (!Coexist(k, *v, T))
            DropLink(k, v, true);
    };
    for (CandidateLink* v = k.L(T.xPrev); v; v = k.L(v->xPrev))
        visit(v);
    for (CandidateLink* v = k.L(T.xNext); v; v = k.L(v->xNext))
        visit(v);
    for (CandidateLink* v = k.L(T.yPrev); v; v = k.L(v->yPrev))
        visit(v);
    for (CandidateLink* v = k.L(T.yNext); v; v = k.L(v->yNext))
        visit(v);
}

// Six passes that take links away, each working on the weights and counts the earlier ones left.
// The first two settle rivals around each chosen link; the later ones apply limits on size,
// surroundings and spacing to what remains.
void ResolveLinks(Ctx& k)
{
    TouchEngine1State& st = k.st;
    const int a = st.pitch;
    // Passes 1 and 2.
    for (int pass = 0; pass < 2; ++pass) {
        const uint8_t mark = pass == 0 ? 255 : 254;
        for (;;) {
            CandidateLink* best = NextOpenLink(k.areaHead, pass, k.ar);
            if (!best)
                break;
            best->passMark = mark;
            VisitChains(k, *best, pass == 1);
        }
    }
    // Pass 3.
    for (CandidateLink* r = k.L(k.areaHead); r; r = k.L(r->areaNext)) {
        if (r->weight == 2) {
            const bool wSmall = r->width < st.halfA, hSmall = r->height < st.halfA;
            // A link at a tracked touch goes only if it is short in both directions, any other
            // link if it is short in one.
            if (r->nearTouch ? (wSmall && hSmall) : (wSmall || hSmall))
                DropLink(k, r, true);
            continue;
        }
        if (r->weight != 1)
            continue;
        if (!((r->nearTouch && r->area >= st.aa) || r->area >= st.aa4)) {
            DropLink(k, r, true);
            continue;
        }
        const Box16 rb = LBox(k, *r);
        bool A = false, B = false, C = false, D = false;
        for (CandidateLink* p = k.L(k.areaHead); p; p = k.L(p->areaNext)) {
            // Only larger active links count as surroundings. A link sharing a candidate counts at
            // any distance; others must overlap in one direction and be less than 13 pitches away
            // in the other.
            if (p == r || !p->weight || p->area <= r->area)
                continue;
            const Box16 pb = LBox(k, *p);
            if (p->x == r->x)
                (rb.y0 < pb.y0 ? A : B) = true;
            else if (p->y == r->y)
                (rb.x0 < pb.x0 ? C : D) = true;
            else if (pb.y0 < rb.y1 && pb.y1 > rb.y0) {
                if (pb.x0 < rb.x1) {
                    if (std::max(0, rb.x0 - pb.x1) < 13 * a)
                        C = true;
                } else if (std::max(0, pb.x0 - rb.x1) < 13 * a) {
                    D = true;
                }
            } else if (pb.x0 < rb.x1 && pb.x1 > rb.x0) {
                if (pb.y0 < rb.y1) {
                    if (std::max(0, rb.y0 - pb.y1) < 13 * a)
                        A = true;
                } else if (std::max(0, pb.y0 - rb.y1) < 13 * a) {
                    B = true;
                }
            }
        }
        const int marks = A + B + C + D;
        const bool fewViews = k.C(r->x)->viewCount <= 2 || k.C(r->y)->viewCount <= 2;
        // Being enclosed by marks from three directions is too much for any link; two are enough
        // when either candidate has no more than two views.
        if (marks >= 3 || (marks == 2 && fewViews))
            DropLink(k, r, true);
    }
    // Pass 4.
    for (CandidateLink* r = k.L(k.areaHead); r; r = k.L(r->areaNext)) {
        if (r->weight != 1 || r->area >= st.aa)
            continue;
        const Box16 b = LBox(k, *r);
        const int m = st.link5a;
        int over = 0;
        // The list ascends by area, so larger links can only follow. The area test inside still
        // skips those of equal size.
        for (CandidateLink* p = k.L(r->areaNext); p; p = k.L(p->areaNext)) {
            if (!p->weight || p->area <= r->area)
                continue;
            const Box16 pb = LBox(k, *p);
            over += pb.x0 < b.x1 + m && pb.x1 > b.x0 - m && pb.y0 < b.y1 + m && pb.y1 > b.y0 - m;
        }
        // A small link with three or more larger ones within link5a around its box is dropped.
        if (over >= 3)
            DropLink(k, r, true);
    }
    // Pass 5.
    for (;;) {
        CandidateLink* best = nullptr;
        int bestSum = 0;
        for (CandidateLink* l = k.L(k.areaHead); l; l = k.L(l->areaNext)) {
            if (!l->weight || l->passMark == 251)
                continue;
            const int cx = Ctx::Count(*k.C(l->x)), cy = Ctx::Count(*k.C(l->y));
            if (cx < 2 || cy < 2 || (l->nearTouch && l->area >= st.aa4))
                continue;
            // Takes the open link whose candidates have the fewest links together. The counts
            // change with each drop, so the choice is made anew every round, and mark 251
            // guarantees that each link is chosen once and the loop ends.
            if (!best || cx + cy < bestSum) {
                best = l;
                bestSum = cx + cy;
            }
        }
        if (!best)
            break;
        best->passMark = 251;
        const auto activeAfter = [&](CandidateLink* c, bool xChain, bool forward) {
            CandidateLink* n = k.L(xChain ? (forward ? c->xNext : c->xPrev) : (forward ? c->yNext : c->yPrev));
            while (n && !n->weight)
                n = k.L(xChain ? (forward ? n->xNext : n->xPrev) : (forward ? n->yNext : n->yPrev));
            return n;
        };
        CandidateLink* xp = activeAfter(best, true, false);
        CandidateLink* xn = activeAfter(best, true, true);
        CandidateLink* yp = activeAfter(best, false, false);
        CandidateLink* yn = activeAfter(best, false, true);
        // Applies only to corner positions, with an active neighbour on exactly one side in each
        // chain.
        if ((xp && xn) || (yp && yn) || !(xp || xn) || !(yp || yn))
            continue;
        CandidateLink* X = xp ? xp : xn;
        CandidateLink* Y = yp ? yp : yn;
        const int gX = LGap(k, *best, *X), gY = LGap(k, *best, *Y);
        bool drop;
        // A sum of 4 means two links on each candidate. With a pitch of 10, gX 15 and gY 25, the
        // link stays if its area is at least half that of X: 60 against 100 stays, 40 goes.
        if (bestSum == 4) {
            if (gX < 2 * a)
                drop = !(gY >= 2 * a && best->area >= X->area / 2);
            else
                drop = !(gY >= 2 * a || best->area >= Y->area / 2);
        } else {
            // With more links on the candidates, one neighbour closer than two pitches is enough
            // to drop the link.
            drop = gX < 2 * a || gY < 2 * a;
        }
        if (drop)
            DropLink(k, best, false);
    }
    // Pass 6.
    for (CandidateLink* l = k.L(k.areaHead); l; l = k.L(l->areaNext)) {
        if (!l->weight)
            continue;
        Candidate& x = *k.C(l->x);
        Candidate& y = *k.C(l->y);
        // Concerns crossings where each axis rests on a single view, which nothing else confirms.
        // Own shadows can save the link, and under the nearTouchKeepsLink rule a tracked touch
        // counts towards them.
        if (x.viewCount != 1 || y.viewCount != 1)
            continue;
        const bool owned = k.st.rules.nearTouchKeepsLink ? x.ownCount + y.ownCount + l->nearTouch > 1
                                                         : x.ownCount > 1 || y.ownCount > 1;
        if (owned)
            continue;
        const ShadowRef* r = k.ar.at(x.shadows);
        if (!r)
            r = k.ar.at(y.shadows);
        const Shadow* s = r ? k.ar.at(r->shadow) : nullptr;
        // Without support, the first shadow found must cover at least two beams. The top bit of
        // blockedCount is masked because it is not part of the count.
        if (s && (s->blockedCount & 0x7FFF) < 2)
            DropLink(k, l, true);
    }
}

void RegionFromLink(Ctx& k, Candidate& node, RegionShape& shape, const CandidateLink& l)
{
    const Candidate& x = *k.C(l.x);
    const Candidate& y = *k.C(l.y);
    const Polygon& p = *k.ar.at(l.polygon);
    shape.centreX = int16_t((p.minX + p.maxX) / 2);
    shape.centreY = int16_t((p.minY + p.maxY) / 2);
    shape.width = l.width;
    shape.height = l.height;
    shape.area = l.area;
    const auto word = [](const Candidate& c) {
        return uint32_t(c.missCount) | uint32_t(c.viewCount) << 8 | uint32_t(c.ownCount) << 16 | uint32_t(c.linkCount) << 24;
    };
    // The four byte counts are added in one step: misses, views and own shadows of 1, 3, 2 and 0,
    // 2, 1 give 1, 5, 3. The sum is formed before anything is written because node may be the X
    // candidate itself.
    const uint32_t sum = word(x) + word(y);
    node.missCount = uint8_t(sum);
    node.viewCount = uint8_t(sum >> 8);
    node.ownCount = uint8_t(sum >> 16);
    node.linkCount = 0;
    // The region takes the polygon of the crossing, not that of either candidate, and its area
    // word now holds the offset of the shape.
    node.polygon = l.polygon;
    node.area = k.ar.ref(&shape).off;
    node.shadows = {};
    node.links = 0;
    node.next = k.st.regions;
    k.st.regions = k.ar.ref(&node);
    ++k.st.regionCount;
}

} // namespace

RegionShape* ShapeOf(const Candidate& region, TouchEngine1State& st)
{
    // In a region the area word is an offset into the arena, 0 meaning no shape. The function must
    // not be used on a candidate whose area word is still an area.
    return region.area ? reinterpret_cast<RegionShape*>(st.arena->base() + region.area) : nullptr;
}

bool HasDeepShadow(const Candidate& c, TouchEngine1State& st)
{
    EngineArena& ar = *st.arena;
    const uint8_t* depth = Depths(st);
    for (const ShadowRef* r = ar.at(c.shadows); r; r = ar.at(r->next)) {
        const Shadow* s = ar.at(r->shadow);
        // Weak shadows and those without a recorded first entry cannot show depth and are passed
        // over.
        if (!s || (s->flags & shadowflag::kWeak) || !s->firstEntry)
            continue;
        for (uint32_t i = 0; i < (s->blockedCount & 0x7FFFu); ++i) {
            // Entries are two bytes apart; 0xFFFF ends the shadow early, and otherwise the low 14
            // bits name the beam. One beam deeper than deepDepth is enough.
            const uint16_t e = EntryAt(st, s->firstEntry + 2 * i);
            if (e == 0xFFFF)
                break;
            if ((e & 0x3FFF) < st.beamCount && depth[e & 0x3FFF] > st.rules.deepDepth)
                return true;
        }
    }
    return false;
}

void MergeShadowRefs(Candidate& target, Ref<ShadowRef> list, EngineArena& ar)
{
    panel::engine::MergeShadowRefs(target, list, ar, [](const Shadow& s) { return !(s.flags & shadowflag::kWeak); });
}

bool TouchNearBoxCentre(const Polygon& p, TouchEngine1State& st)
{
    const int cx = (p.minX + p.maxX) / 2, cy = (p.minY + p.maxY) / 2;
    // The distance is the sum of the x and y differences to the predicted position. A centre of
    // (100,100) and a prediction of (110,95) are 15 apart, which has to be less than a3.
    for (const TouchTrack* t = At(st, st.touches); t; t = At(st, t->next))
        if (t->state == 3 && std::abs(cx - t->predX) + std::abs(cy - t->predY) < st.a3)
            return true;
    return false;
}

void MarkNearTouch(CandidateLink& link, TouchEngine1State& st)
{
    const Polygon& p = *At(st, link.polygon);
    const int cx = (p.minX + p.maxX) / 2, cy = (p.minY + p.maxY) / 2;
    link.nearTouch = 0;
    for (const TouchTrack* t = At(st, st.touches); t; t = At(st, t->next))
        if (t->state == 3 && p.minX < t->predX && t->predX < p.maxX && p.minY < t->predY && t->predY < p.maxY &&
            std::abs(cx - t->predX) + std::abs(cy - t->predY) < st.a3) {
            link.nearTouch = 1;
            return;
        }
}

void BuildRegions(TouchEngine1State& st)
{
    EngineArena& ar = *st.arena;
    Ctx k{st, ar, {}};
    // Links are carved above this mark and released by restoring it after the regions are made.
    // Nothing that outlives this function may point at a link.
    const uint32_t lowMark = ar.low;
    const int half = st.halfA;
    st.regions = {};
    for (Ref<Candidate> head : {st.xCandidates, st.yCandidates})
        for (Candidate* c = k.C(head); c; c = k.C(c->next)) {
            c->links = 0;
            c->linkCount = 0;
        }

    // 1. Linking.
    for (Candidate* x = k.C(st.xCandidates); x; x = k.C(x->next))
        for (Candidate* y = k.C(st.yCandidates); y; y = k.C(y->next)) {
            const int miss = x->missCount + y->missCount, views = x->viewCount + y->viewCount;
            // Misses are tolerated only with more than three views together and when they are
            // fewer than half of them. With five views one miss passes, since 1 < 2, and two do
            // not.
            if (!(miss == 0 || (views > 3 && miss < views / 2)))
                continue;
            const Polygon &xp = k.P(*x), &yp = k.P(*y);
            const int ox = std::min(xp.maxX, yp.maxX) - std::max(xp.minX, yp.minX);
            const int oy = std::min(xp.maxY, yp.maxY) - std::max(xp.minY, yp.minY);
            if (ox <= 0 || oy <= 0)
                continue;
            if (ox < half && oy < half)
                continue;
            // An overlap that is short in one direction only is accepted if either candidate owns
            // a shadow. One that is short in both was turned away just before.
            if ((ox < half) != (oy < half) && !OwnsOrRecount(k, *x) && !OwnsOrRecount(k, *y))
                continue;
            CandidateLink* l = NewLink(k, x, y);
            if (!l)
                break;
            LinkCandidates(k, l);
        }

    // 2. Pruning and deep-shadow marks.
    PruneCandidates(k, st.xCandidates);
    PruneCandidates(k, st.yCandidates);
    for (Candidate* y = k.C(st.yCandidates); y; y = k.C(y->next))
        if (!HasDeepShadow(*y, st))
            y->linkCount |= 0x80;
    for (Candidate* x = k.C(st.xCandidates); x; x = k.C(x->next)) {
        if (HasDeepShadow(*x, st))
            continue;
        x->linkCount |= 0x80;
        for (CandidateLink* l = k.L(k.Head(*x)); l;) {
            CandidateLink* next = k.L(l->xNext);
            // A crossing without a deep shadow on either axis loses its link. The links are not in
            // the area list yet, so taking them out of the chains is enough, and the candidates
            // themselves are cleaned up in the calls that follow.
            if (k.C(l->y)->linkCount & 0x80)
                RemoveFromChains(k, l);
            l = next;
        }
    }
    DiscardUnlinked(k, st.xCandidates, true);
    DiscardUnlinked(k, st.yCandidates, true);

    // 3.
    for (Ref<Candidate> head : {st.xCandidates, st.yCandidates})
        for (Candidate* c = k.C(head); c; c = k.C(c->next)) {
            // The mark is cleared because step 6 uses the same bit for another purpose, and the
            // own counts are made exact again now that the discards have changed the use counts.
            c->linkCount &= 0x7F;
            c->ownCount = CountOwn(*c, ar);
        }

    // 4, 5. Single-axis regions.
    SingleAxisRegions(k, true);
    SingleAxisRegions(k, false);

    // 6. Split marks.
    for (Ref<Candidate> head : {st.xCandidates, st.yCandidates})
        for (Candidate* c = k.C(head); c; c = k.C(c->next)) {
            if (!c->ownCount)
                continue;
            // Marks candidates that probably cover several touches: three or more links, or two
            // links whose partners have no other. The value 0x82 is the mark together with the
            // count of 2. Align reads the mark.
            if (Ctx::Count(*c) >= 3) {
                c->linkCount |= 0x80;
            } else if (Ctx::Count(*c) == 2) {
                bool single = true;
                const bool isX = head == st.xCandidates;
                for (CandidateLink* l = k.L(k.Head(*c)); l; l = k.L(isX ? l->xNext : l->yNext))
                    single = single && Ctx::Count(*k.C(isX ? l->y : l->x)) < 2;
                if (single)
                    c->linkCount = 0x82;
            }
        }

    // 7. Alignment; the split marks are spent afterwards.
    Align(k);
    for (Ref<Candidate> head : {st.xCandidates, st.yCandidates})
        for (Candidate* c = k.C(head); c; c = k.C(c->next))
            c->linkCount &= 0x7F;

    // 8. Link polygons; live links are collected (through their area links,
    // unused so far), then inserted again in the candidates' new order.
    CandidateLink* live = nullptr;
    // Each link belongs to exactly one X chain, so walking those alone collects every link once.
    for (Candidate* x = k.C(st.xCandidates); x; x = k.C(x->next))
        for (CandidateLink* l = k.L(k.Head(*x)); l; l = k.L(l->xNext)) {
            l->areaNext = k.R(live);
            live = l;
        }
    for (Ref<Candidate> head : {st.xCandidates, st.yCandidates})
        for (Candidate* c = k.C(head); c; c = k.C(c->next)) {
            c->links = 0;
            c->linkCount = 0;
        }
    while (live) {
        CandidateLink* l = live;
        // The successor must be read before the record is reset below. Only the two candidates
        // carry over; positions in the chains are worked out again because the alignment moved the
        // polygons.
        live = k.L(l->areaNext);
        *l = CandidateLink{0, 0, 0, 1, 0, 0, 0, {}, l->x, l->y, {}, {}, {}, {}, {}, {}};
        Polygon* p = IntersectPolygons(&k.P(*k.C(l->x)), &k.P(*k.C(l->y)), *st.clip);
        // Boxes that overlapped may hold polygons that do not meet, and the shifts can separate
        // them too. Such a link stays out of all chains and is forgotten.
        if (!p)
            continue;
        l->polygon = ar.ref(p);
        l->width = int16_t(p->maxX - p->minX);
        l->height = int16_t(p->maxY - p->minY);
        l->area = uint32_t(PolygonArea(p, ar));
        LinkCandidates(k, l);
        InsertByArea(k, l);
        if (st.overlay && st.overlay->detail == 4)
            st.overlay->AddPolygon(p, ar, 0xF000FF00u);
    }
    DiscardUnlinked(k, st.xCandidates, false);
    DiscardUnlinked(k, st.yCandidates, false);

    // 9 to 12.
    PruneLinks(k);
    // This order is needed: ResolveLinks relies on the user lists and on the weights, and
    // QuietUsedShadows runs before it so that use counts still include candidates whose links are
    // dropped afterwards.
    CountOwnShadows(k);
    RecomputeLinkWeights(k);
    QuietUsedShadows(k);
    ResolveLinks(k);

    // 13. Y candidates give their polygon headers back (regions use the link
    // polygons).
    for (Ref<Candidate>* link = &st.yCandidates; Candidate* y = k.C(*link);) {
        ar.Give(kTempPolygons, y->polygon.off);
        y->polygon = {};
        if (y->missCount == 0xFF || Ctx::Count(*y) == 0) {
            *link = y->next;
            // Only the nodes are given back here. For candidates marked 0xFF, DropLink has already
            // lowered the shadows' use counts.
            for (ShadowRef* r = ar.at(y->shadows); r;) {
                ShadowRef* n = ar.at(r->next);
                ar.Give(kTempVertices, ar.ref(r).off);
                r = n;
            }
            ar.Give(kTempEdges, ar.ref(y).off);
            continue;
        }
        // A Y candidate with several links takes part in several regions, so its own shadows are
        // not credited to any of them.
        if (Ctx::Count(*y) > 1)
            y->ownCount = 0;
        link = &y->next;
    }

    // 14. Regions from the surviving links.
    st.regionCount = 0;
    for (Candidate* x = k.C(st.xCandidates); x;) {
        // Read before the region is made, since RegionFromLink rewrites next when the X candidate
        // becomes a region itself.
        Candidate* nextX = k.C(x->next);
        if (x->missCount == 0xFF || Ctx::Count(*x) == 0) {
            ar.Give(kTempPolygons, x->polygon.off);
            x = nextX;
            continue;
        }
        CandidateLink* l = k.L(k.Head(*x));
        const auto nextActive = [&](CandidateLink* c) {
            while (c && !c->weight)
                c = k.L(c->xNext);
            return c;
        };
        l = nextActive(l);
        // Every active link but the last gets a new record. An X candidate with three links yields
        // two new regions, and its own record serves for the third.
        while (l && Ctx::Count(*x) > 1) {
            const uint32_t nodeOff = ar.Take(kTempEdges);
            RegionShape* shape = nodeOff ? TakeRegionShape(k.ar) : nullptr;
            if (!shape) {
                if (nodeOff)
                    ar.Give(kTempEdges, nodeOff);
                // When a pool is empty the current link falls to the X candidate's own record, and
                // any links after it get no region.
                break;
            }
            auto* node = reinterpret_cast<Candidate*>(ar.base() + nodeOff);
            RegionFromLink(k, *node, *shape, *l);
            --x->linkCount;
            l = nextActive(k.L(l->xNext));
        }
        if (l) {
            // The candidate's own polygon header becomes its region's shape.
            auto* shape = reinterpret_cast<RegionShape*>(ar.at(x->polygon));
            const CandidateLink link = *l;
            RegionFromLink(k, *x, *shape, link);
        }
        x = nextX;
    }
    // The records now belong to regions or to the pools, so the old lists must not be walked
    // again.
    st.xCandidates = st.yCandidates = {};

    // 15.
    ar.low = lowMark;
    if (st.rules.holdOffs)
        UpdateHoldOffs(st);
    if (st.overlay && st.overlay->detail > 2)
        for (Candidate* r = k.C(st.regions); r; r = k.C(r->next))
            st.overlay->AddPolygon(ar.at(r->polygon), ar, 0xFEFFFFFFu);
}

void UpdateHoldOffs(TouchEngine1State& st)
{
    constexpr uint32_t kAll = 0xE0000000u;
    // The level at entry is kept because the speed limit further down depends on it after
    // viewLevel may have changed.
    const uint32_t entry = st.viewLevel;
    if (!st.axisMask) {
        st.viewLevel = kAll;
        return;
    }
    if (st.regionHoldOff) {
        // Counts down by the frame time and stops at 0: 30 with an interval of 20 becomes 10 and
        // then 0. The view level is left alone in these frames, including the one that reaches 0.
        st.regionHoldOff = uint16_t(st.regionHoldOff > st.frameInterval ? st.regionHoldOff - st.frameInterval : 0);
        return;
    }
    const Candidate* first = At(st, st.regions);
    if (!first) {
        // While there are no regions the level alternates between 0 and kAll from call to call.
        st.viewLevel = st.viewLevel == kAll ? 0 : kAll;
        return;
    }
    if (!first->next) {
        st.viewLevel = 0;
    } else {
        int n = 0, m = 255;
        for (const Candidate* r = first; r; r = At(st, r->next)) {
            ++n;
            m = std::min<int>(m, r->ownCount);
        }
        // The weakest region decides. Fewer than three own shadows, or five or more regions, ask
        // for kAll; five or more own shadows allow a reduced level; three or four leave the level
        // as it was.
        if (m < 3 || n >= 5) {
            st.viewLevel = kAll;
        } else if (m >= 5) {
            const uint32_t v = std::min(st.deviceLevel, st.highestViewLevel);
            // One step is subtracted only if that does not take the unsigned value below 0.
            st.viewLevel = v >= 0x20000000u ? v - 0x20000000u : v;
        }
    }
    // From here on only a level below the highest is questioned, either by slow touches or by
    // regions near the border.
    if (st.viewLevel >= st.highestViewLevel)
        return;
    if (const TouchTrack* t = At(st, st.touches)) {
        const int32_t limit = int32_t(entry >= st.highestViewLevel ? st.speed120 : st.speed60);
        bool faster = false;
        for (; t && !faster; t = At(st, t->next))
            faster = t->speed > limit;
        // A reduced level is kept only if at least one touch moves faster than the limit;
        // otherwise it returns to kAll.
        if (!faster) {
            st.viewLevel = kAll;
            return;
        }
    }
    if (st.viewLevel == 0)
        for (const Candidate* r = first; r; r = At(st, r->next)) {
            const Polygon& p = *At(st, r->polygon);
            // Level 0 holds only while all regions lie within the inner area. A single box
            // reaching outside raises it by one step.
            if (p.minX < st.innerXStart || p.maxX > st.innerXEnd || p.minY < st.innerYStart || p.maxY > st.innerYEnd) {
                st.viewLevel = 0x20000000u;
                break;
            }
        }
}

} // namespace panel::engine::engine1
