// TouchEngine6 grouping: pairs, clusters and their hypotheses, matching,
// refinement and merging of split regions.
#include "TouchEngine6Group.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace panel::engine::engine6 {

namespace {

// Squared distances of 16-bit points can pass 2^31; they saturate instead
// of wrapping to a small (winning) value.
int32_t DistSq(int x0, int y0, int x1, int y1) {
    const int64_t dx = x0 - x1, dy = y0 - y1;
    const int64_t d = dx * dx + dy * dy;
    // Points 65535 apart on one axis already give 4294836225, which becomes 2147483647 here and so
    // loses to any nearer pair.
    return d > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : int32_t(d);
}

// Intervals that touch or overlap have gap 0; 0 to 10 against 14 to 20 gives 4. The order of the
// two intervals does not matter, but each must have its lower end first.
int16_t GapAxis(int16_t a0, int16_t a1, int16_t b0, int16_t b1) {
    if (a1 < b0)
        return int16_t(b0 - a1);
    if (a0 > b1)
        return int16_t(a0 - b1);
    return 0;
}

struct Box {
    int16_t x0, y0, x1, y1;
};

Box BoxOf(State& s, const Candidate& r) {
    const Polygon* p = s.arena().at(r.polygon);
    // A region without a polygon yields an inverted box at the origin, with x1 below x0, so a gap
    // to it is still a number and not a failure.
    return p ? Box{p->minX, p->minY, p->maxX, p->maxY} : Box{0, 0, -1, -1};
}

// The axis gaps are added, not combined as a diagonal: 3 across and 4 down count as 7.
int32_t BoxGap(const Box& a, const Box& b) {
    return GapAxis(a.x0, a.x1, b.x0, b.x1) + GapAxis(a.y0, a.y1, b.y0, b.y1);
}

struct Ctx {
    State& s;
    EngineArena& a;
    explicit Ctx(State& st) : s(st), a(st.arena()) {}
    template <class T>
    T* at(Ref<T> r) { return a.at(r); }
    TouchPair* pair(uint32_t off) { return a.at(Ref<TouchPair>(off)); }
    Candidate& region(const TouchPair& p) { return *a.at(p.region); }
    TouchTrack& touch(const TouchPair& p) { return *a.at(p.touch); }
    RegionCentre& centre(const TouchPair& p) { return *CentreOf(s, region(p)); }
    // The touch of a region's owner pair (regions are owned by pairs while
    // matching; touches take them only in MergeRegions, which runs last).
    TouchTrack* ownerTouch(const Candidate& r) {
        const TouchPair* o = pair(Owner(r));
        return o ? a.at(o->touch) : nullptr;
    }
    // Keeps the two directions in step: the region names the pair, the touch names the pair, and a
    // touch that held the region before loses its match. A region that p's own touch held before
    // is not released, so callers pass an unmatched touch or give the old region a new owner
    // themselves, as RefineMatch does.
    void take(TouchPair& p) {
        Candidate& r = region(p);
        TouchTrack& t = touch(p);
        if (TouchPair* old = pair(Owner(r)))
            touch(*old).match = 0;
        SetOwner(r, a.ref(&p).off);
        t.match = a.ref(&p).off;
    }
};

// Whether a free (or contestable) region may be taken by a touch that was
// not its nearest: it is the region's nearest, or it lies near the touch's
// last measurement or its waiting jump.
bool RematchWins(Ctx& c, const TouchPair& p, const TouchTrack& t) {
    const Candidate& r = c.region(p);
    if (BestPair(r) == c.a.ref(&p))
        return true;
    const RegionCentre& rc = *CentreOf(c.s, r);
    if (DistSq(rc.x, rc.y, t.measuredX, t.measuredY) < c.s.rematchRadiusSq)
        return true;
    if (const PendingJump* j = c.at(t.pending))
        return DistSq(rc.x, rc.y, j->measuredX, j->measuredY) < c.s.rematchRadiusSq;
    return false;
}

// Sort key of a touch in a cluster: the distance of its first pair.
int64_t Key(Ctx& c, const ClusterMember& m) {
    const TouchPair* p = c.at(FirstPair(*c.at(m.touch)));
    // A touch without pairs sorts behind all others, since no 32-bit distance reaches this value.
    return p ? p->distance : std::numeric_limits<int64_t>::max();
}

// Stable insertion sort of a member list; returns the new head, sets *last.
Ref<ClusterMember> SortMembers(Ctx& c, Ref<ClusterMember> head, Ref<ClusterMember>* last) {
    Ref<ClusterMember> sorted;
    Ref<ClusterMember> tail;
    while (head) {
        ClusterMember* m = c.at(head);
        const Ref<ClusterMember> next = m->next;
        const int64_t k = Key(c, *m);
        // Behind every member of smaller or equal key.
        Ref<ClusterMember>* link = &sorted;
        while (*link && Key(c, *c.at(*link)) <= k)
            link = &c.at(*link)->next;
        // A member that lands at the end becomes the tail; one put in before it leaves the tail as
        // it is.
        m->next = *link;
        if (!m->next)
            tail = head;
        *link = head;
        head = next;
    }
    if (last)
        *last = tail;
    return sorted;
}

// A hypothesis node: one pair; lists are built with the newest node first.
struct HypNode {
    Ref<TouchPair> pair;
    Ref<HypNode> next;
};
// Nodes share the kTempVertices free list with other small records, so their size is pinned.
static_assert(sizeof(HypNode) == 8);

void FreeNodes(Ctx& c, Ref<HypNode> n) {
    while (n) {
        // The link is read before the node goes back, because the free list owns its bytes
        // afterwards.
        const Ref<HypNode> next = c.at(n)->next;
        c.a.Give(kTempVertices, n.off);
        n = next;
    }
}

// Builds the hypothesis that member m's first pair is right. Returns false
// when not even its first node fitted.
bool BuildHypothesis(Ctx& c, TouchCluster& cl, ClusterMember& m, Ref<HypNode>* nodes, int32_t* misses,
                     int32_t* average) {
    // MatchClusters calls this just for members that have a first pair, so P exists.
    TouchTrack& M = *c.at(m.touch);
    TouchPair& P = *c.at(FirstPair(M));
    const uint32_t first = c.a.Take(kTempVertices);
    if (!first)
        return false;
    auto* h = c.a.at(Ref<HypNode>(first));
    *h = HypNode{c.a.ref(&P), {}};
    *nodes = Ref<HypNode>(first);
    int64_t sum = P.distance;
    int32_t n = 1;
    *misses = 0;
    const RegionCentre& R = c.centre(P);
    for (Ref<ClusterMember> r = cl.members; r; r = c.at(r)->next) {
        ClusterMember& N = *c.at(r);
        if (&N == &m)
            continue;
        TouchTrack& T = *c.at(N.touch);
        // The hypothesis assumes that the whole group shifted alike, so the regions of M and T
        // should lie as far apart as their predictions do.
        const int dx = M.predX - T.predX, dy = M.predY - T.predY;
        TouchPair* best = nullptr;
        // Starting at the tolerance makes it an exclusive limit: a member with no pair below it
        // counts as a miss.
        int32_t bestE = c.s.groupToleranceSq;
        for (Ref<TouchPair> q = FirstPair(T); q; q = c.at(q)->nextOfTouch) {
            TouchPair& Q = *c.at(q);
            const RegionCentre& qc = c.centre(Q);
            // With M predicted at (100, 100) and T at (140, 100), dx is -40. If R lies at (105,
            // 102) and the tried region at (146, 101), the errors are -41 + 40 = -1 and 1, so e is
            // 2 although both touches moved by several units.
            const int32_t e = DistSq(R.x - qc.x - dx, R.y - qc.y - dy, 0, 0);
            if (e < bestE) {
                bestE = e;
                best = &Q;
            }
        }
        if (!best) {
            ++*misses;
            continue;
        }
        // The average covers the members that found a region; the misses are reported apart,
        // because the caller compares them first.
        sum += best->distance;
        ++n;
        const uint32_t off = c.a.Take(kTempVertices);
        if (!off)
            break;  // judged as it stands
        *c.a.at(Ref<HypNode>(off)) = HypNode{c.a.ref(best), *nodes};
        *nodes = Ref<HypNode>(off);
    }
    *average = int32_t(sum / n);
    return true;
}

// Takes over the node list: it is relinked in sorted order, applied, and given back at the end.
void ApplyHypothesis(Ctx& c, Ref<HypNode> nodes) {
    // Ascending distance; equal distances keep the newest-first order.
    Ref<HypNode> sorted;
    while (nodes) {
        HypNode* h = c.at(nodes);
        const Ref<HypNode> next = h->next;
        const int32_t d = c.at(h->pair)->distance;
        Ref<HypNode>* link = &sorted;
        while (*link && c.at(c.at(*link)->pair)->distance <= d)
            link = &c.at(*link)->next;
        h->next = *link;
        *link = nodes;
        nodes = next;
    }
    for (Ref<HypNode> n = sorted; n; n = c.at(n)->next) {
        TouchPair& p = *c.at(c.at(n)->pair);
        // Two members may have chosen the same region. The nearer pair comes first and gets it;
        // the other touch stays unmatched here and is left to MatchPairs and RefineMatch.
        if (!Owner(c.region(p)))
            c.take(p);
    }
    FreeNodes(c, sorted);
}

} // namespace

