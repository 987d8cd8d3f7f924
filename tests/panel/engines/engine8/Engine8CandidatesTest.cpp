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
        uint8_t own = 0, view = 2;
        RaiseForPiece(s, k.rule, own, view);
        EXPECT_EQ(own, k.own) << k.what;
        EXPECT_EQ(view, 2 + k.view) << k.what;
    }
}
