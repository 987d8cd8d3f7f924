// Stage 4 of the type 1/2 engine, continued: cutting candidates by further
// views (three-view candidates and refinement), splitting them into their
// pieces, pairing the axes and eliminating unsupported candidates.
#include "TouchEngine1Candidates.h"
#include "TouchEngine1Variants.h"
#include "TouchEngine1Regions.h"
#include "TouchEngine1Stages.h"

#include <algorithm>

namespace panel::engine::engine1 {

namespace {

// Builds the candidate polygons of both axes and cuts them down view by view. BuildCandidateLists
// runs the stages in order: BuildAxisCandidatesX and BuildAxisCandidatesY intersect up to three
// views, PairAxisCandidates removes candidates that cross nothing on the other axis, and the
// Refine functions cut with the remaining views. A cut hangs pieces on the candidate's links word,
// and SplitCandidates must turn them into candidates before the next view is applied. The stages
// share the shadows' use counts: a shadow with one user supports that candidate alone, so adding
// or deleting a candidate can change how well others are supported.
constexpr uint8_t kEdge = shadowflag::kStartEdge;
// Top bit of a shadow's blockedCount, borrowed inside ThreeViews to mark shadows whose crossing a
// cut candidate already covers. The count itself is the low 15 bits, so it has to be read with
// this bit masked off while marks may be set.
constexpr uint16_t kMark = 0x8000;

// A shadow carrying both edge flags counts as an end edge, so the two tests never both hold.
bool IsStartEdge(const Shadow& s) { return (s.flags & shadowflag::kStartEdge) && !(s.flags & shadowflag::kEndEdge); }
bool IsEndEdge(const Shadow& s) { return (s.flags & shadowflag::kEndEdge) != 0; }
bool OwnsAlone(const Shadow& s) { return !(s.flags & shadowflag::kWeak) && s.useCount == 1; }

template <class Fn>
void ForEachShadow(const Candidate& c, EngineArena& ar, Fn&& fn)
{
    for (const ShadowRef* r = ar.at(c.shadows); r; r = ar.at(r->next))
        if (Shadow* s = ar.at(r->shadow))
            fn(*s);
}

uint8_t CountOwn(const Candidate& c, EngineArena& ar)
{
    uint8_t n = 0;
    ForEachShadow(c, ar, [&](Shadow& s) { n += OwnsAlone(s); });
    return n;
}

// Takes over polygon p: it is either hung on c as a piece or freed, so callers must not use it
// afterwards. Pieces wait in the list headed by c.links until SplitCandidates consumes them.
void AddPiece(Shadow& t, Polygon* p, Candidate& c, bool yAxis, TouchEngine1State& st)
{
    EngineArena& ar = *st.arena;
    const uint32_t a = uint32_t(PolygonArea(p, ar));
    const Polygon& cp = *ar.at(c.polygon);
    const bool touches = yAxis ? (p->minX == cp.minX || p->maxX == cp.maxX) : (p->minY == cp.minY || p->maxY == cp.maxY);
    // Slivers at the candidate's ends are dropped when they are below aa2 and also below a quarter
    // of the candidate. With c.area 1000, a piece of 249 gives 996 and can go, while one of 250
    // gives 1000 and stays.
    if (touches && a < st.aa2 && 4 * a < c.area) {
        FreePolygon(p, ar);
        return;
    }
    const uint32_t off = ar.CarveLow(sizeof(CandidatePiece));
    if (!off) {
        FreePolygon(p, ar);
        return;
    }
    auto* piece = reinterpret_cast<CandidatePiece*>(ar.base() + off);
    piece->area = a;
    piece->polygon = ar.ref(p);
    piece->shadow = ar.ref(&t);
    // The use is counted now, before any reference node exists, so that SplitCandidates sees the
    // final number of users when it asks whether a piece owns the shadow alone. Whoever drops a
    // piece has to take this count back.
    ++t.useCount;
    auto* head = ar.at(Ref<CandidatePiece>(c.links));
    if (!head) {
        piece->next = {};
        c.links = off;
    } else {
        // Later pieces go in directly behind the head. Adding A, B and C leaves A, C, B, so the
        // second piece added is the last in the list and is the one that SplitCandidates leaves to
        // the original candidate.
        piece->next = head->next;
        head->next = Ref<CandidatePiece>(off);
    }
}

// Fills the moving coordinates of a cutting strip from shadow q. Types 9 and
// 10 run between a side and the other axis; every other view across.
void FillCutStrip(ShadowStrip& s, const Shadow& q, uint8_t type, bool yAxis, const TouchEngine1State& st)
{
    // In this branch only y values are written, so the strip's x coordinates must already be in
    // place. Edge 1 runs from e1End to e1Start and edge 2 from e2Start to e2End; the deltas follow
    // those directions, for example start1 100 and start2 140 give dy1 = 40.
    if (yAxis) {
        s.e1End.y = q.start1;
        s.e1Start.y = q.start2;
        s.e2Start.y = q.end1;
        s.e2End.y = q.end2;
        s.extentMin = std::min(q.start1, q.start2);
        s.extentMax = std::max(q.end1, q.end2);
        s.dy1 = int16_t(q.start2 - q.start1);
        s.dy2 = int16_t(q.end2 - q.end1);
        return;
    }
    const int16_t Ys = st.yOuterStart, Ye = st.yOuterEnd, Xs = st.xOuterStart, Xe = st.xOuterEnd;
    // For types 9 and 10 the two numbers of a shadow line lie on different axes. Here start1 is an
    // x on the side Ys and start2 a y on the side Xe, so whole points are written instead of
    // single coordinates.
    if (type == 9) {
        s.e1End = {q.start1, Ys};
        s.e1Start = {Xe, q.start2};
        s.e2Start = {q.end1, Ys};
        s.e2End = {Xe, q.end2};
        s.extentMin = q.start1;
        s.extentMax = Xe;
        s.dx1 = int16_t(Xe - q.start1);
        s.dy1 = int16_t(q.start2 - Ys);
        s.dx2 = int16_t(Xe - q.end1);
        s.dy2 = int16_t(q.end2 - Ys);
    } else if (type == 10) {
        s.e1End = {Xs, q.start1};
        s.e1Start = {q.start2, Ye};
        s.e2Start = {Xs, q.end1};
        s.e2End = {q.end2, Ye};
        s.extentMin = Xs;
        s.extentMax = q.end2;
        s.dx1 = int16_t(q.start2 - Xs);
        s.dy1 = int16_t(Ye - q.start1);
        s.dx2 = int16_t(q.end2 - Xs);
        s.dy2 = int16_t(Ye - q.end1);
    } else {
        s.e1End.x = q.start1;
        s.e1Start.x = q.start2;
        s.e2Start.x = q.end1;
        s.e2End.x = q.end2;
        s.extentMin = std::min(q.start1, q.start2);
        s.extentMax = std::max(q.end1, q.end2);
        s.dx1 = int16_t(q.start2 - q.start1);
        s.dx2 = int16_t(q.end2 - q.end1);
    }
}

// These three return the box test's code for the chosen axis. CutByView relies on 1 for a strip
// that cuts the box, 2 to end its upward scan and 3 to end its downward scan.
uint8_t VsStrip(const Box16& b, const ShadowStrip& s, bool y) { return y ? BoxVsStripY(b, s) : BoxVsStripX(b, s); }
uint8_t VsEdge1(const Box16& b, const ShadowStrip& s, bool y) { return y ? BoxVsStripEdge1Y(b, s) : BoxVsStripEdge1X(b, s); }
uint8_t VsEdge2(const Box16& b, const ShadowStrip& s, bool y) { return y ? BoxVsStripEdge2Y(b, s) : BoxVsStripEdge2X(b, s); }

// The third view's cut test and clip of candidate c by shadow t (strip filled).
Polygon* CutByThird(const Shadow& t, const ShadowStrip& s, const Polygon& p, bool yAxis, bool& cut,
                    TouchEngine1State& st)
{
    const Box16 b = BoxOf(p);
    // The flag and the result are separate answers: cut can be true with a null polygon when the
    // box test passes but the clip leaves nothing. ThreeViews treats that crossing as covered all
    // the same.
    cut = false;
    if (t.flags < kEdge) {
        cut = VsStrip(b, s, yAxis) == 1;
        return cut ? ClipPolygonToStrip(s, &p, *st.clip) : nullptr;
    }
    const auto cross = [](int x, int y, Point16 e, int dx, int dy) {
        // The sign tells on which side of the edge direction a point lies. For an edge from (50,0)
        // to (50,100), x = 40 gives +1000 and x = 60 gives -1000. The products are taken in 64
        // bits so they cannot overflow.
        return int64_t(y - e.y) * dx - int64_t(x - e.x) * dy;
    };
    if (IsStartEdge(t)) {
        const int dx = s.dx2, dy = s.dy2;
        // A start edge is bounded by edge 2 alone. The box corner tested is the one with the
        // largest cross product for the sign of the slope, so if even that corner is not inside,
        // the whole box is outside.
        if (!yAxis)
            cut = b.x0 < s.extentMax && cross(b.x0, dx > 0 ? b.y1 : b.y0, s.e2Start, dx, dy) > 0;
        else
            cut = b.y0 < s.extentMax && cross(dy > 0 ? b.x0 : b.x1, b.y0, s.e2Start, dx, dy) > 0;
        return cut ? ClipPolygonToStripEdge2(s, &p, *st.clip) : nullptr;
    }
    const int dx = s.dx1, dy = s.dy1;
    // An end edge is bounded by edge 1 alone, with the sign reversed: the corner with the smallest
    // cross product is tested, and a negative value means that part of the box lies past the edge.
    if (!yAxis)
        cut = b.x1 > s.extentMin && cross(b.x1, dx > 0 ? b.y0 : b.y1, s.e1End, dx, dy) < 0;
    else
        cut = b.y1 > s.extentMin && cross(dy > 0 ? b.x1 : b.x0, b.y1, s.e1End, dx, dy) < 0;
    return cut ? ClipPolygonToStripEdge1(s, &p, *st.clip) : nullptr;
}

// A third view's strip from t, edge shadows reaching the frame's end.
void FillThirdStrip(ShadowStrip& s, const Shadow& t, const ScanView& v, bool yAxis, const TouchEngine1State& st)
{
    // Passing type 1 selects the plain crosswise layout whatever type the view really has.
    FillCutStrip(s, t, 1, yAxis, st);
    const int16_t lo = int16_t((yAxis ? st.yStart : st.xStart) - v.startWidening);
    const int16_t hi = int16_t((yAxis ? st.yEnd : st.xEnd) + v.endWidening);
    // An edge shadow has one real border, so the other is pushed out to the widened frame end. The
    // deltas and extents of the pushed edge keep their old values; CutByThird reads only those of
    // the real border.
    if (IsEndEdge(t)) {
        (yAxis ? s.e2Start.y : s.e2Start.x) = hi;
        (yAxis ? s.e2End.y : s.e2End.x) = hi;
    } else if (IsStartEdge(t)) {
        (yAxis ? s.e1Start.y : s.e1Start.x) = lo;
        (yAxis ? s.e1End.y : s.e1End.x) = lo;
    }
}

void FillPairStrip(ShadowStrip& s, const Shadow& sh, const ScanView& v, bool yAxis, const TouchEngine1State& st)
{
    if (yAxis)
        MakeShadowStripY(s, sh, v, st);
    else
        MakeShadowStrip(s, sh, v, st);
}

bool GhostOk(const Polygon& p, bool yAxis, TouchEngine1State& st)
{
    return yAxis ? PassesGhostTestY(p, st) : PassesGhostTestX(p, st);
}

// Starts from the candidates of views F and S, cuts them by each shadow of T, and pairs T's
// shadows with F or S shadows where no cut candidate covers the crossing. The pairs are kept apart
// in `extra` until the cut candidates have been split.
Ref<Candidate> ThreeViews(ScanView& F, ScanView& S, ScanView& T, bool yAxis, TouchEngine1State& st)
{
    EngineArena& ar = *st.arena;
    Ref<Candidate> list = yAxis ? IntersectTwoViewsY(F, S, st) : IntersectTwoViewsX(F, S, st);
    DrawViewShadows(T, st);
    if (st.overlay && st.overlay->detail == 4)
        st.overlay->RaisePeakUse(ar);
    Shadow* ts = At(st, T.shadows);
    // Without third-view shadows the two-view list goes back as it is, and no candidate is charged
    // with a miss.
    if (!ts || !T.shadowCount)
        return list;
    // Pieces are carved from the arena's low end above this mark. They are needed only until
    // SplitCandidates has run, so restoring the mark at the end releases them together.
    const uint32_t lowMark = ar.low;
    Ref<Candidate> extra;
    // Resume positions in the shadow arrays of S and F. They let each third-view shadow start
    // where the previous one stopped, which depends on the shadows being ordered along the axis.
    int wS = 0, wF = 0;
    ShadowStrip& tStrip = *At(st, T.strip);
    for (int ti = 0; ti < T.shadowCount; ++ti) {
        Shadow& t = ts[ti];
        FillThirdStrip(tStrip, t, T, yAxis, st);
        for (Candidate* c = ar.at(list); c; c = ar.at(c->next)) {
            bool cut = false;
            Polygon* piece = CutByThird(t, tStrip, *ar.at(c->polygon), yAxis, cut, st);
            if (!cut)
                continue;
            // The shadows are marked even if the clip comes back empty or the piece is rejected
            // below. The crossing has been examined, so pairing the same shadows with t again
            // would only bring it back.
            ForEachShadow(*c, ar, [](Shadow& s) { s.blockedCount |= kMark; });
            if (!piece)
                continue;
            const int extent = yAxis ? piece->maxY - piece->minY : piece->maxX - piece->minX;
            // A piece must be at least halfA long along the axis. Candidates resting on at most
            // one view must also pass the ghost test, since little else confirms them.
            if (extent < st.halfA || (c->viewCount <= 1 && !GhostOk(*piece, yAxis, st)))
                FreePolygon(piece, ar);
            else
                AddPiece(t, piece, *c, yAxis, st);
        }
        // On the Y axis a third-view shadow without edge flags that carries kCandidate builds no
        // new pairs; it only cuts existing candidates.
        const bool pairs = !(yAxis && t.flags < kEdge && (t.flags & shadowflag::kCandidate));
        for (int pass = 0; pass < 2 && pairs; ++pass) {
            ScanView& V = pass == 0 ? S : F;
            int& w = pass == 0 ? wS : wF;
            Shadow* vs = At(st, V.shadows);
            if (!vs || !V.shadowCount)
                continue;
            ShadowStrip& vStrip = *At(st, V.strip);
            const auto tryPair = [&](Shadow& s) {
                // A pair needs a nonzero blocked count on at least one side, with the mark bit
                // ignored.
                if ((t.blockedCount & ~kMark) == 0 && (s.blockedCount & ~kMark) == 0)
                    return;
                FillPairStrip(vStrip, s, V, yAxis, st);
                // This compares the whole flags value, so edge shadows and anything else at or
                // above kCandidate take the general strip intersection. Only two shadows both
                // below it use the simple four-sided crossing.
                const bool wide = t.flags >= shadowflag::kCandidate || s.flags >= shadowflag::kCandidate;
                Polygon* p = wide ? IntersectStrips(tStrip, vStrip, *st.clip) : StripCrossingQuad(tStrip, vStrip, *st.clip);
                if (!p)
                    return;
                OrientPositive(p, ar);
                if (!GhostOk(*p, yAxis, st)) {
                    FreePolygon(p, ar);
                    return;
                }
                Candidate* c = WithPolygon(NewPairCandidate(s, t, ar), p, ar, 1);
                if (!c)
                    return;
                c->next = extra;
                extra = ar.ref(c);
            };
            // Looks back over shadows before the resume position, because one of them can still
            // reach into t. The walk stops at the first shadow that t has passed.
            for (int i = w - 1; i >= 0; --i) {
                Shadow& s = vs[i];
                // A mark means that a cut candidate already joins this shadow with t. It is
                // cleared on the way so that the next third-view shadow starts fresh.
                if (s.blockedCount & kMark) {
                    s.blockedCount &= uint16_t(~kMark);
                    continue;
                }
                if (AtOrBeyond(t, s))
                    break;
                if (AtOrBeyond(s, t))
                    continue;
                tryPair(s);
            }
            for (int i = w; i < V.shadowCount; ++i) {
                Shadow& s = vs[i];
                if (s.blockedCount & kMark) {
                    s.blockedCount &= uint16_t(~kMark);
                    continue;
                }
                // The first shadow wholly past t becomes the next starting point. If t overlaps
                // shadows 4 and 5 and number 6 is past it, w becomes 6, and the next t reaches 5
                // and 4 again through the backward walk.
                if (AtOrBeyond(s, t)) {
                    w = i;
                    break;
                }
                if (AtOrBeyond(t, s))
                    continue;
                tryPair(s);
            }
        }
        // No mark outlives this third-view shadow.
        for (ScanView* V : {&S, &F})
            if (Shadow* vs = At(st, V->shadows))
                for (int i = 0; i < V->shadowCount; ++i)
                    vs[i].blockedCount &= uint16_t(~kMark);
    }
    // The split runs before the new pairs join the list. SplitCandidates counts a miss for each
    // candidate without a piece, and the pairs already contain a shadow of T, so they must not be
    // charged for it.
    list = SplitCandidates(list, st);
    if (st.overlay && st.overlay->detail == 4)
        st.overlay->RaisePeakUse(ar);
    for (Candidate* e = ar.at(extra); e;) {
        Candidate* next = ar.at(e->next);
        const Polygon* ep = ar.at(e->polygon);
        const int key = yAxis ? ep->minY : ep->minX;
        Ref<Candidate>* link = &list;
        // The list runs from high to low minimum coordinate, the order CutByView's resume index
        // depends on. With minima 90, 60 and 20, a key of 50 is inserted between 60 and 20; an
        // equal key goes in front.
        for (Candidate* k = ar.at(*link); k; k = ar.at(*link)) {
            const Polygon* kp = ar.at(k->polygon);
            if ((yAxis ? kp->minY : kp->minX) <= key)
                break;
            link = &k->next;
        }
        e->next = *link;
        *link = ar.ref(e);
        e = next;
    }
    ar.low = lowMark;
    return list;
}

// Cuts every candidate of the list by view V's shadows (refinement).
void CutByView(Ref<Candidate> list, ScanView& V, bool yAxis, TouchEngine1State& st)
{
    EngineArena& ar = *st.arena;
    Shadow* qs = At(st, V.shadows);
    if (!qs || !V.shadowCount)
        return;
    // On the Y axis every view is handled as a crosswise one. On the X axis only types up to 3, 9
    // and 10 can cut, and any other type leaves the candidates without pieces.
    const uint8_t type = yAxis ? 1 : V.type;
    if (!yAxis && !(type <= 3 || type == 9 || type == 10))
        return;
    ShadowStrip& strip = *At(st, V.strip);
    // Index of the shadow where the next candidate resumes. Candidates run from high to low
    // coordinates, so the scan starts at the last shadow and k moves down with the list.
    int k = V.shadowCount - 1;
    for (Candidate* c = ar.at(list); c; c = ar.at(c->next)) {
        const Polygon& p = *ar.at(c->polygon);
        const Box16 box = BoxOf(p);
        // A clip may leave nothing although the box test reported a cut. Such a result adds no
        // piece, and a candidate that collects none is charged with a miss in the split.
        const auto keep = [&](Shadow& q, Polygon* piece) {
            if (piece)
                AddPiece(q, piece, *c, yAxis, st);
        };
        // Shadows above the resume index can still reach this candidate even though the previous
        // one was finished with them, so they are tried upwards until one lies past the box.
        for (int i = k + 1; i < V.shadowCount; ++i) {
            Shadow& q = qs[i];
            FillCutStrip(strip, q, type, yAxis, st);
            if (q.flags >= kEdge) {
                const uint8_t r = VsEdge1(box, strip, yAxis);
                if (r == 2)
                    break;
                if (r == 1)
                    keep(q, ClipPolygonToStripEdge1(strip, &p, *st.clip));
            } else {
                const uint8_t r = VsStrip(box, strip, yAxis);
                if (r == 2)
                    break;
                if (r == 1)
                    keep(q, ClipPolygonToStrip(strip, &p, *st.clip));
            }
        }
        // Walks down until a shadow lies wholly before the box and remembers it. With six shadows,
        // a first candidate that tries 5 and 4 and ends at 3 leaves k = 3; the next candidate
        // tries 4 and 5 upwards and then 3 downwards.
        for (int i = k; i >= 0; --i) {
            Shadow& q = qs[i];
            FillCutStrip(strip, q, type, yAxis, st);
            if (q.flags < kEdge) {
                const uint8_t r = VsStrip(box, strip, yAxis);
                if (r == 3) {
                    k = i;
                    break;
                }
                if (r == 1)
                    keep(q, ClipPolygonToStrip(strip, &p, *st.clip));
            } else if (IsStartEdge(q)) {
                const uint8_t r = VsEdge2(box, strip, yAxis);
                if (r == 3) {
                    k = i;
                    break;
                }
                if (r == 1)
                    keep(q, ClipPolygonToStripEdge2(strip, &p, *st.clip));
            } else if (VsEdge1(box, strip, yAxis) == 1) {
                // An end edge cuts here but never stops the scan or moves k.
                keep(q, ClipPolygonToStripEdge1(strip, &p, *st.clip));
            }
        }
    }
}

// Applies the remaining views one after another. Each round must finish with SplitCandidates,
// because the next cut clips the polygons as the previous one left them and needs empty piece
// lists. Elimination runs once at the end, also when no view remained.
Ref<Candidate> Refine(ScanView* first, bool yAxis, TouchEngine1State& st)
{
    EngineArena& ar = *st.arena;
    Ref<Candidate> list = yAxis ? st.yCandidates : st.xCandidates;
    for (ScanView* v = first; v; v = At(st, v->nextChain)) {
        DrawViewShadows(*v, st);
        const uint32_t lowMark = ar.low;
        CutByView(list, *v, yAxis, st);
        list = SplitCandidates(list, st);
        if (st.overlay && st.overlay->detail == 4)
            st.overlay->RaisePeakUse(ar);
        ar.low = lowMark;
    }
    list = EliminateCandidates(list, st);
    (yAxis ? st.yCandidates : st.xCandidates) = list;
    return list;
}

// The first candidate in pick order whose LinkCount equals `open`, and the
// link that points at it.
Ref<Candidate>* PickOpen(Ref<Candidate>& list, uint8_t open, bool equal, EngineArena& ar)
{
    Ref<Candidate>* best = nullptr;
    // Walks the links rather than the candidates, so the caller can unhook the result without
    // searching for its predecessor. With `equal` false it looks for a linkCount other than
    // `open`. A later candidate replaces the best only if it strictly picks before it, so ties go
    // to the earlier one.
    for (Ref<Candidate>* link = &list; Candidate* c = ar.at(*link); link = &c->next) {
        if ((c->linkCount == open) != equal)
            continue;
        if (!best || PicksBefore(*c, *ar.at(*best)))
            best = link;
    }
    return best;
}

} // namespace

// Puts the weakest candidate first: fewest own shadows, then linked before unlinked, most misses,
// fewest views, smallest area. Weak ones are judged first because deleting them can make the
// shadows of the others singly owned. PickKey encodes the same order and must change with it.
bool PicksBefore(const Candidate& a, const Candidate& b)
{
    if (a.ownCount != b.ownCount)
        return a.ownCount < b.ownCount;
    if ((a.links != 0) != (b.links != 0))
        return a.links != 0;
    if (a.missCount != b.missCount)
        return a.missCount > b.missCount;
    if (a.viewCount != b.viewCount)
        return a.viewCount < b.viewCount;
    return a.area < b.area;
}

void AddPieceX(Shadow& t, Polygon* p, Candidate& c, TouchEngine1State& st) { AddPiece(t, p, c, false, st); }
void AddPieceY(Shadow& t, Polygon* p, Candidate& c, TouchEngine1State& st) { AddPiece(t, p, c, true, st); }

// Replaces each candidate by its pieces. Every piece but the last becomes a copy inserted right
// behind the original, which itself takes the last one; a candidate without pieces keeps its
// polygon and gains a miss.
Ref<Candidate> SplitCandidates(Ref<Candidate> list, TouchEngine1State& st)
{
    EngineArena& ar = *st.arena;
    // Makes a reference node but leaves the shadow's use count alone, because some callers have
    // counted the use already. Returns null when the pool is empty.
    const auto takeRef = [&](Shadow& s) -> ShadowRef* {
        const uint32_t off = ar.Take(kTempVertices);
        if (!off)
            return nullptr;
        auto* r = reinterpret_cast<ShadowRef*>(ar.base() + off);
        r->shadow = ar.ref(&s);
        r->next = {};
        return r;
    };
    // Types 1/2 raise both counters for a shadow the piece owns alone; type 8
    // raises ViewCount for any shadow that is not an edge, and OwnCount only
    // where `withOwn` (not for the last of several pieces).
    const bool apart = st.rules.splitCountsApart;
    const auto own = [apart](Candidate& c, const Shadow& s, bool withOwn = true) {
        if (!apart) {
            if (OwnsAlone(s)) {
                ++c.ownCount;
                ++c.viewCount;
            }
            return;
        }
        RaiseForPiece(s, withOwn ? PieceRule::Both : PieceRule::ViewOnly, c.ownCount, c.viewCount);
    };
    for (Candidate* c = ar.at(list); c;) {
        CandidatePiece* piece = ar.at(Ref<CandidatePiece>(c->links));
        if (!piece) {
            ++c->missCount;
            c = ar.at(c->next);
            continue;
        }
        FreePolygon(ar.at(c->polygon), ar);
        c->polygon = {};
        c->links = 0;
        const bool single = !piece->next;
        // With several pieces the old shadows become shared by all of them, so the original's own
        // count no longer holds and is cleared before the record is copied.
        if (!single) {
            c->ownCount = 0;
            c->linkCount = 0;
        }
        Candidate* after = c;
        for (; piece->next; piece = ar.at(piece->next)) {
            Shadow& ps = *ar.at(piece->shadow);
            const uint32_t off = ar.Take(kTempEdges);
            ShadowRef* pr = off ? takeRef(ps) : nullptr;
            if (!pr) {
                // A copy needs both a record and a first reference. If only the record was
                // obtained it goes back to its pool.
                if (off)
                    ar.Give(kTempEdges, off);
                break;  // c takes this piece; the rest are dropped
            }
            auto* copy = reinterpret_cast<Candidate*>(ar.base() + off);
            *copy = *c;
            copy->shadows = ar.ref(pr);
            own(*copy, ps);
            copy->polygon = piece->polygon;
            copy->area = piece->area;
            // The copy gets its own reference to each earlier shadow. Splitting into three pieces
            // makes two copies, so each of those shadows gains two users; the cutting shadow was
            // already counted in AddPiece. The count rises only after a node was obtained, which
            // keeps both in step when the pool runs out.
            for (ShadowRef* r = ar.at(c->shadows); r; r = ar.at(r->next)) {
                Shadow& s = *ar.at(r->shadow);
                ShadowRef* n = takeRef(s);
                if (!n)
                    break;
                n->next = copy->shadows;
                copy->shadows = ar.ref(n);
                ++s.useCount;
            }
            copy->links = 0;
            copy->next = after->next;
            after->next = ar.ref(copy);
            after = copy;
        }
        // Pieces after the one c takes are dropped with their polygons.
        for (CandidatePiece* d = ar.at(piece->next); d; d = ar.at(d->next)) {
            // Undoes what AddPiece did for a piece that found no record: its polygon is freed and
            // its use of the shadow is taken back.
            FreePolygon(ar.at(d->polygon), ar);
            --ar.at(d->shadow)->useCount;
        }
        Shadow& ps = *ar.at(piece->shadow);
        own(*c, ps, single);
        c->polygon = piece->polygon;
        c->area = piece->area;
        if (ShadowRef* r = takeRef(ps)) {
            r->next = c->shadows;
            c->shadows = ar.ref(r);
        } else {
            --ps.useCount;
        }
        // Continues behind the last copy. The copies have no pieces of their own and would
        // otherwise each be charged with a miss for the view that made them.
        c = ar.at(after->next);
    }
    return list;
}

Ref<Candidate> IntersectThreeViewsX(ScanView& f, ScanView& s, ScanView& t, TouchEngine1State& st)
{
    return ThreeViews(f, s, t, false, st);
}
Ref<Candidate> IntersectThreeViewsY(ScanView& f, ScanView& s, ScanView& t, TouchEngine1State& st)
{
    return ThreeViews(f, s, t, true, st);
}

// Keeps a candidate if its box touches one on the other axis or if it has a shadow of its own, and
// deletes the rest. The links word serves only as a nonzero flag here, and linkCount 1 means
// decided.
void PairAxisCandidates(TouchEngine1State& st)
{
    EngineArena& ar = *st.arena;
    for (Candidate* x = At(st, st.xCandidates); x; x = ar.at(x->next))
        for (Candidate* y = At(st, st.yCandidates); y; y = ar.at(y->next)) {
            const Polygon& a = *ar.at(x->polygon);
            const Polygon& b = *ar.at(y->polygon);
            if (a.minX <= b.maxX && a.maxX >= b.minX && a.minY <= b.maxY && a.maxY >= b.minY)
                x->links = y->links = ar.ref(x).off;
        }
    for (Ref<Candidate>* list : {&st.xCandidates, &st.yCandidates})
        while (Ref<Candidate>* link = PickOpen(*list, 1, false, ar)) {
            Candidate* c = ar.at(*link);
            // The links word is cleared as soon as the decision is made, because CutByView later
            // uses the same word as the head of the piece list.
            if (c->links || c->ownCount) {
                c->linkCount = 1;
                c->links = 0;
                continue;
            }
            bool owns = false;
            // Asks the use counts again, since deletions earlier in this loop may have left this
            // candidate as the only user of a shadow.
            ForEachShadow(*c, ar, [&](Shadow& s) { owns |= OwnsAlone(s); });
            if (owns) {
                c->ownCount = 1;
                c->linkCount = 1;
                c->links = 0;
                continue;
            }
            *link = c->next;
            DeleteCandidate(c, ar);
        }
}

Ref<Candidate> RefineCandidatesX(ScanView* first, TouchEngine1State& st) { return Refine(first, false, st); }
Ref<Candidate> RefineCandidatesY(ScanView* first, TouchEngine1State& st) { return Refine(first, true, st); }

namespace {

// PicksBefore as one number: the smaller key picks first.
uint64_t PickKey(const Candidate& c)
{
    static_assert(sizeof(c.area) == 4);
    // Area fills bits 0 to 31, views 32 to 39, inverted misses 40 to 47, the unlinked flag bit 48,
    // and own shadows start at 49. Two misses are stored as 253 and one as 254, so more misses
    // sort first. An eight-bit own count never reaches the top bits, which keeps UINT64_MAX free
    // as the closed value.
    return uint64_t(c.ownCount) << 49 | uint64_t(c.links == 0) << 48 | uint64_t(255 - c.missCount) << 40 |
           uint64_t(c.viewCount) << 32 | c.area;
}

// One miss is forgiven only with at least two own shadows: with missCount 1, an ownCount of 1 is
// unsupported and 2 is not. A candidate without views goes regardless.
bool Unsupported(const Candidate& c) { return c.viewCount == 0 || (c.missCount >= 1 && c.ownCount <= 1); }

} // namespace

// Takes the candidates in pick order and deletes the unsupported ones. Each is decided once, but
// until then its key may change, because a deletion can turn a shared shadow into an own one and
// thereby save a later candidate.
Ref<Candidate> EliminateCandidates(Ref<Candidate> list, TouchEngine1State& st)
{
    EngineArena& ar = *st.arena;
    const auto recount = [&] {
        for (Candidate* c = ar.at(list); c; c = ar.at(c->next))
            c->ownCount = CountOwn(*c, ar);
    };
    // A deletion changes the use counts of its own shadows only, so only the
    // candidates that share a shadow which came to be owned alone, or ceased
    // to be, own a different count: each shadow lists its users (headed from
    // its spare word, 0 outside the region step) and a deletion recounts
    // just those. The pick takes each candidate's order as one key and the
    // open candidates from a heap instead of walking the list. All of it
    // lives on the stack (about 80 KiB): at many touches the work buffer
    // has no room left. Beyond these arrays' capacity the rule runs as it
    // reads.
    constexpr uint32_t kMaxUsers = 3072, kMaxCandidates = 1024;
    uint32_t userCandidate[kMaxUsers];  // list index of the user
    uint32_t userNext[kMaxUsers];       // next user of the same shadow + 1, 0 at the end
    uint32_t userShadow[kMaxUsers];
    uint32_t offsets[kMaxCandidates];   // in list order
    uint64_t keys[kMaxCandidates];      // UINT64_MAX once closed or deleted
    int32_t prev[kMaxCandidates];       // previous candidate still listed, -1: none
    uint32_t users = 0, count = 0;
    bool indexed = true;
    // The own counts and the users' shadows in one walk.
    for (Candidate* c = ar.at(list); c; c = ar.at(c->next)) {
        c->linkCount = 1;
        indexed = indexed && count < kMaxCandidates;
        if (indexed)
            offsets[count++] = ar.ref(c).off;
        uint8_t own = 0;
        for (const ShadowRef* r = ar.at(c->shadows); r; r = ar.at(r->next))
            if (Shadow* s = ar.at(r->shadow)) {
                own += OwnsAlone(*s);
                if (!indexed)
                    continue;
                // Once a limit is hit, the walk still opens the remaining candidates and counts
                // their own shadows, because the fallback needs both. Only the index is given up.
                if (users == kMaxUsers) {
                    indexed = false;
                    continue;
                }
                userShadow[users++] = r->shadow.off;
                s->reserved = 0;
            }
        c->ownCount = own;
    }
    if (!indexed) {
        for (uint32_t i = 0; i < users; ++i)
            ar.at(Ref<Shadow>(userShadow[i]))->reserved = 0;
        while (Ref<Candidate>* link = PickOpen(list, 1, true, ar)) {
            Candidate* c = ar.at(*link);
            if (Unsupported(*c)) {
                *link = c->next;
                DeleteCandidate(c, ar);
                // Without the user index nobody knows which candidates shared the deleted one's
                // shadows, so all are counted again before the next pick.
                recount();
            } else {
                c->linkCount = 0;
            }
        }
        return list;
    }
    for (uint32_t k = 0, i = 0; k < count; ++k) {
        Candidate& c = *ar.at(Ref<Candidate>(offsets[k]));
        keys[k] = PickKey(c);
        prev[k] = int32_t(k) - 1;
        for (const ShadowRef* r = ar.at(c.shadows); r; r = ar.at(r->next))
            if (Shadow* s = ar.at(r->shadow)) {
                userCandidate[i] = k;
                // User numbers are stored plus one so that 0 can end the chain. If users 4 and 9
                // share a shadow, its spare word holds 10, userNext[9] holds 5 and userNext[4]
                // holds 0.
                userNext[i] = s->reserved;
                s->reserved = ++i;
            }
    }
    // The open candidates by key, then list order (earlier wins a tie, as
    // in PickOpen). A changed key is pushed again; an entry whose key is no
    // longer its candidate's is passed over.
    struct Entry {
        uint64_t key;
        uint32_t index;
    };
    // Room for every candidate and then some pushed again, so a rebuild
    // always fits.
    constexpr uint32_t kMaxEntries = kMaxCandidates + 512;
    static_assert(kMaxEntries > kMaxCandidates);
    Entry heap[kMaxEntries];
    uint32_t entries = 0;
    // The standard heap keeps the largest element on top, so the comparison is reversed to bring
    // up the smallest key and, on a tie, the lowest list index.
    const auto later = [](const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key > b.key : a.index > b.index;
    };
    const auto rebuild = [&] {
        entries = 0;
        for (uint32_t k = 0; k < count; ++k)
            if (keys[k] != UINT64_MAX)
                heap[entries++] = Entry{keys[k], k};
        std::make_heap(heap, heap + entries, later);
    };
    const auto setKey = [&](uint32_t k, uint64_t key) {
        if (keys[k] == key)
            return;
        keys[k] = key;
        // The new key is already stored, so the rebuild includes it while dropping outdated
        // entries. At most 1024 of the 1536 places are then in use, which leaves at least 512 for
        // further pushes.
        if (entries == kMaxEntries) {
            rebuild();
            return;
        }
        heap[entries++] = Entry{key, k};
        std::push_heap(heap, heap + entries, later);
    };
    rebuild();
    const auto recountAll = [&] {
        recount();
        for (uint32_t k = 0; k < count; ++k)
            if (keys[k] != UINT64_MAX)
                setKey(k, PickKey(*ar.at(Ref<Candidate>(offsets[k]))));
    };
    constexpr int kMaxShadows = 64;
    Shadow* touched[kMaxShadows];
    bool ownedBefore[kMaxShadows];
    while (entries) {
        std::pop_heap(heap, heap + entries, later);
        const Entry top = heap[--entries];
        // The entry is outdated or its candidate is closed. If a key changed and changed back
        // there may be two equal entries; the first closes the candidate, so the second is skipped
        // here.
        if (keys[top.index] != top.key)
            continue;
        const uint32_t best = top.index;
        keys[best] = UINT64_MAX;
        Candidate* c = ar.at(Ref<Candidate>(offsets[best]));
        if (!Unsupported(*c)) {
            c->linkCount = 0;
            continue;
        }
        int n = 0;
        bool all = false;
        // Ownership has to be noted before the deletion, which changes these very use counts. With
        // more than 64 shadows the comparison is abandoned and everything is recounted.
        for (const ShadowRef* r = ar.at(c->shadows); r && !all; r = ar.at(r->next))
            if (Shadow* s = ar.at(r->shadow)) {
                if (n == kMaxShadows) {
                    all = true;
                } else {
                    ownedBefore[n] = OwnsAlone(*s);
                    touched[n++] = s;
                }
            }
        Ref<Candidate>& link = prev[best] < 0 ? list : ar.at(Ref<Candidate>(offsets[prev[best]]))->next;
        link = c->next;
        // The next candidate still listed inherits the predecessor; deleted ones are recognised by
        // offset 0.
        for (uint32_t k = best + 1; k < count; ++k)
            if (offsets[k]) {
                prev[k] = prev[best];
                break;
            }
        offsets[best] = 0;  // its record goes back to the free list
        DeleteCandidate(c, ar);
        if (all) {
            recountAll();
            continue;
        }
        for (int j = 0; j < n; ++j) {
            // Only a change of ownership matters. A use count going from 2 to 1 gives the
            // remaining user an own shadow, while 3 to 2 changes nobody's count.
            if (OwnsAlone(*touched[j]) == ownedBefore[j])
                continue;
            for (uint32_t i = touched[j]->reserved; i; i = userNext[i - 1])
                if (const uint32_t k = userCandidate[i - 1]; offsets[k]) {
                    Candidate& o = *ar.at(Ref<Candidate>(offsets[k]));
                    o.ownCount = CountOwn(o, ar);
                    // A candidate that was already decided gets the new count but does not return
                    // to the heap.
                    if (keys[k] != UINT64_MAX)
                        setKey(k, PickKey(o));
                }
        }
    }
    // The spare words go back to 0 for the region step.
    for (uint32_t i = 0; i < users; ++i)
        ar.at(Ref<Shadow>(userShadow[i]))->reserved = 0;
    return list;
}

// Uses up to three leading views of types up to 3 and returns the first view it did not use, from
// which RefineCandidatesX goes on. A later view of another type therefore still serves to cut. If
// the very first view is unsuitable, the list stays empty and null is returned.
ScanView* BuildAxisCandidatesX(TouchEngine1State& st)
{
    ScanView* a = At(st, st.xChain);
    st.xCandidates = {};
    if (!a || a->type > 3)
        return nullptr;
    ScanView* b = At(st, a->nextChain);
    if (!b || b->type > 3) {
        st.xCandidates = OneViewCandidatesX(*a, st);
        return b;
    }
    ScanView* c = At(st, b->nextChain);
    if (!c || c->type > 3) {
        st.xCandidates = IntersectTwoViewsX(*a, *b, st);
        return c;
    }
    st.xCandidates = IntersectThreeViewsX(*a, *b, *c, st);
    return At(st, c->nextChain);
}

// Works like the X version without the type limit, so a view is left for refinement only when the
// chain holds more than three.
ScanView* BuildAxisCandidatesY(TouchEngine1State& st)
{
    ScanView* a = At(st, st.yChain);
    st.yCandidates = {};
    if (!a)
        return nullptr;
    ScanView* b = At(st, a->nextChain);
    if (!b) {
        st.yCandidates = OneViewCandidatesY(*a, st);
        return nullptr;
    }
    ScanView* c = At(st, b->nextChain);
    if (!c) {
        st.yCandidates = IntersectTwoViewsY(*a, *b, st);
        return nullptr;
    }
    st.yCandidates = IntersectThreeViewsY(*a, *b, *c, st);
    return At(st, c->nextChain);
}

void BuildCandidateLists(TouchEngine1State& st)
{
    if (st.rules.markCoveredLines)
        MarkCoveredLines(st);
    ScanView* xRest = BuildAxisCandidatesX(st);
    ScanView* yRest = BuildAxisCandidatesY(st);
    // Pairing needs both lists complete, and it runs before the refinement so that unpaired
    // candidates without own shadows are not cut any further.
    PairAxisCandidates(st);
    RefineCandidatesX(xRest, st);
    RefineCandidatesY(yRest, st);
    DebugOverlay* ov = st.overlay;
    if (ov && ov->detail == 4) {
        for (Ref<Candidate> head : {st.xCandidates, st.yCandidates})
            for (Candidate* c = At(st, head); c; c = At(st, c->next))
                ov->AddPolygon(At(st, c->polygon), *st.arena, 0xFEFFFF00u);
        ov->RaisePeakUse(*st.arena);
    }
}

void BuildCandidates(TouchEngine1State& st)
{
    BuildCandidateLists(st);
    BuildRegions(st);
    if (st.overlay && st.overlay->detail == 4)
        st.overlay->RaisePeakUse(*st.arena);
}

} // namespace panel::engine::engine1