// One record serves all three lists through its three link fields. Null means the arena had no
// room, and then no list has changed.
TouchPair* AddPair(State& s, int32_t distance, TouchTrack& touch, Candidate& region) {
    EngineArena& a = s.arena();
    const uint32_t off = a.Take(kTempEdges);
    if (!off)
        return nullptr;
    auto* p = a.at(Ref<TouchPair>(off));
    *p = TouchPair{distance, a.ref(&region), a.ref(&touch), {}, {}, {}};
    // Behind every pair of smaller or equal distance in each list.
    auto insert = [&](uint32_t* head, Ref<TouchPair> TouchPair::*next) {
        // A local copy of the head lets an insertion at the front work like any other; the head is
        // written back afterwards.
        Ref<TouchPair> dummy(*head);
        Ref<TouchPair>* link = &dummy;
        while (*link && a.at(*link)->distance <= distance)
            link = &(a.at(*link)->*next);
        p->*next = *link;
        *link = Ref<TouchPair>(off);
        *head = dummy.off;
    };
    // The region's shadows field serves as the head of its pair list, so it must no longer hold
    // shadow references when pairs are made.
    insert(&region.shadows.off, &TouchPair::nextOfRegion);
    insert(&touch.link, &TouchPair::nextOfTouch);
    insert(&s.pairs, &TouchPair::nextInFrame);
    return p;
}

