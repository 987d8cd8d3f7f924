// Hand-built touches and candidates for the association tests of engines 9
// and 7: records laid out in an engine's arena, in list order, and readers
// of what the association left.
#pragma once

#include "EngineArena.h"
#include "TouchEngine9.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace assoctest {

using panel::engine::EngineArena;
using panel::engine::FreeListId;
using panel::engine::Polygon;
using panel::engine::Ref;
using panel::engine::engine9::Candidate;
using panel::engine::engine9::CandidatePoint;

struct Box {
    int x0, y0, x1, y1;
};

// A square box of half-width r around (x, y).
inline Box At(int x, int y, int r = 20) { return {x - r, y - r, x + r, y + r}; }

template <class State, class Track, class Partner>
class Records {
public:
    using Pairing = panel::engine::engine9::PairingT<Track>;
    using PairHead = panel::engine::engine9::PairHeadT<Track>;

    void Bind(State& s, EngineArena& a)
    {
        s_ = &s;
        a_ = &a;
        s.touches = {};
        s.candidates = {};
    }

    // A candidate at the end of `candidates`, its point at its box centre.
    Candidate* AddCandidate(Box b, uint32_t area = 400, uint8_t own = 1)
    {
        auto* c = Record<Candidate>(panel::engine::kTempEdges);
        c->strongCount = 2;
        c->exclusiveCount = own;
        c->polygon = a_->ref(BoxPolygon(b, panel::engine::kTempPolygons));
        auto* pt = Record<CandidatePoint>(panel::engine::kTempPolygons);
        *pt = {int16_t((b.x0 + b.x1) / 2), int16_t((b.y0 + b.y1) / 2), int16_t(b.x1 - b.x0), int16_t(b.y1 - b.y0),
               area};
        c->area = a_->ref(pt).off;
        c->pairHead = a_->ref(Record<PairHead>(panel::engine::kTempVertices)).off;
        Append(s_->candidates, c);
        return c;
    }

    // A touch at the end of `touches`, predicted at (px, py); confirmed ones
    // report (state 3), the others are seen (state 1).
    Track* AddTouch(Box b, int px, int py, uint32_t area = 400, bool confirmed = false)
    {
        auto* t = Record<Track>(panel::engine::kKeptRecords);
        t->state = confirmed ? 3 : 1;
        t->flags = confirmed ? 1u : 0u;
        t->exclusiveCount = 1;
        t->age = 100;
        t->baseX = int16_t((b.x0 + b.x1) / 2);
        t->baseY = int16_t((b.y0 + b.y1) / 2);
        t->predictX = int16_t(px);
        t->predictY = int16_t(py);
        t->area = area;
        t->polygon = a_->ref(BoxPolygon(b, panel::engine::kKeptPolygons));
        Append(s_->touches, t);
        return t;
    }

    Partner* AddPartner(Track* t, int px, int py)
    {
        auto* p = Record<Partner>(panel::engine::kKeptRecords);
        p->partnerPredictX = int16_t(px);
        p->partnerPredictY = int16_t(py);
        t->partner = a_->ref(p);
        return p;
    }

    const Pairing* Link(const Track* t) const { return a_->at(t->links); }
    const Candidate* Held(const Track* t) const
    {
        const Pairing* p = Link(t);
        return p ? a_->at(p->candidate) : nullptr;
    }
    // The touches a candidate accepted, in order (its pairHead names the
    // first accepted record once the association is done).
    std::vector<const Track*> Accepted(const Candidate* c) const
    {
        std::vector<const Track*> out;
        for (auto* p = a_->at(Ref<Pairing>(c->pairHead)); p; p = a_->at(p->candidateLink))
            out.push_back(a_->at(p->touch));
        return out;
    }
    // Every link of a touch is on its candidate's accepted list, and every
    // accepted record is a link of its touch.
    void ExpectConsistent() const
    {
        for (auto* t = a_->at(s_->touches); t; t = a_->at(t->next)) {
            int n = 0;
            for (auto* p = a_->at(t->links); p; p = a_->at(p->touchLink), ++n) {
                EXPECT_EQ(a_->at(p->touch), t);
                const auto acc = Accepted(a_->at(p->candidate));
                EXPECT_NE(std::find(acc.begin(), acc.end(), t), acc.end());
            }
            if (t->candidateCount < 0x80) {
                EXPECT_EQ(t->candidateCount, n);
            }
        }
        for (auto* c = a_->at(s_->candidates); c; c = a_->at(c->next))
            for (const Track* t : Accepted(c))
                EXPECT_NE(Held(t), nullptr);
    }

private:
    template <class T>
    T* Record(FreeListId list)
    {
        const uint32_t o = a_->Take(list);
        EXPECT_NE(o, 0u);
        auto* p = reinterpret_cast<T*>(a_->base() + o);
        std::memset(static_cast<void*>(p), 0, a_->RecordSize(list));
        return p;
    }
    Polygon* BoxPolygon(Box b, FreeListId list)
    {
        auto* p = Record<Polygon>(list);
        *p = Polygon{int16_t(b.x0), int16_t(b.y0), int16_t(b.x1), int16_t(b.y1), {}};
        return p;
    }
    template <class T>
    void Append(Ref<T>& head, T* rec)
    {
        Ref<T>* at = &head;
        while (T* e = a_->at(*at))
            at = &e->next;
        *at = a_->ref(rec);
    }

    State* s_ = nullptr;
    EngineArena* a_ = nullptr;
};

// A big candidate (box 960..1100 x 960..1040) offered by touches of radius
// 20 at y 1000, nearest first, each in a group of its own (they move
// differently) so that every one of them offers it.
struct SharedCase {
    const char* name;
    uint32_t candidateArea;
    std::vector<uint32_t> areas;
    std::vector<int> x;              // box centres
    std::vector<uint8_t> expect;     // candidateCount of each touch
};

template <class Fixture>
void ExpectShared(const SharedCase& k)
{
    Fixture e;
    const Candidate* c = e.AddCandidate({960, 960, 1100, 1040}, k.candidateArea);
    std::vector<decltype(e.AddTouch(Box{}, 0, 0))> t;
    for (size_t i = 0; i < k.areas.size(); ++i) {
        t.push_back(e.AddTouch(At(k.x[i], 1000), 1030 + 10 * int(i), 1000, k.areas[i]));
        t.back()->velocityX = int16_t(100 * i);
    }
    e.Associate();
    int holders = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t[i]->candidateCount, k.expect[i]) << k.name << " touch " << i;
        holders += k.expect[i] != 0x80;
    }
    EXPECT_EQ(e.Accepted(c).size(), size_t(holders)) << k.name;
    EXPECT_EQ(c->touchCount, holders) << k.name;
    EXPECT_EQ(e.Accepted(c).front(), t[0]) << k.name;
    e.ExpectConsistent();
}

} // namespace assoctest
