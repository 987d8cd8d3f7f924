// Stage 2 of the type 1/2 engine: weak beams, learning, shadow depth with
// hysteresis, automatic re-learn; and the beam helpers of the shadow stage.
#include "TouchEngine1.h"
#include "TouchEngine1Stages.h"

#include <algorithm>

namespace panel::engine::engine1 {

using namespace beamstate;

namespace {

// n / d for n < 2^15 and 2 <= d <= 255 by a multiply: with m = 2^32 / d + 1
// the error term n * (m * d - 2^32) stays below 2^23, far under 2^32, so the
// quotient is exact (a beam's depth, once per shadowed beam every frame).
struct Reciprocals {
    uint32_t m[256] = {};
    constexpr Reciprocals()
    {
        for (uint32_t d = 2; d < 256; ++d)
            m[d] = uint32_t((uint64_t(1) << 32) / d + 1);
    }
};
constexpr Reciprocals kReciprocals;

uint32_t DivideSmall(uint32_t n, uint32_t d) { return uint32_t((uint64_t(n) * kReciprocals.m[d]) >> 32); }

// Calls fn(entryOffset, beamIndex) for every entry of a view.
template <class Fn>
void ForEachEntry(const ScanView& v, const TouchEngine1State& st, Fn&& fn)
{
    if (!v.firstEntry)
        return;
    for (uint32_t off = v.firstEntry; off <= v.lastEntry; off += 2)
        fn(off, uint32_t(EntryAt(st, off) & 0x3FFF));
}

void MarkWeakRun(TouchEngine1State& st, uint32_t first, uint32_t count, uint32_t peak)
{
    uint32_t* states = BeamStates(st);
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t beam = EntryAt(st, first + 2 * k) & 0x3FFF;
        const uint32_t b = RefLevel(states[beam]);
        if (b < peak && b < 80 && ((b < peak / 3 && peak - b > 25) || peak - b > 40))
            states[beam] |= kWeakMark;
    }
}

void WeakPass(ScanView& v, TouchEngine1State& st)
{
    const uint32_t* states = BeamStates(st);
    if (!v.firstEntry)
        return;
    uint32_t peak = 0;
    bool runOpen = false;
    uint32_t runFirst = 0, runCount = 0;
    int32_t prevLen = -1;
    uint32_t stretchFirst = v.firstEntry, stretchLen = 1;
    uint32_t prevB = RefLevel(states[EntryAt(st, v.firstEntry) & 0x3FFF]);
    for (uint32_t off = v.firstEntry + 2; off <= v.lastEntry; off += 2) {
        const uint32_t cb = RefLevel(states[EntryAt(st, off) & 0x3FFF]);
        const uint32_t lo = std::min(prevB, cb), hi = std::max(prevB, cb);
        if (lo > 70 && 3 * lo + 3 <= hi) {  // lo < hi / 3 without the division
            if (cb > prevB) {
                peak = std::max(peak, cb);
                if (!runOpen) {
                    runOpen = true;
                    runFirst = stretchFirst;
                    runCount = stretchLen;
                } else {
                    runCount += stretchLen;
                }
            } else {
                if (runOpen) {
                    const uint32_t total = stretchLen + uint32_t(prevLen < 0 ? 0 : prevLen);
                    if (runCount < total)
                        MarkWeakRun(st, runFirst, runCount, peak);
                    runOpen = false;
                    prevLen = int32_t(total);
                } else {
                    prevLen = int32_t(stretchLen);
                }
                peak = prevB;
            }
            stretchFirst = off;
            stretchLen = 1;
        } else {
            ++stretchLen;
        }
        prevB = cb;
    }
    if (runOpen) {
        const uint32_t total = stretchLen + uint32_t(prevLen < 0 ? 0 : prevLen);
        if (runCount < total)
            MarkWeakRun(st, runFirst, runCount, peak);
    } else if (prevLen >= 0 && stretchLen < uint32_t(prevLen)) {
        MarkWeakRun(st, stretchFirst, stretchLen, peak);
    }
}

// A learned beam's floor after this frame's level L (reference B already
// updated): down to the level at once, else up by one towards a quarter of
// the reference until the level has reached it, or halfway down to it.
uint32_t NextFloor(uint32_t& s, uint32_t L, uint32_t B)
{
    const uint32_t F = Floor(s);
    if (L < F) {
        s |= kFloorReached;
        return L;
    }
    const uint32_t q = B / 4;
    if (F < q)
        return (s & kFloorReached) ? F : F + 1;
    return (F + q) / 2;
}

// A learned beam's depth from level L against reference B (already
// updated): the floor moves on, the blocked bit follows with hysteresis.
inline uint32_t LearnedDepth(uint32_t& s, uint32_t L, uint32_t B, uint32_t grade)
{
    const uint32_t F = NextFloor(s, L, B);
    s = WithFloor(s, F);
    if (L >= B) {
        s = (s | kMeasured) & ~kBlockedBit;
        return 0;
    }
    if (L <= F) {
        s |= kMeasured | kBlockedBit;
        return 128;
    }
    const uint32_t depth = DivideSmall((B - L) * 128, B - F);  // F < L < B <= 255
    if (s >= kBlocked) {
        if (depth < grade)
            s &= ~kBlockedBit;
    } else if (depth >= grade + 10) {
        s |= kMeasured | kBlockedBit;
    } else {
        s |= kMeasured;
    }
    return depth;
}

void UpdateOneBeam(uint32_t& state, uint8_t& byte, uint32_t step, uint32_t grade, uint32_t zoneBits)
{
    uint32_t s = state;
    const uint32_t L = byte;
    if (L == 0) {
        state = (s & ~(kMeasured | kBlockedBit)) & ~kWeakMark;
        return;
    }
    // Most beams in most frames: learned, lit, not marked weak, not below
    // their reference and not under it now. The steps below for that case
    // alone; the reference never passes the level, so the depth is 0.
    if (!(s & (kNotLearned | kDarkView | kWeakMark | kBelowRef)) && L >= RefLevel(s)) {
        // At L == B the target (at most L) does not pass B either.
        uint32_t B = RefLevel(s), T = Timer(s);
        const uint32_t target = zoneBits == 0x1FFFFFFEu ? L : 3 * L / 4;
        if (target <= B)
            T = 0;
        else if (T < 80)
            T += step;
        else
            B += target - B > 4 ? (target - B) / 4 : 1;
        const uint32_t F = NextFloor(s, L, B);
        byte = 0;
        // T stays within its byte here: it grows only below 80, by at most 20.
        const uint32_t fields = B | (F << 8) | ((T << 16) & ~kWeakMark);
        state = (s & ~(kWeak | kBlockedBit | 0xFFFFFFu)) | kMeasured | fields;
        return;
    }
    // Learned beams of a dark view: the region step puts the beams under
    // every used shadow there each frame, about half of them at ten touches.
    if ((s & (kNotLearned | kDarkView)) == kDarkView) {
        // Both fields stay within their bytes: B grows only below L / 2 <
        // 128, T only below 180, by at most 20.
        uint32_t B = RefLevel(s), T = Timer(s);
        B += L / 2 > B;
        if (T < 180) {
            T += step;
        } else {
            s &= ~(kDarkView | kWeak | kBelowRef);
            T = 0;
        }
        s = (s & ~0xFF00FFu) | (T << 16) | B;
        byte = uint8_t(LearnedDepth(s, L, B, grade));
        state = s & ~kWeakMark;
        return;
    }
    int32_t B = int32_t(RefLevel(s));
    uint32_t T = Timer(s);
    const bool weakMark = (s & kWeakMark) != 0;
    const auto unlearn = [&] { s |= kNotLearned; };

    if (s & kNotLearned) {
        if (s & kDarkView) {
            if (T < 180) {
                T += step;
            } else {
                s &= ~(kDarkView | kWeak | kBelowRef);
                T = 0;
            }
        } else {
            s = weakMark ? (s | kWeak) : (s & ~kWeak);
            if (s & kBelowRef) {
                if (int32_t(L) >= B) {
                    B = std::max(B - 1, 0);
                    s &= ~kBelowRef;
                    T = 0;
                } else if (T < 180) {
                    T += step;
                } else {
                    B = std::max(B - 1, 0);
                }
            } else if (int32_t(L) > B) {
                if (T < 80) {
                    T += step;
                    if (B < 15)
                        ++B;
                } else {
                    int32_t inc = (int32_t(L) - B) / 8;
                    if (inc == 0)
                        inc = 1;
                    if (weakMark)
                        inc *= 2;
                    B = std::min(B + inc, 255);
                }
            } else if (int32_t(L) < B) {
                s |= kBelowRef;
                T = 0;
            } else {
                T = 0;
            }
            if (!(s & kWeak) && B > 25) {
                s &= ~(kNotLearned | kFloorReached | kWeak);
                s = WithFloor(s, 0);
            }
        }
    } else {
        if (s & kDarkView) {
            if (int32_t(L / 2) > B)
                B = std::min(B + 1, 255);
            if (T < 180) {
                T += step;
            } else {
                s &= ~(kDarkView | kWeak | kBelowRef);
                T = 0;
            }
        } else if (weakMark && int32_t(L / 2) < B) {
            if (int32_t(L) > B + 8)
                B = std::min(B + 1, 255);
            if (s & kWeak) {
                if (T < 180)
                    T += step;
                else
                    unlearn();
            } else {
                s |= kWeak;
                T = 0;
            }
        } else {
            s &= ~kWeak;
            if (s & kBelowRef) {
                if (int32_t(L) >= B) {
                    B = std::max(B - 1, 0);
                    s &= ~kBelowRef;
                    T = 0;
                } else if (T < 180) {
                    T += step;
                } else {
                    const int32_t diff = B - int32_t(L);
                    B = diff > 4 ? B - diff / 4 : B - 1;
                }
                if (B <= 15)
                    unlearn();
            } else if (int32_t(L) > B) {
                const int32_t target = zoneBits == 0x1FFFFFFEu ? int32_t(L) : int32_t(3 * L / 4);
                if (target > B) {
                    if (T < 80) {
                        T += step;
                    } else {
                        const int32_t diff = target - B;
                        B += diff > 4 ? diff / 4 : 1;
                    }
                } else {
                    T = 0;
                }
            } else if (int32_t(L) < B) {
                s |= kBelowRef;
                T = 0;
            } else {
                T = 0;
            }
        }
    }
    s = WithRef(WithTimer(s, std::min<uint32_t>(T, 255)), uint32_t(B));

    uint32_t depth;
    if (s & kNotLearned) {
        if (L > 25 && int32_t(L / 2) > B) {
            depth = 0;
            if (s >= kBlocked)
                s = (s & ~kBlockedBit) | kMeasured;
        } else {
            s |= kMeasured | kBlockedBit;
            depth = 128;
        }
    } else {
        depth = LearnedDepth(s, L, uint32_t(B), grade);
    }
    byte = uint8_t(depth);
    state = s & ~kWeakMark;
}

bool RelearnCheck(TouchEngine1State& st)
{
    // Every test below needs a learned blocked beam (s2 > 0; k counts runs
    // of them): without one anywhere the walk through the views can be spared.
    const uint32_t* states = BeamStates(st);
    bool anyBlocked = false;
    for (uint32_t i = 0; i < st.beamCount; ++i)
        anyBlocked |= (states[i] & (kBlocked | kNotLearned)) == kBlocked;
    if (!anyBlocked)
        return false;
    const uint32_t g = st.gradeThreshold;
    const uint32_t t = g > 30 ? g / 2 : std::min<uint32_t>(g, 15);
    const uint8_t* depth = Depths(st);
    uint32_t n = 0, d = 0, s2 = 0, k = 0;
    bool open = false;
    for (Ref<ScanView> head : {st.firstXView, st.firstYView})
        for (ScanView* v = At(st, head); v; v = At(st, v->next))
            ForEachEntry(*v, st, [&](uint32_t, uint32_t beam) {
                const uint32_t s = states[beam];
                if (!(s & kMeasured))
                    return;
                ++n;
                if (s & kNotLearned)
                    return;
                if (depth[beam] >= t)
                    ++d;
                if (s >= kBlocked) {
                    ++s2;
                    open = true;
                } else if (open) {
                    open = false;
                    ++k;
                }
            });
    if (open)
        ++k;
    return (d > 3 * s2 && d > n / 10 && s2 > 3) || k > n / 5 || (s2 > n / 2 && k > s2 / 5);
}

} // namespace

