// Stage 3, first half: shadows of every view that takes part in the frame,
// with their edges placed between beams by the depths around them, and the
// chain of views for the candidate search.
#include "TouchEngine7.h"

#include "ScanSetup.h"

#include <algorithm>

namespace panel::engine::engine7 {

namespace {

constexpr uint32_t kShadowed = beam::kBlocked | beam::kDeep;

// Reads one view's entries through to the beam tables. An entry is a 16-bit word whose low 14 bits
// hold the beam index, so k counts entries of the view, not beams of the frame.
struct Cursor {
    State& s;
    const ScanView& v;
    uint32_t count;
    uint32_t beamAt(uint32_t k) const { return s.Word(v.entries + 2 * k) & 0x3FFFu; }
    uint32_t word(uint32_t k) const { return s.Beams()[beamAt(k)]; }
    bool shadowed(uint32_t k) const { return (word(k) & kShadowed) == kShadowed; }
    bool dark(uint32_t k) const { return word(k) >= 0xE0000000u; }
    int32_t d(uint32_t k) const { return s.Levels()[beamAt(k)]; }
};

// Shift of a position by the part of a pitch a depth sum leaves uncovered.
int32_t Part(int32_t amount, int32_t a) { return (amount * a) >> 7; }

Shadow* NewShadow(EngineArena& a)
{
    const uint32_t off = a.CarveLow(sizeof(Shadow));
    if (!off)
        return nullptr;
    auto* sh = reinterpret_cast<Shadow*>(a.base() + off);
    *sh = Shadow{};
    return sh;
}

// The second end follows the first; in the mirrored views (types 9, 10)
// it mirrors it about the sum of the two starts.
void SetB(const ScanView& v, Shadow& sh)
{
    // With starts 100 and 900 the sum is 1000, so ends at 300 and 340 land at 700 and 660, running
    // the opposite way. In the other views, starts 100 and 140 simply shift both ends by 40.
    if (v.type == 9 || v.type == 10) {
        const int16_t sum = int16_t(v.start1 + v.start2);
        sh.nearB = int16_t(sum - sh.nearA);
        sh.farB = int16_t(sum - sh.farA);
        return;
    }
    const int16_t shift = int16_t(v.start2 - v.start1);
    sh.nearB = int16_t(sh.nearA + shift);
    sh.farB = int16_t(sh.farA + shift);
}

// Widening from the last shadow back: each by the margin (more for narrow
// ones), limited by a quarter of the gap to each neighbour.
void Widen(State& s, ScanView& v, Shadow* first, uint32_t n, int32_t m, bool narrowRule)
{
    // R is a quarter of the gap to the following shadow, q of the gap to the preceding one; 0x7FFF
    // stands for no neighbour. Working from the back, q reads two ends that are still unwidened. A
    // gap of 40 lets each side grow by at most 10, so 20 stay clear.
    int32_t R = 0x7FFF;
    for (uint32_t i = n; i-- > 0;) {
        Shadow& sh = first[i];
        const bool hasQ = i > 0;
        const int32_t q = hasQ ? (int32_t(sh.nearA) - first[i - 1].farA) >> 2 : 0x7FFF;
        int32_t amount = m;
        const int32_t width = sh.farA - sh.nearA;
        // Width 6 against a minimum of 10 with margin 3 gives 3 + 2 = 5 on each side, so 16 in
        // all, the same as a shadow of exactly 10 would reach. The limits below can still cut
        // this.
        if (narrowRule && width < s.minShadowWidth)
            amount = m + (s.minShadowWidth - width) / 2;
        amount = std::min(amount, R);
        if (hasQ)
            amount = std::min(amount, q);
        sh.nearA = int16_t(sh.nearA - amount);
        sh.farA = int16_t(sh.farA + amount);
        if (sh.flags & shadowflag::kOpenStart)
            v.marginStartA = int16_t(amount);
        if (sh.flags & shadowflag::kOpenEnd)
            v.marginEndA = int16_t(amount);
        SetB(v, sh);
        R = q;
    }
}

// The shadows one search makes: consecutive at the arena's low end from
// the view's firstShadow on.
struct ShadowSink {
    EngineArena& a;
    ScanView& v;
    Shadow* first = nullptr;
    uint32_t n = 0;
    bool full = false;

