// Stage 3: pair candidates, refinement by further views, pruning, touch
// points and ghost resolution.
#include "TouchEngine9.h"

#include <algorithm>

namespace panel::engine::engine9 {

using namespace panel::engine;

// A candidate's shadows form a circular list and c->shadows names its last node, so last->next is
// the first. The walk starts there and tests the last node before giving up, which makes a ring of
// one node work too. A candidate without a ring holds nothing and gives false.
bool HoldsShadow(const EngineArena& a, const Candidate* c, Ref<Shadow> s)
{
    const ShadowRef* last = a.at(c->shadows);
    if (!last)
        return false;
    for (const ShadowRef* n = a.at(last->next);; n = a.at(n->next)) {
        if (n->shadow == s)
            return true;
        if (n == last)
            return false;
    }
}

// While the pair candidates are built, a listed candidate's pairHead is
// unused; it carries one bit per held shadow (shadows are 16-byte records,
// so neighbours get different bits) so that most candidates are passed over
// without walking their ring.
uint32_t ShadowBit(Ref<Shadow> s) { return 1u << ((s.off >> 4) & 31); }

// Folds the whole ring into one 32-bit mask. A clear bit proves that a shadow is absent. A set bit
// proves nothing, because shadows 32 records apart share a bit, so users of the mask still confirm
// a hit with HoldsShadow.
uint32_t ShadowBits(const EngineArena& a, const Candidate* c)
{
    uint32_t bits = 0;
    ForEachShadowRef(a, c, [&](const ShadowRef* n) { bits |= ShadowBit(n->shadow); });
    return bits;
}

// A shadow is exclusive when its useCount is 1 and it is not weak. The result holds only for the
// moment: whenever another candidate takes or gives up a shadow the count can change, which is why
// the pruning steps count again.
uint8_t CountExclusiveShadows(const EngineArena& a, const Candidate* c)
{
    int n = 0;
    ForEachShadowRef(a, c, [&](const ShadowRef* r) {
        const Shadow* s = a.at(r->shadow);
        n += s->useCount == 1 && !Weak(*s);
    });
    return uint8_t(n);
}

// Appends a node holding s as the new last node of c's ring.
bool AppendShadowRef(EngineArena& a, Candidate* c, Ref<Shadow> s)
{
    // The node is taken before the ring is touched, so a failure leaves the ring as it was. The
    // shadow's useCount is not raised here; the caller accounts for it, because in some cases the
    // count was already raised together with a clip piece.
    const uint32_t o = a.Take(kTempVertices);
    if (!o)
        return false;
    auto* n = reinterpret_cast<ShadowRef*>(a.base() + o);
    n->shadow = s;
    if (ShadowRef* last = a.at(c->shadows)) {
        n->next = last->next;
        last->next = Ref<ShadowRef>(o);
    } else {
        // The first node points at itself, which makes it both first and last of the ring.
        n->next = Ref<ShadowRef>(o);
    }
    c->shadows = Ref<ShadowRef>(o);
    return true;
}

// Returns all nodes of c's ring to the arena. dropUse also lowers each shadow's useCount and is
// right for a ring whose nodes were counted; CopyWithPiece passes false for a half-built copy,
// whose shadows were not counted yet.
void FreeShadowRing(EngineArena& a, Candidate* c, bool dropUse)
{
    ShadowRef* last = a.at(c->shadows);
    if (!last)
        return;
    Ref<ShadowRef> r = last->next;
    for (;;) {
        ShadowRef* n = a.at(r);
        // The successor is read before the node is given back, since the block may not be read
        // after Give. The end test below compares only addresses, so it stays valid.
        const Ref<ShadowRef> next = n->next;
        if (dropUse)
            if (Shadow* s = a.at(n->shadow); s->useCount)
                --s->useCount;
        a.Give(kTempVertices, r.off);
        if (n == last)
            break;
        r = next;
    }
    c->shadows = {};
}

// The clipping keeps the left of each directed edge, so rings must run
// counter-clockwise (positive area); a crossing quad of an X and a Y strip
// comes out the other way round. Reverses the ring's coordinates in place.
void OrientPositive(EngineArena& a, Polygon* p)
{
    // Sums the cross products of successive vertices, which gives twice the signed area. For
    // (0,0), (0,2), (2,2), (2,0) the sum is 0 - 4 - 4 + 0 = -8, so the order is reversed and the
    // same square then gives +8.
    PolygonVertex* d = a.at(p->vertex);
    if (!d)
        return;
    int64_t twice = 0;
    int n = 0;
    PolygonVertex* v = d;
    do {
        const PolygonVertex* w = a.at(v->next);
        // Widened to 64 bits before multiplying, so that the products and their sum cannot
        // overflow int.
        twice += int64_t(v->x) * w->y - int64_t(w->x) * v->y;
        v = a.at(v->next);
        ++n;
    } while (v != d);
    // The sum is already positive or zero, or the ring has more vertices than the fixed array
    // below can hold; in both cases the polygon is left as it is.
    if (twice >= 0 || n > 64)
        return;
    PolygonVertex* ring[64];
    v = d;
    for (int i = 0; i < n; ++i, v = a.at(v->next))
        ring[i] = v;
    // Only coordinates change places; the nodes and their links stay, so references to the polygon
    // and its vertices remain valid. The head vertex ends up with other coordinates than before.
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        std::swap(ring[i]->x, ring[j]->x);
        std::swap(ring[i]->y, ring[j]->y);
    }
}

namespace {

// The limits are inclusive, so two equal boxes are each inside the other. PruneCandidates then
// drops the one it reaches first.
bool BoxInside(const Polygon& a, const Polygon& b)
{
    return a.minX >= b.minX && a.maxX <= b.maxX && a.minY >= b.minY && a.maxY <= b.maxY;
}

// The limits are strict, so boxes that merely share an edge do not overlap.
bool BoxOverlap(const Polygon& a, const Polygon& b)
{
    return a.minX < b.maxX && b.minX < a.maxX && a.minY < b.maxY && a.maxY > b.minY;
}

} // namespace

// Gives back the polygon, the ring and the candidate block, and lowers the use counts of its
// shadows. The caller must have unlinked c and saved c->next beforehand. The lower counts can make
// a shadow exclusive to a candidate that remains.
void TouchEngine9::RemoveCandidate(Run& r, Candidate* c)
{
    FreePolygon(r.at(c->polygon), r.a);
    c->polygon = {};
    FreeShadowRing(r.a, c, true);
    r.a.Give(kTempEdges, r.ref(c).off);
}

