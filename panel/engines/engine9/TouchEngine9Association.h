// The association of candidates with touches, shared by engines 9 and 7:
// pairings, rigid groups, acceptance and second chances over the engine's
// own run, track and group records.
//
// E describes the engine:
//   Run, Track                 its working set and touch record
//   PairingSource              where MakePairings takes its records, made once per frame from the Run
//   MakePairings(r, t, src)    a touch's offers, each inserted into its candidate's pending list
//   BigTouches(r)              the last step of AcceptPairings: big touches take the candidates they split into
//   kCountMembers              groups keep their member count
//   kBestLastFirst             the best hypothesis enters `pairings` found last first, its own offer last
//   kGrowUnion                 a shared candidate's union box grows with each touch it accepts
#pragma once

#include "TouchEngine9.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace panel::engine::engine9 {

// How both edges of a box moved, per axis; 0 where one box holds the other.
struct Shift {
    int x = 0, y = 0;
};

// The candidate must overhang the same way on both edges to count as moved, and the edge that
// moved less gives the shift. A touch at 10..20 and a candidate at 13..25 give 3, the lesser of 3
// and 5; a candidate at 4..18 gives -2, and one at 12..18 gives 0.
inline int AxisShift(int tmin, int tmax, int cmin, int cmax)
{
    const int lo = int16_t(cmin - tmin), hi = int16_t(cmax - tmax);
    if (cmin < tmin)
        return cmax >= tmax ? 0 : std::max(lo, hi);
    return cmax > tmax ? std::min(lo, hi) : 0;
}

inline Shift BoxShift(const Polygon& t, const Polygon& c)
{
    return {AxisShift(t.minX, t.maxX, c.minX, c.maxX), AxisShift(t.minY, t.maxY, c.minY, c.maxY)};
}

inline int32_t ShiftDiffSq(Shift a, Shift b) { return DistSq(a.x, a.y, b.x, b.y); }

// A pairing record joins one touch to one candidate and moves between lists rather than being
// copied: candidateLink threads its candidate's pending or accepted list, touchLink its touch's
// offers or links, pairingsLink the frame's chosen pairings. AssociateTouches drives the rest:
// group and offer, choose one consistent set per group, accept in order of distance, then repair
// losses. A record must leave one list before it enters another through the same member.
template <class E>
struct Association {
    using Run = typename E::Run;
    using Track = typename E::Track;
    using Pairing = PairingT<Track>;
    using PairHead = PairHeadT<Track>;

    // Valid while pairHead still names the list head; AssociateTouches ends by storing the first
    // accepted record there instead.
    static PairHead* HeadOf(const EngineArena& a, const Candidate* c)
    {
        return const_cast<PairHead*>(a.at(Ref<PairHead>(c->pairHead)));
    }

    // offers is a plain offset in the track; viewing it as a reference lets the list helpers write
    // to it in place.
    static Ref<Pairing>& Offers(Track* t) { return reinterpret_cast<Ref<Pairing>&>(t->offers); }

    // Unlinks rec from a list linked through the member `link`.
    template <Ref<Pairing> Pairing::*link>
    static bool Unlink(EngineArena& a, Ref<Pairing>& head, Pairing* rec)
    {
        const Ref<Pairing> want = a.ref(rec);
        // at points to the link that leads to p, so the head and a middle record are removed the
        // same way. rec's own link keeps its old value, and callers reset or overwrite it.
        for (Ref<Pairing>* at = &head; Pairing* p = a.at(*at); at = &(p->*link)) {
            if (*at == want) {
                *at = p->*link;
                return true;
            }
        }
        return false;
    }

    // Ascending by key, behind equal keys.
    template <Ref<Pairing> Pairing::*link>
    static void InsertByKey(EngineArena& a, Ref<Pairing>& head, Pairing* rec)
    {
        Ref<Pairing>* at = &head;
        while (Pairing* p = a.at(*at)) {
            // Strict, so a new 9 put into 4, 9, 12 lands between 9 and 12.
            if (rec->key < p->key)
                break;
            at = &(p->*link);
        }
        rec->*link = *at;
        *at = a.ref(rec);
    }