// The stored distance is to the touch's own prediction even when a waiting jump let the region in,
// so such pairs sort behind the nearer ones.
void FindPairs(State& s, TouchTrack& touch) {
    EngineArena& a = s.arena();
    const PendingJump* jump = a.at(touch.pending);
    for (Ref<Candidate> r = s.regions; r; r = a.at(r)->next) {
        Candidate& region = *a.at(r);
        const RegionCentre& c = *CentreOf(s, region);
        const int32_t d = DistSq(c.x, c.y, touch.predX, touch.predY);
        bool make = d < s.searchRadiusSq;
        // Comparing a quarter of the squared distance doubles the reach: with searchRadiusSq 100,
        // d = 399 gives 99 and passes, while 400 gives 100 and fails. The region must also lie
        // within the normal radius of the jump's prediction.
        if (!make && jump)
            make = (d >> 2) < s.searchRadiusSq && DistSq(c.x, c.y, jump->predX, jump->predY) < s.searchRadiusSq;
        if (make)
            AddPair(s, d, touch, region);
    }
}

// A touch joins a cluster when its box, the prediction widened by the cluster radius, meets the
// cluster's bounds and its velocity is close to that of at least one member. The first such
// cluster takes the touch; each further one is merged into the first, since the touch links them.
void ClusterTouch(State& s, TouchTrack& touch) {
    Ctx c(s);
    const int32_t r = s.clusterRadius;
    // A prediction near the end of the 16-bit range would wrap and put the box on the far side:
    // 32700 + 100 is held at 32767.
    auto clamp16 = [](int32_t v) {
        return int16_t(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v);
    };
    const int16_t x0 = clamp16(touch.predX - r), x1 = clamp16(touch.predX + r);
    const int16_t y0 = clamp16(touch.predY - r), y1 = clamp16(touch.predY + r);
    TouchCluster* first = nullptr;
    // The head is a plain offset in State; seen as a Ref, it can be relinked through the same
    // pointer as the next fields.
    Ref<TouchCluster>* link = reinterpret_cast<Ref<TouchCluster>*>(&s.clusters);
    while (*link) {
        TouchCluster& cl = *c.at(*link);
        bool takes = cl.minX <= x1 && x0 <= cl.maxX && cl.minY <= y1 && y0 <= cl.maxY;
        if (takes) {
            takes = false;
            for (Ref<ClusterMember> m = cl.members; m && !takes; m = c.at(m)->next) {
                const TouchTrack& o = *c.at(c.at(m)->touch);
                takes = DistSq(o.velocityX, o.velocityY, touch.velocityX, touch.velocityY) < s.groupToleranceSq;
            }
        }
        if (!takes) {
            link = &cl.next;
            continue;
        }
        if (!first) {
            const uint32_t off = c.a.Take(kTempVertices);
            if (!off)
                break;  // a cluster of its own below
            *c.a.at(Ref<ClusterMember>(off)) = ClusterMember{c.a.ref(&touch), cl.members};
            // Added at the head, so lastMember still names the last node, which the joining of
            // clusters below relies on.
            cl.members = Ref<ClusterMember>(off);
            cl.minX = std::min(cl.minX, x0);
            cl.maxX = std::max(cl.maxX, x1);
            cl.minY = std::min(cl.minY, y0);
            cl.maxY = std::max(cl.maxY, y1);
            first = &cl;
            link = &cl.next;
            continue;
        }
        // A further cluster joins the first one.
        first->minX = std::min(first->minX, cl.minX);
        first->maxX = std::max(first->maxX, cl.maxX);
        first->minY = std::min(first->minY, cl.minY);
        first->maxY = std::max(first->maxY, cl.maxY);
        // The absorbed members go in front of the first cluster's list, so its lastMember stays
        // valid. The cluster record alone is given back; its member nodes live on in the other
        // list.
        c.at(cl.lastMember)->next = first->members;
        first->members = cl.members;
        // The link then names the cluster behind the removed one, so it is not advanced here.
        const uint32_t dead = link->off;
        *link = cl.next;
        c.a.Give(kTempEdges, dead);
    }
    if (first)
        return;
    const uint32_t co = c.a.Take(kTempEdges);
    if (!co)
        return;
    const uint32_t mo = c.a.Take(kTempVertices);
    if (!mo) {
        // A cluster without a member would break the code that reads its first one, so the record
        // goes back. The touch then simply misses the group matching and is left to MatchPairs.
        c.a.Give(kTempEdges, co);
        return;
    }
    *c.a.at(Ref<ClusterMember>(mo)) = ClusterMember{c.a.ref(&touch), {}};
    *c.a.at(Ref<TouchCluster>(co)) =
        TouchCluster{x0, x1, y0, y1, Ref<ClusterMember>(mo), Ref<ClusterMember>(mo), Ref<TouchCluster>(s.clusters)};
    s.clusters = co;
}

