// Stage 4 of the type-4 engine, last part: candidate links, their
// resolution and the frame's touch regions.
#include "TouchEngine4.h"

#include <algorithm>
#include <cstdlib>

namespace panel::engine::engine4 {

namespace {

using Link = CandidateLink;

// The result is the masked flag bit turned into a bool, so it holds whatever other flag bits are
// set.
bool Weak(const Shadow& s) { return s.flags & kShadowWeak; }

// Working state handed through the whole stage. areaHead starts the one chain that holds the links
// of both axes, built in ascending order of area; the per-candidate chains start in the candidates
// themselves. The references e and a must outlive the context.
struct Ctx {
    Engine& e;
    EngineArena& a;
    const int A;  // pitch
    // Pitch squared, the unit of the area thresholds below. With a pitch of 10 it is 100, so a
    // test against 4 * AA asks for an area of 400.
    const uint32_t AA;
    Ref<Link> areaHead;
    uint32_t frameLinks = 0, frameLinksUsed = 0;
    Ref<uint8_t> frameBase;

    Link* L(Ref<Link> r) const { return a.at(r); }
    Candidate* C(Ref<Candidate> r) const { return a.at(r); }
    const Polygon& P(const Link& l) const { return *a.at(l.polygon); }
    const Polygon& P(const Candidate& c) const { return *a.at(c.polygon); }
};

// Hands out 48-byte slots from the frame buffer first and carves from the arena once those are
// used up. Offset 0 stands for no memory, so the caller gets null and has to give up the polygon
// it meant to attach.
Link* TakeLink(Ctx& c) {
    uint32_t off = 0;
    if (c.frameLinksUsed < c.frameLinks)
        off = c.frameBase.off + 48 * c.frameLinksUsed++;
    else
        off = c.a.CarveLow(48);
    if (!off)
        return nullptr;
    auto* l = reinterpret_cast<Link*>(c.a.base() + off);
    // The zero fill makes the chain refs null and the weight and marks 0, which InsertOrdered and
    // the later passes take as the starting state.
    std::memset(static_cast<void*>(l), 0, sizeof *l);
    return l;
}

// Tests the predicted position of each track, with the box borders counted as inside. The state
// range is inclusive too, so passing 3, 3 asks for exactly state 3.
bool TouchInBox(Engine& e, const Polygon& p, int stateLo, int stateHi) {
    for (const TouchTrack* t = e.at(e.st.touches); t; t = e.at(t->next))
        if (t->state >= stateLo && t->state <= stateHi && t->predX >= p.minX && t->predX <= p.maxX && t->predY >= p.minY &&
            t->predY <= p.maxY)
            return true;
    return false;
}

// A stored count of zero may just mean not counted yet, so it triggers a recount; a nonzero count
// is returned as it stands.
uint8_t OwnRecounted(Engine& e, Candidate& c) { return c.ownCount ? c.ownCount : RecountOwn(e, c); }

// Walks by pointer to the ref that leads to each node, so removing the head needs no special case.
// The candidate is freed at the end, so a caller looping over the list has to read its next ref
// beforehand.
void DeleteFrom(Engine& e, Ref<Candidate>& head, Candidate* c) {
    for (Ref<Candidate>* r = &head; *r; r = &e.at(*r)->next)
        if (e.at(*r) == c) {
            *r = c->next;
            break;
        }
    FreeCandidate(e, c);
}

// Inserts l into a chain ordered by key, behind equal keys.
template <class Prev, class Next, class Key>
void InsertOrdered(Ctx& c, Ref<Link>& head, Link* l, Prev prev, Next next, Key key) {
    Link* before = nullptr;
    Link* it = c.L(head);
    // Going on past equal keys is what puts a new link behind older ones with the same key, so
    // ties keep the order of creation.
    while (it && key(*it) <= key(*l)) {
        before = it;
        it = c.L(next(*it));
    }
    // prev and next return references to the fields, so one body both reads and writes whichever
    // of the three chains the caller names.
    prev(*l) = c.a.ref(before);
    next(*l) = c.a.ref(it);
    if (before)
        next(*before) = c.a.ref(l);
    else
        head = c.a.ref(l);
    if (it)
        prev(*it) = c.a.ref(l);
}

// Accessor pairs that select a chain for InsertOrdered and Remove. A link sits in three chains at
// once: that of its x candidate, that of its y candidate and the area chain.
auto XPrev = [](Link& l) -> Ref<Link>& { return l.xPrev; };
auto XNext = [](Link& l) -> Ref<Link>& { return l.xNext; };
auto YPrev = [](Link& l) -> Ref<Link>& { return l.yPrev; };
auto YNext = [](Link& l) -> Ref<Link>& { return l.yNext; };
auto APrev = [](Link& l) -> Ref<Link>& { return l.areaPrev; };
auto ANext = [](Link& l) -> Ref<Link>& { return l.areaNext; };

// Takes l out of the chain named by the accessors. The head moves on when l was first; a null head
// pointer means the caller has no head to update.
template <class Prev, class Next>
void Remove(Ctx& c, Ref<Link>* head, Link* l, Prev prev, Next next) {
    if (Link* p = c.L(prev(*l)))
        next(*p) = next(*l);
    else if (head)
        *head = next(*l);
    if (Link* n = c.L(next(*l)))
        prev(*n) = prev(*l);
    // l's own refs are cleared, so a loop that removes links must fetch the following link before
    // the call.
    prev(*l) = next(*l) = {};
}

// Heads of the per-candidate chains: the candidate's Links field.
Ref<Link>& ChainHead(Candidate& c) { return *reinterpret_cast<Ref<Link>*>(&c.links); }

void KillCandidate(Ctx& c, Candidate& cand);

// Takes the link out of both candidate chains and lowers both link counts; a candidate left with
// no link is killed at once. The area chain is untouched, so callers pair this with
// RemoveFromArea.
void UnlinkLink(Ctx& c, Link* l) {
    Candidate* x = c.C(l->x);
    Candidate* y = c.C(l->y);
    Remove(c, &ChainHead(*x), l, XPrev, XNext);
    Remove(c, &ChainHead(*y), l, YPrev, YNext);
    for (Candidate* cand : {x, y}) {
        if (cand->linkCount)
            --cand->linkCount;
        if (cand->linkCount == 0)
            KillCandidate(c, *cand);
    }
}

void RemoveFromArea(Ctx& c, Link* l) { Remove(c, &c.areaHead, l, APrev, ANext); }

// Shadow user lists live in the Shadow's reserved word during this step.
struct UserNode {
    Ref<Candidate> candidate;
    Ref<UserNode> next;
};

// Marks the candidate dead with missCount 255 and releases its shadows, but leaves it in its list;
// BuildRegions deletes it when it turns the links into regions. The early return keeps the use
// counts from being lowered twice for one candidate.
void KillCandidate(Ctx& c, Candidate& cand) {
    if (cand.missCount == 255)
        return;
    cand.missCount = 255;
    for (Ref<ShadowRef> r = cand.shadows; r; r = c.a.at(r)->next) {
        Shadow* s = c.a.at(c.a.at(r)->shadow);
        if (!s || s->useCount == 0)
            continue;
        --s->useCount;
        // When a shadow that is not weak falls to one user, it becomes that user's own. For
        // example, with two users at useCount 2, killing one leaves 1 and raises the other's
        // ownCount by one. The user list is what leads from the shadow back to that candidate.
        if (!Weak(*s) && s->useCount == 1)
            for (Ref<UserNode> u = Ref<UserNode>(s->reserved); u; u = c.a.at(u)->next)
                if (Candidate* o = c.C(c.a.at(u)->candidate); o && o != &cand)
                    ++o->ownCount;
    }
}

// Refreshes ownCount and, for each shared shadow that is not weak, pushes the candidate onto the
// shadow's user list. KillCandidate later reads these lists, so this has to run for both axes
// before links are dropped by weight.
void CountOwnShadows(Ctx& c, Candidate* list) {
    for (Candidate* cand = list; cand; cand = c.C(cand->next)) {
        RecountOwn(c.e, *cand);
        for (Ref<ShadowRef> r = cand->shadows; r; r = c.a.at(r)->next) {
            Shadow* s = c.a.at(c.a.at(r)->shadow);
            if (!s || Weak(*s) || s->useCount <= 1)
                continue;
            // A shadow with a single user needs no list, as its only user already counts it as its
            // own. If no node can be had, this user is left off the list and the walk goes on.
            const uint32_t off = c.a.Take(kTempVertices);
            if (!off)
                continue;
            auto* n = reinterpret_cast<UserNode*>(c.a.base() + off);
            n->candidate = c.a.ref(cand);
            n->next = Ref<UserNode>(s->reserved);
            s->reserved = off;
        }
    }
}

// The weights are worked out from the candidates' link counts, so they go stale as soon as
// DropLink lowers a count and need this call again before the next decision that compares weights.
void RecomputeWeights(Ctx& c) {
    RecomputeLinkWeights(c.areaHead, c.a, [](const Candidate& x) { return x.linkCount; });
}

// Drops a link by setting its weight to 0 and leaves it in its three chains, unlike UnlinkLink.
// That lets the passes drop links while they are walking those same chains; later steps skip links
// of weight 0. Dropping the last link of a candidate kills it.
void DropLink(Ctx& c, Link* l) {
    l->weight = 0;
    for (Candidate* cand : {c.C(l->x), c.C(l->y)}) {
        if (cand->linkCount)
            --cand->linkCount;
        if (cand->linkCount == 0)
            KillCandidate(c, *cand);
    }
}

// Boxes that merely share an edge or a corner count as touching, since the comparisons include
// equality.
bool Touches(const Polygon& p, const Polygon& q) {
    return p.minX <= q.maxX && q.minX <= p.maxX && p.minY <= q.maxY && q.minY <= p.maxY;
}

int Gap(int lo1, int hi1, int lo2, int hi2) {
    if (hi1 < lo2)
        return lo2 - hi1;
    if (hi2 < lo1)
        return lo1 - hi2;
    return 0;
}

// Weighs a link against the larger of its two neighbours in each candidate chain. Which rule
// applies depends on whether there are neighbours in both chains, in one or in neither.
bool KeepSmallLink(Ctx& c, Link& l) {
    auto larger = [&](Ref<Link> p, Ref<Link> n) -> Link* {
        Link* a = c.L(p);
        Link* b = c.L(n);
        if (a && b)
            return a->area >= b->area ? a : b;
        return a ? a : b;
    };
    Link* nx = larger(l.xPrev, l.xNext);
    Link* ny = larger(l.yPrev, l.yNext);
    Candidate& x = *c.C(l.x);
    Candidate& y = *c.C(l.y);
    if (nx && ny) {
        // At pitch 10 (AA 100), an area of 20 gives u = 80, below AA, so one neighbour larger than
        // 80 is enough to lose it. An area of 30 gives u = 120, and then both neighbours must be
        // larger than 120.
        const uint32_t u = 4 * l.area;
        if (u < c.AA)
            return !(u < nx->area || u < ny->area);
        return !(u < nx->area && u < ny->area);
    }
    if (nx || ny) {
        Link* n = nx ? nx : ny;
        // A neighbour in x's chain but none in y's means this is y's only link, so y is the one
        // asked for own shadows, and the other way round. Removing the link would leave that
        // candidate with nothing to explain them.
        if (OwnRecounted(c.e, nx ? y : x))
            return true;
        // Without own shadows the link goes if it is smaller than AA and also less than half the
        // neighbour: at AA 100, area 40 loses to a neighbour of 90 but stays beside one of 80.
        return !(2 * l.area < n->area && l.area < c.AA);
    }
    if (OwnRecounted(c.e, x) || OwnRecounted(c.e, y))
        return true;
    // A link alone in both chains and without own shadows must have width plus height of at least
    // two and a half pitches, 25 at pitch 10.
    return !(l.width + l.height < 5 * c.A / 2);
}

// Null shadows are passed over, so two candidates without any shadow also count as all weak.
bool AllWeak(Ctx& c, const Candidate& x, const Candidate& y) {
    for (const Candidate* cand : {&x, &y})
        for (Ref<ShadowRef> r = cand->shadows; r; r = c.a.at(r)->next)
            if (const Shadow* s = c.a.at(c.a.at(r)->shadow); s && !Weak(*s))
                return false;
    return true;
}

// Moves a across b's extent on one axis when it lies to one side on both ends.
int AlignOffset(int aMin, int aMax, int bMin, int bMax) {
    // Takes the smaller of the two shifts, which lines up the nearer pair of ends. For a = 0..10
    // and b = 4..20 the shifts are 4 and 10, so a moves by 4 to 4..14. When one range contains the
    // other, the result is 0.
    if (aMax < bMax && aMin < bMin)
        return std::min(bMin - aMin, bMax - aMax);
    // The mirrored case, with negative shifts, where max picks the shorter one. For a = 10..20 and
    // b = 2..15 they are -5 and -8, so a moves to 5..15.
    if (aMax >= bMax && bMin < aMin)
        return std::max(bMax - aMax, bMin - aMin);
    return 0;
}

// y's polygon across x (in x), x's polygon across y (in y).
void Align(Ctx& c, Candidate& x, Candidate& y, bool checkOwn, int& ky, int& kx) {
    Polygon& xp = *c.a.at(x.polygon);
    Polygon& yp = *c.a.at(y.polygon);
    ky = kx = 0;
    // A stored count of three or more is accepted directly; a lower one is recounted first,
    // because own shadows may have been gained since.
    auto owns3 = [&](Candidate& cand) { return cand.ownCount >= 3 || (cand.ownCount <= 2 && RecountOwn(c.e, cand) >= 3); };
    // With checkOwn, a polygon is moved only if its candidate owns at least three shadows. The
    // shifts go back through ky and kx, so that a caller whose intersection then fails can move
    // both polygons back by the same amounts.
    if (!checkOwn || owns3(y))
        ky = AlignOffset(yp.minX, yp.maxX, xp.minX, xp.maxX);
    if (!checkOwn || owns3(x))
        kx = AlignOffset(xp.minY, xp.maxY, yp.minY, yp.maxY);
    if (ky)
        MovePolygon(yp, ky, 0, c.a);
    if (kx)
        MovePolygon(xp, 0, kx, c.a);
}

// Decides if V may stay beside the winning link T, with xChain telling which chain they share.
// False makes the resolution pass drop V. A missing N is handled by its own rule in each branch,
// so the later lines can read n freely.
bool Coexist(Ctx& c, Link& v, Link& t, bool xChain) {
    // N: the larger of V's nearest live links in its other chain.
    Link* n = LargerLiveNeighbour(v, !xChain, c.a);
    const State& st = c.e.st;
    const Polygon& vp = c.P(v);
    const bool inside = vp.minX >= st.innerXStart && vp.maxX <= st.innerXEnd && vp.minY >= st.innerYStart &&
                        vp.maxY <= st.innerYEnd;
    // The distance that counts as close is one pitch for a link wholly within the inner area and
    // two pitches for one reaching beyond it.
    const int p = inside ? c.A : 2 * c.A;
    const Polygon& tp = c.P(t);
    // Widths and heights exchange roles between the two chains.
    const int vW = xChain ? v.width : v.height, tW = xChain ? t.width : t.height;
    const int vH = xChain ? v.height : v.width;
    const int nH = n ? (xChain ? n->height : n->width) : 0;
    const int gx = n ? (xChain ? Gap(vp.minX, vp.maxX, c.P(*n).minX, c.P(*n).maxX)
                               : Gap(vp.minY, vp.maxY, c.P(*n).minY, c.P(*n).maxY))
                     : 0;
    const int gy = xChain ? Gap(vp.minY, vp.maxY, tp.minY, tp.maxY) : Gap(vp.minX, vp.maxX, tp.minX, tp.maxX);
    // Areas are widened to 64 bits so that products such as 4 * V cannot wrap in the comparisons.
    const uint64_t V = v.area, T = t.area, N = n ? n->area : 0;
    const uint64_t big = 4ull * c.AA;
    // A link near a touch is judged more leniently. With no N it is lost only when below 4 * AA
    // and under a quarter of T, where the ordinary case below already drops it at under half of T.
    if (v.nearTouch) {
        if (!n)
            return !(V < big && 4 * V < T);
        // With at least T's weight, V must be under half of both T and N to be lost on area. When
        // it lies close to either of them, it also has to be larger than T in one dimension or
        // larger than N in the other.
        if (v.weight >= t.weight) {
            if (2 * V < T && 2 * V < N)
                return false;
            if (gx <= p || gy <= p)
                return vW > tW || vH > nH;
            return true;
        }
        // With V = 100 and T = 80, 75 < 80 holds. N = 90 then drops V outright, while N = 70 drops
        // it only if V weighs less than N, since 70 lies between half and three quarters of V.
        if (3 * V / 4 < T && (3 * V / 4 < N || (V / 2 < N && v.weight < n->weight)))
            return false;
        return true;
    }
    if (!n)
        return !(V < big && 2 * V < T);
    // A lighter V that is smaller than T stays only if it is at least as large as N. If it is no
    // smaller than T, it stays when it also matches N, or otherwise when half of it still reaches
    // T.
    if (v.weight < t.weight) {
        if (V < T)
            return !(V < N);
        if (V >= N)
            return true;
        return !(V / 2 < T);
    }
    if (3 * V / 4 < T && (3 * V / 4 < N || (V / 2 < N && v.weight < n->weight)))
        return false;
    if (gx <= p || gy <= p) {
        // Among close links of sufficient weight, touches decide first. If both T and N are near a
        // touch, V gives way; if one of them is, V must exceed T and N in their respective
        // dimensions; if neither is, exceeding one is enough.
        const bool tn = t.nearTouch, nn = n->nearTouch;
        if (tn && nn)
            return false;
        if (tn != nn)
            return !(tW >= vW || nH >= vH);
        if (vW > tW)
            return true;
        return !(nH >= vH);
    }
    return true;
}

// Compares a link with its nearest live neighbour in each candidate chain and tells if it may
// stay. It is kept outright unless both chains have such a neighbour.
bool KeepLinkByGaps(Ctx& c, Link& l) {
    const Polygon& lp = c.P(l);
    auto nearest = [&](bool xChain, int& gap) -> Link* {
        Link *back, *fwd;
        LiveNeighbours(l, xChain, c.a, back, fwd);
        // The chain of an x candidate is ordered by minY, so its gaps are measured in y, and those
        // of a y candidate in x. A negative gap means that the boxes overlap. On equal gaps the
        // neighbour behind is taken.
        const int gb = back ? (xChain ? lp.minY - c.P(*back).maxY : lp.minX - c.P(*back).maxX) : 0;
        const int gf = fwd ? (xChain ? c.P(*fwd).minY - lp.maxY : c.P(*fwd).minX - lp.maxX) : 0;
        if (back && (!fwd || gb <= gf)) {
            gap = gb;
            return back;
        }
        gap = gf;
        return fwd;
    };
    int gX = 0, gY = 0;
    Link* qx = nearest(true, gX);
    Link* qy = nearest(false, gY);
    if (!qx || !qy)
        return true;
    const uint64_t L = l.area;
    // Within one pitch of either neighbour, a link smaller than either is dropped. Where boxes
    // meet or overlap, a link up to 4 * AA must also be at least about twice each neighbour: at
    // pitch 10, area 300 loses to a neighbour of 200, as 150 < 200.
    if (gX < c.A || gY < c.A) {
        if (L < qx->area || L < qy->area)
            return false;
        if ((gX <= 0 || gY <= 0) && L <= 4ull * c.AA && (L / 2 < qx->area || L / 2 < qy->area))
            return false;
        return true;
    }
    // With both gaps at least a pitch, the link is lost only if both neighbours exceed five
    // quarters of its area, so 100 falls to 130 and 140 but stays beside 130 and 120.
    return !(5 * L / 4 < qy->area && 5 * L / 4 < qx->area);
}

// Picks the strongest eligible link again and again, marks it and drops the qualifying links of
// its two chains that cannot coexist with it. candidateOf must reject a link that carries
// takenMark, or the outer loop would keep picking the same one.
template <class Better, class Qualifies>
void ResolutionPass(Ctx& c, uint8_t takenMark, Better candidateOf, Qualifies qualifies) {
    for (;;) {
        Link* best = nullptr;
        for (Link* l = c.L(c.areaHead); l; l = c.L(l->areaNext)) {
            if (!candidateOf(*l))
                continue;
            // Ranks by weight, then nearness to a touch, then area. The strict comparisons leave a
            // full tie with the link that comes first in the area chain.
            if (!best || l->weight > best->weight ||
                (l->weight == best->weight &&
                 (l->nearTouch > best->nearTouch || (l->nearTouch == best->nearTouch && l->area > best->area))))
                best = l;
        }
        if (!best)
            return;
        best->passMark = takenMark;
        auto visit = [&](Link* v, bool xChain) {
            // The weight is tested at each visit because an earlier drop in this round may have
            // changed it. Recomputing right after a drop lets the next visit see current weights.
            if (v->weight && qualifies(*v) && !Coexist(c, *v, *best, xChain)) {
                DropLink(c, v);
                RecomputeWeights(c);
            }
        };
        for (Link* v = c.L(best->xPrev); v; v = c.L(v->xPrev))
            visit(v, true);
        for (Link* v = c.L(best->xNext); v; v = c.L(v->xNext))
            visit(v, true);
        for (Link* v = c.L(best->yPrev); v; v = c.L(v->yPrev))
            visit(v, false);
        for (Link* v = c.L(best->yNext); v; v = c.L(v->yNext))
            visit(v, false);
    }
}

// A linked candidate stays. One without links must get past its misses, which takes more than
// three views and no more misses than own shadows, and then needs two own shadows or a state 3
// touch in its box.
bool KeepUnlinked(Ctx& c, Candidate& cand) {
    if (cand.linkCount)
        return true;
    RecountOwn(c.e, cand);
    if (cand.missCount != 0 && (cand.viewCount <= 3 || cand.missCount > cand.ownCount))
        return false;
    if (cand.ownCount >= 2)
        return true;
    return TouchInBox(c.e, c.P(cand), 3, 3);
}

// Builds a region record, which is a Candidate put at the front of st.regions. On success the
// region takes over poly; on null the polygon still belongs to the caller.
Candidate* NewRegion(Ctx& c, const Polygon& p, Ref<Polygon> poly, uint32_t counters, uint32_t area) {
    Candidate* r = reinterpret_cast<Candidate*>(c.a.base() + c.a.Take(kTempEdges));
    // Take reports failure as offset 0, which makes r equal to the arena base, so that address is
    // the null test here.
    if (r == reinterpret_cast<Candidate*>(c.a.base()))
        return nullptr;
    RegionShape* s = ShapeOf(c.e, p, area);
    if (!s) {
        c.a.Give(kTempEdges, c.a.ref(r).off);
        return nullptr;
    }
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->SetCounters(counters);
    r->polygon = poly;
    // In a region the area field holds the arena offset of its RegionShape, no longer an area.
    r->area = c.a.ref(s).off;
    r->next = c.e.st.regions;
    c.e.st.regions = c.a.ref(r);
    return r;
}

// Completes a lone candidate with one of the other axis near it (regions step 1 and 2).
bool Complete(Ctx& c, Candidate& x, Candidate& y, int margin, bool& noRoom) {
    const Polygon& xp = c.P(x);
    const Polygon& yp = c.P(y);
    // The boxes must overlap once x's box is widened by margin on each side; merely meeting the
    // widened border is not enough.
    if (!(yp.maxX > xp.minX - margin && yp.minX < xp.maxX + margin && yp.maxY > xp.minY - margin &&
          yp.minY < xp.maxY + margin))
        return false;
    int ky, kx;
    Align(c, x, y, false, ky, kx);
    Polygon* p = IntersectPolygons(c.a.at(x.polygon), c.a.at(y.polygon), c.e.Clip());
    if (!p) {
        // Without an intersection both polygons go back to where they were, so a later pairing
        // starts from the original positions.
        MovePolygon(*c.a.at(y.polygon), -ky, 0, c.a);
        MovePolygon(*c.a.at(x.polygon), 0, -kx, c.a);
        return false;
    }
    if (DebugOverlay* o = c.e.Overlay(); o && o->detail == 4)
        o->AddPolygon(p, c.a, 0xAFFF0000);
    if (!NewRegion(c, *p, c.a.ref(p), y.Counters() + x.Counters(), uint32_t(PolygonArea(p, c.a)))) {
        FreePolygon(p, c.a);
        noRoom = true;
        return false;
    }
    // The raised link counts mark both candidates as used, so that FindOrMakeCandidate passes over
    // them from now on.
    ++x.linkCount;
    ++y.linkCount;
    return true;
}

} // namespace

void MovePolygon(Polygon& p, int dx, int dy, EngineArena& a) {
    if (!dx && !dy)
        return;
    PolygonVertex* first = a.at(p.vertex);
    PolygonVertex* v = first;
    // The vertices form a ring, so the loop tests after the step and ends on coming back to the
    // first one. The stored box is shifted by the same amounts below, which keeps it in step
    // without scanning the vertices.
    do {
        v->x = int16_t(v->x + dx);
        v->y = int16_t(v->y + dy);
        v = a.at(v->next);
    } while (v && v != first);
    p.minX = int16_t(p.minX + dx);
    p.maxX = int16_t(p.maxX + dx);
    p.minY = int16_t(p.minY + dy);
    p.maxY = int16_t(p.maxY + dy);
}

// Returns null when no shape record is available; callers must check for it and keep ownership of
// the polygon.
RegionShape* ShapeOf(Engine& e, const Polygon& p, uint32_t area) {
    RegionShape* s = TakeRegionShape(e.arena);
    if (s)
        ShapeFromBox(*s, p, area);
    return s;
}

void MergeShadowRefs(Engine& e, Candidate& target, Ref<ShadowRef> list) {
    // The full qualification reaches the function of the same name in the enclosing namespace. The
    // predicate passed along is true for shadows that are not weak.
    panel::engine::MergeShadowRefs(target, list, e.arena, [](const Shadow& s) { return !Weak(s); });
}

// The nearest usable shadow of a view to a box (Y axis with the Y tests).
static bool NearestShadow(Engine& e, const Box16& b, ScanView& v, bool yAxis, NearShadow& out) {
    const int m = e.st.cand5HalfA;
    const int bMin = yAxis ? b.y0 : b.x0, bMax = yAxis ? b.y1 : b.x1;
    // The box range is widened by m on both sides. This window merely sorts out which shadows get
    // measured; their distances are taken from the box itself.
    const int lo = bMin - m, hi = bMax + m;
    const int limit = 4 * e.st.pitch;
    Shadow* best = nullptr;
    int bestD = 0;
    auto compete = [&](Shadow& s, int d) {
        if (d >= limit)
            return;
        // At equal distance a shadow that is not weak replaces a weak one; otherwise the first one
        // found stays. Distances of four pitches or more never compete.
        if (!best || d < bestD || (d == bestD && !Weak(s) && Weak(*best))) {
            best = &s;
            bestD = d;
        }
    };
    Shadow* s = e.at(v.firstShadow);
    ShadowStrip strip;
    // lastShadow is inclusive, hence the + 1. A view without a first shadow gets a null end and
    // skips the loop.
    for (Shadow* end = s ? e.at(v.lastShadow) + 1 : nullptr; s && s < end; ++s) {
        if (s->flags >= kEndEdge) {
            if (s->start1 < hi || s->start2 < hi) {
                // The start edge's coordinate at the box's far corner.
                const int c1 = yAxis ? e.st.xOuterEnd : e.st.yOuterStart;
                const int c2 = yAxis ? e.st.xOuterStart : e.st.yOuterEnd;
                const int across = s->start2 < s->start1 ? (yAxis ? b.x0 : b.y0) : (yAxis ? b.x1 : b.y1);
                const int den = c2 - c1;
                // Interpolates the start edge between start1 at c1 and start2 at c2. With start1 =
                // 100, start2 = 200, c1 = 0, c2 = 50 and across = 25 the edge is at 150. The
                // 64-bit product avoids overflow, and a zero span falls back to start1.
                const int at = den ? s->start1 + int(int64_t(s->start2 - s->start1) * (across - c1) / den) : s->start1;
                // An edge at or before the far side of the box gives distance 0, since the shadow
                // has no end to measure against.
                compete(*s, std::max(0, at - bMax));
            }
            break;
        }
        if (s->flags >= kStartEdge) {
            if (lo >= s->end1 && lo >= s->end2)
                continue;
            MakeShadowStrip(e, strip, *s, v);
            compete(*s, yAxis ? BoxBelowStripY(b, strip) : BoxRightOfStripX(b, strip));
            continue;
        }
        // Ending the loop here relies on the shadows of a view lying in ascending order: once both
        // starts are beyond the window, the later ones are taken to be beyond it too.
        if (hi < s->start1 && hi < s->start2)
            break;
        if (s->end1 < lo && s->end2 < lo)
            continue;
        MakeShadowStrip(e, strip, *s, v);
        compete(*s, yAxis ? BoxOutsideStripY(b, strip) : BoxOutsideStripX(b, strip));
    }
    if (!best)
        return false;
    out.shadow = e.arena.ref(best);
    out.view = e.arena.ref(&v);
    out.distance = bestD;
    return true;
}

// Looks for an unlinked candidate near the box and otherwise makes one from the nearest shadow of
// each view on that axis. A new candidate goes to the front of the axis list with its shadow use
// counts raised. Null means nothing usable was found or memory ran out.
Candidate* FindOrMakeCandidate(Engine& e, const Box16& b, bool yAxis) {
    State& st = e.st;
    EngineArena& a = e.arena;
    const int m = st.cand5HalfA;
    Ref<Candidate>& head = yAxis ? st.yCandidates : st.xCandidates;
    for (Candidate* c = a.at(head); c; c = a.at(c->next)) {
        if (c->linkCount)
            continue;
        const Polygon& p = *a.at(c->polygon);
        // The first candidate near the box settles the matter: without own shadows it gives null,
        // and no new candidate is built on top of it.
        if (p.maxX >= b.x0 - m && p.minX <= b.x1 + m && p.maxY >= b.y0 - m && p.minY <= b.y1 + m)
            return c->ownCount ? c : nullptr;
    }
    constexpr int kMaxNear = 32;
    NearShadow near[kMaxNear];
    int count = 0, missing = 0;
    for (ScanView* v = a.at(yAxis ? st.yChain : st.xChain); v; v = a.at(v->nextChained)) {
        if ((!yAxis && v->type > 3) || !v->firstShadow)
            continue;
        NearShadow ns;
        if (!NearestShadow(e, b, *v, yAxis, ns)) {
            // Only views that have shadows but none near enough count as misses. A weak nearest
            // shadow is neither ranked nor counted as a miss.
            ++missing;
            continue;
        }
        if (Weak(*a.at(ns.shadow)) || count == kMaxNear)
            continue;
        int i = count++;
        // Insertion sort by distance. The strict comparison keeps views at equal distance in chain
        // order, so entries 0 and 1 end up as the two nearest shadows.
        while (i > 0 && near[i - 1].distance > ns.distance) {
            near[i] = near[i - 1];
            --i;
        }
        near[i] = ns;
    }
    if (count == 0)
        return nullptr;
    Shadow& best = *a.at(near[0].shadow);
    auto view = [&](int i) -> ScanView& { return *a.at(near[i].view); };
    if (count >= 2) {
        Shadow& second = *a.at(near[1].shadow);
        ShadowStrip s1, s2;
        MakeShadowStrip(e, s1, best, view(0));
        MakeShadowStrip(e, s2, second, view(1));
        Polygon* S = IntersectStrips(s1, s2, e.Clip());
        Candidate* c = nullptr;
        if (S) {
            const uint32_t off = a.Take(kTempEdges);
            c = off ? reinterpret_cast<Candidate*>(a.base() + off) : nullptr;
        }
        if (c) {
            std::memset(static_cast<void*>(c), 0, sizeof *c);
            c->viewCount = 2;
            // A shadow counts as own if nobody uses it yet, so the use counts have to be read
            // here, before they are raised below.
            c->ownCount = uint8_t((best.useCount == 0) + (second.useCount == 0));
            Shadow* cutters[kMaxNear];
            int cut = 0;
            // The rest, most recently ranked first.
            for (int i = count - 1; i >= 2; --i) {
                Shadow& w = *a.at(near[i].shadow);
                ShadowStrip sw;
                MakeShadowStrip(e, sw, w, view(i));
                const Box16 box = BoxOf(*S);
                Polygon* piece = nullptr;
                if (w.flags >= kEndEdge)
                    piece = ClipPolygonToStripEdge1(sw, S, e.Clip());
                else if (w.flags >= kStartEdge)
                    piece = ClipPolygonToStripEdge2(sw, S, e.Clip());
                else if ((yAxis ? BoxVsStripY(box, sw) : BoxVsStripX(box, sw)) == 1)
                    piece = ClipPolygonToStrip(sw, S, e.Clip());
                // A shadow that leaves no piece is a miss, and the polygon stays as it was.
                // Otherwise the smaller piece replaces S and the old one is freed.
                if (!piece) {
                    ++missing;
                    continue;
                }
                FreePolygon(S, a);
                S = piece;
                ++c->viewCount;
                if (w.useCount == 0)
                    ++c->ownCount;
                // Raised at once, while the ref is added later. If the candidate ends up without
                // own shadows, the loop further down takes these counts back.
                ++w.useCount;
                cutters[cut++] = &w;
            }
            auto addRef = [&](Shadow& s) {
                if (const uint32_t o = a.Take(kTempVertices)) {
                    auto* r = reinterpret_cast<ShadowRef*>(a.base() + o);
                    r->shadow = a.ref(&s);
                    r->next = c->shadows;
                    c->shadows = Ref<ShadowRef>(o);
                    return true;
                }
                return false;
            };
            // At least one own shadow is required, since a candidate made purely of shadows
            // already in use would explain nothing new.
            if (c->ownCount > 0) {
                ++best.useCount;
                ++second.useCount;
                // If a ref cannot be allocated, the use count is lowered again, so that useCount
                // stays equal to the refs actually held.
                for (Shadow* s : {&best, &second})
                    if (!addRef(*s))
                        --s->useCount;
                for (int i = 0; i < cut; ++i)
                    if (!addRef(*cutters[i]))
                        --cutters[i]->useCount;
                c->missCount = uint8_t(missing);
                c->polygon = a.ref(S);
                c->links = 0;
                c->next = head;
                head = a.ref(c);
                return c;
            }
            for (int i = 0; i < cut; ++i)
                --cutters[i]->useCount;
            // The record goes back to the pool; S is freed just after, and control falls through
            // to the attempt with a single shadow.
            a.Give(kTempEdges, a.ref(c).off);
        }
        if (S)
            FreePolygon(S, a);
    }
    // The fallback takes the nearest shadow alone, provided it is unused and not weak, and spans
    // its strip across the whole outer area.
    if (best.useCount != 0 || Weak(best))
        return nullptr;
    const int c1 = yAxis ? st.xOuterEnd : st.yOuterStart, c2 = yAxis ? st.xOuterStart : st.yOuterEnd;
    Polygon* p = AllocPolygon(4, a);
    // The three allocations are chained, so a failure of one makes refOff 0. The cleanup then
    // gives back those that succeeded.
    const uint32_t off = p ? a.Take(kTempEdges) : 0;
    const uint32_t refOff = off ? a.Take(kTempVertices) : 0;
    if (!refOff) {
        if (off)
            a.Give(kTempEdges, off);
        if (p)
            FreePolygon(p, a);
        return nullptr;
    }
    // The corners run around the strip: both ends at c1, then both at c2 in reverse, so the
    // outline does not cross itself. On the Y axis the two coordinates are swapped when written.
    const int pts[4][2] = {{best.start1, c1}, {best.end1, c1}, {best.end2, c2}, {best.start2, c2}};
    PolygonVertex* v = a.at(a.at(p->vertex)->next);
    for (const auto& q : pts) {
        v->x = int16_t(yAxis ? q[1] : q[0]);
        v->y = int16_t(yAxis ? q[0] : q[1]);
        v = a.at(v->next);
    }
    // The vertices were written directly, so the stored box must be recomputed before other code
    // tests against it.
    UpdatePolygonBounds(p, a);
    auto* c = reinterpret_cast<Candidate*>(a.base() + off);
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    c->ownCount = 1;
    // The view count here is at most 1, which callers asking for viewCount > 1 use to turn down a
    // candidate made from a single strip.
    c->viewCount = best.flags >= kStartEdge ? 0 : 1;
    c->missCount = uint8_t(missing);
    auto* r = reinterpret_cast<ShadowRef*>(a.base() + refOff);
    r->shadow = a.ref(&best);
    r->next = {};
    c->shadows = Ref<ShadowRef>(refOff);
    ++best.useCount;
    c->polygon = a.ref(p);
    c->next = head;
    head = a.ref(c);
    return c;
}

// Links each x with each y candidate where their polygons cross, thins the links out step by step
// and turns the survivors into st.regions. Early steps unlink for good, while steps from the
// weighting on merely set the weight to 0. Candidates left alone are then completed from nearby
// shadows.
void BuildRegions(Engine& e) {
    State& st = e.st;
    EngineArena& a = e.arena;
    Ctx c{e, a, st.pitch, uint32_t(st.pitch) * st.pitch, {}, 0, 0, {}};
    c.frameBase = st.frameData;
    c.frameLinks = st.frameDataBytes / 48;
    st.regions = {};
    const int halfA = st.pitch / 2;
    DebugOverlay* overlay = e.Overlay();

    // 1. Linking.
    for (Candidate* x = a.at(st.xCandidates); x; x = a.at(x->next))
        x->links = 0, x->linkCount = 0;
    for (Candidate* y = a.at(st.yCandidates); y; y = a.at(y->next))
        y->links = 0, y->linkCount = 0;
    for (Candidate* x = a.at(st.xCandidates); x;) {
        Candidate* nextX = a.at(x->next);
        for (Candidate* y = a.at(st.yCandidates); y; y = a.at(y->next)) {
            // If either candidate has misses, the two together need at least three views.
            if (x->missCount + y->missCount != 0 && x->viewCount + y->viewCount < 3)
                continue;
            Polygon* p = IntersectPolygons(a.at(y->polygon), a.at(x->polygon), e.Clip());
            if (!p)
                continue;
            if (overlay && overlay->detail == 4)
                overlay->AddPolygon(p, a, 0xFFFF00FF);
            const int w = p->maxX - p->minX, h = p->maxY - p->minY;
            const bool wOk = w >= halfA, hOk = h >= halfA;
            bool make = wOk && hOk;
            // When one side is under half a pitch, own shadows in either candidate must justify
            // the link. At pitch 10 a 12 by 3 crossing needs them, 12 by 6 does not, and 4 by 3 is
            // dropped regardless.
            if (wOk != hOk)
                make = OwnRecounted(e, *x) || OwnRecounted(e, *y);
            if (!make) {
                FreePolygon(p, a);
                continue;
            }
            Link* l = TakeLink(c);
            if (!l) {
                FreePolygon(p, a);
                // Without room for a link this x gets no more partners, but it keeps those already
                // made and is still judged below.
                break;
            }
            SetLinkPolygon(*l, p, *x, *y, a);
            l->weight = 1;
            // An x candidate's chain runs by minY, a y candidate's by minX and the shared one by
            // area. The neighbour tests and the early stop in step 3 depend on these orders.
            InsertOrdered(c, ChainHead(*x), l, XPrev, XNext, [&](Link& k) { return int(c.P(k).minY); });
            InsertOrdered(c, ChainHead(*y), l, YPrev, YNext, [&](Link& k) { return int(c.P(k).minX); });
            InsertOrdered(c, c.areaHead, l, APrev, ANext, [](Link& k) { return k.area; });
            ++x->linkCount;
            ++y->linkCount;
        }
        // This x has now met the whole Y list, so it can be judged here, while the y candidates
        // must wait until the x loop is done.
        if (!KeepUnlinked(c, *x))
            DeleteFrom(e, st.xCandidates, x);
        x = nextX;
    }
    for (Candidate* y = a.at(st.yCandidates); y;) {
        Candidate* next = a.at(y->next);
        if (!KeepUnlinked(c, *y))
            DeleteFrom(e, st.yCandidates, y);
        y = next;
    }
    // User lists start empty (the reserved word of every shadow).
    for (ScanView* v : {a.at(st.xChain), a.at(st.yChain)})
        for (; v; v = a.at(v->nextChained)) {
            // The clearing must come before the first UnlinkLink, because that can reach
            // KillCandidate, which reads the reserved word as a list head.
            Shadow* s = a.at(v->firstShadow);
            for (Shadow* end = s ? a.at(v->lastShadow) + 1 : nullptr; s && s < end; ++s)
                s->reserved = 0;
        }

    // 3. Edge slivers.
    for (Link* l = c.L(c.areaHead); l;) {
        Link* next = c.L(l->areaNext);
        // The chain ascends by area, so the remaining links are at least this large and the step
        // is done.
        if (l->area >= c.AA)
            break;
        const Polygon& lp = c.P(*l);
        int d = 0, ext = 0;
        bool test = true;
        Link* xp = c.L(l->xPrev);
        Link* xn = c.L(l->xNext);
        if (xp && xn) {
            // A link between two others in x's chain is tested only if one of them is larger and
            // it is not also enclosed in y's chain.
            if ((l->yPrev && l->yNext) || (l->area >= xp->area && l->area >= xn->area))
                test = false;
            else {
                const Polygon& yb = c.P(*c.C(l->y));
                // Measures how near the link lies to one end of y's extent. With y spanning 0..200
                // and the link 0..10, d is 10 and ext 200; at pitch 10 both 10 < 40 and 10 < 50
                // hold, so the link goes.
                d = std::min(yb.maxX - lp.minX, lp.maxX - yb.minX);
                ext = yb.maxX - yb.minX;
            }
        } else {
            Link* yp = c.L(l->yPrev);
            Link* yn = c.L(l->yNext);
            // Otherwise the link must have a larger neighbour in y's chain, and it is measured
            // against the ends of x's extent.
            if (!((yp && yp->area > l->area) || (yn && yn->area > l->area)))
                test = false;
            else {
                const Polygon& xb = c.P(*c.C(l->x));
                d = std::min(xb.maxY - lp.minY, lp.maxY - xb.minY);
                ext = xb.maxY - xb.minY;
            }
        }
        if (test && d < 4 * c.A && d < ext / 4) {
            RemoveFromArea(c, l);
            UnlinkLink(c, l);
        }
        l = next;
    }
    // 4. Merging.
    MergeOverlappingLinks(
        c.areaHead, a, 4 * c.AA, [&](Candidate& target, Ref<ShadowRef> list) { MergeShadowRefs(e, target, list); },
        [&](Link& l) {
            RemoveFromArea(c, &l);
            UnlinkLink(c, &l);
        });
    // 5. Small and weak links.
    for (Link* l = c.L(c.areaHead); l;) {
        Link* next = c.L(l->areaNext);
        if (!KeepSmallLink(c, *l) || AllWeak(c, *c.C(l->x), *c.C(l->y))) {
            RemoveFromArea(c, l);
            UnlinkLink(c, l);
        } else {
            // Survivors start the resolution with mark 0 and weight 1, so that passMark < weight
            // holds for them in the first pass.
            l->passMark = 0;
            l->weight = 1;
            l->nearTouch = TouchInBox(e, c.P(*l), 3, 3) ? 1 : 0;
        }
        l = next;
    }
    // 7. Alignment of one-to-one pairs.
    for (Link* l = c.L(c.areaHead); l; l = c.L(l->areaNext)) {
        Candidate& x = *c.C(l->x);
        Candidate& y = *c.C(l->y);
        // Both candidates must have this as their single link; moving a polygon that other links
        // were cut from would leave those out of date.
        if (!l->weight || x.linkCount != 1 || y.linkCount != 1)
            continue;
        int ky, kx;
        Align(c, x, y, true, ky, kx);
        if (!ky && !kx)
            continue;
        if (Polygon* p = IntersectPolygons(a.at(y.polygon), a.at(x.polygon), e.Clip())) {
            FreePolygon(a.at(l->polygon), a);
            // The link keeps its place in the area chain although its area changes, so from here
            // on the chain may not be strictly ordered. Later steps that compare areas therefore
            // scan it without stopping early.
            l->polygon = a.ref(p);
            l->width = int16_t(p->maxX - p->minX);
            l->height = int16_t(p->maxY - p->minY);
            l->area = uint32_t(PolygonArea(p, a));
        }
    }
    // 8. Pairing leftover candidates.
    auto owns3 = [&](Candidate& k) { return k.ownCount >= 3 || RecountOwn(e, k) >= 3; };
    const int m52 = st.cand5HalfA;
    for (Candidate* x = a.at(st.xCandidates); x; x = a.at(x->next)) {
        // Step 8 takes candidates that have no link, were not killed and own at least three
        // shadows.
        if (x->linkCount || x->missCount == 255 || !owns3(*x))
            continue;
        for (Candidate* y = a.at(st.yCandidates); y; y = a.at(y->next)) {
            if (y->linkCount || y->missCount == 255 || !owns3(*y))
                continue;
            const Polygon& xp = c.P(*x);
            const Polygon& yp = c.P(*y);
            if (!(yp.maxX > xp.minX - m52 && yp.minX < xp.maxX + m52 && yp.maxY > xp.minY - m52 && yp.minY < xp.maxY + m52))
                continue;
            int ky, kx;
            Align(c, *x, *y, false, ky, kx);
            Polygon* p = IntersectPolygons(a.at(y->polygon), a.at(x->polygon), e.Clip());
            Link* l = p ? TakeLink(c) : nullptr;
            if (!l) {
                if (p)
                    FreePolygon(p, a);
                // If there is no crossing or no room for a link, both shifts are undone, so the
                // next y is compared with x in its original place.
                MovePolygon(*a.at(y->polygon), -ky, 0, a);
                MovePolygon(*a.at(x->polygon), 0, -kx, a);
                continue;
            }
            l->width = int16_t(p->maxX - p->minX);
            l->height = int16_t(p->maxY - p->minY);
            l->area = uint32_t(PolygonArea(p, a));
            l->polygon = a.ref(p);
            l->x = a.ref(x);
            l->y = a.ref(y);
            l->weight = 1;
            // Neither candidate had a link, so the new one is the whole of both chains and no
            // ordered insert is needed there.
            ChainHead(*x) = ChainHead(*y) = a.ref(l);
            x->linkCount = y->linkCount = 1;
            InsertOrdered(c, c.areaHead, l, APrev, ANext, [](Link& k) { return k.area; });
            break;
        }
    }
    // 9. Touch-count class.
    {
        Box16 boxes[64];
        int n = 0;
        // At most 64 boxes are passed on, taken from the front of the area chain.
        for (Link* l = c.L(c.areaHead); l && n < 64; l = c.L(l->areaNext))
            boxes[n++] = BoxOf(c.P(*l));
        UpdateTouchClass(e, boxes, n);
    }
    // 10. Ownership and weights.
    CountOwnShadows(c, a.at(st.xCandidates));
    CountOwnShadows(c, a.at(st.yCandidates));
    RecomputeWeights(c);
    // 11, 12. Resolution.
    ResolutionPass(
        c, 255, [](Link& l) { return l.weight && l.passMark < l.weight; },
        [](Link& v) { return v.weight == 1 && !v.nearTouch; });
    // The second pass takes up the winners of the first that are still alive, as they carry mark
    // 255, and marks them 254. It may also drop links near a touch, as long as they are smaller
    // than AA; the first pass spared those.
    ResolutionPass(
        c, 254, [](Link& l) { return l.weight && l.passMark == 255; },
        [&](Link& v) { return v.weight == 1 && !(v.nearTouch && v.area >= c.AA); });
    // 13. Size and surroundings.
    for (Link* l = c.L(c.areaHead); l; l = c.L(l->areaNext)) {
        if (l->weight == 1) {
            // A link of weight 1 is dropped by default. It stays only if it has at least 4 * AA,
            // or AA near a touch, and larger live links stand within ten pitches on fewer than
            // three of its sides.
            bool drop = true;
            if ((l->nearTouch && l->area >= c.AA) || l->area >= 4 * c.AA) {
                const Polygon& lp = c.P(*l);
                bool left = false, right = false, above = false, below = false;
                for (Link* p = c.L(c.areaHead); p; p = c.L(p->areaNext)) {
                    if (p == l || !p->weight || p->area <= l->area)
                        continue;
                    const Polygon& pp = c.P(*p);
                    const int lim = 10 * c.A;
                    // Boxes that share a y range are to the left or right, those that share just
                    // an x range are above or below, and diagonal ones do not count.
                    if (pp.minY < lp.maxY && lp.minY < pp.maxY) {
                        if (pp.minX < lp.maxX)
                            left |= std::max(0, lp.minX - pp.maxX) < lim;
                        else
                            right |= std::max(0, pp.minX - lp.maxX) < lim;
                    } else if (pp.minX < lp.maxX && lp.minX < pp.maxX) {
                        if (pp.minY < lp.maxY)
                            above |= std::max(0, lp.minY - pp.maxY) < lim;
                        else
                            below |= std::max(0, pp.minY - lp.maxY) < lim;
                    }
                }
                // The bools add up as 0 or 1: left, right and above make 3 and drop the link,
                // while left and right alone leave it.
                drop = left + right + above + below >= 3;
            }
            if (drop) {
                DropLink(c, l);
                RecomputeWeights(c);
            }
        } else if (l->weight == 2) {
            // Near a touch both sides must be under half a pitch to drop the link; elsewhere one
            // short side is enough.
            const bool narrow = l->nearTouch ? (l->width < halfA && l->height < halfA)
                                             : (l->width < halfA || l->height < halfA);
            if (narrow) {
                DropLink(c, l);
                RecomputeWeights(c);
            }
        }
    }
    // 14. Gaps.
    for (Link* l = c.L(c.areaHead); l; l = c.L(l->areaNext))
        if (l->weight == 1 && !KeepLinkByGaps(c, *l)) {
            DropLink(c, l);
            RecomputeWeights(c);
        }
    // 15. Crowding.
    for (Link* l = c.L(c.areaHead); l; l = c.L(l->areaNext)) {
        if (l->weight != 1 || l->area >= c.AA)
            continue;
        const Polygon& lp = c.P(*l);
        const int g = st.ct15A;
        int count = 0;
        for (Link* p = c.L(c.areaHead); p; p = c.L(p->areaNext)) {
            if (p == l || p->area <= l->area)
                continue;
            const Polygon& pp = c.P(*p);
            // The increment stands last in the condition, so a link is counted only once the box
            // test has passed. The third larger link within g drops this one.
            if (pp.maxX > lp.minX - g && pp.minX < lp.maxX + g && pp.maxY > lp.minY - g && pp.minY < lp.maxY + g &&
                ++count == 3) {
                DropLink(c, l);
                RecomputeWeights(c);
                break;
            }
        }
    }
    // 16. Corner links.
    for (Link* l = c.L(c.areaHead); l; l = c.L(l->areaNext)) {
        Candidate& x = *c.C(l->x);
        Candidate& y = *c.C(l->y);
        if (!l->weight || (x.linkCount <= 1 && y.linkCount <= 1))
            continue;
        const Polygon& lp = c.P(*l);
        // A link lying strictly inside the limits on either axis is passed over, which leaves
        // those that reach a border in both x and y.
        if ((st.xStart < lp.minX && lp.maxX < st.xEnd) || (st.yStart < lp.minY && lp.maxY < st.yEnd))
            continue;
        const int cx = (lp.minX + lp.maxX) / 2, cy = (lp.minY + lp.maxY) / 2;
        bool near = false;
        // Distance is the sum of the x and y differences from the averaged position, at most one
        // pitch. The link is dropped if no track in states 1 to 6 is that close.
        for (const TouchTrack* t = a.at(st.touches); t && !near; t = a.at(t->next))
            near = t->state >= 1 && t->state <= 6 && std::abs(t->avgX - cx) + std::abs(t->avgY - cy) <= c.A;
        // No recompute is needed here, since the code that follows asks of a weight only if it is
        // zero.
        if (!near)
            DropLink(c, l);
    }

    // Regions from links (the region step's first stage).
    for (Candidate* y = a.at(st.yCandidates); y;) {
        Candidate* next = a.at(y->next);
        if (y->missCount == 255)
            DeleteFrom(e, st.yCandidates, y);
        else if (y->linkCount > 1)
            y->ownCount = 0;
        y = next;
    }
    bool noRoom = false;
    for (Candidate* x = a.at(st.xCandidates); x && !noRoom;) {
        Candidate* next = a.at(x->next);
        if (x->missCount == 255) {
            DeleteFrom(e, st.xCandidates, x);
        } else if (x->linkCount) {
            // x leaves the X list and becomes the regions of its live links.
            for (Ref<Candidate>* r = &st.xCandidates; *r; r = &a.at(*r)->next)
                if (a.at(*r) == x) {
                    *r = x->next;
                    break;
                }
            Link* l = c.L(ChainHead(*x));
            auto nextLive = [&](Link* k) {
                while (k && !k->weight)
                    k = c.L(k->xNext);
                return k;
            };
            l = nextLive(l);
            // With three live links, the first two become new region records and the last reuses x
            // itself, so x must not be altered until the others are done. The loop stops at a
            // count of 1 with l on that last link.
            while (x->linkCount > 1 && l) {
                const Candidate& y = *c.C(l->y);
                if (!NewRegion(c, c.P(*l), l->polygon, y.Counters() + x->Counters(), l->area)) {
                    noRoom = true;
                    break;
                }
                --x->linkCount;
                l = nextLive(c.L(l->xNext));
            }
            if (l && !noRoom) {
                const Candidate& y = *c.C(l->y);
                Polygon* own = a.at(x->polygon);
                {
                    // Its own polygon's vertices go; the header becomes the shape.
                    PolygonVertex* first = a.at(own->vertex);
                    PolygonVertex* v = a.at(first->next);
                    while (v != first) {
                        // The next ref is read before the vertex is given back, as the pool may
                        // reuse its memory.
                        PolygonVertex* n = a.at(v->next);
                        a.Give(kTempVertices, a.ref(v).off);
                        v = n;
                    }
                    a.Give(kTempVertices, a.ref(first).off);
                }
                auto* shape = reinterpret_cast<RegionShape*>(own);
                const Polygon& lp = c.P(*l);
                shape->centreX = int16_t((lp.minX + lp.maxX) / 2);
                shape->centreY = int16_t((lp.minY + lp.maxY) / 2);
                shape->width = l->width;
                shape->height = l->height;
                shape->area = l->area;
                // Read before SetCounters overwrites x's counts. A region under AA keeps an own
                // count only if both candidates had one.
                const bool bothOwn = x->ownCount && y.ownCount;
                x->SetCounters(x->Counters() + y.Counters());
                if (!bothOwn && l->area < c.AA)
                    x->ownCount = 0;
                x->linkCount = 0;
                x->polygon = l->polygon;
                x->area = a.ref(own).off;
                // The refs are let go without lowering the use counts, so these shadows still
                // count as taken in the search for free ones below.
                x->shadows = {};
                x->links = 0;
                x->next = st.regions;
                st.regions = a.ref(x);
            }
        } else if (x->ownCount >= 3) {
            Candidate* y = FindOrMakeCandidate(e, BoxOf(c.P(*x)), true);
            // Requiring more than one view turns down candidates made from a single strip. Up to
            // three views halve the margin, so a thinly supported partner must lie closer.
            if (y && y->viewCount > 1) {
                const int m = y->viewCount <= 3 ? st.cand5HalfA / 2 : st.cand5HalfA;
                Complete(c, *x, *y, m, noRoom);
            }
        }
        x = next;
    }
    for (Candidate* y = a.at(st.yCandidates); y && !noRoom;) {
        Candidate* next = a.at(y->next);
        // A y that still has links is already covered by the regions made from x and leaves the
        // list. Complete raises linkCount without setting links, so a y completed that way stays.
        if (y->links && y->linkCount) {
            for (Ref<Candidate>* r = &st.yCandidates; *r; r = &a.at(*r)->next)
                if (a.at(*r) == y) {
                    *r = y->next;
                    break;
                }
        } else if (!y->linkCount && y->ownCount >= 3) {
            Candidate* x = FindOrMakeCandidate(e, BoxOf(c.P(*y)), false);
            if (x && x->viewCount > 1) {
                const int m = x->viewCount <= 3 ? st.cand5HalfA / 2 : st.cand5HalfA;
                Complete(c, *x, *y, m, noRoom);
            }
        }
        y = next;
    }
    // Leftover shadows of the two axes, first free with first free.
    bool marked = false;
    // Finds the first shadow of an axis that is unused, not weak and not yet tried; bit 0x8000 of
    // blocked marks the tried ones.
    auto firstFree = [&](Ref<ScanView> chain, ScanView*& view) -> Shadow* {
        for (ScanView* v = a.at(chain); v; v = a.at(v->nextChained)) {
            Shadow* s = a.at(v->firstShadow);
            for (Shadow* end = s ? a.at(v->lastShadow) + 1 : nullptr; s && s < end; ++s)
                if (s->useCount == 0 && !Weak(*s) && !(s->blocked & 0x8000)) {
                    view = v;
                    return s;
                }
        }
        return nullptr;
    };
    while (!noRoom) {
        ScanView *qv = nullptr, *pv = nullptr;
        Shadow* q = firstFree(st.xChain, qv);
        Shadow* p = q ? firstFree(st.yChain, pv) : nullptr;
        if (!p)
            break;
        // Marked before anything can fail, so each round uses up one shadow per axis and the loop
        // comes to an end, also when the strips do not cross.
        q->blocked |= 0x8000;
        p->blocked |= 0x8000;
        marked = true;
        ShadowStrip sq, sp;
        MakeShadowStrip(e, sq, *q, *qv);
        MakeShadowStrip(e, sp, *p, *pv);
        Polygon* ci = IntersectStrips(sq, sp, e.Clip());
        if (!ci)
            continue;
        // The crossing serves only to give a box to search around. The region itself comes from
        // the two candidates, and ci is freed at the end of the round.
        const Box16 box = BoxOf(*ci);
        Candidate* cx = FindOrMakeCandidate(e, box, false);
        Candidate* cy = FindOrMakeCandidate(e, box, true);
        bool made = false;
        // Together the two need more than three own shadows, and each must have fewer misses than
        // its own shadows and views combined. 2 and 2 own pass the first test, 2 and 1 do not.
        if (cx && cy && cx->ownCount + cy->ownCount > 3 && cx->missCount < cx->ownCount + cx->viewCount &&
            cy->missCount < cy->ownCount + cy->viewCount)
            made = Complete(c, *cx, *cy, st.cand5HalfA, noRoom);
        (void)made;
        FreePolygon(ci, a);
    }
    // Takes the tried marks off again on both axes and leaves the lower 15 bits of blocked as they
    // were.
    if (marked)
        for (ScanView* v : {a.at(st.xChain), a.at(st.yChain)})
            for (; v; v = a.at(v->nextChained)) {
                Shadow* s = a.at(v->firstShadow);
                for (Shadow* end = s ? a.at(v->lastShadow) + 1 : nullptr; s && s < end; ++s)
                    s->blocked &= 0x7FFF;
            }
}

// Builds regions from the X candidates alone. Candidates are judged from the weakest up, so a poor
// one is deleted before it can count against a better one, and the survivors are moved to
// st.regions.
void BuildRegionsOneAxis(Engine& e) {
    State& st = e.st;
    EngineArena& a = e.arena;
    st.yCandidates = {};
    st.regions = {};
    for (Candidate* c = a.at(st.xCandidates); c; c = a.at(c->next)) {
        // Until a candidate becomes a region, area holds the real polygon area, which the ranking
        // needs. linkCount is reused as the judged mark, with 255 for done.
        c->area = uint32_t(PolygonArea(a.at(c->polygon), a));
        c->linkCount = 0;
    }
    const int A = st.pitch;
    for (;;) {
        Candidate* w = nullptr;
        for (Candidate* c = a.at(st.xCandidates); c; c = a.at(c->next)) {
            if (c->linkCount == 255)
                continue;
            // Weakest means fewest own shadows, then fewest views, then most misses, then smallest
            // area.
            if (!w || c->ownCount < w->ownCount ||
                (c->ownCount == w->ownCount &&
                 (c->viewCount < w->viewCount ||
                  (c->viewCount == w->viewCount &&
                   (c->missCount > w->missCount || (c->missCount == w->missCount && c->area < w->area))))))
                w = c;
        }
        if (!w)
            break;
        // The choice went by stored counts; the tests below use a fresh one.
        RecountOwn(e, *w);
        const Polygon& wp = *a.at(w->polygon);
        // One or two views are accepted only if every one gives an own shadow, so 2 views with 1
        // own are deleted. With fewer than three views or no own shadow, the box must also measure
        // a full pitch both ways.
        bool del = w->missCount > w->ownCount || w->missCount >= w->viewCount ||
                   (w->viewCount <= 2 && w->ownCount < w->viewCount) ||
                   ((w->viewCount < 3 || w->ownCount == 0) && (wp.maxX - wp.minX < A || wp.maxY - wp.minY < A));
        for (Candidate* o = a.at(st.xCandidates); o && !del; o = a.at(o->next)) {
            if (o == w)
                continue;
            const Polygon& op = *a.at(o->polygon);
            // A touching candidate with at least as many views and own shadows displaces this one
            // if it has more than a quarter of its area. Candidates judged earlier and kept take
            // part as well.
            del = o->viewCount >= w->viewCount && o->ownCount >= w->ownCount && o->area > (w->area >> 2) &&
                  Touches(op, wp);
        }
        if (del)
            DeleteFrom(e, st.xCandidates, w);
        else
            w->linkCount = 255;
    }
    for (Candidate* c = a.at(st.xCandidates); c;) {
        Candidate* next = a.at(c->next);
        if (c->ownCount != 0 && c->missCount < c->ownCount) {
            RegionShape* s = ShapeOf(e, *a.at(c->polygon), c->area);
            // Without a shape the conversion ends, and the regions made so far stand.
            if (!s)
                break;
            c->area = a.ref(s).off;
            // This overwrites the link to the rest of the X list, which is why next was read at
            // the top of the loop.
            c->next = st.regions;
            st.regions = a.ref(c);
        }
        c = next;
    }
    // The records now belong to the region list, so the X list must not refer to them any longer.
    st.xCandidates = {};
}

} // namespace panel::engine::engine4
