// Association of TouchEngine9 on hand-built touches and candidates: rigid
// groups, shared and traded candidates, and where engine 9's own rules
// (offers keyed from the prediction, no limit on them, a fixed union box,
// big touches by their shift) part from engine 7's.
#include "AssociationRecords.h"
#include "Engine9Rig.h"

namespace engine9test {
namespace {

using namespace panel::engine::engine9;
using assoctest::At;

struct Association : Direct, assoctest::Records<State, TouchTrack, PartnerTrack> {
    Association() : Direct(DensePattern().bytes, Config{}.Bytes(), 10, 32768)
    {
        EXPECT_EQ(Init(), 0);
        State& s = state();
        Bind(s, *s.arena.get());
        s.searchRadiusSq = 500 * 500;
        s.rigidToleranceSq = 50 * 50;
        s.clusterRadius = 400;
        s.blobArea = 2000;
        s.pitch = 40;
    }
    panel::engine::EngineArena& arena() { return *state().arena.get(); }
    void Associate()
    {
        Run r(state());
        TouchEngine9::AssociateTouches(r);
    }
};

TEST(Engine9Association, TouchesMovingTogetherAreMatchedRigidly)
{
    // Both move 200 to the right; C1 lies nearer T2's prediction, C2 nearer
    // T1's, and nearest-first would give C1 to T2.
    Association e;
    const Candidate* c1 = e.AddCandidate(At(1200, 1000));
    const Candidate* c2 = e.AddCandidate(At(1600, 1000));
    TouchTrack* t1 = e.AddTouch(At(1000, 1000), 1390, 1000);
    TouchTrack* t2 = e.AddTouch(At(1400, 1000), 1250, 1000);
    e.Associate();
    EXPECT_EQ(e.Held(t1), c1);
    EXPECT_EQ(e.Held(t2), c2);
    const TouchGroup* g = e.arena().at(e.state().groups);
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(g->next);
    EXPECT_EQ(g->memberCount, 0u);  // kept by engine 7 only
    e.ExpectConsistent();
}

TEST(Engine9Association, BestHypothesisEntersInItsOrder)
{
    // T1 and T2 lie equally near C; T2 joined the group last and leads the
    // best hypothesis, whose records enter in their order: T2 keeps C.
    Association e;
    const Candidate* c = e.AddCandidate(At(1000, 1000));
    TouchTrack* t1 = e.AddTouch(At(990, 1000), 990, 1000);
    TouchTrack* t2 = e.AddTouch(At(1010, 1000), 1010, 1000);
    e.Associate();
    EXPECT_EQ(e.Held(t2), c);
    EXPECT_EQ(t1->candidateCount, 0x80);
    e.ExpectConsistent();
}

TEST(Engine9Association, BigCandidateSharedAgainstTheFirstTouchsBox)
{
    // Each further touch is measured with the first touch's box alone: the
    // third fits beside the first though not beside both (engine 7 rejects it).
    const assoctest::SharedCase cases[] = {
        {"both fit", 4000, {2000, 2900}, {990, 1060}, {0x82, 0x82}},
        {"second too big", 4000, {2000, 3000}, {990, 1060}, {1, 0x80}},
        {"candidate not big", 2000, {1000, 900}, {990, 1060}, {1, 0x80}},
        {"fixed box", 8000, {1500, 1500, 1500}, {1030, 1130, 960}, {0x83, 0x83, 0x83}},
    };
    for (const auto& k : cases)
        assoctest::ExpectShared<Association>(k);
}

TEST(Engine9Association, PartnerOffersKeepTheKeyFromThePrediction)
{
    Association e;
    e.AddCandidate(At(1600, 1000));
    TouchTrack* t = e.AddTouch(At(1000, 1000), 1000, 1000);
    e.AddPartner(t, 1550, 1000);
    e.Associate();
    ASSERT_NE(e.Link(t), nullptr);
    EXPECT_EQ(e.Link(t)->key, 600 * 600);
}

TEST(Engine9Association, BigTouchTakesEveryFreeCandidateItsShiftCovers)
{
    // A big touch (box 960..1160) holding the candidate at 980 takes the
    // free ones its box covers, however many (engine 7 keeps three offers and
    // asks for a confirmed touch and a budget), but none outside it.
    Association e;
    std::vector<Candidate*> c;
    for (int x : {980, 1030, 1080, 1130, 1300})
        c.push_back(e.AddCandidate(At(x, 1000, 15), 300));
    TouchTrack* t = e.AddTouch({960, 980, 1160, 1020}, 980, 1000, 6000);
    e.Associate();
    EXPECT_EQ(t->candidateCount, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(c[i]->touchCount, 0x84) << i;
    EXPECT_EQ(c[4]->touchCount, 0);
    e.ExpectConsistent();
}

TEST(Engine9Association, LoneTouchTradesForAFreeCandidateWithOwnShadows)
{
    for (const auto& [freeX, traded] : std::vector<std::pair<int, bool>>{{1060, true}, {1080, true}, {1081, false}}) {
        Association e;
        const Candidate* held = e.AddCandidate(At(1000, 1000), 400, 0);
        const Candidate* free = e.AddCandidate(At(freeX, 1000), 400, 2);
        TouchTrack* t = e.AddTouch(At(1000, 1000), 1000, 1000);
        e.Associate();
        EXPECT_EQ(e.Held(t), traded ? free : held) << freeX;
        EXPECT_EQ(held->touchCount, traded ? 0x80 : 1) << freeX;
        e.ExpectConsistent();
    }
}

} // namespace
} // namespace engine9test
