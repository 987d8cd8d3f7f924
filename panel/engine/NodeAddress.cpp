// Node addresses by device type and the start-node rule of a beam.
#include "SensorModel.h"

namespace panel::engine {

namespace {

NodeAddress Role0(int chip, int channel) { return {false, false, uint8_t(chip), uint8_t(channel)}; }
NodeAddress Role1(int chip, int channel) { return {true, false, uint8_t(chip), uint8_t(channel)}; }
// Splits a running role-1 number into eight channels per chip: 47 becomes chip 5, channel 7.
NodeAddress Role1H(int h) { return Role1(h / 8, h % 8); }
NodeAddress Role1Off() { return {true, true, 0xFF, 0xFF}; }

// Each run of nine indices is one role-0 node followed by eight role-1 nodes on channels 0 to 7 of
// a single chip. The pair (a, b) selects the chip layout and board the column, with boards from 3
// up sharing the last one. For a = 32, b = 18, board 1, index 20 gives q = 2, r = 2 and so role 1,
// chip 4, channel 1, while index 18 gives role 0, chip 1, channel 6.
NodeAddress Type9Address(uint16_t a, uint16_t b, uint8_t board, uint8_t indexInGroup)
{
    const int q = indexInGroup / 9, r = indexInGroup % 9;
    const bool r0 = r == 0;
    const int h = r - 1;
    const int col = board >= 3 ? 3 : board;
    auto pick = [&](int r0chip, int r0ch, int r1chip) { return r0 ? Role0(r0chip, r0ch) : Role1(r1chip, h); };
    const bool rowA = (a == 33 && b == 27) || (a == 36 && b == 30);
    const bool rowB = (a == 45 && b == 26) || (a == 44 && b == 27) || (a == 39 && b == 25);
    const bool rowC = a == 32 && b == 18;
    if (rowA || rowB || rowC) {
        switch (col) {
        case 0: return pick(0, q + 4, q);
        case 1:
            // In this layout the column's first role-0 node still sits on chip 0; the later ones
            // move to chip 1, starting at channel 4.
            if (rowB)
                return q == 0 ? pick(0, 7, q + 3) : pick(1, q + 3, q + 3);
            return pick(1, q + 4, rowC ? q + 2 : q + 4);
        case 2: return pick(0, q, q + 8);
        default:
            if (rowB)
                return q == 0 ? pick(0, 3, q + 11) : pick(1, q - 1, q + 11);
            return pick(1, q, rowC ? q + 10 : q + 12);
        }
    }
    switch (col) {
    case 0: return pick(4, q, q | 16);
    // The first group continues column 0 as if q were 4 there (4 | 16 = 20); later groups start
    // again at chip 0 without the 16. Columns 2 and 3 are paired the same way, with 28 = (4 + 8) |
    // 16.
    case 1: return q == 0 ? pick(4, 4, 20) : pick(5, q - 1, q - 1);
    case 2: return pick(2, q, (q + 8) | 16);
    default: return q == 0 ? pick(2, 4, 28) : pick(3, q - 1, q + 7);
    }
}

// Special values of kinds 1..13, checked before the period-14 rule.
struct Special {
    uint8_t e;
    char what; // 'a' role-1 address, 'z' role-0 address, 'o' role 1 without address
    uint8_t chip, channel;
};

// The kind indexes the table unchecked, so it must be 0 to 13; Type46Address sends 14 and 15
// elsewhere first. Kind 0 has no special values.
const std::vector<Special>& KindSpecials(int kind)
{
    static const std::vector<Special> table[14] = {
        {},
        {{2, 'a', 6, 0}, {4, 'a', 6, 1}, {62, 'a', 6, 2}, {64, 'a', 6, 3}, {66, 'a', 6, 4}, {65, 'z', 0, 5}},
        {{2, 'a', 6, 0}, {4, 'a', 6, 1}, {86, 'a', 6, 2}, {88, 'z', 0, 7}},
        {{2, 'a', 6, 0}, {4, 'a', 6, 1}, {86, 'a', 6, 4}, {88, 'z', 0, 7}},
        {{2, 'a', 6, 0}, {4, 'a', 6, 1}, {62, 'a', 6, 2}, {66, 'a', 6, 3}, {64, 'z', 0, 5}},
        {{2, 'a', 6, 0}, {4, 'a', 6, 1}, {48, 'a', 6, 2}, {50, 'a', 6, 3}, {52, 'a', 6, 4}, {51, 'z', 0, 4}},
        {{2, 'a', 6, 0}, {4, 'a', 6, 1}, {50, 'a', 6, 2}, {52, 'a', 6, 3}, {54, 'a', 6, 4}, {53, 'z', 0, 4}},
        {{2, 'a', 6, 0}, {4, 'a', 6, 1}, {40, 'a', 6, 2}, {44, 'a', 6, 3}, {42, 'z', 0, 3}},
        {{84, 'o', 0, 0}, {2, 'a', 6, 0}, {4, 'a', 6, 1}, {86, 'a', 6, 2}, {88, 'z', 0, 7}},
        {{2, 'a', 6, 0}, {4, 'a', 6, 1}, {38, 'a', 6, 2}, {40, 'a', 6, 3}, {42, 'a', 6, 4}, {41, 'z', 0, 3}},
        {{2, 'a', 6, 0}, {4, 'a', 6, 1}, {26, 'a', 6, 2}},
        {{2, 'a', 6, 0}, {4, 'a', 6, 1}, {64, 'a', 6, 2}, {66, 'a', 6, 3}, {68, 'z', 0, 5}},
        {{2, 'a', 6, 0}, {4, 'a', 6, 1}, {86, 'a', 6, 2}, {88, 'o', 0, 0}},
        {{2, 'a', 6, 0}, {4, 'a', 6, 1}, {26, 'a', 6, 2}, {28, 'a', 6, 3}, {27, 'z', 0, 2}},
    };
    return table[kind];
}

// Role-1 numbers run without a gap from 0 at e = 1 to 57 at e = 115, whichever branch yields them,
// so moving one range means shifting all later ones. Role-0 nodes take channels 0 to 7 in order of
// e.
NodeAddress Kind14Address(int e)
{
    if (e == 0) return Role0(0, 0);
    if (e == 97) return Role0(0, 6);
    if (e == 114) return Role0(0, 7);
    // Matches 17, 33, 49, 65 and 81 for channels 1 to 5. It has to come before the 17 to 91 range,
    // which would give these values role-1 numbers.
    if (e >= 17 && e <= 91 && (e - 17) % 16 == 0) return Role0(0, (e - 17) / 16 + 1);
    if (e >= 1 && e <= 5) return Role1(0, e - 1);
    if (e >= 6 && e <= 16) return (e - 6) % 2 ? Role1H((e - 6) / 2 + 5) : Role1Off();
    if (e >= 17 && e <= 91) {
        const int t = e - 17;
        // Every 16 values hold seven role-1 nodes, because the eighth even offset is a role-0
        // node: t = 14 gives 16, t = 16 is role 0 and t = 18 gives 17.
        return t % 2 == 0 ? Role1H((t / 2) % 8 + 7 * (t / 16) + 9) : Role1Off();
    }
    if (e == 92) return Role1(5, 3);
    if (e >= 93 && e <= 96) return e % 2 ? Role1H((e - 93) / 2 + 44) : Role1Off();
    if (e >= 98 && e <= 101) return e % 2 ? Role1H((e - 99) / 2 + 46) : Role1Off();
    if (e >= 102 && e <= 104) return Role1H(e - 54);
    if (e == 105 || e == 107 || e == 110) return Role1Off();
    if (e == 106 || e == 108) return Role1H((e - 106) / 2 + 51);
    if (e == 109) return Role1(6, 5);
    if (e >= 111 && e <= 113) return Role1H(e - 57);
    return Role1H(e - 58); // 115 and above
}

// As in Kind14Address the role-1 numbers are continuous, here 0 at e = 1 to 103 at e = 189. The
// open-ended comparisons rely on the returns above them, so the order of the tests matters.
NodeAddress Kind15Address(int e)
{
    if (e <= 131) {
        // Also catches e = 0, which the next test would turn into channel -1.
        if (e % 28 == 0) return Role0(14, e / 28);
        if (e <= 5) return Role1(0, e - 1);
        return (e - 6) % 2 ? Role1H((e - 6) / 2 + 5) : Role1Off();
    }
    if (e <= 134) return Role1(8, e - 128);
    if (e == 135) return Role0(14, 5);
    if (e == 136) return Role1(8, 7);
    if (e == 137 || e == 143 || e == 145) return Role1Off();
    if (e <= 142) return Role1(9, e - 138);
    if (e == 144) return Role1(9, 5);
    if (e >= 146 && e <= 151) return Role1H(e - 68);
    // Has to precede the range below, where the even value 162 would get no address.
    if (e == 162) return Role0(14, 6);
    if (e >= 152 && e <= 184) return e % 2 ? Role1H((e - 152) / 2 + 84) : Role1Off();
    if (e >= 185 && e <= 187) return Role1(12, e - 181);
    if (e == 188) return Role0(14, 7);
    if (e == 189) return Role1(12, 7);
    return Role1Off();
}

NodeAddress Type46Address(uint8_t boardByte, int e)
{
    const int kind = boardByte >> 4;
    if (kind == 14) return Kind14Address(e);
    if (kind == 15) return Kind15Address(e);
    for (const Special& s : KindSpecials(kind)) {
        if (s.e != e) continue;
        if (s.what == 'a') return Role1(s.chip, s.channel);
        if (s.what == 'z') return Role0(s.chip, s.channel);
        return Role1Off();
    }
    // Within a period, remainder 0 is a role-0 node, odd remainders are role-1 nodes and even ones
    // have no address. For kind 1, e = 31 leaves m = 3 in period 2, so h = 7 * 2 + 1 = 15, which
    // is chip 1, channel 7.
    const int period = kind == 0 ? 12 : 14, half = period / 2;
    const int m = e % period;
    if (m == 0) return Role0(0, e / period);
    if (m % 2) return Role1H(half * (e / period) + m / 2);
    return Role1Off();
}

} // namespace

NodeAddress ComputeNodeAddress(uint8_t deviceType, uint16_t a, uint16_t b, uint8_t boardByte,
                               uint8_t addressOffset, uint8_t indexInGroup, uint8_t groupCount,
                               bool secondHalf)
{
    const int forward = addressOffset + indexInGroup;
    // Walks the same range as forward from its far end: offset 16, count 10 and index 2 give
    // forward 18 and reverse 23.
    const int reverse = addressOffset + groupCount - indexInGroup - 1;
    switch (deviceType) {
    case 1: case 2: case 7:
        return secondHalf ? Role1(reverse / 8, reverse % 8) : Role0(forward / 8, forward % 8);
    case 8:
        return secondHalf ? Role1(reverse / 8, reverse % 8) : Role0(forward / 6, forward % 6);
    case 3: case 5:
        if (forward % 8 == 0) return Role0(0, forward / 8);
        // The channel here is a one-bit mask, not a number: forward 18 gives chip 2 and mask 2.
        return Role1(forward / 8, 1 << (forward % 8 - 1));
    case 9:
        return Type9Address(a, b, boardByte, indexInGroup);
    case 4: case 6:
        return Type46Address(boardByte, reverse);
    default:
        return {false, true, 0xFF, 0xFF};
    }
}

bool Role1NodeStarts(uint8_t deviceType, int role1Side, int role0Side)
{
    // Rows: side of the role-1 node; columns: side of the role-0 node.
    static constexpr bool kTable[4][4] = {
        {true, true, true, true},
        {false, true, false, false},
        {false, true, false, false},
        {false, true, true, true},
    };
    if (role1Side < 1 || role1Side > 4 || role0Side < 1 || role0Side > 4)
        return true;
    // For equal sides this device type gets the opposite of the table's diagonal, so the test must
    // come before the lookup.
    if (deviceType == 8 && role1Side == role0Side)
        return role1Side == 3;
    return kTable[role1Side - 1][role0Side - 1];
}

} // namespace panel::engine
