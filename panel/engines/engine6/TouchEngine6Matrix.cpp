// TouchEngine6 candidate matrix: the crossings of the first X view's and the
// first Y view's shadows, cut by every further view.
#include "TouchEngine6.h"

#include "EngineRecords.h"

#include "ScanSetup.h"

#include <algorithm>

namespace panel::engine::engine6 {

namespace {

// The largest 16-bit value: any real overhang replaces it through std::min, and finding it later
// means that no hit leaned to that side.
constexpr int16_t kUnset = 0x7FFF;
constexpr uint8_t kEdgeFlags = 0x40 | 0x80;

bool Weak(const Shadow& s) { return s.flags & kShadowWeak; }

// Records from the low end are not given back one by one; they go when a caller sets a.low back to
// its mark. The memory is not cleared, so the caller fills each field.
template <class T>
T* LowRecord(EngineArena& a) {
    const uint32_t off = a.CarveLow(sizeof(T));
    return off ? reinterpret_cast<T*>(a.base() + off) : nullptr;
}

// These come from a free list and must go back to the same list. The fields are not cleared here
// either.
template <class T>
T* TempRecord(EngineArena& a, FreeListId list) {
    const uint32_t off = a.Take(list);
    return off ? reinterpret_cast<T*>(a.base() + off) : nullptr;
}

// Twice the signed area of the ring (positive: the orientation the
// kernel's clipping keeps the inner side of).
int64_t SignedArea2(const Polygon& p, const EngineArena& a) {
    const PolygonVertex* d = a.at(p.vertex);
    if (!d)
        return 0;
    // The triangle (0, 0), (4, 0), (0, 3) adds 0, 12 and 0, so the result is 12 for an area of 6;
    // the other way round it is -12. The loop stops when it is back at the first vertex, so the
    // ring must be closed.
    int64_t sum = 0;
    const PolygonVertex* v = d;
    do {
        const PolygonVertex* w = a.at(v->next);
        sum += int64_t(v->x) * w->y - int64_t(w->x) * v->y;
        v = w;
    } while (v != d);
    return sum;
}

void RaiseInUse(State& s) {
    DebugOverlay* o = s.overlay;
    if (o && o->detail == 4)
        o->RaisePeakUse(s.arena());
}

} // namespace

// Each view has one strip template and this overwrites it, so it has to be refilled for a shadow
// before that shadow's strip is used. Views of types up to 3 place the edges along x, types 4 to 6
// along y, and the others in y on side A and x on side B.
void FillStrip(const State& s, View& v, const Shadow& h, bool margins) {
    ShadowStrip& t = v.tmpl;
    int16_t nA = h.nearA, nB = h.nearB, fA = h.farA, fB = h.farB;
    if (margins && v.type <= 6) {
        const bool x = v.type <= 3;
        // A shadow flagged at an end of the view has no reliable edge there, so that edge is moved
        // to the active area's border plus a margin: activeX1 = 1000 and marginEndA = 20 give
        // 1020. With both flags set, the far end is the one replaced.
        if (h.flags & 0x80) {
            fA = int16_t(v.marginEndA + (x ? s.activeX1 : s.activeY1));
            fB = int16_t(v.marginEndB + (x ? s.activeX1 : s.activeY1));
        } else if (h.flags & 0x40) {
            nA = int16_t((x ? s.activeX0 : s.activeY0) - v.marginStartA);
            nB = int16_t((x ? s.activeX0 : s.activeY0) - v.marginStartB);
        }
    }
    if (v.type <= 3) {
        t.e1End.x = nA;
        t.e1Start.x = nB;
        t.e2Start.x = fA;
        t.e2End.x = fB;
        // Filter uses the extents to skip columns or rows the strip cannot reach. The last branch
        // writes none, so there the template keeps the ones it holds.
        t.extentMin = std::min(nA, nB);
        t.extentMax = std::max(fA, fB);
    } else if (v.type <= 6) {
        t.e1End.y = nA;
        t.e1Start.y = nB;
        t.e2Start.y = fA;
        t.e2End.y = fB;
        t.extentMin = std::min(nA, nB);
        t.extentMax = std::max(fA, fB);
    } else {
        t.e1End.y = nA;
        t.e1Start.x = nB;
        t.e2Start.y = fA;
        t.e2End.x = fB;
    }
    // Edge 1 runs from side A to side B through its reference end, edge 2
    // from its start on side A.
    t.dx1 = int16_t(t.e1Start.x - t.e1End.x);
    t.dy1 = int16_t(t.e1Start.y - t.e1End.y);
    t.dx2 = int16_t(t.e2End.x - t.e2Start.x);
    t.dy2 = int16_t(t.e2End.y - t.e2Start.y);
}

void OrientPositive(Polygon& p, EngineArena& a) {
    // A ring without vertices has area 0 and leaves here, so the first vertex exists below.
    if (SignedArea2(p, a) >= 0)
        return;
    PolygonVertex* d = a.at(p.vertex);
    PolygonVertex* prev = d;
    PolygonVertex* v = a.at(d->next);
    const PolygonVertex* first = v;
    // Turns each link round in place: d, A, B becomes d, B, A. The next vertex is read before its
    // link is overwritten. The loop ends once d itself has been relinked, and the bounding box
    // stays valid because no vertex moves.
    do {
        PolygonVertex* next = a.at(v->next);
        v->next = a.ref(prev);
        prev = v;
        v = next;
    } while (prev != d);
    // The old first vertex is now the last of the reversed ring.
    p.vertex = a.ref(first);
}

Candidate* NewPairCandidate(Shadow& sa, Shadow& sb, EngineArena& a) {
    return NewPairCandidateOf<Candidate, ShadowRef>(sa, sb, a, [](const Shadow& x) { return !Weak(x); });
}

// The caller must have unlinked c from its cell. Lowering the use counts matters for the
// candidates that remain: a shadow whose count falls to 1 is now used by one candidate alone.
void DropCandidate(State& s, Candidate* c) {
    EngineArena& a = s.arena();
    FreePolygon(a.at(c->polygon), a);
    c->polygon = {};
    for (Ref<ShadowRef> r = c->shadows; r;) {
        ShadowRef* sr = a.at(r);
        const Ref<ShadowRef> next = sr->next;
        --a.at(sr->shadow)->useCount;
        a.Give(kTempVertices, r.off);
        r = next;
    }
    c->shadows = {};
    a.Give(kTempEdges, a.ref(c).off);
}

// Cells are laid out row by row, one row per Y shadow and one column per X shadow, which is the
// layout Filter indexes. Each cell starts with at most one candidate, the crossing of its two
// strips.
void BuildShadowMatrix(State& s, View& xv, View& yv) {
    EngineArena& a = s.arena();
    MatrixCell* cell = a.at(s.matrix);
    uint16_t r = 0;
    for (Shadow* Y = a.at(yv.firstShadow); Y && Y <= a.at(yv.lastShadow); ++Y, ++r) {
        FillStrip(s, yv, *Y, true);
        uint16_t c = 0;
        for (Shadow* X = a.at(xv.firstShadow); X && X <= a.at(xv.lastShadow); ++X, ++c, ++cell) {
            FillStrip(s, xv, *X, true);
            cell->candidates = {};
            if (Polygon* p = StripCrossingQuad(xv.tmpl, yv.tmpl, *s.clip)) {
                // The crossing quad of an X and a Y strip runs against the
                // other polygons; clipping needs them all one way round.
                OrientPositive(*p, a);
                cell->minX = p->minX;
                cell->minY = p->minY;
                cell->maxX = p->maxX;
                cell->maxY = p->maxY;
                // Without room for a candidate the polygon goes back; the cell keeps its box but
                // has nothing to filter.
                if (Candidate* n = NewPairCandidate(*X, *Y, a)) {
                    n->polygon = a.ref(p);
                    n->area = uint32_t(PolygonArea(p, a));
                    cell->candidates = a.ref(n);
                } else {
                    FreePolygon(p, a);
                }
            } else {
                // Cells whose strips do not cross still need a box, because touches are assigned
                // to cells by it and Filter takes spans over whole rows and columns.
                cell->minX = std::min(X->nearA, X->nearB);
                cell->minY = std::min(Y->nearA, Y->nearB);
                cell->maxX = std::max(X->farA, X->farB);
                cell->maxY = std::max(Y->farA, Y->farB);
            }
            cell->col = c;
            cell->row = r;
            cell->touchRefs = {};
        }
    }
}

// Ties touches with flag bit 1 and a state below 7 to the cells where they are expected. A
// prediction inside cell boxes refers to all of those cells; otherwise at most one near cell gets
// it, and only when the choice is clear.
void MatchCellsToTouches(State& s) {
    EngineArena& a = s.arena();
    MatrixCell* const first = a.at(s.matrix);
    MatrixCell* const end = a.at(s.matrixEnd);
    auto addRef = [&](MatrixCell& c, const TouchTrack* t) {
        auto* r = LowRecord<TouchRef>(a);
        if (!r)
            return false;
        r->touch = a.ref(t).off;
        r->next = c.touchRefs;
        c.touchRefs = a.ref(r);
        return true;
    };
    for (const TouchTrack* t = a.at(s.touches); t; t = a.at(t->next)) {
        if (t->state >= 7 || !(t->flags & 1))
            continue;
        bool inside = false;
        MatrixCell* nearest = nullptr;
        int32_t best = 0, second = 0x7FFFFFFF;
        for (MatrixCell* c = first; c < end; ++c) {
            const int32_t d = PointToBoxDistance(t->predX, t->predY, Box16{c->minX, c->minY, c->maxX, c->maxY});
            if (d <= 0) {
                inside = true;
                if (!addRef(*c, t))
                    break;
            } else if (d < s.nearTouchDistance) {
                if (!nearest || d < best) {
                    // The former nearest becomes the runner-up, so second ends as the distance of
                    // the next best cell within reach.
                    if (nearest)
                        second = best;
                    nearest = c;
                    best = d;
                } else if (d < second) {
                    second = d;
                }
            }
        }
        if (inside || !nearest)
            continue;
        // The nearest must be more than three times closer than the runner-up: best 10 needs
        // second above 30. With no other cell in reach, second still has its large start value and
        // the test passes.
        bool take = int64_t(3) * best < second;
        if (!take) {
            // An unclear choice is settled by the touch's last polygon: its box must overlap the
            // cell's.
            if (const Polygon* p = a.at(t->polygon))
                take = p->minX < nearest->maxX && p->maxX > nearest->minX && p->minY < nearest->maxY &&
                       p->maxY > nearest->minY;
        }
        // With the arena full, further touches could not be recorded either, so the matching ends
        // here.
        if (take && !addRef(*nearest, t))
            return;
    }
}

// The mark makes a candidate harder to remove: TestGhost adds it to the own shadows and compares
// the sum with the misses. It is set once after the matrix is built and again after each split,
// because SplitCandidatesByParts resets the marks.
void MarkCandidatesNearTouches(State& s) {
    EngineArena& a = s.arena();
    for (MatrixCell* c = a.at(s.matrix); c && c < a.at(s.matrixEnd); ++c) {
        if (!c->candidates)
            continue;
        for (const TouchRef* r = a.at(c->touchRefs); r; r = a.at(r->next)) {
            const TouchTrack* t = a.at(Ref<TouchTrack>(r->touch));
            const int px = t->predX, py = t->predY;
            Candidate* hit = nullptr;
            Candidate* nearest = nullptr;
            int32_t best = 0;
            for (Candidate* n = a.at(c->candidates); n; n = a.at(n->next)) {
                const Polygon& p = *a.at(n->polygon);
                // Once a candidate contains the prediction, nearness no longer counts, but later
                // ones whose box strictly contains it are marked as well.
                if (hit) {
                    if (px > p.minX && px < p.maxX && py > p.minY && py < p.maxY)
                        n->marks |= 1;
                    continue;
                }
                const int32_t d = PointToBoxDistance(px, py, BoxOf(p));
                if (d <= 0) {
                    hit = n;
                    n->marks |= 1;
                } else if (d < s.nearTouchDistance && (!nearest || d < best)) {
                    nearest = n;
                    best = d;
                }
            }
            // If none contains the prediction, the closest candidate within reach stands in.
            if (!hit && nearest)
                nearest->marks |= 1;
        }
    }
}

void DrawMatrix(State& s) {
    DebugOverlay* o = s.overlay;
    if (!o || o->detail != 4)
        return;
    EngineArena& a = s.arena();
    for (MatrixCell* c = a.at(s.matrix); c && c < a.at(s.matrixEnd); ++c) {
        if (!c->candidates) {
            o->AddRect(c->minX, c->minY, c->maxX, c->maxY, 0xFF00FF00u);
            continue;
        }
        for (const Candidate* n = a.at(c->candidates); n; n = a.at(n->next))
            o->AddPolygon(a.at(n->polygon), a, 0xFFFF0000u);
    }
}

namespace {

// One filter over the matrix; `alongX`: columns judged by row 0 (views of
// types other than 4 to 6), else rows judged by column 0.
void Filter(State& s, View& v, bool alongX) {
    // Works in two rounds. The first tests each shadow's strip against the candidates' boxes and
    // notes how far they overhang; AlignShadowsToHits then shifts the shadows a little, and the
    // second round clips the polygons with the shifted strips. The accepted pieces hang on their
    // candidates until SplitCandidatesByParts turns them into candidates.
    EngineArena& a = s.arena();
    // Hits and parts are carved from the low end and vanish when the mark is restored, so no
    // candidate may keep a reference to them. SplitCandidatesByParts clears the parts fields
    // before that.
    const uint32_t mark = a.low;
    MatrixCell* cells = a.at(s.matrix);
    const uint32_t cols = s.matrixCols, rows = s.matrixRows;
    const uint32_t lines = alongX ? cols : rows;   // columns or rows to choose from
    const uint32_t across = alongX ? rows : cols;  // cells in each of them
    auto cellAt = [&](uint32_t line, uint32_t k) -> MatrixCell& {
        // With 3 columns, column 1 and k = 2 give cell 2 * 3 + 1 = 7; as row 1 it would be 1 * 3 +
        // 2 = 5.
        return alongX ? cells[k * cols + line] : cells[line * cols + k];
    };
    // A column (row) is judged by the span of all its cells, not by its
    // first cell: the first view's strips slant, so a column's cells drift
    // sideways from row to row, and a further view's shadow that covers a
    // crossing far from row 0 would miss it and drop a real touch as a ghost.
    auto spanMin = [&](uint32_t line) {
        int16_t m = alongX ? cellAt(line, 0).minX : cellAt(line, 0).minY;
        for (uint32_t k = 1; k < across; ++k)
            m = std::min(m, alongX ? cellAt(line, k).minX : cellAt(line, k).minY);
        return m;
    };
    auto spanMax = [&](uint32_t line) {
        int16_t m = alongX ? cellAt(line, 0).maxX : cellAt(line, 0).maxY;
        for (uint32_t k = 1; k < across; ++k)
            m = std::max(m, alongX ? cellAt(line, k).maxX : cellAt(line, k).maxY);
        return m;
    };
    // The cells' boxes do not change while the shadows are tested, so the
    // spans are taken once per filter (every shadow walks them again).
    constexpr uint32_t kSpans = 512;
    int16_t spanLo[kSpans], spanHi[kSpans];
    // A larger matrix works the same, but takes the spans anew at each look.
    const bool spansKept = lines <= kSpans && across > 0;
    if (spansKept)
        for (uint32_t line = 0; line < lines; ++line) {
            spanLo[line] = spanMin(line);
            spanHi[line] = spanMax(line);
        }
    auto lineMin = [&](uint32_t line) { return spansKept ? spanLo[line] : spanMin(line); };
    auto lineMax = [&](uint32_t line) { return spansKept ? spanHi[line] : spanMax(line); };

    Ref<ShadowHit> head;
    // A view without shadows skips both rounds, yet the steps after them still run, so all
    // candidates count a miss.
    if (v.lastShadow) {
        uint32_t cursor = 0;
        for (Shadow* S = a.at(v.firstShadow); S <= a.at(v.lastShadow); ++S) {
            ShadowHit* hit = LowRecord<ShadowHit>(a);
            // Without room the shadows collected so far are still used.
            if (!hit)
                break;
            hit->negMin = hit->posMin = kUnset;
            hit->hits = {};
            hit->shadow = a.ref(S);
            hit->next = head;
            head = a.ref(hit);
            FillStrip(s, v, *S, false);
            const ShadowStrip& t = v.tmpl;
            // A shadow cut off at the far end is judged by its near edge alone, one cut off at the
            // start by its far edge alone. The far end wins if both flags are set.
            const bool end = S->flags & 0x80, start = !end && (S->flags & 0x40);
            // Shadows and lines both run in ascending order, so a line that ends before this strip
            // is also behind the following ones and the cursor need not go back. A start shadow is
            // open toward the low side, so no line is skipped for it.
            if (!start)
                while (cursor < lines && lineMax(cursor) <= t.extentMin)
                    ++cursor;
            for (uint32_t line = cursor; line < lines; ++line) {
                // Lines beyond the strip cannot be hit, except by an end shadow, which is open
                // toward the high side.
                if (!end && lineMin(line) > t.extentMax)
                    break;
                for (uint32_t k = 0; k < across; ++k) {
                    MatrixCell& cell = cellAt(line, k);
                    for (Candidate* c = a.at(cell.candidates); c; c = a.at(c->next)) {
                        const Box16 box = BoxOf(*a.at(c->polygon));
                        int16_t o = 0;
                        int16_t res;
                        if (end)
                            res = alongX ? BoxStripOverhangEdge1X(box, t, o) : BoxStripOverhangEdge1Y(box, t, o);
                        else if (start)
                            res = alongX ? BoxStripOverhangEdge2X(box, t, o) : BoxStripOverhangEdge2Y(box, t, o);
                        else
                            res = alongX ? BoxStripOverhangX(box, t, o) : BoxStripOverhangY(box, t, o);
                        if (res >= 1)
                            continue;
                        // The smallest overhang to either side is kept as a size: overhangs of -6,
                        // -4 and 9 give negMin 4 and posMin 9. A candidate that needs no shift
                        // sets both to 0, which keeps the shadow where it is. For cut-off shadows,
                        // an overhang toward the open side counts as none.
                        if (end) {
                            if (o >= 0)
                                hit->negMin = hit->posMin = 0;
                            else
                                hit->negMin = std::min<int16_t>(hit->negMin, int16_t(-o));
                        } else if (start) {
                            if (o <= 0)
                                hit->negMin = hit->posMin = 0;
                            else
                                hit->posMin = std::min(hit->posMin, o);
                        } else if (o < 0) {
                            hit->negMin = std::min<int16_t>(hit->negMin, int16_t(-o));
                        } else if (o > 0) {
                            hit->posMin = std::min(hit->posMin, o);
                        } else {
                            hit->negMin = hit->posMin = 0;
                        }
                        CandidateHit* ch = LowRecord<CandidateHit>(a);
                        if (!ch)
                            break;
                        ch->overhang = o;
                        ch->unused = 0;
                        ch->candidate = a.ref(c);
                        ch->next = hit->hits;
                        hit->hits = a.ref(ch);
                    }
                }
            }
        }
        // Pushing built the list with the last shadow first, which is the order the aligning
        // expects; it returns the list in shadow order.
        head = AlignShadowsToHits(s, head);
        for (ShadowHit* hit = a.at(head); hit; hit = a.at(hit->next)) {
            if (!hit->hits)
                continue;
            Shadow& S = *a.at(hit->shadow);
            // The shadow may have been shifted, and the template still holds the last strip of the
            // first round, so it is filled again.
            FillStrip(s, v, S, false);
            const bool end = S.flags & 0x80, start = !end && (S.flags & 0x40);
            for (CandidateHit* ch = a.at(hit->hits); ch; ch = a.at(ch->next)) {
                Candidate* c = a.at(ch->candidate);
                const Polygon* p = a.at(c->polygon);
                Polygon* part = end ? ClipPolygonToStripEdge1(v.tmpl, p, *s.clip)
                                : start ? ClipPolygonToStripEdge2(v.tmpl, p, *s.clip)
                                        : ClipPolygonToStrip(v.tmpl, p, *s.clip);
                if (!part)
                    continue;
                // AcceptPart takes over the polygon: it ends up in the part or goes back to the
                // arena.
                if (CandidatePart* cp = AcceptPart(s, part, *ch)) {
                    cp->shadow = a.ref(&S);
                    cp->next = c->parts;
                    c->parts = a.ref(cp);
                    // All parts are counted before any candidate is split, since CountShadow reads
                    // the count to tell whether a shadow serves one candidate alone.
                    ++S.useCount;
                }
            }
        }
    }
    // Splitting drops the old marks, so nearness is marked again before the ghost test weighs it.
    SplitCandidatesByParts(s);
    MarkCandidatesNearTouches(s);
    RemoveGhostCandidates(s);
    a.low = mark;
}

// All four edges move by the same amount, so width and slant are kept.
void Shift(Shadow& h, int32_t by) {
    h.nearA = int16_t(h.nearA + by);
    h.nearB = int16_t(h.nearB + by);
    h.farA = int16_t(h.farA + by);
    h.farB = int16_t(h.farB + by);
}

} // namespace

void FilterMatrixByView(State& s, View& view) { Filter(s, view, true); }
void FilterMatrixByViewY(State& s, View& view) { Filter(s, view, false); }

// Neighbouring shadows with small gaps form a group and are shifted with more care than lone ones,
// because moving one could push it into the next. The input runs from the last shadow to the
// first, so R lies above its successor Q.
Ref<ShadowHit> AlignShadowsToHits(State& s, Ref<ShadowHit> first) {
    EngineArena& a = s.arena();
    Ref<ShadowHit> ordered;  // rebuilt by pushing, so it comes out in shadow order
    Ref<ShadowHit> at = first;
    while (at) {
        ShadowHit* R = a.at(at);
        uint32_t size = 1;
        Ref<ShadowHit> groupFirst = at;
        while (ShadowHit* Q = a.at(R->next)) {
            const Shadow& r = *a.at(R->shadow);
            const Shadow& q = *a.at(Q->shadow);
            const int32_t gapA = r.nearA - q.farA, gapB = r.nearB - q.farB;
            if (gapA > s.alignReach || gapB > s.alignReach)
                break;
            // Each neighbour may use up to half of the smaller gap: gaps of 10 and 13 allow 5, so
            // a wanted shift of 8 is cut to 5. Overlapping shadows give a negative limit, which
            // the tests for a positive shift below then reject.
            const int16_t h = int16_t(std::min(gapA, gapB) >> 1);
            if (R->negMin != kUnset && R->negMin > h)
                R->negMin = h;
            if (Q->posMin != kUnset && Q->posMin > h)
                Q->posMin = h;
            ++size;
            R = Q;
        }
        // Read before the loop below relinks the group's nodes.
        const Ref<ShadowHit> groupEnd = R->next;
        for (Ref<ShadowHit> m = groupFirst; m != groupEnd;) {
            ShadowHit* h = a.at(m);
            Shadow& sh = *a.at(h->shadow);
            // In a group a shadow moves just when all its hits lean to the same side.
            if (size >= 2) {
                if (h->negMin == kUnset && h->posMin != kUnset && h->posMin > 0)
                    Shift(sh, h->posMin);
                else if (h->posMin == kUnset && h->negMin != kUnset && h->negMin > 0)
                    Shift(sh, -h->negMin);
            } else {
                // A lone shadow moves to the side that needs clearly less, below half of the
                // other: 3 against 10 shifts by -3, while 6 against 10 leaves it in place. If no
                // hit was found, both values are unset and neither test passes.
                if (h->negMin < h->posMin / 2) {
                    if (h->negMin > 0)
                        Shift(sh, -h->negMin);
                } else if (h->negMin / 2 > h->posMin && h->posMin > 0) {
                    Shift(sh, h->posMin);
                }
            }
            const Ref<ShadowHit> next = h->next;
            h->next = ordered;
            ordered = m;
            m = next;
        }
        at = groupEnd;
    }
    return ordered;
}

// Owns the polygon from the call on and frees it when the part is refused or no record fits, so
// the caller must not touch it after a null.
CandidatePart* AcceptPart(State& s, Polygon* p, const CandidateHit& hit) {
    EngineArena& a = s.arena();
    const Candidate& c = *a.at(hit.candidate);
    const uint32_t area = uint32_t(PolygonArea(p, a));
    const bool big = p->maxX - p->minX > s.mergeGap && p->maxY - p->minY > s.mergeGap;
    // A piece must be larger than mergeGap in both directions. Then it passes if the box had no
    // overhang, if its area exceeds mergeSlack, or if it is over a quarter of the candidate: of
    // 100, a piece of 26 passes the last test and 25 does not.
    const bool keep = big && (hit.overhang == 0 || int64_t(area) > s.mergeSlack || 4ull * area > c.area);
    CandidatePart* part = keep ? LowRecord<CandidatePart>(a) : nullptr;
    if (!part) {
        FreePolygon(p, a);
        return nullptr;
    }
    part->area = area;
    part->polygon = a.ref(p);
    part->shadow = {};
    part->next = {};
    return part;
}

namespace {

// Weak shadows add no evidence. Of the others, one used by a single candidate counts as its own,
// and one not cut off at an end counts as solid; a shadow can be both.
void CountShadow(Candidate& c, const Shadow& sh) {
    if (Weak(sh))
        return;
    if (sh.useCount == 1)
        ++c.ownShadows;
    if (!(sh.flags & kEdgeFlags))
        ++c.solidShadows;
}

// A part that finds no candidate node: its polygon goes back and its shadow
// no longer counts it.
void DropPart(EngineArena& a, CandidatePart* p) {
    // The part's record itself is left intact, so the caller can still read its next link.
    FreePolygon(a.at(p->polygon), a);
    --a.at(p->shadow)->useCount;
}

// A copy of C for one part: C's bytes and shadows plus the part's shadow.
Candidate* SplitOff(State& s, const Candidate& c, const CandidatePart& part) {
    EngineArena& a = s.arena();
    auto* n = TempRecord<Candidate>(a, kTempEdges);
    if (!n)
        return nullptr;
    auto* first = TempRecord<ShadowRef>(a, kTempVertices);
    if (!first) {
        a.Give(kTempEdges, a.ref(n).off);
        return nullptr;
    }
    first->shadow = part.shadow;
    first->next = {};
    ShadowRef* tail = first;
    for (const ShadowRef* r = a.at(c.shadows); r; r = a.at(r->next)) {
        auto* copy = TempRecord<ShadowRef>(a, kTempVertices);
        if (!copy) {
            // Undoes the copied references together with the counts they raised. The part's own
            // shadow was counted in Filter, not here, so its node goes back without lowering the
            // count; DropPart does that.
            for (Ref<ShadowRef> g = first->next; g;) {
                ShadowRef* gr = a.at(g);
                const Ref<ShadowRef> next = gr->next;
                --a.at(gr->shadow)->useCount;
                a.Give(kTempVertices, g.off);
                g = next;
            }
            a.Give(kTempVertices, a.ref(first).off);
            a.Give(kTempEdges, a.ref(n).off);
            return nullptr;
        }
        copy->shadow = r->shadow;
        copy->next = {};
        ++a.at(r->shadow)->useCount;
        tail->next = a.ref(copy);
        tail = copy;
    }
    n->misses = c.misses;
    n->solidShadows = c.solidShadows;
    n->ownShadows = c.ownShadows;
    n->marks = c.marks;
    // The inherited counters cover the earlier shadows, so just the part's shadow is added.
    CountShadow(*n, *a.at(part.shadow));
    n->marks = 0x80;
    n->area = part.area;
    // The part's polygon changes hands without a copy; the caller links the new candidate into the
    // cell.
    n->polygon = part.polygon;
    n->shadows = a.ref(first);
    n->parts = {};
    return n;
}

} // namespace

// A candidate with no part was missed by this view: it keeps its polygon and counts a miss. With
// parts, the old polygon is replaced: three parts give two new candidates, and the last part goes
// into c itself.
void SplitCandidatesByParts(State& s) {
    EngineArena& a = s.arena();
    for (MatrixCell* cell = a.at(s.matrix); cell && cell < a.at(s.matrixEnd); ++cell) {
        for (Candidate* c = a.at(cell->candidates); c;) {
            // Read before anything is inserted behind c, so the new pieces are not split again in
            // this pass.
            Candidate* after = a.at(c->next);
            if (!c->parts) {
                ++c->misses;
                c->marks = 0x80;
                c = after;
                continue;
            }
            FreePolygon(a.at(c->polygon), a);
            c->polygon = {};
            CandidatePart* part = a.at(c->parts);
            c->parts = {};
            // The pieces share all the earlier shadows, so none of those belongs to one candidate
            // alone any more.
            if (part->next)
                c->ownShadows = 0;
            bool room = true;
            Candidate* insertAfter = c;
            while (part->next) {
                // After the first failure the remaining parts are dropped without another try. The
                // last one still finds its place, because c needs no new record.
                Candidate* n = room ? SplitOff(s, *c, *part) : nullptr;
                if (!n) {
                    room = false;
                    DropPart(a, part);
                } else {
                    n->next = insertAfter->next;
                    insertAfter->next = a.ref(n);
                    insertAfter = n;
                }
                part = a.at(part->next);
            }
            Shadow& sh = *a.at(part->shadow);
            CountShadow(*c, sh);
            c->area = part->area;
            c->polygon = part->polygon;
            // Bit 0x80 means still to be tested by RemoveGhostCandidates; the nearness mark is
            // dropped along with the old shape.
            c->marks = 0x80;
            if (auto* r = TempRecord<ShadowRef>(a, kTempVertices)) {
                r->shadow = part->shadow;
                r->next = c->shadows;
                c->shadows = a.ref(r);
            } else {
                --sh.useCount;  // no reference holds it
            }
            c = after;
        }
    }
}

namespace {

// Whether c is tested before d: fewest own shadows, most misses, lowest
// marks, fewest solid shadows, smallest area.
bool TestedBefore(const Candidate& c, const Candidate& d) {
    // Equal candidates give false both ways, so a scan that replaces its best on true keeps the
    // earlier one.
    if (c.ownShadows != d.ownShadows)
        return c.ownShadows < d.ownShadows;
    if (c.misses != d.misses)
        return c.misses > d.misses;
    if (c.marks != d.marks)
        return c.marks < d.marks;
    if (c.solidShadows != d.solidShadows)
        return c.solidShadows < d.solidShadows;
    return c.area < d.area;
}

void TestGhost(State& s, Candidate* best, MatrixCell* bestCell) {
    EngineArena& a = s.arena();
    // The bit goes first: it would otherwise be part of marks in the comparison below, and
    // clearing it is also what takes the candidate out of the remaining tests.
    best->marks &= uint8_t(~0x80);
    // Counted afresh, because candidates dropped before this one have lowered the use counts of
    // shared shadows.
    best->ownShadows = RecountOwnShadows(s, *best);
    // A candidate no view has missed stays, and so does one with 4 or more own shadows. With 1
    // miss, one without mark or own shadows goes (0 <= 1), while one with both stays (2 > 1).
    if (best->ownShadows < 4 && best->misses > 0 && best->marks + best->ownShadows <= best->misses) {
        Ref<Candidate>* link = &bestCell->candidates;
        // Walks the links to find the one that names best, so best must be in this cell's list.
        while (a.at(*link) != best)
            link = &a.at(*link)->next;
        *link = best->next;
        DropCandidate(s, best);
    }
}

// The candidates still to test, in the order the pick of the best one at a
// time takes them: a test changes only the tested candidate's own fields,
// so the others keep their order (ties go to the earlier one in the
// matrix). Sorted once instead of a scan of the matrix per test.
bool RemoveGhostsInOrder(State& s, MatrixCell* first, MatrixCell* last) {
    // TestedBefore as one number: smaller first.
    const auto key = [](const Candidate& c) {
        // The misses are inverted so that more of them give a smaller number: 2 becomes 253 and 5
        // becomes 250. The fields sit in separate bytes above the 32-bit area, so a later field
        // decides only when the earlier ones are equal.
        return uint64_t(c.ownShadows) << 56 | uint64_t(uint8_t(~c.misses)) << 48 | uint64_t(c.marks) << 40 |
               uint64_t(c.solidShadows) << 32 | c.area;
    };
    return VisitInKeyOrder(
        s, first, last, [](const Candidate& c) { return (c.marks & 0x80) != 0; }, key,
        [&](Candidate* c, MatrixCell* cell) { TestGhost(s, c, cell); });
}

} // namespace

// The order matters, since each removal can turn a shared shadow into another candidate's own and
// so save it. If the sorted visit returns false, the loop below picks the next candidate by a full
// scan each time.
void RemoveGhostCandidates(State& s) {
    EngineArena& a = s.arena();
    MatrixCell* const first = a.at(s.matrix);
    MatrixCell* const last = a.at(s.matrixEnd);
    if (RemoveGhostsInOrder(s, first, last))
        return;
    for (;;) {
        Candidate* best = nullptr;
        MatrixCell* bestCell = nullptr;
        for (MatrixCell* cell = first; cell && cell < last; ++cell) {
            for (Candidate* c = a.at(cell->candidates); c; c = a.at(c->next)) {
                if (!(c->marks & 0x80))
                    continue;
                if (!best || TestedBefore(*c, *best)) {
                    best = c;
                    bestCell = cell;
                }
            }
        }
        if (!best)
            return;
        // The test clears the candidate's 0x80 bit, so each round leaves one fewer and the loop
        // ends.
        TestGhost(s, best, bestCell);
    }
}

// Uses the first X view and the first Y view that deliver shadows as the matrix, then cuts it with
// each further view. Without shadows on both axes there is no matrix, and the regions come from
// rebuilding and pairing or from a single view.
void BuildCandidateMatrix(State& s) {
    EngineArena& a = s.arena();
    s.shadowTotal = 0;
    s.shadowViewsX = s.shadowViewsY = 0;
    s.matrixCols = s.matrixRows = 0;
    s.matrix = s.matrixEnd = {};
    s.shadowViews = {};
    s.regions = {};
    ClearClipContext(*s.clip);
    // The matrix and other low-end records made from here on are released by going back to this
    // mark.
    const uint32_t mark = a.low;

    auto run = [&](View& v) {
        // A view that is switched off must not offer the shadows of an earlier frame, so its last
        // shadow is cleared.
        if (!(v.enableMask & s.viewEnableMask)) {
            v.lastShadow = {};
            return false;
        }
        return v.type == 10 ? FindShadowsType10(v, s) : FindShadows(v, s);
    };
    View* tail = nullptr;
    auto chain = [&](View* v) { setup::ChainShadowView(v, tail, s.shadowViews, a); };
    View* firstX = nullptr;
    View* firstY = nullptr;
    View* nx = a.at(s.viewsX);
    // The step runs once more after a view was found, so nx ends on the view behind firstX, where
    // the later loops go on.
    for (; nx && !firstX; nx = a.at(nx->next))
        if (run(*nx))
            firstX = nx;
    if (firstX) {
        chain(firstX);
        s.shadowViewsX = 1;
    }
    View* ny = a.at(s.viewsY);
    for (; ny && !firstY; ny = a.at(ny->next))
        if (run(*ny))
            firstY = ny;
    if (firstY) {
        chain(firstY);
        s.shadowViewsY = 1;
    }
    // The remaining views alternately; a list that runs out leaves the other.
    if (firstX && firstY) {
        // With X views x1, x2, x3 and Y views y1, y2, the chain becomes x1, y1, x2, y2, x3, so the
        // cuts alternate between the axes while both lists last.
        while (nx || ny) {
            if (nx) {
                if (run(*nx)) {
                    chain(nx);
                    ++s.shadowViewsX;
                }
                nx = a.at(nx->next);
            }
            if (ny) {
                if (run(*ny)) {
                    chain(ny);
                    ++s.shadowViewsY;
                }
                ny = a.at(ny->next);
            }
        }
        RaiseInUse(s);
        // A side without shadows leaves no crossings to build a matrix from.
        if (!firstX->shadowCount || !firstY->shadowCount) {
            RebuildLostTouches(s);
            PairFreeShadows(s);
        } else {
            s.matrixCols = firstX->shadowCount;
            s.matrixRows = firstY->shadowCount;
            const uint32_t n = uint32_t(s.matrixCols) * s.matrixRows;
            const uint32_t off = a.CarveLow(uint32_t(sizeof(MatrixCell)) * n);
            // Without room for the matrix the frame ends with no regions, which ProcessFrame
            // reports as kNothing. The sizes go back to 0 so that they agree with the empty
            // matrix.
            if (!off) {
                s.matrixCols = s.matrixRows = 0;
                a.low = mark;
                return;
            }
            s.matrix = Ref<MatrixCell>(off);
            // One past the last cell, so loops over the matrix compare with less than.
            s.matrixEnd = Ref<MatrixCell>(off + uint32_t(sizeof(MatrixCell)) * n);
            BuildShadowMatrix(s, *firstX, *firstY);
            // The marking reads the touch references stored in the cells, so the matching has to
            // come first.
            MatchCellsToTouches(s);
            MarkCandidatesNearTouches(s);
            DrawMatrix(s);
            RaiseInUse(s);
            // firstX and firstY head the chain and already formed the matrix, so filtering begins
            // behind them.
            for (View* v = a.at(firstY->nextShadowView); v; v = a.at(v->nextShadowView)) {
                if (v->type >= 4 && v->type <= 6)
                    FilterMatrixByViewY(s, *v);
                else
                    FilterMatrixByView(s, *v);
            }
            ResolveCandidates(s);
        }
    } else if (firstX || firstY) {
        // The axis that found no view has run through its whole list, so the views still to try
        // are those behind the first one found.
        for (View* v = firstX ? nx : ny; v; v = a.at(v->next)) {
            if (run(*v)) {
                chain(v);
                ++(firstX ? s.shadowViewsX : s.shadowViewsY);
            }
        }
        if ((firstX ? s.shadowViewsX : s.shadowViewsY) > 1) {
            RebuildLostTouches(s);
            PairFreeShadows(s);
        } else {
            s.regions = firstX ? SingleViewCandidates(s, *firstX) : SingleViewCandidatesY(s, *firstY);
        }
    }
    // Weak shadows at either end of a view are left out of the total: a view with 5 shadows, weak
    // at both ends, adds 3.
    for (const View* v = a.at(s.shadowViews); v; v = a.at(v->nextShadowView)) {
        uint32_t total = s.shadowTotal + v->shadowCount;
        const Shadow* lastSh = a.at(v->lastShadow);
        const Shadow* firstSh = a.at(v->firstShadow);
        // A view without shadows has no weak end to take off.
        if (lastSh && Weak(*lastSh))
            --total;
        // A single shadow is both first and last; the comparison keeps it from being taken off
        // twice.
        if (firstSh && lastSh && firstSh != lastSh && Weak(*firstSh))
            --total;
        s.shadowTotal = uint16_t(total);
    }
    // Measured before the low end drops back, while the frame's records are still in place.
    RaiseInUse(s);
    FinishRegions(s);
    UpdateZoneEnables(s, firstX, firstY);
    UpdateRequestedViews(s);
    MarkSettlingBeams(s);
    // s.matrix and s.matrixEnd keep their offsets until the next call clears them, so nothing may
    // follow them from here on.
    a.low = mark;
    if (DebugOverlay* o = s.overlay; o && o->detail >= 3)
        for (const Candidate* r = a.at(s.regions); r; r = a.at(r->next))
            o->AddPolygon(a.at(r->polygon), a, 0xFFFFFFFFu);
}

} // namespace panel::engine::engine6
