/*
 * Checks two rules of candidate building: which shadow pieces raise the two counters of a
 * candidate, and how near a touch must be to a box centre to count as near. The first needs only a
 * hand-made Shadow. The second sets up a real engine of type 1 or 8, links one touch into its list
 * and asks the shared engine1 function, which reads the reach from the engine state.
 */
#include "TouchEngine8Candidates.h"

#include <gtest/gtest.h>

using namespace panel::engine;
using namespace panel::engine::engine8;
using panel::engine::engine1::Shadow;
namespace shadowflag = panel::engine::engine1::shadowflag;

TEST(Engine8Candidates, PieceCounters)
{
    struct Case {
        const char* what;
        uint8_t flags, useCount;
        PieceRule rule;
        uint8_t own, view;
    };
    // The own counter rises only for a shadow that is not weak, is used once and comes under Both.
    // The view counter rises for ordinary shadows even when weak or shared, but not for edges.
    const Case cases[] = {
        {"ordinary, used once", 0x01, 1, PieceRule::Both, 1, 1},
        {"ordinary, last of two pieces", 0x01, 1, PieceRule::ViewOnly, 0, 1},
        {"weak ordinary", shadowflag::kWeak | 0x01, 1, PieceRule::Both, 0, 1},
        {"shared ordinary", 0x01, 2, PieceRule::Both, 0, 1},
        {"start edge", shadowflag::kStartEdge, 1, PieceRule::Both, 1, 0},
        {"end edge", shadowflag::kEndEdge, 1, PieceRule::Both, 1, 0},
    };
    for (const Case& k : cases) {
        Shadow s{};
        s.flags = k.flags;
        s.useCount = k.useCount;
        // Starting view at 2 shows that the call adds to the counter instead of setting it.
        uint8_t own = 0, view = 2;
        RaiseForPiece(s, k.rule, own, view);
        EXPECT_EQ(own, k.own) << k.what;
        EXPECT_EQ(view, 2 + k.view) << k.what;
    }
}

#include "EngineRig.h"
#include "HostPackedConfig.h"
#include "ScanPatternBuilder.h"
#include "TouchEngine1Regions.h"
#include "TouchEngine8.h"

namespace {

// An engine of type 1 or 8 set up on the simulator's pattern, with one
// touch in State 3 predicted at (x, y).
struct NearRig {
    beamsim::BuiltPattern pattern;
    std::vector<uint8_t> config = DefaultPackedConfig('X');
    // 64-bit elements keep the 46080-byte work buffer aligned for the state placed in it.
    std::vector<uint64_t> work = std::vector<uint64_t>(46080 / 8);
    EngineContext c;
    engine1::TouchEngine1State* st = nullptr;

    explicit NearRig(uint8_t type) : pattern(beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Typical(type)).Build())
    {
        c = beamsim::EngineContextFor(pattern.bytes, config);
        uint8_t* buffer = reinterpret_cast<uint8_t*>(work.data());
        const uint8_t r = type == 8 ? engine8::TouchEngine8::Init(c, buffer, 46080)
                                    : engine1::TouchEngine1::Init(c, buffer, 46080);
        EXPECT_EQ(r, 0);
        st = static_cast<engine1::TouchEngine1State*>(c.state);  // type 8: its first member
    }
    void AddTouch(int x, int y)
    {
        // Records are linked by arena offset, and offset 0 means that none was left.
        const uint32_t off = st->arena->Take(kKeptRecords);
        ASSERT_NE(off, 0u);
        auto* t = reinterpret_cast<engine1::TouchTrack*>(st->arena->base() + off);
        *t = engine1::TouchTrack{};
        t->state = 3;
        t->predX = int16_t(x);
        t->predY = int16_t(y);
        t->next = st->touches;
        st->touches = Ref<engine1::TouchTrack>(off);
    }
};

} // namespace

TEST(Engine8Candidates, NearTouchReachesFivePitchesWhereTypeOneReachesThree)
{
    struct Case {
        int pitches;  // |dx| + |dy| from the box centre, in pitches
        bool type1, type8;
    };
    // The sum of both axes counts, not the straight line: 4 pitches means 2 along each axis, about
    // 2.8 directly, yet type 1 must refuse it.
    const Case cases[] = {{2, true, true}, {4, false, true}, {6, false, false}};
    for (const Case& k : cases)
        for (uint8_t type : {uint8_t(1), uint8_t(8)}) {
            // A fresh rig per case keeps touches of earlier cases out of the list.
            NearRig r(type);
            const int a = r.st->pitch;
            const Polygon box{int16_t(-a), int16_t(-a), int16_t(a), int16_t(a), {}};
            // Half the distance along each axis.
            r.AddTouch(k.pitches * a / 2, k.pitches * a / 2);
            EXPECT_EQ(engine1::TouchNearBoxCentre(box, *r.st), type == 8 ? k.type8 : k.type1)
                << "type " << int(type) << ", " << k.pitches << " pitches";
        }
}
