// TouchEngine5: beam levels to shadowed beams, and the shadows of each view.
#include "TouchEngine5.h"

#include "TouchEngine5Candidates.h"
#include "TouchEngine5Regions.h"
#include "TouchEngine5Tracking.h"
#include "DebugOverlay.h"

#include "ScanPattern.h"

#include <algorithm>
#include <cstdlib>

namespace panel::engine::engine5 {

namespace {

using namespace beamflag;

// Baseline step towards a level: 1 for small gaps, else a quarter of it.
uint16_t StepTowards(uint16_t b, uint16_t l)
{
    // Equal values must return first, because the branches below always move by at least 1 and
    // would make a settled baseline oscillate.
    if (l == b)
        return b;
    if (l < b) {
        // The step never exceeds the gap, so the baseline cannot pass the level. From 200 towards
        // 180 the gap of 20 gives 195; gaps of 5 to 7 still move by 1, since 5 / 4 is 1.
        const uint16_t gap = uint16_t(b - l);
        return uint16_t(b - (gap < 5 ? 1 : gap / 4));
    }
    const uint16_t gap = uint16_t(l - b);
    return uint16_t(b + (gap < 5 ? 1 : gap / 4));
}

// Unpacked copy of one record for a single pass of UpdateBeams. Changes take effect only when the
// pass packs b, t and f back into the word and stores r as the floor.
struct Beam {
    uint16_t b;   // baseline
    uint8_t t;    // timer
    uint32_t f;   // flags (top byte)
    uint16_t r;   // floor
};

// Type 3's widening: every shadow by a third of the pitch, narrow ones
// further towards the minimum width, limited per side by a quarter of the
// gaps to their neighbours.
void WidenType3(const TouchEngine5State& s, ScanView5& v, Shadow* first, int count)
{
    // With a third pitch of 10 and a minimum width of 60, a shadow 40 wide asks for 10 + (60 - 40)
    // / 2 = 20 on each side. A clear gap of 40 next to it limits that to 10.
    const int b = s.thirdPitch, m = int16_t(s.minShadowWidth);
    for (int side = 0; side < 2; ++side) {
        const auto start = [&](Shadow& sh) -> int16_t& { return side ? sh.start2 : sh.start1; };
        const auto end = [&](Shadow& sh) -> int16_t& { return side ? sh.end2 : sh.end1; };
        int after = 32767;
        // Going from the last shadow to the first means the ends of earlier shadows are still
        // unwidened when a gap to them is measured. Direct neighbours take at most a quarter of
        // their gap each, so half of it stays clear.
        for (int i = count - 1; i >= 0; --i) {
            Shadow& sh = first[i];
            const int width = end(sh) - start(sh);
            int amount = b + (width < m ? (m - width) / 2 : 0);
            if (i > 0) {
                int before = 32767, j = i - 1;
                // Shadows that touch or overlap this one on the current side give no gap, so the
                // search passes over them to the nearest one that ends before it.
                for (; j >= 0; --j)
                    if (end(first[j]) < start(sh)) {
                        before = (start(sh) - end(first[j])) / 4;
                        break;
                    }
                amount = std::min({amount, before, after});
                // The gap just measured also limits the shadow handled next, but only if it was
                // measured to that shadow. Otherwise the limit found further along stays in force
                // for it.
                if (j == i - 1)
                    after = before;
            } else {
                amount = std::min(amount, after);
            }
            amount = int16_t(amount);
            start(sh) = int16_t(start(sh) - amount);
            end(sh) = int16_t(end(sh) + amount);
            // The amount is kept in the view because MakeShadowStrip replaces this edge by the
            // border of the active area and has to widen it again there. A shadow with both edge
            // flags counts as an end edge, as it does in MakeShadowStrip.
            if (sh.flags >= shadowflag::kStartEdge) {
                const bool atEnd = sh.flags & shadowflag::kEndEdge;
                int16_t& field = side == 0 ? (atEnd ? v.widenEnd : v.widenStart) : (atEnd ? v.widenEnd2 : v.widenStart2);
                field = int16_t(amount);
            }
        }
    }
}

// Shadow edge moved by the depth sum g of the two beams around it.
void CorrectEnd(int16_t& e1, int16_t& e2, int g, int code, int l)
{
    // A depth sum of 128 leaves the edge where it is. With l = 8, a sum of 64 pulls the end back
    // by 4 and a sum of 192 pushes it out by 4. On code 3 side 1 did not advance past the beam, so
    // it moves a whole step instead; code 2 does the same for side 2.
    const int n = l * std::abs(g - 128) / 128;
    const int sign = g <= 128 ? -1 : 1;
    e1 = int16_t(code == 3 ? e1 + l : e1 + sign * n);
    e2 = int16_t(code == 2 ? e2 + l : e2 + sign * n);
}

} // namespace

// Takes each beam through one of four cases, by whether its word was shadowed and whether it was
// held when the pass began. The same word supplies baseline and timer, and the resulting depth
// byte replaces the level in the frame data, so a second call on the same frame would read depths
// as levels.
void TouchEngine5::UpdateBeams(State& s)
{
    const uint8_t i = s.frameInterval;
    // Timers advance by about half the frame interval, so the limit of 150 stands for a similar
    // span at different frame rates: an interval of 10 steps by 5 and needs 30 frames, one of 20
    // steps by 10 and needs 15.
    const uint8_t step = i <= 2 ? 1 : i <= 40 ? uint8_t(i / 2) : 20;
    BeamRecord16* rec = Beams(s);
    uint8_t* data = Depths(s);
    if (!rec || !data)
        return;
    for (uint32_t k = 0; k < s.beamCount; ++k) {
        const uint16_t l = ReadU16(data + 2 * k);
        const uint32_t w = rec[k].Word();
        Beam x{uint16_t(w), uint8_t(w >> 16), w & 0xFF000000u, rec[k].Floor()};
        // Timer of held beams: once it has reached 150, the next call drops both hold flags and
        // restarts it. The case below was chosen from the earlier flags, so the beam finishes this
        // frame under the hold rules.
        auto tick = [&] {
            if (x.t < 150)
                x.t = uint8_t(x.t + step);
            else {
                x.f &= ~(kHeld | kHeldAux);
                x.t = 0;
            }
        };
        auto advance = [&] { x.t = uint8_t(std::min(255, x.t + step)); };
        // Traced with a baseline of 200: a level of 189 is a drop of 11 and shadows the beam, the
        // floor becomes 174, levels up to 190 keep the shadow and 191 ends it.
        auto block = [&] {
            x.f |= kShadowed;
            // The floor sits 26 counts under the clear level the beam had,
            // so the shadow holds while the beam stays more than 10 counts
            // under it (the drop that made the shadow).
            x.r = uint16_t(x.b - 26);
            x.b = l;
        };
        // Only one of the two shadow bits is cleared. The kBlocked bit that stays behind lets
        // MarkShortGaps turn the beam back into a shadowed one by setting kStrong alone.
        auto release = [&] {
            x.f &= ~kStrong;
            x.b = l;
        };
        const bool shadowed = w >= kShadowed, held = x.f & kHeld;
        // At most one of the two is above zero; both are zero when the level equals the baseline.
        const int drop = l < x.b ? x.b - l : 0, rise = l > x.b ? l - x.b : 0;
        // A shadowed beam holds until its level comes back within 10 counts
        // of the clear level (floor + 16). Releasing it on a rise of 8 over
        // its lowest level let go of every beam a moving finger's centre
        // had passed while the finger still covered it, so the shadows
        // showed only the finger's leading half; a level held at the
        // shadowing level 8 counts under it released on noise.
        auto holds = [&] { return int(l) <= int(x.r) + 16; };
        // Only 0 or 128 is stored here, so a shadowed beam next to a clear one sums to 128 and the
        // depth correction of the shadow edge comes out as zero.
        uint8_t d = 0;
        if (!shadowed && !held) {
            if (drop > 10) {
                block();
                x.t = 0;
                d = 128;
            } else if (drop > 0) {
                // A small drop moves the baseline only after it has lasted: the first one sets
                // kFalling and restarts the timer, and once 150 is reached the baseline steps down
                // on each further frame with such a drop.
                if (!(x.f & kFalling)) {
                    x.f |= kFalling;
                    x.t = 0;
                } else if (x.t < 150) {
                    advance();
                } else {
                    x.b = StepTowards(x.b, l);
                    if (x.b <= 5)
                        x.f |= kNotLearned;
                }
            } else if (rise == 0) {
                x.t = 0;
            } else if (!(x.f & kFalling)) {
                // A slow rise waits for the timer in the same way. The timer is not reset after a
                // step, so the baseline keeps following frame by frame until the level meets it.
                if (x.t < 150)
                    advance();
                else {
                    x.b = StepTowards(x.b, l);
                    if (x.b > 200)
                        x.f &= ~(kNotLearned | kWeak);
                }
            } else {
                // A rise that ends a fall restarts the timer, so time collected while falling does
                // not count towards raising the baseline.
                x.f &= ~kFalling;
                x.t = 0;
                x.b = uint16_t(x.b - 1);
            }
        } else if (!shadowed) {
            tick();
            if (drop > 10) {
                block();
                d = 128;
            } else if (drop == 0) {
                // While held, a clear beam takes a higher level as its baseline at once, without
                // the timer. A drop of 1 to 10 leaves the baseline alone, so small losses still
                // add up towards the shadowing limit.
                x.b = l;
            }
        } else if (!held) {
            // Without a hold flag a shadow lasts only until the timer reaches 150. Then the
            // present level, however low, becomes the clear baseline and the beam reads as clear.
            if (x.t >= 150) {
                release();
                x.t = 0;
            } else if (rise > 0) {
                advance();
                if (holds()) {
                    d = 128;
                } else {
                    release();
                    x.t = 0;
                }
            } else {
                // The baseline of a shadowed beam follows the level down at once and does not
                // follow it up, so it holds the lowest level seen since the beam was shadowed.
                advance();
                x.b = l;
                d = 128;
            }
        } else {
            // A held shadow has no time limit of its own. When tick drops the hold flags it also
            // zeroes the timer, so the beam starts the unheld case with its full time.
            tick();
            d = 128;
            if (rise > 0) {
                if (!holds()) {
                    release();
                    d = 0;
                }
            } else {
                x.b = StepTowards(x.b, l);
            }
        }
        rec[k].SetWord(x.f | (uint32_t(x.t) << 16) | x.b);
        rec[k].SetFloor(x.r);
        data[k] = d;  // level k was read from bytes 2k and 2k + 1, both >= k
    }
}

// Closes gaps of up to three clear beams next to a clearly longer shadowed run, so that one touch
// does not fall apart into several shadows. It changes beam words only and leaves the depth bytes
// as they are.
void TouchEngine5::MarkShortGaps(State& s, const ScanView5& v, const uint8_t* pattern)
{
    int run = 0, runBefore = 0, gap = 0;
    uint32_t gapStart = 0;
    bool pending = false;
    const uint8_t* dep = Depths(s);
    const bool type3 = Type3(s);
    auto mark = [&] {
        for (int g = 0; g < gap; ++g) {
            const uint32_t b = ReadU16(pattern + gapStart + 2 * g) & 0x3FFF;
            // Type 3 gives every clear beam the "shadowed before" bit, so
            // the mark would shadow clear glass between two fingers: only
            // a partly shadowed beam joins the runs there.
            if (type3 && dep && dep[b] == 0)
                continue;
            // In type 5 this shadows only a beam that still carries kBlocked from an earlier
            // shadow; any other beam stays below kShadowed. The bit is stored in the beam's
            // record, so the next UpdateBeams also sees it.
            SetBeamWord(s, b, BeamWord(s, b) | kStrong);
        }
    };
    for (uint32_t q = v.firstEntry; q <= v.lastEntry; q += 2) {
        const uint32_t w = BeamWord(s, ReadU16(pattern + q) & 0x3FFF);
        if (w >= kShadowed) {
            ++run;
        } else if (run > 0) {
            // The run after the gap has just ended, so both neighbours are known. A gap of 1 needs
            // a run of 3 on either side, a gap of 2 one of 5, a gap of 3 one of 7. Marking touches
            // only entries already passed, so the counts of this walk stay valid.
            if (pending && (2 * gap + 1 <= run || 2 * gap + 1 <= runBefore))
                mark();
            gapStart = q;
            gap = 1;
            pending = true;
            runBefore = run;
            run = 0;
        } else if (pending) {
            // A fourth clear beam gives the gap up for good. Clear beams before the first run
            // never become pending.
            if (gap < 3)
                ++gap;
            else
                pending = false;
        }
    }
    // A gap still pending at the end of the list is judged by the run before it alone, and only in
    // a view that is open at its end.
    if (pending && 2 * gap + 1 <= runBefore && (v.endEdge & shadowflag::kEndEdge))
        mark();
}

// Walks the view's entries once and builds its shadows in position order. False means that every
// listed beam is shadowed or the arena is full, and FindShadows then leaves the view out of the
// chain; a view without any shadow returns true and stays in.
bool TouchEngine5::FindViewShadows(State& s, ScanView5& v, const uint8_t* pattern)
{
    EngineArena& a = s.Arena();
    const uint8_t* dep = Depths(s);
    const int l = v.pitch;
    // Type 3 always splits runs at a single clear beam.
    const bool type3 = Type3(s);
    // Depths are bytes, so 256 lies above each of them and the comparison always splits.
    const int threshold = type3 ? 256 : s.shadowThreshold;
    v.shadowCount = v.strongCount = 0;
    v.firstShadow = v.lastShadow = {};
    v.widenStart = v.widenEnd = v.widenStart2 = v.widenEnd2 = 0;

    // Has to come before the walk, which reads the beam words this call may change.
    MarkShortGaps(s, v, pattern);

    auto beamOf = [&](uint32_t q) { return ReadU16(pattern + q) & 0x3FFF; };
    auto codeOf = [&](uint32_t q) { return ReadU16(pattern + q) >> 14; };
    auto isShadowed = [&](uint32_t q) { return BeamWord(s, beamOf(q)) >= kShadowed; };
    auto isWeak = [&](uint32_t q) { return BeamWord(s, beamOf(q)) >= (kShadowed | kNotLearned); };
    auto depth = [&](uint32_t q) { return int(dep[beamOf(q)]); };

    Shadow* first = nullptr;
    Shadow* lastMade = nullptr;
    auto make = [&](uint8_t flags) -> Shadow* {
        // The widening indexes the shadows as one array from first to lastMade, so nothing else
        // may be carved from the low end until the view is finished.
        const uint32_t off = a.CarveLow(sizeof(Shadow));
        if (!off)
            return nullptr;
        auto* sh = reinterpret_cast<Shadow*>(a.base() + off);
        *sh = Shadow{0, 0, 0, 0, 0, flags, 0, 0, 0};
        if (!first)
            first = sh;
        lastMade = sh;
        ++v.shadowCount;
        return sh;
    };
    auto countRun = [&](Shadow* sh, int strong, int weak, bool fresh) {
        sh->beamCount = uint16_t(sh->beamCount + strong + weak);
        // Type 3 keeps no strong count: its chains stay in list order.
        if (fresh) {
            // A tie counts as weak: two strong and two weak beams make a weak shadow. A run joined
            // later can only turn a weak shadow strong, never the other way round, so strongCount
            // rises at most once per shadow.
            if (weak >= strong)
                sh->flags |= shadowflag::kWeak;
            else if (!type3)
                ++v.strongCount;
        } else if (weak < strong && (sh->flags & shadowflag::kWeak)) {
            sh->flags &= uint8_t(~shadowflag::kWeak);
            if (!type3)
                ++v.strongCount;
        }
    };

    // Running positions P_j and the code of the entry that led to them.
    int16_t p1 = v.first1, p2 = v.first2;
    // Code 3 keeps side 1 in place and code 2 keeps side 2; the other codes move both sides on by
    // the pitch.
    auto stepPast = [&](uint32_t q) {
        const int c = codeOf(q);
        if (c != 3)
            p1 = int16_t(p1 + l);
        if (c != 2)
            p2 = int16_t(p2 + l);
    };

    const uint32_t firstQ = v.firstEntry, lastQ = v.lastEntry;
    if (firstQ > lastQ) {
        v.firstShadow = v.lastShadow = {};
        return true;  // no entries, no shadows
    }

    // Leading run.
    uint32_t q = firstQ;
    int strong = 0, weak = 0;
    while (q <= lastQ && isShadowed(q)) {
        (isWeak(q) ? weak : strong)++;
        stepPast(q);
        q += 2;
    }
    // Without a single clear beam no edge can be placed. Nothing has been carved yet at this
    // point.
    if (q > lastQ)
        return false;  // every listed beam is shadowed

    // The open shadow and what it remembers.
    Shadow* open = nullptr;
    int openLastDepth = 0, openClearDepth = 0, openCode = 0;
    int clearsAfterOpen = 0;
    auto finish = [&](int g) {
        CorrectEnd(open->end1, open->end2, g, openCode, l);
        open = nullptr;
    };

    if (q > firstQ) {
        open = make(v.startEdge);
        if (!open)
            return false;
        open->start1 = v.first1;
        open->start2 = v.first2;
        open->end1 = p1;
        open->end2 = p2;
        open->firstEntry = firstQ;
        countRun(open, strong, weak, true);
        openLastDepth = depth(q - 2);
        openCode = codeOf(q - 2);
    } else if (v.startEdge & shadowflag::kStartEdge) {
        // The view is open at its start but its first beam is clear, so a weak shadow without
        // beams stands for the part no beam covers. The last depth of 128 treats that part as
        // fully shadowed when the end edge is corrected.
        open = make(uint8_t(v.startEdge | shadowflag::kWeak));
        if (!open)
            return false;
        open->start1 = open->end1 = v.first1;
        open->start2 = open->end2 = v.first2;
        open->firstEntry = q;
        openLastDepth = 128;
        openCode = 0;
    }
    if (open) {
        openClearDepth = depth(q);
        clearsAfterOpen = 1;
    }

    bool inRun = false;
    bool runInOpen = false;  // the run continues inside the open shadow
    int16_t runStart1 = 0, runStart2 = 0;
    uint32_t runFirst = 0;
    strong = weak = 0;
    int prevDepth = depth(q);
    int prevCode = codeOf(q);
    stepPast(q);
    q += 2;

    for (; q <= lastQ; q += 2) {
        const int dq = depth(q);
        if (isShadowed(q)) {
            if (inRun) {
                (isWeak(q) ? weak : strong)++;
            } else {
                if (open && clearsAfterOpen == 1) {
                    if (openClearDepth < threshold) {
                        // The single clear beam's depth is shared by both edges. With l = 8 and
                        // depths 128, 64, 128 each sum is 128 + 32 = 160, so the old end moves out
                        // by 2 and the new start moves 2 towards it.
                        finish(openLastDepth + openClearDepth / 2);
                        runInOpen = false;
                        const int g = openClearDepth / 2 + dq;
                        runStart1 = p1, runStart2 = p2;
                        const int n = l * std::abs(g - 128) / 128;
                        const int sign = g <= 128 ? 1 : -1;
                        if (prevCode != 3)
                            runStart1 = int16_t(p1 + sign * n);
                        if (prevCode != 2)
                            runStart2 = int16_t(p2 + sign * n);
                    } else {
                        // The clear beam is too deep to separate two shadows, so it counts as a
                        // beam of the open shadow and the new run continues that one.
                        open->beamCount = uint16_t(open->beamCount + 1);
                        runInOpen = true;
                    }
                } else {
                    runInOpen = false;
                    const int g = prevDepth + dq;
                    const int n = l * std::abs(g - 128) / 128;
                    const int sign = g <= 128 ? 1 : -1;
                    // The sign is the reverse of CorrectEnd's: a sum under 128 moves the start
                    // forward, one over 128 moves it back, so in both places a higher sum makes
                    // the shadow wider.
                    runStart1 = prevCode == 3 ? p1 : int16_t(p1 + sign * n);
                    runStart2 = prevCode == 2 ? p2 : int16_t(p2 + sign * n);
                }
                inRun = true;
                runFirst = q;
                strong = weak = 0;
                (isWeak(q) ? weak : strong)++;
            }
        } else if (inRun) {
            if (open && runInOpen) {
                countRun(open, strong, weak, false);
            } else {
                open = make(v.type);
                if (!open)
                    return false;
                open->start1 = runStart1;
                open->start2 = runStart2;
                open->firstEntry = runFirst;
                countRun(open, strong, weak, true);
            }
            // The end stays uncorrected for now, since a run after just one clear beam may still
            // join this shadow. Only a split, a second clear beam or the end of the list settles
            // it.
            open->end1 = p1;
            open->end2 = p2;
            openLastDepth = prevDepth;
            openClearDepth = dq;
            openCode = prevCode;
            clearsAfterOpen = 1;
            inRun = false;
            runInOpen = false;
        } else if (open) {
            ++clearsAfterOpen;
            if (clearsAfterOpen >= 2)
                finish(openLastDepth + openClearDepth);
        }
        prevDepth = dq;
        prevCode = codeOf(q);
        stepPast(q);
    }

    // End of the list: p1, p2 are P_end.
    const bool openAtEnd = v.endEdge & shadowflag::kEndEdge;
    if (inRun) {
        if (open && runInOpen) {
            countRun(open, strong, weak, false);
            open->flags |= v.endEdge;
        } else {
            open = make(v.endEdge);
            if (!open)
                return false;
            open->start1 = runStart1;
            open->start2 = runStart2;
            open->firstEntry = runFirst;
            countRun(open, strong, weak, true);
        }
        open->end1 = p1;
        open->end2 = p2;
        open = nullptr;
    } else if (openAtEnd) {
        if (open && openClearDepth < threshold && !type3) {
            open->flags |= shadowflag::kEndEdge;
            open->beamCount = uint16_t(open->beamCount + 1);
            open->end1 = p1;
            open->end2 = p2;
            open = nullptr;
        } else {
            int h;
            if (open) {
                finish(openLastDepth + (type3 ? openClearDepth / 2 : openClearDepth));
                h = l * (openClearDepth / 2) / 128;
            } else {
                h = l * prevDepth / 128;
            }
            Shadow* e = make(uint8_t(v.endEdge | shadowflag::kWeak));
            if (!e)
                return false;
            // The weak shadow at the open end starts inside the last clear beam by its share of
            // depth: with l = 8 and a depth of 64 and no shadow open, h is 4. It has no beams and
            // no first entry.
            e->start1 = int16_t(p1 - h);
            e->start2 = int16_t(p2 - h);
            e->end1 = p1;
            e->end2 = p2;
        }
    } else if (open) {
        finish(openLastDepth + openClearDepth);
    }

    if (first && type3) {
        WidenType3(s, v, first, int(lastMade - first) + 1);
        v.firstShadow = a.ref(first);
        v.lastShadow = a.ref(lastMade);
    } else if (first) {
        // Widening of narrow shadows towards the double pitch.
        const int count = int(lastMade - first) + 1;
        const int m = s.doublePitch;
        for (int side = 0; side < 2; ++side) {
            // Same direction as in WidenType3, so gaps are measured before the earlier shadow is
            // widened. With a double pitch of 40, a shadow 20 wide asks for 10 per side, and a gap
            // of 24 to a neighbour limits it to 6.
            int after = 32767;
            for (int i = count - 1; i >= 0; --i) {
                Shadow& sh = first[i];
                int16_t& st = side ? sh.start2 : sh.start1;
                int16_t& en = side ? sh.end2 : sh.end1;
                int before = 32767;
                if (i > 0) {
                    const int dist = st - (side ? first[i - 1].end2 : first[i - 1].end1);
                    if (dist > 0)
                        before = dist / 4;
                }
                const int width = en - st;
                if (width < m) {
                    const int amount = std::min({(m - width) / 2, before, after});
                    st = int16_t(st - amount);
                    en = int16_t(en + amount);
                    if (sh.flags >= shadowflag::kStartEdge) {
                        int16_t& field = (sh.flags & shadowflag::kEndEdge) ? v.widenEnd : v.widenStart;
                        // Type 5 has one field for both sides of an edge, so the larger amount is
                        // kept. Side 0 writes first and side 1 may only raise it.
                        field = side == 0 ? int16_t(amount) : std::max<int16_t>(field, int16_t(amount));
                    }
                }
                after = before;
            }
        }
        v.firstShadow = a.ref(first);
        v.lastShadow = a.ref(lastMade);
    }
    return true;
}

void TouchEngine5::FindShadows(State& s, const uint8_t* pattern)
{
    EngineArena& a = s.Arena();
    // The low end is noted before any shadow is carved, so this mark lies below the shadows of
    // both lists.
    s.frameLowMark = a.low;
    for (int list = 0; list < 2; ++list) {
        s.shadowViews[list] = {};
        ScanView5* head = nullptr;
        for (ScanView5* v = a.at(s.views[list]); v; v = a.at(v->next)) {
            v->nextWithShadows = {};
            if (!FindViewShadows(s, *v, pattern))
                continue;
            if (!head) {
                head = v;
                s.shadowViews[list] = a.ref(v);
                continue;
            }
            // After the head, before the first view with fewer strong shadows.
            ScanView5* prev = head;
            while (ScanView5* n = a.at(prev->nextWithShadows)) {
                // Views with equal counts stay in list order, and so does the whole type 3 chain,
                // where the counts remain 0. The head is simply the first usable view, whatever
                // its count. The order matters because BuildAxisCandidates builds from the first
                // three views and leaves the others to refine.
                if (n->strongCount < v->strongCount)
                    break;
                prev = n;
            }
            v->nextWithShadows = prev->nextWithShadows;
            prev->nextWithShadows = a.ref(v);
        }
    }
}

uint8_t TouchEngine5::ProcessFrame(EngineContext& c)
{
    return ProcessFrameWith(c, [](State& s, const uint8_t*) { UpdateBeams(s); });
}

// The stages depend on their order: FindShadows needs the words and depths of this frame, the
// candidates need the shadow chains, and the regions need the candidate lists.
uint8_t TouchEngine5::ProcessFrameWith(EngineContext& c, void (*updateBeams)(State&, const uint8_t*))
{
    auto& s = *static_cast<State*>(c.state);
    EngineArena& a = s.Arena();
    DebugOverlay* o = s.Overlay();
    if (o) {
        if (o->detail == 4)
            o->StartArenaFigures(a);
        o->Clear();
        // The TouchRectAreas are only drawn; this engine keeps no rectangles
        // beyond their arena records.
    }
    tracking::AgeTouches(s);
    updateBeams(s, c.scanPattern);
    FindShadows(s, c.scanPattern);
    // Cleared here because BuildRegions may be skipped, and the code below would otherwise walk
    // the regions of an earlier frame.
    s.regions = {};
    // Type 3 makes regions even when an axis has no shadows.
    if (candidates::BuildCandidates(s) || Type3(s))
        regions::BuildRegions(s, c.scanPattern);
    if (o && o->detail >= 3)
        for (Candidate* r = a.at(s.regions); r; r = a.at(r->next))
            o->AddPolygon(a.at(r->polygon), a, 0xFFFFFFFFu);
    tracking::TrackTouches(s, c.scanPattern);
    return s.freeIdCount == s.touchLimit ? engineresult::kNothing : engineresult::kOk;
}

} // namespace panel::engine::engine5