// Builds an unlisted candidate holding x and y, with y as the last node of the ring. The three
// blocks are taken before any use count is raised, so on a shortage it is enough to give blocks
// back and return null. The caller still has to set polygon and area.
Candidate* TouchEngine9::NewPairCandidate(Shadow* x, Shadow* y, EngineArena& a)
{
    const uint32_t co = a.Take(kTempEdges);
    if (!co)
        return nullptr;
    const uint32_t n1 = a.Take(kTempVertices);
    const uint32_t n2 = n1 ? a.Take(kTempVertices) : 0;
    if (!n2) {
        a.Give(kTempVertices, n1);
        a.Give(kTempEdges, co);
        return nullptr;
    }
    auto* first = reinterpret_cast<ShadowRef*>(a.base() + n1);
    auto* last = reinterpret_cast<ShadowRef*>(a.base() + n2);
    first->shadow = a.ref(x);
    first->next = Ref<ShadowRef>(n2);
    last->shadow = a.ref(y);
    last->next = Ref<ShadowRef>(n1);
    ++x->useCount;
    ++y->useCount;
    auto* c = reinterpret_cast<Candidate*>(a.base() + co);
    *c = Candidate{};
    // Counts how many of the two are strong, giving 0 to 2. Refinement adds to this with each
    // further shadow, and the list order and the pruning rules depend on it.
    c->strongCount = uint8_t(Strong(*x) + Strong(*y));
    c->shadows = Ref<ShadowRef>(n2);
    return c;
}

// The direct form of the test for a new pair: at least one shadow must not be weak, and no listed
// candidate may hold both. It walks the list for each call, so BuildPairCandidates uses it only
// when its gathered set cannot answer.
bool TouchEngine9::CheckPair(Run& r, const Shadow* x, const Shadow* y)
{
    if (Weak(*x) && Weak(*y))
        return false;
    const Ref<Shadow> rx = r.ref(x), ry = r.ref(y);
    const uint32_t both = ShadowBit(rx) | ShadowBit(ry);
    // The mask must contain both bits before either ring is walked. This relies on
    // InsertCandidates having stored the mask in pairHead for each listed candidate.
    for (const Candidate* c = r.at(r.s.candidates); c; c = r.at(c->next))
        if ((c->pairHead & both) == both && HoldsShadow(r.a, c, rx) && HoldsShadow(r.a, c, ry))
            return false;
    return true;
}

namespace {

// The shadows of the listed candidates that hold one shadow q, gathered
// again whenever the list has changed: a pair (q, p) is new when p is not
// among them. Shadows beyond the numbers: the list is walked per pair.
struct PairedWith {
    ShadowOrdinals numbers;
    ShadowSet paired;
    // Set when paired no longer matches the candidate list or was gathered for another q; the next
    // question then gathers again.
    bool stale = true;
    // Set when a shadow got no number. The set is then incomplete, and a missing entry must not be
    // read as a new pair.
    bool overflow = false;
};

// Rebuilds the set for one shadow rq from the candidate list. The numbers are kept from one
// gathering to the next, so a shadow keeps its number and only the set is cleared. The walk stops
// at the first shadow without a number, since the caller then falls back to CheckPair.
void GatherPaired(const Run& r, Ref<Shadow> rq, PairedWith& h)
{
    h.stale = false;
    h.overflow = false;
    h.paired.Clear();
    const uint32_t bit = ShadowBit(rq);
    for (const Candidate* c = r.at(r.s.candidates); c && !h.overflow; c = r.at(c->next)) {
        if (!(c->pairHead & bit) || !HoldsShadow(r.a, c, rq))
            continue;
        ForEachShadowRef(r.a, c, [&](const ShadowRef* n) {
            const int i = h.numbers.Of(n->shadow);
            if (i < 0)
                h.overflow = true;
            else
                h.paired.Add(i);
        });
    }
}

} // namespace

// Pairs the shadows of each view with those of the views after it, so two views meet only once. A
// pair that no listed candidate explains, and whose strips cross, becomes a candidate, is refined
// by the remaining views at once and enters the list. Later pairs therefore see the shadows which
// refinement added and are skipped when already covered.
void TouchEngine9::BuildPairCandidates(Run& r)
{
    const State& s = r.s;
    PairedWith paired;
    paired.numbers.Clear();
    for (ScanView* V = r.at(s.shadowViews); V && V->nextShadowView; V = r.at(V->nextShadowView)) {
        if (!V->shadowCount)
            continue;
        // Types up to 3 are views whose shadows lie along X; the others lie along Y. Two views of
        // the same kind need a different intersection from two that cross.
        const bool vx = V->type <= 3;
        Shadow* qs = r.at(V->firstShadow);
        for (int qi = 0; qi < V->shadowCount; ++qi) {
            Shadow* q = &qs[qi];
            // A weak shadow of the earlier view starts no pair, but a weak one of a later view can
            // still join a strong or ordinary q.
            if (Weak(*q))
                continue;
            // The set answers for one q only, so it has to be gathered again for the next.
            paired.stale = true;
            const Ref<Shadow> rq = r.ref(q);
            // No listed candidate holds both q and p.
            auto pairIsNew = [&](const Shadow* p) {
                if (Weak(*q) && Weak(*p))
                    return false;
                if (paired.stale)
                    GatherPaired(r, rq, paired);
                // After an overflow the set is not asked at all; each such pair takes the slow
                // walk through CheckPair.
                const int i = paired.overflow ? -1 : paired.numbers.Of(r.ref(p));
                if (i < 0) {
                    paired.overflow = true;
                    return CheckPair(r, q, p);
                }
                return !paired.paired.Has(i);
            };
            // The open sides are widened on a copy, so that the shadow itself keeps its measured
            // edges for the range tests below and for other users.
            Shadow filled = *q;
            // Flag 0x40 marks a shadow open on its near side. Its near edges are moved out to the
            // start of the active area less the view's margin: with a start of 0 and marginStartA
            // of 40, nearA becomes -40.
            if (q->flags & 0x40) {
                const int lo = vx ? s.activeX0 : s.activeY0;
                filled.nearA = int16_t(lo - V->marginStartA);
                filled.nearB = int16_t(lo - V->marginStartB);
            }
            // Flag 0x80 is the same for the far side, where the margin is added to the end of the
            // active area.
            if (q->flags & 0x80) {
                const int hi = vx ? s.activeX1 : s.activeY1;
                filled.farA = int16_t(V->marginEndA + hi);
                filled.farB = int16_t(V->marginEndB + hi);
            }
            for (ScanView* W = r.at(V->nextShadowView); W; W = r.at(W->nextShadowView)) {
                if (!W->shadowCount)
                    continue;
                const bool same = (W->type <= 3) == vx;
                Shadow* ps = r.at(W->firstShadow);
                for (int pi = 0; pi < W->shadowCount; ++pi) {
                    Shadow* p = &ps[pi];
                    Polygon* poly = nullptr;
                    if (same) {
                        // For views of the same kind, p lies before q at both ends and cannot
                        // cross it. If it is before q at one end only, the strips may still cross,
                        // so both ends have to agree.
                        if (p->farA <= q->nearA && p->farB <= q->nearB)
                            continue;
                        // Here p lies beyond q at both ends. Leaving the loop instead of going on
                        // relies on a view's shadows being stored in ascending order.
                        if (p->nearA >= q->farA && p->nearB >= q->farB)
                            break;
                        if (!pairIsNew(p))
                            continue;
                        FillStrip(r, *V, filled);
                        FillStrip(r, *W, *p);
                        poly = IntersectStrips(W->tmpl, V->tmpl, r.clip);
                    } else {
                        if (!pairIsNew(p))
                            continue;
                        FillStrip(r, *V, filled);
                        FillStrip(r, *W, *p);
                        poly = StripCrossingQuad(W->tmpl, V->tmpl, r.clip);
                        if (poly)
                            OrientPositive(r.a, poly);
                    }
                    if (!poly)
                        continue;
                    // On success the candidate takes over the polygon. If the arena is short, the
                    // polygon is freed and this pair is passed over while the others are still
                    // tried.
                    Candidate* c = NewPairCandidate(q, p, r.a);
                    if (!c) {
                        FreePolygon(poly, r.a);
                        continue;
                    }
                    c->polygon = r.ref(poly);
                    c->area = uint32_t(PolygonArea(poly, r.a));
                    c->next = {};
                    // The set follows the insertion unless it cannot tell.
                    InsertNote note{rq, &paired.numbers, &paired.paired, paired.stale || paired.overflow};
                    // The set cannot be updated when it is stale or incomplete, so no note is
                    // passed and InsertCandidates skips that bookkeeping.
                    RefineCandidate(r, c, V, W, note.stale ? nullptr : &note);
                    // Staleness is only ever added here; GatherPaired is what clears it. This way
                    // a doubt raised by one insertion lasts until the next question.
                    paired.stale = paired.stale || note.stale;
                }
            }
        }
    }
    // The shadow masks have served their purpose. Later steps use pairHead as an arena offset, so
    // a mask left behind would be taken for a block.
    for (Candidate* c = r.at(s.candidates); c; c = r.at(c->next))
        c->pairHead = 0;
}