// Works in three steps that build on one another: drop single-member clusters, sort members and
// clusters by distance, then let each cluster pick its best hypothesis. Clusters whose leading
// pair is nearest choose first, and regions they win are closed to later clusters.
void MatchClusters(State& s) {
    Ctx c(s);
    // Single members need no group matching.
    Ref<TouchCluster>* link = reinterpret_cast<Ref<TouchCluster>*>(&s.clusters);
    while (*link) {
        TouchCluster& cl = *c.at(*link);
        if (cl.members == cl.lastMember) {
            c.a.Give(kTempVertices, cl.members.off);
            const uint32_t dead = link->off;
            *link = cl.next;
            c.a.Give(kTempEdges, dead);
            continue;
        }
        cl.members = SortMembers(c, cl.members, &cl.lastMember);
        link = &cl.next;
    }
    // Clusters by their first member, stable.
    Ref<TouchCluster> sorted;
    for (Ref<TouchCluster> h(s.clusters); h;) {
        TouchCluster* cl = c.at(h);
        const Ref<TouchCluster> next = cl->next;
        // The members are sorted by now, so the first one carries the cluster's smallest key.
        const int64_t k = Key(c, *c.at(cl->members));
        Ref<TouchCluster>* l = &sorted;
        while (*l && Key(c, *c.at(c.at(*l)->members)) <= k)
            l = &c.at(*l)->next;
        cl->next = *l;
        *l = h;
        h = next;
    }
    s.clusters = sorted.off;

    for (Ref<TouchCluster> h = sorted; h; h = c.at(h)->next) {
        TouchCluster& cl = *c.at(h);
        Ref<HypNode> best;
        int32_t bestMisses = 0, bestAverage = 0;
        for (Ref<ClusterMember> m = cl.members; m; m = c.at(m)->next) {
            ClusterMember& M = *c.at(m);
            const TouchPair* P = c.at(FirstPair(*c.at(M.touch)));
            // A member with no pair, or whose nearest region an earlier cluster already won,
            // cannot lead a hypothesis.
            if (!P || Owner(c.region(*P)))
                continue;
            Ref<HypNode> nodes;
            int32_t misses = 0, average = 0;
            // Out of room: the best hypothesis found so far is still applied below.
            if (!BuildHypothesis(c, cl, M, &nodes, &misses, &average))
                break;
            // Fewer misses win before a smaller average does: 1 miss with average 40 beats 2
            // misses with average 5.
            if (!best || misses < bestMisses || (misses == bestMisses && average < bestAverage)) {
                FreeNodes(c, best);
                best = nodes;
                bestMisses = misses;
                bestAverage = average;
                // A hypothesis that places the whole cluster ends the search, even if a later
                // member might give a smaller average.
                if (misses == 0)
                    break;
            } else {
                FreeNodes(c, nodes);
            }
        }
        if (best)
            ApplyHypothesis(c, best);
    }
}

