// Stage 3, first step: shadows per view and the frame's chain of views.
#include "TouchEngine9.h"

#include "ScanSetup.h"

#include <algorithm>

namespace panel::engine::engine9 {

using namespace panel::engine;

namespace {

// Finds the shadowed runs of beams in each searched view, turns them into strips with near and far
// edges, and drives the candidate steps that use them. FindAllShadows chains the usable views, and
// FindViewShadows places the edges from the light depths and then widens them. The shadows sit
// side by side at the low end of the arena and last until FindShadowsAndCandidates restores that
// end. MarkShadowBeams afterwards writes back to the beam words that the search has read. The
// remaining functions fill, bound, clip against and draw single strips.
constexpr uint32_t kShadowed = 0xC0000000u;
// With unsigned words, a comparison against these values tests the top bits together: 0xC0000000
// needs bits 31 and 30, this one bit 29 as well. A lost beam therefore also counts as shadowed.
constexpr uint32_t kLostShadowed = 0xE0000000u;

// Positions of side A and side B of a view, taken just before the beam being looked at.
struct Pos {
    int p1, p2;
};

// Pending shadow: its far edge waits for the depths after its run.
struct Pending {
    Shadow* sh = nullptr;
    int lastDepth = 0;    // d of the run's last beam
    int outBits = 0;      // stepping bits of the run's last entry
    int inBits = 0;       // and of the entry before it
    int clearDepth = 0;   // d of the first clear entry after the run
};

// Distance of c from the neutral 128, as a share of the step s in 1/128: c = 160 or c = 96 with s
// = 64 both give 16. The caller chooses the direction.
int Delta(int c, int s) { return c > 128 ? ((c - 128) * s) >> 7 : ((128 - c) * s) >> 7; }

// Settles the far edge of a pending shadow. Above 128 the edge moves outward, otherwise it moves
// back in. The stepping bits tell which sides the neighbouring entries advance, so that a side
// that stood still is corrected separately. With depths 100 and 60, c is 160 and a step of 64
// moves the edge out by 16.
void FinishFar(Pending& pd, int c, bool ruleF2, int s)
{
    Shadow& sh = *pd.sh;
    const int d = Delta(c, s);
    int fa = sh.farA, fb = sh.farB;
    if (c > 128) {
        if (pd.outBits == 2) { fa += d; fb += s; }
        else if (pd.outBits == 3) { fa += s; fb += d; }
        else { fa += d; fb += d; }
    } else if (!ruleF2) {
        if (pd.inBits == 2) fa -= d;
        else if (pd.inBits == 3) fb -= d;
        else { fa -= d; fb -= d; }
        if (pd.outBits == 2) fb += s;
        else if (pd.outBits == 3) fa += s;
    } else {
        if (pd.inBits == 2) { fa -= d; if (pd.outBits == 2) fb += s; }
        else if (pd.inBits == 3) { fb -= d; if (pd.outBits == 3) fa += s; }
        else { fa -= d; fb -= d; }
    }
    sh.farA = int16_t(fa);
    sh.farB = int16_t(fb);
    // Marks the shadow as settled, so the later tests of pd.sh do not move the edge twice.
    pd.sh = nullptr;
}

} // namespace

// Sets the coordinates across the strip and leaves those along it as the template has them. Edge 1
// runs from B to A and edge 2 from A to B, but both deltas are B minus A; SpanOfStrip relies on
// that.
void FillShadowStrip(ShadowStrip& t, bool xLayout, const Shadow& sh)
{
    if (xLayout) {
        t.e1Start.x = sh.nearB;
        t.e1End.x = sh.nearA;
        t.e2Start.x = sh.farA;
        t.e2End.x = sh.farB;
        t.dx1 = int16_t(sh.nearB - sh.nearA);
        t.dx2 = int16_t(sh.farB - sh.farA);
    } else {
        t.e1Start.y = sh.nearB;
        t.e1End.y = sh.nearA;
        t.e2Start.y = sh.farA;
        t.e2End.y = sh.farB;
        t.dy1 = int16_t(sh.nearB - sh.nearA);
        t.dy2 = int16_t(sh.farB - sh.farA);
    }
    t.extentMin = std::min(sh.nearA, sh.nearB);
    t.extentMax = std::max(sh.farA, sh.farB);
}

namespace {

// Floor of n / d, d != 0.
int64_t FloorDiv(int64_t n, int64_t d)
{
    // Division in C++ rounds toward zero, so an inexact quotient of unlike signs is one too high:
    // -7 / 2 gives -3 and is lowered to -4.
    const int64_t q = n / d;
    return (n % d != 0 && ((n < 0) != (d < 0))) ? q - 1 : q;
}

// The range of at + (v - bt) * da / dv for v in [lo, hi] under any
// rounding, widened by two.
void EdgeSpan(int at, int bt, int da, int dv, int lo, int hi, int& outMin, int& outMax)
{
    // Stands for no bound. It is what callers get for an edge without extent along v, for an empty
    // range and for values that could wrap.
    constexpr int kOpen = 1 << 20;
    outMin = -kOpen;
    outMax = kOpen;
    if (dv == 0 || lo > hi)
        return;
    // The term is linear in v, so its extremes lie at lo and hi. For at 100, bt 0, da 5, dv 100
    // and v from 10 to 50 the products are 50 and 250, the offsets 0 to 3 and the result 98 to
    // 105.
    const int64_t n0 = int64_t(lo - bt) * da, n1 = int64_t(hi - bt) * da;
    const int64_t mn = std::min(FloorDiv(n0, dv), FloorDiv(n1, dv));
    // Negating before and after the floor gives the ceiling.
    const int64_t mx = std::max(-FloorDiv(-n0, dv), -FloorDiv(-n1, dv));
    // The tests cut their offsets and results to 16 bits: bound only what
    // never wraps.
    if (mn < -30000 || mx > 30000 || at + mn < -16000 || at + mx > 16000)
        return;
    outMin = int(at + mn - 2);
    outMax = int(at + mx + 2);
}

} // namespace

StripSpan SpanOfStrip(const ShadowStrip& t, bool xLayout, int lo, int hi)
{
    StripSpan sp{};
    if (xLayout) {
        // Edge 1 is anchored at its end and edge 2 at its start because these are the A ends, from
        // which the deltas are measured.
        EdgeSpan(t.e1End.x, t.e1End.y, t.dx1, t.dy1, lo, hi, sp.edge1Min, sp.edge1Max);
        EdgeSpan(t.e2Start.x, t.e2Start.y, t.dx2, t.dy2, lo, hi, sp.edge2Min, sp.edge2Max);
    } else {
        EdgeSpan(t.e1End.y, t.e1End.x, t.dy1, t.dx1, lo, hi, sp.edge1Min, sp.edge1Max);
        EdgeSpan(t.e2Start.y, t.e2Start.x, t.dy2, t.dx2, lo, hi, sp.edge2Min, sp.edge2Max);
    }
    return sp;
}

namespace {

// 1: every corner of the box lies more than the on-line tolerance left of
// the line from `from` to `to` (the side the clipping keeps), -1: every
// corner right of it, 0: neither. The box holds the polygon's vertices and
// a side value is linear, so the vertices lie as the corners do.
int BoxSide(const Polygon& p, Point16 from, Point16 to)
{
    const int64_t dx = to.x - from.x, dy = to.y - from.y;
    // A cross product, that is the distance from the line times its length. It is formed in 64
    // bits so that large coordinates cannot overflow it.
    auto side = [&](int x, int y) { return int64_t(y - from.y) * dx - int64_t(x - from.x) * dy; };
    const int64_t c0 = side(p.minX, p.minY), c1 = side(p.maxX, p.minY);
    const int64_t c2 = side(p.minX, p.maxY), c3 = side(p.maxX, p.maxY);
    if (std::min(std::min(c0, c1), std::min(c2, c3)) > kOnLineTolerance)
        return 1;
    if (std::max(std::max(c0, c1), std::max(c2, c3)) < -kOnLineTolerance)
        return -1;
    return 0;
}

} // namespace

// Clips p to edge 1 (bit 0 of edges), edge 2 (bit 1) or both, and uses the bounding box to avoid
// the full clipping where the answer is plain. The input is left unchanged; the result is a
// separate polygon or null.
Polygon* ClipToStripEdges(const ShadowStrip& s, int edges, const Polygon* p, ClipContext& ctx)
{
    EngineArena& a = ctx.arena();
    if (a.at(p->vertex)) {
        const int s1 = edges & 1 ? BoxSide(*p, s.e1Start, s.e1End) : 1;
        const int s2 = edges & 2 ? BoxSide(*p, s.e2Start, s.e2End) : 1;
        // Wholly outside the first edge clipped: none, nothing taken.
        if ((edges & 1 ? s1 : s2) < 0)
            return nullptr;
        if (s1 > 0 && s2 > 0) {
            // Wholly inside: the clipping's copy, its box made again when
            // both edges cut (a ring under three points is dropped).
            Polygon* r = ClonePolygon(p, a);
            if (r && edges == 3 && !UpdatePolygonBounds(r, a)) {
                FreePolygon(r, a);
                r = nullptr;
            }
            return r;
        }
    }
    if (edges == 1)
        return ClipPolygonToStripEdge1(s, p, ctx);
    if (edges == 2)
        return ClipPolygonToStripEdge2(s, p, ctx);
    return ClipPolygonToStrip(s, p, ctx);
}

// Overwrites the view's own template, which v.strip also refers to, so the strip describes the
// shadow filled in last.
void TouchEngine9::FillStrip(const Run& r, ScanView& v, const Shadow& sh)
{
    FillShadowStrip(v.tmpl, v.type <= 3, sh);
    (void)r;
}

// Runs the whole candidate stage for one frame. The steps build on each other: shadows feed the
// pairing, and beams are marked while the shadows still exist.
void TouchEngine9::FindShadowsAndCandidates(Run& r)
{
    State& s = r.s;
    s.candidates = {};
    ClearClipContext(r.clip);
    const uint32_t savedLow = r.a.low;
    FindAllShadows(r);
    BuildPairCandidates(r);
    PruneCandidates(r);
    AssociateTouches(r);
    MarkShadowBeams(r);
    ResolveGhosts(r);
    // The peak has to be taken before the low end is restored, since afterwards the space used by
    // the shadows no longer shows.
    if (r.detail() == 4)
        r.ov->RaisePeakUse(r.a);
    // Gives back the shadows at once. The views' shadow references are stale from here until the
    // next search sets them again.
    r.a.low = savedLow;
    if (r.detail() >= 3)
        for (Candidate* c = r.at(s.candidates); c; c = r.at(c->next))
            r.ov->AddPolygon(r.at(c->polygon), r.a, 0xFFFFFFFFu);
}

// Chains the usable views, alternating X and Y so that crossing directions come early. X1, X2 and
// Y1 to Y4, if usable, give X1 Y1 X2 Y2 Y3 Y4. The X list must hold its types up to 3 first, as
// the loops stop at the first higher one.
void TouchEngine9::FindAllShadows(Run& r)
{
    State& s = r.s;
    s.shadowViews = {};
    ScanView* tail = nullptr;
    auto append = [&](ScanView* v) { setup::ChainShadowView(v, tail, s.shadowViews, r.a); };
    ScanView* x = r.at(s.viewsX);
    ScanView* y = r.at(s.viewsY);
    for (; x && x->type <= 3; x = r.at(x->next)) {
        if (!FindViewShadows(r, *x))
            continue;
        append(x);
        while (y) {
            ScanView* v = y;
            y = r.at(y->next);
            if (FindViewShadows(r, *v)) {
                append(v);
                break;
            }
        }
        // Once the Y list is used up, the X views still waiting are not searched: X1 to X3 with Y1
        // and Y2 give X1 Y1 X2 Y2.
        if (!y)
            x = nullptr;
        if (!x)
            break;
    }
    for (; y; y = r.at(y->next))
        if (FindViewShadows(r, *y))
            append(y);
    // The X list's views of Y types come last.
    for (x = r.at(s.viewsX); x && x->type <= 3;)
        x = r.at(x->next);
    for (; x; x = r.at(x->next))
        if (FindViewShadows(r, *x))
            append(x);
}

// Walks the view's entries once, opening a shadow at the first shadowed beam of a run and closing
// it at the next clear one. Near edges are set at once, while far edges wait for the clear beams
// that follow. Returns false if the view has no clear beam or the arena is full, and true even
// when no shadow was found.
bool TouchEngine9::FindViewShadows(Run& r, ScanView& v)
{
    State& s = r.s;
    const uint32_t* beams = r.Beams();
    const uint8_t* depth = r.Levels();
    const int step = s.pitch + s.extraStep;
    const int e = s.extraStep / 2;
    v.shadowCount = 0;
    v.firstShadow = v.lastShadow = {};
    v.marginStartA = v.marginEndA = v.marginStartB = v.marginEndB = 0;

    auto entry = [&](uint32_t at) { return r.Word(at); };
    auto shadowed = [&](uint16_t w) { return beams[w & 0x3FFF] >= kShadowed; };
    auto lost = [&](uint16_t w) { return beams[w & 0x3FFF] >= kLostShadowed; };
    auto d = [&](uint16_t w) { return int(depth[w & 0x3FFF]); };
    auto advance = [&](Pos& p, uint16_t w) {
        switch (w >> 14) {
        case 2: p.p1 += step; break;
        case 3: p.p2 += step; break;
        default: p.p1 += step; p.p2 += step; break;
        }
    };
    auto newShadow = [&]() -> Shadow* {
        // The shadows are later indexed as an array from firstShadow, so nothing else may be
        // carved from the low end during this walk.
        const uint32_t o = r.a.CarveLow(sizeof(Shadow));
        if (!o)
            return nullptr;
        auto* sh = reinterpret_cast<Shadow*>(r.a.base() + o);
        *sh = Shadow{};
        if (!v.firstShadow)
            v.firstShadow = Ref<Shadow>(o);
        v.lastShadow = Ref<Shadow>(o);
        ++v.shadowCount;
        return sh;
    };

    // Leading run.
    uint32_t at = v.firstEntry;
    Pos pos{v.start1 - e, v.start2 - e};
    const Pos first = pos;
    int learned = 0, notLearned = 0, runLength = 0;
    uint16_t w = entry(at);
    while (w != 0xFFFF && shadowed(w)) {
        (lost(w) ? notLearned : learned)++;
        ++runLength;
        advance(pos, w);
        at += 2;
        w = entry(at);
    }
    // With no clear beam there is no edge to measure from, so the view is left out of the chain.
    if (w == 0xFFFF)
        return false;

    Pending pd;
    int clearSinceRun = 0;
    if (runLength) {
        Shadow* sh = newShadow();
        if (!sh)
            return false;
        sh->nearA = int16_t(first.p1);
        sh->nearB = int16_t(first.p2);
        sh->farA = int16_t(pos.p1);
        sh->farB = int16_t(pos.p2);
        sh->beamCount = uint16_t(runLength);
        sh->firstEntry = v.firstEntry;
        // Weak when lost beams make up at least half of the run: two of four is weak, one of four
        // is not.
        sh->flags = uint8_t(v.startEdge | (learned <= notLearned ? shadowflag::kWeak : 0));
        const uint16_t last = entry(at - 2);
        // Here at stands on the first clear entry, so the run's last entry is 2 bytes back and the
        // one before it 4 back, if the view has that many; otherwise its bits count as 0.
        pd = {sh, d(last), last >> 14, at >= v.firstEntry + 4 ? entry(at - 4) >> 14 : 0, d(w)};
    } else if (v.startEdge & 0x40) {
        // The view starts inside the active area, so an empty shadow stands for the uncovered part
        // before it. The depth of 128 lets the clear beam push its far edge outward: clear depth
        // 40 gives c = 168, or 20 at a step of 64.
        Shadow* sh = newShadow();
        if (!sh)
            return false;
        sh->nearA = sh->farA = int16_t(pos.p1);
        sh->nearB = sh->farB = int16_t(pos.p2);
        sh->flags = uint8_t(v.startEdge | shadowflag::kWeak);
        sh->beamCount = 0;
        sh->firstEntry = v.firstEntry;
        pd = {sh, 128, 0, 0, d(w)};
    }
    clearSinceRun = 1;
    // Move past the first clear entry.
    uint16_t prev = w;
    advance(pos, w);
    at += 2;

    bool runOpen = false;
    Pos runNear{};
    uint32_t runFirst = 0;
    for (w = entry(at); w != 0xFFFF; at += 2, w = entry(at)) {
        if (shadowed(w)) {
            if (!runOpen) {
                int c;
                if (pd.sh && clearSinceRun == 1) {
                    // One clear beam between two shadows is shared: half its depth goes to the far
                    // edge of the earlier shadow, half to the near edge of this one.
                    FinishFar(pd, pd.lastDepth + pd.clearDepth / 2, true, step);
                    c = d(w) + d(prev) / 2;
                } else {
                    c = d(w) + d(prev);
                }
                runNear = pos;
                // Above 128 the shadow reaches back into the clear beam, so the edge retreats
                // along the previous entry's sides. Otherwise it starts within the current beam
                // and moves forward along that entry's sides. At step 64, c = 160 and c = 96 both
                // move it by 16.
                if (c > 128) {
                    const int dl = Delta(c, step);
                    const int bits = prev >> 14;
                    if (bits == 2) runNear.p1 -= dl;
                    else if (bits == 3) runNear.p2 -= dl;
                    else { runNear.p1 -= dl; runNear.p2 -= dl; }
                } else {
                    const int dl = Delta(c, step);
                    const int bits = w >> 14;
                    if (bits == 2) runNear.p1 += dl;
                    else if (bits == 3) runNear.p2 += dl;
                    else { runNear.p1 += dl; runNear.p2 += dl; }
                }
                runOpen = true;
                runFirst = at;
                runLength = 0;
                learned = notLearned = 0;
            }
            (lost(w) ? notLearned : learned)++;
            ++runLength;
        } else if (runOpen) {
            runOpen = false;
            Shadow* sh = newShadow();
            if (!sh)
                return false;
            sh->nearA = int16_t(runNear.p1);
            sh->nearB = int16_t(runNear.p2);
            // The position has not yet passed the clear entry, so it is the end of the run. This
            // is provisional until FinishFar corrects it.
            sh->farA = int16_t(pos.p1);
            sh->farB = int16_t(pos.p2);
            sh->beamCount = uint16_t(runLength);
            sh->firstEntry = runFirst;
            sh->flags = uint8_t(v.type | (learned <= notLearned ? shadowflag::kWeak : 0));
            pd = {sh, d(prev), prev >> 14, at >= v.firstEntry + 4 ? entry(at - 4) >> 14 : 0, d(w)};
            clearSinceRun = 1;
        } else {
            ++clearSinceRun;
            // At a second clear beam the first one belongs to this shadow alone, so its full depth
            // counts.
            if (pd.sh && clearSinceRun == 2)
                FinishFar(pd, pd.lastDepth + pd.clearDepth, false, step);
        }
        prev = w;
        advance(pos, w);
    }
    // The run reaches the view's last beam. There is no clear depth beyond it, so the far edge
    // stays at the view's end.
    if (runOpen) {
        Shadow* sh = newShadow();
        if (!sh)
            return false;
        sh->nearA = int16_t(runNear.p1);
        sh->nearB = int16_t(runNear.p2);
        sh->farA = int16_t(pos.p1);
        sh->farB = int16_t(pos.p2);
        sh->beamCount = uint16_t(runLength);
        sh->firstEntry = runFirst;
        sh->flags = uint8_t(v.endEdge | (learned <= notLearned ? shadowflag::kWeak : 0));
    } else if (v.endEdge & 0x80) {
        int l;
        if (pd.sh) {
            // The last clear beam lies between this shadow and the uncovered part after the view,
            // so both get half its depth. At a step of 64 a depth of 40 moves the near edge by 10
            // instead of 20.
            FinishFar(pd, pd.lastDepth + pd.clearDepth / 2, false, step);
            l = ((d(prev) / 2) * step) >> 7;
        } else {
            l = (d(prev) * step) >> 7;
        }
        Shadow* sh = newShadow();
        if (!sh)
            return false;
        sh->nearA = int16_t(pos.p1 - l);
        sh->nearB = int16_t(pos.p2 - l);
        sh->farA = int16_t(pos.p1);
        sh->farB = int16_t(pos.p2);
        sh->flags = uint8_t(v.endEdge | shadowflag::kWeak);
        sh->beamCount = 0;
        // Zero tells MarkShadowBeams that the shadow sits at the end of the view and has no
        // entries of its own.
        sh->firstEntry = 0;
    } else if (pd.sh) {
        FinishFar(pd, pd.lastDepth + pd.clearDepth, false, step);
    }

    // Widening, side A then side B, from the last shadow back.
    Shadow* sh = r.at(v.firstShadow);
    const int n = v.shadowCount;
    const int m = s.shadowWiden, W = s.minShadowWidth;
    for (int side = 0; side < 2; ++side) {
        auto nearOf = [&](Shadow& x) -> int16_t& { return side ? x.nearB : x.nearA; };
        auto farOf = [&](Shadow& x) -> int16_t& { return side ? x.farB : x.farA; };
        int z = 0x7FFF;
        for (int i = n - 1; i >= 0; --i) {
            Shadow& cur = sh[i];
            const int width = int16_t(farOf(cur) - nearOf(cur));
            // A narrow shadow is first brought up to W: for width 0, W = 4 and m = 32 the pad is
            // 34, which makes it 68 wide.
            int pad = width < W ? m + (W - width) / 2 : m;
            int g = 0x7FFF, from = -1;
            if (i > 0) {
                for (int j = i - 1; j >= 0; --j) {
                    if (farOf(sh[j]) < nearOf(cur)) {
                        // Each neighbour may take a quarter of the gap, so at least half stays
                        // open: a gap of 40 allows 10 on either side. Going backwards matters,
                        // because the earlier shadows are still unwidened when the gap is
                        // measured.
                        g = (nearOf(cur) - farOf(sh[j])) / 4;
                        from = j;
                        break;
                    }
                }
                pad = std::min({pad, g, z});
            } else {
                pad = std::min(pad, z);
            }
            nearOf(cur) = int16_t(nearOf(cur) - pad);
            farOf(cur) = int16_t(farOf(cur) + pad);
            if (cur.flags >= 0x40) {
                if (cur.flags & 0x80)
                    (side ? v.marginEndB : v.marginEndA) = int16_t(pad);
                else
                    (side ? v.marginStartB : v.marginStartA) = int16_t(pad);
            }
            if (from == i - 1 && from >= 0)
                z = g;
        }
    }
    DrawViewShadows(r, v);
    return true;
}

// Draws the strips of one view. Detail 2 covers types 1 and 4, higher levels take the others too,
// and level 4 adds the uncovered parts at view ends.
void DrawShadowStrips(DebugOverlay& ov, uint8_t detail, const ShadowStrip& tmpl, uint8_t type, const Shadow* sh,
                      int count, const ShadowBounds& bounds, bool outlineAtThree)
{
    if (detail < 2 || !count || !sh)
        return;
    if (detail == 2 && type != 1 && type != 4)
        return;
    if (type > 6)
        return;
    const bool xv = type <= 3;
    // Works on a copy, so drawing does not disturb the template that the view's strip refers to.
    ShadowStrip strip = tmpl;
    for (int i = 0; i < count; ++i) {
        const bool weak = sh[i].flags & shadowflag::kWeak;
        if (sh[i].beamCount) {
            FillShadowStrip(strip, xv, sh[i]);
            const uint32_t colour = detail == 2 ? (weak ? 0x9FFF0000u : 0x9F000000u) : (weak ? 0x1FFF0000u : 0x1F000000u);
            ov.AddStripFill(strip, colour);
            if (detail != 3 || outlineAtThree)
                ov.AddStripEdges(strip, colour);
        }
        if (detail == 4 && sh[i].flags >= 0x40) {
            Shadow part = sh[i];
            const bool slanted = type == 3 || type == 6;
            if (sh[i].flags & 0x40) {
                // Extends the part to the active bound. Slanted types have no such bound, so the
                // outer of their two near positions is used for both sides.
                const int16_t lo = slanted ? std::min(part.nearA, part.nearB) : (xv ? bounds.x0 : bounds.y0);
                part.nearA = part.nearB = lo;
            } else {
                const int16_t hi = slanted ? std::max(part.farA, part.farB) : (xv ? bounds.x1 : bounds.y1);
                part.farA = part.farB = hi;
            }
            FillShadowStrip(strip, xv, part);
            ov.AddStripFill(strip, 0x08FF0000u);
        }
    }
}

void TouchEngine9::DrawViewShadows(Run& r, ScanView& v)
{
    if (!r.ov)
        return;
    const State& s = r.s;
    DrawShadowStrips(*r.ov, r.detail(), v.tmpl, v.type, r.at(v.firstShadow), v.shadowCount,
                     ShadowBounds{s.activeX0, s.activeX1, s.activeY0, s.activeY1}, true);
}

// Marks the beams of used shadows, and up to three entries on either side, as quiet. Marking is
// repeatable, so beams shared by several shadows or views do no harm.
void TouchEngine9::MarkShadowBeams(Run& r)
{
    uint32_t* beams = r.Beams();
    auto mark = [&](uint16_t w) {
        uint32_t& b = beams[w & 0x3FFF];
        b = (b & ~0x00FF0000u) | beam::kQuiet;
    };
    for (ScanView* v = r.at(r.s.shadowViews); v; v = r.at(v->nextShadowView)) {
        Shadow* sh = r.at(v->firstShadow);
        for (int i = 0; i < v->shadowCount; ++i) {
            Shadow& x = sh[i];
            if (x.useCount > 0) {
                if (x.firstEntry) {
                    uint32_t at = x.firstEntry;
                    // Stops at the view's first entry, since the words before it belong to the
                    // record header. The forward loops stop at the closing 0xFFFF.
                    for (int k = 0; k < 3 && at > v->firstEntry; ++k) {
                        at -= 2;
                        mark(r.Word(at));
                    }
                    at = x.firstEntry;
                    for (int k = 0; k < x.beamCount && r.Word(at) != 0xFFFF; ++k, at += 2)
                        mark(r.Word(at));
                    for (int k = 0; k < 3 && r.Word(at) != 0xFFFF; ++k, at += 2)
                        mark(r.Word(at));
                } else {
                    // A shadow without entries at the end of the view marks the last three beams
                    // instead.
                    uint32_t at = v->lastEntry;
                    for (int k = 0; k < 3 && at >= v->firstEntry; ++k, at -= 2)
                        mark(r.Word(at));
                }
            }
        }
        // Done after the whole view is marked, because the loop above still needs the offsets.
        // From then on a zero no longer tells an end shadow from the others.
        for (int i = 0; i < v->shadowCount; ++i)
            sh[i].firstEntry = 0;
    }
}

} // namespace panel::engine::engine9
