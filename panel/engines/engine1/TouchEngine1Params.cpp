// Reset and LoadParams of the type 1/2 engine: thresholds from the pitch,
// the packed settings, calibration areas, touch areas and button areas.
#include "TouchEngine1.h"

#include "GeometryKernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace panel::engine::engine1 {

using namespace engineresult;


namespace {

// Values are little-endian and assembled byte by byte, so records may start at any address.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
int16_t S16(const uint8_t* p) { return int16_t(U16(p)); }
// Each byte is widened to unsigned before shifting; a top byte of 0x80 or more would otherwise be
// shifted into the sign bit of an int.
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
int32_t S32(const uint8_t* p) { return int32_t(U32(p)); }

// Bits of the 32-bit word at offset 4 of the packed settings, tested in LoadParams.
constexpr uint32_t kFunSuperResponse = 1u << 5, kFunComm0 = 1u << 7, kFunAxisMask = 1u << 8,
                   kFunAreaMask = 1u << 9, kFunAutoReset = 1u << 10, kFunCalCoord = 1u << 11,
                   kFunComm0WH = 1u << 15, kFunPalm = 1u << 20, kFunComm1 = 1u << 23,
                   kFunDClickOptDisable = 1u << 24;

// CalRect field offsets (60-byte record).
constexpr int kRotate = 11, kMonX = 12, kMonY = 16, kMonW = 20, kMonH = 24, kVirtX = 28, kVirtY = 32,
              kVirtW = 36, kVirtH = 40, kStretchL = 44, kStretchR = 45, kStretchT = 46, kStretchB = 47,
              kTouchX = 48, kTouchY = 50, kHDx = 52, kHDy = 54, kVDx = 56, kVDy = 58;

// Returns null when the arena gives offset 0, and does not initialise the memory. Callers must
// test the result and fill in the fields themselves.
template <class T>
T* CarveParam(TouchEngine1State& st, uint32_t size = sizeof(T))
{
    const uint32_t off = st.arena->AllocFrameLifetime(size);
    return off ? reinterpret_cast<T*>(st.arena->base() + off) : nullptr;
}

// Axes, lengths and orientation of a calibration area from the touch
// coordinates (px, py) and the two deltas, in frame units.
void MakeAxes(CalArea& area, int px, int py, int hdx, int hdy, int vdx, int vdy, const TouchEngine1State& st)
{
    // The inputs are fractions of 32767 of the touch area, and 64-bit factors keep the products
    // from overflowing. The point is the middle of both axes and each delta is half an axis. With
    // W = 1000, px = 16384 and hdx = 8192, the origin is 250 + X0 and the vector 500, so the axis
    // ends at 750 + X0.
    const int64_t W = st.touchWidth, H = st.touchHeight, X0 = st.touchX, Y0 = st.touchY;
    area.hOriginX = int16_t((px - hdx) * W / 32767 + X0);
    area.hOriginY = int16_t((py - hdy) * H / 32767 + Y0);
    area.hVecX = int16_t(2 * hdx * W / 32767);
    area.hVecY = int16_t(2 * hdy * H / 32767);
    area.vOriginX = int16_t((px - vdx) * W / 32767 + X0);
    area.vOriginY = int16_t((py - vdy) * H / 32767 + Y0);
    area.vVecX = int16_t(2 * vdx * W / 32767);
    area.vVecY = int16_t(2 * vdy * H / 32767);
    const int a = st.pitch;
    // Each square is at most 2^30, so the unsigned sum of two fits in 32 bits.
    const int32_t l1 = int32_t(RoundedSqrt(uint32_t(area.hVecX * area.hVecX) + uint32_t(area.hVecY * area.hVecY)));
    const int32_t l2 = int32_t(RoundedSqrt(uint32_t(area.vVecX * area.vVecX) + uint32_t(area.vVecY * area.vVecY)));
    area.hHalf = int16_t(l1 / 2);
    area.vHalf = int16_t(l2 / 2);
    // The inner half length leaves out one and a half pitches at each end. A length of 500 with
    // pitch 40 gives a half of 250 and an inner half of 190; an axis shorter than three pitches
    // gives a negative value.
    area.hInner = int16_t((l1 - 3 * a) / 2);
    area.vInner = int16_t((l2 - 3 * a) / 2);
    int32_t hl = l1, vl = l2;
    // Cross products find on which side of each axis the other axis starts, and the lengths carry
    // the answer as their sign. With h from (250,500) along (500,0) and v from (500,250) along
    // (0,500), both stay positive; turning v round makes both negative. The half lengths above
    // stay unsigned.
    const int64_t p1x = area.hOriginX, p1y = area.hOriginY, p2x = area.vOriginX, p2y = area.vOriginY;
    if ((p2y - p1y) * area.hVecX - (p2x - p1x) * area.hVecY > 0)
        hl = -hl;
    if ((p1y - p2y) * area.vVecX - (p1x - p2x) * area.vVecY < 0)
        vl = -vl;
    area.hLength = int16_t(hl);
    area.vLength = int16_t(vl);
}

} // namespace

