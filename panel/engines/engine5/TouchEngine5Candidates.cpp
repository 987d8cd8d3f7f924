/*
 * Crosses the shadows of several scan views into candidate polygons, one list per axis, and weeds
 * out those the views do not support. BuildCandidates first builds both lists from the leading two
 * or three views of each chain, then compares the axes, then cuts each list by the views left
 * over. Every cut goes through the same cycle: AddPiece collects pieces on a candidate,
 * SplitCandidates turns them into candidates, and EliminateCandidates drops the weakest. The steps
 * share each shadow's useCount, the number of candidates and pieces holding it, so code that adds
 * or drops a holder must keep it exact.
 */
#include "TouchEngine5Candidates.h"

#include "DebugOverlay.h"

#include <algorithm>

namespace panel::engine::engine5::candidates {

namespace {

ClipContext& Clip(TouchEngine5State& st) { return *st.Arena().at(st.clip); }

// Coordinates along the axis (x for the first view list, y for the second).
int16_t& Along(Point16& p, Axis axis) { return axis == kAxisX ? p.x : p.y; }
int BoxMin(const Polygon& p, Axis axis) { return axis == kAxisX ? p.minX : p.minY; }
int BoxExtent(const Polygon& p, Axis axis) { return axis == kAxisX ? p.maxX - p.minX : p.maxY - p.minY; }

// The view's shadows lie in one array in position order.
Shadow* ShadowsOf(ScanView5& v, EngineArena& a, int& count)
{
    // Both fields are checked because FindViewShadows raises the count with each shadow it carves
    // but sets firstShadow only once the view is complete.
    count = v.shadowCount && v.firstShadow ? v.shadowCount : 0;
    return count ? a.at(v.firstShadow) : nullptr;
}

uint8_t BoxTest(const Box16& b, const ShadowStrip& s, Axis axis)
{
    return axis == kAxisX ? BoxVsStripX(b, s) : BoxVsStripY(b, s);
}
uint8_t BoxTestEdge1(const Box16& b, const ShadowStrip& s, Axis axis)
{
    return axis == kAxisX ? BoxVsStripEdge1X(b, s) : BoxVsStripEdge1Y(b, s);
}
uint8_t BoxTestEdge2(const Box16& b, const ShadowStrip& s, Axis axis)
{
    return axis == kAxisX ? BoxVsStripEdge2X(b, s) : BoxVsStripEdge2Y(b, s);
}

// The test and clip that fit the shadow's kind: 1 when the box reaches in.
uint8_t KindTest(const Box16& b, const Shadow& t, const ShadowStrip& s, Axis axis)
{
    // The end edge is asked first, so a shadow with both flags counts as an end edge. KindClip and
    // MakeShadowStrip use the same order; if they differed, a box would be tested against one edge
    // and clipped at another.
    if (t.flags & shadowflag::kEndEdge)
        return BoxTestEdge1(b, s, axis);
    if (t.flags & shadowflag::kStartEdge)
        return BoxTestEdge2(b, s, axis);
    return BoxTest(b, s, axis);
}
Polygon* KindClip(const Polygon* p, const Shadow& t, const ShadowStrip& s, ClipContext& clip)
{
    if (t.flags & shadowflag::kEndEdge)
        return ClipPolygonToStripEdge1(s, p, clip);
    if (t.flags & shadowflag::kStartEdge)
        return ClipPolygonToStripEdge2(s, p, clip);
    return ClipPolygonToStrip(s, p, clip);
}

Candidate* TakeCandidate(EngineArena& a)
{
    // Candidates live in slots of the temporary edge list and shadow references in slots of the
    // temporary vertex list. They must be given back to the same list they came from.
    const uint32_t off = a.Take(kTempEdges);
    return off ? reinterpret_cast<Candidate*>(a.base() + off) : nullptr;
}
ShadowRef* TakeRef(EngineArena& a, Shadow& s, Ref<ShadowRef> next)
{
    const uint32_t off = a.Take(kTempVertices);
    if (!off)
        return nullptr;
    auto* r = reinterpret_cast<ShadowRef*>(a.base() + off);
    // The shadow's useCount is not raised here. The caller does that, or passes on a count that
    // AddPiece has already made.
    r->shadow = a.ref(&s);
    r->next = next;
    return r;
}

void DrawShadows(ScanView5& v, TouchEngine5State& st, Axis axis)
{
    DebugOverlay* o = st.Overlay();
    if (!o || o->detail < 3)
        return;
    EngineArena& a = st.Arena();
    int n;
    Shadow* sh = ShadowsOf(v, a, n);
    for (int i = 0; i < n; ++i) {
        ShadowStrip s;
        MakeShadowStrip(s, sh[i], v, st, axis);
        o->AddStripFill(s, 0x40FFFFFFu);
        o->AddStripEdges(s, 0xFFFFFFFFu);
    }
}

void RaisePeak(TouchEngine5State& st)
{
    if (DebugOverlay* o = st.Overlay(); o && o->detail >= 4)
        o->RaisePeakUse(st.Arena());
}

// Inserts c into the list before the first candidate for which `before`
// holds, at the end when none does.
template <class Pred>
void InsertBefore(Ref<Candidate>& head, Candidate* c, EngineArena& a, Pred before)
{
    // Walking the links instead of the candidates makes inserting at the head the same as
    // inserting anywhere else.
    Ref<Candidate>* link = &head;
    while (Candidate* x = a.at(*link)) {
        if (before(*x))
            break;
        link = &x->next;
    }
    c->next = *link;
    *link = a.ref(c);
}

void FreeShadowRefs(Ref<ShadowRef> r, EngineArena& a, bool release)
{
    while (ShadowRef* x = a.at(r)) {
        // With release set, each reference also gives up its count on the shadow, which can leave
        // another candidate as that shadow's only user.
        if (release)
            if (Shadow* s = a.at(x->shadow))
                s->useCount = uint8_t(s->useCount - 1);
        // The link is read before the slot goes back to the arena, which may reuse its contents.
        const Ref<ShadowRef> next = x->next;
        a.Give(kTempVertices, r.off);
        r = next;
    }
}

} // namespace

int CountList(Ref<Candidate> list, const EngineArena& a)
{
    int n = 0;
    for (const Candidate* c = a.at(list); c; c = a.at(c->next))
        ++n;
    return n;
}

void MakeShadowStrip(ShadowStrip& out, const Shadow& s, const ScanView5& v, const TouchEngine5State& st, Axis axis)
{
    out = v.strip;
    const int lo = axis == kAxisX ? st.xStart : st.yStart;
    const int hi = axis == kAxisX ? st.xEnd : st.yEnd;
    // Edge 1 runs from side 2 to side 1 and edge 2 from side 1 to side 2, so the strip's outline
    // is followed round in one direction.
    int16_t e1s = s.start2, e1e = s.start1, e2s = s.end1, e2e = s.end2;
    // Type 3 widens the two sides of an edge shadow apart.
    const bool sides = Type3(st);
    // The outer edge of an edge shadow is not where the beams ended but at the border of the
    // active area, moved out by the widening FindViewShadows stored in the view. With both flags
    // set, the start keeps its measured position and only the end goes to the border.
    if ((s.flags & shadowflag::kStartEdge) && !(s.flags & shadowflag::kEndEdge)) {
        e1e = int16_t(lo - v.widenStart);
        e1s = int16_t(lo - (sides ? v.widenStart2 : v.widenStart));
    }
    if (s.flags & shadowflag::kEndEdge) {
        e2s = int16_t(hi + v.widenEnd);
        e2e = int16_t(hi + (sides ? v.widenEnd2 : v.widenEnd));
    }
    Along(out.e1Start, axis) = e1s;
    Along(out.e1End, axis) = e1e;
    Along(out.e2Start, axis) = e2s;
    Along(out.e2End, axis) = e2e;
    out.extentMin = std::min(e1s, e1e);
    out.extentMax = std::max(e2s, e2e);
    // Both differences are side 2 minus side 1, despite the opposite directions of the edges.
    // Starts of 100 and 130 with ends of 120 and 150 give 30 twice, which means parallel edges.
    if (axis == kAxisX) {
        out.dx1 = int16_t(e1s - e1e);
        out.dx2 = int16_t(e2e - e2s);
    } else {
        out.dy1 = int16_t(e1s - e1e);
        out.dy2 = int16_t(e2e - e2s);
    }
}

bool InsideActiveArea(const Polygon& p, const TouchEngine5State& st)
{
    // A polygon that partly overlaps the area counts as inside; one that only touches the border
    // does not.
    return st.xStart < p.maxX && p.minX < st.xEnd && st.yStart < p.maxY && p.minY < st.yEnd;
}

Candidate* NewPairCandidate(Shadow& s, Shadow& b, EngineArena& a)
{
    return panel::engine::NewPairCandidate(s, b, a, [](const Shadow& x) { return !IsEdge(x); });
}

void DeleteCandidate(Candidate* c, Ref<Candidate>& head, EngineArena& a)
{
    // Unlinks the candidate first, then gives back its polygon, references and slot. Because the
    // shadows' use counts fall, the ownCount of other candidates may be out of date afterwards.
    Ref<Candidate>* link = &head;
    while (*link && a.at(*link) != c)
        link = &a.at(*link)->next;
    if (*link)
        *link = c->next;
    FreePolygon(a.at(c->polygon), a);
    FreeShadowRefs(c->shadows, a, true);
    a.Give(kTempEdges, a.ref(c).off);
}

uint8_t RecountOwn(Candidate& c, EngineArena& a)
{
    int n = 0;
    for (ShadowRef* r = a.at(c.shadows); r; r = a.at(r->next)) {
        const Shadow* s = a.at(r->shadow);
        // A shadow is owned when this candidate is its only user, which makes the candidate the
        // only explanation for it. Weak shadows are no evidence and do not count.
        if (s->useCount == 1 && !IsWeak(*s))
            ++n;
    }
    c.ownCount = uint8_t(n);
    return c.ownCount;
}

Ref<Candidate> IntersectTwoViews(ScanView5& f, ScanView5& sv, TouchEngine5State& st, Axis axis)
{
    EngineArena& a = st.Arena();
    ClipContext& clip = Clip(st);
    DrawShadows(f, st, axis);
    DrawShadows(sv, st, axis);
    int nf, ns;
    Shadow* fs = ShadowsOf(f, a, nf);
    Shadow* ss = ShadowsOf(sv, a, ns);
    Ref<Candidate> list;
    // With either view empty nothing can cross, so the list stays empty.
    if (!nf || !ns)
        return list;
    ShadowStrip bStrip, sStrip;
    auto tryPair = [&](Shadow& s, Shadow& b, bool backward) {
        // Relies on bStrip already describing b, which the outer loop sets up once for all
        // pairings of that shadow.
        MakeShadowStrip(sStrip, s, f, st, axis);
        Polygon* p = IntersectStrips(bStrip, sStrip, clip);
        if (!p)
            return;
        // From here on the polygon belongs to this function, so a rejected one has to go back to
        // the arena.
        if (!InsideActiveArea(*p, st)) {
            FreePolygon(p, a);
            return;
        }
        Candidate* c = WithPolygon(NewPairCandidate(s, b, a), p, a, 0);
        if (!c)
            return;
        const int m = BoxMin(*p, axis);
        if (backward)
            InsertBefore(list, c, a, [&](const Candidate& x) { return BoxMin(*a.at(x.polygon), axis) >= m; });
        else
            InsertBefore(list, c, a, [&](const Candidate& x) { return BoxMin(*a.at(x.polygon), axis) <= m; });
    };
    int w = 0;
    for (int bi = 0; bi < ns; ++bi) {
        Shadow& b = ss[bi];
        MakeShadowStrip(bStrip, b, sv, st, axis);
        PairInWindow(fs, nf, b, w, [&](Shadow& s, bool backward) { tryPair(s, b, backward); });
    }
    return list;
}

// Takes over p: it is either stored in a new piece of c or freed on the way out. The candidate's
// own polygon stays untouched, so further shadows can still be cut from it.
void AddPiece(Shadow& t, Polygon* p, Candidate& c, TouchEngine5State& st, Axis axis)
{
    EngineArena& a = st.Arena();
    if (!InsideActiveArea(*p, st)) {
        FreePolygon(p, a);
        return;
    }
    const uint32_t area = uint32_t(PolygonArea(p, a));
    const Polygon& cp = *a.at(c.polygon);
    // Along the other axis: a thin slice at the candidate's rim.
    const bool atRim = axis == kAxisX ? (p->minY == cp.minY || p->maxY == cp.maxY)
                                      : (p->minX == cp.minX || p->maxX == cp.maxX);
    // All three conditions must hold. For a candidate of area 1000, a rim piece of 200 goes if it
    // is also under pitchSq2, since 800 is less than 1000; one of 250 stays.
    if (atRim && area < st.pitchSq2 && 4u * area < c.area) {
        FreePolygon(p, a);
        return;
    }
    const uint32_t off = a.FreeBytes() >= sizeof(CandidatePiece) ? a.CarveLow(sizeof(CandidatePiece)) : 0;
    if (!off) {
        FreePolygon(p, a);
        return;
    }
    auto* piece = reinterpret_cast<CandidatePiece*>(a.base() + off);
    *piece = CandidatePiece{area, a.ref(p), a.ref(&t), {}};
    // This count belongs to the piece. SplitCandidates hands it on to the candidate that takes the
    // piece over, or takes it back when the piece is dropped.
    ++t.useCount;
    // New pieces go in behind the first one, so the first stays first and the others follow newest
    // first: three pieces added in order are read as 1, 3, 2.
    if (CandidatePiece* first = a.at(Ref<CandidatePiece>(c.links))) {
        piece->next = first->next;
        first->next = Ref<CandidatePiece>(off);
    } else {
        c.links = off;
    }
}

// Turns the pieces gathered on each candidate into candidates of their own. The candidate itself
// is reused for one of them, so the head of the list never changes. It must run while the pieces
// are still in the arena's low end.
Ref<Candidate> SplitCandidates(Ref<Candidate> list, TouchEngine5State& st)
{
    EngineArena& a = st.Arena();
    Candidate* c = a.at(list);
    while (c) {
        CandidatePiece* piece = a.at(Ref<CandidatePiece>(c->links));
        // No shadow of this view reached the candidate, or no usable piece was left. It keeps its
        // polygon and is charged with one missed view.
        if (!piece) {
            ++c->missCount;
            c = a.at(c->next);
            continue;
        }
        // Type 3 leaves a candidate alone whose only piece came from a weak
        // edge shadow: no missed view, its own polygon kept.
        if (Type3(st) && !piece->next) {
            Shadow& ps = *a.at(piece->shadow);
            if (IsEdge(ps) && IsWeak(ps)) {
                FreePolygon(a.at(piece->polygon), a);
                // Takes back the count AddPiece made, as the piece is dropped without becoming a
                // reference.
                ps.useCount = uint8_t(ps.useCount - 1);
                c->links = 0;
                c = a.at(c->next);
                continue;
            }
        }
        FreePolygon(a.at(c->polygon), a);
        c->polygon = {};
        c->links = 0;
        int pieces = 0;
        for (CandidatePiece* p = piece; p; p = a.at(p->next))
            ++pieces;
        Candidate* after = c;  // last copy made
        if (pieces > 1) {
            // The candidate's shadows are about to be shared with its copies, so none of them is
            // owned by one candidate any more. The copies inherit these zeros, and a later
            // RecountOwn finds the exact number.
            c->ownCount = 0;
            c->linkCount = 0;
            // Stops with one piece left for c itself: three pieces make two copies, and c takes
            // the third.
            while (a.at(piece->next)) {
                Shadow& ps = *a.at(piece->shadow);
                Candidate* copy = TakeCandidate(a);
                ShadowRef* head = copy ? TakeRef(a, ps, {}) : nullptr;
                // Candidate slot and first reference are both obtained before anything is changed,
                // so running out of memory only ends the copying.
                if (!head) {
                    if (copy)
                        a.Give(kTempEdges, a.ref(copy).off);
                    break;
                }
                *copy = *c;
                copy->shadows = a.ref(head);
                ShadowRef* tail = head;
                for (ShadowRef* r = a.at(c->shadows); r; r = a.at(r->next)) {
                    Shadow& s = *a.at(r->shadow);
                    ShadowRef* n = TakeRef(a, s, {});
                    if (!n)
                        break;
                    // Each copied reference is one more user of the shadow. The reference to the
                    // piece's own shadow gets no increment, as AddPiece has already counted it.
                    ++s.useCount;
                    tail->next = a.ref(n);
                    tail = n;
                }
                if (ps.useCount == 1 && !IsWeak(ps))
                    ++copy->ownCount;
                // Edge shadows do not add to the number of views that saw the candidate.
                if (!IsEdge(ps))
                    ++copy->viewCount;
                copy->polygon = piece->polygon;
                copy->area = piece->area;
                copy->links = 0;
                copy->next = after->next;
                after->next = a.ref(copy);
                after = copy;
                piece = a.at(piece->next);
            }
        } else {
            const Shadow& ps = *a.at(piece->shadow);
            if (ps.useCount == 1 && !IsWeak(ps))
                ++c->ownCount;
        }
        // c takes the remaining piece; pieces after it (copying stopped) go.
        for (CandidatePiece* rest = a.at(piece->next); rest; rest = a.at(rest->next)) {
            // Reached only when copying stopped early: the pieces nobody takes over give back
            // their polygons and their counts on the shadows.
            FreePolygon(a.at(rest->polygon), a);
            if (Shadow* s = a.at(rest->shadow))
                s->useCount = uint8_t(s->useCount - 1);
        }
        Shadow& ps = *a.at(piece->shadow);
        if (!IsEdge(ps))
            ++c->viewCount;
        c->polygon = piece->polygon;
        c->area = piece->area;
        if (ShadowRef* r = TakeRef(a, ps, c->shadows))
            c->shadows = a.ref(r);
        // Continues behind the copies just made. They have no pieces, so visiting them would
        // charge them with a view they were in fact cut from.
        c = a.at(after->next);
    }
    return list;
}

// Cuts the candidates of the first two views by the third view's shadows, and also pairs the third
// view with each of the first two. The second part finds places that only two of the three views
// saw.
Ref<Candidate> IntersectThreeViews(ScanView5& f, ScanView5& sv, ScanView5& tv, TouchEngine5State& st, Axis axis)
{
    EngineArena& a = st.Arena();
    ClipContext& clip = Clip(st);
    Ref<Candidate> list = IntersectTwoViews(f, sv, st, axis);
    DrawShadows(tv, st, axis);
    RaisePeak(st);
    int nt;
    Shadow* ts = ShadowsOf(tv, a, nt);
    if (!nt)
        return list;
    // Taken after the two-view step and restored at the end, so it releases just the pieces carved
    // in between.
    const uint32_t lowMark = a.low;
    Ref<Candidate> fresh;  // N
    int windows[2] = {0, 0};
    ScanView5* pairViews[2] = {&sv, &f};
    ShadowStrip tStrip, wStrip;
    for (int ti = 0; ti < nt; ++ti) {
        Shadow& t = ts[ti];
        MakeShadowStrip(tStrip, t, tv, st, axis);
        // Cut pass.
        for (Candidate* c = a.at(list); c; c = a.at(c->next)) {
            const Polygon* cp = a.at(c->polygon);
            if (KindTest(BoxOf(*cp), t, tStrip, axis) != 1)
                continue;
            // Marks the shadows of each candidate that t reaches, even if the cut below leaves
            // nothing. The pair pass skips marked shadows, because t has already been tried
            // against them through the candidate.
            for (ShadowRef* r = a.at(c->shadows); r; r = a.at(r->next))
                a.at(r->shadow)->beamCount |= 0x8000;
            Polygon* p = KindClip(cp, t, tStrip, clip);
            if (!p)
                continue;
            // Pieces narrower than half the pitch along the axis are dropped; on the Y axis a
            // shadow that is not at an edge must leave a whole pitch.
            const int minExtent = axis == kAxisY && !IsEdge(t) ? st.pitch : st.halfPitch;
            if (BoxExtent(*p, axis) < minExtent)
                FreePolygon(p, a);
            else
                AddPiece(t, p, *c, st, axis);
        }
        // Pair pass: the second view's shadows, then the first's.
        for (int k = 0; k < 2; ++k) {
            ScanView5& v = *pairViews[k];
            int n;
            Shadow* ws = ShadowsOf(v, a, n);
            if (!n)
                continue;
            int& start = windows[k];
            auto tryPair = [&](Shadow& w) {
                MakeShadowStrip(wStrip, w, v, st, axis);
                Polygon* p = IntersectStrips(tStrip, wStrip, clip);
                if (!p)
                    return;
                if (!InsideActiveArea(*p, st)) {
                    FreePolygon(p, a);
                    return;
                }
                Candidate* c = WithPolygon(NewPairCandidate(w, t, a), p, a, 1);
                if (!c)
                    return;
                // New pairs wait in a list of their own. In the main list, later shadows of this
                // view would cut them, and SplitCandidates would charge those without pieces with
                // a missed view.
                c->next = fresh;
                fresh = a.ref(c);
            };
            for (int i = start - 1; i >= 0; --i) {
                Shadow& w = ws[i];
                if (w.beamCount & 0x8000) {
                    // Marks hold for one shadow t only. Each way out of the two scans therefore
                    // clears the marks it has not come to yet, or the next t would skip shadows it
                    // never met.
                    w.beamCount &= 0x7FFF;
                    continue;
                }
                // The shadows are in position order, so once t lies past w, it lies past those
                // before w too.
                if (AtOrBeyond(t, w)) {
                    for (int j = 0; j < i; ++j)
                        ws[j].beamCount &= 0x7FFF;
                    break;
                }
                // Two shadows without beams, such as those added at the open ends of a view, are
                // not enough evidence for a pair.
                if (AtOrBeyond(w, t) || (Beams(t) == 0 && Beams(w) == 0))
                    continue;
                tryPair(w);
            }
            for (int i = start; i < n; ++i) {
                Shadow& w = ws[i];
                if (w.beamCount & 0x8000) {
                    w.beamCount &= 0x7FFF;
                    continue;
                }
                if (AtOrBeyond(w, t)) {
                    for (int j = i + 1; j < n; ++j)
                        ws[j].beamCount &= 0x7FFF;
                    // The scans for the next t begin here, upwards and downwards, instead of at
                    // the first shadow.
                    start = i;
                    break;
                }
                if (AtOrBeyond(t, w) || (Beams(t) == 0 && Beams(w) == 0))
                    continue;
                tryPair(w);
            }
        }
    }
    Ref<Candidate> result = SplitCandidates(list, st);
    while (Candidate* c = a.at(fresh)) {
        // The link has to be read before InsertBefore overwrites it.
        fresh = c->next;
        const int m = BoxMin(*a.at(c->polygon), axis);
        InsertBefore(result, c, a, [&](const Candidate& x) { return BoxMin(*a.at(x.polygon), axis) <= m; });
    }
    RaisePeak(st);
    // Every piece has been taken over or freed by SplitCandidates, so the space they were carved
    // from can be reused.
    a.low = lowMark;
    return result;
}

void PairAxisCandidates(TouchEngine5State& st)
{
    EngineArena& a = st.Arena();
    Ref<Candidate>& xs = st.candidates[kAxisX];
    Ref<Candidate>& ys = st.candidates[kAxisY];
    const int m = st.pitch3Half;
    for (Candidate* x = a.at(xs); x;) {
        Candidate* next = a.at(x->next);
        const Polygon& xp = *a.at(x->polygon);
        // The box is grown by pitch3Half on each side, so candidates of the two axes count as
        // partners even when they lie a little apart.
        const int16_t gx0 = int16_t(xp.minX - m), gy0 = int16_t(xp.minY - m), gx1 = int16_t(xp.maxX + m),
                      gy1 = int16_t(xp.maxY + m);
        bool met = false;
        for (Candidate* y = a.at(ys); y; y = a.at(y->next)) {
            const Polygon& yp = *a.at(y->polygon);
            if (yp.maxX >= gx0 && yp.minX <= gx1 && yp.maxY >= gy0 && yp.minY <= gy1) {
                // The links field serves as a partner mark here. An x that sets a mark has met a
                // partner and is kept, so no mark comes from a candidate deleted in this loop.
                y->links = 1;
                met = true;
            }
        }
        // RecountOwn comes last and runs only if nothing else saves the candidate. Earlier
        // deletions may have made it the only user of a shadow, which the stored count does not
        // show yet.
        const bool keep = (x->missCount == 0 && x->viewCount > 1) || met || x->ownCount || RecountOwn(*x, a);
        if (!keep)
            DeleteCandidate(x, xs, a);
        x = next;
    }
    for (Candidate* y = a.at(ys); y;) {
        Candidate* next = a.at(y->next);
        const bool keep = (y->missCount == 0 && y->viewCount > 1) || y->links || y->ownCount || RecountOwn(*y, a);
        // The mark must be gone before refining, where AddPiece and SplitCandidates read links as
        // the offset of the first piece.
        if (keep)
            y->links = 0;
        else
            DeleteCandidate(y, ys, a);
        y = next;
    }
}

Ref<Candidate> EliminateCandidates(Ref<Candidate> list, TouchEngine5State& st)
{
    EngineArena& a = st.Arena();
    for (Candidate* c = a.at(list); c; c = a.at(c->next)) {
        RecountOwn(*c, a);
        // While this function runs, linkCount 1 means undecided and 0 means kept.
        c->linkCount = 1;
    }
    for (;;) {
        Candidate* pick = nullptr;
        for (Candidate* c = a.at(list); c; c = a.at(c->next)) {
            if (!c->linkCount)
                continue;
            // The weakest undecided candidate goes first: fewest owned shadows, then fewest views,
            // then most missed views; on a full tie the earlier one in the list.
            if (!pick || c->ownCount < pick->ownCount ||
                (c->ownCount == pick->ownCount &&
                 (c->viewCount < pick->viewCount ||
                  (c->viewCount == pick->viewCount && c->missCount > pick->missCount))))
                pick = c;
        }
        if (!pick)
            break;
        // Type 3 also keeps a candidate owning two shadows or no more
        // missed views than owned shadows.
        const bool kept = Type3(st) ? pick->missCount == 0 || pick->ownCount >= 2 || pick->missCount <= pick->ownCount
                                    : pick->missCount == 0 || pick->missCount < pick->ownCount;
        // With one missed view and one owned shadow a candidate is dropped in type 5, where 1 < 1
        // fails, but kept in type 3. Without any counted view it is dropped in both.
        if (pick->viewCount > 0 && kept) {
            pick->linkCount = 0;
            continue;
        }
        DeleteCandidate(pick, list, a);
        // The deletion may have left others as the only users of its shadows, so they can now own
        // more and survive their own turn. Each round keeps or deletes one candidate, so the loop
        // ends.
        for (Candidate* c = a.at(list); c; c = a.at(c->next))
            RecountOwn(*c, a);
    }
    return list;
}

Ref<Candidate> RefineCandidates(ScanView5* v, Ref<Candidate> list, TouchEngine5State& st, Axis axis)
{
    EngineArena& a = st.Arena();
    ClipContext& clip = Clip(st);
    // With no view left to cut by, the list still gets its one round of elimination.
    if (!v)
        return EliminateCandidates(list, st);
    ShadowStrip strip;
    for (; v; v = a.at(v->nextWithShadows)) {
        DrawShadows(*v, st, axis);
        const uint32_t lowMark = a.low;
        int n;
        Shadow* ss = ShadowsOf(*v, a, n);
        // A view without shadows skips the cutting but not SplitCandidates, so each candidate is
        // charged with a miss for it.
        if (n && list) {
            // The position is carried from one candidate to the next: shadows above w are tried
            // upwards, then w and those below it downwards, and w moves to where the downward scan
            // stops.
            int w = n - 1;
            for (Candidate* c = a.at(list); c; c = a.at(c->next)) {
                const Polygon* cp = a.at(c->polygon);
                const Box16 box = BoxOf(*cp);
                auto cut = [&](Shadow& s, Polygon* p) {
                    if (p)
                        AddPiece(s, p, *c, st, axis);
                };
                for (int i = w + 1; i < n; ++i) {
                    Shadow& s = ss[i];
                    MakeShadowStrip(strip, s, *v, st, axis);
                    if (!IsEdge(s)) {
                        const uint8_t r = BoxTest(box, strip, axis);
                        if (r == 2)
                            break;
                        if (r == 1)
                            cut(s, ClipPolygonToStrip(strip, cp, clip));
                    } else {
                        const uint8_t r = BoxTestEdge1(box, strip, axis);
                        if (r == 2)
                            break;
                        if (r == 1)
                            cut(s, ClipPolygonToStripEdge1(strip, cp, clip));
                    }
                }
                for (int i = w; i >= 0; --i) {
                    Shadow& s = ss[i];
                    MakeShadowStrip(strip, s, *v, st, axis);
                    if (!IsEdge(s)) {
                        const uint8_t r = BoxTest(box, strip, axis);
                        if (r == 3) {
                            w = i;
                            break;
                        }
                        if (r == 1)
                            cut(s, ClipPolygonToStrip(strip, cp, clip));
                    } else if (!(s.flags & shadowflag::kEndEdge)) {
                        const uint8_t r = BoxTestEdge2(box, strip, axis);
                        if (r == 3) {
                            w = i;
                            break;
                        }
                        if (r == 1)
                            cut(s, ClipPolygonToStripEdge2(strip, cp, clip));
                    } else if (BoxTestEdge1(box, strip, axis) == 1) {
                        cut(s, ClipPolygonToStripEdge1(strip, cp, clip));
                    }
                }
            }
        }
        // The order is fixed: splitting uses the pieces, elimination needs the counts splitting
        // leaves behind, and only then may the low end go back. The next view cuts just the
        // survivors.
        list = SplitCandidates(list, st);
        RaisePeak(st);
        list = EliminateCandidates(list, st);
        a.low = lowMark;
    }
    return list;
}

// Builds the axis's first list from the leading views of its chain and returns the first view not
// used yet, or null. A single view gives no candidates, since a polygon needs two crossing strips.
ScanView5* BuildAxisCandidates(TouchEngine5State& st, Axis axis)
{
    EngineArena& a = st.Arena();
    st.candidates[axis] = {};
    ScanView5* v1 = a.at(st.shadowViews[axis]);
    ScanView5* v2 = v1 ? a.at(v1->nextWithShadows) : nullptr;
    if (!v2)
        return nullptr;
    ScanView5* v3 = a.at(v2->nextWithShadows);
    if (!v3) {
        st.candidates[axis] = IntersectTwoViews(*v1, *v2, st, axis);
        return nullptr;
    }
    st.candidates[axis] = IntersectThreeViews(*v1, *v2, *v3, st, axis);
    return a.at(v3->nextWithShadows);
}

bool BuildCandidates(TouchEngine5State& st)
{
    EngineArena& a = st.Arena();
    st.candidates[0] = st.candidates[1] = {};
    // Type 3 goes on with an empty axis: the other axis may still give
    // single-axis regions.
    if (!Type3(st) && (!st.shadowViews[kAxisX] || !st.shadowViews[kAxisY]))
        return false;
    // Both axes must be built before they are compared, and the comparison comes before refining
    // so that unsupported candidates are not cut by the remaining views.
    ScanView5* restX = BuildAxisCandidates(st, kAxisX);
    ScanView5* restY = BuildAxisCandidates(st, kAxisY);
    PairAxisCandidates(st);
    DebugOverlay* o = st.Overlay();
    auto draw = [&](Ref<Candidate> list, uint32_t colour) {
        for (Candidate* c = a.at(list); c; c = a.at(c->next))
            o->AddPolygon(a.at(c->polygon), a, colour);
    };
    if (o && o->detail >= 4) {
        draw(st.candidates[kAxisX], 0x9F00FFFFu);
        draw(st.candidates[kAxisY], 0x9F0000FFu);
    }
    st.candidates[kAxisX] = RefineCandidates(restX, st.candidates[kAxisX], st, kAxisX);
    if (o && o->detail >= 4)
        draw(st.candidates[kAxisX], 0x9FFFFF00u);
    st.candidates[kAxisY] = RefineCandidates(restY, st.candidates[kAxisY], st, kAxisY);
    if (o && o->detail >= 4)
        draw(st.candidates[kAxisY], 0x9F00FF00u);
    return true;
}

} // namespace panel::engine::engine5::candidates