// Three passes with falling certainty: mutual nearest pairs, then tracked touches left over, then
// touches whose region had a shadow of its own. Matches made by MatchClusters stand in the first
// pass.
void MatchPairs(State& s) {
    Ctx c(s);
    EngineArena& a = c.a;
    // Pairs that are each other's nearest.
    for (Ref<TouchPair> r(s.pairs); r; r = a.at(r)->nextInFrame) {
        TouchPair& p = *a.at(r);
        TouchTrack& t = c.touch(p);
        // The frame's list is sorted by distance, so the first pair met for a touch is its
        // nearest. GroupCandidates set pass to 0xFF; clearing 0xC0 leaves 0x3F, so the touch's
        // later pairs are skipped while pass stays nonzero for the update loop.
        if (!(t.pass & 0x40))
            continue;
        t.pass &= uint8_t(~0xC0);
        Candidate& region = c.region(p);
        if (!t.match && !Owner(region) && BestPair(region) == r)
            c.take(p);
    }
    // Tracked touches left over: free regions, or exclusive ones held by an
    // unconfirmed touch.
    for (Ref<TouchTrack> tr = s.touches; tr; tr = a.at(tr)->next) {
        TouchTrack& t = *a.at(tr);
        if (t.match || t.state < 2 || t.state > 6)
            continue;
        for (Ref<TouchPair> r = FirstPair(t); r; r = a.at(r)->nextOfTouch) {
            TouchPair& p = *a.at(r);
            const Candidate& region = c.region(p);
            const TouchTrack* o = c.ownerTouch(region);
            const bool choice = !Owner(region) || (region.ownShadows && o && !(o->flags & 1));
            if (choice && RematchWins(c, p, t)) {
                // A touch that loses its region here gets another turn in this pass if it stands
                // further down the list.
                c.take(p);
                break;
            }
        }
    }
    // Touches that saw a shadow of their own last frame: free regions only.
    for (Ref<TouchTrack> tr = s.touches; tr; tr = a.at(tr)->next) {
        TouchTrack& t = *a.at(tr);
        if (t.match || !t.regionOwnShadows)
            continue;
        for (Ref<TouchPair> r = FirstPair(t); r; r = a.at(r)->nextOfTouch) {
            TouchPair& p = *a.at(r);
            if (!Owner(c.region(p)) && RematchWins(c, p, t)) {
                c.take(p);
                break;
            }
        }
    }
}