// Expects a record that has passed the checks in LoadParams, and a final calAreaScale, because the
// results are multiplied by it here. The caller links the area into its list.
void MakeCalArea(CalArea& area, const uint8_t* r, const TouchEngine1State& st)
{
    MakeAxes(area, S16(r + kTouchX), S16(r + kTouchY), S16(r + kHDx), S16(r + kHDy), S16(r + kVDx), S16(r + kVDy), st);
    const int64_t w2 = S32(r + kVirtW) / 2, h2 = S32(r + kVirtH) / 2;
    area.centreX = int32_t(S32(r + kVirtX) + w2);
    area.centreY = int32_t(S32(r + kVirtY) + h2);
    const int64_t a = st.pitch, d = st.nodeWidth;
    // An axis shorter than 2 frame units has half length 0; it is clamped to
    // 1 so that the stretch margin stays finite.
    const int64_t hh = std::max<int64_t>(1, area.hHalf), vh = std::max<int64_t>(1, area.vHalf);
    // Widens a half extent by a signed margin in proportion to the axis length. With half = 960, s
    // = 5, a = 40, d = 10 and hv = 250 the margin is 192000 / 2500 = 76, giving 1036. A negative s
    // shrinks the side, and nodeWidth must not be zero.
    const auto stretch = [&](int8_t s, int64_t half, int64_t hv) { return int32_t(half + a * s * half / (d * hv)); };
    // The four sides are distances from the centre, not coordinates.
    area.left = stretch(int8_t(r[kStretchL]), w2, hh);
    area.right = stretch(int8_t(r[kStretchR]), w2, hh);
    area.bottom = stretch(int8_t(r[kStretchB]), h2, vh);
    area.top = stretch(int8_t(r[kStretchT]), h2, vh);
    area.monitorX = S32(r + kMonX);
    area.monitorY = S32(r + kMonY);
    area.monitorWidth = S32(r + kMonW);
    area.monitorHeight = S32(r + kMonH);
    area.rotation = r[kRotate];
    // All areas share one scale, so their coordinates stay comparable. The product is taken
    // unsigned, which keeps negative coordinates right: -10 times 3 still comes out as -30.
    const uint32_t k = st.calAreaScale;
    for (int32_t* f : {&area.centreX, &area.centreY, &area.left, &area.right, &area.bottom, &area.top,
                       &area.monitorX, &area.monitorY, &area.monitorWidth, &area.monitorHeight})
        *f = int32_t(uint32_t(*f) * k);
    area.mappedX = area.mappedY = area.outside = 0;
    area.next = {};
}

