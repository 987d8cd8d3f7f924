// Stage 3 of the type 1/2 engine: runs of blocked beams along each view
// become Shadows, then the views with shadows are chained per axis.
//
// All four finders run over one slot array per view: a sentinel, one slot
// per beam (per continuation group for views with half steps), a closing
// sentinel. Edges are placed between neighbouring slot positions, which for
// evenly spaced beams is exactly the step s of the view.
#include "TouchEngine1.h"
#include "TouchEngine1Stages.h"

#include <algorithm>
#include <cstdlib>

namespace panel::engine::engine1 {

using namespace beamstate;
using shadowflag::kStartEdge;
using shadowflag::kEndEdge;
// Turns the beam states and depths of one frame into Shadow records, view by view. FindShadows
// picks a finder for each view; FindWith lays the beams out as slots in scratch memory at the high
// end of the arena, and Run walks them and carves shadows at the low end. Find places the edges on
// the view's first side, then Finish widens them and derives the second side. Successful views are
// linked into the x or y chain, which is rebuilt for each frame.
constexpr uint8_t kWeakShadow = shadowflag::kWeak;

namespace {

// A private copy of one beam's data plus its position along the view. Find halves depths and marks
// them used, so working on copies keeps the shared depth table intact for other views.
struct Slot {
    uint32_t state;
    int32_t pos;
    uint32_t entry;  // pattern offset, 0: none
    uint8_t count;
    uint8_t depth;
    uint8_t used;    // depth already spent by a shadow end or a shallow shadow
    uint8_t reserved;
};

// d * k / 128 with the magnitude shifted and the sign of d kept.
int32_t Mul7(int32_t d, int32_t k)
{
    // Shifting the magnitude rounds towards zero for both signs: -7 * 64 gives -3, where shifting
    // the negative product would give -4. Views that run downwards thus round like the others.
    const int32_t m = (std::abs(d) * k) >> 7;
    return d < 0 ? -m : m;
}

enum class Finder { General, Type9, Type10, Encoded };

// State of one pass over one view. Find must succeed before Finish is called, as Finish works on
// the shadows collected in first and count.
struct Run {
    TouchEngine1State& st;
    ScanView& v;
    Slot* sl;
    int n;               // beam slots 1..n; 0 and n + 1 are sentinels
    Finder kind;
    int joinThreshold;   // -1: runs never join
    // Start of an array, not of a list: Finish indexes first[i], which relies on the view's
    // shadows lying back to back in the arena.
    Shadow* first = nullptr;
    int count = 0;

    int32_t P(int k) const { return sl[k].pos; }
    bool Blocked(int k) const { return sl[k].state >= kBlocked; }
    // Places the start of a shadow whose first blocked slot is k. sigma is the summed depth of two
    // neighbouring slots, and 128 means exactly at slot k. With slots at 100, 110, 120 and k at
    // 110, sigma 192 gives 105 and sigma 64 gives 115.
    int32_t StartAt(int k, int32_t sigma) const
    {
        return sigma > 128 ? P(k) - Mul7(P(k) - P(k - 1), sigma - 128) : P(k) + Mul7(P(k + 1) - P(k), 128 - sigma);
    }
    // Mirror image of StartAt around the clear slot u behind a run: more depth pushes the end
    // outwards. With u at 110 and a step of 10, sigma 192 gives 115 and sigma 64 gives 105.
    int32_t EndAt(int u, int32_t sigma) const
    {
        return sigma > 128 ? P(u) + Mul7(P(u + 1) - P(u), sigma - 128) : P(u) - Mul7(P(u) - P(u - 1), 128 - sigma);
    }
    // Depth for the shallow test: spent depths, the first beam and the
    // sentinel count 0.
    int32_t Fresh(int k) const { return (k <= 1 || sl[k].used) ? 0 : sl[k].depth; }

