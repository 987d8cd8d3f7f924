// Association of candidates with touches (inside stage 3): pairings,
// rigid groups, acceptance and second chances.
#include "TouchEngine9.h"

#include <algorithm>
#include <climits>
#include <cstddef>

namespace panel::engine::engine9 {

using namespace panel::engine;

namespace {

PairHead* HeadOf(const EngineArena& a, const Candidate* c)
{
    return const_cast<PairHead*>(a.at(Ref<PairHead>(c->pairHead)));
}

struct Shift {
    int x = 0, y = 0;
};

int AxisShift(int tmin, int tmax, int cmin, int cmax)
{
    const int lo = int16_t(cmin - tmin), hi = int16_t(cmax - tmax);
    if (cmin < tmin)
        return cmax >= tmax ? 0 : std::max(lo, hi);
    return cmax > tmax ? std::min(lo, hi) : 0;
}

Shift BoxShift(const Polygon& t, const Polygon& c)
{
    return {AxisShift(t.minX, t.maxX, c.minX, c.maxX), AxisShift(t.minY, t.maxY, c.minY, c.maxY)};
}

int32_t ShiftDiffSq(Shift a, Shift b) { return DistSq(a.x, a.y, b.x, b.y); }

// Unlinks rec from a list linked through the member `link`.
template <Ref<Pairing> Pairing::*link>
bool Unlink(EngineArena& a, Ref<Pairing>& head, Pairing* rec)
{
    const Ref<Pairing> want = a.ref(rec);
    for (Ref<Pairing>* at = &head; Pairing* p = a.at(*at); at = &(p->*link)) {
        if (*at == want) {
            *at = p->*link;
            return true;
        }
    }
    return false;
}

template <Ref<Pairing> Pairing::*link>
void InsertByKey(EngineArena& a, Ref<Pairing>& head, Pairing* rec)
{
    Ref<Pairing>* at = &head;
    while (Pairing* p = a.at(*at)) {
        if (rec->key < p->key)
            break;
        at = &(p->*link);
    }
    rec->*link = *at;
    *at = a.ref(rec);
}

Ref<Pairing>& Offers(TouchTrack* t) { return reinterpret_cast<Ref<Pairing>&>(t->offers); }

// R moves from its touch's offers to the front of its links.
void LinkRecord(Run& r, Pairing* rec)
{
    TouchTrack* t = r.at(rec->touch);
    Unlink<&Pairing::touchLink>(r.a, Offers(t), rec);
    rec->touchLink = t->links;
    t->links = r.ref(rec);
    ++t->candidateCount;
}

// Records leave the accepted list for the front of the pending list, in order.
void ReturnToPending(Run& r, Candidate* c, Pairing* first)
{
    PairHead* h = HeadOf(r.a, c);
    if (!first)
        return;
    Pairing* last = first;
    while (Pairing* n = r.at(last->candidateLink))
        last = n;
    last->candidateLink = h->pending;
    h->pending = r.ref(first);
}

bool PolygonBox(const Run& r, const TouchTrack* t, Polygon& box)
{
    const Polygon* p = r.at(t->polygon);
    if (!p)
        return false;
    box = *p;
    return true;
}

Shift ShiftTo(const Run& r, const TouchTrack* t, const Candidate* c)
{
    const Polygon* tp = r.at(t->polygon);
    const Polygon* cp = r.at(c->polygon);
    if (!tp || !cp)
        return {};
    return BoxShift(*tp, *cp);
}

// Mean shift of a group's members holding one candidate; false when none.
bool MeanShift(const Run& r, const TouchGroup* g, const TouchTrack* leaveOut, Shift& m)
{
    int64_t sx = 0, sy = 0;
    int n = 0;
    for (const ListNode* node = r.at(g->members); node; node = r.at(node->next)) {
        const TouchTrack* u = r.at(Ref<TouchTrack>(node->item));
        if (u == leaveOut || u->candidateCount != 1)
            continue;
        const Candidate* c = LinkedCandidate(r, u);
        if (!c)
            continue;
        const Shift s = ShiftTo(r, u, c);
        sx += s.x;
        sy += s.y;
        ++n;
    }
    if (!n)
        return false;
    m = {int(sx / n), int(sy / n)};
    return true;
}

} // namespace

void TouchEngine9::AppendToList(EngineArena& a, Pairing* rec, Candidate* c)
{
    PairHead* h = HeadOf(a, c);
    Unlink<&Pairing::candidateLink>(a, h->pending, rec);
    rec->candidateLink = {};
    Ref<Pairing>* at = &h->accepted;
    while (Pairing* p = a.at(*at))
        at = &p->candidateLink;
    *at = a.ref(rec);
    ++c->touchCount;
}

void TouchEngine9::AssociateTouches(Run& r)
{
    State& s = r.s;
    s.groups = {};
    s.pairings = {};
    for (TouchTrack* t = r.at(s.touches); t; t = r.at(t->next)) {
        t->candidateCount = 0;
        t->links = {};
        t->offers = 0;
        if (t->state < 7) {
            GroupTouch(r, t);
            MakePairings(r, t);
        }
    }
    for (TouchGroup* g = r.at(s.groups); g; g = r.at(g->next)) {
        OrderGroup(r, g);
        ChooseRigidPairings(r, g);
    }
    AcceptPairings(r);
    for (TouchTrack* t = r.at(s.touches); t; t = r.at(t->next)) {
        Ref<Pairing> o = Offers(t);
        while (Pairing* p = r.at(o)) {
            const Ref<Pairing> next = p->touchLink;
            r.a.Give(kTempEdges, o.off);
            o = next;
        }
        t->offers = 0;
    }
    for (Candidate* c = r.at(s.candidates); c; c = r.at(c->next)) {
        PairHead* h = HeadOf(r.a, c);
        const Ref<Pairing> acc = h ? h->accepted : Ref<Pairing>{};
        if (h)
            r.a.Give(kTempVertices, c->pairHead);
        c->pairHead = acc.off;
    }
}

void TouchEngine9::GroupTouch(Run& r, TouchTrack* t)
{
    State& s = r.s;
    const int cr = int(std::min<uint32_t>(s.clusterRadius, 0x7FFF));
    const int x0 = t->predictX - cr, x1 = t->predictX + cr, y0 = t->predictY - cr, y1 = t->predictY + cr;
    TouchGroup* first = nullptr;
    Ref<TouchGroup>* link = &s.groups;
    while (TouchGroup* g = r.at(*link)) {
        bool joins = x0 <= g->x1 && g->x0 <= x1 && y0 <= g->y1 && g->y0 <= y1;
        if (joins) {
            joins = false;
            for (ListNode* n = r.at(g->members); n && !joins; n = r.at(n->next)) {
                const TouchTrack* m = r.at(Ref<TouchTrack>(n->item));
                joins = DistSq(m->velocityX, m->velocityY, t->velocityX, t->velocityY) < int64_t(s.rigidToleranceSq);
            }
        }
        if (!joins) {
            link = &g->next;
            continue;
        }
        g->x0 = int16_t(std::min(int(g->x0), x0));
        g->x1 = int16_t(std::max(int(g->x1), x1));
        g->y0 = int16_t(std::min(int(g->y0), y0));
        g->y1 = int16_t(std::max(int(g->y1), y1));
        if (!first) {
            const uint32_t o = r.a.Take(kTempVertices);
            if (!o)
                return;
            auto* n = reinterpret_cast<ListNode*>(r.a.base() + o);
            n->item = r.ref(t).off;
            n->next = g->members;
            g->members = Ref<ListNode>(o);
            if (!g->lastMember)
                g->lastMember = g->members;
            first = g;
            link = &g->next;
        } else {
            first->x0 = std::min(first->x0, g->x0);
            first->x1 = std::max(first->x1, g->x1);
            first->y0 = std::min(first->y0, g->y0);
            first->y1 = std::max(first->y1, g->y1);
            if (ListNode* last = r.at(g->lastMember)) {
                last->next = first->members;
                first->members = g->members;
            }
            *link = g->next;
            r.a.Give(kTempEdges, r.ref(g).off);
        }
    }
    if (first)
        return;
    const uint32_t go = r.a.Take(kTempEdges);
    const uint32_t no = go ? r.a.Take(kTempVertices) : 0;
    if (!no) {
        r.a.Give(kTempEdges, go);
        return;
    }
    auto* n = reinterpret_cast<ListNode*>(r.a.base() + no);
    n->item = r.ref(t).off;
    n->next = {};
    auto* g = reinterpret_cast<TouchGroup*>(r.a.base() + go);
    *g = TouchGroup{int16_t(x0), int16_t(x1), int16_t(y0), int16_t(y1), Ref<ListNode>(no), Ref<ListNode>(no), s.groups, 0};
    s.groups = Ref<TouchGroup>(go);
}

void TouchEngine9::MakePairings(Run& r, TouchTrack* t)
{
    State& s = r.s;
    const PartnerTrack* partner = r.at(t->partner);
    for (Candidate* c = r.at(s.candidates); c; c = r.at(c->next)) {
        const CandidatePoint& p = PointOf(r.a, c);
        const int32_t d = DistSq(p.x, p.y, t->predictX, t->predictY);
        bool q = uint32_t(d) < s.searchRadiusSq;
        if (!q && partner)
            q = uint32_t(DistSq(p.x, p.y, partner->partnerPredictX, partner->partnerPredictY)) < s.searchRadiusSq;
        if (!q)
            continue;
        const uint32_t o = r.a.Take(kTempEdges);
        if (!o)
            continue;
        auto* rec = reinterpret_cast<Pairing*>(r.a.base() + o);
        *rec = Pairing{d, r.ref(c), r.ref(t), {}, {}, {}};
        InsertByKey<&Pairing::candidateLink>(r.a, HeadOf(r.a, c)->pending, rec);
        InsertByKey<&Pairing::touchLink>(r.a, Offers(t), rec);
    }
}

void TouchEngine9::OrderGroup(Run& r, TouchGroup* g)
{
    if (!g->members || !r.at(g->members)->next)
        return;
    // Stable insertion by the key of the first offer; none at the end.
    Ref<ListNode> sorted{};
    Ref<ListNode> n = g->members;
    auto keyOf = [&](const ListNode* x, int64_t& k) {
        const Pairing* p = r.at(Offers(r.at(Ref<TouchTrack>(x->item))));
        k = p ? p->key : INT64_MAX;
    };
    while (ListNode* node = r.at(n)) {
        const Ref<ListNode> next = node->next;
        int64_t k;
        keyOf(node, k);
        Ref<ListNode>* at = &sorted;
        while (ListNode* e = r.at(*at)) {
            int64_t ek;
            keyOf(e, ek);
            if (k < ek)
                break;
            at = &e->next;
        }
        node->next = *at;
        *at = n;
        n = next;
    }
    g->members = sorted;
    Ref<ListNode> last = sorted;
    while (r.at(last)->next)
        last = r.at(last)->next;
    g->lastMember = last;
}

void TouchEngine9::ChooseRigidPairings(Run& r, TouchGroup* g)
{
    State& s = r.s;
    auto toPairings = [&](Pairing* p) { InsertByKey<&Pairing::pairingsLink>(r.a, s.pairings, p); };
    const ListNode* firstMember = r.at(g->members);
    if (!firstMember)
        return;
    if (!firstMember->next) {
        if (Pairing* p = r.at(Offers(r.at(Ref<TouchTrack>(firstMember->item)))))
            toPairings(p);
        return;
    }
    Ref<ListNode> best{};
    int bestCount = 0;
    int64_t bestMean = 0;
    auto freeList = [&](Ref<ListNode> l) {
        while (ListNode* x = r.at(l)) {
            const Ref<ListNode> next = x->next;
            r.a.Give(kTempVertices, l.off);
            l = next;
        }
    };
    for (const ListNode* mn = firstMember; mn; mn = r.at(mn->next)) {
        TouchTrack* t = r.at(Ref<TouchTrack>(mn->item));
        Pairing* A = r.at(Offers(t));
        if (!A)
            continue;
        const uint32_t ho = r.a.Take(kTempVertices);
        if (!ho)
            break;
        auto* head = reinterpret_cast<ListNode*>(r.a.base() + ho);
        *head = ListNode{r.ref(A).off, {}};
        ListNode* tail = head;
        const Shift m = ShiftTo(r, t, r.at(A->candidate));
        int count = 1;
        int64_t sum = 0;
        for (const ListNode* un = firstMember; un; un = r.at(un->next)) {
            TouchTrack* u = r.at(Ref<TouchTrack>(un->item));
            if (u == t)
                continue;
            Pairing* pick = nullptr;
            int32_t pickE = 0;
            for (Pairing* B = r.at(Offers(u)); B; B = r.at(B->touchLink)) {
                const int32_t e = ShiftDiffSq(ShiftTo(r, u, r.at(B->candidate)), m);
                if (uint32_t(e) < s.rigidToleranceSq && (!pick || e < pickE)) {
                    pick = B;
                    pickE = e;
                }
            }
            if (!pick)
                continue;
            const uint32_t no = r.a.Take(kTempVertices);
            if (!no)
                break;
            auto* node = reinterpret_cast<ListNode*>(r.a.base() + no);
            *node = ListNode{r.ref(pick).off, {}};
            tail->next = Ref<ListNode>(no);
            tail = node;
            ++count;
            sum += pickE;
        }
        const int64_t mean = count > 1 ? sum / count : sum;
        if (!best || count > bestCount || (count == bestCount && mean < bestMean)) {
            freeList(best);
            best = Ref<ListNode>(ho);
            bestCount = count;
            bestMean = mean;
        } else {
            freeList(Ref<ListNode>(ho));
        }
    }
    for (ListNode* x = r.at(best); x; x = r.at(x->next))
        toPairings(r.at(Ref<Pairing>(x->item)));
    freeList(best);
}

void TouchEngine9::AcceptPairings(Run& r)
{
    State& s = r.s;
    for (Pairing* p = r.at(s.pairings); p; p = r.at(p->pairingsLink))
        AppendToList(r.a, p, r.at(p->candidate));
    for (Candidate* c = r.at(s.candidates); c; c = r.at(c->next)) {
        PairHead* h = HeadOf(r.a, c);
        if (c->touchCount == 1) {
            LinkRecord(r, r.at(h->accepted));
        } else if (c->touchCount > 1) {
            c->touchCount = 1;
            Pairing* R = r.at(h->accepted);
            TouchTrack* T = r.at(R->touch);
            LinkRecord(r, R);
            const CandidatePoint& cp = PointOf(r.a, c);
            const uint32_t a = cp.area;
            Pairing* rest = r.at(R->candidateLink);
            R->candidateLink = {};
            Ref<Pairing> leftHead{};
            Ref<Pairing>* leftTail = &leftHead;
            Ref<Pairing>* keptTail = &R->candidateLink;
            if (a > s.blobArea && T->area < a) {
                uint32_t budget = (a / 4) * 5 - T->area;
                Polygon tb{};
                const bool haveT = PolygonBox(r, T, tb);
                while (rest) {
                    Pairing* next = r.at(rest->candidateLink);
                    rest->candidateLink = {};
                    TouchTrack* T2 = r.at(rest->touch);
                    Polygon t2b{};
                    bool ok = T2->area < budget && haveT && PolygonBox(r, T2, t2b);
                    if (ok) {
                        const int w = std::max(tb.maxX, t2b.maxX) - std::min(tb.minX, t2b.minX);
                        const int hgt = std::max(tb.maxY, t2b.maxY) - std::min(tb.minY, t2b.minY);
                        ok = int16_t(w) < int16_t(cp.width + s.pitch) && int16_t(hgt) < int16_t(cp.height + s.pitch);
                    }
                    if (ok) {
                        ++c->touchCount;
                        LinkRecord(r, rest);
                        budget -= T2->area;
                        *keptTail = r.ref(rest);
                        keptTail = &rest->candidateLink;
                    } else {
                        T2->candidateCount = 0x80;
                        *leftTail = r.ref(rest);
                        leftTail = &rest->candidateLink;
                    }
                    rest = next;
                }
                ReturnToPending(r, c, r.at(leftHead));
                if (c->touchCount > 1)
                    for (Pairing* p = r.at(h->accepted); p; p = r.at(p->candidateLink))
                        r.at(p->touch)->candidateCount = uint8_t(c->touchCount | 0x80);
            } else {
                for (Pairing* p = rest; p; p = r.at(p->candidateLink))
                    r.at(p->touch)->candidateCount = 0x80;
                ReturnToPending(r, c, rest);
            }
        }
    }
    SecondChance(r);
    // Big touches take the free candidates their shift covers.
    for (TouchTrack* T = r.at(s.touches); T; T = r.at(T->next)) {
        if (T->candidateCount >= 0x80 || !T->links || !T->offers || T->area <= s.blobArea)
            continue;
        Candidate* c0 = LinkedCandidate(r, T);
        if (!c0 || PointOf(r.a, c0).area >= T->area)
            continue;
        const Shift sh = ShiftTo(r, T, c0);
        Polygon tb{};
        if (!PolygonBox(r, T, tb))
            continue;
        const int x0 = tb.minX + sh.x, x1 = tb.maxX + sh.x, y0 = tb.minY + sh.y, y1 = tb.maxY + sh.y;
        Pairing* R = r.at(Offers(T));
        while (R) {
            Pairing* next = r.at(R->touchLink);
            Candidate* c = r.at(R->candidate);
            const Polygon& cb = *r.at(c->polygon);
            if (c->touchCount == 0 && cb.minX < x1 && x0 < cb.maxX && cb.minY < y1 && y0 < cb.maxY) {
                AppendToList(r.a, R, c);
                LinkRecord(r, R);
            }
            R = next;
        }
        if (T->candidateCount > 1)
            for (Pairing* p = r.at(T->links); p; p = r.at(p->touchLink))
                r.at(p->candidate)->touchCount = uint8_t(T->candidateCount | 0x80);
    }
}

void TouchEngine9::SecondChance(Run& r)
{
    State& s = r.s;
    auto take = [&](TouchTrack*, Pairing* R) {
        AppendToList(r.a, R, r.at(R->candidate));
        LinkRecord(r, R);
    };
    for (TouchGroup* g = r.at(s.groups); g; g = r.at(g->next)) {
        bool haveM = false, knownM = false;
        Shift M;
        for (ListNode* n = r.at(g->members); n; n = r.at(n->next)) {
            TouchTrack* T = r.at(Ref<TouchTrack>(n->item));
            if (T->candidateCount == 0x80) {
                bool done = false;
                for (Pairing* R = r.at(Offers(T)); R; R = r.at(R->touchLink)) {
                    Candidate* C = r.at(R->candidate);
                    if (C->touchCount != 0)
                        continue;
                    if (!knownM) {
                        haveM = MeanShift(r, g, nullptr, M);
                        knownM = true;
                    }
                    if (!haveM || uint32_t(ShiftDiffSq(ShiftTo(r, T, C), M)) <= s.rigidToleranceSq) {
                        T->candidateCount = 0;
                        take(T, R);
                        done = true;
                    }
                    break;
                }
                if (done || !(T->flags & 1u))
                    continue;
                for (Pairing* R = r.at(Offers(T)); R; R = r.at(R->touchLink)) {
                    Candidate* C = r.at(R->candidate);
                    if (C->touchCount != 1)
                        continue;
                    PairHead* h = HeadOf(r.a, C);
                    Pairing* held = r.at(h->accepted);
                    if (!held)
                        continue;
                    TouchTrack* U = r.at(held->touch);
                    if ((U->flags & 1u) && !(U->exclusiveCount <= T->exclusiveCount && U->age < T->age))
                        continue;
                    if (!knownM) {
                        haveM = MeanShift(r, g, U, M);
                        knownM = true;
                    }
                    if (haveM && uint32_t(ShiftDiffSq(ShiftTo(r, T, C), M)) > s.rigidToleranceSq)
                        continue;
                    // T takes C over from U.
                    Pairing* ul = r.at(U->links);
                    U->links = {};
                    for (Pairing* p = ul; p;) {
                        Pairing* next = r.at(p->touchLink);
                        p->touchLink = Offers(U);
                        Offers(U) = r.ref(p);
                        p = next;
                    }
                    ReturnToPending(r, C, held);
                    h->accepted = {};
                    U->candidateCount = 0x80;
                    T->candidateCount = 0;
                    C->touchCount = 0;
                    take(T, R);
                    break;
                }
            } else if (T->candidateCount == 1) {
                Candidate* C1 = LinkedCandidate(r, T);
                if (!C1 || C1->exclusiveCount != 0)
                    continue;
                for (Pairing* R = r.at(Offers(T)); R; R = r.at(R->touchLink)) {
                    Candidate* C = r.at(R->candidate);
                    if (C->exclusiveCount == 0 || C->touchCount != 0)
                        continue;
                    Shift M2;
                    bool trade;
                    if (!MeanShift(r, g, T, M2)) {
                        const Polygon& a = *r.at(C->polygon);
                        const Polygon& b = *r.at(C1->polygon);
                        const int gx = std::max({0, a.minX - b.maxX, b.minX - a.maxX});
                        const int gy = std::max({0, a.minY - b.maxY, b.minY - a.maxY});
                        trade = gx + gy <= s.pitch;
                    } else {
                        trade = uint32_t(ShiftDiffSq(ShiftTo(r, T, C), M2)) <= s.rigidToleranceSq;
                    }
                    if (!trade)
                        continue;
                    Pairing* link = r.at(T->links);
                    T->links = {};
                    link->touchLink = Offers(T);
                    Offers(T) = r.ref(link);
                    PairHead* h1 = HeadOf(r.a, C1);
                    ReturnToPending(r, C1, r.at(h1->accepted));
                    h1->accepted = {};
                    C1->touchCount = 0x80;
                    T->candidateCount = 0;
                    take(T, R);
                    break;
                }
            }
        }
    }
}

} // namespace panel::engine::engine9