// The record holds left, right, top and bottom as fractions of 32767, then one byte for the
// contact limit. The index and list link are left to the caller and to SortTouchRects.
void MapTouchRect(TouchRectArea& t, const uint8_t* r, const TouchEngine1State& st)
{
    const int64_t W = st.touchWidth, H = st.touchHeight;
    t.left = int16_t(S16(r) * W / 32767 + st.touchX);
    t.right = int16_t(S16(r + 2) * W / 32767 + st.touchX);
    t.top = int16_t(S16(r + 4) * H / 32767 + st.touchY);
    t.bottom = int16_t(S16(r + 6) * H / 32767 + st.touchY);
    t.maxContacts = r[8];
    t.frameCounter = 0;
    t.count = 0;
}

// Insertion sort that links the rectangles by left edge without moving them in the array, so
// indices stay valid. The list is rebuilt from empty on each call.
void SortTouchRects(TouchEngine1State& st)
{
    st.sortedTouchRects = {};
    TouchRectArea* rects = At(st, st.touchRects);
    if (!rects)
        return;
    for (uint32_t i = st.firstTouchRect; i < st.touchRectCount; ++i) {
        TouchRectArea& t = rects[i];
        TouchRectArea* prev = nullptr;
        TouchRectArea* cur = At(st, st.sortedTouchRects);
        // Passing over equal values keeps rectangles with the same left edge in array order: 300,
        // 100, 300 becomes 100, first 300, second 300.
        while (cur && cur->left <= t.left) {
            prev = cur;
            cur = At(st, cur->next);
        }
        t.next = prev ? prev->next : st.sortedTouchRects;
        (prev ? prev->next : st.sortedTouchRects) = RefOf(st, &t);
    }
}

// The group argument is an offset into the packed settings, and length covers its 24-byte header
// plus the button entries.
uint8_t ParseButtonAreas(uint32_t group, uint32_t length, TouchEngine1State& st)
{
    if (length < 24)
        return kBadCounts;
    const uint8_t* g = st.packedConfig + group;
    const int rowsN = g[2], colsN = g[3];
    const int bw = U16(g + 4), bh = U16(g + 6), rw = U16(g + 8), rh = U16(g + 10);
    const int hdx = S16(g + 16), hdy = S16(g + 18), vdx = S16(g + 20), vdy = S16(g + 22);
    // These checks come before anything is carved, so a group with bad sizes or a zero axis leaves
    // no trace in the list.
    if (bw < 50 || bh < 50 || rw < bw || rh < bh || (hdx == 0 && hdy == 0) || (vdx == 0 && vdy == 0))
        return kBadCalRect;
    auto* bg = CarveParam<ButtonGroup>(st);
    if (!bg)
        return kNoButtonRoom;
    *bg = ButtonGroup{};
    // The group is linked before its entries are read. If an entry then fails, the group stays in
    // the list with the buttons found so far.
    bg->next = st.buttonGroups;
    st.buttonGroups = RefOf(st, bg);
    CalArea& area = bg->embedded;
    bg->area = RefOf(st, &area);
    MakeAxes(area, S16(g + 12), S16(g + 14), hdx, hdy, vdx, vdy, st);
    // The group's own coordinates run from 0 to rw and 0 to rh, so the centre and the side
    // distances are both half the size. Unlike calibration areas, they are not multiplied by
    // calAreaScale.
    area.centreX = rw / 2;
    area.centreY = rh / 2;
    area.left = area.right = rw / 2;
    area.bottom = area.top = rh / 2;
    area.monitorX = area.monitorY = 0;
    area.monitorWidth = rw;
    area.monitorHeight = rh;
    area.rotation = 0;
    area.next = {};
    uint32_t e = 24;
    for (int k = 0; k < rowsN * colsN; ++k) {
        if (e + 12 > length)
            return kBadCounts;
        const uint8_t flag = g[e];
        // Only entries with bit 0 set become buttons; others are stepped over by a size that
        // depends on their flags. From offset 24, a button entry moves to 36 and an entry with
        // only bit 1 set moves on to 56.
        if (flag & 1) {
            auto* b = CarveParam<ButtonRef>(st);
            if (!b)
                return kNoButtonRoom;
            // The button keeps an offset into the packed settings, not a copy of its entry.
            // Pushing at the head leaves the list in reverse order of the entries.
            b->entry = group + e;
            b->next = bg->buttons;
            bg->buttons = RefOf(st, b);
            e += 12;
        } else {
            e += (flag & 2) ? 20 : (flag & 4) ? 24 : 12;
        }
    }
    return kOk;
}



