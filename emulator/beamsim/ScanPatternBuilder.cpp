#include <algorithm>
#include "ScanPatternBuilder.h"

#include "ScanPattern.h"
#include "TouchEngineHostBase.h"

#include <cmath>
#include <map>

namespace beamsim {

using panel::engine::kNone;
using panel::engine::PatternSection;
using panel::engine::SensorNode;
using panel::engine::TouchEngineHostBase;
using bytes::PutU16;
using bytes::PutU32;
namespace nodeflag = panel::engine::nodeflag;

namespace {

class Bytes {
public:
    std::vector<uint8_t> v;
    size_t Size() const { return v.size(); }
    void U8(uint8_t x) { v.push_back(x); }
    void U16(uint16_t x) { U8(uint8_t(x)); U8(uint8_t(x >> 8)); }
    void S16(int16_t x) { U16(uint16_t(x)); }
    void U32(uint32_t x) { U16(uint16_t(x)); U16(uint16_t(x >> 16)); }
    void Zero(size_t n) { v.insert(v.end(), n, 0); }
    void Append(const std::vector<uint8_t>& o) { v.insert(v.end(), o.begin(), o.end()); }
};

uint8_t DefaultGroupSize(uint8_t type)
{
    switch (type) {
    case 4: case 6: return 24;
    case 9: return 36;
    default: return 16;
    }
}

uint8_t BoardFor(const PatternSpec& s, int group)
{
    switch (s.deviceType) {
    case 1: case 7: return uint8_t(group % 255);
    case 2: case 8: return uint8_t(group % 16);
    case 3: case 5: return uint8_t(group % 8);
    case 4: case 6: return uint8_t((s.boardKind << 4) | (group % 8));
    default: return uint8_t(group % 4);
    }
}

struct NodeGroupRecord {
    uint8_t board, offset, count;
};

// Nodes one board addresses from its address offset on, by role (the
// node numbers of NodeAddress.cpp): 0 for types whose nodes take no offset.
int BoardAddresses(uint8_t type, bool role1)
{
    switch (type) {
    case 1: case 7: return 256;          // chip 5 bits, channel 3
    case 2: return 64;                   // chip 3 bits, channel 3
    case 8: return role1 ? 128 : 96;     // chip 4 bits; channel 3 bits, role 0 six channels
    case 3: case 5: return 64;           // chip (role 1) and channel (role 0) 3 bits
    case 4: case 6: return 96;           // period 12 (board kind 0): role-0 channel 3 bits
    default: return 0;
    }
}

int BoardCount(uint8_t type)
{
    switch (type) {
    case 1: case 7: return 255; // 255 matches any board
    case 2: case 8: return 16;
    case 3: case 4: case 5: case 6: return 8;
    default: return 0;
    }
}

// The node groups along the ring from its start. By default each run of a
// side is cut into groups of the group size with boards counting up (the
// type's board field wrapping), which repeats node addresses on a long
// ring. `firstHalf` >= 0 lays out groups that address every node where the
// type can: boards filled address by address through the group offsets,
// each half of the ring (types 1, 2, 7, 8) on its own; type 9, whose
// addresses take no offset, one group per side.
std::vector<NodeGroupRecord> NodeGroups(const PatternSpec& s, const std::vector<uint32_t>& runs, int firstHalf)
{
    const uint32_t size = s.groupSize ? s.groupSize : DefaultGroupSize(s.deviceType);
    std::vector<NodeGroupRecord> groups;
    // Types 4 and 6: board kind 0 only (the other kinds' special node
    // numbers); groups of whole periods keep role-0 nodes twelve apart.
    const bool periods = s.deviceType == 4 || s.deviceType == 6;
    if (firstHalf < 0 || (periods && (s.boardKind != 0 || size % 12))) {
        for (uint32_t run : runs)
            for (uint32_t left = run; left > 0;) {
                const uint32_t c = std::min(left, size);
                groups.push_back({BoardFor(s, int(groups.size())), 0, uint8_t(c)});
                left -= c;
            }
        return groups;
    }
    if (s.deviceType == 9) {
        for (uint32_t run : runs)
            groups.push_back({uint8_t(groups.size()), 0, uint8_t(std::min<uint32_t>(run, 255))});
        return groups;
    }
    const bool halves = s.deviceType != 3 && s.deviceType != 5;
    uint32_t k = 0;              // nodes placed
    uint32_t used[2] = {0, 0};   // addresses used in each half
    for (uint32_t run : runs)
        for (uint32_t left = run; left > 0;) {
            const bool second = halves && k >= uint32_t(firstHalf);
            // Types 1, 2, 7 and 8 give the second half role 1.
            const uint32_t cap = uint32_t(BoardAddresses(s.deviceType, second));
            uint32_t& at = used[second];
            uint32_t c = std::min({left, size, cap - at % cap, 255u});
            if (halves && !second)
                c = std::min(c, uint32_t(firstHalf) - k);
            groups.push_back({uint8_t(std::min<uint32_t>(at / cap, 255)), uint8_t(at % cap), uint8_t(c)});
            if (periods && c % 12)
                return {}; // sides of whole periods only
            at += c;
            k += c;
            left -= c;
        }
    return groups;
}

std::vector<uint8_t> Section1(const PatternSpec& s, int firstHalf = -1)
{
    std::vector<uint32_t> ring;
    if (s.sides == 2)
        ring = {s.a, s.a};
    else if (s.sides == 3)
        ring = {s.b, s.a, s.a};
    else
        ring = {s.b, s.a, s.b, s.a};
    uint32_t total = 0;
    for (uint32_t n : ring)
        total += n;
    std::vector<uint32_t> runs;
    if (total) {
        uint32_t r = s.ringStartOffset % total;
        size_t side = 0;
        while (r >= ring[side]) {
            r -= ring[side];
            ++side;
        }
        runs.push_back(ring[side] - r);
        for (size_t k = 1; k < ring.size(); ++k)
            runs.push_back(ring[(side + k) % ring.size()]);
        if (r)
            runs.push_back(r);
    }
    const std::vector<NodeGroupRecord> groups = NodeGroups(s, runs, firstHalf);
    Bytes b;
    b.U8(0);
    b.U32(0x11223344);
    b.U32(0x55667788);
    b.U32(s.optionWord);
    b.U8(s.deviceType);
    b.U8(0);
    b.U16(s.ringStartOffset);
    b.U16(s.firstHalfCount);
    b.U16(s.a);
    b.U16(s.b);
    b.Zero(6);                               // 23..28 stored
    b.U8(3); b.U8(5); b.U8(0);               // X gain 0, Y gain 0, stored
    b.U8(3); b.U8(5); b.U8(20); b.U8(22); b.U8(20); b.U8(22); // gain bytes 1..3
    b.U8(s.nodeWidth);
    b.U8(s.nodeGap);
    for (uint16_t x : {s.xOffStart, s.xOffEnd, s.yOffStart, s.yOffEnd, s.xEdgeStart, s.xEdgeEnd, s.yEdgeStart, s.yEdgeEnd})
        b.U16(x);
    b.Zero(16 + 4);                          // 56..75 stored
    for (uint16_t m : {s.marginBeforeY, s.marginAfterY, s.marginBeforeX, s.marginAfterX})
        b.U16(m);
    b.U8(uint8_t(std::min<size_t>(groups.size(), 255)));
    for (size_t g = 0; g < groups.size() && g < 255; ++g) {
        b.U8(groups[g].board);
        b.U8(groups[g].offset);
        b.U8(groups[g].count);
    }
    return b.v;
}

// Whether the host finds every addressed node by its own address (the
// first match along the ring): a node whose address an earlier one repeats
// can carry no beam.
bool EveryNodeAddressed(const TouchEngineHostBase& m, uint8_t type)
{
    const auto& nodes = m.Nodes();
    for (uint32_t i = 0; i < nodes.size(); ++i) {
        const SensorNode& n = nodes[i];
        if (n.chip == 0xFF)
            continue;
        const int half = (type == 4 || type == 6) ? int(bool(n.flags & nodeflag::kSecondHalf)) : -1;
        const int board = type == 9 ? TouchEngineHostBase::kAnyBoard : n.board;
        if (BoardCount(type) && (n.board & 0x0F) >= BoardCount(type))
            return false; // beyond the beam word's board field
        if (m.FindNode(n.flags & nodeflag::kRole1, half, board, n.chip, n.channel) != i)
            return false;
    }
    return true;
}

// Section 1 of the pattern `s` describes, and the host's model of its
// nodes: the default groups, or those addressing every node when the
// default repeats addresses. False when the host refuses the description.
bool ModelNodes(const PatternSpec& s, std::vector<uint8_t>& sec1, TouchEngineHostBase& m)
{
    auto model = [&] {
        m = TouchEngineHostBase();
        return m.ParseDescription(PatternSection{sec1.data(), sec1.size()}) && m.BuildNodeRing() &&
               m.BuildGeometry() && m.PlaceNodes();
    };
    sec1 = Section1(s);
    if (!model())
        return false;
    if (EveryNodeAddressed(m, s.deviceType))
        return true;
    std::vector<uint8_t> unique = Section1(s, m.FirstHalfCount());
    std::swap(sec1, unique);
    if (model() && EveryNodeAddressed(m, s.deviceType))
        return true;
    std::swap(sec1, unique); // no better: the default layout
    return model();
}

// Beam encodings; each checks that the fields fit and that the host finds
// exactly these two nodes from them.
struct Encoded {
    uint32_t word = 0;          // types 1, 2, 7 (u32) and 3, 5, 9 (u16)
    uint16_t w0 = 0, w1 = 0;    // types 4, 6 (role 0, role 1) and 8 (role 1, role 0)
};

bool Encode(const TouchEngineHostBase& m, uint8_t type, uint32_t r1, uint32_t r0, Encoded& out)
{
    const auto& nodes = m.Nodes();
    const SensorNode& n1 = nodes[r1];
    const SensorNode& n0 = nodes[r0];
    auto finds = [&](uint32_t want, bool role1, int half, int board, int chip, int channel) {
        return m.FindNode(role1, half, board, uint8_t(chip), uint8_t(channel)) == want;
    };
    switch (type) {
    case 1: case 7:
        if (n1.board == 0xFF || n0.board == 0xFF || n1.chip > 31 || n1.channel > 7 || n0.chip > 31 || n0.channel > 7)
            return false;
        out.word = uint32_t(n1.board) << 24 | uint32_t(n1.chip) << 19 | uint32_t(n1.channel) << 16 |
                   uint32_t(n0.board) << 8 | uint32_t(n0.chip) << 3 | n0.channel;
        return finds(r1, true, -1, n1.board, n1.chip, n1.channel) && finds(r0, false, -1, n0.board, n0.chip, n0.channel);
    case 2:
        if (n1.board > 15 || n0.board > 15 || n1.chip > 7 || n1.channel > 7 || n0.chip > 7 || n0.channel > 7)
            return false;
        out.word = uint32_t(n1.board) << 22 | uint32_t(n1.chip) << 19 | uint32_t(n1.channel) << 16 |
                   uint32_t(n0.board) << 6 | uint32_t(n0.chip) << 3 | n0.channel;
        return finds(r1, true, -1, n1.board, n1.chip, n1.channel) && finds(r0, false, -1, n0.board, n0.chip, n0.channel);
    case 3: case 5: {
        if (n1.board > 7 || n1.chip > 7 || n1.channel > 127 || n0.chip != 0 || n0.channel > 7)
            return false;
        const uint8_t pb = nodes[n1.partner].board;
        out.word = uint32_t(n0.channel) << 13 | uint32_t(n1.board) << 10 | uint32_t(n1.chip) << 7 | n1.channel;
        return finds(r1, true, -1, n1.board, n1.chip, n1.channel) &&
               finds(r0, false, -1, pb == 0xFF ? TouchEngineHostBase::kAnyBoard : pb, 0, n0.channel);
    }
    case 9:
        if (n1.chip > 31 || n1.channel > 7 || n0.chip > 7 || n0.channel > 7)
            return false;
        out.word = uint32_t(n0.channel) << 13 | uint32_t(n0.chip >> 1) << 11 | uint32_t(n1.chip >> 4) << 9 |
                   uint32_t(n0.chip & 1) << 7 | uint32_t(n1.chip & 15) << 3 | n1.channel;
        return finds(r1, true, -1, TouchEngineHostBase::kAnyBoard, n1.chip, n1.channel) &&
               finds(r0, false, -1, TouchEngineHostBase::kAnyBoard, n0.chip, n0.channel);
    case 4: case 6: {
        if (n1.board > 7 || n0.board > 7 || n1.chip > 7 || n1.channel > 7 || n0.chip > 7 || n0.channel > 7)
            return false;
        const int h1 = (n1.flags & nodeflag::kSecondHalf) ? 1 : 0, h0 = (n0.flags & nodeflag::kSecondHalf) ? 1 : 0;
        out.w0 = uint16_t(h0 << 15 | 0x200 | n0.board << 6 | n0.chip << 3 | n0.channel);
        out.w1 = uint16_t(h1 << 15 | n1.board << 6 | n1.chip << 3 | n1.channel);
        return finds(r1, true, h1, n1.board, n1.chip, n1.channel) && finds(r0, false, h0, n0.board, n0.chip, n0.channel);
    }
    case 8: {
        if (n1.board > 15 || n0.board > 15 || n1.chip > 15 || n1.channel > 7 || n0.chip > 15 || n0.channel > 7)
            return false;
        auto bit = [](int v, int b) { return (v >> b) & 1; };
        const int b1 = n1.board, c1 = n1.chip, h1 = n1.channel, b0 = n0.board, c0 = n0.chip, h0 = n0.channel;
        out.w0 = uint16_t(bit(b1, 3) << 10 | bit(b1, 2) << 7 | bit(b1, 1) << 14 | bit(b1, 0) << 12 |
                          bit(c1, 3) << 9 | bit(c1, 2) << 8 | bit(c1, 1) << 6 | bit(c1, 0) << 4 |
                          bit(h1, 2) << 3 | bit(h1, 1) << 2 | bit(h1, 0));
        out.w1 = uint16_t(bit(b0, 3) << 11 | bit(b0, 2) << 10 | bit(b0, 1) << 14 | bit(b0, 0) << 12 |
                          bit(c0, 3) << 9 | bit(c0, 2) << 8 | bit(c0, 1) << 6 | bit(c0, 0) << 5 |
                          bit(h0, 2) << 3 | bit(h0, 1) << 2 | bit(h0, 0) << 1);
        return finds(r1, true, -1, b1, c1, h1) && finds(r0, false, -1, b0, c0, h0);
    }
    default:
        return false;
    }
}

struct PlannedBeam {
    uint32_t r1, r0;    // the host's nodes (section 2)
    Encoded enc;
    uint32_t sideANode; // where the beam line runs: the node on side 1 or 3
    uint32_t sideBNode; // and the node on side 2 or 4
};

struct PlannedView {
    uint8_t viewType;
    uint8_t group;
    int list;
    std::vector<uint32_t> beams; // indices into the planned beams
};

// A node pair the host accepts as a beam: exactly one role-1 node, both
// addressed, not both edge nodes, none switched off (types 4 and 6 switch
// their nodes on), and an encoding that finds exactly these two nodes.
bool HostPair(const TouchEngineHostBase& m, uint8_t type, uint32_t na, uint32_t nb, PlannedBeam& out)
{
    const SensorNode& x = m.Nodes()[na];
    const SensorNode& y = m.Nodes()[nb];
    if (bool(x.flags & nodeflag::kRole1) == bool(y.flags & nodeflag::kRole1))
        return false;
    if (x.chip == 0xFF || y.chip == 0xFF || ((x.flags & y.flags) & nodeflag::kEdge))
        return false;
    if (type != 4 && type != 6 && ((x.flags | y.flags) & nodeflag::kOff))
        return false;
    const uint32_t r1 = (x.flags & nodeflag::kRole1) ? na : nb;
    const uint32_t r0 = r1 == na ? nb : na;
    out = PlannedBeam{r1, r0, {}, na, nb};
    return Encode(m, type, r1, r0, out.enc);
}

// Every pair of nodes across one pair of sides that the host accepts, for
// dense views whose own node pair is no beam of the host (types 3, 5 and 9
// have one role-0 node in eight or nine).
class SparePairs {
public:
    SparePairs(const TouchEngineHostBase& m, uint8_t type, int sa, int sb) : m_(m), type_(type), sa_(sa), sb_(sb) {}
    // The unused pair nearest to positions (p, q) of the two sides.
    bool Take(uint32_t p, uint32_t q, const std::vector<bool>& usedA, PlannedBeam& out)
    {
        if (!built_)
            Build();
        size_t best = pairs_.size();
        uint32_t bestDist = ~0u;
        for (size_t i = 0; i < pairs_.size(); ++i) {
            if (taken_[i] || usedA[Key(pairs_[i])])
                continue;
            const uint32_t d = Dist(pairs_[i].sideANode - m_.SideFirst(sa_), p) +
                               Dist(pairs_[i].sideBNode - m_.SideFirst(sb_), q);
            if (d < bestDist) {
                bestDist = d;
                best = i;
            }
        }
        if (best == pairs_.size())
            return false;
        taken_[best] = true;
        out = pairs_[best];
        return true;
    }
    size_t Key(const PlannedBeam& b) const { return size_t(b.sideANode) * m_.Nodes().size() + b.sideBNode; }

private:
    static uint32_t Dist(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }
    void Build()
    {
        built_ = true;
        for (uint32_t i = 0; i < m_.SideLength(sa_); ++i)
            for (uint32_t j = 0; j < m_.SideLength(sb_); ++j) {
                PlannedBeam b;
                if (HostPair(m_, type_, m_.SideFirst(sa_) + i, m_.SideFirst(sb_) + j, b))
                    pairs_.push_back(b);
            }
        taken_.assign(pairs_.size(), false);
    }
    const TouchEngineHostBase& m_;
    uint8_t type_;
    int sa_, sb_;
    bool built_ = false;
    std::vector<PlannedBeam> pairs_;
    std::vector<bool> taken_;
};

// Encoded views for one pair of sides, each the beams whose node offset
// lies in one window of `width` nodes, from the role-0 nodes of both sides:
// a role-0 node sees the role-1 nodes across in the window as a fan, and the
// fans of the two sides interleave, so a view's beams lie close together on
// both sides. The windows are placed where the fans of the two sides do not
// cross (a view's entries advance on both sides); a beam that would cross
// one already taken is left out. The straight window comes first, then the
// slanted ones, nearest first.
void FanViews(const TouchEngineHostBase& m, uint8_t type, int sa, int sb, int width, int fan,
              std::vector<bool>& used, SparePairs& spare, std::vector<PlannedBeam>& beams,
              std::vector<PlannedView>& views)
{
    const int n = int(m.SideLength(sa));
    const int windows = std::max(1, (fan + width / 2) / width);
    struct Pair {
        int p, q;
        PlannedBeam beam;
    };
    // The window order: 0, 1, -1, 2, -2, ...
    auto windowOf = [](int i) { return (i + 1) / 2 * (i % 2 ? 1 : -1); };
    // The beams of window k with the windows starting at offset `align`, in
    // order along the sides, those that advance on both sides.
    auto collect = [&](int align, int k, const std::vector<bool>& taken) {
        const int lo = align + k * width, hi = lo + width; // offsets lo <= q - p < hi
        std::vector<Pair> all;
        for (int p = 0; p < n; ++p)
            for (int d = lo; d < hi; ++d) {
                const int q = p + d;
                if (q < 0 || q >= n)
                    continue;
                Pair x{p, q, {}};
                if (HostPair(m, type, m.SideFirst(sa) + uint32_t(p), m.SideFirst(sb) + uint32_t(q), x.beam) &&
                    !taken[spare.Key(x.beam)])
                    all.push_back(x);
            }
        std::stable_sort(all.begin(), all.end(), [](const Pair& x, const Pair& y) {
            return x.p + x.q != y.p + y.q ? x.p + x.q < y.p + y.q : x.p < y.p;
        });
        std::vector<Pair> kept;
        for (const Pair& x : all)
            if (kept.empty() || (x.p >= kept.back().p && x.q >= kept.back().q))
                kept.push_back(x);
        return kept;
    };
    // The alignment that keeps the most beams (nearest a centred straight
    // window on ties).
    int align = -width / 2;
    size_t best = 0;
    for (int i = 0; i < width; ++i) {
        const int c = -width / 2 + windowOf(i);
        std::vector<bool> taken = used;
        size_t count = 0;
        for (int w = 0; w <= 2 * windows; ++w)
            for (const Pair& x : collect(c, windowOf(w), taken)) {
                taken[spare.Key(x.beam)] = true;
                ++count;
            }
        if (count > best) {
            best = count;
            align = c;
        }
    }
    for (int w = 0; w <= 2 * windows; ++w) {
        const int k = windowOf(w);
        PlannedView view;
        view.list = sa == 1 ? 1 : 2;
        view.viewType = uint8_t((sa == 1 ? 1 : 4) + (k > 0 ? 1 : k < 0 ? 2 : 0));
        view.group = uint8_t(std::abs(k) & 7);
        for (const Pair& x : collect(align, k, used)) {
            used[spare.Key(x.beam)] = true;
            view.beams.push_back(uint32_t(beams.size()));
            beams.push_back(x.beam);
        }
        if (!view.beams.empty() && views.size() < 255)
            views.push_back(std::move(view));
    }
}

} // namespace

void WriteAngleTables(uint8_t* out)
{
    const double pi = std::acos(-1.0);
    bytes::PutU16(out, panel::engine::scanpattern::kTableMarker);
    for (int k = 0; k <= 45; ++k)
        bytes::PutU16(out + 2 + 2 * k, uint16_t(std::lround(std::cos(k * pi / 180.0) * 16384.0)));
    for (int i = 0; i < 252; ++i)
        out[94 + i] = uint8_t(std::lround(std::atan(i / 256.0) * 180.0 / pi));
}

PatternSpec ScanPatternBuilder::Typical(uint8_t type)
{
    PatternSpec s;
    s.deviceType = type;
    if (type == 9) {
        s.a = 33;
        s.b = 27;
    }
    if (type == 3 || type == 5) {
        // One role-0 node in eight: groups as long as a side give every
        // role-1 node enough partners for dense views.
        s.a = 48;
        s.b = 32;
        s.groupSize = 48;
    }
    return s;
}

PatternSpec ScanPatternBuilder::Panel(uint8_t type)
{
    PatternSpec s = Typical(type);
    switch (type) {
    case 1: case 2: case 7: case 8:
        s.a = 64;
        s.b = 36;
        s.fan = 6;
        // The straight view first, as a frame lists them (the engines give
        // a list's first view no open ends), then the most slanted one:
        // engine 1 crosses the first two views of an axis.
        s.offsets = {0, 6, -6, 5, -5, 4, -4, 3, -3, 2, -2, 1, -1};
        break;
    case 3: case 5:
        s.offsets = {0, 4, -4, 8, -8};
        break;
    case 4: case 6:
        // Boards of 36 nodes, three whole periods of the node roles: the
        // role-0 nodes lie twelve nodes apart all along every side, as on a
        // frame built of whole boards, and every board number stays unique
        // within its half of the ring (the host finds a node by half, board,
        // chip and channel).
        s.a = 132;
        s.b = 72;
        s.groupSize = 36;
        s.fan = 16;
        s.fanViews = 12;
        break;
    case 9:
        // A known size with four role-0 nodes on every side: enough node
        // pairs for seven whole views per axis.
        s.a = 36;
        s.b = 30;
        s.offsets = {0, 3, -3, 6, -6, 9, -9};
        break;
    default:
        break;
    }
    return s;
}

PatternSpec ScanPatternBuilder::EmulatedFrame(uint8_t type, uint16_t a, uint16_t b)
{
    PatternSpec s = (type == 4 || type == 6) ? Panel(type) : Typical(type);
    s.everyAxis = true;
    if (type == 1 || type == 2 || type == 8) {
        // The straight view first, then the most slanted ones, as on the
        // acceptance panel: engine 1 builds an axis from the first two views
        // of its chain (ties of shadow count keep the list order), and the
        // straight view with its one-node neighbour cross in slivers the
        // length of the frame, so ten fingers gave touches at the crossings
        // of their lines.
        const int fan = s.fan >= 0 ? s.fan : 2;
        s.offsets = {0};
        for (int k = fan; k >= 1; --k) {
            s.offsets.push_back(k);
            s.offsets.push_back(-k);
        }
    }
    if (a && b) {
        s.a = a;
        s.b = b;
        if (type == 4 || type == 6) {
            // Whole periods of the node roles (role-0 nodes twelve apart
            // all along every side).
            s.a = uint16_t(std::max(36, (a + 11) / 12 * 12));
            s.b = uint16_t(std::max(36, (b + 11) / 12 * 12));
        }
        // A frame has no more nodes than its type addresses (types 3 and 5
        // 512, type 9 one board of 36 or 81 nodes per side): a larger
        // request gets the largest frame of its shape that the type
        // addresses, where a node with a repeated address would carry no
        // beam (no beam at all on a type 9 frame of 400 x 300).
        const PatternSpec asked = s;
        for (int percent = 99; percent > 0 && !AddressesEveryNode(s); --percent) {
            s.a = uint16_t(std::max(2, asked.a * percent / 100));
            s.b = uint16_t(std::max(2, asked.b * percent / 100));
            if (type == 4 || type == 6) {
                s.a = uint16_t(std::max(36, s.a / 12 * 12));
                s.b = uint16_t(std::max(36, s.b / 12 * 12));
            }
        }
    }
    return s;
}

bool ScanPatternBuilder::AddressesEveryNode(const PatternSpec& spec)
{
    std::vector<uint8_t> sec1;
    TouchEngineHostBase m;
    return ModelNodes(spec, sec1, m) && EveryNodeAddressed(m, spec.deviceType);
}

BuiltPattern ScanPatternBuilder::Build() const
{
    using namespace panel::engine::scanpattern;
    const PatternSpec& s = spec_;
    BuiltPattern out;
    out.deviceType = s.deviceType;
    out.bytesPerBeam = s.deviceType == 5 ? 2 : 1;
    std::vector<uint8_t> sec1;
    TouchEngineHostBase m;
    if (!ModelNodes(s, sec1, m))
        return out;
    const auto& nodes = m.Nodes();
    const auto& geo = m.Geometry();
    const uint8_t type = s.deviceType;
    const int fan = s.fan >= 0 ? s.fan : (type == 4 || type == 6) ? 8 : 2;
    const bool encoded = s.encodedViews.value_or(type == 4 || type == 6);

    // One view per pair of sides and offset. Plain views are read with every
    // entry one node step on along both sides, so each node pair (p, p +
    // offset) is an entry; where the host has no beam between those two
    // nodes, the beam of section 2 is the nearest pair it does have, while
    // the frame synthesiser keeps the entry's own line. Encoded entries carry
    // their coordinates: they list the host's beams as they are.
    std::vector<PlannedBeam> beams;
    std::vector<PlannedView> views;
    std::vector<bool> used(nodes.size() * nodes.size(), false);
    for (int pair = 0; pair < 2; ++pair) {
        const int sa = pair == 0 ? 1 : 3, sb = pair == 0 ? 2 : 4;
        const uint32_t n = m.SideLength(sa);
        if (n == 0 || m.SideLength(sb) != n)
            continue;
        SparePairs spare(m, type, sa, sb);
        const size_t viewsBefore = views.size();
        // No beam across these sides has an address the type can write (a
        // side longer than its board, chip and channel numbers reach): a
        // frame without the axis is no device.
        const auto axisMissing = [&] { return s.everyAxis && views.size() == viewsBefore; };
        std::vector<int> offsets = s.offsets;
        if (offsets.empty())
            for (int k = 0; k <= 2 * fan; ++k)
                offsets.push_back((k + 1) / 2 * (k % 2 ? 1 : -1));
        if (encoded && s.fanViews > 0) {
            FanViews(m, type, sa, sb, s.fanViews, fan, used, spare, beams, views);
            if (axisMissing())
                return out;
            continue;
        }
        for (const int delta : offsets) {
            PlannedView view;
            view.list = pair + 1;
            view.viewType = uint8_t((pair == 0 ? 1 : 4) + (delta > 0 ? 1 : delta < 0 ? 2 : 0));
            view.group = uint8_t(std::abs(delta) & 7);
            for (uint32_t p = 0; p < n; ++p) {
                const int q = int(p) + delta;
                if (q < 0 || q >= int(n))
                    continue;
                const uint32_t na = m.SideFirst(sa) + p, nb = m.SideFirst(sb) + uint32_t(q);
                PlannedBeam pb;
                bool ok = HostPair(m, type, na, nb, pb) && !used[spare.Key(pb)];
                if (!ok && !encoded)
                    ok = spare.Take(p, uint32_t(q), used, pb);
                if (!ok) {
                    if (encoded)
                        continue;
                    break; // no pair left: the view ends here, still dense
                }
                used[spare.Key(pb)] = true;
                pb.sideANode = na; // the line the engines read for this entry
                pb.sideBNode = nb;
                view.beams.push_back(uint32_t(beams.size()));
                beams.push_back(pb);
            }
            if (!view.beams.empty() && views.size() < 255)
                views.push_back(std::move(view));
        }
        if (axisMissing())
            return out;
    }

    if (s.widestViewsFirst)
        std::stable_sort(views.begin(), views.end(), [](const PlannedView& x, const PlannedView& y) {
            return x.list != y.list ? x.list < y.list : x.group > y.group;
        });

    // Beam indices follow section 2, which lists the beams view by view.
    std::vector<uint32_t> order;
    for (const PlannedView& v : views)
        order.insert(order.end(), v.beams.begin(), v.beams.end());
    std::vector<uint32_t> indexOf(beams.size(), kNone);
    for (uint32_t i = 0; i < order.size(); ++i)
        indexOf[order[i]] = i;

    Bytes s2;
    const uint8_t g = uint8_t(views.size());
    switch (type) {
    case 1: case 2: case 7: {
        s2.U8(0); s2.U8(0); s2.U8(0); s2.U8(g);
        uint32_t at = 4 + 16u * g;
        std::vector<std::pair<uint32_t, uint32_t>> lists;
        for (const PlannedView& v : views) {
            const uint32_t n = uint32_t(v.beams.size());
            lists.push_back({at, at + 4 * n + 4});
            at += 8 * n + 8;
        }
        for (size_t i = 0; i < views.size(); ++i) {
            for (uint8_t x : s.gains) s2.U8(x);
            s2.U32(lists[i].first);
            s2.U32(lists[i].second);
            s2.U16(uint16_t(views[i].beams.size()));
            s2.U16(0);
        }
        for (const PlannedView& v : views) {
            for (uint32_t bi : v.beams)
                s2.U32(uint32_t(bi % 8) << 29 | (indexOf[bi] & 0x0FFFFFFF) << 1);
            s2.U32(0);
            for (uint32_t bi : v.beams)
                s2.U32(beams[bi].enc.word);
            s2.U32(0xFFFFFFFFu);
        }
        break;
    }
    case 4: case 6: {
        s2.U8(0); s2.U8(0); s2.U8(0); s2.U8(g);
        uint32_t at = 4 + 8u * g;
        for (const PlannedView& v : views) {
            for (uint8_t x : s.gains) s2.U8(x);
            s2.U32(at);
            at += uint32_t(kWideBeamEntrySize * (v.beams.size() + 1));
        }
        for (const PlannedView& v : views) {
            for (uint32_t bi : v.beams) {
                s2.U16(beams[bi].enc.w0);
                s2.U16(beams[bi].enc.w1);
                s2.U8(uint8_t(bi % 5));
                s2.U8(0);
                for (int k = 0; k < 16; ++k) s2.U8(uint8_t(indexOf[bi] + k));
            }
            // A whole end entry of 0xFF: the host stops at its first word,
            // the engine of type 6 at its second.
            for (size_t k = 0; k < kWideBeamEntrySize; ++k) s2.U8(0xFF);
        }
        break;
    }
    case 8: {
        s2.U8(0); s2.U8(0); s2.U8(0); s2.U8(g);
        for (const PlannedView& v : views) {
            s2.U8(s.gains[0]); s2.U8(s.gains[1]); s2.U8(s.gains[3]); s2.U8(s.gains[2]);
            s2.U16(uint16_t(v.beams.size()));
        }
        for (size_t vi = 0; vi < views.size(); ++vi)
            for (uint32_t bi : views[vi].beams) {
                s2.U16(beams[bi].enc.w0);
                s2.U16(beams[bi].enc.w1);
                s2.U8(uint8_t(bi % 5));
                s2.U8(uint8_t(vi));
                for (int k = 0; k < 16; ++k) s2.U8(uint8_t(indexOf[bi] + k));
            }
        // The end mark fills a whole entry: the engine checks room for it.
        s2.U16(kListEnd);
        s2.U16(kListEnd);
        for (int k = 4; k < 22; ++k) s2.U8(0);
        break;
    }
    case 3: case 5: case 9:
        if (type == 9) { s2.U8(0x12); s2.U8(0x34); }
        s2.U8(s.gains[3]);
        s2.U8(s.gains[2]);
        for (uint32_t bi : order)
            s2.U16(uint16_t(beams[bi].enc.word));
        s2.U16(kListEnd);
        break;
    default:
        return out;
    }

    // Section 3: geometry header, table part and views.
    const bool zoned = type == 4 || type == 6 || type == 7 || type == 8;
    const uint32_t cells = zoned ? uint32_t(geo.zoneColumns) * geo.zoneRows : 0;
    const uint16_t h = std::max<uint16_t>(s.geometryHeaderLength, 30);
    const uint32_t tableLength = uint32_t(kTablePartMinimum + cells * kZoneCellSize);
    Bytes s3;
    s3.U8(kGeometryTag);
    s3.U8(uint8_t(h));
    s3.U16(uint16_t(tableLength));
    s3.U8(s.nodeWidth);
    s3.U8(geo.nodeWidth);
    s3.U8(geo.nodeGap);
    s3.U8(0);
    for (int16_t x : {geo.xOuterStart, geo.xOuterEnd, geo.yOuterStart, geo.yOuterEnd, geo.xStart, geo.xEnd,
                      geo.yStart, geo.yEnd, geo.touchX, geo.touchY, geo.touchWidth, geo.touchHeight})
        s3.S16(x);
    s3.U8(geo.zoneColumns);
    s3.U8(geo.zoneRows);
    s3.Zero(h - 30);
    const size_t table = s3.Size();
    s3.Zero(tableLength);
    WriteAngleTables(s3.v.data() + table);
    for (uint32_t c = 0; c < cells; ++c) {
        uint8_t* cell = s3.v.data() + table + kTablePartMinimum + c * kZoneCellSize;
        cell[c / 8] = uint8_t(1u << (c % 8));
        const int cols = geo.zoneColumns, rows = geo.zoneRows;
        const int cw = geo.touchWidth / cols, rh = geo.touchHeight / rows;
        const int col = int(c) % cols, row = int(c) / cols;
        const int x0 = geo.touchX + col * cw, y0 = geo.touchY + row * rh;
        const int x1 = col == cols - 1 ? geo.touchX + geo.touchWidth : x0 + cw;
        const int y1 = row == rows - 1 ? geo.touchY + geo.touchHeight : y0 + rh;
        // The touch rectangle at 24 and the candidate rectangle (engine 4)
        // at 16: the same cell.
        for (int at : {16, 24}) {
            bytes::PutU16(cell + at, uint16_t(x0));
            bytes::PutU16(cell + at + 2, uint16_t(y0));
            bytes::PutU16(cell + at + 4, uint16_t(x1));
            bytes::PutU16(cell + at + 6, uint16_t(y1));
        }
    }

    auto point = [&](uint32_t node, int16_t& x, int16_t& y) {
        const SensorNode& nd = nodes[node];
        const int16_t pos = int16_t(nd.position);
        switch (nd.Side()) {
        case 1: x = pos; y = geo.yOuterStart; break;
        case 2: x = pos; y = geo.yOuterEnd; break;
        case 3: x = geo.xOuterStart; y = pos; break;
        default: x = geo.xOuterEnd; y = pos; break;
        }
    };
    out.beams.resize(order.size());
    for (uint32_t i = 0; i < order.size(); ++i) {
        BeamSegment& seg = out.beams[i];
        point(beams[order[i]].sideANode, seg.x0, seg.y0);
        point(beams[order[i]].sideBNode, seg.x1, seg.y1);
    }

    const size_t viewPart = s3.Size();
    uint8_t v1 = 0, v2 = 0;
    for (const PlannedView& v : views)
        (v.list == 1 ? v1 : v2)++;
    s3.U16(uint16_t(order.size()));
    s3.U8(v1);
    s3.U8(v2);
    // A beam line runs through the middle of its nodes' band; the engines
    // place a plain view's entries at the band's low edge (one node width
    // before the next entry's), and an encoded entry names the part of side
    // 1 and side 2 its beam stands for: up to halfway to its neighbours in
    // the view, its edges moving at most half that into it.
    const int16_t halfBand = int16_t(geo.nodeWidth / 2);
    bool halfDone = false;
    for (const PlannedView& v : views) {
        const bool half = s.halfSteps && !halfDone && v.list == 1 && v.viewType == 1 && v.beams.size() >= 2;
        halfDone = halfDone || half;
        const BeamSegment& first = out.beams[indexOf[v.beams.front()]];
        const bool xView = v.list == 1;
        // Side 1 of an X view lies along Y outer start, of a Y view along X
        // outer end; side 2 opposite.
        auto side1 = [&](const BeamSegment& b) { return xView ? b.x0 : b.y1; };
        auto side2 = [&](const BeamSegment& b) { return xView ? b.x1 : b.y0; };
        const uint8_t group = type == 6 ? uint8_t(1u << (v.group & 7)) : v.group; // type 6: the view's scan bit
        uint8_t flags = half ? 2 : 0;
        if (encoded) {
            s3.U8(uint8_t(0x80 | flags));
            s3.U8(v.viewType);
            s3.U8(group);
            s3.Zero(15);
            s3.U16(kViewStart);
            const size_t n = v.beams.size();
            std::vector<int> p1(n), p2(n);
            for (size_t k = 0; k < n; ++k) {
                p1[k] = side1(out.beams[indexOf[v.beams[k]]]);
                p2[k] = side2(out.beams[indexOf[v.beams[k]]]);
            }
            auto reach = [&](const std::vector<int>& p, size_t k, bool before) {
                if (n == 1)
                    return int(halfBand);
                if (before)
                    return k > 0 ? (p[k] - p[k - 1]) / 2 : (p[1] - p[0]) / 2;
                return k + 1 < n ? (p[k + 1] - p[k]) / 2 : (p[n - 1] - p[n - 2]) / 2;
            };
            for (size_t k = 0; k < n; ++k) {
                const int b1 = reach(p1, k, true), f1 = reach(p1, k, false);
                const int b2 = reach(p2, k, true), f2 = reach(p2, k, false);
                s3.S16(int16_t(p1[k] - b1));
                s3.S16(int16_t(p2[k] - b2));
                s3.S16(int16_t(p1[k] + f1));
                s3.S16(int16_t(p2[k] + f2));
                const uint8_t r1 = uint8_t(std::clamp((b1 + f1) / 2, 1, 255));
                const uint8_t r2 = uint8_t(std::clamp((b2 + f2) / 2, 1, 255));
                s3.U8(r1); s3.U8(r2); s3.U8(r1); s3.U8(r2);
                s3.U8(half && k % 2 ? 1 : 0);
                s3.U8(0);
                s3.U16(uint16_t(indexOf[v.beams[k]]));
            }
            s3.Zero(14);
            s3.U16(kListEnd);
        } else {
            s3.U8(flags);
            s3.U8(v.viewType);
            s3.U8(group);
            s3.U8(0);
            // Both coordinates are the first entry's: the engines advance
            // them in step, one node step per entry.
            s3.S16(int16_t(side1(first) - halfBand));
            s3.S16(int16_t(side2(first) - halfBand));
            s3.U16(kViewStart);
            for (size_t k = 0; k < v.beams.size(); ++k)
                s3.U16(uint16_t((half && k % 2 ? 1u << 14 : 0u) | (indexOf[v.beams[k]] & 0x3FFF)));
            s3.U16(kListEnd);
        }
    }

    Bytes all;
    all.U8(kFormatMarker);
    all.U8(kFormatVersion);
    const uint32_t o1 = uint32_t(kHeaderSize), o2 = o1 + uint32_t(sec1.size()), o3 = o2 + uint32_t(s2.Size());
    const uint32_t total = o3 + uint32_t(s3.Size());
    all.U32(total);
    all.U32(o1); all.U32(uint32_t(sec1.size()));
    all.U32(o2); all.U32(uint32_t(s2.Size()));
    all.U32(o3); all.U32(uint32_t(s3.Size()));
    all.Append(sec1);
    all.Append(s2.v);
    all.Append(s3.v);
    out.bytes = std::move(all.v);
    out.section1 = o1;
    out.section2 = o2;
    out.section3 = o3;
    out.viewPart = o3 + uint32_t(viewPart);
    out.touchX = geo.touchX;
    out.touchY = geo.touchY;
    out.touchWidth = geo.touchWidth;
    out.touchHeight = geo.touchHeight;
    return out;
}

} // namespace beamsim