// Takes a new candidate through the views that did not create it and then inserts the result. The
// candidate starts a private list: where several shadows of a view cut its polygon, it splits into
// several candidates, and the next view works on all of them. A view that cuts nothing adds a
// miss.
void TouchEngine9::RefineCandidate(Run& r, Candidate* c, const ScanView* skip1, const ScanView* skip2,
                                   InsertNote* note)
{
    for (ScanView* v = r.at(r.s.shadowViews); v; v = r.at(v->nextShadowView)) {
        if (v == skip1 || v == skip2)
            continue;
        // Clip pieces are carved from the low end of the arena and live for one view only;
        // restoring this mark releases them together.
        const uint32_t savedLow = r.a.low;
        const bool vx = v->type <= 3;
        Shadow* sh = r.at(v->firstShadow);
        for (int i = 0; i < v->shadowCount; ++i) {
            Shadow& x = sh[i];
            FillStrip(r, *v, x);
            // The list does not grow during this loop, and polygons are not replaced until
            // ApplyViewClips. Each shadow of the view therefore cuts the same parent polygon, not
            // what an earlier shadow of that view left of it.
            for (Candidate* k = c; k; k = r.at(k->next)) {
                const Polygon* poly = r.at(k->polygon);
                const Box16 box = BoxOf(*poly);
                int16_t o = 0;
                int16_t res;
                Polygon* piece = nullptr;
                // A shadow open on its near side limits the polygon only at its far edge, so only
                // edge 2 clips. The next branch does the reverse. A shadow with both flags takes
                // this first branch.
                if (x.flags & 0x40) {
                    res = vx ? BoxStripOverhangEdge2X(box, v->tmpl, o) : BoxStripOverhangEdge2Y(box, v->tmpl, o);
                    if (res <= 0)
                        piece = ClipPolygonToStripEdge2(v->tmpl, poly, r.clip);
                } else if (x.flags & 0x80) {
                    res = vx ? BoxStripOverhangEdge1X(box, v->tmpl, o) : BoxStripOverhangEdge1Y(box, v->tmpl, o);
                    if (res <= 0)
                        piece = ClipPolygonToStripEdge1(v->tmpl, poly, r.clip);
                } else {
                    res = vx ? BoxStripOverhangX(box, v->tmpl, o) : BoxStripOverhangY(box, v->tmpl, o);
                    // The box test comes first because it is cheaper than clipping; a positive
                    // result means there is nothing to clip.
                    if (res <= 0)
                        piece = ClipPolygonToStrip(v->tmpl, poly, r.clip);
                }
                if (!piece)
                    continue;
                ClipPiece* cp = MakeClipPiece(r, piece, o, k->area);
                if (!cp)
                    continue;
                cp->shadow = r.ref(&x);
                // pairHead serves as the head of the candidate's piece chain during this step.
                // Pieces are put in front, so the last shadow's piece comes first.
                cp->next = Ref<ClipPiece>(k->pairHead);
                k->pairHead = r.ref(cp).off;
                // The use is counted together with the piece. ApplyClipPieces must then either
                // hand the piece to a candidate, which keeps the count, or lower it again.
                ++x.useCount;
            }
        }
        // Must run before the low mark is restored, because the pieces are still in the carved
        // space. It also runs for a view without shadows, in which each candidate then gets a
        // miss.
        ApplyViewClips(r, c);
        if (r.detail() == 4)
            r.ov->RaisePeakUse(r.a);
        r.a.low = savedLow;
    }
    InsertCandidates(r, c, note);
}

