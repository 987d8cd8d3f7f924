// The host's node ring, addresses and beams against hand-computed values.
#include <gtest/gtest.h>

#include "ScanPattern.h"
#include "TouchEngineHostBase.h"

#include <vector>

using namespace panel::engine;

namespace {

struct Desc {
    uint8_t type = 1;
    uint16_t a = 4, b = 3, offset = 0, firstHalf = 0;
    std::vector<std::array<uint8_t, 3>> groups; // board, address offset, count
    uint16_t xOffStart = 0, xEdgeStart = 0;
    uint32_t option = 0;
};

std::vector<uint8_t> Section1(const Desc& d)
{
    std::vector<uint8_t> s(85 + 3 * d.groups.size(), 0);
    bytes::PutU32(&s[9], d.option);
    s[13] = d.type;
    bytes::PutU16(&s[15], d.offset);
    bytes::PutU16(&s[17], d.firstHalf);
    bytes::PutU16(&s[19], d.a);
    bytes::PutU16(&s[21], d.b);
    s[29] = 1; s[30] = 2; // X and Y gain byte 0
    s[38] = 40;           // node width
    bytes::PutU16(&s[40], d.xOffStart);
    bytes::PutU16(&s[48], d.xEdgeStart);
    s[84] = uint8_t(d.groups.size());
    for (size_t g = 0; g < d.groups.size(); ++g)
        for (int k = 0; k < 3; ++k)
            s[85 + 3 * g + k] = d.groups[g][k];
    return s;
}

bool BuildRing(TouchEngineHostBase& m, const Desc& d)
{
    const std::vector<uint8_t> s = Section1(d);
    return m.ParseDescription({s.data(), s.size()}) && m.BuildNodeRing() && m.BuildGeometry() && m.PlaceNodes();
}

std::vector<uint32_t> RingFrom(const TouchEngineHostBase& m)
{
    std::vector<uint32_t> order;
    uint32_t n = m.RingStart();
    do {
        order.push_back(n);
        n = m.Nodes()[n].next;
    } while (n != m.RingStart() && order.size() <= m.Nodes().size());
    return order;
}

TEST(HostRing, SidesRingOrderPartnersAndFirstHalf)
{
    struct Case {
        const char* what;
        Desc desc;
        std::vector<uint32_t> ring;      // node indices from the ring start
        uint16_t firstHalf;
        std::vector<std::pair<uint32_t, uint32_t>> partners;
    };
    const Case cases[] = {
        {"two sides", {1, 4, 3, 0, 0, {{0, 0, 4}, {1, 0, 4}}}, {0, 1, 2, 3, 7, 6, 5, 4}, 4, {{0, 4}, {3, 7}, {5, 1}}},
        {"three sides", {1, 4, 3, 0, 0, {{0, 0, 3}, {1, 0, 4}, {2, 0, 4}}}, {2, 1, 0, 3, 4, 5, 6, 10, 9, 8, 7}, 7,
         {{0, 6}, {2, 6}, {3, 7}, {10, 6}}},
        // Ring start inside side 2: the groups start there and side 2's
        // leading part comes last.
        {"three sides, start on side 2", {1, 4, 3, 8, 0, {{0, 0, 3}, {1, 0, 3}, {2, 0, 4}, {3, 0, 1}}},
         {9, 8, 7, 2, 1, 0, 3, 4, 5, 6, 10}, 10, {{9, 5}}},
        {"four sides", {1, 4, 3, 0, 0, {{0, 0, 3}, {1, 0, 4}, {2, 0, 3}, {3, 0, 4}}},
         {2, 1, 0, 6, 7, 8, 9, 3, 4, 5, 13, 12, 11, 10}, 7, {{0, 3}, {5, 2}, {6, 10}, {13, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TouchEngineHostBase m;
        ASSERT_TRUE(BuildRing(m, c.desc));
        EXPECT_EQ(RingFrom(m), c.ring);
        EXPECT_EQ(m.FirstHalfCount(), c.firstHalf);
        for (auto [n, p] : c.partners)
            EXPECT_EQ(m.Nodes()[n].partner, p) << "node " << n;
        for (const SensorNode& n : m.Nodes())
            EXPECT_EQ(m.Nodes()[n.next].prev, n.index);
    }
}

TEST(HostRing, GroupLayoutRules)
{
    struct Case {
        const char* what;
        Desc desc;
        bool ok;
    };
    const Case cases[] = {
        {"group list ends at a zero count", {1, 8, 3, 0, 0, {{0, 0, 8}, {1, 0, 8}, {2, 0, 0}, {3, 0, 5}}}, true},
        {"group crosses a corner", {1, 8, 3, 0, 0, {{0, 0, 6}, {1, 0, 10}}}, false},
        {"groups from an offset fill side 1 last", {1, 8, 3, 3, 0, {{0, 0, 5}, {1, 0, 8}, {2, 0, 3}}}, true},
        {"leading part of the start side crossed", {1, 8, 3, 3, 0, {{0, 0, 5}, {1, 0, 7}, {2, 0, 4}}}, false},
        {"node sum 2A + B + 1", {1, 4, 3, 0, 0, {{0, 0, 3}, {1, 0, 4}, {2, 0, 4}, {3, 0, 1}}}, false},
        {"B = 0", {1, 4, 0, 0, 0, {{0, 0, 4}, {1, 0, 4}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TouchEngineHostBase m;
        const std::vector<uint8_t> s = Section1(c.desc);
        EXPECT_EQ(m.ParseDescription({s.data(), s.size()}), c.ok);
    }
}

TEST(HostRing, GroupNumbersHalvesAndSideFlags)
{
    // Four sides, one group per side, first half = sides 3 and 1.
    Desc d{1, 4, 3, 0, 0, {{10, 0, 3}, {11, 8, 4}, {12, 0, 3}, {13, 16, 4}}};
    d.xOffStart = 1;
    d.xEdgeStart = 2;
    TouchEngineHostBase m;
    ASSERT_TRUE(BuildRing(m, d));
    const auto& n = m.Nodes();
    // Node 6 is side 1 position 0, the first node of group 1 (first half).
    EXPECT_EQ(n[6].flags, nodeflag::kSide1 | nodeflag::kOff | nodeflag::kEdge);
    EXPECT_EQ(n[6].groupNumber, 1);
    EXPECT_EQ(n[6].board, 11);
    EXPECT_EQ(n[6].chip, 1);   // v = 8 + 0
    EXPECT_EQ(n[6].channel, 0);
    EXPECT_EQ(n[7].flags, nodeflag::kSide1 | nodeflag::kEdge);
    // Node 13 is side 2 position 3: second half, group 1 of that half,
    // reverse numbering: first node walked gets v = 16 + 4 - 0 - 1.
    EXPECT_EQ(n[13].flags, nodeflag::kSide2 | nodeflag::kRole1 | nodeflag::kSecondHalf);
    EXPECT_EQ(n[13].groupNumber, 1);
    EXPECT_EQ(n[13].chip, 2);
    EXPECT_EQ(n[13].channel, 3);
    EXPECT_EQ(n[3].groupNumber, 0); // side 4, first group of the second half
    EXPECT_TRUE(n[3].flags & nodeflag::kSide4);
    // Positions: step f = 64 (small frame), X start -(4 * 64) / 2.
    EXPECT_EQ(int16_t(n[6].position), -128);
    EXPECT_EQ(int16_t(n[9].position), 64);
    EXPECT_EQ(int16_t(n[0].position), -96);
}

TEST(HostRing, DensitySwitchesOffEveryOtherNode)
{
    // Option word bits 1-2 = 1: odd positions 3 .. A - 4 of both X sides.
    Desc d{1, 12, 3, 0, 0, {{0, 0, 12}, {1, 0, 12}}};
    d.option = 1 << 1;
    TouchEngineHostBase m;
    ASSERT_TRUE(BuildRing(m, d));
    for (int side : {1, 2}) {
        std::vector<int> off;
        for (uint32_t k = 0; k < 12; ++k)
            if (m.Nodes()[m.SideFirst(side) + k].flags & nodeflag::kOff)
                off.push_back(int(k));
        EXPECT_EQ(off, (std::vector<int>{3, 5, 7})) << "side " << side;
    }
    d.type = 3; // not for types 3, 4, 5 and 9
    TouchEngineHostBase m3;
    ASSERT_TRUE(BuildRing(m3, d));
    for (const SensorNode& n : m3.Nodes())
        EXPECT_FALSE(n.flags & nodeflag::kOff);
}

TEST(HostRing, Type6ThinsCloseRole0Nodes)
{
    // Two sides of 39, three kind-0 groups of 13 each: reverse numbering puts
    // role-0 nodes (e = 12 and e = 0) at side positions 0, 12, 13, 25, 26, 38
    // on both sides; even e between them have no address and are off.
    // Side 1 scans from 38 down: 38 -> 26 (12 apart, kept); 25 is 1 from 26,
    // the next one (13) is 12 away and 24, 26 are on: 25 goes off; the scan
    // resumes after 13: 12 and 0 are far enough. Side 2 scans from 0 up and
    // switches 13 off the same way.
    Desc d{6, 39, 3, 0, 0, {}};
    for (int g = 0; g < 6; ++g)
        d.groups.push_back({0x00, 0, 13});
    TouchEngineHostBase m;
    ASSERT_TRUE(BuildRing(m, d));
    for (int side : {1, 2}) {
        std::vector<int> role0On, role0Off;
        for (uint32_t k = 0; k < 39; ++k) {
            const SensorNode& n = m.Nodes()[m.SideFirst(side) + k];
            if (n.flags & nodeflag::kRole1)
                continue;
            ((n.flags & nodeflag::kOff) ? role0Off : role0On).push_back(int(k));
        }
        SCOPED_TRACE(side);
        EXPECT_EQ(role0Off, (std::vector<int>{side == 1 ? 25 : 13}));
        EXPECT_EQ(role0On, (side == 1 ? std::vector<int>{0, 12, 13, 26, 38} : std::vector<int>{0, 12, 25, 26, 38}));
    }
}

struct AddressCase {
    uint8_t type;
    uint16_t a, b;
    uint8_t board, offset, index, count;
    bool second;
    bool role1;
    int chip, channel; // -1: no address
};

TEST(HostAddress, BoundariesOfTheAddressTables)
{
    const AddressCase cases[] = {
        // Types 1, 2, 7: first half forward, second half reverse.
        {1, 0, 0, 0, 8, 3, 16, false, false, 1, 3},
        {7, 0, 0, 0, 8, 3, 16, true, true, 2, 4},
        // Type 8: role 0 in sixes.
        {8, 0, 0, 0, 8, 3, 16, false, false, 1, 5},
        {8, 0, 0, 0, 8, 3, 16, true, true, 2, 4},
        // Types 3 and 5.
        {3, 0, 0, 0, 0, 0, 64, false, false, 0, 0},
        {3, 0, 0, 0, 0, 1, 64, false, true, 0, 1},
        {5, 0, 0, 0, 0, 7, 64, false, true, 0, 64},
        {5, 0, 0, 0, 0, 8, 64, false, false, 0, 1},
        {5, 0, 0, 0, 60, 3, 64, false, true, 7, 64},
        {5, 0, 0, 0, 60, 4, 64, false, false, 0, 8},
        // Type 9 by frame size and board.
        {9, 33, 27, 0, 0, 0, 36, false, false, 0, 4},
        {9, 33, 27, 0, 0, 1, 36, false, true, 0, 0},
        {9, 33, 27, 0, 0, 17, 36, false, true, 1, 7},
        {9, 36, 30, 3, 0, 9, 36, false, false, 1, 1},
        {9, 33, 27, 3, 0, 10, 36, false, true, 13, 0},
        {9, 44, 27, 1, 0, 0, 36, false, false, 0, 7},
        {9, 44, 27, 1, 0, 9, 36, false, false, 1, 4},
        {9, 45, 26, 1, 0, 1, 36, false, true, 3, 0},
        {9, 39, 25, 3, 0, 0, 36, false, false, 0, 3},
        {9, 44, 27, 3, 0, 18, 36, false, false, 1, 1},
        {9, 44, 27, 3, 0, 19, 36, false, true, 13, 0},
        {9, 32, 18, 1, 0, 1, 36, false, true, 2, 0},
        {9, 32, 18, 3, 0, 11, 36, false, true, 11, 1},
        {9, 40, 20, 0, 0, 0, 36, false, false, 4, 0},
        {9, 40, 20, 0, 0, 1, 36, false, true, 16, 0},
        {9, 40, 20, 1, 0, 0, 36, false, false, 4, 4},
        {9, 40, 20, 1, 0, 9, 36, false, false, 5, 0},
        {9, 40, 20, 1, 0, 1, 36, false, true, 20, 0},
        {9, 40, 20, 1, 0, 10, 36, false, true, 0, 0},
        {9, 40, 20, 2, 0, 10, 36, false, true, 25, 0},
        {9, 40, 20, 7, 0, 0, 36, false, false, 2, 4},
        {9, 40, 20, 3, 0, 1, 36, false, true, 28, 0},
        {9, 40, 20, 3, 0, 9, 36, false, false, 3, 0},
        {9, 40, 20, 3, 0, 10, 36, false, true, 8, 0},
        // Types 4 and 6: e = offset when count is 1; kind in the board's high nibble.
        {4, 0, 0, 0x00, 0, 0, 1, false, false, 0, 0},
        {4, 0, 0, 0x00, 12, 0, 1, false, false, 0, 1},
        {4, 0, 0, 0x00, 11, 0, 1, false, true, 0, 5},
        {4, 0, 0, 0x00, 23, 0, 1, false, true, 1, 3},
        {4, 0, 0, 0x00, 2, 0, 1, false, true, -1, -1},
        {6, 0, 0, 0x00, 95, 0, 1, true, true, 5, 7},
        {4, 0, 0, 0x10, 2, 0, 1, false, true, 6, 0},
        {4, 0, 0, 0x10, 65, 0, 1, false, false, 0, 5},
        {4, 0, 0, 0x10, 14, 0, 1, false, false, 0, 1},
        {4, 0, 0, 0x10, 15, 0, 1, false, true, 0, 7},
        {4, 0, 0, 0x10, 6, 0, 1, false, true, -1, -1},
        {4, 0, 0, 0x80, 84, 0, 1, false, true, -1, -1},
        {4, 0, 0, 0xC0, 88, 0, 1, false, true, -1, -1},
        {4, 0, 0, 0xD0, 27, 0, 1, false, false, 0, 2},
        {6, 0, 0, 0xE0, 0, 0, 1, false, false, 0, 0},
        {6, 0, 0, 0xE0, 5, 0, 1, false, true, 0, 4},
        {6, 0, 0, 0xE0, 7, 0, 1, false, true, 0, 5},
        {6, 0, 0, 0xE0, 16, 0, 1, false, true, -1, -1},
        {6, 0, 0, 0xE0, 17, 0, 1, false, false, 0, 1},
        {6, 0, 0, 0xE0, 19, 0, 1, false, true, 1, 2},
        {6, 0, 0, 0xE0, 81, 0, 1, false, false, 0, 5},
        {6, 0, 0, 0xE0, 89, 0, 1, false, true, 5, 1},
        {6, 0, 0, 0xE0, 91, 0, 1, false, true, 5, 2},
        {6, 0, 0, 0xE0, 92, 0, 1, false, true, 5, 3},
        {6, 0, 0, 0xE0, 97, 0, 1, false, false, 0, 6},
        {6, 0, 0, 0xE0, 99, 0, 1, false, true, 5, 6},
        {6, 0, 0, 0xE0, 100, 0, 1, false, true, -1, -1},
        {6, 0, 0, 0xE0, 104, 0, 1, false, true, 6, 2},
        {6, 0, 0, 0xE0, 107, 0, 1, false, true, -1, -1},
        {6, 0, 0, 0xE0, 108, 0, 1, false, true, 6, 4},
        {6, 0, 0, 0xE0, 109, 0, 1, false, true, 6, 5},
        {6, 0, 0, 0xE0, 113, 0, 1, false, true, 7, 0},
        {6, 0, 0, 0xE0, 114, 0, 1, false, false, 0, 7},
        {6, 0, 0, 0xE0, 115, 0, 1, false, true, 7, 1},
        {4, 0, 0, 0xF0, 0, 0, 1, false, false, 14, 0},
        {4, 0, 0, 0xF0, 112, 0, 1, false, false, 14, 4},
        {4, 0, 0, 0xF0, 130, 0, 1, false, true, -1, -1},
        {4, 0, 0, 0xF0, 131, 0, 1, false, true, 8, 3},
        {4, 0, 0, 0xF0, 132, 0, 1, false, true, 8, 4},
        {4, 0, 0, 0xF0, 135, 0, 1, false, false, 14, 5},
        {4, 0, 0, 0xF0, 136, 0, 1, false, true, 8, 7},
        {4, 0, 0, 0xF0, 137, 0, 1, false, true, -1, -1},
        {4, 0, 0, 0xF0, 142, 0, 1, false, true, 9, 4},
        {4, 0, 0, 0xF0, 144, 0, 1, false, true, 9, 5},
        {4, 0, 0, 0xF0, 146, 0, 1, false, true, 9, 6},
        {4, 0, 0, 0xF0, 151, 0, 1, false, true, 10, 3},
        {4, 0, 0, 0xF0, 153, 0, 1, false, true, 10, 4},
        {4, 0, 0, 0xF0, 162, 0, 1, false, false, 14, 6},
        {4, 0, 0, 0xF0, 183, 0, 1, false, true, 12, 3},
        {4, 0, 0, 0xF0, 184, 0, 1, false, true, -1, -1},
        {4, 0, 0, 0xF0, 185, 0, 1, false, true, 12, 4},
        {4, 0, 0, 0xF0, 188, 0, 1, false, false, 14, 7},
        {4, 0, 0, 0xF0, 189, 0, 1, false, true, 12, 7},
        {4, 0, 0, 0xF0, 190, 0, 1, false, true, -1, -1},
        {4, 0, 0, 0xF0, 255, 0, 1, false, true, -1, -1},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << " board 0x" << std::hex << int(c.board) << std::dec
                                          << " offset " << int(c.offset) << " index " << int(c.index));
        const NodeAddress adr = ComputeNodeAddress(c.type, c.a, c.b, c.board, c.offset, c.index, c.count, c.second);
        EXPECT_EQ(adr.role1, c.role1);
        EXPECT_EQ(adr.none, c.chip < 0);
        if (c.chip >= 0) {
            EXPECT_EQ(adr.chip, c.chip);
            EXPECT_EQ(adr.channel, c.channel);
        }
    }
}

TEST(HostBeams, StartNodeBySidesAndRoles)
{
    // Type 5 gives every side role-0 nodes (the first node of each group) and
    // role-1 nodes, so every pair of sides can be tried through AddBeam.
    Desc d{5, 8, 6, 0, 0, {{0, 0, 6}, {1, 0, 8}, {2, 0, 6}, {3, 0, 8}}};
    // R1 side (row) x R0 side (column): true when the role-1 node starts.
    const bool expected[4][4] = {
        {true, true, true, true},
        {false, true, false, false},
        {false, true, false, false},
        {false, true, true, true},
    };
    for (int r1Side = 1; r1Side <= 4; ++r1Side)
        for (int r0Side = 1; r0Side <= 4; ++r0Side) {
            SCOPED_TRACE(::testing::Message() << "R1 side " << r1Side << ", R0 side " << r0Side);
            TouchEngineHostBase m;
            ASSERT_TRUE(BuildRing(m, d));
            uint32_t r1 = kNone, r0 = kNone;
            for (const SensorNode& n : m.Nodes()) {
                if (n.Side() == r1Side && (n.flags & nodeflag::kRole1) && r1 == kNone && n.groupIndex == 3)
                    r1 = n.index;
                if (n.Side() == r0Side && !(n.flags & nodeflag::kRole1) && r0 == kNone)
                    r0 = n.index;
            }
            ASSERT_NE(r1, kNone);
            ASSERT_NE(r0, kNone);
            const uint32_t beam = m.AddBeam(r0, r1);
            ASSERT_NE(beam, kNone);
            EXPECT_EQ(m.Beams()[beam].start, expected[r1Side - 1][r0Side - 1] ? r1 : r0);
        }
    // Type 8 turns the diagonal around.
    EXPECT_FALSE(Role1NodeStarts(8, 1, 1));
    EXPECT_FALSE(Role1NodeStarts(8, 2, 2));
    EXPECT_TRUE(Role1NodeStarts(8, 3, 3));
    EXPECT_FALSE(Role1NodeStarts(8, 4, 4));
    EXPECT_TRUE(Role1NodeStarts(8, 1, 2));
}

TEST(HostBeams, RefusedBeamsAndRingDistance)
{
    Desc d{1, 4, 3, 0, 0, {{0, 0, 3}, {1, 0, 4}, {2, 0, 3}, {3, 0, 4}}};
    d.xEdgeStart = 1;
    TouchEngineHostBase m;
    ASSERT_TRUE(BuildRing(m, d));
    // Ring: 2 1 0 | 6 7 8 9 | 3 4 5 | 13 12 11 10. Side 1 = 6..9 (role 0),
    // side 2 = 10..13 (role 1); nodes 6 and 10 are edge nodes.
    EXPECT_EQ(m.AddBeam(6, 10), kNone) << "two edge nodes";
    EXPECT_EQ(m.AddBeam(7, 8), kNone) << "two role-0 nodes";
    EXPECT_EQ(m.AddBeam(11, 12), kNone) << "two role-1 nodes";
    const uint32_t straight = m.AddBeam(7, 11);
    const uint32_t back = m.AddBeam(7, 12);   // end one step behind the partner
    const uint32_t ahead = m.AddBeam(8, 11);  // end one step past it
    ASSERT_NE(straight, kNone);
    EXPECT_EQ(m.Beams()[straight].ringDistance, 0);
    EXPECT_EQ(m.Beams()[back].ringDistance, -1);
    EXPECT_EQ(m.Beams()[ahead].ringDistance, 1);
    EXPECT_EQ(m.Beams()[straight].start, 7); // R1 on side 2, R0 on side 1: R0 starts
    // Node 7 keeps its beams by |distance|: the straight one first.
    EXPECT_EQ(m.Nodes()[7].links, (std::vector<uint32_t>{straight, back}));
    // Node 11: |0| then |+1|.
    EXPECT_EQ(m.Nodes()[11].links, (std::vector<uint32_t>{straight, ahead}));
    // Gain bytes: the role-1 node's side decides by default, the role-0
    // node's with option bit 0 (X gain byte 0 is 1, Y gain byte 0 is 2).
    EXPECT_EQ(m.Beams()[straight].gain[0], 1);
    const uint32_t mixed = m.AddBeam(8, 4); // R0 on side 1, R1 on side 4
    EXPECT_EQ(m.Beams()[mixed].gain[0], 2);
    EXPECT_EQ(m.Geometry().beamCount, 4);
    d.option = 1;
    TouchEngineHostBase m2;
    ASSERT_TRUE(BuildRing(m2, d));
    EXPECT_EQ(m2.Beams()[m2.AddBeam(8, 4)].gain[0], 1);
}

TEST(HostGeometry, ExtentsTouchAreaAndZones)
{
    // A = 100, B = 60, W = 40, G = 10, margins 0: LX = 100 * 50 - 10 = 4990,
    // e = 436906 / 4990 = 87 -> f = 64, g' = 16, step 80;
    // X extent 100 * 80 - 16 = 7984, X start -3992; Y extent 4784, Y start -2392.
    std::vector<uint8_t> s(88, 0);
    s[13] = 1;
    bytes::PutU16(&s[19], 100);
    bytes::PutU16(&s[21], 60);
    s[38] = 40;
    s[39] = 10;
    bytes::PutU16(&s[40], 2);   // X off at start
    bytes::PutU16(&s[48], 3);   // X edge at start
    bytes::PutU16(&s[80], 40);  // margin before X: 40 * 64 / 40 = 64
    s[84] = 1;
    s[85 + 2] = 0; // no groups: the ring check fails, the geometry needs none
    TouchEngineHostBase m;
    EXPECT_FALSE(m.ParseDescription({s.data(), s.size()}));
    ASSERT_TRUE(m.HasDescription());
    ASSERT_TRUE(m.BuildGeometry());
    const SensorGeometry& g = m.Geometry();
    EXPECT_EQ(g.nodeWidth, 64);
    EXPECT_EQ(g.nodeGap, 16);
    EXPECT_EQ(g.xStart, -3992);
    EXPECT_EQ(g.xEnd, 3992);
    EXPECT_EQ(g.yStart, -2392);
    EXPECT_EQ(g.xOuterStart, -3992 - 64);
    EXPECT_EQ(g.touchX, -3992 + 3 * 80);
    EXPECT_EQ(g.touchWidth, 3992 - (-3992 + 240));
    EXPECT_EQ(g.touchWidthDevice, g.touchWidth * 40 / 64);
    // 28 cells over 7744 x 4784: rows grow while a row is at least as high
    // as a column is wide: 1x28, 2x14, 3x9, 4x7, then 5x5.
    EXPECT_EQ(g.zoneColumns, 5);
    EXPECT_EQ(g.zoneRows, 5);
}

} // namespace