    // The record leaves its candidate's pending list for the end of the
    // accepted list.
    static void AppendToList(EngineArena& a, Pairing* rec, Candidate* c)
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

    // R moves from its touch's offers to the front of its links.
    static void LinkRecord(Run& r, Pairing* rec)
    {
        Track* t = r.at(rec->touch);
        Unlink<&Pairing::touchLink>(r.a, Offers(t), rec);
        rec->touchLink = t->links;
        t->links = r.ref(rec);
        // Callers that reuse a touch marked 0x80 set the count to 0 first, or the sum would keep
        // the mark.
        ++t->candidateCount;
    }

    // Accepted by its candidate and linked to its touch.
    static void TakeRecord(Run& r, Pairing* rec)
    {
        AppendToList(r.a, rec, r.at(rec->candidate));
        LinkRecord(r, rec);
    }

    // Records leave the accepted list for the front of the pending list, in order.
    static void ReturnToPending(Run& r, Candidate* c, Pairing* first)
    {
        // Just the pending side is joined here; the caller cuts the chain from the accepted list
        // and corrects touchCount.
        PairHead* h = HeadOf(r.a, c);
        if (!first)
            return;
        Pairing* last = first;
        while (Pairing* n = r.at(last->candidateLink))
            last = n;
        last->candidateLink = h->pending;
        h->pending = r.ref(first);
    }

    static bool PolygonBox(const Run& r, const Track* t, Polygon& box)
    {
        const Polygon* p = r.at(t->polygon);
        if (!p)
            return false;
        box = *p;
        return true;
    }

    static Shift ShiftTo(const Run& r, const Track* t, const Candidate* c)
    {
        // Without both polygons the answer is a shift of 0, which reads as a touch that stayed
        // put.
        const Polygon* tp = r.at(t->polygon);
        const Polygon* cp = r.at(c->polygon);
        if (!tp || !cp)
            return {};
        return BoxShift(*tp, *cp);
    }

