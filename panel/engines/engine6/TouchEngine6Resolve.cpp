// TouchEngine6 candidate resolution: merges and drops within and across the
// matrix cells until the candidates that are touches remain.
#include "TouchEngine6.h"

#include <algorithm>
#include <functional>

namespace panel::engine::engine6 {

namespace {

bool Weak(const Shadow& s) { return s.flags & kShadowWeak; }

const Polygon& PolyOf(State& s, const Candidate& c) { return *s.arena().at(c.polygon); }

// Measures the distance on each axis by itself, 0 where the spans touch or overlap. With a
// spanning x 0 to 10 and b 25 to 40, xg is 15.
void Gaps(const Polygon& a, const Polygon& b, int32_t& xg, int32_t& yg) {
    xg = std::max({0, b.minX - a.maxX, a.minX - b.maxX});
    yg = std::max({0, b.minY - a.maxY, a.minY - b.maxY});
}

// Scores 0 to 3, a point each for no own shadow, marks bit 0 clear and an area under mergeSlack;
// the callers act from 2 up. It reads the stored ownShadows and does not recount.
int Weakness(const State& s, const Candidate& c) {
    return (c.ownShadows == 0) + !(c.marks & 1) + (int64_t(c.area) < s.mergeSlack);
}

// Walks the address of the link instead of the node, so the head and inner nodes are cut out by
// the same assignment. A candidate that is not in the list leaves it unchanged.
void Unlink(State& s, Ref<Candidate>& head, Candidate* c) {
    EngineArena& a = s.arena();
    Ref<Candidate>* link = &head;
    while (*link && a.at(*link) != c)
        link = &a.at(*link)->next;
    if (*link)
        *link = c->next;
}

// Unlinks from the list and gives everything back.
void DropFrom(State& s, Ref<Candidate>& head, Candidate* c) {
    Unlink(s, head, c);
    DropCandidate(s, c);
}

// Whether the two overlapping candidates merge: their polygons' overlap is
// large against the slack or against either of them. Within a cell an overlap
// as large as a candidate suffices; across cells it must exceed it.
enum class Cover : uint8_t { AtLeast, Above };
bool Overlaps(State& s, const Candidate& q, const Candidate& e, Cover cover) {
    Polygon* in = IntersectPolygons(&PolyOf(s, q), &PolyOf(s, e), *s.clip);
    if (!in)
        return false;
    const int64_t area = PolygonArea(in, s.arena());
    FreePolygon(in, s.arena());
    if (area > s.mergeSlack)
        return true;
    // Areas are whole numbers, so adding 1 turns "at least" into "more than": an overlap of 400
    // passes against a candidate of 400 as AtLeast, while Above asks for 401.
    const int64_t strict = cover == Cover::Above ? 1 : 0;
    return area >= int64_t(q.area) + strict || area >= int64_t(e.area) + strict;
}

MatrixCell& CellAt(State& s, int r, int c) { return Cells(s)[r * s.matrixCols + c]; }

} // namespace

// A shadow counts when this candidate is its single user and it is not weak. Dropping another
// candidate can therefore raise the result, which is why several phases recount just before
// deciding.
uint8_t RecountOwnShadows(State& s, const Candidate& c) {
    EngineArena& a = s.arena();
    uint32_t own = 0;
    for (const ShadowRef* r = a.at(c.shadows); r; r = a.at(r->next)) {
        const Shadow* sh = a.at(r->shadow);
        if (sh->useCount == 1 && !Weak(*sh))
            ++own;
    }
    return uint8_t(own);
}

// Hands the larger candidate of a merge the shadows that just one candidate uses. It must run
// before the smaller one is dropped, while that one's list still stands. If no block is left, the
// shadows adopted so far stay.
void AdoptExclusiveShadows(State& s, Ref<ShadowRef> list, Candidate& c) {
    EngineArena& a = s.arena();
    for (const ShadowRef* r = a.at(list); r; r = a.at(r->next)) {
        Shadow* sh = a.at(r->shadow);
        if (sh->useCount >= 2)
            continue;
        bool have = false;
        // A second reference to the same shadow would raise useCount twice for one candidate, and
        // the shadow would stop counting as own.
        for (const ShadowRef* m = a.at(c.shadows); m && !have; m = a.at(m->next))
            have = m->shadow == r->shadow;
        if (have)
            continue;
        const uint32_t off = a.Take(kTempVertices);
        if (!off)
            return;
        auto* n = reinterpret_cast<ShadowRef*>(a.base() + off);
        n->shadow = r->shadow;
        n->next = c.shadows;
        c.shadows = Ref<ShadowRef>(off);
        ++sh->useCount;
    }
}

// Grows a block of cells around the given one while the next cell lies within neighbourReach, then
// weighs the candidates in the block that are larger than d, its own cell included.
bool IsCrowdedByLarger(State& s, const Candidate& d, const MatrixCell& cell) {
    const int reach = s.neighbourReach;
    const int cols = s.matrixCols, rows = s.matrixRows;
    int c1 = cell.col, r1 = cell.row, c0 = cell.col, r0 = cell.row;
    while (c1 + 1 < cols && CellAt(s, cell.row, c1 + 1).minX <= cell.maxX + reach)
        ++c1;
    // Downward steps are tested in column c1 and upward ones in c0, so each column search must
    // come before its row search. Distances count from the starting cell's edges, not the grown
    // block's.
    while (r1 + 1 < rows && CellAt(s, r1 + 1, c1).minY <= cell.maxY + reach)
        ++r1;
    while (c0 > 0 && CellAt(s, cell.row, c0 - 1).maxX >= cell.minX - reach)
        --c0;
    while (r0 > 0 && CellAt(s, r0 - 1, c0).maxY >= cell.minY - reach)
        --r0;
    EngineArena& a = s.arena();
    int sum = 0;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            for (const Candidate* m = a.at(CellAt(s, r, c).candidates); m; m = a.at(m->next)) {
                if (m == &d || m->area <= d.area)
                    continue;
                // More than twice d's area weighs 2, merely larger weighs 1. Two neighbours of
                // weight 2 make 4, enough against a d with marks bit 0 clear and no own shadow;
                // otherwise the sum must reach 6.
                sum += uint64_t(m->area) > 2ull * d.area ? 2 : 1;
                if (sum > 3 && ((!(d.marks & 1) && d.ownShadows == 0) || sum > 5))
                    return true;
            }
    return false;
}

// Returns true if d should go. It finds the nearest neighbour sideways (X) and up or down (Y)
// among its own cell, the regions and the cells along its row and column, then weighs areas,
// marks, own shadows and gaps.
bool JudgeLoneCandidate(State& s, const Candidate& d, const MatrixCell& cell) {
    EngineArena& a = s.arena();
    const int reach = s.neighbourReach;
    const Polygon& dp = PolyOf(s, d);
    const int cx = (dp.minX + dp.maxX) / 2, cy = (dp.minY + dp.maxY) / 2;
    const Candidate* X = nullptr;
    const Candidate* Y = nullptr;
    int32_t hx = 0, gy = 0;
    auto offerX = [&](const Candidate* c, int32_t gap) {
        if (!X || gap < hx) {
            X = c;
            hx = gap;
        }
    };
    auto offerY = [&](const Candidate* c, int32_t gap) {
        if (!Y || gap < gy) {
            Y = c;
            gy = gap;
        }
    };
    auto classify = [&](const Candidate* c, bool region) {
        const Polygon& p = PolyOf(s, *c);
        int32_t xg, yg;
        Gaps(dp, p, xg, yg);
        // The axis with the larger gap gives the direction, and the spans on the other axis must
        // touch or overlap. With a reach of 100, gaps of 30 in x and 0 in y offer X, while 30 and
        // 5 offer nothing.
        if (yg < xg) {
            if (yg == 0 && xg < reach)
                offerX(c, xg);
        } else if (xg < yg) {
            if (xg == 0 && yg < reach)
                offerY(c, yg);
        } else if (!region || xg < reach) {
            // Equal gaps, such as 0 and 0 for overlapping boxes, leave the direction open, so d's
            // centre decides: within the box's width gives Y, beside it but level with it gives X,
            // outside both spans gives nothing.
            if (cx < p.minX || cx > p.maxX) {
                if (cy >= p.minY && cy <= p.maxY)
                    offerX(c, xg);
            } else {
                offerY(c, yg);
            }
        }
    };
    for (const Candidate* c = a.at(cell.candidates); c; c = a.at(c->next))
        if (c != &d)
            classify(c, false);
    for (const Candidate* c = a.at(s.regions); c; c = a.at(c->next))
        classify(c, true);
    // Walks along the cell's column and row to the first cell holding a candidate.
    auto walk = [&](int dr, int dc, bool vertical) {
        int r = cell.row + dr, c = cell.col + dc;
        while (r >= 0 && r < s.matrixRows && c >= 0 && c < s.matrixCols) {
            const MatrixCell& m = CellAt(s, r, c);
            const bool out = dr < 0 ? m.maxY + reach <= cell.minY
                             : dr > 0 ? m.minY >= cell.maxY + reach
                             : dc < 0 ? m.maxX + reach <= cell.minX
                                      : m.minX >= cell.maxX + reach;
            if (out)
                return;
            bool found = false;
            for (const Candidate* n = a.at(m.candidates); n; n = a.at(n->next)) {
                found = true;
                const int32_t gap = BoxGap(dp, PolyOf(s, *n));
                if (vertical)
                    offerY(n, gap);
                else
                    offerX(n, gap);
            }
            // Empty cells are passed over; the first one with candidates ends the walk once they
            // have been offered.
            if (found)
                return;
            r += dr;
            c += dc;
        }
    };
    walk(-1, 0, true);
    walk(1, 0, true);
    walk(0, -1, false);
    walk(0, 1, false);

    const uint64_t B = d.area;
    const bool nD = d.marks & 1;
    const int a1 = s.pitch;
    if (X && Y) {
        const uint64_t v = X->area, w = Y->area;
        const bool nX = X->marks & 1, nY = Y->marks & 1;
        const bool oX = X->ownShadows > 0, oY = Y->ownShadows > 0;
        // Both neighbours are larger. A d with marks bit 0 set goes if one has more than four
        // times its area, as 500 against 100; without that bit, both neighbours must have the bit
        // or an own shadow.
        if (B < v && B < w) {
            if (nD)
                return 4 * B < v || 4 * B < w;
            return (nX || oX) && (nY || oY);
        }
        // One neighbour is larger and must exceed both eight times d's area and bigArea. If d has
        // marks bit 0 set, each neighbour also needs that bit or an own shadow.
        if (B < v && B >= w)
            return 8 * B < v && int64_t(v) > s.bigArea && int(nY) + Y->ownShadows >= int(nD) &&
                   int(nX) + X->ownShadows >= int(nD);
        if (B >= v && B < w)
            return 8 * B < w && int64_t(w) > s.bigArea && int(nY) + Y->ownShadows >= int(nD) &&
                   int(nX) + X->ownShadows >= int(nD);
        if (hx < a1 && gy < a1) {
            if (2 * B < w || 2 * B < v)
                return true;
            if (nD)
                return nX && nY && (B < v || B < w);
            return (B < v || nX) && (B < w || nY);
        }
        // One neighbour close: n of that neighbour decides the first cases.
        auto oneClose = [&](bool nNear, uint64_t nearArea, int32_t gap) {
            if (nD && nNear)
                return (2 * B < w && 2 * B < v) || (gap <= 0 && B / 2 < w && B / 2 < v && d.solidShadows < 6);
            if (nD)
                return B < nearArea;
            const int count = (B < w) + (B < v) + oY + nY + oX + nX + (gap <= 0);
            return (2 * B < w && 2 * B < v) || count > 3;
        };
        if (hx < a1 && gy >= a1)
            return oneClose(nX, v, hx);
        if (hx >= a1 && gy < a1)
            return oneClose(nY, w, gy);
        return false;
    }
    const Candidate* only = X ? X : Y;
    if (!only)
        return false;
    if (nD && !(only->marks & 1))
        return false;
    // The shape decides what is left: a side under one pitch or a ratio above 3 drops d. A box of
    // 100 by 30 goes, as 100 is over 90.
    const int w = dp.maxX - dp.minX, h = dp.maxY - dp.minY;
    return h < a1 || w < a1 || w > 3 * h || h > 3 * w;
}

namespace {

Candidate* FirstPending(State& s, const MatrixCell& cell) {
    EngineArena& a = s.arena();
    Candidate* c = a.at(cell.candidates);
    while (c && !(c->marks & 0x80))
        c = a.at(c->next);
    return c;
}

// Either way the candidate stops being pending, by the cleared bit or by the drop, and that is
// what lets both forms of phase 5 end. Bit 0x40 stays set for phase 7.
void JudgeCrowded(State& s, Candidate* best, MatrixCell* cell) {
    best->ownShadows = RecountOwnShadows(s, *best);
    if (best->ownShadows > 1 || Weakness(s, *best) < 2 || !IsCrowdedByLarger(s, *best, *cell))
        best->marks &= uint8_t(~0x80);
    else
        DropFrom(s, cell->candidates, best);
}

// Phase 5 takes the smallest first pending candidate of any cell (ties: the
// earlier cell). A judgement changes only its own cell's list, so the cells
// wait in a heap on (area, cell) instead of a scan of the matrix per pick.
bool CrowdedInOrder(State& s, MatrixCell* first, MatrixCell* end) {
    // The heap holds at most one entry per cell. A larger matrix is refused before anything is
    // judged, so the caller can run the whole phase by scanning.
    constexpr uint32_t kMax = 1024;
    const uint32_t cells = uint32_t(end - first);
    if (cells > kMax)
        return false;
    uint64_t heap[kMax];
    uint32_t n = 0;
    auto push = [&](uint32_t i) {
        if (const Candidate* c = FirstPending(s, first[i])) {
            // The area fills the high half and the cell index the low: area 500 in cell 3 comes
            // before 500 in cell 7.
            heap[n++] = uint64_t(c->area) << 32 | i;
            std::push_heap(heap, heap + n, std::greater<>());
        }
    };
    for (uint32_t i = 0; i < cells; ++i)
        push(i);
    while (n) {
        std::pop_heap(heap, heap + n, std::greater<>());
        // The cell's list has not changed since this entry was pushed, so FirstPending finds the
        // same candidate again. The push afterwards enters the cell's next one.
        const uint32_t i = uint32_t(heap[--n]);
        JudgeCrowded(s, FirstPending(s, first[i]), first + i);
        push(i);
    }
    return true;
}

// Phase 7's pick as one number, smaller first: fewest own shadows, most
// misses, no touch near, smallest area.
uint64_t LoneKey(const Candidate& c) {
    // The fields do not overlap: area in bits 0 to 31, the mark at 32, misses at 33 to 40, own
    // shadows above. Misses are inverted so that more sort first: 5 gives 250, 2 gives 253.
    return uint64_t(c.ownShadows) << 41 | uint64_t(uint8_t(~c.misses)) << 33 | uint64_t(c.marks & 1) << 32 | c.area;
}

// Earlier drops may have left a shared shadow to this candidate alone, and one own shadow keeps it
// without a judgement. Masking with 0x3F takes it below 0x40, so it is not picked again.
void JudgeLone(State& s, Candidate* best, MatrixCell* cell) {
    best->ownShadows = RecountOwnShadows(s, *best);
    if (best->ownShadows == 0 && JudgeLoneCandidate(s, *best, *cell))
        DropFrom(s, cell->candidates, best);
    else
        best->marks &= 0x3F;
}

// A judgement changes only the judged candidate's fields (and drops it), so
// the others keep their order: sorted once, equal keys in matrix order.
bool LoneInOrder(State& s, MatrixCell* first, MatrixCell* end) {
    return VisitInKeyOrder(
        s, first, end, [](const Candidate& c) { return c.marks >= 0x40; }, LoneKey,
        [&](Candidate* c, MatrixCell* cell) { JudgeLone(s, c, cell); });
}

} // namespace

// Takes the candidates from the matrix cells and leaves the survivors in s.regions. The phases
// depend on their order: phase 1 sets marks 0xC0, phase 5 works off 0x80 and phase 7 the rest,
// while phase 4 refreshes ownShadows for those that follow.
void ResolveCandidates(State& s) {
    EngineArena& a = s.arena();
    MatrixCell* const first = a.at(s.matrix);
    MatrixCell* const end = a.at(s.matrixEnd);
    DebugOverlay* o = s.overlay;

    // 1: merges and drops within each cell; survivors sorted by area.
    for (MatrixCell* cell = first; cell < end; ++cell) {
        // The list is detached and survivors return to the cell one by one. q meets just the
        // candidates still behind it, so a pair is compared once.
        Ref<Candidate> old = cell->candidates;
        cell->candidates = {};
        while (Candidate* q = a.at(old)) {
            old = q->next;
            q->next = {};
            if (q->solidShadows == 0 || (q->solidShadows == 1 && q->ownShadows == 0)) {
                DropCandidate(s, q);
                continue;
            }
            bool qDropped = false;
            for (Candidate* e = a.at(old); e && !qDropped;) {
                Candidate* after = a.at(e->next);
                const int32_t gap = BoxGap(PolyOf(s, *q), PolyOf(s, *e));
                if (gap >= s.mergeGap) {
                    e = after;
                    continue;
                }
                if (gap <= 0 && Overlaps(s, *q, *e, Cover::AtLeast)) {
                    Candidate* small = e->area < q->area ? e : q;
                    Candidate* large = small == e ? q : e;
                    AdoptExclusiveShadows(s, small->shadows, *large);
                    if (small == q)
                        Unlink(s, old, q);  // q is off the old list already
                    else
                        Unlink(s, old, e);
                    DropCandidate(s, small);
                    qDropped = small == q;
                } else if (e->area < q->area / 2) {
                    // Close without a large overlap, a candidate under half the other's area goes:
                    // 400 beside 900, where the limit is 450. Otherwise the lower marks value
                    // loses, and equal marks keep both.
                    DropFrom(s, old, e);
                } else if (q->area < e->area / 2) {
                    DropCandidate(s, q);
                    qDropped = true;
                } else if (e->marks < q->marks) {
                    DropFrom(s, old, e);
                } else if (q->marks < e->marks) {
                    DropCandidate(s, q);
                    qDropped = true;
                }
                e = after;
            }
            if (qDropped)
                continue;
            if (o && o->detail == 4)
                o->AddPolygon(a.at(q->polygon), a, 0xFEFFFF00u);
            // Set after the comparisons, because marks is compared there as a number and the
            // candidates still waiting have not been given these bits.
            q->marks |= 0xC0;
            Ref<Candidate>* link = &cell->candidates;
            while (*link && a.at(*link)->area <= q->area)
                link = &a.at(*link)->next;
            q->next = *link;
            *link = a.ref(q);
        }
    }
    // 2: small candidates without own shadows go.
    for (MatrixCell* cell = first; cell < end; ++cell) {
        uint32_t largest = 0;
        for (const Candidate* c = a.at(cell->candidates); c; c = a.at(c->next))
            largest = std::max(largest, c->area);
        for (Candidate* c = a.at(cell->candidates); c;) {
            Candidate* after = a.at(c->next);
            // The maximum stays right during the drops, as no candidate of that area is below half
            // of it. Recounting here, one at a time, takes in shadows freed by the drop before.
            if (c->area < largest / 2) {
                c->ownShadows = RecountOwnShadows(s, *c);
                if (c->ownShadows == 0 || (c->ownShadows == 1 && int64_t(c->area) < s.mergeSlack))
                    DropFrom(s, cell->candidates, c);
            }
            c = after;
        }
    }
    // 3
    RebuildLostTouches(s);
    PairFreeShadows(s);
    DropRegionsNearCandidates(s);
    // 4
    for (MatrixCell* cell = first; cell < end; ++cell)
        for (Candidate* c = a.at(cell->candidates); c; c = a.at(c->next))
            c->ownShadows = RecountOwnShadows(s, *c);
    // 5: the smallest pending candidates first.
    if (!CrowdedInOrder(s, first, end)) {
        for (;;) {
            Candidate* best = nullptr;
            MatrixCell* bestCell = nullptr;
            for (MatrixCell* cell = first; cell < end; ++cell) {
                Candidate* c = FirstPending(s, *cell);
                if (c && (!best || c->area < best->area)) {
                    best = c;
                    bestCell = cell;
                }
            }
            if (!best)
                break;
            JudgeCrowded(s, best, bestCell);
        }
    }
    // 6: across cells.
    for (MatrixCell* c1cell = first; c1cell < end; ++c1cell) {
        // c1 meets candidates of later cells, so a pair comes up once. The drops inside remove c1
        // itself or something in a later cell, so c1next stays valid.
        for (Candidate* c1 = a.at(c1cell->candidates); c1;) {
            Candidate* c1next = a.at(c1->next);
            bool c1Dropped = false;
            for (MatrixCell* ecell = c1cell + 1; ecell < end && !c1Dropped; ++ecell) {
                for (Candidate* e = a.at(ecell->candidates); e && !c1Dropped;) {
                    Candidate* after = a.at(e->next);
                    const int32_t gap = BoxGap(PolyOf(s, *c1), PolyOf(s, *e));
                    if (gap < s.mergeGap) {
                        if (gap <= 0 && Overlaps(s, *c1, *e, Cover::Above)) {
                            const bool dropC1 = !(e->area < c1->area);
                            Candidate* small = dropC1 ? c1 : e;
                            Candidate* large = dropC1 ? e : c1;
                            AdoptExclusiveShadows(s, small->shadows, *large);
                            if (dropC1) {
                                DropFrom(s, c1cell->candidates, c1);
                                c1Dropped = true;
                            } else {
                                DropFrom(s, ecell->candidates, e);
                            }
                        } else if (Weakness(s, *c1) >= 2) {
                            if (e->area < c1->area / 2 && Weakness(s, *e) >= 2) {
                                DropFrom(s, ecell->candidates, e);
                            } else if (c1->area < e->area / 2) {
                                DropFrom(s, c1cell->candidates, c1);
                                c1Dropped = true;
                            } else if (e->marks < c1->marks && Weakness(s, *e) >= 2) {
                                DropFrom(s, ecell->candidates, e);
                            } else if (c1->marks < e->marks) {
                                DropFrom(s, c1cell->candidates, c1);
                                c1Dropped = true;
                            }
                        }
                    }
                    e = after;
                }
            }
            c1 = c1next;
        }
    }
    // 7: candidates without an own shadow are judged against their neighbours.
    if (!LoneInOrder(s, first, end)) {
        for (;;) {
            Candidate* best = nullptr;
            MatrixCell* bestCell = nullptr;
            for (MatrixCell* cell = first; cell < end; ++cell)
                for (Candidate* c = a.at(cell->candidates); c; c = a.at(c->next)) {
                    if (c->marks < 0x40)
                        continue;
                    if (!best || LoneKey(*c) < LoneKey(*best)) {
                        best = c;
                        bestCell = cell;
                    }
                }
            if (!best)
                break;
            JudgeLone(s, best, bestCell);
        }
    }
    // 8
    for (MatrixCell* cell = first; cell < end; ++cell) {
        // The cell's head moves on before c->next is overwritten, or the rest of the list would be
        // lost. This must follow phase 7, which looks for neighbours in the cells.
        while (Candidate* c = a.at(cell->candidates)) {
            cell->candidates = c->next;
            c->next = s.regions;
            s.regions = a.ref(c);
        }
    }
}

} // namespace panel::engine::engine6
