// Which tracked touch continues in which candidate: engine 9's association
// with engine 7's offers (the three nearest per touch, records carved from
// the frame's level bytes first) and its big-touch rule.
#include "TouchEngine7.h"
#include "TouchEngine9Association.h"

namespace panel::engine::engine7 {

namespace {

using engine9::Shift;

struct Engine7Association {
    using Run = engine7::Run;
    using Track = TouchTrack;

    // Pairing records: the frame's level bytes (the shadow search is done with
    // the depths), then the 24-byte list, then below `high`.
    struct PairingSource {
        uint32_t next = 0, end = 0;
        explicit PairingSource(Run& r)
        {
            if (r.s.frameLevels) {
                next = (r.s.frameLevels.off + 3) & ~3u;
                end = r.s.frameLevels.off + r.s.frameBeamCount;
            }
        }
        uint32_t Take(EngineArena& a)
        {
            if (next && end >= next && end - next >= sizeof(Pairing)) {
                const uint32_t o = next;
                next += sizeof(Pairing);
                return o;
            }
            return a.Take(kTempEdges);
        }
    };
    static constexpr bool kCountMembers = true;
    static constexpr bool kBestLastFirst = true;
    static constexpr bool kGrowUnion = true;

    static void MakePairings(Run& r, Track* t, PairingSource& source);
    static void BigTouches(Run& r);
};

using A = engine9::Association<Engine7Association>;

// The touch's offers: the three candidates nearest its prediction (or, for a
// touch with a partner, the partner's prediction), ascending.
void Engine7Association::MakePairings(Run& r, Track* t, PairingSource& source)
{
    State& s = r.s;
    const Partner* partner = r.at(t->partner);
    int count = 0;
    for (Candidate* c = r.at(s.candidates); c; c = r.at(c->next)) {
        const CandidatePoint& p = engine9::PointOf(r.a, c);
        int32_t key = engine9::DistSq(p.x, p.y, t->predictX, t->predictY);
        bool q = uint32_t(key) < s.searchRadiusSq;
        if (!q && partner) {
            key = engine9::DistSq(p.x, p.y, partner->partnerPredictX, partner->partnerPredictY);
            q = uint32_t(key) < s.searchRadiusSq;
        }
        if (!q)
            continue;
        Pairing* rec;
        if (count < 3) {
            const uint32_t o = source.Take(r.a);
            if (!o)
                break;
            rec = reinterpret_cast<Pairing*>(r.a.base() + o);
            ++count;
        } else {
            Pairing* last = r.at(A::Offers(t));
            while (Pairing* n = r.at(last->touchLink))
                last = n;
            if (key >= last->key)
                continue;
            A::Unlink<&Pairing::touchLink>(r.a, A::Offers(t), last);
            rec = last;
        }
        *rec = Pairing{key, r.ref(c), r.ref(t), {}, {}, {}};
        A::InsertByKey<&Pairing::touchLink>(r.a, A::Offers(t), rec);
    }
    for (Pairing* p = r.at(A::Offers(t)); p; p = r.at(p->touchLink))
        A::InsertByKey<&Pairing::candidateLink>(r.a, A::HeadOf(r.a, r.at(p->candidate))->pending, p);
}

// A confirmed big touch that split takes the free candidates it split into,
// as long as they fit five quarters of its area and its box plus a pitch.
void Engine7Association::BigTouches(Run& r)
{
    State& s = r.s;
    for (TouchTrack* T = r.at(s.touches); T; T = r.at(T->next)) {
        if (T->candidateCount >= 0x80 || !T->links || !T->offers || T->area <= s.blobArea || !(T->flags & 1u))
            continue;
        const Candidate* c0 = engine9::LinkedCandidate(r, T);
        const Polygon* c0p = c0 ? r.at(c0->polygon) : nullptr;
        const Polygon* tp = r.at(T->polygon);
        if (!c0p || !tp)
            continue;
        const uint32_t a0 = engine9::PointOf(r.a, c0).area;
        if (a0 >= T->area)
            continue;
        int64_t budget = int64_t(T->area >> 2) * 5 - a0;
        Polygon box = *c0p;
        const int16_t wide = int16_t(tp->maxX - tp->minX + s.pitch), high = int16_t(tp->maxY - tp->minY + s.pitch);
        Pairing* R = r.at(A::Offers(T));
        while (R) {
            Pairing* next = r.at(R->touchLink);
            Candidate* c = r.at(R->candidate);
            const uint32_t ca = engine9::PointOf(r.a, c).area;
            const Polygon* cb = r.at(c->polygon);
            if (c->touchCount == 0 && cb && ca < budget) {
                Polygon u = box;
                u.minX = std::min(box.minX, cb->minX);
                u.maxX = std::max(box.maxX, cb->maxX);
                u.minY = std::min(box.minY, cb->minY);
                u.maxY = std::max(box.maxY, cb->maxY);
                if (int16_t(u.maxX - u.minX) < wide && int16_t(u.maxY - u.minY) < high) {
                    A::TakeRecord(r, R);
                    budget -= ca;
                    box = u;
                }
            }
            R = next;
        }
        if (T->candidateCount > 1)
            for (Pairing* p = r.at(T->links); p; p = r.at(p->touchLink))
                r.at(p->candidate)->touchCount = uint8_t(T->candidateCount | 0x80);
    }
}

} // namespace

void AssociateTouches(State& s)
{
    Run r{s};
    A::AssociateTouches(r);
}

void GroupTouch(State& s, TouchTrack* t)
{
    Run r{s};
    A::GroupTouch(r, t);
}

} // namespace panel::engine::engine7