// Takes ownership of p: it either ends up in the returned piece or is freed here. The piece must
// be larger than halfPitch2 in both directions, which removes slivers at strip edges.
ClipPiece* TouchEngine9::MakeClipPiece(Run& r, Polygon* p, int16_t overhang, uint32_t parentArea)
{
    const int hp = int16_t(r.s.halfPitch2);
    bool ok = int16_t(p->maxX - p->minX) > hp && int16_t(p->maxY - p->minY) > hp;
    uint32_t area = 0;
    if (ok) {
        area = uint32_t(PolygonArea(p, r.a));
        // A polygon that stuck out of the strip must also keep a fair share of its area. With a
        // parent area of 400, a piece of 100 fails the quarter test and passes only if it exceeds
        // minCertainArea; a piece of 101 passes.
        if (overhang != 0)
            ok = area > parentArea / 4 || area > r.s.minCertainArea;
    }
    const uint32_t o = ok ? r.a.CarveLow(sizeof(ClipPiece)) : 0;
    if (!o) {
        FreePolygon(p, r.a);
        return nullptr;
    }
    auto* cp = reinterpret_cast<ClipPiece*>(r.a.base() + o);
    *cp = ClipPiece{area, r.ref(p), {}, {}};
    return cp;
}

namespace {

// A copy of c holding the piece, put right after c; false when the arena
// is short (nothing is left taken).
bool CopyWithPiece(EngineArena& a, Candidate* c, const ClipPiece& piece, bool pieceShadowFirst)
{
    const uint32_t ko = a.Take(kTempEdges);
    if (!ko)
        return false;
    auto* k = reinterpret_cast<Candidate*>(a.base() + ko);
    *k = Candidate{};
    k->misses = c->misses;
    // This relies on c still having its state from before the view: ApplyClipPieces gives c its
    // own piece last, so each copy adds just one shadow to the parent's count and ring.
    k->strongCount = uint8_t(c->strongCount + Strong(*a.at(piece.shadow)));
    k->exclusiveCount = c->exclusiveCount;
    k->touchCount = c->touchCount;
    k->polygon = piece.polygon;
    k->area = piece.area;
    // The ring order is visible elsewhere, since CountSharedShadows compares two rings in
    // sequence; hence the caller chooses whether the new shadow leads or trails.
    bool ok = !pieceShadowFirst || AppendShadowRef(a, k, piece.shadow);
    ForEachShadowRef(a, c, [&](const ShadowRef* n) { ok = ok && AppendShadowRef(a, k, n->shadow); });
    ok = ok && (pieceShadowFirst || AppendShadowRef(a, k, piece.shadow));
    if (!ok) {
        // The nodes appended so far were not counted, so the use counts must stay untouched. The
        // polygon still belongs to the piece, and the caller decides what becomes of it.
        FreeShadowRing(a, k, false);
        a.Give(kTempEdges, ko);
        return false;
    }
    // The piece's shadow was counted with the piece; c's are copied.
    ForEachShadowRef(a, c, [&](const ShadowRef* n) { ++a.at(n->shadow)->useCount; });
    k->next = c->next;
    c->next = a.ref(k);
    return true;
}

} // namespace

// Turns the pieces of one view into candidates. With no piece a candidate gets a miss; with
// several, all but the last go to copies and the last to the candidate itself. Pieces P1, P2, P3
// of c thus give the list c with P3, copy with P2, copy with P1, and then the old successor.
void ApplyClipPieces(EngineArena& a, Candidate* c, PieceRules rules)
{
    while (c) {
        Candidate* after = a.at(c->next);  // copies go between c and after
        ClipPiece* piece = a.at(Ref<ClipPiece>(c->pairHead));
        // The chain is detached at once, so the field is zero for the next view's pieces.
        c->pairHead = 0;
        if (!piece) {
            ++c->misses;
            c = after;
            continue;
        }
        // The pieces replace the parent polygon, so it goes first and its blocks can already serve
        // the copies. An empty polygon also marks that c has not received a piece yet.
        FreePolygon(a.at(c->polygon), a);
        c->polygon = {};
        c->exclusiveCount = 0;
        bool copying = true;
        while (piece) {
            ClipPiece* next = a.at(piece->next);
            Shadow* ps = a.at(piece->shadow);
            bool drop = false;
            if (next && copying) {
                if (CopyWithPiece(a, c, *piece, rules.pieceShadowFirst)) {
                    piece = next;
                    continue;
                }
                // After one failed copy no more are tried. With stoppedPieceToOwner, c takes the
                // piece that failed and the later ones are dropped; without it, that piece and
                // those between are dropped and c takes the last.
                copying = false;
                drop = !rules.stoppedPieceToOwner;
            }
            if (!drop && !c->polygon && (!next || rules.stoppedPieceToOwner)) {
                c->strongCount = uint8_t(c->strongCount + Strong(*ps));
                c->polygon = piece->polygon;
                c->area = piece->area;
                // Without room for the node, c keeps the clipped polygon but does not hold the
                // shadow, so the use counted with the piece is taken back.
                if (!AppendShadowRef(a, c, piece->shadow) && ps->useCount)
                    --ps->useCount;
                copying = false;
            } else {
                // Pieces no candidate can take go back with their count.
                FreePolygon(a.at(piece->polygon), a);
                if (ps->useCount)
                    --ps->useCount;
            }
            piece = next;
        }
        c = after;
    }
}

// Both rules are on here: the piece's shadow leads the ring of a copy, and a piece whose copy
// found no room goes to the candidate itself.
void TouchEngine9::ApplyViewClips(Run& r, Candidate* list)
{
    ApplyClipPieces(r.a, list, {true, true});
}