// A matched touch may trade a region without own shadows for a close one that has them. An
// unmatched touch tries, in order, its nearest region if free, that region against a lower-state
// owner, and a place beside a neighbouring tracked touch.
void RefineMatch(State& s, TouchTrack& touch) {
    Ctx c(s);
    EngineArena& a = c.a;
    if (TouchPair* m = c.pair(touch.match)) {
        Candidate& R = c.region(*m);
        if (R.ownShadows)
            return;
        const Box rb = BoxOf(s, R);
        for (Ref<TouchPair> q = FirstPair(touch); q; q = a.at(q)->nextOfTouch) {
            TouchPair& Q = *a.at(q);
            Candidate& S = c.region(Q);
            if (S.ownShadows && !Owner(S) && BoxGap(rb, BoxOf(s, S)) < s.pitch) {
                // Both regions and the touch change together; leaving R owned would keep it from
                // becoming a touch of its own.
                SetOwner(R, 0);
                SetOwner(S, q.off);
                touch.match = q.off;
                return;
            }
        }
        return;
    }
    TouchPair* P = a.at(FirstPair(touch));
    if (!P)
        return;
    Candidate& R = c.region(*P);
    if (!Owner(R)) {
        c.take(*P);
        return;
    }
    TouchPair& ownerPair = *c.pair(Owner(R));
    TouchTrack& O = c.touch(ownerPair);
    // The touch may be somewhat farther away than the owner: with blendWeight 50 and an owner
    // distance of 100, it wins up to 150. The sum is 64-bit because distances can sit at the
    // 32-bit maximum.
    if (O.state < touch.state && ownerPair.distance + int64_t(s.blendWeight) >= P->distance) {
        c.take(*P);
        return;
    }
    for (Ref<TouchPair> q = FirstPair(touch); q; q = a.at(q)->nextOfTouch) {
        TouchPair& Q = *a.at(q);
        Candidate& S = c.region(Q);
        TouchTrack* O2 = c.ownerTouch(S);
        if (!O2 || O2->state < 2 || O2->state > 6)
            continue;
        // The offset between the two predictions tells where this touch's region should lie
        // relative to O2's.
        const int dx = touch.predX - O2->predX, dy = touch.predY - O2->predY;
        const RegionCentre& sc = *CentreOf(s, S);
        for (Ref<TouchPair> u = FirstPair(touch); u; u = a.at(u)->nextOfTouch) {
            TouchPair& U = *a.at(u);
            const RegionCentre& vc = c.centre(U);
            // First guess: O2 is right about S, and a free region lies where this touch should be
            // beside it.
            if (!Owner(c.region(U)) && DistSq(vc.x - sc.x - dx, vc.y - sc.y - dy, 0, 0) < s.groupToleranceSq) {
                c.take(U);
                return;
            }
        }
        for (Ref<TouchPair> w = FirstPair(*O2); w; w = a.at(w)->nextOfTouch) {
            TouchPair& W = *a.at(w);
            Candidate& X = c.region(W);
            const RegionCentre& xc = *CentreOf(s, X);
            // Second guess: S belongs to this touch and O2 to X. With dx = 30, dy = 0, S at (132,
            // 50) and X at (101, 51), the errors are 1 and -1, a sum of 2.
            if (!Owner(X) && X.ownShadows && DistSq(sc.x - xc.x - dx, sc.y - xc.y - dy, 0, 0) < s.groupToleranceSq) {
                c.take(W);  // O2 moves on to X and gives S up
                SetOwner(S, q.off);
                touch.match = q.off;
                return;
            }
        }
    }
}

bool MergeRegions(State& s, TouchTrack& touch) {
    Ctx c(s);
    EngineArena& a = c.a;
    TouchPair* m = c.pair(touch.match);
    if (!m)
        return false;
    Candidate& R = c.region(*m);
    RegionCentre& C = *CentreOf(s, R);
    // Merging is tried when the region shrank by more than the slack against the touch, as happens
    // when one contact falls apart into several regions.
    if (int64_t(C.area) + s.mergeSlack >= int64_t(touch.area))
        return false;
    // The merged area must stay below four thirds of the touch's: 300 allows less than 400.
    const int64_t limit = int64_t(touch.area) * 4 / 3;
    Box box = BoxOf(s, R);
    int64_t sumX = C.x, sumY = C.y, total = C.area;
    int32_t count = 1;
    for (Ref<TouchPair> q = FirstPair(touch); q; q = a.at(q)->nextOfTouch) {
        TouchPair& Q = *a.at(q);
        if (&Q == m)
            continue;
        Candidate& S = c.region(Q);
        if (Owner(S))
            continue;
        const Box sb = BoxOf(s, S);
        const int32_t g = BoxGap(sb, box);
        // The gap has to be below twice mergeGap: with mergeGap 4, a gap of 7 passes and 8 does
        // not. It is measured to the box grown so far, so one region can bridge to the next.
        if ((g >> 1) >= s.mergeGap)
            continue;
        const RegionCentre& sc = *CentreOf(s, S);
        // Overlapping boxes may cover the same ground twice, so such a region adds three quarters
        // of its area: 100 adds 75.
        const int64_t add = g ? int64_t(sc.area) : int64_t(sc.area) * 3 / 4;
        if (total + add >= limit)
            continue;
        sumX += sc.x;
        sumY += sc.y;
        ++count;
        total += add;
        S.marks |= 0x80;
        // The owner is the touch here, not a pair. It keeps other touches from absorbing S and
        // GroupCandidates from creating a new touch for it.
        SetOwner(S, a.ref(&touch).off);
        if (sb.x0 < box.x0)
            box.x0 = sb.x0;
        else if (sb.x1 > box.x1)
            box.x1 = sb.x1;
        if (sb.y0 < box.y0)
            box.y0 = sb.y0;
        else if (sb.y1 > box.y1)
            box.y1 = sb.y1;
    }
    if (count <= 1)
        return false;
    R.marks |= 0x80;
    // Each region counts once in the mean, whatever its area.
    C.x = int16_t(sumX / count);
    C.y = int16_t(sumY / count);
    // The old area weighs twice: a merged total of 270 and a touch area of 300 give 870 / 3 = 290.
    C.area = uint32_t((total + 2 * int64_t(touch.area)) / 3);
    m->distance = DistSq(C.x, C.y, touch.predX, touch.predY);
    // The polygon covers one piece of the merged contact and would no longer fit the new centre
    // and area.
    R.polygon = {};
    touch.pass = 0;
    return true;
}