    // Takes the arena's low mark as the place of the first shadow before any is carved. Nothing
    // else may carve from the low end until Finish, which finds the last shadow by counting
    // records from here.
    ShadowSink(EngineArena& arena, ScanView& view) : a(arena), v(view) { v.firstShadow = Ref<Shadow>(a.low); }
    Shadow* Add(int32_t nearA, int32_t farA, uint8_t flags, uint16_t beams, PatternOff entry)
    {
        Shadow* sh = NewShadow(a);
        if (!sh) {
            full = true;
            return nullptr;
        }
        if (!first)
            first = sh;
        sh->nearA = int16_t(nearA);
        sh->farA = int16_t(farA);
        sh->flags = flags;
        sh->beamCount = beams;
        sh->firstEntry = entry;
        SetB(v, *sh);
        ++n;
        return sh;
    }
    void Finish()
    {
        // The searches skip this call when the arena runs out, so the view's count then stays
        // zero. With no shadows, firstShadow is cleared because the constructor had pointed it at
        // free memory.
        v.shadowCount = uint16_t(n);
        v.lastShadow = n ? Ref<Shadow>(v.firstShadow.off + uint32_t(sizeof(Shadow)) * (n - 1)) : Ref<Shadow>{};
        if (!n)
            v.firstShadow = {};
    }
};

// Weak means that at least half the beams are dark: 2 of 4 is weak, 2 of 5 is not.
bool WeakRun(uint32_t beams, uint32_t dark) { return (beams - dark) <= dark; }

} // namespace

// Passes over the entries once, with at most one shadow open at a time. A shadow is added when its
// run ends, but its far end is final only when the next entry shows whether the clear beam after
// the run is shared with another run. Returns false without entries, with every beam shadowed, or
// with the arena full; a view without shadows still returns true.
bool FindShadowsGeneral(State& s, ScanView& v)
{
    EngineArena& a = s.arena();
    if (!v.entries || !v.lastEntry)
        return false;
    Cursor c{s, v, (v.lastEntry - v.entries) / 2 + 1};
    const int32_t step = v.step;
    auto pos = [&](uint32_t k) { return int32_t(v.start1) + int32_t(k) * step; };
    v.shadowCount = 0;
    v.firstShadow = v.lastShadow = {};

    uint32_t e = 0, lead = 0, leadDark = 0;
    while (e < c.count && c.shadowed(e)) {
        leadDark += c.dark(e);
        ++lead;
        ++e;
    }
    if (e == c.count)
        return false;
    ShadowSink sink(a, v);
    auto add = [&](int32_t nearA, int32_t farA, uint8_t flags, uint16_t beams, PatternOff entry) {
        return sink.Add(nearA, farA, flags, beams, entry);
    };
    Shadow* open = nullptr;
    int32_t t = 0, u = 0;
    // A sum of 128 leaves the end at the first clear beam's position, and each 128 more or less is
    // worth one pitch. At pitch 40, depths 100 and 60 sum to 160 and push the end out by 32 * 40 /
    // 128 = 10; a sum of 96 pulls it in by 10.
    auto closeWith = [&](int32_t vsum) {
        if (vsum > 128)
            open->farA = int16_t(open->farA + Part(vsum - 128, step));
        else
            open->farA = int16_t(open->farA - Part(128 - vsum, step));
        SetB(v, *open);
        open = nullptr;
    };
    if (lead) {
        const bool weak = WeakRun(lead, leadDark);
        open = add(v.start1, pos(e), uint8_t(v.startEdge | (weak ? shadowflag::kWeak : 0)), uint16_t(lead),
                   v.entries);
        t = c.d(e);
        u = c.d(e - 1);
    } else if (v.startEdge & shadowflag::kOpenStart) {
        // This shadow has no beams and no width yet. The 128 in u is neutral, so the end moves out
        // by the first beam's depth alone: 64 at pitch 40 gives 20, or half that if a run starts
        // at the next entry.
        open = add(v.start1, pos(e), uint8_t(v.startEdge | shadowflag::kWeak), 0, v.entries + 2 * e);
        t = c.d(e);
        u = 128;
    }
    if ((lead || (v.startEdge & shadowflag::kOpenStart)) && !open)
        return false;  // the arena ran out

    bool inRun = false;
    uint32_t runStart = 0, runCount = 0, runDark = 0;
    int32_t runEdge = 0;
    uint32_t sinceOpen = 1;  // unshadowed entries after the open shadow's end
    for (uint32_t k = e + 1; k < c.count; ++k) {
        if (c.shadowed(k)) {
            if (!inRun) {
                inRun = true;
                runStart = k;
                runCount = runDark = 0;
                int32_t w;
                // A shadow still open here means that the previous entry is the only clear one
                // between two runs. Its depth is split so that it isn't used twice: from 80, the
                // old end and the new start each count 40.
                if (open) {
                    const int32_t h = t / 2;
                    closeWith(u + h);
                    w = c.d(k) + h;
                } else {
                    w = c.d(k - 1) + c.d(k);
                }
                // A start moves the opposite way from an end: at pitch 40, a sum of 160 puts it 10
                // before pos(k), and 96 puts it 10 after.
                runEdge = w > 128 ? pos(k) - Part(w - 128, step) : pos(k) + Part(128 - w, step);
            }
            ++runCount;
            runDark += c.dark(k);
        } else if (inRun) {
            inRun = false;
            const bool weak = WeakRun(runCount, runDark);
            open = add(runEdge, pos(k), uint8_t(v.type | (weak ? shadowflag::kWeak : 0)), uint16_t(runCount),
                       v.entries + 2 * runStart);
            if (!open)
                return false;
            u = c.d(k - 1);
            t = c.d(k);
            sinceOpen = 1;
        } else if (open) {
            // A second clear entry settles that no run follows at once, so the first clear beam
            // counts in full. The depth at k is left for a run that may start next.
            if (++sinceOpen == 2)
                closeWith(u + t);
        }
    }
    const int32_t P = pos(c.count);
    if (inRun) {
        const bool weak = WeakRun(runCount, runDark);
        if (!add(runEdge, P, uint8_t(v.endEdge | (weak ? shadowflag::kWeak : 0)), uint16_t(runCount),
                 v.entries + 2 * runStart))
            return false;
    } else if (v.endEdge & shadowflag::kOpenEnd) {
        // Without a shadowed beam at the open end, the last beam's depth gives the width: 64 at
        // pitch 40 makes it 20. If a shadow is still open, that beam is also its first clear one,
        // so each takes half.
        int32_t hh;
        if (open) {
            closeWith(u + t / 2);
            hh = t / 2;
        } else {
            hh = c.d(c.count - 1);
        }
        if (!add(P - Part(hh, step), P, uint8_t(v.endEdge | shadowflag::kWeak), 0, 0))
            return false;
    } else if (open) {
        closeWith(u + t);
    }
    sink.Finish();
    Shadow* first = sink.first;
    const uint32_t n = sink.n;
    v.marginStartA = v.marginEndA = 0;
    if (n)
        Widen(s, v, first, n, s.shadowMargin, true);
    v.marginStartB = v.marginStartA;
    v.marginEndB = v.marginEndA;
    if (s.overlay)
        engine9::DrawShadowStrips(*s.overlay, s.detail(), v.tmpl, v.type, first, int(n),
                                  engine9::ShadowBounds{s.activeX0, s.activeX1, s.activeY0, s.activeY1}, false);
    return true;
}

// Unlike the general search, this one can join two runs across a partly covered beam, and can make
// a one-beam shadow out of beams that are not shadowed themselves. In type 10 nearA is the larger
// number of the two. The view's margins stay zero, as the widening at the end doesn't record them.
bool FindShadowsMirrored(State& s, ScanView& v)
{
    EngineArena& a = s.arena();
    if (!v.entries || !v.lastEntry)
        return false;
    Cursor c{s, v, (v.lastEntry - v.entries) / 2 + 1};
    // Type 10 runs down: positions, edge offsets and widening turn round,
    // and its gaps are bridged at half the threshold.
    const int dir = v.type == 10 ? -1 : 1;
    const int32_t step = v.step;
    const int G = s.blockThreshold, bridge = v.type == 10 ? G / 2 : G;
    auto pos = [&](uint32_t k) { return int32_t(v.start1) + dir * int32_t(k) * step; };
    auto part = [&](int32_t amount) { return dir * Part(amount, step); };
    v.shadowCount = 0;
    v.firstShadow = v.lastShadow = {};
    v.marginStartA = v.marginEndA = v.marginStartB = v.marginEndB = 0;

    uint32_t e = 0, lead = 0, leadDark = 0;
    while (e < c.count && c.shadowed(e)) {
        leadDark += c.dark(e);
        ++lead;
        ++e;
    }
    if (e == c.count)
        return false;
    ShadowSink sink(a, v);
    auto add = [&](int32_t nearA, int32_t farA, uint8_t flags, uint16_t beams, PatternOff entry) {
        return sink.Add(nearA, farA, flags, beams, entry);
    };
    const auto weakRun = WeakRun;
    Shadow* open = nullptr;
    // Sums stored in these wrap at 256, so 200 + 100 counts as 44 and pulls an end in. The sums
    // passed to edgeAt for a run's start are full integers.
    uint8_t cur = 0, prev = 0;  // byte registers
    // Places the open shadow's end by a depth sum and closes it.
    auto placeEnd = [&](uint8_t sum) {
        if (sum > 128)
            open->farA = int16_t(open->farA + part(sum - 128));
        else
            open->farA = int16_t(open->farA - part(128 - sum));
        open = nullptr;
    };
    auto edgeAt = [&](uint32_t k, int32_t w) {
        return w > 128 ? pos(k) - part(w - 128) : pos(k) + part(128 - w);
    };
    if (lead) {
        open = add(v.start1, pos(e), uint8_t(v.startEdge | (weakRun(lead, leadDark) ? shadowflag::kWeak : 0)),
                   uint16_t(lead), v.entries);
        cur = uint8_t(c.d(e));
        prev = uint8_t(c.d(e - 1));
    } else if (v.startEdge & shadowflag::kOpenStart) {
        open = add(v.start1, pos(e), v.startEdge, 0, v.entries + 2 * e);
        cur = uint8_t(c.d(e));
        prev = 128;
    } else {
        cur = uint8_t(c.d(e));
        prev = 0;
    }
    if (sink.full)
        return false;

    bool inRun = false;
    uint32_t runStart = 0, runCount = 0, runDark = 0;
    int32_t runEdge = 0;
    // Adds a bridged run to the shadow that is still open. The run can clear the weak flag but
    // doesn't set it, so one solid run makes the whole shadow solid.
    auto takeRun = [&](Shadow* sh) {
        sh->beamCount = uint16_t(sh->beamCount + runCount);
        if (runCount - runDark > runDark)
            sh->flags = uint8_t(sh->flags & ~shadowflag::kWeak);
    };
    for (uint32_t k = e + 1; k < c.count; ++k) {
        if (c.shadowed(k)) {
            if (!inRun) {
                inRun = true;
                runStart = k;
                runCount = runDark = 0;
                if (open) {
                    // One clear beam lies between the open shadow and this run. From depth bridge
                    // on it counts as covered: the shadow stays open, takes that beam in, and gets
                    // the run's beams when the run ends. With a threshold of 60, depth 40 joins
                    // the runs in type 10 but separates them in type 9.
                    if (cur >= bridge) {
                        ++open->beamCount;
                    } else {
                        const uint8_t h = uint8_t(cur / 2);
                        prev = uint8_t(prev + h);
                        placeEnd(prev);
                        runEdge = edgeAt(k, c.d(k) + h);
                    }
                } else {
                    runEdge = edgeAt(k, c.d(k - 1) + c.d(k));
                }
            }
            ++runCount;
            runDark += c.dark(k);
        } else if (inRun) {
            inRun = false;
            if (open) {
                takeRun(open);
            } else {
                open = add(runEdge, pos(k), uint8_t(v.type | (weakRun(runCount, runDark) ? shadowflag::kWeak : 0)),
                           uint16_t(runCount), v.entries + 2 * runStart);
                if (!open)
                    return false;
            }
            open->farA = int16_t(pos(k));
            prev = uint8_t(c.d(k - 1));
            cur = uint8_t(c.d(k));
        } else {
            prev = uint8_t(prev + cur);
            if (open) {
                placeEnd(prev);
                // These depths are spent on the end just placed. The depth at k isn't kept either,
                // so it can't feed the one-beam test at a later entry.
                prev = cur = 0;
            } else if (prev > G && c.d(k) < 10) {
                // Neither of the last two beams is shadowed, but their depths together pass the
                // threshold and the beam at k is nearly uncovered. In type 9 at pitch 40, depths
                // 32 and 64 put the end 20 before pos(k) and make the width 96 * 40 / 128 = 30.
                // The width is at most one pitch.
                const int32_t farA = pos(k) - part(128 - cur);
                const int32_t width = prev < 128 ? Part(prev, step) : step;
                if (!add(farA - dir * width, farA, v.type, 1, v.entries + 2 * (k - 1)))
                    return false;
                prev = 0;
                cur = uint8_t(c.d(k));
            } else {
                prev = cur;
                cur = uint8_t(c.d(k));
            }
        }
    }
    const int32_t P = pos(c.count);
    const PatternOff lastEntry = v.entries + 2 * (c.count - 1);
    auto oneBeamToEnd = [&](uint8_t sum) {
        // No further beam can show where this shadow ends, so it runs to P and gets one pitch on
        // top of the summed width: a sum of 64 at pitch 40 starts it 60 from the view's end.
        const int32_t width = sum < 128 ? Part(sum, step) : step;
        return add(P - dir * (width + step), P, v.endEdge, 1, lastEntry) != nullptr;
    };
    if (inRun) {
        if (open) {
            takeRun(open);
            open->flags = uint8_t(open->flags | v.endEdge);
            open->farA = int16_t(P);
        } else if (!add(runEdge, P, uint8_t(v.endEdge | (weakRun(runCount, runDark) ? shadowflag::kWeak : 0)),
                        uint16_t(runCount), v.entries + 2 * runStart)) {
            return false;
        }
    } else if (v.endEdge & shadowflag::kOpenEnd) {
        if (open && cur < bridge) {
            open->flags = uint8_t(open->flags | shadowflag::kOpenEnd);
            ++open->beamCount;
            open->farA = int16_t(P);
        } else if (open) {
            placeEnd(uint8_t(prev + cur / 2));
            if (!add(P - part(cur / 2), P, v.endEdge, 0, 0))
                return false;
        } else {
            prev = uint8_t(prev + cur);
            if (prev > G) {
                if (!oneBeamToEnd(prev))
                    return false;
            } else if (!add(P - part(c.d(c.count - 1)), P, uint8_t(v.endEdge & ~shadowflag::kWeak), 0, 0)) {
                return false;
            }
        }
    } else if (open) {
        placeEnd(uint8_t(prev + cur));
    } else if (uint8_t(prev + cur) > G) {
        if (!oneBeamToEnd(uint8_t(prev + cur)))
            return false;
    }
    sink.Finish();
    Shadow* first = sink.first;
    const uint32_t n = sink.n;
    // Only shadows narrower than the margin widen, to it.
    const int32_t m = s.shadowMargin;
    int32_t R = 0x7FFF;
    for (uint32_t i = n; i-- > 0;) {
        Shadow& sh = first[i];
        const int32_t q = i > 0 ? (dir * (int32_t(sh.nearA) - first[i - 1].farA)) >> 2 : 0x7FFF;
        const int32_t width = dir * (sh.farA - sh.nearA);
        if (width < m) {
            int32_t amount = std::min((m - width) / 2, R);
            if (i > 0)
                amount = std::min(amount, q);
            sh.nearA = int16_t(sh.nearA - dir * amount);
            sh.farA = int16_t(sh.farA + dir * amount);
        }
        R = q;
    }
    // Ends were moved without SetB during the pass, so the B ends are derived here from the final
    // A ends.
    for (uint32_t i = 0; i < n; ++i)
        SetB(v, first[i]);
    return true;
}

namespace {

// One position of a half-step view: a beam, or a run of extra beams.
struct PositionCell {
    uint32_t status;
    int16_t position;
    uint8_t beamCount;
    uint8_t depth;
    PatternOff entry;
};
static_assert(sizeof(PositionCell) == 12);

} // namespace

// The cells of this view are not evenly spaced, so the entries first become a temporary array of
// cells with positions of their own, and the search then runs over cells. The array lies at the
// arena's high end while shadows grow at the low end, and each return after a successful carve
// gives it back.
bool FindShadowsHalfStep(State& s, ScanView& v)
{
    EngineArena& a = s.arena();
    v.shadowCount = 0;
    v.firstShadow = v.lastShadow = {};
    v.marginStartA = v.marginEndA = v.marginStartB = v.marginEndB = 0;
    if (!v.entries || !v.lastEntry || !v.positions)
        return false;
    const uint32_t savedHigh = a.high;
    // Two more than the positions, for a sentinel cell before the first and one after the last.
    const uint32_t total = v.positions + 2u;
    const uint32_t off = a.CarveHigh(total * uint32_t(sizeof(PositionCell)));
    if (!off)
        return false;
    PositionCell* cell = reinterpret_cast<PositionCell*>(a.base() + off);
    const uint32_t* beams = s.Beams();
    const uint8_t* depth = s.Levels();
    // Depth 128 is neutral in the sums, so an open start without shadowed beams gets its end from
    // the first real cell alone.
    cell[0] = PositionCell{0, v.start1, 0, 128, 0};
    uint32_t n = 1;
    int32_t P = v.start1 + v.stepOffset;
    bool prevGroup = false;
    for (PatternOff e = v.entries; e <= v.lastEntry && n < total - 1;) {
        const uint16_t w = s.Word(e);
        PositionCell& c = cell[n];
        c.entry = e;
        if ((w >> 14) == 1) {
            // A run of extra beams: one cell.
            uint32_t count = 0, sum = 0, from = 0;
            c.status = 0;
            bool deep = false;
            // Uses up the whole group and moves e on. The status is that of the first beam both
            // blocked and deep, or else of the last blocked one. The depth is the mean from the
            // first blocked beam to the group's end: 0, 90, 60, 30 with the second blocked first
            // gives 180 / 3 = 60.
            for (; e <= v.lastEntry && (s.Word(e) >> 14) == 1; e += 2) {
                const uint32_t bi = s.Word(e) & 0x3FFF;
                const uint32_t word = beams[bi];
                ++count;
                if (word & beam::kBlocked) {
                    if (!c.status)
                        from = count;
                    if (!deep) {
                        c.status = word;
                        deep = word & beam::kDeep;
                    }
                }
                if (from)
                    sum += depth[bi];
            }
            c.beamCount = uint8_t(std::min<uint32_t>(count, 255));
            c.depth = uint8_t(from ? sum / (count - from + 1) : 0);
            c.position = int16_t(n == 1 ? v.start1 : P);
            P += v.stepExtra;
            prevGroup = true;
        } else {
            const uint32_t bi = w & 0x3FFF;
            c.status = beams[bi];
            c.depth = depth[bi];
            c.beamCount = 1;
            if (n == 1) {
                c.position = v.start1;
                P = v.start1 + v.stepOffset + (prevGroup ? v.step : v.stepExtra + v.step);
            } else if (!prevGroup) {
                // P is where a group of extra beams would sit next. Without one, the beam goes
                // half way into the group's slot: at P 200, stepExtra 10 and step 30 it sits at
                // 205 and P becomes 240. After a group at 200 it would sit at 210, with P again
                // 240.
                c.position = int16_t(P + v.stepExtra / 2);
                P += v.stepExtra + v.step;
            } else {
                c.position = int16_t(P);
                P += v.step;
            }
            prevGroup = false;
            e += 2;
        }
        ++n;
    }
    cell[n] = PositionCell{0, int16_t(cell[n - 1].position + v.stepOffset), 0, 128, 0};
    const uint32_t last = n - 1;  // cells 1..last are real, n the end sentinel
    auto shadowed = [&](uint32_t i) { return (cell[i].status & kShadowed) == kShadowed; };
    // A single unblocked cell between two shadowed ones is counted as shadowed, which joins the
    // runs. A cell filled this way can in turn be the left neighbour for a later one.
    for (uint32_t i = 2; i <= last && i + 1 <= n; ++i)
        if (!(cell[i].status & beam::kBlocked) && shadowed(i - 1) && shadowed(i + 1))
            cell[i].status |= kShadowed;
    auto pos = [&](uint32_t i) { return int32_t(cell[i].position); };
    auto d = [&](uint32_t i) { return int32_t(cell[i].depth); };

    uint32_t e = 1, lead = 0, leadDark = 0;
    while (e <= last && shadowed(e)) {
        lead += cell[e].beamCount;
        leadDark += cell[e].status >= 0xE0000000u ? cell[e].beamCount : 0;
        ++e;
    }
    if (e > last) {
        a.high = savedHigh;
        return false;
    }
    ShadowSink sink(a, v);
    auto add = [&](int32_t nearA, int32_t farA, uint8_t flags, uint16_t beamsIn, PatternOff entry) {
        return sink.Add(nearA, farA, flags, beamsIn, entry);
    };
    const auto weakRun = WeakRun;
    Shadow* open = nullptr;
    uint32_t g = 0;  // the unshadowed cell after the open shadow's run
    auto closeAt = [&](uint32_t at) {
        // Distances between cells differ, so the sum is turned into a share of the way to the
        // neighbour on that side: 160 moves the end a quarter of the way to the next cell, 96 a
        // quarter back.
        const int32_t sum = d(at) + d(at - 1);
        if (sum > 128)
            open->farA = int16_t(pos(at) + (pos(at + 1) - pos(at)) * (sum - 128) / 128);
        else
            open->farA = int16_t(pos(at) - (pos(at) - pos(at - 1)) * (128 - sum) / 128);
        SetB(v, *open);
        open = nullptr;
    };
    if (lead) {
        open = add(pos(1), pos(e), uint8_t(v.startEdge | (weakRun(lead, leadDark) ? shadowflag::kWeak : 0)),
                   uint16_t(lead), cell[1].entry);
        g = e;
    } else if (v.startEdge & shadowflag::kOpenStart) {
        open = add(pos(e), pos(e), uint8_t(v.startEdge | shadowflag::kWeak), 0, cell[e].entry);
        g = e;
    }
    bool inRun = false;
    uint32_t runStart = 0, runBeams = 0, runDark = 0;
    for (uint32_t i = e + 1; i <= last && !sink.full; ++i) {
        if (shadowed(i)) {
            if (!inRun) {
                if (open && g == i - 1) {
                    // The shared clear cell is halved in the array itself, so closeAt sees the
                    // half now, and the new run's start, which is computed when that run ends,
                    // sees the same half.
                    cell[g].depth = uint8_t(cell[g].depth / 2);
                    closeAt(g);
                } else if (open) {
                    closeAt(g);
                }
                inRun = true;
                runStart = i;
                runBeams = runDark = 0;
            }
            runBeams += cell[i].beamCount;
            runDark += cell[i].status >= 0xE0000000u ? cell[i].beamCount : 0;
        } else if (inRun) {
            inRun = false;
            const int32_t w = d(runStart) + d(runStart - 1);
            const int32_t edge = w > 128 ? pos(runStart) - (pos(runStart) - pos(runStart - 1)) * (w - 128) / 128
                                         : pos(runStart) + (pos(runStart + 1) - pos(runStart)) * (128 - w) / 128;
            open = add(edge, pos(i), uint8_t(v.type | (weakRun(runBeams, runDark) ? shadowflag::kWeak : 0)),
                       uint16_t(runBeams), cell[runStart].entry);
            g = i;
        } else if (open && i == g + 1) {
            closeAt(g);
        }
    }
    if (!sink.full) {
        if (inRun) {
            const int32_t w = d(runStart) + d(runStart - 1);
            const int32_t edge = w > 128 ? pos(runStart) - (pos(runStart) - pos(runStart - 1)) * (w - 128) / 128
                                         : pos(runStart) + (pos(runStart + 1) - pos(runStart)) * (128 - w) / 128;
            add(edge, pos(n), uint8_t(v.endEdge | (weakRun(runBeams, runDark) ? shadowflag::kWeak : 0)),
                uint16_t(runBeams), cell[runStart].entry);
        } else if (v.endEdge & shadowflag::kOpenEnd) {
            if (open) {
                // The last cell closes the open shadow and also gives the end shadow its width, so
                // it is halved before either reads it.
                cell[g].depth = uint8_t(cell[g].depth / 2);
                closeAt(g);
            }
            add(pos(n) - d(last) * (pos(n) - pos(last)) / 128, pos(n), uint8_t(v.endEdge | shadowflag::kWeak), 0, 0);
        } else if (open) {
            closeAt(g);
        }
    }
    // The cells are not read after this point. Releasing them before the test for a full arena
    // covers both returns.
    a.high = savedHigh;
    if (sink.full)
        return false;
    sink.Finish();
    Shadow* first = sink.first;
    const uint32_t count = sink.n;
    if (count)
        Widen(s, v, first, count, s.shadowMargin, false);
    v.marginStartB = v.marginStartA;
    v.marginEndB = v.marginEndA;
    return true;
}

// Chains the views whose search succeeded. X views up to type 3 come first, each followed by the
// next usable Y view, then the other Y views, then the remaining X views: X types 1, 2, 9 with Y
// views p, q, r give 1, p, 2, q, r, 9. Views above the device status are not searched and keep
// their shadow fields.
void FindAllShadows(State& s)
{
    EngineArena& a = s.arena();
    s.shadowViewsX = s.shadowViewsY = 0;
    s.shadowViews = {};
    ScanView* tail = nullptr;
    auto takesPart = [&](const ScanView& v) { return v.level <= s.deviceStatus; };
    auto search = [&](ScanView& v) {
        if (v.flags != 0)
            return FindShadowsHalfStep(s, v);
        if (v.type == 9 || v.type == 10)
            return FindShadowsMirrored(s, v);
        return FindShadowsGeneral(s, v);
    };
    auto append = [&](ScanView* v) { setup::ChainShadowView(v, tail, s.shadowViews, a); };
    ScanView* x = a.at(s.viewsX);
    ScanView* y = a.at(s.viewsY);
    for (; x && x->type <= 3; x = a.at(x->next)) {
        if (!takesPart(*x) || !search(*x))
            continue;
        append(x);
        ++s.shadowViewsX;
        for (; y; y = a.at(y->next)) {
            if (takesPart(*y) && search(*y)) {
                append(y);
                ++s.shadowViewsY;
                // The break skips the loop's own step, so y is moved on here; otherwise this view
                // would be searched and chained again.
                y = a.at(y->next);
                break;
            }
        }
    }
    for (; y; y = a.at(y->next))
        if (takesPart(*y) && search(*y)) {
            append(y);
            ++s.shadowViewsY;
        }
    for (; x; x = a.at(x->next))
        if (takesPart(*x) && search(*x)) {
            append(x);
            ++s.shadowViewsX;
        }
}

} // namespace panel::engine::engine7