// Moves a private list into the shared one and then sweeps the whole shared list for poorly
// supported candidates. When a note is given, it also keeps the caller's set of shadows paired
// with q in step, or marks it stale when that cannot be done.
void TouchEngine9::InsertCandidates(Run& r, Candidate* list, InsertNote* note)
{
    State& s = r.s;
    // The inserted candidates, for the note.
    constexpr int kMaxNew = 64;
    Candidate* added[kMaxNew];
    int addedCount = 0;
    if (note)
        for (Candidate* k = list; k && !note->stale; k = r.at(k->next)) {
            // With more than 64 new candidates they cannot all be remembered, so the set is
            // gathered again later instead.
            if (addedCount == kMaxNew)
                note->stale = true;
            else
                added[addedCount++] = k;
        }
    Candidate* c = list;
    while (c) {
        // Saved first, because the insertion below overwrites c->next.
        Candidate* next = r.at(c->next);
        // The piece chain is finished, and from here until the end of the pair building pairHead
        // holds the shadow mask that CheckPair and GatherPaired read.
        c->pairHead = ShadowBits(r.a, c);
        Ref<Candidate>* link = &s.candidates;
        while (Candidate* e = r.at(*link)) {
            // The order is fewer misses first, then more strong shadows, then larger area; equal
            // candidates keep their order of arrival.
            if (c->misses > e->misses || (c->misses == e->misses && c->strongCount < e->strongCount) ||
                (c->misses == e->misses && c->strongCount == e->strongCount && c->area < e->area))
                break;
            link = &e->next;
        }
        c->next = *link;
        *link = r.ref(c);
        c = next;
    }
    Ref<Candidate>* link = &s.candidates;
    while (Candidate* e = r.at(*link)) {
        // Sweeps old candidates as well as new ones, because the insertion may have turned their
        // exclusive shadows into shared ones. A candidate with misses needs three exclusive
        // shadows to stay, except at the end of the list, so the sweep cannot empty the list.
        if (e->misses > 0) {
            e->exclusiveCount = CountExclusiveShadows(r.a, e);
            if (e->exclusiveCount < 3 && e->next) {
                *link = e->next;
                if (note && !note->stale) {
                    Candidate** end = added + addedCount;
                    Candidate** at = std::find(added, end, e);
                    // An older candidate that held q may have been the only one covering some
                    // pair, so the set could claim a pair that no candidate holds any more.
                    if (at != end)
                        *at = nullptr;  // inserted and gone again
                    else if (HoldsShadow(r.a, e, note->q))
                        note->stale = true;
                }
                RemoveCandidate(r, e);
                continue;
            }
        }
        link = &e->next;
    }
    // Done after the sweep, so that only candidates still listed add their shadows. All of them
    // hold q, because they descend from the pair that started the private list.
    if (note && !note->stale)
        for (int i = 0; i < addedCount && !note->stale; ++i)
            if (added[i])
                ForEachShadowRef(r.a, added[i], [&](const ShadowRef* n) {
                    const int k = note->numbers->Of(n->shadow);
                    if (k < 0)
                        note->stale = true;
                    else
                        note->paired->Add(k);
                });
}

// Counts matches in ring order, not as sets: after a match the cursor moves past it and earlier
// nodes of y are not looked at again. Rings A, B and B, A give 1, since matching A uses up y's
// ring. Shadows open at a side (flags 0x40 and above) move the cursor but do not count.
uint8_t TouchEngine9::CountSharedShadows(const EngineArena& a, const Candidate* x, const Candidate* y)
{
    const ShadowRef* xl = a.at(x->shadows);
    const ShadowRef* yl = a.at(y->shadows);
    if (!xl || !yl)
        return 0;
    // The cursor coming round to this node means that y's ring is used up.
    const ShadowRef* yFirst = a.at(yl->next);
    const ShadowRef* cursor = yFirst;
    int count = 0;
    const ShadowRef* n = a.at(xl->next);
    for (;;) {
        const Shadow* s = a.at(n->shadow);
        const int add = s->flags < 0x40 ? 1 : 0;
        if (n->shadow == cursor->shadow) {
            count += add;
            cursor = a.at(cursor->next);
            if (cursor == yFirst)
                return uint8_t(count);
        } else {
            // The search starts after the cursor, which was just compared. If n is not found the
            // cursor stays, so a shadow that only x holds does not spoil later matches.
            for (const ShadowRef* m = a.at(cursor->next); m != yFirst; m = a.at(m->next)) {
                if (m->shadow == n->shadow) {
                    count += add;
                    cursor = a.at(m->next);
                    if (cursor == yFirst)
                        return uint8_t(count);
                    break;
                }
            }
        }
        if (n == xl)
            break;
        n = a.at(n->next);
    }
    return uint8_t(count);
}

// Passes on the shadows that into does not hold yet. After the first failed append the rest is
// skipped, so the merge may be partial. It must run before from is removed, since that frees its
// ring.
void TouchEngine9::MergeShadowRefs(const Candidate* from, Candidate* into, EngineArena& a)
{
    bool room = true;
    ForEachShadowRef(a, from, [&](const ShadowRef* n) {
        if (room && !HoldsShadow(a, into, n->shadow))
            room = AppendShadowRef(a, into, n->shadow);
    });
}

namespace {

// Edge pull of one axis: a box reaching into the half-pitch band inside an
// active bound takes its point toward that side, never past half a pitch
// beyond the box centre.
int EdgePulled(int lo, int hi, int centre, int bound0, int inner0, int inner1, int bound1, int pitch, int halfPitch)
{
    // Keeps the divisions below valid when the half pitch is zero.
    const int hp = std::max(halfPitch, 1);
    int x;
    if (lo < inner0) {
        if (lo > bound0) {
            // m is the depth in the band in percent, and weights the near edge. With inner0 20,
            // half pitch 20 and a box from 10 to 40, m is 50 and x = (10 * 150 + 40 * 100) / 250 =
            // 22 instead of the centre 25. At m = 100 the formula equals the fixed one-third point
            // used beyond the bound, so the point does not jump there.
            const int64_t m = int64_t(inner0 - lo) * 100 / hp;
            x = int((int64_t(lo) * (m + 100) + int64_t(hi) * 100) / (m + 200));
        } else {
            x = (hi + 2 * lo) / 3;
        }
        x = std::max(x, (hi + lo - pitch) / 2);
    } else if (hi > inner1) {
        if (hi < bound1) {
            const int64_t m = int64_t(hi - inner1) * 100 / hp;
            x = int((int64_t(lo) * 100 + int64_t(hi) * (m + 100)) / (m + 200));
        } else {
            x = (lo + 2 * hi) / 3;
        }
        x = std::min(x, (hi + pitch + lo) / 2);
    } else {
        x = centre;
    }
    return x;
}

} // namespace

