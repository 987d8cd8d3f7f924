/*
 * Turns one scan pattern block into the host's model of the frame: a ring of addressed nodes, a
 * geometry centred on the origin, beams between nodes, and views that chain the beams. BuildModel
 * runs the steps in a fixed order because each one reads what earlier ones stored. The beam
 * parsers differ by device type but meet in the same path: they decode two addresses, look up the
 * nodes, and add a beam that is linked to both ends. Views then claim beams by index, and beams
 * left unclaimed lose their links. A failing step ends the build and can leave a partly filled
 * model.
 */
#include "TouchEngineHostBase.h"

#include <algorithm>
#include <cstdlib>

namespace panel::engine {

using namespace scanpattern;

int SensorNode::Side() const
{
    // The lowest side bit wins. BuildNodeRing sets these bits in its last pass, so the steps
    // before that must work from the side tables instead of calling this.
    if (flags & nodeflag::kSide1) return 1;
    if (flags & nodeflag::kSide2) return 2;
    if (flags & nodeflag::kSide3) return 3;
    if (flags & nodeflag::kSide4) return 4;
    return 0;
}

// Assigning a fresh object resets the members to their defaults, so a member added later with a
// default needs no extra line here.
void TouchEngineHostBase::ClearModel()
{
    *this = TouchEngineHostBase();
}

bool TouchEngineHostBase::BuildModel(std::span<const uint8_t> block)
{
    // Cleared before the header is checked, so a rejected block also discards the model of the
    // previous pattern.
    ClearModel();
    ScanPatternSections s;
    if (!CheckScanPatternHeader(block, s))
        return false;
    if (!ParseDescription(s.description))
        return false;
    if (description_.deviceType < 1 || description_.deviceType > 9)
        return false;
    // The && chain stops at the first failure and fixes the order: PlaceNodes needs the node pitch
    // from BuildGeometry, ParseBeams needs the addressed ring, and ParseViews needs the beam list
    // to resolve its indices.
    return BuildNodeRing() && BuildGeometry() && PlaceNodes() && ParseBeams(s.beams) && ParseViews(s.geometry);
}

bool TouchEngineHostBase::ParseDescription(const PatternSection& section)
{
    const uint8_t* d = section.data;
    const size_t len = section.length;
    // This one length check stands for all the fixed-offset reads below, the last of which is byte
    // 84. A field read from further on needs kDescriptionSize to cover it.
    if (len < kDescriptionSize || d[0] != 0)
        return false;
    DeviceDescription& x = description_;
    x = {};
    x.word1 = bytes::GetU32(d + 1);
    x.word2 = bytes::GetU32(d + 5);
    x.optionWord = bytes::GetU32(d + 9);
    x.deviceType = d[13];
    x.stored14 = d[14];
    x.ringStartOffset = bytes::GetU16(d + 15);
    x.firstHalfCount = bytes::GetU16(d + 17);
    x.a = bytes::GetU16(d + 19);
    x.b = bytes::GetU16(d + 21);
    x.stored23 = d[23];
    x.stored24 = d[24];
    x.stored25 = bytes::GetI16(d + 25);
    x.stored27 = bytes::GetI16(d + 27);
    // The X and Y gains alternate in the block, and byte 31 between the first pair and the rest is
    // a field of its own, so the offsets are not evenly spaced.
    x.xGain = {d[29], d[32], d[34], d[36]};
    x.yGain = {d[30], d[33], d[35], d[37]};
    x.stored31 = d[31];
    x.nodeWidth = d[38];
    x.nodeGap = d[39];
    x.xOffStart = bytes::GetU16(d + 40);
    x.xOffEnd = bytes::GetU16(d + 42);
    x.yOffStart = bytes::GetU16(d + 44);
    x.yOffEnd = bytes::GetU16(d + 46);
    x.xEdgeStart = bytes::GetU16(d + 48);
    x.xEdgeEnd = bytes::GetU16(d + 50);
    x.yEdgeStart = bytes::GetU16(d + 52);
    x.yEdgeEnd = bytes::GetU16(d + 54);
    for (int i = 0; i < 8; ++i)
        x.stored56[i] = bytes::GetI16(d + 56 + 2 * i);
    for (int i = 0; i < 4; ++i)
        x.stored72[i] = d[72 + i];
    x.marginBeforeY = bytes::GetU16(d + 76);
    x.marginAfterY = bytes::GetU16(d + 78);
    x.marginBeforeX = bytes::GetU16(d + 80);
    x.marginAfterX = bytes::GetU16(d + 82);
    x.groupCountByte = d[84];
    // The description holds at most 128 groups, and the geometry divides by
    // the node width: refuse both instead of overrunning or dividing by zero.
    if (x.groupCountByte > kMaxNodeGroups || x.nodeWidth == 0)
        return false;
    // The whole declared table must fit the section, even if an empty group ends the list early.
    if (kDescriptionSize + kNodeGroupSize * x.groupCountByte > len)
        return false;
    for (int g = 0; g < x.groupCountByte; ++g) {
        const uint8_t* e = d + kDescriptionSize + kNodeGroupSize * g;
        // A group without nodes ends the list, so groups can hold fewer entries than
        // groupCountByte says, and no stored group has a count of 0.
        if (e[2] == 0)
            break;
        x.groups.push_back({e[0], e[1], e[2]});
    }
    // Set before the groups are checked, so it tells that the description was read, not that its
    // groups fit the frame.
    hasDescription_ = true;
    return CheckNodeGroups();
}

// Derives the frame's layout from the sum of the group counts. With a 32 and b 18, a sum of 64
// means two sides, 82 three and 100 four; any other sum is refused. It then lays the groups along
// the ring to make sure that none of them crosses a corner.
bool TouchEngineHostBase::CheckNodeGroups()
{
    const DeviceDescription& x = description_;
    uint32_t s = 0;
    for (const NodeGroup& g : x.groups)
        s += g.count;
    const uint32_t a = x.a, b = x.b;
    if (s == 0 || a == 0 || b == 0 || x.ringStartOffset >= s)
        return false;
    // Each value is held below the side length on its own; the start and end values together may
    // still cover the whole side.
    if (x.xOffStart >= a || x.xOffEnd >= a || x.xEdgeStart >= a || x.xEdgeEnd >= a)
        return false;
    if (s == 2 * a) {
        // The lengths are listed in ring order, which must match the order in which BuildNodeRing
        // strings the sides together.
        ringSides_ = {a, a};
    } else {
        if (x.yOffStart >= b || x.yOffEnd >= b || x.yEdgeStart >= b || x.yEdgeEnd >= b)
            return false;
        if (s == 2 * a + b)
            ringSides_ = {b, a, a};
        else if (s == 2 * a + 2 * b)
            ringSides_ = {b, a, b, a};
        else
            return false;
    }
    nodeSum_ = s;
    const size_t n = ringSides_.size();
    size_t side = 0;
    uint32_t r = x.ringStartOffset;
    // Turns the start offset into a side and a place on it. With sides 18, 32, 18, 32 and an
    // offset of 20, r becomes 2 on the second side, leaving room for 30 nodes. The earlier check
    // that the offset is below the sum keeps side within the list.
    while (r >= ringSides_[side]) {
        r -= ringSides_[side];
        ++side;
    }
    const size_t startSide = side;
    uint32_t cap = ringSides_[side] - r;
    bool wrapped = false;
    groupsUsed_ = 0;
    for (const NodeGroup& g : x.groups) {
        if (g.count > cap)
            return false; // would cross a corner
        cap -= g.count;
        ++groupsUsed_;
        if (cap != 0)
            continue;
        if (wrapped)
            return true; // the start side is filled again
        side = (side + 1) % n;
        // Back at the side where the ring began: only the r nodes in front of the start are still
        // free, 2 in the example above. If the ring started on a corner, nothing is left and the
        // walk is done.
        if (side == startSide) {
            wrapped = true;
            cap = r;
            if (r == 0)
                return true;
        } else {
            cap = ringSides_[side];
        }
    }
    return true;
}

// Stores the nodes side by side with positions ascending, and keeps the walk around the frame
// separately in ringOrder_, with ringPos_ as its inverse. It then hands the groups out along that
// walk to give each node its address, and finally applies the rules that switch nodes off and mark
// edges. Code that steps around the frame must go through ringPos_ or next and prev, since
// neighbours in nodes_ are not neighbours in the ring at every corner.
bool TouchEngineHostBase::BuildNodeRing()
{
    const DeviceDescription& x = description_;
    const uint32_t s = nodeSum_, a = x.a, b = x.b;
    nodes_.assign(s, SensorNode{});
    // Emptying the index makes the next FindNode rebuild it for the new ring.
    addressIndex_.clear();
    for (uint32_t i = 0; i < s; ++i)
        nodes_[i].index = uint16_t(i);

    std::vector<uint32_t> seq;
    seq.reserve(s);
    auto forward = [&](uint32_t first, uint32_t count) { for (uint32_t k = 0; k < count; ++k) seq.push_back(first + k); };
    // Sides stored in ascending order but walked the other way are appended from their last node
    // down.
    auto backward = [&](uint32_t first, uint32_t count) { for (uint32_t k = count; k-- > 0;) seq.push_back(first + k); };
    uint32_t defaultHalf = 0;
    const uint32_t off = x.ringStartOffset;
    if (ringSides_.size() == 2) {
        sideFirst_[1] = 0; sideLength_[1] = a;
        sideFirst_[2] = a; sideLength_[2] = a;
        forward(0, a);
        backward(a, a);
        defaultHalf = a;
    } else if (ringSides_.size() == 3) {
        sideFirst_[3] = 0; sideLength_[3] = b;
        sideFirst_[1] = b; sideLength_[1] = a;
        sideFirst_[2] = b + a; sideLength_[2] = a;
        backward(0, b);
        forward(b, a);
        backward(b + a, a);
        // Side 3 has no opposite side in this layout, so its nodes all take the last node of side
        // 1 as partner. That gives AddBeam a point to count from.
        for (uint32_t k = 0; k < b; ++k)
            nodes_[k].partner = uint16_t(b + a - 1);
        // Ring steps from the start to the point where side 2 begins. With a 32, b 18 and a sum of
        // 82, offset 0 gives 50, and offset 60, which lies past that point, gives 50 + 82 - 60 =
        // 72.
        defaultHalf = off < a + b ? a + b - off : a + b + s - off;
    } else {
        // With a 32 and b 18, side 3 holds nodes 0 to 17, side 4 18 to 35, side 1 36 to 67 and
        // side 2 68 to 99. The walk before rotation is 17 to 0, 36 to 67, 18 to 35, then 99 to 68.
        sideFirst_[3] = 0; sideLength_[3] = b;
        sideFirst_[4] = b; sideLength_[4] = b;
        sideFirst_[1] = 2 * b; sideLength_[1] = a;
        sideFirst_[2] = 2 * b + a; sideLength_[2] = a;
        backward(0, b);
        forward(2 * b, a);
        forward(b, b);
        backward(2 * b + a, a);
        for (uint32_t k = 0; k < b; ++k) {
            nodes_[k].partner = uint16_t(b + k);
            nodes_[b + k].partner = uint16_t(k);
        }
        defaultHalf = s / 2;
    }
    // Sides 1 and 2 exist in all three layouts, and nodes at the same place along them face each
    // other.
    for (uint32_t k = 0; k < a; ++k) {
        nodes_[sideFirst_[1] + k].partner = uint16_t(sideFirst_[2] + k);
        nodes_[sideFirst_[2] + k].partner = uint16_t(sideFirst_[1] + k);
    }
    ringOrder_.resize(s);
    // Rotates the walk so that slot 0 is the node where the first group starts.
    for (uint32_t k = 0; k < s; ++k)
        ringOrder_[k] = seq[(k + off) % s];
    for (uint32_t k = 0; k < s; ++k) {
        nodes_[ringOrder_[k]].next = uint16_t(ringOrder_[(k + 1) % s]);
        nodes_[ringOrder_[k]].prev = uint16_t(ringOrder_[(k + s - 1) % s]);
    }
    ringPos_.resize(s);
    for (uint32_t k = 0; k < s; ++k)
        ringPos_[ringOrder_[k]] = k;
    ringStart_ = ringOrder_[0];
    // A stored count of 0 selects the default worked out from the layout.
    firstHalf_ = uint16_t(x.firstHalfCount ? x.firstHalfCount : defaultHalf);

    const uint8_t type = x.deviceType;
    uint32_t k = 0;
    uint8_t firstCounter = 0, secondCounter = 0;
    for (uint32_t g = 0; g < groupsUsed_ && k < s; ++g) {
        const NodeGroup& grp = x.groups[g];
        for (uint32_t j = 0; j < grp.count && k < s; ++j, ++k) {
            SensorNode& node = nodes_[ringOrder_[k]];
            node.groupIndex = uint8_t(j);
            node.addressOffset = grp.addressOffset;
            node.groupCount = grp.count;
            node.board = grp.board;
            const bool first = k < firstHalf_;
            // This assigns the flags instead of adding to them, so role, off, side and edge bits
            // must be set after it. AssignNodeAddress reads the half bit set here.
            node.flags = first ? 0 : nodeflag::kSecondHalf;
            node.groupNumber = first ? firstCounter : secondCounter;
            AssignNodeAddress(node);
        }
        // k already points past the group. A group that ends exactly on firstHalf_ still counts
        // for the first half, so the next one starts with number 0 in the second; a group reaching
        // beyond the limit advances the second counter.
        if (k > firstHalf_)
            ++secondCounter;
        else
            ++firstCounter;
    }

    // Thinning needs the roles that addressing has just set, and runs before the option and margin
    // rules so that nodes they switch off do not influence its choice.
    if (type == 6)
        ThinRole0Nodes();

    if (type == 1 || type == 2 || type == 6 || type == 7 || type == 8) {
        // A value of 1 in this two-bit field drops every second X node but spares both ends. With
        // a 32, positions 3, 5 and so on to 27 go, while 0 to 2 and 28 to 31 stay. The next field
        // does the same for the Y sides present.
        if (((x.optionWord >> 1) & 3) == 1)
            for (int k2 = 3; k2 <= int(a) - 4; k2 += 2) {
                SwitchOff(1, k2);
                SwitchOff(2, k2);
            }
        if (((x.optionWord >> 3) & 3) == 1)
            for (int k2 = 3; k2 <= int(b) - 4; k2 += 2)
                for (int side : {3, 4})
                    if (sideLength_[side])
                        SwitchOff(side, k2);
    }

    static constexpr uint8_t kSideFlag[5] = {0, nodeflag::kSide1, nodeflag::kSide2, nodeflag::kSide3, nodeflag::kSide4};
    for (int side = 1; side <= 4; ++side) {
        const uint32_t n = sideLength_[side];
        if (n == 0)
            continue;
        const bool xs = side <= 2;
        const uint32_t offStart = xs ? x.xOffStart : x.yOffStart, offEnd = xs ? x.xOffEnd : x.yOffEnd;
        const uint32_t edgeStart = xs ? x.xEdgeStart : x.yEdgeStart, edgeEnd = xs ? x.xEdgeEnd : x.yEdgeEnd;
        for (uint32_t p = 0; p < n; ++p) {
            SensorNode& node = nodes_[sideFirst_[side] + p];
            node.flags |= kSideFlag[side];
            // Counts from both ends of the side. For 32 nodes, a start of 2 and an end of 1 switch
            // off positions 0, 1 and 31. Nodes switched off earlier stay off, since bits are only
            // added here.
            if (p < offStart || n - 1 - p < offEnd)
                node.flags |= nodeflag::kOff;
            if (p < edgeStart || n - 1 - p < edgeEnd)
                node.flags |= nodeflag::kEdge;
        }
    }
    geometry_.totalNodes = uint16_t(s);
    return true;
}

// Computes the node's address and role and then reduces its stored fields to what the beam tables
// are matched against.
void TouchEngineHostBase::AssignNodeAddress(SensorNode& node)
{
    const DeviceDescription& x = description_;
    // Must come before the lines below: it needs the full board byte and the half bit, and both
    // may be cut down after it.
    const NodeAddress adr = ComputeNodeAddress(x.deviceType, x.a, x.b, node.board, node.addressOffset,
                                               node.groupIndex, node.groupCount,
                                               node.flags & nodeflag::kSecondHalf);
    const uint8_t type = x.deviceType;
    // For these types the half bit only feeds the address rule. ParseBeams359 looks nodes up with
    // half -1, so it does not need the bit.
    if (type == 3 || type == 5 || type == 9)
        node.flags &= uint8_t(~nodeflag::kSecondHalf);
    if (type == 4 || type == 6)
        node.board &= 0x0F; // the node keeps the low nibble; the high one was its kind
    if (adr.role1)
        node.flags |= nodeflag::kRole1;
    if (adr.none) {
        // A node without an address also goes off, so AddBeam refuses it unless ConnectBeam
        // switches it on first.
        node.chip = node.channel = 0xFF;
        node.flags |= nodeflag::kOff;
    } else {
        node.chip = adr.chip;
        node.channel = adr.channel;
    }
}

// Thins out role-0 nodes that lie close together, side by side. On side 2 with candidates at 0, 2,
// 4, 6 and 8 and the nodes between them on, 2 goes off because 4 is near enough; 6 lies six places
// from 0 and becomes the new anchor; 8 has no successor, so the side ends there.
void TouchEngineHostBase::ThinRole0Nodes()
{
    auto on = [&](int side, int pos) {
        // Positions beyond the side count as off, so a node at a side's end fails the test that
        // both neighbours are on.
        if (pos < 0 || pos >= int(sideLength_[side]))
            return false;
        return !(nodes_[sideFirst_[side] + pos].flags & nodeflag::kOff);
    };
    for (int side = 1; side <= 4; ++side) {
        const int n = int(sideLength_[side]);
        if (n == 0)
            continue;
        // Sides 1 and 4 are walked from their high end, the other two from their low end. On each
        // side that runs against the ring order.
        const bool downwards = side == 1 || side == 4;
        std::vector<int> cands;
        for (int k = 0; k < n; ++k) {
            const int pos = downwards ? n - 1 - k : k;
            const uint8_t f = nodes_[sideFirst_[side] + pos].flags;
            if (!(f & nodeflag::kRole1) && !(f & nodeflag::kOff))
                cands.push_back(pos);
        }
        if (cands.empty())
            continue;
        int i = cands[0];
        // Starts larger than possible spacings, so before a first anchor gap is known the
        // comparison below cannot reject j.
        int gap = 0xFFFF;
        size_t idx = 1;
        while (idx < cands.size()) {
            const int j = cands[idx];
            const int d = std::abs(j - i);
            // Six places or more is wide enough to keep both nodes; j becomes the anchor and its
            // distance the gap later candidates are weighed against.
            if (d >= 6) {
                i = j;
                gap = d;
                ++idx;
                continue;
            }
            if (idx + 1 >= cands.size() || j == n - 1)
                break;
            const int m = cands[idx + 1];
            // Gives up j if the step from it to the next candidate is no longer than the last gap
            // and both neighbours are on. Otherwise the anchor goes, if its own conditions hold;
            // failing that, both stay and m becomes the anchor.
            if (gap >= std::abs(m - j) && j != 0 && on(side, j - 1) && on(side, j + 1)) {
                SwitchOff(side, j);
            } else if (i != 0 && on(side, i) && on(side, i + 1)) {
                SwitchOff(side, i);
                // The anchor moves before the gap is taken, so the gap runs from j to m and not
                // from the node just switched off.
                i = j;
                gap = std::abs(m - i);
            } else {
                gap = std::abs(m - i);
                i = m;
            }
            idx += 2;
        }
    }
}

// Converts the frame from device units to logical units with the origin at its centre, choosing a
// node width that keeps the coordinates within 16 bits. For w 8, g 2, a 32, b 18 and margins of
// 10, lx is 338 and e is 258, so f is capped at 64; the gap becomes 16, the pitch 80, and X runs
// from -1272 to 1272, or -1352 to 1352 with margins.
bool TouchEngineHostBase::BuildGeometry()
{
    const DeviceDescription& x = description_;
    const int64_t w = x.nodeWidth, g = x.nodeGap, a = x.a, b = x.b;
    if (w == 0)
        return false;
    // There is one gap fewer than there are nodes, hence the single g taken off again.
    const int64_t lx = x.marginBeforeX + a * (w + g) + x.marginAfterX - g;
    const int64_t ly = x.marginBeforeY + b * (w + g) + x.marginAfterY - g;
    const int64_t lmax = std::max(lx, ly);
    if (lmax <= 0)
        return false;
    // The node width at which the longer side, margins included, would span about a third of
    // 32767.
    const int64_t e = (w * 32767 / 3) / lmax;
    int64_t f;
    if (e > 64)
        f = 64;
    else if (e >= 16)
        f = e;
    else
        f = std::clamp<int64_t>(2 * e, 3, 16);
    const int64_t gp = f * g / w;
    const int64_t step = f + gp;
    const int64_t xExt = a * step - gp, yExt = b * step - gp;
    // The end is derived from the start so that an odd extent keeps its length: 5 runs from -2 to
    // 3.
    const int64_t xStart = -(xExt / 2), xEnd = xStart + xExt;
    const int64_t yStart = -(yExt / 2), yEnd = yStart + yExt;
    SensorGeometry& geo = geometry_;
    geo.nodeWidth = uint8_t(f);
    geo.nodeGap = uint8_t(gp);
    geo.xStart = int16_t(xStart);
    geo.xEnd = int16_t(xEnd);
    geo.yStart = int16_t(yStart);
    geo.yEnd = int16_t(yEnd);
    geo.xOuterStart = int16_t(xStart - x.marginBeforeX * f / w);
    geo.xOuterEnd = int16_t(xEnd + x.marginAfterX * f / w);
    geo.yOuterStart = int16_t(yStart - x.marginBeforeY * f / w);
    geo.yOuterEnd = int16_t(yEnd + x.marginAfterY * f / w);
    // The touch area begins behind the wider of the off and edge strips. With a pitch of 80, a
    // start at -1272 and strips of 1 and 2 nodes, it starts at -1272 + 160 = -1112.
    const int64_t tx = xStart + step * std::max(x.xOffStart, x.xEdgeStart);
    const int64_t ty = yStart + step * std::max(x.yOffStart, x.yEdgeStart);
    geo.touchX = int16_t(tx);
    geo.touchY = int16_t(ty);
    geo.touchWidth = int16_t(xEnd - step * std::max(x.xOffEnd, x.xEdgeEnd) - tx);
    geo.touchHeight = int16_t(yEnd - step * std::max(x.yOffEnd, x.yEdgeEnd) - ty);
    geo.touchWidthDevice = int32_t(geo.touchWidth * w / f);
    geo.touchHeightDevice = int32_t(geo.touchHeight * w / f);
    int n = 0;
    switch (x.deviceType) {
    case 1: case 2: case 7: n = 28; break;
    case 4: case 6: case 8: n = 128; break;
    default: n = 0;
    }
    geo.zoneColumns = geo.zoneRows = 0;
    if (n) {
        int rows = 1, cols = n;
        // Adds rows until the cells are wider than high, keeping at least two columns. For n 28
        // and an area of 2400 by 1400, the grid goes from 1 by 28 through 2 by 14, 3 by 9 and 4 by
        // 7 to 5 rows of 5. Rounding down keeps rows times columns from exceeding n.
        while (geo.touchHeight / rows >= geo.touchWidth / cols && n / (rows + 1) > 1) {
            ++rows;
            cols = n / rows;
        }
        geo.zoneColumns = uint8_t(cols);
        geo.zoneRows = uint8_t(rows);
    }
    return true;
}

bool TouchEngineHostBase::PlaceNodes()
{
    const int32_t step = geometry_.nodeWidth + geometry_.nodeGap;
    for (int side = 1; side <= 4; ++side) {
        const int32_t base = side <= 2 ? geometry_.xStart : geometry_.yStart;
        // Coordinates left of the centre are negative but stored unsigned, so -1272 reads as 64264
        // until it is cast back to int16_t.
        for (uint32_t k = 0; k < sideLength_[side]; ++k)
            nodes_[sideFirst_[side] + k].position = uint16_t(base + int32_t(k) * step);
    }
    return true;
}

// A half of -1 or a board of kAnyBoard leaves that property unchecked. Returns kNone if no node
// fits.
uint32_t TouchEngineHostBase::FindNode(bool role1, int half, int board, uint8_t chip, uint8_t channel) const
{
    // Addresses and roles are fixed once the ring is built; look candidates
    // up by address and take the first in ring order that matches the rest.
    auto key = [](bool r1, uint8_t c, uint8_t h) { return (uint64_t(r1) << 16 | uint64_t(c) << 8 | h) << 32; };
    // The size comparison detects an index not yet built for this ring. Role, chip and channel go
    // into the sorted keys and must not change afterwards; half and board are read from the node
    // at lookup.
    if (addressIndex_.size() != ringOrder_.size()) {
        addressIndex_.clear();
        addressIndex_.reserve(ringOrder_.size());
        for (uint32_t k = 0; k < ringOrder_.size(); ++k) {
            const SensorNode& n = nodes_[ringOrder_[k]];
            // The ring slot fills the low 32 bits, so nodes sharing an address sort in ring order,
            // and lower_bound on a key without a slot lands on the first of them.
            addressIndex_.push_back(key(n.flags & nodeflag::kRole1, n.chip, n.channel) | k);
        }
        std::sort(addressIndex_.begin(), addressIndex_.end());
    }
    const uint64_t want = key(role1, chip, channel);
    for (auto it = std::lower_bound(addressIndex_.begin(), addressIndex_.end(), want);
         it != addressIndex_.end() && (*it & ~uint64_t(0xFFFFFFFF)) == want; ++it) {
        const uint32_t n = ringOrder_[uint32_t(*it)];
        const SensorNode& node = nodes_[n];
        if (half >= 0 && bool(node.flags & nodeflag::kSecondHalf) != bool(half))
            continue;
        if (board != kAnyBoard && node.board != board)
            continue;
        return n;
    }
    return kNone;
}

// Adds a beam between two nodes given in either order and links it to both. It refuses unknown
// nodes, nodes that are off, pairs lying both on an edge strip and pairs of equal role; one edge
// node alone is allowed.
uint32_t TouchEngineHostBase::AddBeam(uint32_t nodeA, uint32_t nodeB)
{
    if (nodeA >= nodes_.size() || nodeB >= nodes_.size())
        return kNone;
    const SensorNode& na = nodes_[nodeA];
    const SensorNode& nb = nodes_[nodeB];
    if ((na.flags | nb.flags) & nodeflag::kOff)
        return kNone;
    if ((na.flags & nb.flags) & nodeflag::kEdge)
        return kNone;
    const bool aRole1 = na.flags & nodeflag::kRole1, bRole1 = nb.flags & nodeflag::kRole1;
    if (aRole1 == bRole1)
        return kNone;
    // The index is 16 bits wide everywhere the beam is named.
    if (beams_.size() >= 0xFFFF)
        return kNone;
    const uint32_t r1 = aRole1 ? nodeA : nodeB, r0 = aRole1 ? nodeB : nodeA;
    const bool r1Starts = Role1NodeStarts(description_.deviceType, nodes_[r1].Side(), nodes_[r0].Side());
    HostBeam beam;
    beam.start = uint16_t(r1Starts ? r1 : r0);
    beam.end = uint16_t(r1Starts ? r0 : r1);
    beam.index = beam.index2 = uint16_t(beams_.size());

    // Steps from the start node's partner to the end node: backwards first,
    // each walk stopping at the start node (a full turn when the partner is
    // the start node itself).
    int16_t dist = 0x7FFF;
    const uint32_t s = uint32_t(nodes_.size());
    const uint32_t p = nodes_[beam.start].partner;
    const uint32_t ip = ringPos_[p], ie = ringPos_[beam.end], is = ringPos_[beam.start];
    if (p == beam.end) {
        dist = 0;
    } else {
        // With a 32, b 18, four sides and ring offset 0, a beam starting at node 36 has partner 68
        // in ring slot 99. Ending at node 70 in slot 97 gives -2. Ending at node 17 in slot 0
        // gives 1, because the backward walk would reach the start node first.
        const uint32_t backEnd = (ip + s - ie) % s, backStart = (ip + s - is) % s;
        const uint32_t fwdEnd = (ie + s - ip) % s, fwdStart = (is + s - ip) % s;
        if (backEnd < (backStart ? backStart : s))
            dist = int16_t(-int32_t(backEnd));
        else if (fwdEnd < (fwdStart ? fwdStart : s))
            dist = int16_t(fwdEnd);
    }
    beam.ringDistance = dist;
    const uint32_t index = uint32_t(beams_.size());
    // The beam must be in the list before it is linked, since the links are sorted by the ring
    // distance read from there.
    beams_.push_back(beam);
    LinkBeamToNode(beam.start, index);
    LinkBeamToNode(beam.end, index);
    geometry_.beamCount = uint16_t(beams_.size());
    // Sets the frame's gains as a default; the beam parsers then overwrite all or some of them.
    SetGainBytes(beams_[index]);
    return index;
}

// Inserts the beam in order of the size of its ring distance, then of the signed value: 0, -1, 2,
// -3, 3. Type 9 sorts by the signed value alone: -3, -1, 0, 2, 3. Side 4 keeps the reverse order,
// and beams with equal keys stay in the order they were added.
void TouchEngineHostBase::LinkBeamToNode(uint32_t node, uint32_t beam)
{
    SensorNode& n = nodes_[node];
    const bool type9 = description_.deviceType == 9;
    auto key = [&](uint32_t b) {
        const int32_t d = beams_[b].ringDistance;
        return std::pair<int32_t, int32_t>(type9 ? d : std::abs(d), d);
    };
    const auto k = key(beam);
    const bool descending = n.flags & nodeflag::kSide4;
    auto it = n.links.begin();
    for (; it != n.links.end(); ++it) {
        const auto other = key(*it);
        if (descending ? other < k : other > k)
            break;
    }
    n.links.insert(it, beam);
}

// Removes one link and keeps the order of the rest; a beam that is not linked here changes
// nothing.
void TouchEngineHostBase::UnlinkBeamFromNode(uint32_t beam, uint32_t node)
{
    auto& links = nodes_[node].links;
    auto it = std::find(links.begin(), links.end(), beam);
    if (it != links.end())
        links.erase(it);
}

void TouchEngineHostBase::SetGainBytes(HostBeam& beam)
{
    const SensorNode& s = nodes_[beam.start];
    const SensorNode& e = nodes_[beam.end];
    const SensorNode& role1 = (s.flags & nodeflag::kRole1) ? s : e;
    const SensorNode& role0 = (s.flags & nodeflag::kRole1) ? e : s;
    // Option bit 0 lets the role-0 node's side choose between X and Y gains instead of the role-1
    // node's.
    const SensorNode& deciding = (description_.optionWord & 1) ? role0 : role1;
    const int side = deciding.Side();
    beam.gain = (side == 1 || side == 2) ? description_.xGain : description_.yGain;
}

bool TouchEngineHostBase::ConnectBeam(uint32_t r1, uint32_t r0, uint32_t& beam)
{
    if (r1 == kNone || r0 == kNone)
        return false;
    const uint8_t type = description_.deviceType;
    // For these types the beam table overrides an off flag, including one set by ThinRole0Nodes.
    // The bits must go before AddBeam, which refuses nodes that are off; for the other types such
    // a beam fails the parse.
    if (type == 4 || type == 6) {
        nodes_[r1].flags &= uint8_t(~nodeflag::kOff);
        nodes_[r0].flags &= uint8_t(~nodeflag::kOff);
    }
    beam = AddBeam(r1, r0);
    return beam != kNone;
}

bool TouchEngineHostBase::ParseBeams(const PatternSection& section)
{
    bool ok = false;
    switch (description_.deviceType) {
    case 1: case 2: case 7: ok = ParseBeams1(section); break;
    case 4: case 6: ok = ParseBeams4(section); break;
    case 8: ok = ParseBeams8(section); break;
    case 3: case 5: case 9: ok = ParseBeams359(section); break;
    default: return false;
    }
    // One value per beam, counted before the views are read, so beams that DropUnviewedBeams later
    // unlinks are included.
    geometry_.frameDataLength = uint16_t(beams_.size());
    return ok;
}

// Reads groups of 16 bytes, each pointing to a list of option words and a parallel list of beam
// words. Offsets count from the section's start, and the 64-bit sums let negative or huge ones
// fail the checks instead of wrapping.
bool TouchEngineHostBase::ParseBeams1(const PatternSection& s)
{
    const uint8_t* d = s.data;
    const int64_t len = int64_t(s.length);
    if (len <= 3)
        return false;
    const int64_t count = d[3];
    const int64_t base = 16 * count + 4;
    if (len < base)
        return false;
    const bool type2 = description_.deviceType == 2;
    for (int64_t g = 0; g < count; ++g) {
        const uint8_t* rec = d + 4 + 16 * g;
        const int64_t optOff = bytes::GetI32(rec + 4), beamOff = bytes::GetI32(rec + 8);
        const int64_t n = bytes::GetU16(rec + 12);
        // Both lists hold n words and a terminator, and the options come first. With two groups
        // base is 36, so for 10 beams with options at 36 the beam words can start at 80 at the
        // earliest and end at 124.
        if (optOff < base || beamOff < optOff + 4 * n + 4 || beamOff < base || beamOff + 4 * n + 4 > len)
            return false;
        const uint8_t* opts = d + optOff;
        const uint8_t* words = d + beamOff;
        if (bytes::GetU32(words + 4 * n) != 0xFFFFFFFFu || bytes::GetU32(opts + 4 * n) != 0)
            return false;
        for (int64_t i = 0; i < n; ++i) {
            const uint32_t w = bytes::GetU32(words + 4 * i);
            if (w == 0xFFFFFFFFu)
                return false;
            uint32_t r1, r0;
            if (type2) {
                r1 = FindNode(true, -1, (w >> 22) & 15, (w >> 19) & 7, (w >> 16) & 7);
                r0 = FindNode(false, -1, (w >> 6) & 15, (w >> 3) & 7, w & 7);
            } else {
                // Each half of the word is a board byte, five chip bits and three channel bits.
                // 0x0112FF0B names board 1, chip 2, channel 2 for role 1, and chip 1, channel 3 on
                // any board for role 0.
                const int b1 = w >= 0xFF000000u ? kAnyBoard : int(w >> 24);
                const int b0 = ((w >> 8) & 0xFF) == 0xFF ? kAnyBoard : int((w >> 8) & 0xFF);
                r1 = FindNode(true, -1, b1, (w >> 19) & 31, (w >> 16) & 7);
                r0 = FindNode(false, -1, b0, (w >> 3) & 31, w & 7);
            }
            uint32_t beam;
            if (!ConnectBeam(r1, r0, beam))
                return false;
            HostBeam& hb = beams_[beam];
            hb.gain = {rec[0], rec[1], rec[2], rec[3]};
            const uint32_t o = bytes::GetU32(opts + 4 * i);
            // The top three bits are the option and bits 1 to 28 the value; bit 0 is not read.
            // 0xA0000006 gives option 5 and value 3.
            hb.option = uint8_t(o >> 29);
            hb.value = (o >> 1) & 0x0FFFFFFFu;
        }
    }
    return true;
}

// Groups here carry no beam count: each points to a list that runs until kListEnd, so the bounds
// are checked again at each entry.
bool TouchEngineHostBase::ParseBeams4(const PatternSection& s)
{
    const uint8_t* d = s.data;
    const int64_t len = int64_t(s.length);
    if (len < 4)
        return false;
    const int64_t count = d[3];
    if (len < 8 * count + 4)
        return false;
    for (int64_t g = 0; g < count; ++g) {
        const uint8_t* rec = d + 4 + 8 * g;
        int64_t p = bytes::GetI32(rec + 4);
        if (p < 0 || p + int64_t(kWideBeamEntrySize) > len)
            return false;
        for (;;) {
            if (p + 2 > len)
                return false;
            const uint16_t w0 = bytes::GetU16(d + p);
            if (w0 == kListEnd)
                break;
            if (p + int64_t(kWideBeamEntrySize) > len)
                return false;
            const uint16_t w1 = bytes::GetU16(d + p + 2);
            // Bit 9 tells the roles apart, and the role-0 word must come first. Of the rest,
            // 0x82D1 means second half, board 3, chip 2, channel 1.
            if (!(w0 & 0x200) || (w1 & 0x200))
                return false;
            const uint32_t r0 = FindNode(false, w0 >> 15, (w0 >> 6) & 7, (w0 >> 3) & 7, w0 & 7);
            const uint32_t r1 = FindNode(true, w1 >> 15, (w1 >> 6) & 7, (w1 >> 3) & 7, w1 & 7);
            uint32_t beam;
            if (!ConnectBeam(r1, r0, beam))
                return false;
            HostBeam& hb = beams_[beam];
            hb.gain = {rec[0], rec[1], rec[2], rec[3]};
            hb.option = d[p + 4];
            std::copy(d + p + 6, d + p + 22, hb.data.begin());
            p += kWideBeamEntrySize;
        }
    }
    return true;
}

namespace {
inline int Bit(uint16_t w, int b) { return (w >> b) & 1; }
} // namespace

// The group records only contribute their counts to a total. The entries follow in one run, and
// each names its group by a byte, so entries of different groups may be mixed.
bool TouchEngineHostBase::ParseBeams8(const PatternSection& s)
{
    const uint8_t* d = s.data;
    const int64_t len = int64_t(s.length);
    if (len <= 3)
        return false;
    const int64_t g = d[3];
    if (len < 6 * g + 4)
        return false;
    int64_t total = 0;
    for (int64_t i = 0; i < g; ++i)
        total += bytes::GetU16(d + 4 + 6 * i + 4);
    int64_t p = 4 + 6 * g;
    for (int64_t k = 0; k < total; ++k, p += kWideBeamEntrySize) {
        if (p + int64_t(kWideBeamEntrySize) > len)
            return false;
        const uint16_t a = bytes::GetU16(d + p), b = bytes::GetU16(d + p + 2);
        if (a == kListEnd && b == kListEnd)
            return false;
        const uint8_t gi = d[p + 5];
        if (gi >= g)
            return false;
        // The address bits are scattered, and the two words use different positions, so their
        // decoding cannot be shared. A first word of 0x1601 gives board 9, chip 8, channel 1.
        const int b1 = Bit(a, 10) << 3 | Bit(a, 7) << 2 | Bit(a, 14) << 1 | Bit(a, 12);
        const int c1 = Bit(a, 9) << 3 | Bit(a, 8) << 2 | Bit(a, 6) << 1 | Bit(a, 4);
        const int h1 = Bit(a, 3) << 2 | Bit(a, 2) << 1 | Bit(a, 0);
        const int b0 = Bit(b, 11) << 3 | Bit(b, 10) << 2 | Bit(b, 14) << 1 | Bit(b, 12);
        const int c0 = Bit(b, 9) << 3 | Bit(b, 8) << 2 | Bit(b, 6) << 1 | Bit(b, 5);
        const int h0 = Bit(b, 3) << 2 | Bit(b, 2) << 1 | Bit(b, 1);
        const uint32_t r1 = FindNode(true, -1, b1, uint8_t(c1), uint8_t(h1));
        const uint32_t r0 = FindNode(false, -1, b0, uint8_t(c0), uint8_t(h0));
        uint32_t beam;
        if (!ConnectBeam(r1, r0, beam))
            return false;
        const uint8_t* rec = d + 4 + 6 * gi;
        // Bit 7 selects which three bits count: 0xA9 gives 5 from bits 3 to 5, while 0x29 gives 1
        // from bits 0 to 2.
        const uint8_t gain1 = (rec[1] & 0x80) ? (rec[1] >> 3) & 7 : rec[1] & 7;
        HostBeam& hb = beams_[beam];
        hb.gain = {rec[0], gain1, rec[3], rec[2]};
        hb.option = d[p + 4];
        std::copy(d + p + 6, d + p + 22, hb.data.begin());
    }
    // The end marker must follow directly after the counted entries, so a total that disagrees
    // with the list is refused.
    return p + 4 <= len && bytes::GetU16(d + p) == kListEnd && bytes::GetU16(d + p + 2) == kListEnd;
}

// One 16-bit word names both ends of a beam, and the list runs until kListEnd; data that ends
// without it is refused.
bool TouchEngineHostBase::ParseBeams359(const PatternSection& s)
{
    const uint8_t* d = s.data;
    const int64_t len = int64_t(s.length);
    const bool type9 = description_.deviceType == 9;
    if (len <= (type9 ? 5 : 3))
        return false;
    const uint8_t gain3 = type9 ? d[2] : d[0];
    const uint8_t gain2 = type9 ? d[3] : d[1];
    for (int64_t p = type9 ? 4 : 2;; p += 2) {
        if (p + 2 > len)
            return false;
        const uint16_t w = bytes::GetU16(d + p);
        if (w == kListEnd)
            return true;
        uint32_t r1, r0;
        if (type9) {
            // For 0x2A8A the role-1 node is chip 17, channel 2 and the role-0 node chip 3, channel
            // 1.
            r1 = FindNode(true, -1, kAnyBoard, uint8_t(Bit(w, 9) << 4 | ((w >> 3) & 15)), w & 7);
            r0 = FindNode(false, -1, kAnyBoard, uint8_t(((w >> 11) & 3) << 1 | Bit(w, 7)), (w >> 13) & 7);
        } else {
            r1 = FindNode(true, -1, (w >> 10) & 7, (w >> 7) & 7, w & 0x7F);
            // Checked here and not left to ConnectBeam, because the next line indexes the node
            // list with r1.
            if (r1 == kNone)
                return false;
            // The word has no board for the role-0 node; it is taken from the node facing the
            // role-1 node.
            const uint8_t partnerBoard = nodes_[nodes_[r1].partner].board;
            r0 = FindNode(false, -1, partnerBoard == 0xFF ? kAnyBoard : partnerBoard, 0, (w >> 13) & 7);
        }
        uint32_t beam;
        if (!ConnectBeam(r1, r0, beam))
            return false;
        // Only the last two gains come from the section; the first two keep what SetGainBytes
        // chose by side.
        beams_[beam].gain[3] = gain3;
        beams_[beam].gain[2] = gain2;
    }
}

// Skips two variable-length parts and then reads the views of both lists in one run. Each view
// chains its beams through nextInView in the order of its entries.
bool TouchEngineHostBase::ParseViews(const PatternSection& section)
{
    const uint8_t* d = section.data;
    const int64_t len = int64_t(section.length);
    if (len < 4 || d[0] != kGeometryTag)
        return false;
    const int64_t h = d[1], l = bytes::GetU16(d + 2);
    if (h + l + 8 > len)
        return false;
    const uint8_t* vp = d + 4 + h + l;
    const int64_t vlen = len - (4 + h + l);
    const int v1 = vp[2], v2 = vp[3];
    int64_t p = 4;
    views_.clear();
    for (int v = 0; v < v1 + v2; ++v) {
        if (p + 4 > vlen)
            return false;
        HostView view;
        view.flags = vp[p];
        view.viewType = vp[p + 1];
        view.viewGroup = vp[p + 2];
        view.list = v < v1 ? 1 : 2;
        const bool encoded = view.flags & 0x80;
        int64_t e;
        int64_t entrySize;
        if (encoded) {
            if (p + 36 > vlen || bytes::GetU16(vp + p + 18) != kViewStart)
                return false;
            e = p + kEncodedViewHead;
            entrySize = kEncodedEntrySize;
        } else {
            if (p + 12 > vlen || bytes::GetU16(vp + p + 8) != kViewStart)
                return false;
            e = p + kPlainViewHead;
            entrySize = 2;
        }
        // Limits how many entries of kind 1 may follow each other: one with flag 2, two with flag
        // 4, otherwise none. Flag 2 wins if both are set.
        const int maxHalf = (view.flags & 2) ? 1 : (view.flags & 4) ? 2 : 0;
        int halfRun = 0;
        bool other = false;
        const uint32_t viewIndex = uint32_t(views_.size());
        for (bool first = true;; first = false, e += entrySize) {
            if (e + entrySize > vlen)
                return false;
            uint32_t index;
            uint8_t kind;
            if (encoded) {
                index = bytes::GetU16(vp + e + 14);
                kind = vp[e + 12];
            } else {
                // The whole word is compared with the end mark before the kind bits are cut off.
                // 0x4005 is beam 5 with kind 1.
                const uint16_t w = bytes::GetU16(vp + e);
                index = w == kListEnd ? kListEnd : (w & 0x3FFFu);
                kind = uint8_t(w >> 14);
            }
            if (index == kListEnd) {
                // A view must hold at least one beam. Stepping past the end mark leaves e at the
                // head of the next view.
                if (first)
                    return false;
                e += entrySize;
                break;
            }
            // A beam can belong to one view only, since it has a single view and a single next
            // link.
            if (index >= beams_.size() || beams_[index].view != kNone)
                return false;
            if (kind == 1) {
                if (++halfRun > maxHalf)
                    return false;
            } else {
                halfRun = 0;
                other = true;
            }
            HostBeam& beam = beams_[index];
            beam.view = viewIndex;
            beam.stepKind = kind;
            if (view.lastBeam == kNone)
                view.firstBeam = index;
            else
                beams_[view.lastBeam].nextInView = index;
            view.lastBeam = index;
            ++view.beamCount;
        }
        // A view made up only of kind 1 entries is refused.
        if (!other)
            return false;
        views_.push_back(view);
        p = e;
    }
    firstListViews_ = uint32_t(std::min<size_t>(v1, views_.size()));
    // Has to wait until both lists are read, because a later view may still claim a beam.
    DropUnviewedBeams();
    return true;
}

// The beams stay in the list and lose only their node links, so the indices held by views and
// links remain valid.
void TouchEngineHostBase::DropUnviewedBeams()
{
    for (uint32_t i = 0; i < beams_.size(); ++i) {
        if (beams_[i].view != kNone)
            continue;
        UnlinkBeamFromNode(i, beams_[i].start);
        UnlinkBeamFromNode(i, beams_[i].end);
    }
}

} // namespace panel::engine