// The pitch, node width and rules must already be set, as the distances below are derived from
// them. References are emptied together with the arena resets because they point into that memory.
void TouchEngine1::Reset(State& st)
{
    EngineArena& ar = *st.arena;
    ar.ResetParameters();
    ar.ResetKeptEnd();
    ar.engineWord[0] = ar.engineWord[1] = 0;
    st.smallestArea = 0;
    st.regions = {};
    st.touches = {};
    st.endingTouches = {};
    st.releasedPoints = {};
    st.sortedTouchRects = {};
    st.reportArea = {};
    st.reportAreaSize = 0;
    st.calAreas = {};
    st.buttonGroups = {};
    st.touchRects = {};
    st.xCandidates = st.yCandidates = {};
    st.firstTouchRect = st.touchRectCount = 0;
    // The largest possible value means no upper bound until LoadParams sets one.
    st.largestArea = 0xFFFFFFFFu;
    st.deadContactsKillTime = 0;
    st.axisMask = st.areaMask = 0xFF;
    st.gradeThreshold = 64;
    st.secondGrade = 84;
    st.superResponse = 0;
    st.smoothSteps = 6;
    st.calAreaScale = 0xFFFF;
    st.relearnCountdown = 5000;
    // Distances are kept in frame units so that later steps need no multiplication. Pitch 40 gives
    // widenLimit 20, linkNear 100, link5a 200 and aa 1600.
    const int a = st.pitch, d = st.nodeWidth;
    st.widenLimit = uint16_t(a / 2);
    st.halfA = int16_t(a / 2);
    st.linkNear = int16_t(5 * a / 2);
    st.link5a = int16_t(5 * a);
    st.aa = uint32_t(a * a);
    st.aa4 = uint32_t(4 * a * a);
    st.aa2 = uint32_t(2 * a * a);
    st.regionNear = int16_t(5 * a / 2);
    st.a3 = int16_t(st.rules.nearPitches * a);
    st.a15 = int16_t(st.rules.crowdPitches * a);
    // Multiplying before dividing keeps the fraction: pitch 15 and node width 10 give 90, where
    // dividing first would give 60.
    st.speed60 = uint32_t(60 * a / d);
    st.speed120 = uint32_t(120 * a / d);
    st.speedLimit = int16_t(a / 2);
    st.filter2a = int16_t(2 * a);
    st.filterHalfA1 = st.filterHalfA2 = int16_t(a / 2);
    st.filter3a = int16_t(3 * a);
    st.a3Half = int16_t(3 * a / 2);
    st.releasedRadius = int16_t(3 * a / 2);
    st.calMargin = int16_t(3 * a);
}