// Finds the candidate's point as a weighted mean of its box centre and the crossings of its
// shadows' centre lines. On success c->area and c->pairHead change meaning and become offsets of a
// CandidatePoint and a PairHead. On failure both fields are unchanged, so the candidate can still
// be removed normally.
bool EstimateCandidatePoint(EngineArena& arena, Candidate* c, const PointFrame& f)
{
    struct Line {
        int16_t x0, y0, x1, y1;
        int16_t angle;
    };
    static_assert(sizeof(Line) == 10);
    const uint32_t savedLow = arena.low;
    Line* lines = nullptr;
    int n = 0;
    const ShadowRef* last = arena.at(c->shadows);
    const ShadowRef* node = last;
    while (node) {
        const Shadow& sh = *arena.at(node->shadow);
        const int type = sh.flags & 0x0F;
        // Only shadows that say something precise about this candidate give a line: exclusive or
        // at most three beams wide, closed on both sides and not weak. A wide shadow shared with
        // others has a centre line that may run between two touches.
        if ((sh.useCount == 1 || sh.beamCount <= 3) && sh.flags < 0x40 && !Weak(sh) && type >= 1 && type <= 6) {
            const uint32_t o = arena.CarveLow(sizeof(Line));
            // With no space left, the estimate goes on with the lines found so far.
            if (!o)
                break;
            Line* l = reinterpret_cast<Line*>(arena.base() + o);
            if (!lines)
                lines = l;
            // The line joins the middles of the shadow at its two ends, where A belongs to one row
            // of beams and B to the opposite one.
            if (IsX(sh)) {
                *l = {int16_t((sh.nearA + sh.farA) / 2), f.beamY0, int16_t((sh.nearB + sh.farB) / 2), f.beamY1, 0};
            } else {
                *l = {f.beamX1, int16_t((sh.nearA + sh.farA) / 2), f.beamX0, int16_t((sh.nearB + sh.farB) / 2), 0};
            }
            l->angle = int16_t(VectorAngle(l->x0 - l->x1, l->y0 - l->y1, f.angles));
            ++n;
        }
        node = arena.at(node->next);
        if (node == last)
            break;
    }
    const Polygon& poly = *arena.at(c->polygon);
    const int cx = (poly.minX + poly.maxX) / 2, cy = (poly.minY + poly.maxY) / 2;
    int px = cx, py = cy;
    bool ok = true;
    if (n >= 2) {
        // The box centre takes part with weight 15, and a crossing weighs its angle in degrees, up
        // to 90. With the centre at x = 100 and one right-angled crossing at 114, x = (1500 +
        // 10260) / 105 = 112. The starting weight also keeps the division defined.
        int64_t w = 15, X = 15 * int64_t(cx), Y = 15 * int64_t(cy);
        const int gx0 = poly.minX - f.pitch, gx1 = poly.maxX + f.pitch;
        const int gy0 = poly.minY - f.pitch, gy1 = poly.maxY + f.pitch;
        // Lines are 12 bytes apart (carving rounds to 4).
        auto lineAt = [&](int k) { return reinterpret_cast<Line*>(reinterpret_cast<uint8_t*>(lines) + 12 * k); };
        for (int i = 0; i < n; ++i) {
            for (int j = i + 1; j < n; ++j) {
                const Line& a = *lineAt(i);
                const Line& b = *lineAt(j);
                uint32_t pt;
                if (!IntersectLines(pt, PackPoint(a.x0, a.y0), PackPoint(a.x1, a.y1), PackPoint(b.x0, b.y0),
                                    PackPoint(b.x1, b.y1)))
                    continue;
                const int x = PointX(pt), y = PointY(pt);
                // A crossing more than one pitch outside the box belongs to some other place and
                // is ignored.
                if (x < gx0 || x > gx1 || y < gy0 || y > gy1)
                    continue;
                // The difference of the two directions is folded to at most 180 and then capped at
                // 90. Lines at a small angle cross at an uncertain spot and so count little.
                int g = std::abs(a.angle - b.angle);
                if (g > 180)
                    g = 360 - g;
                // A direction above 360 is not a usable angle, so that crossing gets no weight.
                if (a.angle > 360 || b.angle > 360)
                    g = 0;
                g = std::min(g, 90);
                X += int64_t(x) * g;
                Y += int64_t(y) * g;
                w += g;
            }
        }
        // No crossing added weight. A candidate that some view missed is then rejected, while one
        // without misses falls back to its box centre.
        if (w <= 15 && c->misses > 0)
            ok = false;
        else {
            px = int(X / w);
            py = int(Y / w);
        }
    }
    // The lines are not needed beyond this point, and the mark is restored before either way out.
    arena.low = savedLow;
    if (!ok)
        return false;
    if (f.edgePull) {
        px = EdgePulled(poly.minX, poly.maxX, px, f.activeX0, f.activeInnerX0, f.activeInnerX1, f.activeX1, f.pitch,
                        f.halfPitch);
        py = EdgePulled(poly.minY, poly.maxY, py, f.activeY0, f.activeInnerY0, f.activeInnerY1, f.activeY1, f.pitch,
                        f.halfPitch);
    }
    // Both blocks are taken before c is changed, so a shortage leaves the candidate intact.
    const uint32_t po = arena.Take(kTempPolygons);
    const uint32_t ho = po ? arena.Take(kTempVertices) : 0;
    if (!ho) {
        arena.Give(kTempPolygons, po);
        return false;
    }
    auto* pt = reinterpret_cast<CandidatePoint*>(arena.base() + po);
    *pt = {int16_t(px), int16_t(py), int16_t(poly.maxX - poly.minX), int16_t(poly.maxY - poly.minY), c->area};
    auto* head = reinterpret_cast<PairHead*>(arena.base() + ho);
    *head = PairHead{};
    // The area itself was copied into the point just above; from now on it has to be read through
    // the CandidatePoint.
    c->area = po;
    c->pairHead = ho;
    return true;
}

// Fills the frame from this engine's state. The edge pull settings and active bounds are not set
// here and keep the values that f{} gives them.
bool TouchEngine9::EstimatePoint(Run& r, Candidate* c)
{
    const State& s = r.s;
    PointFrame f{};
    f.beamX0 = s.beamX0;
    f.beamX1 = s.beamX1;
    f.beamY0 = s.beamY0;
    f.beamY1 = s.beamY1;
    f.pitch = s.pitch;
    f.angles = r.pat + s.angleTable;
    return EstimateCandidatePoint(r.a, c, f);
}