// The order carries the logic: pairs and clusters must be complete before matching, matching must
// end before regions are absorbed, and regions still without an owner become new touches after
// that. State changes come next, so they see the final matches.
void GroupCandidates(State& s) {
    EngineArena& a = s.arena();
    s.clusters = s.pairs = 0;
    DrawPredictions(s, s.overlay);
    auto each = [&](auto&& fn) {
        for (Ref<TouchTrack> t = s.touches; t;) {
            TouchTrack& touch = *a.at(t);
            t = touch.next;  // a split touch joins behind; it is met next
            fn(touch);
        }
    };
    each([&](TouchTrack& t) {
        t.pass = 0xFF;
        // These still hold offsets from the last frame, whose temporary records are gone.
        t.match = t.link = 0;
        if (t.state < 7) {
            FindPairs(s, t);
            ClusterTouch(s, t);
        }
    });
    MatchClusters(s);
    MatchPairs(s);
    each([&](TouchTrack& t) {
        if (t.link && t.state >= 2)
            RefineMatch(s, t);
    });
    each([&](TouchTrack& t) {
        // A touch that absorbed regions is updated at once, and its zero pass keeps the next loop
        // from updating it again.
        if (t.match && MergeRegions(s, t)) {
            UpdateTouch(s, t);
            t.pass = 0;  // updated with its merged regions
        }
    });
    for (Ref<TouchTrack> r = s.touches; r;) {
        TouchTrack& t = *a.at(r);
        if (t.match && t.pass)
            UpdateTouch(s, t);
        r = t.next;  // after the update: a touch split off here is not updated again
    }
    for (Ref<Candidate> r = s.regions; r; r = a.at(r)->next)
        if (!Owner(*a.at(r)))
            CreateTouch(s, *a.at(r));
    each([&](TouchTrack& t) { AdvanceState(s, t); });
    PropagateConfirm(s);
    each([&](TouchTrack& t) {
        // Touches that found no region move on by coasting, after AdvanceState has settled their
        // state for this frame.
        if (!t.match && t.state >= 2 && t.state <= 6)
            CoastTouch(s, t);
    });
    // Pairs, clusters, their nodes and the frame's regions end here.
    ResetClipFrame(*s.clip);
    // The offsets name released records now, so they are cleared before the next frame could
    // follow them.
    s.clusters = s.pairs = 0;
    AssignIds(s);
}

// Called before pairs are made, so the crosses show where touches were expected, not where they
// were found.
void DrawPredictions(State& s, DebugOverlay* overlay) {
    if (!overlay || overlay->detail != 4)
        return;
    EngineArena& a = s.arena();
    for (Ref<TouchTrack> t = s.touches; t; t = a.at(t)->next) {
        const TouchTrack& T = *a.at(t);
        overlay->AppendMarker(T.predX, T.predY, 5, 0, -5, 0, 0xFFFF0000u);
        overlay->AppendMarker(T.predX, T.predY, 0, 5, 0, -5, 0xFFFF0000u);
    }
}

} // namespace panel::engine::engine6
