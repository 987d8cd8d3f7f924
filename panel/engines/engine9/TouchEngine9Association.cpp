// Association of candidates with touches (inside stage 3): engine 9's
// pairings and big-touch rule; the rest is the shared association.
#include "TouchEngine9Association.h"

namespace panel::engine::engine9 {

using namespace panel::engine;

namespace {

// Compile-time settings for the shared association: the template never makes an instance, calls
// MakePairings for a touch while it walks the touches, and calls BigTouches once acceptance is
// done. The three flags are false, so engine 9's groups keep a member count of 0 and the
// template's optional steps compile away.
struct Engine9Association {
    using Run = engine9::Run;
    using Track = TouchTrack;
    struct PairingSource {
        explicit PairingSource(Run&) {}
    };
    static constexpr bool kCountMembers = false;
    static constexpr bool kBestLastFirst = false;
    static constexpr bool kGrowUnion = false;

    static void MakePairings(Run& r, Track* t, PairingSource&) { TouchEngine9::MakePairings(r, t); }
    static void BigTouches(Run& r);
};

using A = Association<Engine9Association>;

// Big touches take the free candidates their shift covers.
void Engine9Association::BigTouches(Run& r)
{
    State& s = r.s;
    for (TouchTrack* T = r.at(s.touches); T; T = r.at(T->next)) {
        // A count with 0x80 set marks a touch that shares its candidate or was refused one, so it
        // may not take more here.
        if (T->candidateCount >= 0x80 || !T->links || !T->offers || T->area <= s.blobArea)
            continue;
        Candidate* c0 = LinkedCandidate(r, T);
        if (!c0 || PointOf(r.a, c0).area >= T->area)
            continue;
        const Shift sh = A::ShiftTo(r, T, c0);
        Polygon tb{};
        if (!A::PolygonBox(r, T, tb))
            continue;
        const int x0 = tb.minX + sh.x, x1 = tb.maxX + sh.x, y0 = tb.minY + sh.y, y1 = tb.maxY + sh.y;
        Pairing* R = r.at(A::Offers(T));
        while (R) {
            // Read first, since TakeRecord moves R from the offers to the links and rewrites its
            // touchLink.
            Pairing* next = r.at(R->touchLink);
            Candidate* c = r.at(R->candidate);
            const Polygon& cb = *r.at(c->polygon);
            // A count of 0 means no touch holds it; boxes that meet just at an edge don't count as
            // covered.
            if (c->touchCount == 0 && cb.minX < x1 && x0 < cb.maxX && cb.minY < y1 && y0 < cb.maxY)
                A::TakeRecord(r, R);
            R = next;
        }
        // Three candidates on one touch mark each of the three with 0x83.
        if (T->candidateCount > 1)
            for (Pairing* p = r.at(T->links); p; p = r.at(p->touchLink))
                r.at(p->candidate)->touchCount = uint8_t(T->candidateCount | 0x80);
    }
}

} // namespace

void TouchEngine9::AppendToList(EngineArena& a, Pairing* rec, Candidate* c) { A::AppendToList(a, rec, c); }
void TouchEngine9::AssociateTouches(Run& r) { A::AssociateTouches(r); }
void TouchEngine9::GroupTouch(Run& r, TouchTrack* t) { A::GroupTouch(r, t); }
void TouchEngine9::OrderGroup(Run& r, TouchGroup* g) { A::OrderGroup(r, g); }
void TouchEngine9::ChooseRigidPairings(Run& r, TouchGroup* g) { A::ChooseRigidPairings(r, g); }
void TouchEngine9::AcceptPairings(Run& r) { A::AcceptPairings(r); }
void TouchEngine9::SecondChance(Run& r) { A::SecondChance(r); }

void TouchEngine9::MakePairings(Run& r, TouchTrack* t)
{
    State& s = r.s;
    const PartnerTrack* partner = r.at(t->partner);
    for (Candidate* c = r.at(s.candidates); c; c = r.at(c->next)) {
        const CandidatePoint& p = PointOf(r.a, c);
        // The key stays the distance to the touch's own prediction, even where the partner's
        // prediction lets the candidate in.
        const int32_t d = DistSq(p.x, p.y, t->predictX, t->predictY);
        bool q = uint32_t(d) < s.searchRadiusSq;
        if (!q && partner)
            q = uint32_t(DistSq(p.x, p.y, partner->partnerPredictX, partner->partnerPredictY)) < s.searchRadiusSq;
        if (!q)
            continue;
        // Without a free record this pair is dropped and the touch goes on with the offers it has.
        const uint32_t o = r.a.Take(kTempEdges);
        if (!o)
            continue;
        auto* rec = reinterpret_cast<Pairing*>(r.a.base() + o);
        *rec = Pairing{d, r.ref(c), r.ref(t), {}, {}, {}};
        A::InsertByKey<&Pairing::candidateLink>(r.a, A::HeadOf(r.a, c)->pending, rec);
        A::InsertByKey<&Pairing::touchLink>(r.a, A::Offers(t), rec);
    }
}

} // namespace panel::engine::engine9