// Thins the list in two passes. The first drops candidates with little support of their own that
// another one covers; the second drops those with too many misses, computes the points of the rest
// and sorts them. Afterwards c->area of each listed candidate is an offset, not an area.
void TouchEngine9::PruneCandidates(Run& r)
{
    State& s = r.s;
    if (r.detail() == 4)
        for (Candidate* c = r.at(s.candidates); c; c = r.at(c->next))
            r.ov->AddPolygon(r.at(c->polygon), r.a, 0x90FFFF00u);
    // First pass: candidates inside or sharing with another.
    Ref<Candidate>* link = &s.candidates;
    while (Candidate* A = r.at(*link)) {
        // Low counts are taken afresh, because removals earlier in this pass may have left A as
        // the only user of a shadow.
        if (A->exclusiveCount <= 1)
            A->exclusiveCount = CountExclusiveShadows(r.a, A);
        bool removed = false;
        if (A->exclusiveCount <= 1) {
            for (Candidate* B = r.at(s.candidates); B; B = r.at(B->next)) {
                if (B == A)
                    continue;
                const Polygon& a = *r.at(A->polygon);
                const Polygon& b = *r.at(B->polygon);
                bool drop = false;
                if (BoxInside(a, b)) {
                    drop = true;
                } else if (BoxOverlap(a, b)) {
                    // One more than the shared shadows is compared with both strong counts, so a
                    // candidate goes when it differs by no more than one. With strongCount 3 and
                    // two shared shadows, n = 3 and A is dropped.
                    const int n = CountSharedShadows(r.a, A, B) + 1;
                    drop = n >= A->strongCount || n >= B->strongCount;
                }
                if (drop) {
                    // A's shadows pass to B while the ring still exists; then A is unlinked, and
                    // only then freed.
                    MergeShadowRefs(A, B, r.a);
                    *link = A->next;
                    RemoveCandidate(r, A);
                    removed = true;
                    break;
                }
            }
        }
        if (!removed)
            link = &A->next;
    }
    // Second pass: survivors get their point, ordered by area.
    Candidate* c = r.at(s.candidates);
    // The list is emptied and rebuilt in ascending order of area, so next has to be saved before a
    // candidate is linked in again.
    s.candidates = {};
    while (c) {
        Candidate* next = r.at(c->next);
        const int m = c->misses;
        // No misses always suffices and one miss needs three exclusive shadows. Otherwise the
        // misses may be at most half the strong count and must be fewer than the exclusive
        // shadows: with strongCount 6 and 2 misses, 3 exclusive shadows are enough, but 4 misses
        // are too many.
        auto survives = [&](int x) { return m == 0 || (m == 1 && x > 2) || (m <= c->strongCount / 2 && x > m); };
        bool keep = survives(c->exclusiveCount);
        if (!keep) {
            // The stored count may be out of date, so it is renewed before the candidate is given
            // up.
            c->exclusiveCount = CountExclusiveShadows(r.a, c);
            keep = survives(c->exclusiveCount);
        }
        if (keep && EstimatePoint(r, c)) {
            const uint32_t area = r.at(Ref<CandidatePoint>(c->area))->area;
            Ref<Candidate>* at = &s.candidates;
            while (Candidate* e = r.at(*at)) {
                // Listed entries already have their point, so their area is read through it, not
                // from the candidate.
                if (area < r.at(Ref<CandidatePoint>(e->area))->area)
                    break;
                at = &e->next;
            }
            c->next = *at;
            *at = r.ref(c);
        } else {
            RemoveCandidate(r, c);
        }
        c = next;
    }
    if (r.detail() == 4)
        for (Candidate* k = r.at(s.candidates); k; k = r.at(k->next))
            r.ov->AddPolygon(r.at(k->polygon), r.a, 0x9000FFFFu);
}

namespace {

// What a user of a shared shadow adds to the ghost score of the others.
int UserWeight(uint8_t exclusive) { return exclusive > 2 ? 32 : exclusive == 1 ? 16 : 0; }

// The weights of a shadow's listed users that have a polygon, but one.
int ListWeight(const EngineArena& a, const Shadow* sh, const Candidate* except)
{
    int sum = 0;
    for (const ListNode* u = a.at(Ref<ListNode>(sh->firstEntry)); u; u = a.at(u->next))
        if (const Candidate* d = a.at(Ref<Candidate>(u->item)); d != except && d->polygon)
            sum += UserWeight(d->exclusiveCount);
    return sum;
}

// How often c is on a shadow's user list.
int ListedTimes(const EngineArena& a, const Shadow* sh, const Candidate* c)
{
    const uint32_t item = a.ref(c).off;
    int n = 0;
    for (const ListNode* u = a.at(Ref<ListNode>(sh->firstEntry)); u; u = a.at(u->next))
        n += u->item == item;
    return n;
}

// One scoring pass over the candidates without exclusive shadows: shared(c,
// s, sh) is what the other users of a shared shadow add, grew(c, before)
// follows an exclusive count that grew.
template <class Shared, class Grew>
void ScorePass(EngineArena& a, Ref<Candidate> head, Shared shared, Grew grew)
{
    for (Candidate* c = a.at(head); c; c = a.at(c->next)) {
        if (c->exclusiveCount != 0)
            continue;
        // A candidate that no touch holds starts with 16, which makes it more likely to be removed
        // than one a touch holds.
        int score = c->touchCount == 0 ? 16 : 0;
        ForEachShadowRef(a, c, [&](const ShadowRef* n) {
            const Shadow* sh = a.at(n->shadow);
            if (sh->useCount > 1)
                score += shared(c, n->shadow, sh);
            else if (!Weak(*sh))
                grew(c, c->exclusiveCount++);
        });
        // The score goes into the upper four bits and the miss count stays in the lower four. It
        // is a multiple of 16, so the two do not mix: 1 miss, no touch and one other user weighing
        // 16 give 32, stored as 0x21. Scores from 240 up are held at 0xF0.
        c->misses = uint8_t((c->misses & 0x0F) | (score < 240 ? score : 0xF0));
    }
}

// ScorePass with each shared shadow's user list summed up: the UserWeight
// of every listed user that has a polygon, kept up to date as exclusive
// counts change (a removed candidate, always one without exclusive shadows,
// weighs nothing). A pass then reads one sum per shadow instead of walking
// its list; the scores are the same.
class UserWeights {
public:
    // False when the shadows lie too far apart for the table.
    bool Start(const EngineArena& a, Ref<Candidate> head)
    {
        uint32_t lo = UINT32_MAX, hi = 0;
        for (const Candidate* c = a.at(head); c; c = a.at(c->next))
            ForEachShadowRef(a, c, [&](const ShadowRef* n) {
                lo = std::min(lo, n->shadow.off);
                hi = std::max(hi, n->shadow.off);
            });
        // No candidate holds a shadow, so there is nothing to sum and the table is not read.
        if (lo > hi)
            return true;
        if ((hi - lo) / sizeof(Shadow) >= kSlots)
            return false;
        base_ = lo;
        std::fill_n(summed_, (hi - lo) / sizeof(Shadow) + 1, false);
        for (const Candidate* c = a.at(head); c; c = a.at(c->next))
            ForEachShadowRef(a, c, [&](const ShadowRef* n) {
                const Shadow* sh = a.at(n->shadow);
                const uint32_t k = Slot(n->shadow);
                // Only shared shadows need a sum, and each is summed once however many candidates
                // hold it. The user lists must be complete before this runs.
                if (sh->useCount > 1 && !summed_[k]) {
                    summed_[k] = true;
                    sum_[k] = ListWeight(a, sh, nullptr);
                }
            });
        return true;
    }

