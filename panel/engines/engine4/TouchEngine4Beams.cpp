// Stages 2 and 3 of the type-4 engine: beam levels to depths and shadowed
// beams, then shadows per encoded view and the two axis chains.
#include "TouchEngine4.h"

#include <algorithm>

namespace panel::engine::engine4 {

namespace {

// ANDs the four words together, so one clear bit anywhere gives false. UpdateBeams uses the answer
// to tell a full device mask from a partial one.
bool AllOnes(const uint32_t (&m)[4]) {
    return (m[0] & m[1] & m[2] & m[3]) == 0xFFFFFFFF;
}

// x * k / 128 as the engine computes it (reach bytes and depths are >= 0).
int Part(int x, int k) { return (x * k) >> 7; }

} // namespace

// Of each beam word just kUnlisted survives; level, floor, timer and hold drop to 0 and
// kNotLearned is set. UpdateBeams then raises the level from 0 and lifts that mark once it passes
// 40. relearnWindow is left to the caller.
void RelearnBeams(Engine& e) {
    State& st = e.st;
    st.idleScan = 0;
    st.overrideFlag = 0xFF;
    st.touchClass = 0xFF;
    for (uint32_t& w : st.outputMask)
        w = 0xFFFFFFFF;
    uint32_t* beams = e.Beams();
    for (uint32_t k = 0; k < st.beamCount; ++k)
        beams[k] = (beams[k] & kUnlisted) | kNotLearned;
    st.outputHoldOff = 5000;
    st.classHold = 5000;
    for (ZoneCell* c = e.at(st.firstCell), *end = e.at(st.endCell); c && c < end; ++c)
        c->counter = 0;
    // Other states stay as they are, 255 and 7 among them, so a second call in a row moves no
    // track again.
    for (TouchTrack* t = e.at(st.touches); t; t = e.at(t->next)) {
        if (t->state <= 1)
            t->state = 255;
        else if (t->state == 2)
            t->state = 7;
    }
}

// Replaces each level byte by a depth, in place, and updates the beam word: learned level in bits
// 0-7, floor in 8-15, timer in 16-23, flags above. Has to run once per frame and before
// FindShadows, which reads the depths; a second run on the same bytes would take depths for
// levels.
void UpdateBeams(Engine& e) {
    State& st = e.st;
    const uint32_t i = st.frameInterval;
    // From 2 to 40 the step is half the interval: with an interval of 10 it is 5, and the timer
    // reaches kTimerLimit after 30 frames. The cap of 20 keeps the timer at 149 + 20 = 169 or
    // less, inside its byte.
    const uint32_t step = i <= 2 ? 1 : i <= 40 ? i / 2 : 20;
    const bool partial = !AllOnes(st.deviceMask);
    const uint32_t g = st.grade;
    uint32_t P = 0, O = 0;
    uint32_t* beams = e.Beams();
    uint8_t* data = e.Data();
    for (uint32_t k = 0; k < st.beamCount; ++k) {
        uint32_t w = beams[k];
        const uint32_t L = data[k];
        // With a zero level both top bits go, so the beam is neither shadowed nor measured.
        // Nothing is learned from it, its byte stays 0 as the depth, and it enters neither P nor
        // O.
        if (L == 0) {
            beams[k] = w & ~kShadowed;
            continue;
        }
        uint32_t B = w & 0xFF, R = (w >> 8) & 0xFF, T = (w >> 16) & 0xFF;
        uint32_t flags = w & 0xFF000000;
        // Runs out a hold: at the limit the held, weak and falling flags go together and the timer
        // restarts, so normal learning resumes with the next frame.
        auto tick = [&] {
            if (T < kTimerLimit)
                T += step;
            else {
                flags &= ~(kHeld | kWeak | kFalling);
                T = 0;
            }
        };
        if (!(flags & kNotLearned)) {
            // While held, B does not follow the beam, so a shadow resting on it is not learned as
            // its normal level. B just creeps up while it is below half of L.
            if (flags & kHeld) {
                if (B < L / 2)
                    ++B;
                tick();
            } else if (flags & kFalling) {
                // B follows a lower level after the timer has filled, then by a quarter of the
                // gap: from B 200 with L 100 it goes to 175, then 157. Gaps under 5 close by 1,
                // since a quarter of 3 would round to 0 and stall.
                if (L < B) {
                    if (T < kTimerLimit)
                        T += step;
                    else
                        B -= B - L < 5 ? 1 : (B - L) / 4;
                } else {
                    if (B > 0)
                        --B;
                    flags &= ~kFalling;
                    T = 0;
                }
                // Learning is lost below 21 but regained above 40, so a level near one of the
                // limits does not flip the state from frame to frame.
                if (B < 21)
                    flags |= kNotLearned;
            } else {
                // With a partial device mask, three quarters of L are enough: at L 200 a B from
                // 150 to 200 is left alone, while a full mask raises it towards 200.
                const uint32_t target = partial ? 3 * L / 4 : L;
                if (B < target) {
                    if (T < kTimerLimit)
                        T += step;
                    else
                        B += target - B < 5 ? 1 : (target - B) / 4;
                } else if (L < B) {
                    flags |= kFalling;
                    T = 0;
                } else {
                    T = 0;
                }
            }
        } else if (L > B) {
            if (flags & kHeld) {
                ++B;
                tick();
            } else if (flags & kFalling) {
                flags &= ~kFalling;
                T = 0;
            } else if (T < kTimerLimit) {
                // One per frame until the timer fills, then a quarter of the gap. After a
                // re-learn, with interval 10 and L steady at 200, B is 30 after 30 frames, then
                // jumps by 42 to 72 and the beam counts as learned.
                T += step;
                ++B;
            } else {
                B += L - B > 4 ? (L - B) / 4 : 1;
            }
            if (B > 40) {
                flags &= ~(kNotLearned | kWeak | kFloorReached);
                R = 0;
            }
        } else {
            // An unlearned B drops to the lower level at once. The falling flag makes the next
            // rise restart the timer first, so the slow climb begins again after a dip.
            B = L;
            if (flags & kHeld)
                tick();
            else
                flags |= kFalling;
        }

        uint32_t D = 0;
        // Last frame's verdict has to go first, including bits that MarkShortGaps added.
        flags &= ~kShadowed;
        if (flags & kNotLearned) {
            // Without a learned level a fixed limit of 40 decides. Together with kNotLearned the
            // two top bits lift the word to kShadowedLost, which FindViewShadows counts apart.
            if (L <= 40) {
                flags |= kShadowed;
                D = 128;
            } else {
                flags |= kMeasured;
            }
            ++O;
        } else {
            // The floor drops to a new low at once. Until that has happened R creeps up towards a
            // quarter of B; afterwards it no longer creeps, but is still cut to B / 4 when above
            // it.
            if (L < R) {
                R = L;
                flags |= kFloorReached;
            } else {
                const uint32_t q = B / 4;
                if (R < q) {
                    if (!(flags & kFloorReached))
                        ++R;
                } else if (R > q) {
                    R = q;
                }
            }
            if (L < B && R < L) {
                // Depth is the way from B down to R in 128ths: B 200, R 50 and L 100 give 100 *
                // 128 / 150 = 85. R < L < B keeps the divisor above 0 and the result below 128; a
                // level at the floor gets 128 in the next branch.
                D = (B - L) * 128 / (B - R);
                flags |= D >= g ? kShadowed : kMeasured;
                if (L > 20 && D > 35 && D < 80)
                    ++P;
                else
                    ++O;
            } else if (L < B) {
                flags |= kShadowed;
                D = 128;
                ++O;
            } else {
                flags |= kMeasured;
                ++O;
            }
        }
        beams[k] = flags | (T & 0xFF) << 16 | (R & 0xFF) << 8 | (B & 0xFF);
        data[k] = uint8_t(D);
    }

    if (st.relearnWindow == 0) {
        // P counts partly dark learned beams, O the others with a level above 0. P 60 and O 240
        // give 6000 / 360 = 16 and start a re-learn; O 280 gives 15 and does not. The first test
        // avoids dividing by 0 when all levels are 0.
        if (O + P > 0 && 100 * P / (O + 2 * P) > 15 && P > 50) {
            RelearnBeams(e);
            st.relearnWindow = 10000;
        }
    } else if (st.relearnWindow != 0xFFFFFFFF) {
        // Counts down to 0 without wrapping. 0xFFFFFFFF is exempt, so that value keeps the check
        // above switched off.
        st.relearnWindow = st.relearnWindow > i ? st.relearnWindow - i : 0;
    }
}

// Closes gaps of one or two clear beams next to a long enough run: 3 shadowed beams for a gap of
// 1, 5 for a gap of 2. kShadowBit lifts a measured word to kShadowed; a beam with a zero level
// lacks kMeasured and stays unshadowed. Depths are not changed, so a closed beam may carry a small
// one.
void MarkShortGaps(Engine& e, ScanView& view) {
    uint32_t* beams = e.Beams();
    const uint8_t* first = e.P(view.firstEntry);
    const uint8_t* last = e.P(view.lastEntry);
    uint32_t run = 0, runBefore = 0, gap = 0;
    const uint8_t* gapStart = nullptr; // pending gap after a run
    auto mark = [&] {
        for (uint32_t j = 0; j < gap; ++j)
            beams[Entry{gapStart + 16 * j}.beam()] |= kShadowBit;
    };
    for (const uint8_t* p = first; p <= last; p += 16) {
        const uint16_t beam = Entry{p}.beam();
        if (beams[beam] >= kShadowed) {
            ++run;
            continue;
        }
        if (run > 0) {
            // Judged when the run after the gap ends, as both run lengths are known then. The
            // marked beams lie behind p, so closing a gap does not lengthen the run that the next
            // gap is measured against.
            if (gapStart && gap <= 2 && (2 * gap + 1 <= run || 2 * gap + 1 <= runBefore))
                mark();
            gapStart = p;
            gap = 1;
            runBefore = run;
            run = 0;
        } else if (gapStart) {
            if (gap < 3)
                ++gap;
            else
                gapStart = nullptr;
        }
    }
    // A gap that reaches the end of the view has no run behind it, so the run before it decides
    // alone, and just in views with an end edge.
    if (run == 0 && gapStart && gap <= 2 && 2 * gap + 1 <= runBefore && (view.endEdge & kEndEdge))
        mark();
}

// Makes one Shadow per run of shadowed beams, places its edges by the depths, then widens it.
// False means that all beams are shadowed or the arena is full, and FindShadows leaves the view
// out; a view without shadows returns true with empty links.
bool FindViewShadows(Engine& e, ScanView& view, bool mirrored) {
    const uint32_t* beams = e.Beams();
    const uint8_t* data = e.Data();
    const int s1 = mirrored ? -1 : 1; // side 1 runs backwards along a type-10 view
    const uint8_t* first = e.P(view.firstEntry);
    const uint8_t* last = e.P(view.lastEntry);
    auto shadowed = [&](const uint8_t* p) { return beams[Entry{p}.beam()] >= kShadowed; };
    auto lost = [&](const uint8_t* p) { return beams[Entry{p}.beam()] >= kShadowedLost; };
    auto depth = [&](const uint8_t* p) { return int(data[Entry{p}.beam()]); };

    MarkShortGaps(e, view);

    uint32_t nA = 0, nB = 0;
    const uint8_t* u = first;
    while (u <= last && shadowed(u)) {
        (lost(u) ? nB : nA)++;
        u += 16;
    }
    if (u > last)
        return false;

    EngineArena& arena = e.arena;
    view.strongCount = 0;
    view.shadowCount = 0;
    // The first shadow will start at the current low mark and the others follow it. They are later
    // walked as an array up to lastShadow + 1, so nothing else may be carved there until the view
    // is done.
    view.firstShadow = Ref<Shadow>(arena.low);
    Shadow* lastMade = nullptr;
    auto make = [&]() -> Shadow* {
        const uint32_t off = arena.CarveLow(sizeof(Shadow));
        if (!off)
            return nullptr;
        auto* s = reinterpret_cast<Shadow*>(arena.base() + off);
        std::memset(static_cast<void*>(s), 0, sizeof *s);
        ++view.shadowCount;
        lastMade = s;
        return s;
    };
    auto weakRule = [&](Shadow& s) {
        s.blocked = uint16_t(nA + nB);
        // Learned beams must outnumber the lost ones: 3 against 2 is strong, 2 against 2 is weak.
        if (nA <= nB)
            s.flags |= kShadowWeak;
        else
            ++view.strongCount;
    };

    // The pending shadow whose end is still to be moved.
    Shadow* pending = nullptr;
    const uint8_t* A = nullptr;
    const uint8_t* C = nullptr;
    int sigma0 = 0, dC = 0;
    // Shifts the end by the summed depths of the last dark entry A and the clear entry C. At 128
    // it stays; below, it moves back by part of A's K bytes; above, it moves on by part of C's F
    // bytes. K2 16 with depths 96 and 0 moves end2 back by 16 * 32 / 128 = 4.
    auto moveEnd = [&](int sigma) {
        if (sigma < 128) {
            if (!A)
                return;
            const Entry a{A};
            pending->end1 = int16_t(pending->end1 - s1 * Part(a.K1(), 128 - sigma));
            pending->end2 = int16_t(pending->end2 - Part(a.K2(), 128 - sigma));
        } else {
            const Entry c{C};
            pending->end1 = int16_t(pending->end1 + s1 * Part(c.F1(), sigma - 128));
            pending->end2 = int16_t(pending->end2 + Part(c.F2(), sigma - 128));
        }
        pending = nullptr;
    };
    auto setPending = [&](Shadow* s, const uint8_t* a, const uint8_t* c, int s0) {
        pending = s;
        A = a;
        C = c;
        sigma0 = s0;
        dC = depth(c);
    };
    // The open run: its first entry and placed start.
    const uint8_t* runFirst = nullptr;
    int16_t runStart1 = 0, runStart2 = 0;
    // Counterpart of moveEnd: below 128 the start moves into the run by the first dark entry's F
    // bytes, otherwise out towards the clear entry before it by that entry's K bytes.
    auto placeStart = [&](const uint8_t* ep, const uint8_t* pp, int sigma) {
        const Entry en{ep}, pe{pp};
        if (sigma < 128) {
            runStart1 = int16_t(en.S1() + s1 * Part(en.F1(), 128 - sigma));
            runStart2 = int16_t(en.S2() + Part(en.F2(), 128 - sigma));
        } else {
            runStart1 = int16_t(en.S1() - s1 * Part(pe.K1(), sigma - 128));
            runStart2 = int16_t(en.S2() - Part(pe.K2(), sigma - 128));
        }
    };

    if (u != first) {
        Shadow* s = make();
        if (!s)
            return false;
        const Entry f{first}, b{u - 16};
        s->start1 = f.S1();
        s->start2 = f.S2();
        s->end1 = b.E1();
        s->end2 = b.E2();
        s->flags = uint8_t(view.type | view.startEdge);
        weakRule(*s);
        s->firstEntry = e.ToPat(first);
        setPending(s, u - 16, u, depth(u - 16));
    } else if (view.startEdge) {
        // The first beam is clear, yet the edge gets a shadow of no width. Its depth of 128 sends
        // moveEnd into the outward branch, which needs no A, so the clear beam's own depth sets
        // the width.
        Shadow* s = make();
        if (!s)
            return false;
        const Entry f{u};
        s->start1 = s->end1 = f.S1();
        s->start2 = s->end2 = f.S2();
        s->flags = uint8_t(view.type | kShadowWeak | kStartEdge);
        s->blocked = 0;
        s->firstEntry = e.ToPat(u);
        setPending(s, nullptr, u, 128);
    }

    for (const uint8_t* p = u, *q = u + 16; q <= last; p = q, q += 16) {
        if (!shadowed(q)) {
            if (runFirst) {
                Shadow* s = make();
                if (!s)
                    return false;
                const Entry pe{p};
                s->start1 = runStart1;
                s->start2 = runStart2;
                s->end1 = pe.E1();
                s->end2 = pe.E2();
                s->flags = view.type;
                weakRule(*s);
                s->firstEntry = e.ToPat(runFirst);
                setPending(s, p, q, depth(p));
                runFirst = nullptr;
            } else if (pending) {
                // A second clear beam in a row: the first one borders just this shadow, so its
                // full depth counts.
                moveEnd(sigma0 + dC);
            }
            continue;
        }
        if (runFirst) {
            (lost(q) ? nB : nA)++;
            continue;
        }
        runFirst = q;
        nA = nB = 0;
        (lost(q) ? nB : nA)++;
        if (pending) {
            // A single clear beam between two shadows is shared, so its depth is not counted
            // twice: of 40, 20 go to the end of the earlier shadow and 20 to the start of the
            // later one.
            const int h = dC / 2;
            moveEnd(sigma0 + h);
            placeStart(q, p, h + depth(q));
        } else {
            placeStart(q, p, depth(p) + depth(q));
        }
    }

    const Entry le{last};
    if (runFirst) {
        Shadow* s = make();
        if (!s)
            return false;
        s->start1 = runStart1;
        s->start2 = runStart2;
        s->end1 = le.E1();
        s->end2 = le.E2();
        s->flags = uint8_t(view.type | view.endEdge);
        weakRule(*s);
        s->firstEntry = e.ToPat(runFirst);
    } else if (!view.endEdge) {
        if (pending)
            moveEnd(sigma0 + dC);
    } else {
        const uint8_t* at = last;
        int h = depth(last);
        if (pending) {
            // The last beam borders both the pending shadow and the end-edge one, so its depth is
            // halved here too.
            h = depth(last) / 2;
            at = A; // none for a one-entry view with only a start-edge shadow
            moveEnd(sigma0 + h);
        }
        if (at) {
            Shadow* s = make();
            if (!s)
                return false;
            const Entry en{at};
            s->start1 = int16_t(en.E1() - s1 * Part(en.K1(), h));
            s->start2 = int16_t(en.E2() - Part(en.K2(), h));
            s->end1 = en.E1();
            s->end2 = en.E2();
            s->flags = uint8_t(view.type | kShadowWeak | kEndEdge);
            s->blocked = 0;
        }
    }

    view.startWiden1 = view.endWiden1 = view.startWiden2 = view.endWiden2 = 0;
    if (!lastMade) {
        view.firstShadow = view.lastShadow = {};
        return true;
    }
    view.lastShadow = arena.ref(lastMade);

    // Widening, from the last shadow down, each side on its own; gaps are
    // measured before the lower shadows are widened.
    Shadow* arr = arena.at(view.firstShadow);
    const int count = view.shadowCount;
    const int W = e.st.wideningLimit;
    for (int side = 0; side < 2; ++side) {
        const bool back = side == 0 && mirrored;
        int limitAbove = 0x7FFF;
        for (int i = count - 1; i >= 0; --i) {
            Shadow& si = arr[i];
            int16_t& start = side == 0 ? si.start1 : si.start2;
            int16_t& end = side == 0 ? si.end1 : si.end2;
            int j = i - 1;
            for (; j >= 0; --j) {
                const int16_t endJ = side == 0 ? arr[j].end1 : arr[j].end2;
                if (back ? endJ > start : endJ < start)
                    break;
            }
            int q = 0x7FFF;
            if (j >= 0) {
                const int16_t endJ = side == 0 ? arr[j].end1 : arr[j].end2;
                // Each shadow may take a quarter of the gap: with 100 between them, 25 from either
                // side leave at least 50 open. Lower shadows that touch or overlap this one were
                // skipped by the strict comparison.
                q = (back ? endJ - start : start - endJ) >> 2;
            }
            const int w = std::min(W, std::min(q, limitAbove));
            if (back) {
                start = int16_t(start + w);
                end = int16_t(end - w);
            } else {
                start = int16_t(start - w);
                end = int16_t(end + w);
            }
            // MakeShadowStrip puts an edge shadow's outer side at the limit of the touch area and
            // adds the widening itself, so the amount is kept in the view.
            if (si.flags >= kStartEdge) {
                int16_t& rec = si.flags >= kEndEdge ? (side == 0 ? view.endWiden1 : view.endWiden2)
                                                     : (side == 0 ? view.startWiden1 : view.startWiden2);
                rec = int16_t(w);
            }
            if (j != i - 1)
                ; // the limit passed down stays the one this shadow had
            else
                limitAbove = q;
        }
    }
    return true;
}

void FindShadows(Engine& e) {
    State& st = e.st;
    e.arena.engineWord[0] = e.arena.low;
    st.xChain = st.yChain = {};
    auto chain = [&](Ref<ScanView> list, Ref<ScanView>& head) {
        for (Ref<ScanView> r = list; r;) {
            ScanView& v = *e.at(r);
            const Ref<ScanView> next = v.next;
            if (FindViewShadows(e, v, &head == &st.xChain && v.type == 10)) {
                v.nextChained = v.prevChained = {};
                if (!head) {
                    head = r;
                } else {
                    ScanView* after = e.at(head);
                    // The first accepted view stays at the head whatever its count; the others
                    // follow by falling strongCount, equal ones in list order. Counts 1, 2, 3, 2
                    // become 1, 3, 2, 2.
                    while (after->nextChained && e.at(after->nextChained)->strongCount >= v.strongCount)
                        after = e.at(after->nextChained);
                    v.nextChained = after->nextChained;
                    v.prevChained = e.arena.ref(after);
                    if (ScanView* n = e.at(after->nextChained))
                        n->prevChained = r;
                    after->nextChained = r;
                }
            }
            r = next;
        }
    };
    chain(st.viewList1, st.xChain);
    chain(st.viewList2, st.yChain);
}

} // namespace panel::engine::engine4