// Resets everything, then reads the header, calibration areas, touch rectangles and tagged items
// in that order. A bad header or a lack of room for the report area, calibration areas or
// rectangles returns at once; a bad calibration record or button group is noted and loading goes
// on.
uint8_t TouchEngine1::LoadParams(EngineContext& c)
{
    State& st = *static_cast<State*>(c.state);
    Reset(st);
    st.touchLimit = c.touchLimit;
    st.packedConfig = c.packedConfig;
    st.packedConfigLength = c.packedConfigLength;
    const uint8_t* pc = c.packedConfig;
    if (!pc || c.packedConfigLength < 3 || pc[2] != 0xB2)
        return kBadMarker;
    // The record's own length is trusted only as far as the bytes handed over.
    const uint32_t total = std::min<uint32_t>(U16(pc), c.packedConfigLength);
    if (total < 28)
        return kBadCounts;
    const uint32_t nCal = pc[25], nRect = pc[26];
    // After this test the fixed-size records lie wholly inside the data, so the loops over them
    // need no further length checks.
    if (nCal > 32 || nRect > 32 || total < 28 + 60 * nCal + 9 * nRect)
        return kBadCounts;
    const uint32_t fun = U32(pc + 4);

    if (fun & (kFunComm1 | kFunComm0)) {
        const uint32_t unit = (fun & kFunComm1) ? 132 : (fun & kFunComm0WH) ? 67 : 43;
        // The slot count rounds the touch limit up to groups of six: a limit of 10 gives 2 groups,
        // 3 * 2 + 2 = 8 units, and 344 bytes at 43 each. The limit used is the one handed in,
        // before a tagged item may lower it.
        const uint16_t size = uint16_t(unit * (3 * ((st.touchLimit + 5) / 6) + 2));
        auto* area = CarveParam<uint8_t>(st, size);
        if (!area && size)
            return kNoRoom;
        st.reportArea = area ? RefOf(st, area) : Ref<uint8_t>{};
        st.reportAreaSize = size;
    }
    const int64_t a = st.pitch, d = st.nodeWidth;
    // An area scales by the square of the pitch ratio, so the factor is applied twice. With m = 5,
    // pitch 40 and node width 10, k is 200 and the result 8000. Zero keeps the minimum at 0.
    if (const uint32_t m = U16(pc + 14)) {
        const uint16_t k = uint16_t(m * a * 10 / d);
        st.smallestArea = uint16_t(k * a * 10 / d);
    }
    const uint32_t M = U16(pc + 12);
    // Both 0 and 0xFFFF, as well as the flag, leave the upper bound at its reset value.
    if (!(fun & kFunPalm) && M != 0 && M != 0xFFFF)
        st.largestArea = uint32_t((int64_t(M) * a * 10 / d) * a * 10 / d);
    if (!(fun & kFunAutoReset))
        st.relearnCountdown = 0xFFFFFFFFu;
    if (!(fun & kFunAxisMask))
        st.axisMask = 0;
    if (!(fun & kFunAreaMask))
        st.areaMask = 0;
    if (fun & kFunSuperResponse)
        st.superResponse = 1;
    if (fun & kFunDClickOptDisable)
        st.releasedRadius = 0;
    st.smoothSteps = SmoothSteps(pc[24]);
    st.gradeThreshold = GradeThreshold(pc[10]);
    st.secondGrade = 100;

    uint8_t code = 0;
    // Keeps the first problem only, so later ones do not overwrite the code returned at the end.
    auto record = [&](uint8_t r) {
        if (!code)
            code = r;
    };
    st.calAreaScale = 0xFFFF;
    const bool calCoord = (fun & kFunCalCoord) != 0;
    if (calCoord && nCal) {
        bool valid[32] = {};
        uint32_t count = 0;
        // The first pass counts the valid records and finds the smallest scale among them.
        // Building has to wait for a second pass because MakeCalArea multiplies by that final
        // scale.
        for (uint32_t i = 0; i < nCal; ++i) {
            const uint8_t* r = pc + 28 + 60 * i;
            valid[i] = r[kRotate] <= 3 && S32(r + kMonW) >= 50 && S32(r + kMonH) >= 50 && S32(r + kVirtW) >= 50 &&
                       S32(r + kVirtH) >= 50 &&
                       (!st.rules.calRectDeltas || (!(S16(r + kHDx) == 0 && S16(r + kHDy) == 0) &&
                                                    !(S16(r + kVDx) == 0 && S16(r + kVDy) == 0)));
            if (!valid[i]) {
                record(kBadCalRect);
                continue;
            }
            ++count;
            st.calAreaScale = std::min(st.calAreaScale, CalRectScale(r));
        }
        if (count) {
            auto* areas = CarveParam<CalArea>(st, uint32_t(sizeof(CalArea)) * count);
            if (!areas)
                return kNoRoom;
            uint32_t k = 0;
            for (uint32_t i = 0; i < nCal; ++i) {
                if (!valid[i])
                    continue;
                CalArea& area = areas[k++];
                MakeCalArea(area, pc + 28 + 60 * i, st);
                // Each area is pushed at the head, so the last valid record comes first in the
                // list.
                area.next = st.calAreas;
                st.calAreas = RefOf(st, &area);
            }
        }
    }

    // The rectangles follow all calibration records, valid or not: two of those put the first
    // rectangle at 28 + 120 = 148.
    const uint32_t rectStart = 28 + 60 * nCal;
    uint32_t validRects = 0;
    for (uint32_t i = 0; i < nRect; ++i) {
        const uint8_t* r = pc + rectStart + 9 * i;
        // Empty or reversed rectangles are dropped without an error code. The filling loop below
        // repeats this test and must agree with it, or the array would be overrun.
        if (S16(r) < S16(r + 2) && S16(r + 4) < S16(r + 6))
            ++validRects;
    }
    st.firstTouchRect = 0;
    st.touchRectCount = uint8_t(validRects);
    if (validRects) {
        auto* rects = CarveParam<TouchRectArea>(st, uint32_t(sizeof(TouchRectArea)) * validRects);
        if (!rects)
            return kNoRoom;
        uint32_t k = 0;
        for (uint32_t i = 0; i < nRect; ++i) {
            const uint8_t* r = pc + rectStart + 9 * i;
            if (!(S16(r) < S16(r + 2) && S16(r + 4) < S16(r + 6)))
                continue;
            TouchRectArea& t = rects[k];
            t = TouchRectArea{};
            // The index counts valid rectangles only, so it can differ from the position in the
            // settings.
            t.index = uint8_t(k++);
            MapTouchRect(t, r, st);
        }
        st.touchRects = RefOf(st, rects);
    }
    SortTouchRects(st);

    uint32_t p = rectStart + 9 * nRect;
    while (p + 2 <= total) {
        const uint8_t tag = pc[p];
        uint32_t len, data;
        // Tags below 0x80 have a one-byte length, others a two-byte one. A tag 2 item at 100 has
        // its data at 102 and the next item at 104; a tag 0x80 item there has its data at 107.
        if (tag < 0x80) {
            len = pc[p + 1];
            data = p + 2;
        } else {
            if (p + 3 > total)
                break;
            len = U16(pc + p + 1);
            data = p + 3;
        }
        // An item that runs past the end stops the scan without an error; items read before it
        // stay in force.
        if (data + len > total)
            break;
        if (tag == 2 && len == 2) {
            st.deadContactsKillTime = uint32_t(U16(pc + data)) * 1000;
        } else if (tag == 4 && len == 1) {
            const uint8_t v = pc[data];
            // The item can only lower the limit, and zero is ignored. State and context are
            // updated together so that both hold the same limit.
            if (v > 0 && v < st.touchLimit) {
                st.touchLimit = v;
                c.touchLimit = v;
            }
        } else if (tag == 0x80 && calCoord && st.rules.buttons) {
            const uint32_t n = pc[27];
            // The group table starts 4 bytes into the data, with an offset and a length of two
            // bytes each per group. Two groups fill bytes 4 to 11, so the item must be longer than
            // 12 bytes.
            if (n >= 1 && n <= 4 && 4 * n + 4 < len) {
                for (uint32_t i = 0; i < n; ++i) {
                    const uint32_t off = U16(pc + data + 4 + 4 * i), glen = U16(pc + data + 6 + 4 * i);
                    // Offsets count from the start of the item's data. The first group that does
                    // not fit ends the loop, while a group that fails to parse only records its
                    // code.
                    if (off + glen > len)
                        break;
                    if (const uint8_t r = ParseButtonAreas(data + off, glen, st))
                        record(r);
                }
            }
        }
        // Stepping by the stored length also passes over tags that are not handled here.
        p = data + len;
    }
    return code;
}

} // namespace panel::engine::engine1