    // Null means the arena is full; callers give up the whole view then. No other low carving may
    // happen between two calls for one view, or the shadows would no longer be adjacent.
    Shadow* New(int32_t start1, int32_t end1, uint8_t flags, uint32_t blocked, uint32_t entry)
    {
        const uint32_t off = st.arena->CarveLow(sizeof(Shadow));
        if (!off)
            return nullptr;
        auto* s = reinterpret_cast<Shadow*>(st.arena->base() + off);
        if (!first)
            first = s;
        ++count;
        s->start1 = int16_t(start1);
        s->end1 = int16_t(end1);
        s->start2 = s->end2 = 0;
        s->useCount = 0;
        s->flags = flags;
        s->blockedCount = uint16_t(blocked);
        s->firstEntry = entry;
        s->reserved = 0;
        return s;
    }
    // nA counts blocked beams below kLost, nB those at or above it. A tie is weak: 2 against 2 is
    // weak, 3 against 2 is not. nonWeakCount later decides the view's place in its chain.
    void WeakRule(Shadow* s, uint32_t nA, uint32_t nB)
    {
        if (nA <= nB)
            s->flags |= kWeakShadow;
        else
            ++v.nonWeakCount;
    }

    bool Find();
    void Finish();
};

// One pass over the slots. pending is a shadow whose end is still provisional: it lies at the
// first clear slot and is settled by the slot after that. True means the view was evaluated, even
// if it holds no shadow; false means all beams were blocked or the arena ran out.
bool Run::Find()
{
    const bool shallow = kind != Finder::Encoded;
    const int32_t X = st.secondGrade;
    v.nonWeakCount = 0;

    uint32_t nA = 0, nB = 0;
    int u = 1;
    while (u <= n && Blocked(u)) {
        (sl[u].state >= kLost ? nB : nA) += sl[u].count;
        ++u;
    }
    if (u > n)
        return false;

    Shadow* pending = nullptr;
    // Beams blocked from the very first slot form a shadow that begins at the view's start. If the
    // first beam is clear but the start edge is open, a weak shadow with no blocked beams stands
    // for the unseen part beyond the edge.
    if (nA + nB) {
        pending = New(v.viewStart, P(u), v.startEdge, nA + nB, sl[1].entry);
        if (!pending)
            return false;
        WeakRule(pending, nA, nB);
    } else if (v.startEdge & kStartEdge) {
        pending = New(v.viewStart, P(u), uint8_t(v.startEdge | kWeakShadow), 0, sl[u].entry);
        if (!pending)
            return false;
    }

    bool runOpen = false, joined = false;
    int32_t runStart = 0;
    uint32_t runEntry = 0;
    nA = nB = 0;
    for (int e = u + 1; e <= n; ++e) {
        if (!runOpen && !pending) {
            // Pass over clear beams whose two predecessors have no depth:
            // no run opens there and the shallow test sums to 0.
            while (e <= n && !Blocked(e) && (sl[e - 1].depth | sl[e - 2].depth) == 0)
                ++e;
            if (e > n)
                break;
        }
        if (Blocked(e)) {
            if (!runOpen) {
                runOpen = true;
                nA = nB = 0;
                runEntry = sl[e].entry;
                // Exactly one clear slot separates two runs here. If it is deep enough and joining
                // is allowed, both runs become one shadow, and the clear slot counts as one
                // blocked beam.
                if (pending && joinThreshold >= 0 && sl[e - 1].depth >= joinThreshold) {
                    pending->blockedCount = uint16_t(pending->blockedCount + 1);
                    joined = true;
                } else if (pending) {
                    // Otherwise the two shadows share the clear slot: a depth of 60 adds 30 to the
                    // end of the first and 30 to the start of the second, so the same depth is not
                    // spent twice.
                    sl[e - 1].depth = uint8_t(sl[e - 1].depth / 2);
                    pending->end1 = int16_t(EndAt(e - 1, sl[e - 2].depth + sl[e - 1].depth));
                    sl[e - 1].used = sl[e - 2].used = 1;
                    runStart = StartAt(e, sl[e - 1].depth + sl[e].depth);
                    pending = nullptr;
                } else {
                    runStart = StartAt(e, sl[e - 1].depth + sl[e].depth);
                }
            }
            (sl[e].state >= kLost ? nB : nA) += sl[e].count;
            continue;
        }
        if (runOpen) {
            runOpen = false;
            if (joined) {
                joined = false;
                pending->blockedCount = uint16_t(pending->blockedCount + nA + nB);
                // Joining can turn a weak shadow into a non-weak one but never the reverse. The
                // count goes up only on that change, so a shadow is not counted twice.
                if ((pending->flags & kWeakShadow) && nB < nA) {
                    pending->flags &= uint8_t(~kWeakShadow);
                    ++v.nonWeakCount;
                }
                pending->end1 = int16_t(P(e));
            } else {
                // The end is provisional: P(e) is the first clear slot, and the next slot decides
                // how far the edge really reaches.
                pending = New(runStart, P(e), v.type, nA + nB, runEntry);
                if (!pending)
                    return false;
                WeakRule(pending, nA, nB);
            }
            continue;
        }
        // A second clear slot settles the end. Both depths are marked used so that the shallow
        // test cannot make another shadow from them.
        if (pending) {
            pending->end1 = int16_t(EndAt(e - 1, sl[e - 2].depth + sl[e - 1].depth));
            sl[e - 1].used = sl[e - 2].used = 1;
            pending = nullptr;
            continue;
        }
        if (!shallow)
            continue;
        // Finds dips in which no beam is blocked: two unspent neighbours together exceed the
        // threshold and the current slot is nearly clear again.
        const int32_t sigma = Fresh(e - 2) + Fresh(e - 1);
        if (sigma > X && sl[e].depth < 10) {
            const int32_t step = P(e) - P(e - 1);
            const int32_t end1 = P(e) - Mul7(step, 128 - sl[e - 1].depth);
            // With a step of 10, P(e) = 120 and depths 40 and 60, end1 = 120 - 5 = 115 and start1
            // = 115 - 7 = 108. From a sum of 128 on, the width stays at one full step.
            const int32_t start1 = sigma < 128 ? end1 - Mul7(step, sigma) : end1 - step;
            if (!New(start1, end1, v.type, 1, sl[e - 1].entry))
                return false;
            ++v.nonWeakCount;
            sl[e - 1].used = sl[e - 2].used = 1;
        }
    }

    const int32_t pEnd = P(n + 1);
    const int32_t step = pEnd - P(n);
    // With a single beam the slot before it is the opening sentinel, whose depth of 128 must not
    // count as a measurement.
    const auto endSigma = [&] { return (n >= 2 ? int32_t(sl[n - 1].depth) : 0) + sl[n].depth; };
    // The closing sentinel takes the place of a clear slot behind the last beam. A run still open
    // reaches up to it and takes over the end edge flag, if there is one.
    if (runOpen) {
        if (joined) {
            pending->blockedCount = uint16_t(pending->blockedCount + nA + nB);
            if ((pending->flags & kWeakShadow) && nB < nA) {
                pending->flags &= uint8_t(~kWeakShadow);
                ++v.nonWeakCount;
            }
            pending->end1 = int16_t(pEnd);
            pending->flags |= uint8_t(v.endEdge & kEndEdge);
        } else {
            Shadow* s = New(runStart, pEnd, v.endEdge, nA + nB, runEntry);
            if (!s)
                return false;
            WeakRule(s, nA, nB);
        }
    } else if (v.endEdge & kEndEdge) {
        if (pending && joinThreshold >= 0 && sl[n].depth < joinThreshold) {
            pending->flags |= kEndEdge;
            pending->blockedCount = uint16_t(pending->blockedCount + 1);
            pending->end1 = int16_t(pEnd);
        } else if (pending) {
            // The last depth is shared between the pending shadow and the weak edge shadow. At
            // depth 60 and a step of 10, the edge shadow starts (10 * 30) >> 7 = 2 before the end.
            sl[n].depth = uint8_t(sl[n].depth / 2);
            pending->end1 = int16_t(EndAt(n, sl[n - 1].depth + sl[n].depth));
            if (!New(pEnd - Mul7(step, sl[n].depth), pEnd, uint8_t(v.endEdge | kWeakShadow), 0, 0))
                return false;
        } else {
            int32_t h = sl[n].depth;
            const int32_t sigma = endSigma();
            if (shallow && sigma > X) {
                // With pEnd = 200, a step of 10, a sum of 100 and a last depth of 64, the shadow
                // runs from 200 - 7 - 10 = 183 to 190 + 2 = 192. The other half of the last depth
                // goes to the edge shadow below.
                const int32_t start1 = sigma < 128 ? pEnd - Mul7(step, sigma) - step : pEnd - 2 * step;
                const int32_t end1 = pEnd - step + Mul7(step, sl[n].depth / 2);
                if (!New(start1, end1, v.type, 1, sl[n].entry))
                    return false;
                ++v.nonWeakCount;
                h = sl[n].depth / 2;
            }
            if (!New(pEnd - Mul7(step, h), pEnd, uint8_t(v.endEdge | kWeakShadow), 0, 0))
                return false;
        }
    } else if (pending) {
        pending->end1 = int16_t(EndAt(n, sl[n - 1].depth + sl[n].depth));
    } else if (shallow) {
        const int32_t sigma = endSigma();
        if (sigma > X) {
            const int32_t start1 = sigma < 128 ? pEnd - Mul7(step, sigma) - step : pEnd - 2 * step;
            if (!New(start1, pEnd, v.endEdge, 1, sl[n].entry))
                return false;
            ++v.nonWeakCount;
        }
    }
    return true;
}

// Publishes the shadows in the view, widens them and fills in the second side. Types 9 and 10 only
// bring narrow shadows up to the limit; the others widen each shadow by up to the limit on both
// sides.
void Run::Finish()
{
    v.shadowCount = uint16_t(count);
    v.shadows = RefOf(st, first);
    v.lastShadow = first ? RefOf(st, first + (count - 1)) : Ref<Shadow>{};
    const bool mirrored = kind == Finder::Type9 || kind == Finder::Type10;
    if (!mirrored)
        v.startWidening = v.endWidening = 0;
    if (!first)
        return;
    const int32_t W = st.widenLimit;
    const int dir = kind == Finder::Type10 ? -1 : 1;
    // Gaps before any widening: gap[i] lies before shadow i.
    int32_t nextGap = 0x7FFF;
    // Walking backwards keeps the gaps unwidened: first[i - 1] is still untouched when before is
    // computed, and nextGap carries the value computed before the later shadow moved.
    for (int i = count - 1; i >= 0; --i) {
        Shadow& s = first[i];
        const bool hasBefore = i > 0;
        // A quarter of the gap is the most a shadow may take, so two neighbours use up at most
        // half of it. Shadows 100 to 110 and 130 to 140 with a limit of 8 each widen by 20 >> 2 =
        // 5, to 95 to 115 and 125 to 145. Without a neighbour, 0x7FFF leaves the choice to the
        // other limits.
        const int32_t before = hasBefore ? (dir * (s.start1 - first[i - 1].end1)) >> 2 : 0x7FFF;
        if (mirrored) {
            const int32_t width = std::abs(s.start1 - s.end1);
            if (width < W) {
                // Half of what is missing goes to each side: a limit of 20 and a width of 8 give 6
                // per side, if the gaps allow it.
                const int32_t w = int16_t(std::min({before, nextGap, (W - width) / 2}));
                s.start1 = int16_t(s.start1 - dir * w);
                s.end1 = int16_t(s.end1 + dir * w);
            }
        } else {
            const int32_t w = int16_t(std::min({W, before, nextGap}));
            s.start1 = int16_t(s.start1 - w);
            s.end1 = int16_t(s.end1 + w);
            // Keeps how far an edge shadow was widened. The comparisons act as flag tests only
            // while the edge bits rank above the type and weak bits, and kEndEdge above
            // kStartEdge.
            if (s.flags >= kStartEdge)
                (s.flags >= kEndEdge ? v.endWidening : v.startWidening) = int16_t(w);
        }
        nextGap = before;
    }
    const int32_t d = v.viewEnd - v.viewStart, sum = v.viewStart + v.viewEnd;
    for (int i = 0; i < count; ++i) {
        Shadow& s = first[i];
        // Ordinary views shift by a constant: from 0 to 40, a start at 100 lands at 140. In types
        // 9 and 10 the two sides run in opposite directions, so the sum is constant: with 0 and
        // 500, 100 lands at 400.
        s.start2 = int16_t(mirrored ? sum - s.start1 : s.start1 + d);
        s.end2 = int16_t(mirrored ? sum - s.end1 : s.end1 + d);
    }
}

// Builds the slots, runs the finder and releases the slots again. On failure the view is left with
// no shadows at all, so no partial result is seen.
bool FindWith(ScanView& v, TouchEngine1State& st, Finder kind)
{
    EngineArena& ar = *st.arena;
    v.shadows = v.lastShadow = {};
    v.shadowCount = v.nonWeakCount = 0;
    if (!v.firstEntry)
        return false;
    // Has to run before the states are copied into slots below.
    if (kind == Finder::Encoded)
        MarkShortGaps(v, st);
    // Entries are two bytes and lastEntry is inclusive: offsets 100 to 110 hold 6 entries. Two
    // more slots are added for the sentinels. Continuation groups need fewer slots than entries,
    // so this is an upper bound.
    const uint32_t entries = (v.lastEntry - v.firstEntry) / 2 + 1;
    const uint32_t mark = ar.high;
    const uint32_t off = ar.CarveHigh(uint32_t(sizeof(Slot)) * (entries + 2));
    if (!off)
        return false;
    Slot* sl = reinterpret_cast<Slot*>(ar.base() + off);
    const uint32_t* states = BeamStates(st);
    const uint8_t* depth = Depths(st);
    int n = 0;
    const int dir = kind == Finder::Type10 ? -1 : 1;
    // State 0 lets no run begin at the border, while depth 128 acts as a full beam when an edge is
    // placed. A shadow at an open start thus ends at P(1) plus its share: depth 64 and a step of
    // 10 give 5 beyond it.
    sl[0] = Slot{0, v.viewStart - dir * int32_t(v.s), 0, 0, 128, 0, 0};
    if (kind != Finder::Encoded) {
        // Locals: the slots' byte fields could otherwise alias the view and
        // the pattern pointer, reloaded for every beam.
        const int32_t step = dir * int32_t(v.s);
        const uint8_t* pattern = st.pattern;
        const uint32_t last = v.lastEntry;
        int32_t pos = v.viewStart;
        Slot* out = sl + 1;
        for (uint32_t e = v.firstEntry; e <= last; e += 2, pos += step, ++out) {
            const uint32_t beam = uint32_t(PatternWord(pattern + e)) & 0x3FFF;
            *out = Slot{states[beam], pos, e, 1, depth[beam], 0, 0};
        }
        n = int(out - sl) - 1;
        *out = Slot{0, pos, 0, 0, 128, 0, 0};
    } else {
        sl[0].pos = v.viewStart;
        // P tracks the step boundaries and nextPos the next slot. With s = 4, t = 3, o = 1 and a
        // start at 0, a plain entry lands at 0, its continuation group at 5 and the next plain
        // entry at 8.
        int32_t P = v.viewStart + v.o, nextPos = v.viewStart;
        bool prevPlain = false;
        uint32_t e = v.firstEntry;
        while (e <= v.lastEntry) {
            const uint16_t w = EntryAt(st, e);
            if ((w >> 14) != 1) {
                const uint32_t beam = w & 0x3FFF;
                // Two plain entries in a row have no group between them, so its width t is skipped
                // here and the new slot moves into the middle of it. In the example above the
                // second entry lands at 5 + 1 = 6.
                if (prevPlain) {
                    nextPos += int16_t(v.t) / 2;
                    P += v.t;
                }
                sl[++n] = Slot{states[beam], nextPos, e, 1, depth[beam], 0, 0};
                P += v.s;
                nextPos = P;
                prevPlain = true;
                e += 2;
                continue;
            }
            // A continuation group: one slot for all its entries.
            Slot g{0, nextPos, e, 0, 0, 0, 0};
            uint32_t sum = 0, measured = 0;
            bool haveState = false;
            for (; e <= v.lastEntry && (EntryAt(st, e) >> 14) == 1; e += 2) {
                const uint32_t beam = EntryAt(st, e) & 0x3FFF;
                const uint32_t s = states[beam];
                ++g.count;
                if (!(s & kMeasured))
                    continue;
                // The first measured beam sets the state, and any later blocked one replaces it,
                // so one blocked beam is enough to block the group. Unmeasured beams affect
                // neither the state nor the mean depth: 40 and 61 give 50.
                if (!haveState || s >= kBlocked)
                    g.state = s;
                haveState = true;
                sum += depth[beam];
                ++measured;
            }
            g.depth = uint8_t(measured ? sum / measured : 0);
            sl[++n] = g;
            P += v.t;
            nextPos = P;
            prevPlain = false;
        }
        sl[n + 1] = Slot{0, P + v.o, 0, 0, 128, 0, 0};
        // A single unmeasured slot between two blocked ones is taken as blocked, so that it does
        // not split a run. This changes the slot only, not the beam's state.
        for (int k = 2; k <= n; ++k)
            if (!(sl[k].state & kMeasured) && sl[k - 1].state >= kBlocked && sl[k + 1].state >= kBlocked)
                sl[k].state |= kBlocked;
    }

    const int32_t X = st.secondGrade;
    // Type 10 joins runs across shallower gaps than type 9: a threshold of 60 becomes 30. General
    // and encoded views never join.
    const int join = kind == Finder::Type10 ? X / 2 : kind == Finder::Type9 ? X : -1;
    Run run{st, v, sl, n, kind, join};
    const bool ok = n > 0 && run.Find();
    if (ok)
        run.Finish();
    else
        v.shadows = v.lastShadow = {}, v.shadowCount = v.nonWeakCount = 0;
    // Frees the slots, which are needed only during this call. The shadows at the low end stay.
    ar.high = mark;
    return ok;
}

// Inserts by falling nonWeakCount, ties behind earlier views. The first view linked stays at the
// head whatever its count: counts 2, 5, 3, 5 in linking order give the chain 2, 5, 5, 3.
void Link(TouchEngine1State& st, Ref<ScanView>& head, ScanView& v)
{
    const Ref<ScanView> self = RefOf(st, &v);
    ScanView* h = At(st, head);
    if (!h) {
        head = self;
        v.prevChain = v.nextChain = {};
        return;
    }
    ScanView* prev = h;
    ScanView* cur = At(st, h->nextChain);
    while (cur && cur->nonWeakCount >= v.nonWeakCount) {
        prev = cur;
        cur = At(st, cur->nextChain);
    }
    v.prevChain = RefOf(st, prev);
    v.nextChain = prev->nextChain;
    if (cur)
        cur->prevChain = self;
    prev->nextChain = self;
}

} // namespace

bool FindShadowsGeneral(ScanView& v, TouchEngine1State& st) { return FindWith(v, st, Finder::General); }
bool FindShadowsType9(ScanView& v, TouchEngine1State& st) { return FindWith(v, st, Finder::Type9); }
bool FindShadowsType10(ScanView& v, TouchEngine1State& st) { return FindWith(v, st, Finder::Type10); }
bool FindShadowsEncoded(ScanView& v, TouchEngine1State& st) { return FindWith(v, st, Finder::Encoded); }

// Walks the fixed lists built by ParseViews and rebuilds both chains from nothing. It needs this
// frame's beam states and depths, so UpdateBeams has to run first.
void FindShadows(TouchEngine1State& st)
{
    // Remembers where this frame's shadows begin in the low part of the arena.
    st.arena->engineWord[0] = st.arena->low;
    st.xChain = st.yChain = {};
    for (int list = 0; list < 2; ++list) {
        Ref<ScanView>& chain = list == 0 ? st.xChain : st.yChain;
        for (ScanView* v = At(st, list == 0 ? st.firstXView : st.firstYView); v; v = At(st, v->next)) {
            // Shadows of a view skipped this frame must not survive from the last.
            v->shadows = v->lastShadow = {};
            v->shadowCount = v->nonWeakCount = 0;
            // Group and level are both held in the top three bits, so a view of group 1
            // (0x20000000) is skipped while the device reports level 0. A skipped view is not
            // linked and keeps its empty shadow list.
            if (v->group > st.deviceLevel)
                continue;
            bool ok;
            // Flags take precedence over the type, since flagged views may hold continuation
            // groups that only the encoded finder turns into single slots. The finders for types 9
            // and 10 apply to the x list only.
            if (v->flags)
                ok = FindShadowsEncoded(*v, st);
            else if (list == 0 && v->type == 9)
                ok = FindShadowsType9(*v, st);
            else if (list == 0 && v->type >= 10)
                ok = FindShadowsType10(*v, st);
            else
                ok = FindShadowsGeneral(*v, st);
            if (ok)
                Link(st, chain, *v);
            else
                ClearQuietView(*v, st);
        }
    }
}

} // namespace panel::engine::engine1