uint32_t TimerStep(uint8_t interval)
{
    if (interval > 40)
        return 20;
    if (interval >= 5)
        return interval / 2u;
    return 2;
}

uint8_t UpdateBeams(TouchEngine1State& st)
{
    uint32_t* states = BeamStates(st);
    // A weak run needs neighbours whose levels are above 70 and one of them
    // three times the other (WeakPass): below 3 * 71 + 3 no view can mark one.
    uint32_t highest = 0;
    for (uint32_t i = 0; i < st.beamCount; ++i)
        highest = std::max(highest, RefLevel(states[i]));
    if (highest >= 3 * 71 + 3)
        for (Ref<ScanView> head : {st.firstXView, st.firstYView})
            for (ScanView* v = At(st, head); v; v = At(st, v->next))
                WeakPass(*v, st);

    uint8_t* bytes = Depths(st);
    // Locals: the byte stores below could otherwise alias the state record.
    const uint32_t step = TimerStep(st.frameInterval);
    const uint32_t count = st.beamCount, grade = st.gradeThreshold, zoneBits = st.deviceZoneBits;
    for (uint32_t i = 0; i < count; ++i)
        UpdateOneBeam(states[i], bytes[i], step, grade, zoneBits);

    uint32_t& r = st.relearnCountdown;
    if (r == 0xFFFFFFFFu)
        return 0;
    if (r > 0) {
        r = r > st.frameInterval ? r - st.frameInterval : 0;
        return 0;
    }
    if (RelearnCheck(st)) {
        RelearnBeams(st);
        r = 1000;
    }
    return 0;
}

