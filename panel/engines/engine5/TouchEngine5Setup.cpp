// TouchEngine5: reading the scan pattern, parameters from the packed
// settings, the resets.
#include "TouchEngine5.h"

#include "EngineSetup.h"
#include "ScanPattern.h"

#include <new>

namespace panel::engine::engine5 {

namespace {

using namespace engineresult;

// Passed to EngineArena::Init as the kept-record size, so it must stay equal to
// sizeof(TouchTrack), which the header asserts to be 64.
constexpr int32_t kTouchRecordSize = 64;
constexpr uint32_t kCalAreaSize = 88;
constexpr uint32_t kTouchRectAreaSize = 20;

// Returns an arena offset, with 0 meaning the arena is full; callers test for 0 before using it.
uint32_t Carve(EngineArena& a, uint32_t size) { return a.AllocPermanent(size); }

// Offsets of the "S" block's count word, or 0 when the block is missing or
// any of its offsets does not name a beam-list entry before it.
uint32_t ParseMarkerBlock(const uint8_t* pattern, uint32_t viewPart, uint32_t at, uint32_t end, uint16_t n)
{
    // The four-byte head is 0x53, 1 and a 16-bit record count. A block that is absent or of
    // another kind yields 0, which LoadParams takes as no markers.
    if (at + 4 > end || pattern[at] != 0x53 || pattern[at + 1] != 1)
        return 0;
    const uint32_t countWord = at + 2;
    const uint32_t m = ReadU16(pattern + countWord);
    // Kept in 64 bits so that the additions below cannot wrap before they are compared with end.
    uint64_t p = uint64_t(at) + 4;
    const uint32_t limit = at - viewPart;  // offsets must lie before the block
    for (uint32_t r = 0; r < m; ++r) {
        if (p + 2 > end)
            return 0;
        // A record is one byte of data, one count byte k, then k 16-bit offsets. With k = 3 it
        // takes 2 + 6 = 8 bytes.
        const uint32_t k = pattern[p + 1];
        p += 2;
        for (uint32_t i = 0; i < k; ++i) {
            if (p + 2 > end)
                return 0;
            const uint32_t off = ReadU16(pattern + p);
            p += 2;
            // The whole two-byte word must lie before the block, and its low 14 bits must be a
            // valid beam index. One bad offset rejects the whole block.
            if (off + 2 > limit || (ReadU16(pattern + viewPart + off) & 0x3FFF) >= n)
                return 0;
        }
    }
    // A non-zero result means that all m records lie inside the pattern. LoadParams walks them
    // again without bounds checks and depends on this.
    return countWord;
}

// Builds the beam records and two linked lists of views from the pattern. InitAs must have filled
// beamCount, pitch, gap and the extents first, since strips and edge flags are computed from them.
// A failure returns at once and leaves the lists partly built.
uint8_t ParseViews(EngineContext& c, TouchEngine5State& s, uint32_t viewPart, uint32_t end)
{
    const uint8_t* pat = c.scanPattern;
    EngineArena& a = s.Arena();
    const uint16_t n = s.beamCount;
    if (end < viewPart + 4 || ReadU16(pat + viewPart) != n)
        return kOutOfRange;
    // Type 3 keeps 4-byte beam words (its floor is in the word).
    const uint32_t stride = Type3(s) ? 4u : 6u;
    // With no beams nothing is carved: both refs stay 0 and the memset below has length 0.
    const uint32_t beamsOff = n ? Carve(a, stride * n) : 0;
    if (n && !beamsOff)
        return kNoRoom;
    s.firstBeam = Ref<BeamRecord16>(n ? beamsOff : 0);
    s.lastBeam = Ref<BeamRecord16>(n ? beamsOff + stride * (n - 1) : 0);
    std::memset(a.base() + beamsOff, 0, stride * n);
    // Each beam starts as unlisted; the entry loop clears the flag for those that some view names.
    // FinishInit later keeps this flag and drops the rest of the word.
    for (uint32_t i = 0; i < n; ++i)
        TouchEngine5::SetBeamWord(s, i, beamflag::kUnlisted);
    s.viewPart = viewPart;

    const int counts[2] = {pat[viewPart + 2], pat[viewPart + 3]};
    uint32_t p = viewPart + 4;
    for (int list = 0; list < 2; ++list) {
        Ref<ScanView5> last;
        s.views[list] = {};
        for (int vi = 0; vi < counts[list]; ++vi) {
            // Twelve bytes are the smallest view: a ten-byte head and the end word of an empty
            // entry list.
            if (uint64_t(p) + 12 > end)
                return kOutOfRange;
            const uint8_t flags = pat[p], type = pat[p + 1];
            if (type >= 7)
                return kOutOfRange;
            const int16_t first1 = ReadS16(pat + p + 4), first2 = ReadS16(pat + p + 6);
            if (ReadU16(pat + p + 8) != scanpattern::kViewStart)
                return kOutOfRange;
            uint32_t q = p + 10;
            int advanced1 = 0, advanced2 = 0;
            const uint32_t firstEntry = q;
            for (;;) {
                if (uint64_t(q) + 2 > end)
                    return kOutOfRange;
                const uint16_t e = ReadU16(pat + q);
                // Tested before the entry is decoded, because the end word would otherwise read as
                // a beam index beyond the list and be rejected.
                if (e == scanpattern::kListEnd)
                    break;
                const uint16_t beam = e & 0x3FFF;
                if (beam >= n)
                    return kOutOfRange;
                TouchEngine5::SetBeamWord(s, beam, TouchEngine5::BeamWord(s, beam) & ~beamflag::kUnlisted);
                // The top two bits tell which end of the beam moves on by one step: 0 both, 2 the
                // first, 3 the second; 1 is invalid. For example, 0x8005 is beam 5 and raises only
                // advanced1. The totals give the view's far end below.
                switch (e >> 14) {
                case 0: ++advanced1; ++advanced2; break;
                case 2: ++advanced1; break;
                case 3: ++advanced2; break;
                default: return kOutOfRange;
                }
                q += 2;
            }
            const uint32_t viewOff = Carve(a, sizeof(ScanView5));
            if (!viewOff)
                return kNoRoom;
            auto* v = new (a.base() + viewOff) ScanView5{};
            v->pitch = s.pitch;
            // A non-zero gap sets the width whatever the flags say; without a gap the width is one
            // pitch or nothing, by flag bits 0x06.
            if (s.gap) {
                v->width = s.gap;
                v->halfWidth = s.gap / 2;
            } else {
                v->width = (flags & 0x06) ? s.pitch : 0;
                v->halfWidth = 0;
            }
            v->first1 = first1;
            v->first2 = first2;
            // With pitch 10 and gap 4, a view starting at 100 gets pitch 14 and starts at 98. The
            // local first1 and first2 keep the unshifted values for the start-edge test below.
            if (Type3(s)) {
                // Type 3 beams stand a + gap apart, the first half a gap in.
                v->pitch = uint16_t(s.pitch + s.gap);
                v->first1 = int16_t(first1 - s.gap / 2);
                v->first2 = int16_t(first2 - s.gap / 2);
            }
            v->flags = flags;
            v->type = type;
            v->firstEntry = firstEntry;
            // Names the last entry itself, not the one past it. For an empty list both offsets
            // name the end word, so a reader must check for that word.
            v->lastEntry = q > firstEntry ? q - 2 : firstEntry;
            v->stripTemplate = a.ref(&v->strip);
            ShadowStrip& st = v->strip;
            st = ShadowStrip{};
            // Types 1 to 3 get their fixed y coordinates here and types 4 to 6 their x
            // coordinates; type 0 keeps an all-zero strip. The two edges run in opposite
            // directions, so the start of one lies at the same side as the end of the other.
            if (type >= 1 && type <= 3) {
                st.e1Start.y = s.yOuterEnd;
                st.e1End.y = s.yOuterStart;
                st.e2Start.y = s.yOuterStart;
                st.e2End.y = s.yOuterEnd;
                st.dy1 = st.dy2 = int16_t(s.yOuterEnd - s.yOuterStart);
            } else if (type >= 4) {
                st.e1Start.x = s.xOuterStart;
                st.e1End.x = s.xOuterEnd;
                st.e2Start.x = s.xOuterEnd;
                st.e2End.x = s.xOuterStart;
                st.dx1 = st.dx2 = int16_t(s.xOuterStart - s.xOuterEnd);
            }
            // The edge bytes hold the view type with a flag added on top, so the type has to be
            // masked out when read back.
            v->startEdge = v->endEdge = type;
            // Types 1 and 4 and the first view of each list never get edge flags. For the others a
            // flag means that at least one end of the view stops short of the area's border.
            if (type != 1 && type != 4 && vi != 0) {
                const bool xView = type == 2 || type == 3;
                const int lower = xView ? s.xStart : s.yStart, upper = xView ? s.xEnd : s.yEnd;
                if (first1 > lower || first2 > lower)
                    v->startEdge |= shadowflag::kStartEdge;
                // For first1 = 0, pitch 10, gap 4 and 20 steps this gives 0 + 4 + 200 = 204.
                int end1 = first1 + 2 * v->halfWidth + s.pitch * advanced1;
                int end2 = first2 + 2 * v->halfWidth + s.pitch * advanced2;
                if (Type3(s)) {
                    // Half a gap comes off twice, once in the shifted start and once here, because
                    // no gap follows the last beam. First1 = 0, pitch 10, gap 4 and 20 steps give
                    // -2 + 280 - 2 = 276, which is 20 pitches and 19 gaps.
                    end1 = v->first1 + v->pitch * advanced1 - s.gap / 2;
                    end2 = v->first2 + v->pitch * advanced2 - s.gap / 2;
                }
                if (end1 < upper || end2 < upper)
                    v->endEdge |= shadowflag::kEndEdge;
            }
            // Appending at the tail keeps the views in pattern order.
            if (last)
                a.at(last)->next = Ref<ScanView5>(viewOff);
            else
                s.views[list] = Ref<ScanView5>(viewOff);
            last = Ref<ScanView5>(viewOff);
            p = q + 2;
        }
    }
    // The marker block is optional and follows the last view directly; a bad one gives 0 and does
    // not fail the parse.
    s.markerList = ParseMarkerBlock(pat, viewPart, p, end, n);
    return kOk;
}

// Fills the ring with ids 1 to touchLimit, so 0 is never a free id. Without a ring the free count
// is 0 and no id can be taken.
void FillRing(TouchEngine5State& s)
{
    uint8_t* ring = s.Arena().at(s.freeIdRing);
    s.freeIdHead = 0;
    s.freeIdCount = ring ? s.touchLimit : 0;
    for (int i = 0; ring && i < s.touchLimit; ++i)
        ring[i] = uint8_t(i + 1);
}

// The free-id ring of touch-limit bytes; false when it does not fit.
bool MakeRing(TouchEngine5State& s)
{
    // Cleared first so that a failed allocation leaves no stale ref. A limit of 0 counts as
    // success with no ring.
    s.freeIdRing = {};
    if (s.touchLimit) {
        const uint32_t off = s.Arena().AllocFrameLifetime(s.touchLimit);
        if (!off)
            return false;
        s.freeIdRing = Ref<uint8_t>(off);
    }
    FillRing(s);
    return true;
}

} // namespace

// Puts parameters and tracking state back to defaults and derives the pitch multiples, leaving
// beams, views and geometry alone. It leaves touchLimit at 0 and no id ring, so LoadParams and
// Reset both set the limit and call MakeRing right afterwards.
void TouchEngine5::ResetState(State& s)
{
    EngineArena& a = s.Arena();
    a.ResetParameters();
    a.ResetKeptEnd();
    if (ClipContext* clip = a.at(s.clip))
        ClearClipContext(*clip);
    s.frameLowMark = a.low;
    s.freeIdHead = s.freeIdCount = 0;
    // The area limits start wide open, 0 up to 0xFFFFFFFF, and stay so unless LoadParams narrows
    // them.
    s.smallestArea = s.idMinArea = 0;
    s.regions = {};
    s.touches = s.released = s.pairs = {};
    s.candidates[0] = s.candidates[1] = {};
    s.shadowViews[0] = s.shadowViews[1] = {};
    s.deadKillTime = 0;
    s.touchLimit = 0;
    s.touchRectFirst = s.touchRectCount = 0;
    s.sortedTouchRects = {};
    s.freeIdRing = s.calAreas = s.touchRectAreas = s.errorLedFirst = s.errorLedLast = s.reportBuffer = {};
    s.reportSize = 0;
    s.largestArea = s.idMaxArea = 0xFFFFFFFFu;
    s.rightButton = 0xFF;
    s.autoRelearn = 5000;
    s.gradeThreshold = 64;
    s.smoothing = 6;
    s.smallestCalScale = 0xFFFF;
    const uint32_t a8 = s.pitch, d = s.nodeWidth;
    s.doublePitch = uint16_t(2 * a8);
    // The fractions multiply before dividing, so an odd pitch loses less than one unit: pitch 9
    // gives 4 here, 22 for pitch5Half and 13 for pitch3Half.
    s.halfPitch = uint16_t(a8 / 2);
    s.pitch5Half = uint16_t(5 * a8 / 2);
    s.pitch5 = uint16_t(5 * a8);
    s.pitchSq = a8 * a8;
    s.pitchSq4 = 4 * a8 * a8;
    s.pitchSq2 = 2 * a8 * a8;
    s.pitch3Half = uint16_t(3 * a8 / 2);
    s.pitch3 = uint16_t(3 * a8);
    s.pitch10 = uint16_t(10 * a8);
    s.pitch15 = uint16_t(15 * a8);
    // d is checked non-zero at Init; 30a/d is the still-radius slot.
    const uint16_t t[10] = {uint16_t(a8 / 2), uint16_t(3 * a8 / 2), uint16_t(2 * a8), uint16_t(a8 / 2),
                            uint16_t(a8 / 2), uint16_t(3 * a8), uint16_t(2 * a8), uint16_t(2 * a8),
                            uint16_t(d ? 30 * a8 / d : 0), uint16_t(3 * a8)};
    std::memcpy(s.tracking, t, sizeof t);
    if (Type3(s)) {
        // Type 3: no re-learn window running, its own widening base and
        // minimum shadow width, a shadow threshold preset, a 15a/d still slot.
        s.autoRelearn = 0;
        s.thirdPitch = uint16_t(a8 / 3);
        // Computed in signed arithmetic because the gap may be smaller than a third of the pitch:
        // pitch 9 and gap 2 give 2 * (2 - 3) + 9 = 7.
        s.minShadowWidth = uint16_t(2 * (int(s.gap) - int(a8 / 3)) + int(a8));
        s.shadowThreshold = 64;
        s.superResponse = s.buttonFlag = 0;
        s.tracking[8] = uint16_t(15 * a8 / d);
    }
}

// Resets the state, rebuilds the id ring, then applies the packed settings on top of the defaults.
// The reset comes before any check, so a rejected record leaves defaults, not the previous
// settings.
uint8_t TouchEngine5::LoadParams(EngineContext& c)
{
    auto& s = *static_cast<State*>(c.state);
    EngineArena& a = s.Arena();
    ResetState(s);
    s.touchLimit = c.touchLimit;
    if (!MakeRing(s))
        return kNoRoom;

    const uint8_t* cfg = c.packedConfig;
    const uint32_t len = c.packedConfigLength;
    // The fixed head is 28 bytes long, and everything read below at a constant offset lies within
    // it.
    if (!cfg || len < 28 || cfg[2] != 0xB2)
        return kBadMarker;
    const uint32_t fun = ReadU32(cfg + 4);
    // The record's own length word never exceeds the copy we were given.
    const uint32_t total = std::min<uint32_t>(ReadU16(cfg), len);

    if (fun & (1u << 7)) {
        const uint32_t per = (fun & (1u << 15)) ? 67 : 43;
        // Each started group of six touches takes three units, plus two more. A limit of 10 gives
        // 2 * 3 + 2 = 8 units, so 536 bytes with bit 15 set and 344 without.
        const uint32_t size = per * ((s.touchLimit + 5) / 6 * 3 + 2);
        const uint32_t off = a.AllocFrameLifetime(size);
        if (!off)
            return kNoRoom;
        s.reportBuffer = Ref<uint8_t>(off);
        s.reportSize = uint16_t(size);
    }

    const uint32_t calCount = cfg[25], rectCount = cfg[26];
    // Checks once that both rectangle tables fit (60 and 9 bytes per entry), so the loops over
    // them need no bounds checks.
    if (calCount > 32 || rectCount > 32 || total < 28 + 60 * calCount + 9 * rectCount)
        return kBadCounts;

    const uint32_t a8 = s.pitch, d = s.nodeWidth;
    const uint32_t minMm = ReadU16(cfg + 14), maxMm = ReadU16(cfg + 12);
    // The setting is an area, so the factor a * 10 / d is applied twice, truncating each time. A
    // setting of 5 with a = 10 and d = 50 gives 10, then 20, and idMinArea becomes 20 + 100 = 120.
    const uint16_t minSide = uint16_t(minMm * a8 * 10 / d);
    s.smallestArea = int16_t(uint32_t(minSide) * a8 * 10 / d);
    s.idMinArea = int16_t(s.smallestArea + int32_t(a8 * a8));
    if (Type3(s)) {
        const uint16_t small = uint16_t(uint32_t(minSide) * a8 * 10 / d), sq = uint16_t(a8 * a8);
        s.smallestArea = int16_t(small);
        // Adds one pitch square to the minimum, but never more than the minimum itself. With a
        // square of 100, a minimum of 150 gives 250 and one of 20 gives 40.
        s.idMinArea = minMm == 0 ? 0 : int16_t(sq < small ? small + sq : 2 * small);
        if (fun & (1u << 5))
            s.superResponse = 1;
        if (fun & (1u << 24))
            s.tracking[7] = 0;  // no released point is ever looked for
        if (ReadU16(cfg + 8) & 3)
            s.buttonFlag = 1;
    }
    // Bit 20, a setting of 0 and a setting of 0xFFFF each leave the upper limits unbounded.
    if (!(fun & (1u << 20)) && maxMm != 0 && maxMm != 0xFFFF) {
        const uint32_t side = maxMm * a8 * 10 / d;
        s.largestArea = side * a8 * 10 / d;
        // Takes off one pitch square, or half when the area is at most two squares, so the result
        // cannot wrap below zero. With a square of 100, 250 gives 150 and 160 gives 80.
        s.idMaxArea = s.largestArea > 2 * a8 * a8 ? s.largestArea - a8 * a8 : s.largestArea / 2;
    }
    // With bit 10 set the value from ResetState stays: 5000, or 0 for type 3.
    if (!(fun & (1u << 10)))
        s.autoRelearn = 0xFFFFFFFFu;

    if ((fun & (1u << 21)) && s.markerList) {
        const uint8_t* pat = c.scanPattern;
        const uint32_t m = ReadU16(pat + s.markerList);
        if (m) {
            // Two bytes per marker record: a zero, then the low four bits of the record's first
            // byte. The records vary in length, so p steps over each one's offset list.
            const uint32_t off = a.AllocFrameLifetime(2 * m);
            if (!off)
                return kNoRoom;
            uint8_t* t = a.base() + off;
            uint32_t p = s.markerList + 2;
            for (uint32_t i = 0; i < m; ++i) {
                t[2 * i] = 0;
                t[2 * i + 1] = pat[p] & 0x0F;
                p += 2 + 2u * pat[p + 1];
            }
            s.errorLedFirst = Ref<uint8_t>(off);
            // Names the last pair itself, not the end of the table.
            s.errorLedLast = Ref<uint8_t>(off + 2 * (m - 1));
        }
    }

    if (!(fun & 1u))
        s.rightButton = 0;
    s.smoothing = SmoothSteps(cfg[24]);
    s.gradeThreshold = GradeThreshold(cfg[10], 89, 51);
    // Replaces the type 3 preset of 64 from ResetState, which therefore holds only after a plain
    // Reset.
    s.shadowThreshold = GradeThreshold(cfg[11]);

    // CalRects: only the arena they take and the 102 of an invalid one
    // matter; no stage of this engine reads the calibration areas.
    bool badCal = false;
    if (fun & (1u << 11)) {
        uint32_t valid = 0;
        for (uint32_t i = 0; i < calCount; ++i) {
            const uint8_t* r = cfg + 28 + 60 * i;
            bool ok = r[11] <= 3 && ReadS32(r + 20) >= 50 && ReadS32(r + 24) >= 50 && ReadS32(r + 36) >= 50 &&
                      ReadS32(r + 40) >= 50;
            if (Type3(s))  // type 3 also needs an axis on each side
                ok = ok && (ReadU16(r + 52) || ReadU16(r + 54)) && (ReadU16(r + 56) || ReadU16(r + 58));
            if (ok)
                ++valid;
            else
                badCal = true;
        }
        for (uint32_t i = 0; i < valid; ++i) {
            if (!a.AllocFrameLifetime(kCalAreaSize))
                return kNoRoom;
        }
    }

    const uint32_t rects = 28 + 60 * calCount;
    uint32_t kept = 0;
    // Only rectangles with left below right and top below bottom count; empty or reversed ones are
    // dropped without an error. Type 3 skips the loop and so allocates no areas.
    for (uint32_t i = 0; i < rectCount && !Type3(s); ++i) {
        const uint8_t* r = cfg + rects + 9 * i; // Left, Right, Top, Bottom (s16), MaxContacts
        if (ReadS16(r) < ReadS16(r + 2) && ReadS16(r + 4) < ReadS16(r + 6))
            ++kept;
    }
    if (kept) {
        const uint32_t off = a.AllocFrameLifetime(kTouchRectAreaSize * kept);
        if (!off)
            return kNoRoom;
        std::memset(a.base() + off, 0, kTouchRectAreaSize * kept);
        s.touchRectAreas = Ref<uint8_t>(off);
        s.touchRectCount = uint8_t(kept);
    }

    // Walks tagged records up to the stated total. Unknown tags, or known ones with an unexpected
    // length, are stepped over by their length. Each step moves at least two bytes, so the loop
    // ends even on zero lengths.
    for (uint32_t p = rects + 9 * rectCount; p + 2 <= total;) {
        // Tags of 0x80 and above (icon groups) carry a 16-bit length, as the
        // settings writer lays them out.
        const uint8_t tag = cfg[p];
        uint32_t l = cfg[p + 1], data = p + 2;
        if (tag >= 0x80) {
            if (p + 3 > total)
                break;
            l = ReadU16(cfg + p + 1);
            data = p + 3;
        }
        // The value is scaled by 1000, so a stored 5 becomes 5000.
        if (tag == 2 && l == 2 && data + 2 <= total)
            s.deadKillTime = uint32_t(ReadU16(cfg + data)) * 1000;
        if (Type3(s) && tag == 4 && l == 1 && data + 1 <= total) {
            const uint8_t v = cfg[data];
            // The limit can only be lowered, which keeps the ring allocated above large enough. It
            // is written to the context too, because Reset takes the limit from there.
            if (v > 0 && v < s.touchLimit)
                s.touchLimit = c.touchLimit = v;
        }
        p = data + l;
    }
    // ResetState took this mark before the ring and the tables were allocated, so it has to be
    // taken again after the last of them.
    s.frameLowMark = a.low;
    // A bad calibration rectangle is reported only here, after all other settings have been
    // applied.
    return badCal ? kBadCalRect : kOk;
}

// Returns to the defaults without reading the packed settings again; only the touch limit carries
// over from the context.
void TouchEngine5::Reset(EngineContext& c)
{
    auto& s = *static_cast<State*>(c.state);
    ResetState(s);
    s.touchLimit = c.touchLimit;
    MakeRing(s);
    s.frameLowMark = s.Arena().low;
}

void TouchEngine5::FinishInit(EngineContext& c, State& s)
{
    // Both buffers get all-ones header fields and zeroed levels, so neither starts with leftover
    // data.
    for (FrameBuffer* f : {c.currentFrame, c.spareFrame}) {
        f->flags = 0xFF;
        f->length = s.frameDataBytes;
        f->status = 0xFFFFFFFFu;
        f->deviceWords[0] = f->deviceWords[1] = f->deviceWords[2] = 0xFFFFFFFFu;
        std::memset(f->Bytes(), 0, s.frameDataBytes);
    }
    s.frameInterval = 10;
    s.freeIdHead = 0;
    s.regions = {};
    s.touches = s.released = {};
    // Filled again because LoadParams may have lowered the touch limit after MakeRing filled the
    // ring.
    FillRing(s);
    const bool type3 = Type3(s);
    BeamRecord16* b = Beams(s);
    for (uint32_t i = 0; b && i < s.beamCount; ++i) {
        // Keeps only the unlisted flag set up by ParseViews and marks the beam as not learned. For
        // type 3 this also clears the floor held in the same word, so SetFloor is needed only for
        // the other type.
        SetBeamWord(s, i, (BeamWord(s, i) & beamflag::kUnlisted) | beamflag::kNotLearned);
        if (!type3)
            b[i].SetFloor(0);
    }
}

uint8_t TouchEngine5::Init(EngineContext& c, uint8_t* buffer, int32_t size) { return InitAs(c, buffer, size, 0); }

// Checks the pattern, lays out state, clip context, beams, views and frame buffers in the caller's
// buffer, then loads the parameters. The context and state keep pointers and offsets into the
// pattern, so it must outlive the engine.
uint8_t TouchEngine5::InitAs(EngineContext& c, uint8_t* buffer, int32_t size, uint8_t variant)
{
    const uint8_t* p = c.scanPattern;
    const uint64_t have = c.scanPatternLength;
    if (!p || have < scanpattern::kHeaderSize)
        return kOutOfRange;
    if (p[0] != scanpattern::kFormatMarker || p[1] != scanpattern::kFormatVersion)
        return kBadTag;
    // Widened to 64 bits so that the sums of offset and length below cannot overflow. The sections
    // must follow the 30-byte header in order without overlapping.
    const int64_t total = ReadS32(p + 2), o2 = ReadS32(p + 14), l2 = ReadS32(p + 18), o3 = ReadS32(p + 22),
                  l3 = ReadS32(p + 26);
    // The stated total must also lie inside the copy we were handed.
    if (total < 30 || total > int64_t(have) || o2 < 30 || l2 <= 3 || o2 + l2 > total || o3 < o2 + l2 || l3 <= 3 ||
        o3 + l3 > total)
        return kOutOfRange;
    if (size <= 60 || !buffer)
        return kNoRoom;
    EngineArena* a = EngineArena::Init(buffer, uint32_t(size), kTouchRecordSize);
    const uint32_t stateOff = a ? a->AllocPermanent(sizeof(State)) : 0;
    if (!stateOff)
        return kNoRoom;
    auto* s = reinterpret_cast<State*>(a->base() + stateOff);
    std::memset(static_cast<void*>(s), 0, sizeof(State));
    s->selfOffset = stateOff;
    s->variant = variant;
    // Type 5 frames carry 16-bit levels, type 3 frames one byte per beam.
    const uint32_t bytesPerBeam = variant == 3 ? 1 : 2;
    const uint32_t clipOff = a->AllocPermanent(sizeof(ClipContext));
    if (!clipOff)
        return kNoRoom;
    auto* clip = reinterpret_cast<ClipContext*>(a->base() + clipOff);
    InitClipContext(*clip, *a);
    s->clip = Ref<ClipContext>(clipOff);

    // Section 2: two parameter bytes, then one word per beam, ended by 0xFFFF.
    if (l2 & 1)
        return kOutOfRange;
    const uint8_t* s2 = p + o2;
    c.sectionParams[0] = s2[0];
    c.sectionParams[1] = s2[1];
    c.beamWords = s2 + 2;
    if (ReadU16(s2 + l2 - 2) != scanpattern::kListEnd)
        return kOutOfRange;
    // The beam index is 14 bits; a longer list could not be addressed.
    const int64_t n = (l2 - 4) / 2;
    if (n > 0x3FFF)
        return kOutOfRange;
    s->beamCount = uint16_t(n);
    s->frameDataBytes = uint16_t(bytesPerBeam * n);

    // Section 3: geometry header, table part, views.
    const uint8_t* s3 = p + o3;
    uint32_t h = 0, tl = 0;
    if (const uint8_t r = setup::ReadGeometrySection(s3, uint64_t(l3), h, tl))
        return r;
    // The fields read below reach byte 28 of the header, so 30 bytes cover them all.
    if (h < 30)
        return kOutOfRange;
    const uint8_t* g = s3 + 4;
    s->nodeWidth = g[0];
    s->pitch = g[1];
    s->gap = g[2];
    s->xOuterStart = ReadS16(g + 4);
    s->xOuterEnd = ReadS16(g + 6);
    s->yOuterStart = ReadS16(g + 8);
    s->yOuterEnd = ReadS16(g + 10);
    s->xStart = ReadS16(g + 12);
    s->xEnd = ReadS16(g + 14);
    s->yStart = ReadS16(g + 16);
    s->yEnd = ReadS16(g + 18);
    s->touchX = ReadS16(g + 20);
    s->touchY = ReadS16(g + 22);
    s->touchWidth = ReadS16(g + 24);
    s->touchHeight = ReadS16(g + 26);
    // Millimetre sizes divide by d; thresholds halve a.
    if (s->nodeWidth == 0 || s->pitch < 2)
        return kOutOfRange;
    // Table and view positions are offsets from the start of the pattern, not from section 3.
    const uint32_t table = uint32_t(o3 + 4 + h);
    if (const uint8_t r = setup::CheckTablePart(p + table, tl))
        return r;
    s->cosineTable = table + 2;
    s->angleTable = table + 94;
    if (const uint8_t r = setup::CheckAngleTables(p + table))
        return r;

    if (const uint8_t r = ParseViews(c, *s, uint32_t(table + tl), uint32_t(o3 + l3)); r != kOk)
        return r;

    // Two frame buffers; the first rounded up so the second stays aligned.
    const uint32_t fb = (28u + bytesPerBeam * uint32_t(n) + 3u) & ~3u;
    const uint32_t f1 = a->AllocPermanent(fb), f2 = f1 ? a->AllocPermanent(fb) : 0;
    if (!f2)
        return kNoRoom;
    for (uint32_t off : {f1, f2}) {
        auto* f = reinterpret_cast<FrameBuffer*>(a->base() + off);
        f->marker = kFrameBufferMarker;
        f->data = Ref<uint8_t>(off + 28);
    }
    c.currentFrame = reinterpret_cast<FrameBuffer*>(a->base() + f1);
    c.spareFrame = reinterpret_cast<FrameBuffer*>(a->base() + f2);
    s->currentData = Ref<uint8_t>(f1 + 28);
    SetOverlay(*s, nullptr);
    // Set only once the whole layout has succeeded, and before LoadParams, which reaches the state
    // through the context.
    c.state = s;

    return setup::LoadParamsAndFinish(
        c, LoadParams, [&] { Reset(c); }, [&](EngineContext& context) { FinishInit(context, *s); });
}

void TouchEngine5::ReadGeometry(const State& s, EngineGeometry& g)
{
    CopyFrameExtents(s, g);
    g.beamCount = s.beamCount;
    g.frameDataLength = s.frameDataBytes;
    g.gap = s.gap;
    // This engine reports no zones.
    g.zoneColumns = g.zoneRows = 0;
}

} // namespace panel::engine::engine5