    // Mean shift of a group's members holding one candidate; false when none.
    static bool MeanShift(const Run& r, const TouchGroup* g, const Track* leaveOut, Shift& m)
    {
        int64_t sx = 0, sy = 0;
        int n = 0;
        for (const ListNode* node = r.at(g->members); node; node = r.at(node->next)) {
            const Track* u = r.at(Ref<Track>(node->item));
            // Members with exactly one candidate vote: 0 means none, and a count with 0x80 marks a
            // shared or refused touch.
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

    static void AssociateTouches(Run& r)
    {
        auto& s = r.s;
        s.groups = {};
        s.pairings = {};
        typename E::PairingSource source(r);
        for (Track* t = r.at(s.touches); t; t = r.at(t->next)) {
            // Reset whatever the state, because the later steps walk the whole list; from state 7
            // on a touch gets neither group nor offers and so ends without a candidate.
            t->candidateCount = 0;
            t->links = {};
            t->offers = 0;
            if (t->state < 7) {
                GroupTouch(r, t);
                E::MakePairings(r, t, source);
            }
        }
        // The touches must have their offers by now, since the order and the hypotheses compare
        // offers across members. The chosen records of all groups gather in s.pairings before any
        // is accepted, so distance decides between groups too.
        for (TouchGroup* g = r.at(s.groups); g; g = r.at(g->next)) {
            OrderGroup(r, g);
            ChooseRigidPairings(r, g);
        }
        AcceptPairings(r);
        // The offers left go back (those carved from the high end), and each
        // candidate names its accepted records directly from here on.
        for (Track* t = r.at(s.touches); t; t = r.at(t->next)) {
            Ref<Pairing> o = Offers(t);
            while (Pairing* p = r.at(o)) {
                const Ref<Pairing> next = p->touchLink;
                if (o.off >= r.a.high)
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

    // A touch joins when its box, the prediction widened by the cluster radius, meets a group's
    // box and its velocity is near that of one member. It goes into the first such group and later
    // matches are merged into that one, so a touch that bridges two groups makes them one.
    static void GroupTouch(Run& r, Track* t)
    {
        auto& s = r.s;
        const int cr = int(std::min<uint32_t>(s.clusterRadius, 0x7FFF));
        const int x0 = t->predictX - cr, x1 = t->predictX + cr, y0 = t->predictY - cr, y1 = t->predictY + cr;
        TouchGroup* first = nullptr;
        Ref<TouchGroup>* link = &s.groups;
        while (TouchGroup* g = r.at(*link)) {
            // Edges that just meet count as overlap: with a radius of 50 a prediction at 100 spans
            // 50..150 and meets a group that begins at 150.
            bool joins = x0 <= g->x1 && g->x0 <= x1 && y0 <= g->y1 && g->y0 <= y1;
            if (joins) {
                joins = false;
                for (ListNode* n = r.at(g->members); n && !joins; n = r.at(n->next)) {
                    const Track* m = r.at(Ref<Track>(n->item));
                    // One near member is enough, so velocities may differ more across a chain of
                    // members. The test is strict, and a tolerance of 0 lets nothing join.
                    joins = DistSq(m->velocityX, m->velocityY, t->velocityX, t->velocityY) <
                            int64_t(s.rigidToleranceSq);
                }
            }
            if (!joins) {
                link = &g->next;
                continue;
            }
            // Boxes near the ends of the 16-bit range stop there instead of wrapping.
            g->x0 = Clamp16(std::min(int(g->x0), x0));
            g->x1 = Clamp16(std::max(int(g->x1), x1));
            g->y0 = Clamp16(std::min(int(g->y0), y0));
            g->y1 = Clamp16(std::max(int(g->y1), y1));
            if (!first) {
                const uint32_t o = r.a.Take(kTempVertices);
                // With no node the touch stays out of the groups, and ChooseRigidPairings won't
                // see its offers.
                if (!o)
                    return;
                auto* n = reinterpret_cast<ListNode*>(r.a.base() + o);
                n->item = r.ref(t).off;
                n->next = g->members;
                g->members = Ref<ListNode>(o);
                if (!g->lastMember)
                    g->lastMember = g->members;
                if constexpr (E::kCountMembers)
                    ++g->memberCount;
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
                if constexpr (E::kCountMembers)
                    first->memberCount += g->memberCount;
                *link = g->next;
                // g is unlinked before its record goes back, and link stays where it is because it
                // now names the following group.
                r.a.Give(kTempEdges, r.ref(g).off);
            }
        }
        if (first)
            return;
        const uint32_t go = r.a.Take(kTempEdges);
        const uint32_t no = go ? r.a.Take(kTempVertices) : 0;
        // A group needs both records, so a missing node gives the group record back and leaves the
        // touch ungrouped.
        if (!no) {
            r.a.Give(kTempEdges, go);
            return;
        }
        auto* n = reinterpret_cast<ListNode*>(r.a.base() + no);
        n->item = r.ref(t).off;
        n->next = {};
        auto* g = reinterpret_cast<TouchGroup*>(r.a.base() + go);
        *g = TouchGroup{Clamp16(x0),       Clamp16(x1), Clamp16(y0), Clamp16(y1), Ref<ListNode>(no),
                        Ref<ListNode>(no), s.groups,    E::kCountMembers ? 1u : 0u};
        s.groups = Ref<TouchGroup>(go);
    }

    // Members end up by distance of their nearest offer, and those without one go last. The order
    // matters to ChooseRigidPairings, where an earlier member's hypothesis wins a tie. Keys 30,
    // none, 12 become 12, 30, none.
    static void OrderGroup(Run& r, TouchGroup* g)
    {
        if (!g->members || !r.at(g->members)->next)
            return;
        // Stable insertion by the key of the first offer; none at the end.
        Ref<ListNode> sorted{};
        Ref<ListNode> n = g->members;
        auto keyOf = [&](const ListNode* x) -> int64_t {
            const Pairing* p = r.at(Offers(r.at(Ref<Track>(x->item))));
            return p ? p->key : INT64_MAX;
        };
        while (ListNode* node = r.at(n)) {
            const Ref<ListNode> next = node->next;
            const int64_t k = keyOf(node);
            Ref<ListNode>* at = &sorted;
            while (ListNode* e = r.at(*at)) {
                if (k < keyOf(e))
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

    // An 8-byte node {item, none}; none when the arena is short.
    static ListNode* NewNode(Run& r, uint32_t item)
    {
        const uint32_t o = r.a.Take(kTempVertices);
        if (!o)
            return nullptr;
        auto* n = reinterpret_cast<ListNode*>(r.a.base() + o);
        *n = ListNode{item, {}};
        return n;
    }

    static void FreeNodes(Run& r, Ref<ListNode> l)
    {
        while (ListNode* x = r.at(l)) {
            const Ref<ListNode> next = x->next;
            r.a.Give(kTempVertices, l.off);
            l = next;
        }
    }

    // Takes each member's nearest offer in turn as a guess of how the whole group moved, then lets
    // the other members add the offer whose shift agrees best within the tolerance. The guess that
    // gathers the most offers wins, a smaller mean disagreement breaking ties. Just the winner's
    // records enter s.pairings; the other offers stay with their touches for SecondChance.
    static void ChooseRigidPairings(Run& r, TouchGroup* g)
    {
        auto& s = r.s;
        auto toPairings = [&](Pairing* p) { InsertByKey<&Pairing::pairingsLink>(r.a, s.pairings, p); };
        const ListNode* firstMember = r.at(g->members);
        if (!firstMember)
            return;
        if (!firstMember->next) {
            if (Pairing* p = r.at(Offers(r.at(Ref<Track>(firstMember->item)))))
                toPairings(p);
            return;
        }
        Ref<ListNode> best{};
        int bestCount = 0;
        int64_t bestMean = 0;
        for (const ListNode* mn = firstMember; mn; mn = r.at(mn->next)) {
            Track* t = r.at(Ref<Track>(mn->item));
            Pairing* A = r.at(Offers(t));
            if (!A)
                continue;
            ListNode* head = NewNode(r, r.ref(A).off);
            // Out of nodes: the search ends and the best guess so far is used.
            if (!head)
                break;
            const Ref<ListNode> ho = r.ref(head);
            ListNode* tail = head;
            const Shift m = ShiftTo(r, t, r.at(A->candidate));
            int count = 1;
            int64_t sum = 0;
            for (const ListNode* un = firstMember; un; un = r.at(un->next)) {
                Track* u = r.at(Ref<Track>(un->item));
                if (u == t)
                    continue;
                Pairing* pick = nullptr;
                int32_t pickE = 0;
                for (Pairing* B = r.at(Offers(u)); B; B = r.at(B->touchLink)) {
                    const int32_t e = ShiftDiffSq(ShiftTo(r, u, r.at(B->candidate)), m);
                    // e must be strictly smaller to replace the pick, so of equal fits the offer
                    // nearer to the prediction stays.
                    if (uint32_t(e) < s.rigidToleranceSq && (!pick || e < pickE)) {
                        pick = B;
                        pickE = e;
                    }
                }
                if (!pick)
                    continue;
                ListNode* node = NewNode(r, r.ref(pick).off);
                if (!node)
                    break;
                tail->next = r.ref(node);
                tail = node;
                ++count;
                sum += pickE;
            }
            // The guess itself counts with a disagreement of 0: two picks of 6 and 9 give 15 / 3 =
            // 5.
            const int64_t mean = count > 1 ? sum / count : sum;
            if (!best || count > bestCount || (count == bestCount && mean < bestMean)) {
                FreeNodes(r, best);
                best = ho;
                bestCount = count;
                bestMean = mean;
            } else {
                FreeNodes(r, ho);
            }
        }
        if constexpr (E::kBestLastFirst) {
            // Reversed, so that of equal keys the record found last comes first.
            Ref<ListNode> reversed{};
            while (ListNode* x = r.at(best)) {
                const Ref<ListNode> next = x->next;
                x->next = reversed;
                reversed = best;
                best = next;
            }
            best = reversed;
        }
        // Several members may have picked the same candidate; that is settled later in
        // ShareCandidate.
        for (ListNode* x = r.at(best); x; x = r.at(x->next))
            toPairings(r.at(Ref<Pairing>(x->item)));
        FreeNodes(r, best);
    }

    // s.pairings ascends by distance, so appending in that order leaves the nearest touch at the
    // head of an accepted list. After that the candidates are settled one by one, refused touches
    // get their second chance, and big touches come last because they may take just what is still
    // free.
    static void AcceptPairings(Run& r)
    {
        auto& s = r.s;
        for (Pairing* p = r.at(s.pairings); p; p = r.at(p->pairingsLink))
            AppendToList(r.a, p, r.at(p->candidate));
        for (Candidate* c = r.at(s.candidates); c; c = r.at(c->next)) {
            PairHead* h = HeadOf(r.a, c);
            if (c->touchCount == 1) {
                LinkRecord(r, r.at(h->accepted));
            } else if (c->touchCount > 1) {
                ShareCandidate(r, c, h);
            }
        }
        SecondChance(r);
        E::BigTouches(r);
    }

    // A candidate several touches offered: the first accepted keeps it; a big
    // candidate may hold further touches that merged into it.
    static void ShareCandidate(Run& r, Candidate* c, PairHead* h)
    {
        auto& s = r.s;
        // The count from AppendToList covers all claimants; it is rebuilt here as touches are let
        // in.
        c->touchCount = 1;
        Pairing* R = r.at(h->accepted);
        Track* T = r.at(R->touch);
        LinkRecord(r, R);
        const CandidatePoint& cp = PointOf(r.a, c);
        const uint32_t a = cp.area;
        Pairing* rest = r.at(R->candidateLink);
        R->candidateLink = {};
        // Sharing needs a candidate above blobArea and larger than the first touch; otherwise the
        // rest are refused.
        if (!(a > s.blobArea && T->area < a)) {
            // The marks must be set before ReturnToPending joins this chain to the pending list,
            // or the walk would run on into other touches' records.
            for (Pairing* p = rest; p; p = r.at(p->candidateLink))
                r.at(p->touch)->candidateCount = 0x80;
            ReturnToPending(r, c, rest);
            return;
        }
        Ref<Pairing> leftHead{};
        Ref<Pairing>* leftTail = &leftHead;
        Ref<Pairing>* keptTail = &R->candidateLink;
        // Five quarters of the candidate, less what the touches already hold.
        int64_t budget = int64_t(a / 4) * 5 - T->area;
        Polygon box{};
        const bool haveT = PolygonBox(r, T, box);
        while (rest) {
            Pairing* next = r.at(rest->candidateLink);
            rest->candidateLink = {};
            Track* T2 = r.at(rest->touch);
            Polygon t2b{};
            // With a candidate area of 400 and a first touch of 180 the budget is 500 - 180 = 320;
            // a touch of 150 fits and leaves 170 for the next.
            bool ok = T2->area < budget && haveT && PolygonBox(r, T2, t2b);
            Polygon u{};
            if (ok) {
                u.minX = std::min(box.minX, t2b.minX);
                u.maxX = std::max(box.maxX, t2b.maxX);
                u.minY = std::min(box.minY, t2b.minY);
                u.maxY = std::max(box.maxY, t2b.maxY);
                // The joint box may exceed the candidate by less than one pitch: width 60 and
                // pitch 5 admit 64 but not 65.
                ok = int16_t(u.maxX - u.minX) < int16_t(cp.width + s.pitch) &&
                     int16_t(u.maxY - u.minY) < int16_t(cp.height + s.pitch);
            }
            if (ok) {
                ++c->touchCount;
                LinkRecord(r, rest);
                budget -= T2->area;
                if constexpr (E::kGrowUnion)
                    box = u;
                *keptTail = r.ref(rest);
                keptTail = &rest->candidateLink;
            } else {
                // Exactly 0x80 means refused, and SecondChance looks for this value.
                T2->candidateCount = 0x80;
                *leftTail = r.ref(rest);
                leftTail = &rest->candidateLink;
            }
            rest = next;
        }
        ReturnToPending(r, c, r.at(leftHead));
        // Three sharing touches get 0x83, which is neither 1 nor 0x80, so SecondChance and
        // MeanShift pass them over.
        if (c->touchCount > 1)
            for (Pairing* p = r.at(h->accepted); p; p = r.at(p->candidateLink))
                r.at(p->touch)->candidateCount = uint8_t(c->touchCount | 0x80);
    }

    // Refused touches first try their nearest free candidate, then may take one from another
    // touch; touches with one candidate may swap it for a free one. Where the group has a mean
    // shift, the new pairing must agree with it, so that a repair keeps the group rigid. The walk
    // goes through the groups once, so a touch displaced behind it isn't tried again.
    static void SecondChance(Run& r)
    {
        auto& s = r.s;
        for (TouchGroup* g = r.at(s.groups); g; g = r.at(g->next)) {
            bool haveM = false, knownM = false;
            Shift M;
            for (ListNode* n = r.at(g->members); n; n = r.at(n->next)) {
                Track* T = r.at(Ref<Track>(n->item));
                if (T->candidateCount == 0x80) {
                    bool done = false;
                    for (Pairing* R = r.at(Offers(T)); R; R = r.at(R->touchLink)) {
                        Candidate* C = r.at(R->candidate);
                        if (C->touchCount != 0)
                            continue;
                        // Worked out once per group and kept, even when later members change
                        // hands.
                        if (!knownM) {
                            haveM = MeanShift(r, g, nullptr, M);
                            knownM = true;
                        }
                        if (!haveM || uint32_t(ShiftDiffSq(ShiftTo(r, T, C), M)) <= s.rigidToleranceSq) {
                            T->candidateCount = 0;
                            TakeRecord(r, R);
                            done = true;
                        }
                        // The first free candidate ends the search, whether or not it fits.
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
                        Track* U = r.at(held->touch);
                        // A holder with flag bit 0 gives way just when its exclusiveCount is not
                        // above T's and its age is lower: equal counts with ages 40 and 100 let T
                        // take over, equal ages do not.
                        if ((U->flags & 1u) && !(U->exclusiveCount <= T->exclusiveCount && U->age < T->age))
                            continue;
                        if (!knownM) {
                            // U is left out because its own hold on C is in question.
                            haveM = MeanShift(r, g, U, M);
                            knownM = true;
                        }
                        if (haveM && uint32_t(ShiftDiffSq(ShiftTo(r, T, C), M)) > s.rigidToleranceSq)
                            continue;
                        // T takes C over from U.
                        Pairing* ul = r.at(U->links);
                        // U's links go back to the front of its offers, ahead of the rest whatever
                        // their keys.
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
                        TakeRecord(r, R);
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
                        // T is left out, as its present candidate would pull the mean toward
                        // itself. With no other member to compare, the two candidates' boxes may
                        // be at most one pitch apart, both axes added: 10..20 and 23..30 in x
                        // leave a gap of 3.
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
                        // 0x80 is neither 0 nor 1, so the later searches here pass C1 over.
                        C1->touchCount = 0x80;
                        T->candidateCount = 0;
                        TakeRecord(r, R);
                        break;
                    }
                }
            }
        }
    }
};

} // namespace panel::engine::engine9
