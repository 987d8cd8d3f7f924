// Stage 3, second half: candidate polygons from the first view alone or
// from the crossings of the first two, cut by every further view, pruned,
// ordered by area and given a touch point.
#include "TouchEngine7.h"

#include <algorithm>
#include <iterator>

namespace panel::engine::engine7 {

using engine9::AppendShadowRef;
using engine9::CountExclusiveShadows;
using engine9::ForEachShadowRef;
using engine9::FreeShadowRing;
using engine9::OrientPositive;
using engine9::Strong;
using engine9::TouchEngine9;

namespace {

// Turns the frame's shadows into candidate polygons, each with a touch point.
// FindShadowsAndCandidates drives the stage: it builds polygons from the first view or the first
// two, and ClipByView cuts them with each further view. SelectCandidates then drops weak ones,
// sorts the rest by area and estimates their points, before association and ghost handling use the
// list. Candidates hang on s.candidates, own their polygon and shadow ring, and raise the use
// count of the shadows they refer to. Working records are carved at the arena's low mark, which
// must be set back only after their last reader has finished.
constexpr int16_t kUnlimited = 0x7FFF;

struct Pt {
    int x, y;
};

// ClipByView and OneViewCandidates treat types 4 to 6 as the Y axis; types above 6 make no quads
// and cut no strips.
bool IsXType(uint8_t type) { return type >= 1 && type <= 3; }

// A polygon from its corners (in ring order) and box; none when the arena
// is short. Rings come out counter-clockwise whatever the corner order.
Polygon* MakePolygon(EngineArena& a, std::initializer_list<Pt> corners, int x0, int y0, int x1, int y1)
{
    Polygon* p = AllocPolygon(uint32_t(corners.size()), a);
    if (!p)
        return nullptr;
    p->minX = int16_t(x0);
    p->minY = int16_t(y0);
    p->maxX = int16_t(x1);
    p->maxY = int16_t(y1);
    // Filling starts one past p->vertex, so with one vertex per corner the last corner lands in
    // the node p->vertex refers to.
    PolygonVertex* v = a.at(a.at(p->vertex)->next);
    for (const Pt& c : corners) {
        v->x = int16_t(c.x);
        v->y = int16_t(c.y);
        v = a.at(v->next);
    }
    OrientPositive(a, p);
    return p;
}

// Returns false when the two lines give no crossing, and out is then left unwritten.
bool Cross(Pt p1, Pt p2, Pt p3, Pt p4, Pt& out)
{
    uint32_t pt;
    if (!IntersectLines(pt, PackPoint(p1.x, p1.y), PackPoint(p2.x, p2.y), PackPoint(p3.x, p3.y), PackPoint(p4.x, p4.y)))
        return false;
    out = {PointX(pt), PointY(pt)};
    return true;
}

// Takes over p: it ends up in the candidate or is freed. A null p passes through as null, so
// callers can hand on MakePolygon's result untested.
Candidate* WithPolygon(State& s, Shadow* sh, Polygon* p)
{
    EngineArena& a = s.arena();
    if (!p)
        return nullptr;
    Candidate* c = NewSingleCandidate(s, sh);
    if (!c) {
        FreePolygon(p, a);
        return nullptr;
    }
    c->polygon = a.ref(p);
    c->area = uint32_t(PolygonArea(p, a));
    return c;
}

// A shadow with its open sides replaced by the area bound and the view's
// margins, for the crossing of two views.
Shadow Extended(const State& s, const ScanView& v, const Shadow& sh, bool xAxis)
{
    // Only this copy is widened; the view's shadow keeps its measured edges for later steps.
    Shadow f = sh;
    if (sh.flags & shadowflag::kOpenStart) {
        const int lo = xAxis ? s.activeX0 : s.activeY0;
        f.nearA = int16_t(lo - v.marginStartA);
        f.nearB = int16_t(lo - v.marginStartB);
    }
    if (sh.flags & shadowflag::kOpenEnd) {
        const int hi = xAxis ? s.activeX1 : s.activeY1;
        f.farA = int16_t(v.marginEndA + hi);
        f.farB = int16_t(v.marginEndB + hi);
    }
    return f;
}

// The strip of a shadow in the X layout (edges from beamY0 to beamY1) or
// the Y layout (edges from beamX1 to beamX0).
ShadowStrip StripOf(const State& s, const Shadow& sh, bool xLayout)
{
    ShadowStrip t = setup::ViewTemplate(xLayout ? 1 : 4, s);
    engine9::FillShadowStrip(t, xLayout, sh);
    return t;
}

// A pair without a crossing quad simply makes no candidate. Otherwise the quad belongs to the new
// candidate, or is freed when none can be allocated.
void Pair(State& s, Shadow* a, Shadow* b, const ShadowStrip& sa, const ShadowStrip& sb)
{
    EngineArena& ar = s.arena();
    Polygon* p = StripCrossingQuad(sa, sb, *s.clip);
    if (!p)
        return;
    OrientPositive(ar, p);
    Candidate* c = TouchEngine9::NewPairCandidate(a, b, ar);
    if (!c) {
        FreePolygon(p, ar);
        return;
    }
    c->polygon = ar.ref(p);
    c->area = uint32_t(PolygonArea(p, ar));
    c->next = s.candidates;
    s.candidates = ar.ref(c);
}

// Both callers run this just before they set the low mark back, while the carved records still lie
// below it.
void RaisePeak(State& s)
{
    if (s.detail() == 4)
        s.overlay->RaisePeakUse(s.arena());
}

struct SharedShadowBits {
    static constexpr uint32_t kMaxCandidates = 512;
    engine9::ShadowOrdinals numbers;
    engine9::ShadowSet sets[kMaxCandidates];
    bool repeats[kMaxCandidates];

