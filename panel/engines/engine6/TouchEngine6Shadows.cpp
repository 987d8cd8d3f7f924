// TouchEngine6 shadows: runs of shadowed beams of one view become Shadow
// records with edges placed between beams by the depths at the run's ends.
#include "TouchEngine6.h"

#include <algorithm>

namespace panel::engine::engine6 {

namespace {

struct Finder {
    State& s;
    View& v;
    // Both arrays are indexed by beam number, so an entry's index k goes through Entry(k).beam
    // before either is read.
    const uint32_t* words;
    const uint8_t* depths;
    int sign;  // side A direction: -1 in type 10, where side A positions fall

    ViewEntry Entry(uint32_t k) const { return ReadViewEntry(PatternAt(s, v.firstEntry + k * kViewEntrySize)); }
    uint32_t Word(uint32_t k) const { return words[Entry(k).beam]; }
    bool Shadowed(uint32_t k) const { return Word(k) >= kShadowed; }
    int32_t Depth(uint32_t k) const { return depths[Entry(k).beam]; }

    // The records of a view are later walked as an array, so nothing else may carve from the
    // arena's low end between two calls. Null means the arena is full.
    Shadow* Make() {
        const uint32_t off = s.arena().CarveLow(sizeof(Shadow));
        return off ? reinterpret_cast<Shadow*>(s.arena().base() + off) : nullptr;
    }
    // Moves a side-A coordinate "forward" along the view by n (mirrored in type 10).
    int16_t ForwardA(int16_t x, int32_t n) const { return int16_t(x + sign * n); }
};

// Moves both edges of each shadow outwards on one side of the view. It runs from the last shadow
// to the first, so each gap is measured against far edges that have not moved yet.
void Widen(State& s, View& v, Shadow* first, uint32_t count, bool sideA, int sign) {
    auto nearOf = [&](const Shadow& h) -> int16_t& { return sideA ? const_cast<Shadow&>(h).nearA : const_cast<Shadow&>(h).nearB; };
    auto farOf = [&](const Shadow& h) -> int16_t& { return sideA ? const_cast<Shadow&>(h).farA : const_cast<Shadow&>(h).farB; };
    const int sg = sideA ? sign : 1;
    // K caps the widening of a shadow by what its follower was allowed, so that both respect the
    // gap between them.
    int32_t K = 0x7FFF;
    for (uint32_t h = count; h-- > 0;) {
        Shadow& H = first[h];
        int32_t d = 0x7FFF;
        int32_t found = -1;
        // Looks back for the nearest shadow that ends before this one begins, passing over those
        // that overlap it on this side. A quarter of the gap is the limit: a gap of 20 lets each
        // neighbour take 5 and leaves at least 10 open.
        for (int32_t r = int32_t(h) - 1; r >= 0; --r) {
            const int32_t gap = sg * (nearOf(H) - farOf(first[r]));
            if (gap > 0) {
                d = gap >> 2;
                found = r;
                break;
            }
        }
        int32_t w = s.shadowWiden;
        const int32_t width = sg * (farOf(H) - nearOf(H));
        // A shadow that is too narrow gets half of the lack on each edge: at a minimum of 40, a
        // width of 30 adds 5 to w.
        if (width < s.minShadowWidth)
            w += (s.minShadowWidth - width) >> 1;
        w = int16_t(std::min({w, d, K}));
        nearOf(H) = int16_t(nearOf(H) - sg * w);
        farOf(H) = int16_t(farOf(H) + sg * w);
        // Records the widening really applied, after all limits, as the view's margin at that end.
        if (H.flags & 0x80)
            (sideA ? v.marginEndA : v.marginEndB) = int16_t(w);
        else if (H.flags & 0x40)
            (sideA ? v.marginStartA : v.marginStartB) = int16_t(w);
        // The limit passes on only if the gap is to the direct predecessor, which is the next
        // shadow handled.
        if (found >= 0 && found == int32_t(h) - 1)
            K = d;
    }
}

// Walks the view's entries once, building shadows from runs of shadowed ones, then widens and
// draws them. False means that every entry is shadowed or the arena ran out; a view without
// shadows still returns true.
bool Find(View& v, State& s, int sign) {
    EngineArena& arena = s.arena();
    Finder f{s, v, arena.at(s.beams), arena.at(s.frameLevels), sign};
    const uint32_t count = (v.lastEntry - v.firstEntry) / kViewEntrySize + 1;
    // Cleared before any early return, so a failed search leaves no last shadow and a count of 0.
    // The real values are set only once all records exist.
    v.lastShadow = {};
    v.shadowCount = 0;
    v.marginStartA = v.marginEndA = v.marginStartB = v.marginEndB = 0;

    uint32_t learned = 0, unlearned = 0;
    uint32_t U = 0;
    while (U < count && f.Shadowed(U)) {
        (f.Word(U) < 0xE0000000u ? learned : unlearned)++;
        ++U;
    }
    // With every beam shadowed there is no lit entry whose depth could place an edge.
    if (U == count)
        return false;
    v.firstShadow = Ref<Shadow>(arena.low);

    uint32_t made = 0;
    // A shadow stays open until the entry after its first lit one is known, because that lit entry
    // may have to be shared with the next run. E and F are the depths of the last shadowed entry L
    // and the first lit entry U.
    Shadow* open = nullptr;
    int32_t E = 0, F = 0;
    uint32_t L = 0;
    bool haveL = false;

    // A tie counts as weak, so a run needs more learned than unlearned beams to be strong.
    auto weakFlag = [&](uint32_t l, uint32_t u) { return uint8_t(l <= u ? kShadowWeak : 0); };
    auto close = [&](int32_t sum) {
        const ViewEntry u = f.Entry(U);
        // A sum of 128 leaves the far edge at the border of the run. Above that it moves on into
        // the lit entry: sum 192 with a step of 64 adds 64 * 64 / 128 = 32. Below, it draws back
        // into the last shadowed entry: sum 96 takes off 16.
        if (sum >= 128) {
            open->farA = f.ForwardA(open->farA, u.lowStepA * (sum - 128) / 128);
            open->farB = int16_t(open->farB + u.lowStepB * (sum - 128) / 128);
        } else {
            const ViewEntry l = f.Entry(L);
            open->farA = f.ForwardA(open->farA, -(l.highStepA * (128 - sum) / 128));
            open->farB = int16_t(open->farB - l.highStepB * (128 - sum) / 128);
        }
        open = nullptr;
    };

    const ViewEntry e0 = f.Entry(0);
    if (U > 0) {
        Shadow* sh = f.Make();
        if (!sh)
            return false;
        ++made;
        const ViewEntry l = f.Entry(U - 1);
        *sh = Shadow{e0.lowA, e0.lowB, l.highA, l.highB, 0,
                     uint8_t(v.startEdge | weakFlag(learned, unlearned)), uint16_t(U), v.firstEntry};
        open = sh;
        L = U - 1;
        haveL = true;
        E = f.Depth(L);
        F = f.Depth(U);
    } else if (v.startEdge & 0x40) {
        // The view starts lit but its start is open, so a shadow without beams is put at the first
        // entry's low edge.
        Shadow* sh = f.Make();
        if (!sh)
            return false;
        ++made;
        *sh = Shadow{e0.lowA, e0.lowB, e0.lowA, e0.lowB, 0, uint8_t(v.startEdge | kShadowWeak), 0, v.firstEntry};
        open = sh;
        // No shadowed entry exists here, so L is not set. 128 plus any depth keeps close() on the
        // branch that reads U alone.
        E = 128;
        F = f.Depth(0);
    }

    bool inRun = false;
    uint32_t runStart = 0;
    int16_t pendA = 0, pendB = 0;
    for (uint32_t N = U + 1; N < count; ++N) {
        const uint32_t P = N - 1;
        if (f.Shadowed(N)) {
            if (inRun) {
                (f.Word(N) < 0xE0000000u ? learned : unlearned)++;
                continue;
            }
            int32_t e;
            // Still open means that a single lit entry separates two runs. Its depth is split so
            // that both do not claim all of it: a depth of 100 gives 50 to the far edge behind and
            // 50 to the near edge ahead.
            if (open) {
                F /= 2;
                close(E + F);
                e = f.Depth(N) + F;
            } else {
                e = f.Depth(P) + f.Depth(N);
            }
            const ViewEntry n = f.Entry(N), p = f.Entry(P);
            // The near edge mirrors close(): a sum above 128 moves it back into the lit entry
            // before the run, a smaller one moves it forward into the run's first entry.
            if (e >= 128) {
                pendA = f.ForwardA(n.lowA, -(p.highStepA * (e - 128) / 128));
                pendB = int16_t(n.lowB - p.highStepB * (e - 128) / 128);
            } else {
                pendA = f.ForwardA(n.lowA, n.lowStepA * (128 - e) / 128);
                pendB = int16_t(n.lowB + n.lowStepB * (128 - e) / 128);
            }
            // The near edge waits in pendA and pendB, since the record is made only when the run's
            // end, and with it the far edge and the weak flag, is known.
            inRun = true;
            runStart = N;
            learned = unlearned = 0;
            (f.Word(N) < 0xE0000000u ? learned : unlearned)++;
        } else if (inRun) {
            Shadow* sh = f.Make();
            if (!sh)
                return false;
            ++made;
            const ViewEntry p = f.Entry(P);
            *sh = Shadow{pendA, pendB, p.highA, p.highB, 0, uint8_t(v.type | weakFlag(learned, unlearned)),
                         uint16_t(N - runStart), v.firstEntry + runStart * kViewEntrySize};
            inRun = false;
            open = sh;
            // The far edge is left at the border for now; these values let the next entry, or the
            // end of the view, place it.
            E = f.Depth(P);
            F = f.Depth(N);
            L = P;
            haveL = true;
            U = N;
        } else if (open) {
            // A second lit entry in a row: the first one belongs to this shadow alone, so its full
            // depth counts.
            close(E + F);
        }
    }

    const uint32_t last = count - 1;
    // The run reaches the end of the view. No lit entry follows, so the far edge stays at the last
    // entry's high edge.
    if (inRun) {
        Shadow* sh = f.Make();
        if (!sh)
            return false;
        ++made;
        const ViewEntry z = f.Entry(last);
        *sh = Shadow{pendA, pendB, z.highA, z.highB, 0, uint8_t(v.endEdge | weakFlag(learned, unlearned)),
                     uint16_t(count - runStart), v.firstEntry + runStart * kViewEntrySize};
    } else if (v.endEdge & 0x80) {
        // With a start-edge shadow still open (a one-entry view) there is no
        // shadowed entry to place the end-edge shadow at: it goes to the last
        // entry, as when nothing is open.
        const bool atL = open && haveL;
        int32_t depth;
        ViewEntry z;
        // close() clears open, which is why atL is taken beforehand. The last lit entry's depth is
        // again split, here between the open shadow and the end-edge one.
        if (open) {
            F /= 2;
            close(E + F);
        }
        if (atL) {
            z = f.Entry(L);
            depth = F;
        } else {
            z = f.Entry(last);
            depth = f.Depth(last);
        }
        // This shadow has no beams. Its near edge lies before the high edge by the depth's share
        // of the step: depth 64 with a step of 32 gives 16.
        Shadow* sh = f.Make();
        if (!sh)
            return false;
        ++made;
        *sh = Shadow{f.ForwardA(z.highA, -(z.highStepA * depth / 128)), int16_t(z.highB - z.highStepB * depth / 128),
                     z.highA, z.highB, 0, uint8_t(v.endEdge | kShadowWeak), 0, 0};
    } else if (open) {
        close(E + F);
    }

    v.shadowCount = uint16_t(made);
    if (made) {
        v.lastShadow = Ref<Shadow>(v.firstShadow.off + (made - 1) * uint32_t(sizeof(Shadow)));
        Shadow* first = arena.at(v.firstShadow);
        // The sides are widened separately, as the gaps between shadows can differ from one side
        // to the other.
        Widen(s, v, first, made, true, sign);
        Widen(s, v, first, made, false, sign);
    } else {
        v.firstShadow = {};
    }
    DrawShadows(v, s, s.overlay);
    return true;
}

} // namespace

bool FindShadows(View& view, State& s) { return Find(view, s, 1); }
bool FindShadowsType10(View& view, State& s) { return Find(view, s, -1); }

void DrawShadows(View& v, State& s, DebugOverlay* overlay) {
    if (!overlay || !v.lastShadow)
        return;
    const uint8_t level = overlay->detail;
    if (level < 2 || v.type == 7)
        return;
    if (level == 2 && v.type != 1 && v.type != 4)
        return;
    EngineArena& arena = s.arena();
    // The copy is reused for all shadows; each pass overwrites the same four coordinates.
    ShadowStrip t = v.tmpl;
    for (const Shadow* h = arena.at(v.firstShadow); h <= arena.at(v.lastShadow); ++h) {
        if (level == 4 && (h->flags & 0xC0) && v.type <= 6) {
            // The open end's extension: from the active bound (or, in views
            // of types 3 and 6, the shadow's own outer coordinate) to the
            // shadow's far or near edge.
            const bool x = v.type <= 3;
            const bool own = v.type == 3 || v.type == 6;
            ShadowStrip e = v.tmpl;
            int16_t nA = h->nearA, nB = h->nearB, fA = h->farA, fB = h->farB;
            if (h->flags & 0x40)
                nA = nB = own ? std::min(h->nearA, h->nearB) : (x ? s.activeX0 : s.activeY0);
            else
                fA = fB = own ? std::max(h->farA, h->farB) : (x ? s.activeX1 : s.activeY1);
            if (x) {
                e.e1End.x = nA, e.e1Start.x = nB, e.e2Start.x = fA, e.e2End.x = fB;
            } else {
                e.e1End.y = nA, e.e1Start.y = nB, e.e2Start.y = fA, e.e2End.y = fB;
            }
            overlay->AddStripFill(e, 0x08FF0000u);
        }
        if (level == 4 && (h->flags & 0xC0) && v.type == 10) {
            // Side A runs along x = ax from the corner (ax, by) away from
            // it, side B along y = by.
            const int ax = v.tmpl.e1End.x, by = v.tmpl.e1Start.y;
            if (h->flags & 0x40)  // start: the corner to the near edge
                overlay->AddTriangle(ax, by, ax, h->nearA, h->nearB, by, 0x08FF0000u);
            const int64_t rise = int64_t(by) - h->farA;
            if ((h->flags & 0x80) && rise != 0) {
                // End: the far edge to its parallel through side A's far end.
                const int64_t far = s.beamY0;
                ShadowStrip e = v.tmpl;
                e.e1End = {int16_t(ax), h->farA};
                e.e1Start = {h->farB, int16_t(by)};
                e.e2Start = {int16_t(ax), int16_t(far)};
                // Similar triangles: the far edge and its parallel cut y = by in proportion to
                // their rises. With ax = 0, by = 1000, farA = 600, farB = 200 and far = 0, x is
                // 200 * 1000 / 400 = 500. A small rise can push x out of the 16-bit range, hence
                // the clamp.
                const int64_t x = ax + (int64_t(h->farB) - ax) * (by - far) / rise;
                e.e2End = {int16_t(std::clamp<int64_t>(x, INT16_MIN, INT16_MAX)), int16_t(by)};
                overlay->AddStripFill(e, 0x08FF0000u);
            }
        }
        // Edge shadows made without beams have no strip of their own, just the extension above.
        if (h->beamCount == 0)
            continue;
        if (v.type <= 3) {
            t.e1End.x = h->nearA;
            t.e1Start.x = h->nearB;
            t.e2Start.x = h->farA;
            t.e2End.x = h->farB;
        } else if (v.type <= 6) {
            t.e1End.y = h->nearA;
            t.e1Start.y = h->nearB;
            t.e2Start.y = h->farA;
            t.e2End.y = h->farB;
        } else {
            t.e1End.y = h->nearA;
            t.e1Start.x = h->nearB;
            t.e2Start.y = h->farA;
            t.e2End.x = h->farB;
        }
        const bool weak = h->flags & kShadowWeak;
        const uint32_t colour = level == 2 ? (weak ? 0x9FFF0000u : 0x9F000000u) : (weak ? 0x1FFF0000u : 0x1F000000u);
        overlay->AddStripFill(t, colour);
    }
}

} // namespace panel::engine::engine6