    void Score(EngineArena& a, Ref<Candidate> head)
    {
        ScorePass(
            a, head,
            [&](const Candidate* c, Ref<Shadow> s, const Shadow* sh) {
                // The candidate's own list nodes do not count.
                const int own = c->polygon && c->exclusiveCount ? UserWeight(c->exclusiveCount) * ListedTimes(a, sh, c) : 0;
                return sum_[Slot(s)] - own;
            },
            [&](const Candidate* c, uint8_t before) {
                Reweigh(a, c, UserWeight(c->exclusiveCount) - UserWeight(before));
            });
    }

private:
    static constexpr uint32_t kSlots = 512;
    uint32_t base_ = 0;
    bool summed_[kSlots];
    int32_t sum_[kSlots];

    uint32_t Slot(Ref<Shadow> s) const { return (s.off - base_) / sizeof(Shadow); }

    // A candidate's weight changed by delta on the lists it is on. A shadow
    // with one user left is never summed again (use counts only fall).
    void Reweigh(const EngineArena& a, const Candidate* c, int delta)
    {
        if (!c->polygon || !delta)
            return;
        const ShadowRef* last = a.at(c->shadows);
        ForEachShadowRef(a, c, [&](const ShadowRef* n) {
            const Shadow* sh = a.at(n->shadow);
            if (sh->useCount <= 1)
                return;
            // A shadow held twice is reweighed once.
            for (const ShadowRef* m = a.at(last->next); m != n; m = a.at(m->next))
                if (m->shadow == n->shadow)
                    return;
            sum_[Slot(n->shadow)] += delta * ListedTimes(a, sh, c);
        });
    }
};

} // namespace

// The direct form, which walks the user lists for each shared shadow. It needs no action when a
// count grows, because ListWeight reads the current counts each time.
void ScoreGhostCandidates(EngineArena& a, Ref<Candidate> head)
{
    ScorePass(
        a, head, [&](const Candidate* c, Ref<Shadow>, const Shadow* sh) { return ListWeight(a, sh, c); },
        [](const Candidate*, uint8_t) {});
}

// Removes, one at a time, candidates whose shadows are all explained by others, until each one
// left has an exclusive shadow or is held by a touch. Scores are renewed after each removal, since
// the freed shadows may become exclusive to another candidate. At the end the upper bits of misses
// are rewritten as flags.
void ResolveGhostCandidates(EngineArena& a, Ref<Candidate>& candidates, bool anyX, bool anyY)
{
    // Every candidate a touch holds stays, also one a view missed: engine 7
    // resolves after its association, and a removed one would leave the
    // touch's pairing naming a freed block.
    for (Candidate* c = a.at(candidates); c; c = a.at(c->next)) {
        if (c->exclusiveCount == 0 && c->touchCount > 0)
            c->exclusiveCount = 1;
    }
    // Builds a list of users for each shared shadow. If the arena runs out, the lists stay
    // partial, and users not listed add no weight.
    bool room = true;
    for (Candidate* c = a.at(candidates); c && room; c = a.at(c->next)) {
        ForEachShadowRef(a, c, [&](const ShadowRef* n) {
            Shadow* sh = a.at(n->shadow);
            if (!room || sh->useCount <= 1)
                return;
            const uint32_t o = a.Take(kTempVertices);
            if (!o) {
                room = false;
                return;
            }
            auto* u = reinterpret_cast<ListNode*>(a.base() + o);
            u->item = a.ref(c).off;
            u->next = Ref<ListNode>(sh->firstEntry);
            sh->firstEntry = o;
        });
    }
    // Removed candidates keep their block (user lists still name them)
    // until the loop is done; a removed one has no polygon.
    Ref<Candidate> removed{};
    UserWeights weights;
    const bool summed = weights.Start(a, candidates);
    for (;;) {
        if (summed)
            weights.Score(a, candidates);
        else
            ScoreGhostCandidates(a, candidates);
        Ref<Candidate>* bestLink = nullptr;
        Candidate* best = nullptr;
        for (Ref<Candidate>* link = &candidates; Candidate* c = a.at(*link); link = &c->next) {
            if (c->exclusiveCount != 0)
                continue;
            // The highest value goes first. The score sits in the upper bits, so it decides before
            // the miss count: 0x21 goes before 0x1F. On a tie the one with fewer strong shadows
            // goes, then the earlier in the list.
            if (!best || c->misses > best->misses || (c->misses == best->misses && c->strongCount < best->strongCount)) {
                best = c;
                bestLink = link;
            }
        }
        if (!best)
            break;
        *bestLink = best->next;
        FreePolygon(a.at(best->polygon), a);
        best->polygon = {};
        // This lowers the use counts, which is what lets the next scoring find new exclusive
        // shadows. Each round takes one candidate off the list, so the loop ends.
        FreeShadowRing(a, best, true);
        best->next = removed;
        removed = a.ref(best);
    }
    // The user lists are not read any more, so the blocks of the removed candidates can go back.
    while (Candidate* c = a.at(removed)) {
        removed = c->next;
        a.Give(kTempEdges, a.ref(c).off);
    }
    for (Candidate* c = a.at(candidates); c; c = a.at(c->next)) {
        uint8_t m = uint8_t(c->misses & 0x0F);
        // Flags are set for each axis that has views and cleared as evidence turns up: 0x40 and
        // 0x80 mean no usable shadow in X or Y, 0x10 and 0x20 no exclusive one closed on both
        // sides. Starting from 0xF0, a shared X shadow leaves 0xB0, and a closed exclusive Y
        // shadow then leaves 0x10.
        if (anyX) m |= 0x50;
        if (anyY) m |= 0xA0;
        // Counted again from zero, which also replaces the 1 lent to touched candidates at the
        // start.
        c->exclusiveCount = 0;
        ForEachShadowRef(a, c, [&](const ShadowRef* n) {
            const Shadow* sh = a.at(n->shadow);
            if (Weak(*sh))
                return;
            const bool x = IsX(*sh);
            m &= uint8_t(~(x ? 0x40 : 0x80));
            if (sh->useCount == 1) {
                ++c->exclusiveCount;
                if (sh->flags < 0x40)
                    m &= uint8_t(~(x ? 0x10 : 0x20));
            }
        });
        c->misses = m;
    }
}

// A single scoring pass that removes nothing.
void TouchEngine9::ScoreGhosts(Run& r)
{
    ScoreGhostCandidates(r.a, r.s.candidates);
}

void TouchEngine9::ResolveGhosts(Run& r)
{
    ResolveGhostCandidates(r.a, r.s.candidates, bool(r.s.viewsX), bool(r.s.viewsY));
}

} // namespace panel::engine::engine9
