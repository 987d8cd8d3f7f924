// Set-up steps the engines of device types 6, 7 and 9 share: the frame
// geometry header, the zone cells, the pairing of scan groups, and the
// mapping of the settings' CalRects and TouchRects into frame coordinates;
// and the opening of section 3 and its table part, which every engine reads.
// Each engine keeps its own state record; the steps read and write the fields
// of the same names, so they are templates over the record types.
#pragma once

#include "EngineArena.h"
#include "EngineMath.h"
#include "GeometryKernel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace panel::engine::setup {

inline constexpr uint8_t kOk = 0;
inline constexpr uint8_t kBadTag = 3;
inline constexpr uint8_t kOutOfRange = 4;
inline constexpr uint8_t kNoRoom = 5;

inline constexpr uint32_t kTablePartMinimum = 346;  // marker, 46 cosines, 252 angle bytes
inline constexpr uint32_t kZoneCellRecordSize = 32;

inline uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline int16_t S16(const uint8_t* p) { return int16_t(U16(p)); }
inline int32_t S32(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// Section 3's head: the geometry tag, then the lengths of the geometry
// header (h) and of the table part (L), which with the four head bytes must
// lie inside the section's `length` bytes.
inline uint8_t ReadGeometrySection(const uint8_t* s3, uint64_t length, uint32_t& h, uint32_t& L)
{
    if (s3[0] != 0xB0)
        return kBadTag;
    h = s3[1];
    L = U16(s3 + 2);
    return 4 + uint64_t(h) + L > length ? kOutOfRange : kOk;
}

// The table part of L bytes opens with its marker and the angle tables.
inline uint8_t CheckTablePart(const uint8_t* table, uint64_t L)
{
    if (L < kTablePartMinimum)
        return kOutOfRange;
    return U16(table) != 0xB0B0 ? kBadTag : kOk;
}

// The angle tables after the table part's marker: lengths divide by the 46
// cosines and index them by the 252 angle bytes, and both come from the
// device, so a zero cosine or an angle above 45 is refused.
inline uint8_t CheckAngleTables(const uint8_t* table)
{
    for (int k = 0; k < 46; ++k)
        if (U16(table + 2 + 2 * k) == 0)
            return kOutOfRange;
    for (int k = 0; k < 252; ++k)
        if (table[94 + k] > 45)
            return kOutOfRange;
    return kOk;
}

// Appends view v to the frame's chain of views with shadows (`first` its
// head, `tail` its last view so far).
template <class View>
void ChainShadowView(View* v, View*& tail, Ref<View>& first, EngineArena& a)
{
    v->nextShadowView = {};
    if (tail)
        tail->nextShadowView = a.ref(v);
    else
        first = a.ref(v);
    tail = v;
}

// One zone-grid cell, in row order.
struct ZoneCell {
    uint16_t counter;  // ms the cell stays active
    uint16_t unused;
    Ref<uint8_t> column;
    Ref<uint8_t> row;
    uint32_t record;   // its 32-byte record, offset in the pattern copy
};
static_assert(sizeof(ZoneCell) == 16);

// A CalRect in frame coordinates.
struct CalArea {
    int32_t mapped[3];  // written by the mapping, left unset by set-up
    int32_t centreX, centreY;
    int32_t extentLeft, extentRight, extentBottom, extentTop;
    int32_t monitorX, monitorY, monitorWidth, monitorHeight;
    uint8_t rotate;
    uint8_t unused;
    int16_t hOriginX, hOriginY, hAxisX, hAxisY, vOriginX, vOriginY, vAxisX, vAxisY;
    int16_t hLength, vLength, hHalf, vHalf, hInner, vInner;
    Ref<CalArea> next;
};
static_assert(sizeof(CalArea) == 88);

// A TouchRect in frame coordinates.
struct TouchRectArea {
    int16_t left, right, top, bottom;
    uint8_t maxContacts;
    uint8_t inside;  // touches counted in the area this frame
    uint16_t unused;
    Ref<TouchRectArea> next;
};
static_assert(sizeof(TouchRectArea) == 16);

// What the mapping of settings records needs of an engine's state.
struct AreaMapping {
    int16_t areaX, areaY, areaWidth, areaHeight;
    uint8_t pitch, pitchTenths;
    int16_t calMargin;
    uint16_t calScale;
};

template <class S>
AreaMapping MappingOf(const S& s)
{
    return AreaMapping{s.areaX, s.areaY, s.areaWidth, s.areaHeight, s.pitch, s.pitchTenths,
                       int16_t(s.calMargin), uint16_t(s.calScale)};
}

// v × extent / 32767 with v taken as signed 16-bit, truncating.
inline int32_t MapLogical(int32_t v, int32_t extent) { return int32_t(int64_t(int16_t(v)) * extent / 32767); }

// 8191 over the largest of the twelve CalRect magnitudes, at least 1.
uint16_t CalRectScale(const uint8_t* calRect);

struct CalAxes {
    int16_t hOriginX, hOriginY, hAxisX, hAxisY, vOriginX, vOriginY, vAxisX, vAxisY;
    int16_t hLength, vLength, hHalf, vHalf, hInner, vInner;
};

// The two axes of a calibration area from its centre and half-axis vectors
// (logical units). The halves and inner values are taken before a length
// gets its orientation sign, so they stay positive.
CalAxes MakeCalAxes(int32_t cx, int32_t cy, int32_t hdx, int32_t hdy, int32_t vdx, int32_t vdy, const AreaMapping& m);

// pitch × stretch × half / (pitchTenths × axisHalf) + half, in 64 bits; an
// axis shorter than two units (half 0) maps no stretch.
int32_t CalExtent(int32_t stretch, int32_t half, int32_t axisHalf, const AreaMapping& m);

template <class Area>
void CopyAxes(Area& out, const CalAxes& x)
{
    out.hOriginX = x.hOriginX;
    out.hOriginY = x.hOriginY;
    out.hAxisX = x.hAxisX;
    out.hAxisY = x.hAxisY;
    out.vOriginX = x.vOriginX;
    out.vOriginY = x.vOriginY;
    out.vAxisX = x.vAxisX;
    out.vAxisY = x.vAxisY;
    out.hLength = x.hLength;
    out.vLength = x.vLength;
    out.hHalf = x.hHalf;
    out.vHalf = x.vHalf;
    out.hInner = x.hInner;
    out.vInner = x.vInner;
}

// Fills one CalArea from a 60-byte CalRect record; the three mapped words
// and the link are the caller's.
template <class Area>
void MakeCalArea(Area& out, const uint8_t* c, const AreaMapping& m)
{
    const CalAxes x = MakeCalAxes(S16(c + 48), S16(c + 50), S16(c + 52), S16(c + 54), S16(c + 56), S16(c + 58), m);
    CopyAxes(out, x);
    const int32_t hw = S32(c + 36) / 2, hh = S32(c + 40) / 2;
    out.centreX = int32_t(int64_t(S32(c + 28)) + hw);
    out.centreY = int32_t(int64_t(S32(c + 32)) + hh);
    out.extentLeft = CalExtent(int8_t(c[44]), hw, x.hHalf, m);
    out.extentRight = CalExtent(int8_t(c[45]), hw, x.hHalf, m);
    out.extentTop = CalExtent(int8_t(c[46]), hh, x.vHalf, m);
    out.extentBottom = CalExtent(int8_t(c[47]), hh, x.vHalf, m);
    out.monitorX = S32(c + 12);
    out.monitorY = S32(c + 16);
    out.monitorWidth = S32(c + 20);
    out.monitorHeight = S32(c + 24);
    out.rotate = c[11];
    for (int32_t* w : {&out.centreX, &out.centreY, &out.extentLeft, &out.extentRight, &out.extentBottom,
                       &out.extentTop, &out.monitorX, &out.monitorY, &out.monitorWidth, &out.monitorHeight})
        *w = int32_t(int64_t(*w) * m.calScale);
}

// Walks the packed settings' tagged items from `at` to `total`: a tag byte,
// a length (one byte below tag 0x80, 16 bits from 0x80 on) and the data.
// fn(tag, data offset, length) sees each whole item; one whose header or
// data runs past the end stops the walk.
template <class Fn>
void ForEachConfigItem(const uint8_t* P, uint32_t at, uint32_t total, Fn&& fn)
{
    while (at + 2 <= total) {
        const uint8_t tag = P[at];
        uint32_t len, data;
        if (tag < 0x80) {
            len = P[at + 1];
            data = at + 2;
        } else {
            if (at + 3 > total)
                break;
            len = U16(P + at + 1);
            data = at + 3;
        }
        if (uint64_t(data) + len > total)
            break;
        fn(tag, data, len);
        at = data + len;
    }
}

// The items every engine reads: tag 2 (two bytes), DeadContactsKillTime in
// seconds; tag 4 (one byte), MaxContactsLimit, taken when non-zero and
// below the limit (which the context then keeps too). False for others.
template <class S>
bool ApplyCommonItem(uint8_t tag, const uint8_t* data, uint32_t len, S& s, uint8_t& contextTouchLimit)
{
    if (tag == 2 && len == 2) {
        s.killTime = int32_t(uint32_t(U16(data)) * 1000u);
        return true;
    }
    if (tag == 4 && len == 1) {
        if (data[0] && data[0] < s.touchLimit)
            s.touchLimit = contextTouchLimit = data[0];
        return true;
    }
    return false;
}

// The packed settings' fixed part: marker (else 101), at most 32 CalRects
// and TouchRects that fit in the stated length, itself inside the bytes the
// host holds (else 103).
struct ConfigCounts {
    uint32_t calRects, touchRects, total, fun;
};
inline uint8_t CheckPackedConfig(const uint8_t* P, uint32_t have, ConfigCounts& out)
{
    if (!P || have < 3 || P[2] != 0xB2)
        return 101;
    // A marked record too short for its fixed part is a count fault.
    if (have < 28)
        return 103;
    out.calRects = P[25];
    out.touchRects = P[26];
    out.total = U16(P);
    out.fun = uint32_t(S32(P + 4));
    if (out.calRects > 32 || out.touchRects > 32 || out.total < 28 + 60 * out.calRects + 9 * out.touchRects ||
        out.total > have)
        return 103;
    return kOk;
}

// The report block of engines 6 and 7 (Comm0 or Comm1 on) at the parameter
// mark: the entry size by protocol times the entries of `touchLimit`
// touches. False when the arena is full.
inline bool CarveReportBuffer(EngineArena& a, uint32_t funSettings, uint8_t touchLimit, Ref<uint8_t>& buffer,
                              uint16_t& size)
{
    if (!(funSettings & ((1u << 23) | (1u << 7))))
        return true;
    const uint32_t e = (funSettings & (1u << 23)) ? 132 : (funSettings & (1u << 15)) ? 67 : 43;
    size = uint16_t(e * (((touchLimit + 5u) / 6u) * 3u + 2u));
    const uint32_t off = a.AllocFrameLifetime(size);
    if (!off)
        return false;
    buffer = Ref<uint8_t>(off);
    return true;
}

// The start of LoadParams of engines 6 and 7 after their reset: the
// context's touch limit, the fixed part's checks and the report block.
// Nonzero: the code LoadParams returns.
template <class Context, class State>
uint8_t StartLoadParams(Context& context, State& s, ConfigCounts& n, Ref<uint8_t>& report, uint16_t& reportSize)
{
    s.touchLimit = context.touchLimit;
    const uint8_t* P = context.packedConfig;
    if (const uint8_t rc = CheckPackedConfig(P, P ? context.packedConfigLength : 0, n))
        return rc;
    if (!CarveReportBuffer(s.arena(), n.fun, s.touchLimit, report, reportSize))
        return kNoRoom;
    return kOk;
}

// The start of Reset of engines 6 and 7: the arena's parameter and kept
// areas emptied, the clip context cleared.
template <class State>
void ResetArena(State& s)
{
    EngineArena& a = s.arena();
    a.ResetParameters();
    a.ResetKeptEnd();
    ClearClipContext(*s.clip);
}

// The view part as engines 6 and 7 read it: the beam words, every beam "in
// no view" (`inNoView`) until a view lists it, then the two lists of view
// records. `read(list, index, at, view, words)` reads one record of at least
// `minRecord` bytes into a fresh view, clears the bits of the beams it lists
// and moves `at` past it, returning 0 or the code LoadParams gives;
// `linked(list, view)` hears of each view that gets a successor. Views are
// chained in list order from viewsX and viewsY.
template <class View, class State, class Read, class Linked>
uint8_t ParseViewLists(const uint8_t* part, uint32_t length, State& s, uint32_t inNoView, uint32_t minRecord,
                       Read read, Linked linked)
{
    if (length < 4 || U16(part) != s.beamCount)
        return kOutOfRange;
    // Every stage walks beams to beamsLast: a pattern without beams is refused.
    if (s.beamCount == 0)
        return kOutOfRange;
    EngineArena& a = s.arena();
    const uint32_t beamsOff = a.AllocPermanent(4u * s.beamCount);
    if (!beamsOff)
        return kNoRoom;
    s.beams = Ref<uint32_t>(beamsOff);
    s.beamsLast = Ref<uint32_t>(beamsOff + 4u * (s.beamCount - 1u));
    uint32_t* words = a.at(s.beams);
    for (uint32_t i = 0; i < s.beamCount; ++i)
        words[i] = inNoView;
    s.viewsX = s.viewsY = {};
    uint32_t at = 4;
    for (int list = 0; list < 2; ++list) {
        const uint32_t count = part[2 + list];
        View* prev = nullptr;
        for (uint32_t i = 0; i < count; ++i) {
            if (length < minRecord || at > length - minRecord)
                return kOutOfRange;
            const uint32_t off = a.AllocPermanent(uint32_t(sizeof(View)));
            if (!off)
                return kNoRoom;
            View* v = reinterpret_cast<View*>(a.base() + off);
            if (const uint8_t rc = read(list, i, at, *v, words))
                return rc;
            if (prev) {
                prev->next = a.ref(v);
                linked(list, *prev);
            } else {
                (list == 0 ? s.viewsX : s.viewsY) = a.ref(v);
            }
            prev = v;
        }
    }
    return kOk;
}

// The start of LoadParams of engines 6 and 7: the packed record, its counts
// and the report block, or the code LoadParams returns (rc).
struct LoadStart {
    const uint8_t* P = nullptr;
    ConfigCounts n{};
    uint8_t rc = kOk;
};

template <class Context, class State>
LoadStart BeginLoadParams(Context& context, State& s, Ref<uint8_t>& report, uint16_t& reportSize)
{
    LoadStart start;
    start.P = context.packedConfig;
    start.rc = StartLoadParams(context, s, start.n, report, reportSize);
    return start;
}

// Function bits and the grade engines 6 and 7 read alike: bit 10 keeps the
// re-learn hold-off, bit 5 asks for the quick response; byte 10 the grade.
template <class State>
void ApplySharedFunctions(State& s, const uint8_t* P, uint32_t fun)
{
    if (!(fun & (1u << 10)))
        s.relearnHoldOff = -1;
    if (fun & (1u << 5))
        s.superResponse = 1;
    s.blockThreshold = GradeThreshold(P[10]);
}

// The end of LoadParams of engines 6 and 7: each TouchRect with Left <
// Right and Top < Bottom goes to `map(record)`, then the tagged items after
// the TouchRects to `item(tag, dataOffset, length)`.
template <class Map, class Item>
void ForEachTouchRectAndItem(const uint8_t* P, const ConfigCounts& n, Map map, Item item)
{
    const uint32_t rects = 28 + 60 * n.calRects;
    for (uint32_t i = 0; i < n.touchRects; ++i) {
        const uint8_t* tr = P + rects + 9 * i;
        if (S16(tr) < S16(tr + 2) && S16(tr + 4) < S16(tr + 6))
            map(tr);
    }
    ForEachConfigItem(P, rects + 9 * n.touchRects, n.total, item);
}

enum class TouchRectForm : uint8_t {
    Plain,         // the record's bounds as they are
    ReachPastEdge  // a bound on the area's edge reaches half the area beyond it
};

// Maps one 9-byte TouchRect record and puts the area at the head of the
// state's `touchRects`; a full arena drops it.
template <class S>
void MapTouchRect(const uint8_t* t, S& s, EngineArena& a, TouchRectForm form)
{
    using Area = std::remove_pointer_t<decltype(a.at(s.touchRects))>;
    const uint32_t off = a.AllocFrameLifetime(uint32_t(sizeof(Area)));
    if (!off)
        return;
    Area* area = reinterpret_cast<Area*>(a.base() + off);
    std::memset(static_cast<void*>(area), 0, sizeof(Area));
    const int32_t W = s.areaWidth, H = s.areaHeight;
    int32_t left = MapLogical(S16(t), W), right = MapLogical(S16(t + 2), W);
    int32_t top = MapLogical(S16(t + 4), H), bottom = MapLogical(S16(t + 6), H);
    if (form == TouchRectForm::ReachPastEdge) {
        if (left <= 0)
            left = -(W / 2);
        if (right >= W)
            right += W / 2;
        if (top <= 0)
            top = -(H / 2);
        if (bottom >= H)
            bottom += H / 2;
    }
    area->left = int16_t(left + s.areaX);
    area->right = int16_t(right + s.areaX);
    area->top = int16_t(top + s.areaY);
    area->bottom = int16_t(bottom + s.areaY);
    area->maxContacts = t[8];
    area->next = s.touchRects;
    s.touchRects = a.ref(area);
}

// A view's strip frame: the edge ends that do not depend on a shadow, by
// view type (1..3 across X, 4..6 across Y, 7..10 the corner views; 0 and
// types above 10 as 7).
inline ShadowStrip ViewTemplate(uint8_t type, int16_t beamX0, int16_t beamX1, int16_t beamY0, int16_t beamY1)
{
    ShadowStrip t{};
    switch (type) {
    case 1: case 2: case 3:
        t.e1Start.y = beamY1;
        t.e1End.y = beamY0;
        t.e2Start.y = beamY0;
        t.e2End.y = beamY1;
        t.dy1 = t.dy2 = int16_t(beamY1 - beamY0);
        break;
    case 4: case 5: case 6:
        t.e1Start.x = beamX0;
        t.e1End.x = beamX1;
        t.e2Start.x = beamX1;
        t.e2End.x = beamX0;
        t.dx1 = t.dx2 = int16_t(beamX0 - beamX1);
        break;
    case 8:
        t.e1End.x = beamX1;
        t.e2Start.x = beamX1;
        t.e1Start.y = beamY1;
        t.e2End.y = beamY1;
        t.extentMax = beamX1;
        break;
    case 9:
        t.e1End.y = beamY0;
        t.e2Start.y = beamY0;
        t.e1Start.x = beamX1;
        t.e2End.x = beamX1;
        t.extentMax = beamX1;
        break;
    case 10:
        t.e1End.x = beamX0;
        t.e2Start.x = beamX0;
        t.e1Start.y = beamY1;
        t.e2End.y = beamY1;
        t.extentMin = beamX0;
        break;
    default:
        t.e1End.y = beamY0;
        t.e2Start.y = beamY0;
        t.e1Start.x = beamX0;
        t.e2End.x = beamX0;
        t.extentMin = beamX0;
        break;
    }
    return t;
}

template <class S>
ShadowStrip ViewTemplate(uint8_t type, const S& s)
{
    return ViewTemplate(type, s.beamX0, s.beamX1, s.beamY0, s.beamY1);
}

struct GeometryRules {
    int edgeBandPitches;  // 0: the state has no edge band
    bool requireArea;     // the touch area's width and height must be positive
};

// The 30-byte frame geometry header into the state's fields of the same
// names, then half a pitch and the inner bounds (and the edge band and zone
// grid where the state has them). Every threshold divides by the pitches,
// so a zero pitch refuses the pattern.
template <class S>
uint8_t ParseFrameGeometry(const uint8_t* h, uint32_t length, S& s, GeometryRules rules)
{
    if (length < 30)
        return kOutOfRange;
    s.pitchTenths = h[0];
    s.pitch = h[1];
    s.extraStep = h[2];
    s.beamX0 = S16(h + 4);
    s.beamX1 = S16(h + 6);
    s.beamY0 = S16(h + 8);
    s.beamY1 = S16(h + 10);
    s.activeX0 = S16(h + 12);
    s.activeX1 = S16(h + 14);
    s.activeY0 = S16(h + 16);
    s.activeY1 = S16(h + 18);
    s.areaX = S16(h + 20);
    s.areaY = S16(h + 22);
    s.areaWidth = S16(h + 24);
    s.areaHeight = S16(h + 26);
    s.halfPitch = int16_t(s.pitch / 2);
    s.activeInnerY0 = int16_t(s.activeY0 + s.halfPitch);
    s.activeInnerY1 = int16_t(s.activeY1 - s.halfPitch);
    s.activeInnerX0 = int16_t(s.activeX0 + s.halfPitch);
    s.activeInnerX1 = int16_t(s.activeX1 - s.halfPitch);
    if constexpr (requires { s.zoneCols; }) {
        s.zoneCols = h[28];
        s.zoneRows = h[29];
        s.zoneEnable = s.zoneEnableEnd = {};
        s.zoneCells = s.zoneCellsEnd = {};
    }
    if constexpr (requires { s.edgeBandX0; }) {
        const int16_t band = int16_t(rules.edgeBandPitches * s.pitch);
        s.edgeBandY0 = int16_t(s.activeY0 + band);
        s.edgeBandY1 = int16_t(s.activeY1 - band);
        s.edgeBandX0 = int16_t(s.activeX0 + band);
        s.edgeBandX1 = int16_t(s.activeX1 - band);
    }
    if (s.pitch == 0 || s.pitchTenths == 0)
        return kOutOfRange;
    if (rules.requireArea && (s.areaWidth <= 0 || s.areaHeight <= 0))
        return kOutOfRange;
    return kOk;
}

// The table part: the angle tables and, for a zone grid, the cells (row by
// row) and their enable bytes (rows first, then columns, rounded up to 4).
// `table` lies inside the pattern copy starting at `pattern`.
template <class S>
uint8_t ParseZoneCells(const uint8_t* table, uint32_t L, const uint8_t* pattern, S& s, EngineArena& a,
                       uint32_t maxCells)
{
    using Cell = std::remove_pointer_t<decltype(a.at(s.zoneCells))>;
    if (const uint8_t rc = CheckTablePart(table, L))
        return rc;
    const uint32_t at = uint32_t(table - pattern);
    s.cosTable = at + 2;
    s.angleTable = at + 94;
    // The cell count is the product as a byte: a grid of 256 cells is none.
    const uint32_t n = uint8_t(s.zoneCols * s.zoneRows);
    if (n == 0)
        return kOk;
    if (n > maxCells || L < kTablePartMinimum + kZoneCellRecordSize * n)
        return kOutOfRange;
    const uint32_t cellsOff = a.AllocPermanent(uint32_t(sizeof(Cell)) * n);
    if (!cellsOff)
        return kNoRoom;
    const uint32_t enableSize = (uint32_t(s.zoneCols) + s.zoneRows + 3) & ~3u;
    const uint32_t enableOff = a.AllocPermanent(enableSize);
    if (!enableOff)
        return kNoRoom;
    Cell* cells = reinterpret_cast<Cell*>(a.base() + cellsOff);
    std::memset(a.base() + enableOff, 0, enableSize);
    s.zoneCells = Ref<Cell>(cellsOff);
    s.zoneCellsEnd = Ref<Cell>(cellsOff + uint32_t(sizeof(Cell)) * n);
    s.zoneEnable = Ref<uint8_t>(enableOff);
    s.zoneEnableEnd = Ref<uint8_t>(enableOff + enableSize);
    // With a wrapped product the grid has fewer cells than rows x columns;
    // cell k still sits in row k / columns.
    const uint32_t cols = s.zoneCols ? s.zoneCols : 1;
    for (uint32_t k = 0; k < n; ++k) {
        Cell& c = cells[k];
        std::memset(static_cast<void*>(&c), 0, sizeof c);
        c.row = Ref<uint8_t>(enableOff + k / cols);
        c.column = Ref<uint8_t>(enableOff + s.zoneRows + k % cols);
        c.record = at + kTablePartMinimum + kZoneCellRecordSize * k;
    }
    return kOk;
}

// Section 2's head: its four header bytes into the context's group header,
// room for n group records (of `recordSize` bytes after the head), and the
// n scan groups carved at the set-up mark.
template <class Group>
uint8_t StartScanGroups(const uint8_t* section, uint32_t length, uint32_t recordSize, uint8_t groupHeader[4],
                        EngineArena& a, Group*& groups, uint32_t& n)
{
    groups = nullptr;
    n = 0;
    if (length < 4)
        return kOutOfRange;
    std::memcpy(groupHeader, section, 4);
    n = section[3];
    // Both layouts need 16 bytes a group in all.
    if (4 + 16 * uint64_t(n) > length || 4 + uint64_t(recordSize) * n > length)
        return kOutOfRange;
    if (n) {
        const uint32_t off = a.AllocPermanent(uint32_t(sizeof(Group)) * n);
        if (!off)
            return kNoRoom;
        groups = reinterpret_cast<Group*>(a.base() + off);
    }
    return kOk;
}

// A group record's bytes A, B, C and D (stored A, B, D, C); false when one
// exceeds its limit (8, 8, 32, 32).
template <class Group>
bool ReadGroupBytes(const uint8_t* rec, Group& g)
{
    g.byteA = rec[0];
    g.byteB = rec[1];
    g.byteD = rec[3];
    g.byteC = rec[2];
    g.unused = 0;
    g.scratch = {};
    return g.byteA <= 8 && g.byteB <= 8 && g.byteC <= 32 && g.byteD <= 32;
}

// Pairs scan groups by byte B (option bit 0x10): the first value met becomes
// 0, the second 1, a third refuses the pattern; the header's byte 0 then
// names both (first + 16 × second).
template <class Group>
uint8_t PairScanGroups(Group* groups, uint32_t n, uint8_t groupHeader[4])
{
    int first = -1, second = -1;
    for (uint32_t i = 0; i < n; ++i) {
        const int b = groups[i].byteB;
        if (first < 0 || b == first) {
            first = b;
            groups[i].byteB = 0;
        } else if (second < 0 || b == second) {
            second = b;
            groups[i].byteB = 1;
        } else {
            return kOutOfRange;
        }
    }
    if (first < 0)
        first = 0;
    if (second < 0)
        second = first;
    groupHeader[0] = uint8_t(first + 16 * second);
    return kOk;
}

// Section 2 of engines 6 and 7: the head, each group's bytes and the
// engine's own part of the record (`lists(record, group, beams)` reads the
// group's beam lists and their beam count; false refuses the pattern), a
// scratch word a beam when the group options ask for it (bit 0), at most
// `maxBeams` beams in all, then the pairing by byte B (option bit 0x10).
template <class Group, class Context, class State, class Lists>
uint8_t ParseScanGroupList(const uint8_t* section, uint32_t length, uint32_t recordSize, uint64_t maxBeams,
                           Context& context, State& s, Lists lists)
{
    s.beamCount = 0;
    EngineArena& a = s.arena();
    Group* groups = nullptr;
    uint32_t n = 0;
    if (const uint8_t rc = StartScanGroups(section, length, recordSize, context.groupHeader, a, groups, n))
        return rc;
    context.scanGroups = groups;
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* rec = section + 4 + uint64_t(recordSize) * i;
        Group& g = groups[i];
        if (!ReadGroupBytes(rec, g))
            return kOutOfRange;
        uint32_t beams = 0;
        if (!lists(rec, g, beams))
            return kOutOfRange;
        total += beams;
        if (context.groupOptions & 1) {
            const uint32_t off = a.AllocPermanent(uint32_t(4 * (uint64_t(beams) + 1)));
            if (!off)
                return kNoRoom;
            g.scratch = Ref<uint32_t>(off);
        }
    }
    if (total > maxBeams)
        return kOutOfRange;
    s.beamCount = uint16_t(total);
    if (context.options & 0x10)
        return PairScanGroups(groups, n, context.groupHeader);
    return kOk;
}

} // namespace panel::engine::setup
