// Stage 4 of the type-4 engine, first part: enabled zone cells, the zone
// test and the candidates of one and two views.
#include "TouchEngine4.h"

#include "ScanPattern.h"

#include <algorithm>

namespace panel::engine::engine4 {

namespace {


// Does not raise the shadow's useCount: the caller does so once the candidate is complete, and
// FreeCandidate lowers it again. Null when the pool is empty.
ShadowRef* TakeRef(EngineArena& a, Shadow& s) {
    const uint32_t off = a.Take(kTempVertices);
    if (!off)
        return nullptr;
    auto* r = reinterpret_cast<ShadowRef*>(a.base() + off);
    r->shadow = a.ref(&s);
    r->next = {};
    return r;
}

// Zeroed, so that polygon, shadow list, link and counters start out empty.
Candidate* TakeCandidate(EngineArena& a) {
    const uint32_t off = a.Take(kTempEdges);
    if (!off)
        return nullptr;
    auto* c = reinterpret_cast<Candidate*>(a.base() + off);
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    return c;
}

// Sort key along the axis. The candidate must already have its polygon, with bounds up to date.
int MinKey(Engine& e, const Candidate& c, bool yAxis) {
    const Polygon* p = e.at(c.polygon);
    return yAxis ? p->minY : p->minX;
}

} // namespace

// Gives back the polygon, the shadow references and the record, and lowers each shadow's useCount.
// It does not unlink the candidate, so the caller must take it out of its list first.
void FreeCandidate(Engine& e, Candidate* c) {
    EngineArena& a = e.arena;
    if (Polygon* p = a.at(c->polygon))
        FreePolygon(p, a);
    for (Ref<ShadowRef> r = c->shadows; r;) {
        ShadowRef* sr = a.at(r);
        // Read before Give, since the record belongs to the pool afterwards.
        const Ref<ShadowRef> next = sr->next;
        if (Shadow* s = a.at(sr->shadow))
            --s->useCount;
        a.Give(kTempVertices, r.off);
        r = next;
    }
    a.Give(kTempEdges, a.ref(c).off);
}

// A cell is enabled when its four mask words share at least one bit with deviceMask. The list is
// rebuilt from empty and pushed at the head, so it runs from the last cell to the first.
// InEnabledZone depends on it, so it must be renewed after a change of the mask.
void CollectEnabledCells(Engine& e) {
    State& st = e.st;
    st.enabledCells = {};
    ZoneCell* cells = e.at(st.firstCell);
    for (uint32_t i = 0; cells && i < st.zoneCellCount; ++i) {
        const uint8_t* rec = e.P(cells[i].record);
        bool meets = false;
        for (int k = 0; k < 4; ++k)
            meets |= (ReadU32(rec + 4 * k) & st.deviceMask[k]) != 0;
        if (meets) {
            cells[i].next = st.enabledCells;
            st.enabledCells = e.arena.ref(&cells[i]);
        }
    }
}

// Compares bounding boxes, not outlines, so the polygon's bounds must be current. The comparisons
// are strict: a polygon with minX 100 misses a cell that ends at 100.
bool InEnabledZone(Engine& e, const Polygon& p) {
    const State& st = e.st;
    auto overlaps = [&](int l, int t, int r, int b) { return l < p.maxX && p.minX < r && t < p.maxY && p.minY < b; };
    // Without a zone grid the whole touch area counts as enabled; with a grid but no enabled cell
    // the answer is false.
    if (!st.firstCell)
        return overlaps(st.xStart, st.yStart, st.xEnd, st.yEnd);
    for (Ref<ZoneCell> r = st.enabledCells; r; r = e.at(r)->next) {
        const uint8_t* rec = e.P(e.at(r)->record);
        if (overlaps(ReadS16(rec + 16), ReadS16(rec + 18), ReadS16(rec + 20), ReadS16(rec + 22)))
            return true;
    }
    return false;
}

// The predicate tells the shared routine which shadows count as strong.
Candidate* NewPairCandidate(Shadow& s, Shadow& b, EngineArena& a) {
    return panel::engine::NewPairCandidate(s, b, a, [](const Shadow& x) { return !(x.flags & kShadowWeak); });
}

// Copies the view's template and replaces just the coordinates along the axis, so those across it
// stay the template's. Edge 1 runs from side 2 to side 1 and edge 2 back from side 1 to side 2,
// hence the swapped order of start2 and start1.
void MakeShadowStrip(Engine& e, ShadowStrip& strip, const Shadow& s, const ScanView& view) {
    strip = view.stripTemplate;
    const bool y = view.type >= 4 && view.type <= 6;
    const int lo = y ? e.st.yStart : e.st.xStart, hi = y ? e.st.yEnd : e.st.xEnd;
    int e1s = s.start2, e1e = s.start1, e2s = s.end1, e2e = s.end2;
    // The end edge is tested first because 0x80 also passes the test for kStartEdge. The outer
    // side is set to the area limit plus the widening: with lo 0 and startWiden1 12, e1e becomes
    // -12.
    if (s.flags >= kEndEdge) {
        e2s = hi + view.endWiden1;
        e2e = hi + view.endWiden2;
    } else if (s.flags >= kStartEdge) {
        e1e = lo - view.startWiden1;
        e1s = lo - view.startWiden2;
    }
    if (y) {
        strip.e1Start.y = int16_t(e1s);
        strip.e1End.y = int16_t(e1e);
        strip.e2Start.y = int16_t(e2s);
        strip.e2End.y = int16_t(e2e);
        // The differences must match the new end points, as the template's values belong to its
        // own.
        strip.dy1 = int16_t(e1s - e1e);
        strip.dy2 = int16_t(e2e - e2s);
    } else {
        strip.e1Start.x = int16_t(e1s);
        strip.e1End.x = int16_t(e1e);
        strip.e2Start.x = int16_t(e2s);
        strip.e2End.x = int16_t(e2e);
        strip.dx1 = int16_t(e1s - e1e);
        strip.dx2 = int16_t(e2e - e2s);
    }
    strip.extentMin = int16_t(std::min(e1s, e1e));
    strip.extentMax = int16_t(std::max(e2s, e2e));
}

// The quadrilateral (or triangle) that one shadow's edges cut out of the
// frame. Coordinates are along the axis (a) and across it (c); yAxis swaps
// them back.
static Candidate* ShadowToQuad(Engine& e, Shadow& s, bool yAxis) {
    const State& st = e.st;
    const int c1 = yAxis ? st.xOuterEnd : st.yOuterStart;
    const int c2 = yAxis ? st.xOuterStart : st.yOuterEnd;
    const int lo = yAxis ? st.yStart : st.xStart, hi = yAxis ? st.yEnd : st.xEnd;
    const bool endEdge = s.flags >= kEndEdge, startEdge = !endEdge && s.flags >= kStartEdge;
    const int v = (c1 - c2) / 5;
    int S1 = s.start1, S2 = s.start2, E1 = s.end1, E2 = s.end2;
    if (startEdge)
        S1 = S2 = lo;
    if (endEdge)
        E1 = E2 = hi;
    // Both lines are lengthened by a fifth at each end before their order is tested. With S1 100
    // and S2 50 the start reaches 110 and 40; E1 104 and E2 80 reach 108 and 76. Side 1 is then
    // out of order although 100 < 104, and a triangle results instead of a quadrilateral.
    const int u = startEdge ? 0 : int16_t((S1 - S2) / 5);
    const int t = endEdge ? 0 : int16_t((E1 - E2) / 5);
    const int s1x = S1 + u, s2x = S2 - u, e1x = E1 + t, e2x = E2 - t;
    const bool inOrder1 = s1x < e1x, inOrder2 = s2x < e2x;
    auto pt = [&](int along, int across) { return yAxis ? PackPoint(across, along) : PackPoint(along, across); };

    EngineArena& a = e.arena;
    Polygon* p = nullptr;
    if (inOrder1 && inOrder2) {
        p = AllocPolygon(4, a);
        if (!p)
            return nullptr;
        const uint32_t pts[4] = {pt(s.start1, c1), pt(s.end1, c1), pt(s.end2, c2), pt(s.start2, c2)};
        PolygonVertex* vx = a.at(a.at(p->vertex)->next);
        for (uint32_t q : pts) {
            vx->x = int16_t(PointX(q));
            vx->y = int16_t(PointY(q));
            vx = a.at(vx->next);
        }
    } else if (inOrder1 != inOrder2 && (!yAxis || inOrder1)) {
        // The edges cross near one side, so the crossing becomes the tip and the side still in
        // order the base. On the y axis this is done just when side 1 is in order.
        uint32_t X;
        if (!IntersectLines(X, pt(s1x, c1 + v), pt(s2x, c2 - v), pt(e1x, c1 + v), pt(e2x, c2 - v)))
            return nullptr;
        p = AllocPolygon(3, a);
        if (!p)
            return nullptr;
        const uint32_t pts[3] = {X, inOrder2 ? pt(s.end2, c2) : pt(s.start1, c1),
                                 inOrder2 ? pt(s.start2, c2) : pt(s.end1, c1)};
        PolygonVertex* vx = a.at(a.at(p->vertex)->next);
        for (uint32_t q : pts) {
            vx->x = int16_t(PointX(q));
            vx->y = int16_t(PointY(q));
            vx = a.at(vx->next);
        }
    } else {
        return nullptr;
    }
    // InEnabledZone reads these bounds, so they must be set first.
    UpdatePolygonBounds(p, a);
    Candidate* c = InEnabledZone(e, *p) ? TakeCandidate(a) : nullptr;
    ShadowRef* r = c ? TakeRef(a, s) : nullptr;
    // Outside the enabled zone or out of records: whatever was taken goes back. useCount is raised
    // after this point, so a failure leaves the shadow unchanged.
    if (!r) {
        if (c)
            a.Give(kTempEdges, a.ref(c).off);
        FreePolygon(p, a);
        return nullptr;
    }
    c->polygon = a.ref(p);
    c->shadows = a.ref(r);
    c->SetCounters((s.flags & kShadowWeak) ? 0 : 0x100);
    ++s.useCount;
    return c;
}

Candidate* ShadowToQuadX(Engine& e, Shadow& s) { return ShadowToQuad(e, s, false); }
Candidate* ShadowToQuadY(Engine& e, Shadow& s) { return ShadowToQuad(e, s, true); }

Candidate* OneViewCandidates(Engine& e, ScanView& view, bool yAxis) {
    DrawViewShadows(e, view);
    Candidate* head = nullptr;
    Shadow* s = e.at(view.firstShadow);
    // lastShadow is the last valid one, hence the + 1. Pushing at the head leaves the list in
    // reverse shadow order, and shadows without a quad are skipped.
    for (Shadow* end = s ? e.at(view.lastShadow) + 1 : nullptr; s && s < end; ++s)
        if (Candidate* c = ShadowToQuad(e, *s, yAxis)) {
            c->next = e.arena.ref(head);
            head = c;
        }
    return head;
}

// Pairs the shadows of v2 with those of v1 and keeps the overlaps that meet an enabled zone.
// Strong shadows left without a partner still become candidates of their own, with missCount 1;
// weak ones are dropped. If one view has no shadows, the other's candidates are used, each with
// one miss added.
Candidate* IntersectTwoViews(Engine& e, ScanView& v1, ScanView& v2, bool yAxis) {
    DrawViewShadows(e, v1);
    DrawViewShadows(e, v2);
    EngineArena& a = e.arena;
    auto bump = [&](Candidate* list) {
        for (Candidate* c = list; c; c = a.at(c->next))
            ++c->missCount;
        return list;
    };
    if (!v1.firstShadow)
        return v2.firstShadow ? bump(OneViewCandidates(e, v2, yAxis)) : nullptr;
    if (!v2.firstShadow)
        return bump(OneViewCandidates(e, v1, yAxis));

    Shadow* first1 = a.at(v1.firstShadow);
    const int n1 = v1.shadowCount;
    Candidate* head = nullptr;
    // Scans from the head and inserts before the first key that is at least the new one when
    // backward, at most the new one otherwise. In a list of 30, 20, 10 a forward 25 lands between
    // 30 and 20, a backward 25 at the head.
    auto insert = [&](Candidate* c, bool backward) {
        const int key = MinKey(e, *c, yAxis);
        Ref<Candidate>* link = nullptr;
        Candidate* prev = nullptr;
        for (Candidate* it = head; it; prev = it, it = a.at(it->next)) {
            const int k = MinKey(e, *it, yAxis);
            if (backward ? k >= key : k <= key)
                break;
        }
        (void)link;
        Candidate* after = prev;
        if (after) {
            c->next = after->next;
            after->next = a.ref(c);
        } else {
            c->next = a.ref(head);
            head = c;
        }
    };
    auto pushHead = [&](Candidate* c) {
        c->next = a.ref(head);
        head = c;
    };
    auto pair = [&](Shadow& s, Shadow& b, const ShadowStrip& sb, bool backward) {
        ShadowStrip ss;
        MakeShadowStrip(e, ss, s, v1);
        Polygon* p = IntersectStrips(sb, ss, e.Clip());
        if (!p)
            return;
        // Until the candidate takes it over, the polygon belongs to this lambda, so it is freed
        // when the zone test or the allocation fails.
        Candidate* c = InEnabledZone(e, *p) ? NewPairCandidate(s, b, a) : nullptr;
        if (!c) {
            FreePolygon(p, a);
            return;
        }
        c->polygon = a.ref(p);
        insert(c, backward);
    };
    int pos = 0;
    Shadow* b = a.at(v2.firstShadow);
    for (Shadow* end2 = a.at(v2.lastShadow) + 1; b < end2; ++b) {
        ShadowStrip sb;
        MakeShadowStrip(e, sb, *b, v2);
        PairInWindow(first1, n1, *b, pos, [&](Shadow& s, bool backward) { pair(s, *b, sb, backward); });
        if (b->useCount == 0 && !(b->flags & kShadowWeak))
            if (Candidate* c = ShadowToQuad(e, *b, yAxis)) {
                c->missCount = 1;
                c->ownCount = 1;
                pushHead(c);
            }
    }
    // Waits until all shadows of v2 are done, because a later one could still pair with this
    // shadow and raise its useCount.
    for (int i = 0; i < n1; ++i)
        if (first1[i].useCount == 0 && !(first1[i].flags & kShadowWeak))
            if (Candidate* c = ShadowToQuad(e, first1[i], yAxis)) {
                c->missCount = 1;
                c->ownCount = 1;
                pushHead(c);
            }
    return head;
}

void DrawViewShadows(Engine& e, const ScanView& view) {
    DebugOverlay* o = e.Overlay();
    if (!o || o->detail < 2)
        return;
    if (o->detail == 2 && view.type != 1 && view.type != 4)
        return;
    const Shadow* s = e.at(view.firstShadow);
    for (const Shadow* end = s ? e.at(view.lastShadow) + 1 : nullptr; s && s < end; ++s) {
        ShadowStrip strip;
        MakeShadowStrip(e, strip, *s, view);
        const bool weak = s->flags & kShadowWeak;
        // The mask drops the temporary mark in bit 15. Edge shadows without blocked beams fall
        // through to the second branch, which draws their outline at detail 4.
        if (s->blocked & 0x7FFF) {
            const uint32_t colour = o->detail == 2 ? (weak ? 0x9FFF0000 : 0x9F000000) : (weak ? 0x1FFF0000 : 0x1F000000);
            o->AddStripEdges(strip, colour);
            o->AddStripFill(strip, colour);
        } else if (o->detail == 4 && s->flags >= kStartEdge) {
            o->AddStripEdges(strip, 0x08FF0000);
        }
    }
}

} // namespace panel::engine::engine4