void RelearnBeams(TouchEngine1State& st)
{
    st.idleCountdown = 0;
    st.viewLevel = 0xE0000000u;
    st.deviceLevel = 0xE0000000u;
    st.zoneBits = st.outputWord = st.deviceZoneBits = 0xFFFFFFFFu;
    uint32_t* states = BeamStates(st);
    for (uint32_t i = 0; i < st.beamCount; ++i)
        states[i] = (states[i] & kNoView) | kNotLearned;
    st.regionHoldOff = st.outputHoldOff = 1500;
    for (ZoneCell* z = At(st, st.firstCell); z && z != At(st, st.cellEnd); ++z)
        z->counter = 0;
    ReleaseTouchesForRelearn(st);
}

void MarkShortGaps(ScanView& v, TouchEngine1State& st)
{
    uint32_t* states = BeamStates(st);
    uint32_t i = 0, b = (v.startEdge & shadowflag::kStartEdge) ? 0xFFFF : 0, j = 0;
    uint32_t gap = 0;  // first entry of the pending gap, 0: none
    const auto mark = [&] {
        for (uint32_t k = 0; k < j; ++k)
            states[EntryAt(st, gap + 2 * k) & 0x3FFF] |= kBlockedBit;
    };
    ForEachEntry(v, st, [&](uint32_t off, uint32_t beam) {
        if (states[beam] >= kBlocked) {
            ++i;
        } else if (i > 0) {
            if (gap && (i >= 4 * j + 8 || b >= 4 * j + 8))
                mark();
            gap = off;
            j = 1;
            b = i;
            i = 0;
        } else if (gap) {
            if (j < 3)
                ++j;
            else
                gap = 0;
        }
    });
    if (gap && b >= 4 * j + 8 && (v.endEdge & shadowflag::kEndEdge))
        mark();
}

void ClearQuietView(ScanView& v, TouchEngine1State& st)
{
    if (!v.beamCount)
        return;
    uint32_t* states = BeamStates(st);
    ForEachEntry(v, st, [&](uint32_t, uint32_t beam) { states[beam] = WithTimer(states[beam], 0) | kDarkView; });
}

} // namespace panel::engine::engine1
