// Ghost resolution on hand-built candidates: a candidate without a shadow of
// its own goes, unless a touch holds it.
#include <gtest/gtest.h>

#include "AssociationRecords.h"
#include "Engine9Rig.h"

namespace engine9test {
namespace {

using namespace panel::engine::engine9;
using assoctest::At;

struct Ghosts : Direct, assoctest::Records<State, TouchTrack, PartnerTrack> {
    Ghosts() : Direct(DensePattern().bytes, Config{}.Bytes(), 10, 32768)
    {
        EXPECT_EQ(Init(), 0);
        Bind(state(), *state().arena.get());
    }
    panel::engine::EngineArena& arena() { return *state().arena.get(); }

    Shadow* NewShadow(bool x)
    {
        const uint32_t o = arena().Take(panel::engine::kTempEdges);
        EXPECT_NE(o, 0u);
        auto* sh = reinterpret_cast<Shadow*>(arena().base() + o);
        *sh = Shadow{};
        sh->flags = x ? 0 : 4;  // view types 0 (X) and 4 (Y)
        return sh;
    }
    void Hold(Candidate* c, Shadow* sh)
    {
        ASSERT_TRUE(AppendShadowRef(arena(), c, arena().ref(sh)));
        ++sh->useCount;
    }
    std::vector<const Candidate*> Listed()
    {
        std::vector<const Candidate*> out;
        for (const Candidate* c = arena().at(state().candidates); c; c = arena().at(c->next))
            out.push_back(c);
        return out;
    }
};

TEST(Engine9Ghosts, AGhostGoesUnlessATouchHoldsIt)
{
    // Two real candidates, each with own X and Y shadows, and a ghost at the
    // crossing of their shared shadows that one further view missed.
    for (const uint8_t held : {0, 1}) {
        SCOPED_TRACE(int(held));
        Ghosts e;
        Candidate* a = e.AddCandidate(At(1000, 1000), 400, 0);
        Candidate* b = e.AddCandidate(At(2000, 2000), 400, 0);
        Candidate* g = e.AddCandidate(At(1000, 2000), 400, 0);
        Shadow* x1 = e.NewShadow(true);
        Shadow* y2 = e.NewShadow(false);
        e.Hold(a, x1), e.Hold(a, e.NewShadow(false)), e.Hold(a, e.NewShadow(true));
        e.Hold(b, y2), e.Hold(b, e.NewShadow(true)), e.Hold(b, e.NewShadow(false));
        e.Hold(g, x1), e.Hold(g, y2);
        g->misses = 1;
        g->touchCount = held;
        ResolveGhostCandidates(e.arena(), e.state().candidates, true, true);
        const std::vector<const Candidate*> expected =
            held ? std::vector<const Candidate*>{a, b, g} : std::vector<const Candidate*>{a, b};
        EXPECT_EQ(e.Listed(), expected);
    }
}

} // namespace
} // namespace engine9test