    // Sets are numbered by position in the list, which MayShareTwo relies on. Returns false when
    // there are more than 512 candidates or a shadow gets no number; the sets must not be used
    // then.
    bool Make(const EngineArena& a, const Candidate* list)
    {
        numbers.Clear();
        uint32_t n = 0;
        for (const Candidate* c = list; c; c = a.at(c->next), ++n) {
            if (n == kMaxCandidates)
                return false;
            engine9::ShadowSet& m = sets[n];
            m.Clear();
            repeats[n] = false;
            bool full = false;
            ForEachShadowRef(a, c, [&](const ShadowRef* r) {
                if (full || a.at(r->shadow)->flags >= 0x40)
                    return;
                const int i = numbers.Of(r->shadow);
                if (i < 0) {
                    full = true;
                    return;
                }
                // The test must come before Add, or every shadow would look like a repeat.
                repeats[n] = repeats[n] || m.Has(i);
                m.Add(i);
            });
            if (full)
                return false;
        }
        return true;
    }

    // Whether candidate k (first in the count) and d may share two.
    bool MayShareTwo(uint32_t k, uint32_t d) const
    {
        // With a shadow twice in k's ring, one common bit can stand for a shared count of two, so
        // the bits prove nothing and the pair must be counted.
        if (repeats[k])
            return true;
        int common = 0;
        for (size_t w = 0; w < std::size(sets[k].w); ++w)
            common += __builtin_popcountll(sets[k].w[w] & sets[d].w[w]);
        return common >= 2;
    }
};

} // namespace

// The list is not updated here, so the caller must unlink c and must have read its next
// beforehand.
void FreeCandidate(State& s, Candidate* c)
{
    EngineArena& a = s.arena();
    FreePolygon(a.at(c->polygon), a);
    c->polygon = {};
    FreeShadowRing(a, c, true);
    a.Give(kTempEdges, a.ref(c).off);
}

// Takes two records or none: if the ring node cannot be had, the candidate's record goes back. The
// one ring node links to itself. Polygon, area and list link are left for the caller to fill.
Candidate* NewSingleCandidate(State& s, Shadow* sh)
{
    EngineArena& a = s.arena();
    const uint32_t co = a.Take(kTempEdges);
    if (!co)
        return nullptr;
    const uint32_t no = a.Take(kTempVertices);
    if (!no) {
        a.Give(kTempEdges, co);
        return nullptr;
    }
    auto* n = reinterpret_cast<ShadowRef*>(a.base() + no);
    n->shadow = a.ref(sh);
    n->next = Ref<ShadowRef>(no);
    ++sh->useCount;
    auto* c = reinterpret_cast<Candidate*>(a.base() + co);
    *c = Candidate{};
    c->strongCount = Strong(*sh) ? 1 : 0;
    c->shadows = Ref<ShadowRef>(no);
    return c;
}

Candidate* ShadowToQuadX(State& s, Shadow* sh)
{
    // The edges are lengthened by a fifth beyond both beam lines for the crossing test. With nearA
    // 100, nearB 50 and beam lines at 0 and 1000, the near edge runs from (110, -200) to (40,
    // 1200).
    const int u = (s.beamY0 - s.beamY1) / 5;
    const int t = (sh->nearA - sh->nearB) / 5, o = (sh->farA - sh->farB) / 5;
    Pt p1{sh->nearA + t, s.beamY0 + u}, p2{sh->nearB - t, s.beamY1 - u};
    Pt p3{sh->farA + o, s.beamY0 + u}, p4{sh->farB - o, s.beamY1 - u};
    // An open side has no measured edge, so the active area's border stands in for it in the
    // crossing test.
    if (sh->flags & shadowflag::kOpenEnd) {
        p3.x = s.activeX1;
        p4.x = s.activeX1;
    }
    if (sh->flags & shadowflag::kOpenStart) {
        p1.x = s.activeX0;
        p2.x = s.activeX0;
    }
    EngineArena& a = s.arena();
    // Edges out of order at both ends leave no area and give no candidate. Out of order at one
    // end, they meet in between, and the shadow becomes a triangle from the crossing to the other
    // beam line.
    const bool firstCrossed = p1.x >= p3.x, secondCrossed = p2.x >= p4.x;
    Polygon* p = nullptr;
    Pt X;
    if (firstCrossed && secondCrossed) {
        return nullptr;
    } else if (firstCrossed) {
        if (!Cross(p1, p2, p3, p4, X))
            return nullptr;
        p = MakePolygon(a, {X, {sh->nearB, s.beamY1}, {sh->farB, s.beamY1}}, std::min<int>(X.x, sh->nearB), X.y,
                        std::max<int>(X.x, sh->farB), s.beamY1);
    } else if (!secondCrossed) {
        p = MakePolygon(a, {{sh->nearA, s.beamY0}, {sh->farA, s.beamY0}, {sh->farB, s.beamY1}, {sh->nearB, s.beamY1}},
                        std::min(sh->nearA, sh->nearB), s.beamY0, std::max(sh->farA, sh->farB), s.beamY1);
    } else {
        if (!Cross(p1, p2, p3, p4, X))
            return nullptr;
        p = MakePolygon(a, {X, {sh->nearA, s.beamY0}, {sh->farA, s.beamY0}}, std::min<int>(sh->nearA, X.x), s.beamY0,
                        std::max<int>(sh->farA, X.x), X.y);
    }
    return WithPolygon(s, sh, p);
}

Candidate* ShadowToQuadY(State& s, Shadow* sh)
{
    const int u = (s.beamX1 - s.beamX0) / 5;
    const int t = (sh->nearA - sh->nearB) / 5, o = (sh->farA - sh->farB) / 5;
    Pt p1{s.beamX1 + u, sh->nearA + t}, p2{s.beamX0 - u, sh->nearB - t};
    Pt p3{s.beamX1 + u, sh->farA + o}, p4{s.beamX0 - u, sh->farB - o};
    if (sh->flags & shadowflag::kOpenEnd) {
        p3.y = s.activeY1;
        p4.y = s.activeY1;
    }
    if (sh->flags & shadowflag::kOpenStart) {
        p1.y = s.activeY0;
        p2.y = s.activeY0;
    }
    EngineArena& a = s.arena();
    // Unlike in the X layout, only edges crossed at the beamX0 end give a triangle here; crossed
    // at the beamX1 end they give no candidate.
    if (p1.y >= p3.y)
        return nullptr;
    Polygon* p = nullptr;
    if (p2.y < p4.y) {
        p = MakePolygon(a, {{s.beamX1, sh->nearA}, {s.beamX1, sh->farA}, {s.beamX0, sh->farB}, {s.beamX0, sh->nearB}},
                        s.beamX0, std::min(sh->nearA, sh->nearB), s.beamX1, std::max(sh->farA, sh->farB));
    } else {
        Pt X;
        if (!Cross(p1, p2, p3, p4, X))
            return nullptr;
        p = MakePolygon(a, {X, {s.beamX1, sh->nearA}, {s.beamX1, sh->farA}}, X.x, std::min<int>(sh->nearA, X.y),
                        s.beamX1, std::max<int>(X.y, sh->farA));
    }
    return WithPolygon(s, sh, p);
}

// A shadow that yields no polygon is skipped and the rest go on. Each new candidate goes to the
// head, so the list ends up in reverse shadow order.
void OneViewCandidates(State& s, ScanView& v)
{
    EngineArena& a = s.arena();
    if (!v.shadowCount || v.type > 6)
        return;
    Shadow* sh = a.at(v.firstShadow);
    for (uint32_t i = 0; i < v.shadowCount; ++i) {
        Candidate* c = v.type <= 3 ? ShadowToQuadX(s, &sh[i]) : ShadowToQuadY(s, &sh[i]);
        if (!c)
            continue;
        c->next = s.candidates;
        s.candidates = a.ref(c);
    }
}

void TwoViewCandidates(State& s, ScanView& A, ScanView& B)
{
    EngineArena& a = s.arena();
    if (!A.shadowCount || !B.shadowCount)
        return;
    Shadow* as = a.at(A.firstShadow);
    Shadow* bs = a.at(B.firstShadow);
    const bool ax = IsXType(A.type), bx = IsXType(B.type);
    if (ax && !bx) {
        // Views across each other pair every shadow of one with every shadow of the other. B's
        // strip does not depend on the inner loop, so it is built once per row.
        for (uint32_t qi = 0; qi < B.shadowCount; ++qi) {
            const ShadowStrip sb = StripOf(s, Extended(s, B, bs[qi], false), false);
            for (uint32_t ri = 0; ri < A.shadowCount; ++ri)
                Pair(s, &as[ri], &bs[qi], StripOf(s, Extended(s, A, as[ri], true), true), sb);
        }
        return;
    }
    // Both of one axis: a cursor through A's shadows.
    const bool xLayout = bx;
    uint32_t r = 0;
    for (uint32_t qi = 0; qi < B.shadowCount; ++qi) {
        const Shadow& q = bs[qi];
        // Skips A's shadows that end before q at both ends. The cursor never moves back, so this
        // relies on both views listing their shadows in ascending order.
        while (r < A.shadowCount && q.nearA >= as[r].farA && q.nearB >= as[r].farB)
            ++r;
        if (r >= A.shadowCount)
            return;
        // The first shadow left starts beyond q at both ends, so q meets none. The cursor stays
        // put for the next q.
        if (!(as[r].nearA < q.farA || as[r].nearB < q.farB))
            continue;
        const ShadowStrip sb = StripOf(s, Extended(s, B, q, xLayout), xLayout);
        // One shadow of B may overlap several of A, so k runs ahead while r stays, leaving the
        // same shadows open to the next q.
        for (uint32_t k = r; k < A.shadowCount; ++k) {
            if (k > r && as[k].nearA >= q.farA && as[k].nearB >= q.farB)
                break;
            Pair(s, &as[k], &bs[qi], StripOf(s, Extended(s, A, as[k], xLayout), xLayout), sb);
        }
    }
}

void MakeClipPiece(State& s, Polygon* p, const ShadowRoom& room, Candidate* c)
{
    EngineArena& a = s.arena();
    const int m = std::min(p->maxX - p->minX, p->maxY - p->minY);
    // Slivers are dropped. The shorter side of the piece's box must exceed halfPitch2 or half the
    // shadow's width: for width 20, a side of 11 passes on the second test alone (22 > 20), a side
    // of 10 does not.
    const bool keep = m > int(s.halfPitch2) || 2 * m > room.width;
    const uint32_t o = keep ? a.CarveLow(sizeof(ClipPiece)) : 0;
    if (!o) {
        FreePolygon(p, a);
        return;
    }
    // The piece refers to the shadow, so it counts as a use. The piece also takes over p and waits
    // on the candidate's pairHead until ApplyViewClips.
    Shadow* sh = a.at(room.shadow);
    ++sh->useCount;
    auto* piece = reinterpret_cast<ClipPiece*>(a.base() + o);
    *piece = ClipPiece{uint32_t(PolygonArea(p, a)), a.ref(p), room.shadow, Ref<ClipPiece>(c->pairHead)};
    c->pairHead = o;
}

// Nudges the shadows of a view towards the candidates they nearly fit, within the room ClipByView
// measured. Returns the records with the first shadow first; they came in the opposite order
// because each was put at the head.
uint32_t ShiftShadows(State& s, uint32_t rooms)
{
    EngineArena& a = s.arena();
    auto R = [&](uint32_t o) { return reinterpret_cast<ShadowRoom*>(a.base() + o); };
    // Reverse: first shadow first.
    uint32_t head = 0;
    while (rooms) {
        const uint32_t next = R(rooms)->next;
        R(rooms)->next = head;
        head = rooms;
        rooms = next;
    }
    // kUnlimited means that no candidate has set a bound on that side.
    auto limited = [](int16_t v) { return v != kUnlimited; };
    // Room limits between close neighbours.
    for (uint32_t o = head; o && R(o)->next; o = R(o)->next) {
        ShadowRoom& L = *R(o);
        ShadowRoom& U = *R(L.next);
        const Shadow& l = *a.at(L.shadow);
        const Shadow& u = *a.at(U.shadow);
        const int gA = int16_t(u.nearA - l.farA), gB = int16_t(u.nearB - l.farB);
        if (gA > s.pitch5 || gB > s.pitch5)
            continue;
        // Neighbours may each use half of the smaller gap, so they cannot move into each other:
        // gaps of 9 and 6 leave 3 each. Overlapping shadows get a negative room, which the tests
        // for > 0 below refuse.
        const int16_t h = int16_t(std::min(gA, gB) >> 1);
        if (limited(U.leftRoom) && U.leftRoom > h)
            U.leftRoom = h;
        if (limited(L.rightRoom) && L.rightRoom > h)
            L.rightRoom = h;
    }
    auto move = [&](ShadowRoom& room, int amount) {
        Shadow& sh = *a.at(room.shadow);
        // Shadows with an open end stay where they are. The others move all four edge values
        // alike, so the width is unchanged.
        if (sh.flags >= 0x40 || amount == 0)
            return;
        sh.nearA = int16_t(sh.nearA + amount);
        sh.nearB = int16_t(sh.nearB + amount);
        sh.farA = int16_t(sh.farA + amount);
        sh.farB = int16_t(sh.farB + amount);
    };
    // Groups of close neighbours, then the moves.
    uint32_t start = head;
    while (start) {
        uint32_t end = start;
        // A group grows while both gaps to the next shadow are at most pitch5. It is fixed before
        // its members move, so a move cannot change who belongs to it.
        int members = 1;
        while (R(end)->next) {
            const Shadow& l = *a.at(R(end)->shadow);
            const Shadow& u = *a.at(R(R(end)->next)->shadow);
            if (int16_t(u.nearA - l.farA) > s.pitch5 || int16_t(u.nearB - l.farB) > s.pitch5)
                break;
            end = R(end)->next;
            ++members;
        }
        for (uint32_t o = start;; o = R(o)->next) {
            ShadowRoom& m = *R(o);
            if (members >= 2) {
                // In a group, a shadow moves only when just one side is bounded, and then by the
                // whole room on that side.
                if (!limited(m.leftRoom) && limited(m.rightRoom) && m.rightRoom > 0)
                    move(m, m.rightRoom);
                else if (!limited(m.rightRoom) && limited(m.leftRoom) && m.leftRoom > 0)
                    move(m, -m.leftRoom);
            } else if (m.leftRoom < m.rightRoom / 2) {
                // A lone shadow moves by its smaller room when that is under half the other: rooms
                // 4 and 12 shift it 4 towards the start (4 < 6), while 6 and 12 leave it in place.
                if (m.leftRoom > 0)
                    move(m, -m.leftRoom);
            } else if (m.rightRoom < m.leftRoom / 2) {
                if (m.rightRoom > 0)
                    move(m, m.rightRoom);
            }
            if (o == end)
                break;
        }
        start = R(end)->next;
    }
    return head;
}

// Works in two passes: the first notes which candidates each shadow touches and how far it could
// shift, the second cuts with the shifted shadows. Rooms, hits and pieces are all carved above
// savedLow.
void ClipByView(State& s, ScanView& v)
{
    EngineArena& a = s.arena();
    const uint32_t savedLow = a.low;
    if (v.type >= 1 && v.type <= 6 && v.shadowCount) {
        const bool x = v.type <= 3;
        Shadow* shadows = a.at(v.firstShadow);
        uint32_t rooms = 0;
        // The candidates' boxes in list order, read once for all shadows
        // (too many: read from the list), and their extent across the
        // view's axis, which bounds every strip.
        constexpr uint32_t kMaxListed = 1024;
        Box16 boxes[kMaxListed];
        Candidate* listed[kMaxListed];
        uint32_t count = 0;
        int lo = 0x7FFF, hi = -0x8000;
        for (Candidate* c = a.at(s.candidates); c; c = a.at(c->next)) {
            const Box16 box = BoxOf(*a.at(c->polygon));
            // The count stops at 1025, which is enough to tell that the arrays are too small. The
            // extent below still takes in every candidate.
            if (count <= kMaxListed) {
                if (count < kMaxListed) {
                    boxes[count] = box;
                    listed[count] = c;
                }
                ++count;
            }
            lo = std::min<int>(lo, x ? box.y0 : box.x0);
            hi = std::max<int>(hi, x ? box.y1 : box.x1);
        }
        const bool inArray = count <= kMaxListed;
        for (uint32_t i = 0; i < v.shadowCount; ++i) {
            Shadow& S = shadows[i];
            const uint32_t ro = a.CarveLow(sizeof(ShadowRoom));
            // When the arena runs short, the remaining shadows of this view get no record and cut
            // nothing.
            if (!ro)
                break;
            auto* room = reinterpret_cast<ShadowRoom*>(a.base() + ro);
            const bool edge = S.flags >= 0x40;
            *room = ShadowRoom{kUnlimited, kUnlimited, edge ? kUnlimited : int16_t(S.farA - S.nearA), 0, 0,
                               a.ref(&S), rooms};
            rooms = ro;
            const ShadowStrip strip = StripOf(s, S, x);
            const engine9::StripSpan span = engine9::SpanOfStrip(strip, x, lo, hi);
            uint32_t at = 0;
            for (Candidate* c = inArray ? (count ? listed[0] : nullptr) : a.at(s.candidates); c;
                 c = inArray ? (++at < count ? listed[at] : nullptr) : a.at(c->next)) {
                const Box16 box = inArray ? boxes[at] : BoxOf(*a.at(c->polygon));
                // A cheap test on the box alone saves the overhang computation for candidates far
                // from the strip.
                if (engine9::BoxBeyondSpan(x ? box.x0 : box.y0, x ? box.x1 : box.y1, span, S.flags))
                    continue;
                int16_t o = 0, res;
                if (S.flags & shadowflag::kOpenStart)
                    res = x ? BoxStripOverhangEdge2X(box, strip, o) : BoxStripOverhangEdge2Y(box, strip, o);
                else if (S.flags & shadowflag::kOpenEnd)
                    res = x ? BoxStripOverhangEdge1X(box, strip, o) : BoxStripOverhangEdge1Y(box, strip, o);
                else
                    res = x ? BoxStripOverhangX(box, strip, o) : BoxStripOverhangY(box, strip, o);
                // A positive result means no hit. Otherwise o tells the direction and size of the
                // shift: negative towards the start, positive towards the end, 0 for none.
                if (res > 0)
                    continue;
                if (S.flags & shadowflag::kOpenStart) {
                    if (o <= 0)
                        room->leftRoom = room->rightRoom = 0;
                    else
                        room->rightRoom = std::min(room->rightRoom, o);
                } else if (S.flags & shadowflag::kOpenEnd) {
                    if (o >= 0)
                        room->leftRoom = room->rightRoom = 0;
                    else
                        room->leftRoom = std::min<int16_t>(room->leftRoom, int16_t(-o));
                } else if (o < 0) {
                    // Each side keeps the smallest shift any candidate asks for, so hits of -5 and
                    // -3 leave a leftRoom of 3.
                    room->leftRoom = std::min<int16_t>(room->leftRoom, int16_t(-o));
                } else if (o > 0) {
                    if (o < room->rightRoom)
                        room->rightRoom = o;
                } else if (room->rightRoom > 0) {
                    // A candidate that needs no shift pins the shadow. Zero rooms stay zero, since
                    // later hits can only lower them.
                    room->leftRoom = room->rightRoom = 0;
                }
                const uint32_t ho = a.CarveLow(sizeof(ShadowHit));
                if (!ho)
                    break;
                auto* hit = reinterpret_cast<ShadowHit*>(a.base() + ho);
                *hit = ShadowHit{o, 0, a.ref(c), room->hits};
                room->hits = ho;
            }
        }
        // Strips are built again here because ShiftShadows may have moved the shadows since the
        // hits were noted.
        for (uint32_t ro = ShiftShadows(s, rooms); ro;) {
            const ShadowRoom& room = *reinterpret_cast<ShadowRoom*>(a.base() + ro);
            const Shadow& S = *a.at(room.shadow);
            const ShadowStrip strip = StripOf(s, S, x);
            for (uint32_t ho = room.hits; ho;) {
                const ShadowHit& hit = *reinterpret_cast<ShadowHit*>(a.base() + ho);
                Candidate* c = a.at(hit.candidate);
                // The candidate's polygon is only read in this loop, so every shadow cuts the same
                // uncut shape and a candidate can collect several pieces.
                const Polygon* poly = a.at(c->polygon);
                Polygon* piece;
                // Bit 0 selects the first edge and bit 1 the second; an open side is not cut.
                const int edges = S.flags & shadowflag::kOpenStart ? 2 : S.flags & shadowflag::kOpenEnd ? 1 : 3;
                piece = engine9::ClipToStripEdges(strip, edges, poly, *s.clip);
                if (piece)
                    MakeClipPiece(s, piece, room, c);
                ho = hit.next;
            }
            ro = room.next;
        }
    }
    // This runs for views without shadows or strips too. Pieces must be applied before pruning,
    // which reads the miss counts, and before the low mark goes back.
    ApplyViewClips(s);
    PruneCandidates(s);
    RaisePeak(s);
    a.low = savedLow;
}

void ApplyViewClips(State& s)
{
    engine9::ApplyClipPieces(s.arena(), s.arena().at(s.candidates), {false, false});
}

// Drops a candidate with fewer than 3 exclusive shadows once its misses reach that number: 2
// misses go with 2 exclusive shadows but are kept with 3. A single miss is tested only when at
// least 3 shadows are strong.
void PruneCandidates(State& s)
{
    EngineArena& a = s.arena();
    Ref<Candidate>* link = &s.candidates;
    while (Candidate* c = a.at(*link)) {
        // Counted only where the rule asks: every count is made afresh
        // before it is read again (a piece's copy starts at 0).
        const bool ask = c->misses >= 1 && (c->misses >= 2 || c->strongCount >= 3);
        if (ask)
            c->exclusiveCount = CountExclusiveShadows(a, c);
        if (ask && c->exclusiveCount < 3 && c->misses >= c->exclusiveCount) {
            *link = c->next;
            FreeCandidate(s, c);
            continue;
        }
        link = &c->next;
    }
}

// Copies the frame's geometry into the form engine 9's estimator takes. On false, SelectCandidates
// frees the candidate.
bool EstimatePoint(State& s, Candidate* c)
{
    engine9::PointFrame f{};
    f.beamX0 = s.beamX0;
    f.beamX1 = s.beamX1;
    f.beamY0 = s.beamY0;
    f.beamY1 = s.beamY1;
    f.pitch = s.pitch;
    f.halfPitch = s.halfPitch;
    f.angles = s.pattern + s.angleTable;
    f.edgePull = true;
    f.activeX0 = s.activeX0;
    f.activeX1 = s.activeX1;
    f.activeY0 = s.activeY0;
    f.activeY1 = s.activeY1;
    f.activeInnerX0 = s.activeInnerX0;
    f.activeInnerX1 = s.activeInnerX1;
    f.activeInnerY0 = s.activeInnerY0;
    f.activeInnerY1 = s.activeInnerY1;
    return engine9::EstimateCandidatePoint(s.arena(), c, f);
}

void SelectCandidates(State& s)
{
    EngineArena& a = s.arena();
    Candidate* c = a.at(s.candidates);
    s.candidates = {};
    while (c) {
        Candidate* next = a.at(c->next);
        // Misses may reach half the strong count, rounded down: with 5 strong shadows 2 misses
        // pass and 3 do not.
        if (c->misses > (c->strongCount >> 1)) {
            FreeCandidate(s, c);
        } else {
            // Insertion keeps the list in ascending area, with equal areas in their old order. The
            // loop below needs this, since it looks for larger candidates only further down the
            // list.
            Ref<Candidate>* at = &s.candidates;
            while (Candidate* e = a.at(*at)) {
                if (c->area < e->area)
                    break;
                at = &e->next;
            }
            c->next = *at;
            *at = a.ref(c);
        }
        c = next;
    }
    // The counted shadows (neither open end) of each listed candidate as
    // bits, in list order, one bit per shadow: the shared count cannot
    // exceed the common bits while the first candidate's ring holds no
    // shadow twice, so fewer than two common bits need no count. Too many
    // candidates or shadows: every pair is counted.
    SharedShadowBits bits;
    const bool masked = bits.Make(a, a.at(s.candidates));
    Ref<Candidate>* link = &s.candidates;
    // ki advances for freed candidates too, so it stays the position bits.Make gave each one.
    for (uint32_t ki = 0; Candidate* k = a.at(*link); ++ki) {
        k->exclusiveCount = CountExclusiveShadows(a, k);
        bool drop = false;
        if (k->exclusiveCount == 0) {
            uint32_t di = ki + 1;
            // A candidate with no shadow of its own goes when a later one has more than twice its
            // area and shares two shadows with it. Area 100 therefore needs a rival of at least
            // 201. The cheap tests come first, and the 64-bit product cannot overflow.
            for (const Candidate* d = a.at(k->next); d && !drop; d = a.at(d->next), ++di)
                drop = uint64_t(d->area) > 2 * uint64_t(k->area) && (!masked || bits.MayShareTwo(ki, di)) &&
                       TouchEngine9::CountSharedShadows(a, k, d) >= 2;
        }
        // The point is estimated only after the comparison, and only for a candidate that is kept.
        // The loop above reads area of later candidates alone, where it is still a size.
        if (drop || !EstimatePoint(s, k)) {
            *link = k->next;
            FreeCandidate(s, k);
            continue;
        }
        link = &k->next;
    }
    if (s.detail() == 4)
        for (Candidate* k = a.at(s.candidates); k; k = a.at(k->next))
            s.overlay->AddPolygon(a.at(k->polygon), a, 0x9000FFFFu);
}

void DrawCandidates(State& s)
{
    if (s.detail() <= 2)
        return;
    EngineArena& a = s.arena();
    for (Candidate* c = a.at(s.candidates); c; c = a.at(c->next)) {
        // By this stage area no longer holds a size but the reference to the candidate's point.
        const CandidatePoint* p = a.at(Ref<CandidatePoint>(c->area));
        if (p) {
            s.overlay->AppendMarker(p->x, p->y, 7, 0, -7, 0, 0xAE000000u);
            s.overlay->AppendMarker(p->x, p->y, 0, 7, 0, -7, 0xAE000000u);
        }
        s.overlay->AddPolygon(a.at(c->polygon), a, 0xFEFFFFFFu);
    }
}

void FindShadowsAndCandidates(State& s)
{
    EngineArena& a = s.arena();
    s.candidates = {};
    ClearClipContext(*s.clip);
    // Remembers the low mark so that everything carved during the stage is released in one step at
    // the end.
    a.engineWord[0] = a.low;
    FindAllShadows(s);
    if (ScanView* v1 = a.at(s.shadowViews)) {
        ScanView* v2 = a.at(v1->nextShadowView);
        ScanView* cut = nullptr;
        if (!v2) {
            OneViewCandidates(s, *v1);
        } else if (v2->type > 6) {
            // A second view of a type above 6 cannot form crossings, so the first view makes the
            // candidates alone and the second joins the cutting views.
            OneViewCandidates(s, *v1);
            cut = v2;
        } else {
            TwoViewCandidates(s, *v1, *v2);
            if (s.detail() == 4)
                for (Candidate* c = a.at(s.candidates); c; c = a.at(c->next))
                    s.overlay->AddPolygon(a.at(c->polygon), a, 0xFFFF0000u);
            cut = a.at(v2->nextShadowView);
        }
        for (; cut; cut = a.at(cut->nextShadowView))
            ClipByView(s, *cut);
        if (s.detail() == 4)
            for (Candidate* c = a.at(s.candidates); c; c = a.at(c->next))
                s.overlay->AddPolygon(a.at(c->polygon), a, 0xFFFFFF00u);
    }
    // The order matters: association reads the points that selection creates, and the steps after
    // it work on the associated list. The low mark goes back only when all of them are done.
    SelectCandidates(s);
    AssociateTouches(s);
    MarkShadowBeams(s);
    UpdateZoneEnables(s);
    ResolveGhosts(s);
    RaisePeak(s);
    a.low = a.engineWord[0];
    DrawCandidates(s);
}

} // namespace panel::engine::engine7
