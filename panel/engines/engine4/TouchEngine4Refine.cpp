// Stage 4 of the type-4 engine, second part: three-view cutting and
// splitting, the cross-axis check, refinement by the further views and
// elimination.
#include "TouchEngine4.h"

#include <algorithm>

namespace panel::engine::engine4 {

namespace {

// One cut of a candidate by one shadow, waiting for SplitCandidates. Pieces live at the arena's
// low end and are dropped together when the caller restores a.low, but the polygon and the shadow
// use they hold must be handed on or released first.
struct Piece {
    Ref<Polygon> polygon;
    Ref<Shadow> shadow;
    Ref<Piece> next;
};
static_assert(sizeof(Piece) == 12);

// Top bit of Shadow::blocked, borrowed while one third-view shadow is handled. It must be cleared
// again before the next one, as the remaining bits are a count.
constexpr uint16_t kMark = 0x8000;

bool Weak(const Shadow& s) { return s.flags & kShadowWeak; }
// A strong shadow with a single user. Candidates are judged by how many of these they have, since
// no other candidate accounts for them.
bool Owned(const Shadow& s) { return !Weak(s) && s.useCount == 1; }
// True when b starts at or past the end of a on both edges. Calling it both ways round tells
// whether two shadows are fully apart.
bool AtOrBeyond(const Shadow& b, const Shadow& a) { return b.start1 >= a.end1 && b.start2 >= a.end2; }

template <class F>
void ForShadows(Engine& e, const ScanView& v, F f) {
    Shadow* s = e.at(v.firstShadow);
    // lastShadow is inclusive, hence the + 1. A view without shadows yields a null start and no
    // calls.
    for (Shadow* end = s ? e.at(v.lastShadow) + 1 : nullptr; s && s < end; ++s)
        f(*s);
}

void RaisePeak(Engine& e) {
    if (DebugOverlay* o = e.Overlay(); o && o->detail == 4)
        o->RaisePeakUse(e.arena);
}

// Records a piece of c at the low end; false when there is no room.
bool AddPiece(Engine& e, Candidate& c, Polygon* p, Shadow& s) {
    // Takes over p in either case: on failure the polygon is freed here, so the caller must not
    // touch it again.
    const uint32_t off = e.arena.CarveLow(sizeof(Piece));
    if (!off) {
        FreePolygon(p, e.arena);
        return false;
    }
    auto* piece = reinterpret_cast<Piece*>(e.arena.base() + off);
    piece->polygon = e.arena.ref(p);
    piece->shadow = e.arena.ref(&s);
    // Until SplitCandidates runs, c.links holds the offset of the newest piece. Pieces are pushed
    // in front, so the list runs from the last cut to the first.
    piece->next = Ref<Piece>(c.links);
    c.links = off;
    // Counted now, before any ShadowRef exists. SplitCandidates therefore must not count the
    // piece's shadow again, and has to give the use back if the piece is dropped.
    ++s.useCount;
    return true;
}

// 64-bit side of (px, py) against the line through (ax, ay) with direction (dx, dy).
int64_t Cross(int ax, int ay, int dx, int dy, int px, int py) {
    // Widened before multiplying: differences of 60000 on both axes give 3.6 billion, which does
    // not fit in a 32-bit int.
    return int64_t(dx) * (py - ay) - int64_t(dy) * (px - ax);
}

// Whether a box corner lies strictly on the inner side of a frame-end
// shadow's bounding edge; `inner` is a point known to lie on that side.
bool CornerInside(const Polygon& b, int along, bool yAxis, int e1, int c1, int e2, int c2, int innerAlong) {
    auto pt = [&](int a, int c, int& x, int& y) {
        x = yAxis ? c : a;
        y = yAxis ? a : c;
    };
    int ax, ay, bx, by, rx, ry;
    pt(e1, c1, ax, ay);
    pt(e2, c2, bx, by);
    pt(innerAlong, c1, rx, ry);
    // The known inner point fixes which sign means inside, so the test works for either edge
    // direction. A corner exactly on the edge gives 0 and does not count.
    const int64_t ref = Cross(ax, ay, bx - ax, by - ay, rx, ry);
    for (int across : {yAxis ? b.minX : b.minY, yAxis ? b.maxX : b.maxY}) {
        int px, py;
        pt(along, across, px, py);
        const int64_t v = Cross(ax, ay, bx - ax, by - ay, px, py);
        if ((v > 0 && ref > 0) || (v < 0 && ref < 0))
            return true;
    }
    return false;
}

// Whether a third-view shadow's strip reaches c; then the piece it cuts.
bool ThirdViewReaches(Engine& e, const Polygon& p, const Shadow& w, const ShadowStrip& strip, bool yAxis) {
    const State& st = e.st;
    const int c1 = yAxis ? st.xOuterEnd : st.yOuterStart, c2 = yAxis ? st.xOuterStart : st.yOuterEnd;
    const int pMin = yAxis ? p.minY : p.minX, pMax = yAxis ? p.maxY : p.maxX;
    // The end test must come first, because the start test is also a >= comparison and would
    // otherwise take end shadows too. The cheap extent check rejects most misses: with starts 100
    // and 120, a polygon reaching only to 90 is out, and otherwise 121 serves as the inner point.
    if (w.flags >= kEndEdge)
        return pMax > std::min(w.start1, w.start2) &&
               CornerInside(p, pMax, yAxis, w.start1, c1, w.start2, c2, std::max(w.start1, w.start2) + 1);
    if (w.flags >= kStartEdge)
        return pMin < std::max(w.end1, w.end2) &&
               CornerInside(p, pMin, yAxis, w.end1, c1, w.end2, c2, std::min(w.end1, w.end2) - 1);
    const Box16 box = BoxOf(p);
    return (yAxis ? BoxVsStripY(box, strip) : BoxVsStripX(box, strip)) == 1;
}

Polygon* CutByThirdView(Engine& e, const Polygon& p, const Shadow& w, const ShadowStrip& strip) {
    ClipContext& ctx = e.Clip();
    // The choice of case must match ThirdViewReaches, which has tested the same edge or strip
    // before this cut. The source polygon stays whole, so other shadows can cut it too.
    if (w.flags >= kEndEdge)
        return ClipPolygonToStripEdge1(strip, &p, ctx);
    if (w.flags >= kStartEdge)
        return ClipPolygonToStripEdge2(strip, &p, ctx);
    return ClipPolygonToStrip(strip, &p, ctx);
}

int MinKey(Engine& e, const Candidate& c, bool yAxis) {
    const Polygon* p = e.at(c.polygon);
    return yAxis ? p->minY : p->minX;
}

void Unlink(Engine& e, Ref<Candidate>& head, Candidate* c) {
    // Walks the references rather than the candidates, so the head and inner entries are unlinked
    // the same way. The candidate itself is not freed.
    for (Ref<Candidate>* r = &head; *r; r = &e.at(*r)->next)
        if (e.at(*r) == c) {
            *r = c->next;
            return;
        }
}

} // namespace

// Recomputes ownCount from the current use counts. The stored value goes stale whenever another
// candidate gains or loses a shadow that this one uses.
uint8_t RecountOwn(Engine& e, Candidate& c) {
    uint8_t n = 0;
    for (Ref<ShadowRef> r = c.shadows; r; r = e.at(r)->next)
        if (const Shadow* s = e.at(e.at(r)->shadow); s && Owned(*s))
            ++n;
    c.ownCount = n;
    return n;
}

Candidate* SplitCandidates(Engine& e, Candidate* list) {
    EngineArena& a = e.arena;
    for (Candidate* c = list; c;) {
        // Read before any copies are inserted behind c, so that the loop does not visit the copies
        // and count a miss for them.
        Candidate* following = a.at(c->next);
        // No piece means that the view just handled did not confirm this candidate.
        if (!c->links) {
            ++c->missCount;
            c = following;
            continue;
        }
        FreePolygon(a.at(c->polygon), a);
        c->polygon = {};
        Piece* piece = a.at(Ref<Piece>(c->links));
        c->links = 0;
        const bool onlyOne = !piece->next;
        // With several pieces, c's shadows become shared with the copies and are no longer its
        // own. A shadow with one user and three pieces ends with a use count of 3.
        if (!onlyOne) {
            c->ownCount = 0;
            c->linkCount = 0;
        }
        Candidate* after = c;
        for (; piece->next; piece = a.at(piece->next)) {
            Shadow& s = *a.at(piece->shadow);
            // A copy of c with the piece's shadow in front of c's refs.
            const uint32_t off = a.Take(kTempEdges);
            // A copy needs a candidate block and at least one shadow reference. If the second
            // cannot be had, the first is given back and c takes the current piece instead.
            const uint32_t refOff = off ? a.Take(kTempVertices) : 0;
            if (!refOff) {
                if (off)
                    a.Give(kTempEdges, off);
                break;
            }
            auto* n = reinterpret_cast<Candidate*>(a.base() + off);
            *n = *c;
            // This reference takes over the use that AddPiece counted, whereas the references
            // copied from c below each add a use.
            auto* r = reinterpret_cast<ShadowRef*>(a.base() + refOff);
            r->shadow = piece->shadow;
            r->next = {};
            n->shadows = Ref<ShadowRef>(refOff);
            ShadowRef* tail = r;
            for (Ref<ShadowRef> q = c->shadows; q; q = a.at(q)->next) {
                const uint32_t o = a.Take(kTempVertices);
                if (!o)
                    break;
                auto* cp = reinterpret_cast<ShadowRef*>(a.base() + o);
                cp->shadow = a.at(q)->shadow;
                cp->next = {};
                ++a.at(cp->shadow)->useCount;
                tail->next = Ref<ShadowRef>(o);
                tail = cp;
            }
            if (Owned(s))
                ++n->ownCount;
            // n started with c's viewCount, which is raised only after this loop, so each copy
            // gains exactly one view.
            if (!Weak(s))
                ++n->viewCount;
            n->polygon = piece->polygon;
            n->links = 0;
            n->next = after->next;
            after->next = Ref<Candidate>(off);
            after = n;
        }
        // c keeps this piece; any after it (when a copy could not be had) go.
        Shadow& s = *a.at(piece->shadow);
        if (!Weak(s))
            ++c->viewCount;
        if (onlyOne && Owned(s))
            ++c->ownCount;
        if (const uint32_t o = a.Take(kTempVertices)) {
            auto* r = reinterpret_cast<ShadowRef*>(a.base() + o);
            r->shadow = piece->shadow;
            r->next = c->shadows;
            c->shadows = Ref<ShadowRef>(o);
        } else {
            // Without a reference nothing records this use any more, so it is given back here.
            --s.useCount;
        }
        c->polygon = piece->polygon;
        // Pieces are left over only when the loop above stopped early. Their polygons and shadow
        // uses have no other owner by now.
        for (Piece* rest = a.at(piece->next); rest; rest = a.at(rest->next)) {
            FreePolygon(a.at(rest->polygon), a);
            --a.at(rest->shadow)->useCount;
        }
        c = following;
    }
    return list;
}

Candidate* IntersectThreeViews(Engine& e, ScanView& v1, ScanView& v2, ScanView& v3, bool yAxis) {
    EngineArena& a = e.arena;
    Candidate* list = IntersectTwoViews(e, v1, v2, yAxis);
    DrawViewShadows(e, v3);
    RaisePeak(e);
    // A third view without shadows confirms nothing, so each two-view candidate gets a miss and no
    // cutting is done.
    if (!v3.firstShadow) {
        for (Candidate* c = list; c; c = a.at(c->next))
            ++c->missCount;
        return list;
    }
    const uint32_t lowMark = a.low;
    const int halfA = e.st.pitch / 2, fullA = e.st.pitch;
    // New candidates are gathered on their own list, so later shadows of this view do not cut
    // them.
    Candidate* n = nullptr;
    auto pushN = [&](Candidate* c) {
        c->next = a.ref(n);
        n = c;
    };
    ForShadows(e, v3, [&](Shadow& w) {
        ShadowStrip sw;
        MakeShadowStrip(e, sw, w, v3);
        for (Candidate* c = list; c; c = a.at(c->next)) {
            const Polygon& cp = *e.at(c->polygon);
            if (!ThirdViewReaches(e, cp, w, sw, yAxis))
                continue;
            // Marks the shadows of each candidate that w reaches, even if the cut is then
            // rejected, so the second pass does not pair w with them again.
            for (Ref<ShadowRef> r = c->shadows; r; r = a.at(r)->next)
                a.at(a.at(r)->shadow)->blocked |= kMark;
            Polygon* piece = CutByThirdView(e, cp, w, sw);
            if (!piece)
                continue;
            const int extent = yAxis ? piece->maxY - piece->minY : piece->maxX - piece->minX;
            // Smallest extent worth keeping: half a pitch, or a full pitch for a plain shadow on
            // the Y axis. With a pitch of 8, a piece of extent 6 from such a shadow stays on X but
            // is dropped on Y.
            const int need = yAxis && w.flags < kStartEdge ? fullA : halfA;
            if (extent < need || !InEnabledZone(e, *piece)) {
                FreePolygon(piece, a);
                continue;
            }
            if (!AddPiece(e, *c, piece, w))
                break;
        }
        for (ScanView* v : {&v2, &v1})
            ForShadows(e, *v, [&](Shadow& s) {
                // Marked shadows already met w through a candidate. Clearing the mark here leaves
                // the blocked counts intact for the next w.
                if (s.blocked & kMark) {
                    s.blocked &= ~kMark;
                    return;
                }
                // Skips pairs that lie fully apart, and pairs in which neither shadow has a
                // blocked count.
                if (AtOrBeyond(s, w) || AtOrBeyond(w, s) || (s.blocked == 0 && w.blocked == 0))
                    return;
                ShadowStrip ss;
                MakeShadowStrip(e, ss, s, *v);
                Polygon* p = IntersectStrips(sw, ss, e.Clip());
                if (!p)
                    return;
                Candidate* c = InEnabledZone(e, *p) ? NewPairCandidate(s, w, a) : nullptr;
                if (!c) {
                    FreePolygon(p, a);
                    return;
                }
                c->polygon = a.ref(p);
                // Two of the three views support this candidate, so it starts with one miss.
                c->missCount = 1;
                pushN(c);
            });
        // A strong shadow that found no partner still gets a candidate of its own. Only one view
        // backs it, hence two misses and one owned shadow.
        if (w.useCount == 0 && !Weak(w))
            if (Candidate* c = yAxis ? ShadowToQuadY(e, w) : ShadowToQuadX(e, w)) {
                c->missCount = 2;
                c->ownCount = 1;
                pushN(c);
            }
    });
    // Has to run before the new candidates join the list: it adds a miss to each candidate without
    // pieces, and theirs are already set.
    list = SplitCandidates(e, list);
    for (Candidate* c = n; c;) {
        Candidate* next = a.at(c->next);
        const int key = MinKey(e, *c, yAxis);
        Candidate* prev = nullptr;
        Candidate* it = list;
        // The list is kept in descending order of the lower bound, and a new entry goes before
        // equal ones. Key 200 put into 300, 200, 100 lands between 300 and the old 200.
        for (; it && MinKey(e, *it, yAxis) > key; it = a.at(it->next))
            prev = it;
        c->next = a.ref(it);
        if (prev)
            prev->next = a.ref(c);
        else
            list = c;
        c = next;
    }
    // Releases all pieces at once. This is possible only after SplitCandidates has moved their
    // polygons and shadows into candidates.
    a.low = lowMark;
    RaisePeak(e);
    return list;
}

void PairAxisCandidates(Engine& e) {
    State& st = e.st;
    EngineArena& a = e.arena;
    const int m = st.cand5HalfA;
    // For the length of this function, links on a Y candidate means that some X candidate meets
    // it.
    for (Candidate* y = e.at(st.yCandidates); y; y = a.at(y->next))
        y->links = 0;
    auto deleteUnowned = [&](Ref<Candidate>& head, Candidate* c) {
        // A candidate without a counterpart stays as long as it owns a shadow. The recount matters
        // because earlier removals in this pass can leave a shared shadow with a single user.
        if (c->ownCount || RecountOwn(e, *c))
            return false;
        Unlink(e, head, c);
        FreeCandidate(e, c);
        return true;
    };
    for (Candidate* x = e.at(st.xCandidates); x;) {
        Candidate* next = a.at(x->next);
        const Polygon& xp = *a.at(x->polygon);
        bool any = false;
        for (Candidate* y = e.at(st.yCandidates); y; y = a.at(y->next)) {
            const Polygon& yp = *a.at(y->polygon);
            // Bounding boxes may be up to m apart on each axis. With m of 10, an X candidate
            // ending at 100 meets a Y candidate starting at 110, but not one starting at 111.
            if (yp.maxX >= xp.minX - m && yp.minX <= xp.maxX + m && yp.maxY >= xp.minY - m && yp.minY <= xp.maxY + m) {
                y->links = a.ref(x).off;
                any = true;
            }
        }
        if (!any)
            deleteUnowned(st.xCandidates, x);
        x = next;
    }
    for (Candidate* y = e.at(st.yCandidates); y;) {
        Candidate* next = a.at(y->next);
        // Survivors must leave with links at 0, because SplitCandidates would read any other value
        // as a piece list. A deleted candidate is not written to.
        if (y->links || !deleteUnowned(st.yCandidates, y))
            y->links = 0;
        y = next;
    }
}

// The strip of a refining view's shadow (X axis: types 3 or less, 7, 10).
static void RefineStrip(Engine& e, ShadowStrip& st, const Shadow& s, const ScanView& v, bool yAxis) {
    if (yAxis || v.type <= 3) {
        Shadow plain = s;
        // The flags field carries the view type into MakeShadowStrip, so a copy is changed and the
        // shadow keeps its edge flags, which RefineCandidates still tests.
        plain.flags = v.type;
        MakeShadowStrip(e, st, plain, v);
        st.extentMin = std::min(s.start1, s.start2);
        st.extentMax = std::max(s.end1, s.end2);
        return;
    }
    st = v.stripTemplate;
    if (v.type == 10) {
        // The template's fixed border coordinates must be saved before the end points are
        // overwritten. With tx 500, ty 0, start2 100 and start1 200, edge 1 runs from (100, 0) to
        // (500, 200).
        const int tx = st.e1End.x, ty = st.e1Start.y;
        st.e1Start = {s.start2, int16_t(ty)};
        st.e1End = {int16_t(tx), s.start1};
        st.e2Start = {int16_t(tx), s.end1};
        st.e2End = {s.end2, int16_t(ty)};
        st.extentMax = s.end2;
    } else { // 7
        const int tx = st.e1Start.x, ty = st.e1End.y;
        st.e1Start = {int16_t(tx), s.start2};
        st.e1End = {s.start1, int16_t(ty)};
        st.e2Start = {s.end1, int16_t(ty)};
        st.e2End = {int16_t(tx), s.end2};
        st.extentMax = s.end1;
    }
    // The directions must follow the new end points. Edge 1 is taken as start minus end and edge 2
    // as end minus start; the example above gives dx1 -400 and dy1 -200.
    st.dx1 = int16_t(st.e1Start.x - st.e1End.x);
    st.dy1 = int16_t(st.e1Start.y - st.e1End.y);
    st.dx2 = int16_t(st.e2End.x - st.e2Start.x);
    st.dy2 = int16_t(st.e2End.y - st.e2Start.y);
}

Candidate* RefineCandidates(Engine& e, ScanView* view, bool yAxis) {
    State& st = e.st;
    EngineArena& a = e.arena;
    Candidate* list = e.at(yAxis ? st.yCandidates : st.xCandidates);
    for (ScanView* v = view; v; v = e.at(v->nextChained)) {
        DrawViewShadows(e, *v);
        const uint32_t lowMark = a.low;
        // On the X axis other view types are not cut with. SplitCandidates still runs for them
        // below, so such a view, like one without shadows, costs each candidate a miss.
        const bool usable = yAxis || v->type <= 3 || v->type == 7 || v->type == 10;
        if (v->firstShadow && usable && list) {
            ClipContext& ctx = e.Clip();
            // Every candidate meets the same strips: made once per view.
            constexpr int kMadeStrips = 64;
            // Holds the strips of the first 64 shadows. Those from index 64 on are rebuilt in
            // spare for each candidate, which is slower but gives the same cuts.
            ShadowStrip made[kMadeStrips];
            Shadow* first = e.at(v->firstShadow);
            const int shadows = int(e.at(v->lastShadow) - first) + 1;
            for (int i = 0; i < std::min(shadows, kMadeStrips); ++i)
                RefineStrip(e, made[i], first[i], *v, yAxis);
            for (Candidate* c = list; c; c = a.at(c->next)) {
                const Polygon* cp = a.at(c->polygon);
                const Box16 box = BoxOf(*cp);
                for (int i = 0; i < shadows; ++i) {
                    Shadow& s = first[i];
                    ShadowStrip spare;
                    if (i >= kMadeStrips)
                        RefineStrip(e, spare, s, *v, yAxis);
                    const ShadowStrip& strip = i < kMadeStrips ? made[i] : spare;
                    Polygon* piece = nullptr;
                    if (s.flags >= kEndEdge) {
                        if ((yAxis ? BoxVsStripEdge1Y(box, strip) : BoxVsStripEdge1X(box, strip)) == 1)
                            piece = ClipPolygonToStripEdge1(strip, cp, ctx);
                    } else if (s.flags >= kStartEdge) {
                        if ((yAxis ? BoxVsStripEdge2Y(box, strip) : BoxVsStripEdge2X(box, strip)) == 1)
                            piece = ClipPolygonToStripEdge2(strip, cp, ctx);
                    } else if ((yAxis ? BoxVsStripY(box, strip) : BoxVsStripX(box, strip)) == 1) {
                        piece = ClipPolygonToStrip(strip, cp, ctx);
                    }
                    // AddPiece has already freed the polygon when it fails. Only this candidate's
                    // remaining shadows are skipped; the pieces recorded so far are still used.
                    if (piece && !AddPiece(e, *c, piece, s))
                        break;
                }
            }
        }
        list = SplitCandidates(e, list);
        RaisePeak(e);
        // Must follow SplitCandidates, which reads the pieces stored above this mark.
        a.low = lowMark;
    }
    return EliminateCandidates(e, list);
}

Candidate* EliminateCandidates(Engine& e, Candidate* list) {
    const State& st = e.st;
    EngineArena& a = e.arena;
    for (Candidate* c = list; c; c = a.at(c->next)) {
        // Here linkCount only means still to be judged. Each round below clears it for one
        // candidate or frees that candidate, so the loop ends.
        c->linkCount = 1;
        RecountOwn(e, *c);
    }
    for (;;) {
        Candidate* w = nullptr;
        for (Candidate* c = list; c; c = a.at(c->next)) {
            if (!c->linkCount)
                continue;
            // The weakest candidate is judged first: fewest owned shadows, then fewest views, then
            // most misses. Removing it can turn shared shadows into owned ones and so save a
            // stronger candidate.
            if (!w || c->ownCount < w->ownCount ||
                (c->ownCount == w->ownCount &&
                 (c->viewCount < w->viewCount || (c->viewCount == w->viewCount && c->missCount > w->missCount))))
                w = c;
        }
        if (!w)
            return list;
        const int es = w->ownCount, s = w->viewCount, m = w->missCount;
        const Polygon& p = *a.at(w->polygon);
        const int cx = (p.minX + p.maxX) / 2, cy = (p.minY + p.maxY) / 2;
        const bool inside = cx >= st.innerXStart && cx <= st.innerXEnd && cy >= st.innerYStart && cy <= st.innerYEnd;
        // Misses weigh double inside the inner area. With es 1, s 3 and m 3, the sum 4 falls short
        // of 6 inside but passes 3 outside. Without owned shadows, s 3 survives one miss but not
        // two.
        const bool keep = es > 3 || (es >= 1 && inside && es + s >= 2 * m) || (es >= 1 && !inside && es + s >= m) ||
                          (es == 0 && s > 0 && 2 * m < s);
        if (keep) {
            w->linkCount = 0;
            continue;
        }
        Ref<Candidate> head = a.ref(list);
        Unlink(e, head, w);
        list = a.at(head);
        FreeCandidate(e, w);
        // Freeing w changes the use counts of its shadows, so the own counts must be renewed
        // before the next weakest one is chosen.
        for (Candidate* c = list; c; c = a.at(c->next))
            RecountOwn(e, *c);
    }
}

// Builds one axis from up to three leading views of its chain and returns the first view not used,
// which RefineCandidates continues from.
ScanView* BuildAxisCandidates(Engine& e, bool yAxis) {
    State& st = e.st;
    Ref<Candidate>& out = yAxis ? st.yCandidates : st.xCandidates;
    out = {};
    auto usable = [&](ScanView* v) { return v && (yAxis || v->type <= 3); };
    ScanView* v1 = e.at(yAxis ? st.yChain : st.xChain);
    if (!usable(v1))
        return nullptr;
    ScanView* v2 = e.at(v1->nextChained);
    if (!usable(v2)) {
        out = e.arena.ref(OneViewCandidates(e, *v1, yAxis));
        // On X the chain may go on with a view of another type that refinement can still use. On Y
        // any view is usable, so the chain has simply ended.
        return yAxis ? nullptr : v2;
    }
    ScanView* v3 = e.at(v2->nextChained);
    if (!usable(v3)) {
        out = e.arena.ref(IntersectTwoViews(e, *v1, *v2, yAxis));
        return yAxis ? nullptr : v3;
    }
    out = e.arena.ref(IntersectThreeViews(e, *v1, *v2, *v3, yAxis));
    return e.at(v3->nextChained);
}

} // namespace panel::engine::engine4
