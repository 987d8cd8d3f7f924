// Init of the type 1/2 engine: scan groups, frame geometry, zone grid, views
// and beam states from the scan pattern; Feed; the frame driver.
#include "TouchEngine1.h"
#include "TouchEngine1Stages.h"
#include "TouchEngine1Candidates.h"

#include "EngineSetup.h"
#include "ScanPattern.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace panel::engine::engine1 {

using namespace engineresult;
using panel::engine::ReadS16;
using panel::engine::ReadS32;
using panel::engine::ReadU16;
using panel::engine::ReadU32;


namespace {

// Turns a scan pattern into the engine's working state and then drives that state frame by frame.
// Init parses scan groups, frame geometry, tables and views in that order, because the views need
// the beam count of the groups and the pitch of the geometry. The parsers carve their records from
// one arena, where offset 0 means no room and becomes a null pointer. Entry lists and angle tables
// stay in the pattern as offsets, so its bytes must outlive the engine. At run time Feed swaps the
// two frame buffers, and ProcessFrame then works on the frame that Feed made current.
template <class T>
T* CarvePermanent(TouchEngine1State& st, uint32_t size = sizeof(T))
{
    const uint32_t off = st.arena->AllocPermanent(size);
    return off ? reinterpret_cast<T*>(st.arena->base() + off) : nullptr;
}

} // namespace

// Section layout: four header bytes, the last being the group count g, then g records of 16 bytes,
// then the lists the records point to. The header bytes are read before length is tested, so the
// caller must pass at least 4 bytes; CheckPatternHeader ensures this by refusing l2 <= 3.
uint8_t ParseScanGroups(const uint8_t* sec, uint32_t length, EngineContext& c, TouchEngine1State& st)
{
    st.beamCount = 0;
    for (int i = 0; i < 4; ++i)
        c.groupHeader[i] = sec[i];
    const uint32_t g = sec[3];
    const uint32_t head = 16 * g + 4;
    if (length < head)
        return kOutOfRange;
    c.scanGroups = nullptr;
    if (g == 0)
        return kOk;
    auto* groups = CarvePermanent<ScanGroup>(st, uint32_t(sizeof(ScanGroup)) * g);
    if (!groups)
        return kNoRoom;
    c.scanGroups = groups;
    const uint32_t sectionOffset = uint32_t(sec - st.pattern);
    uint32_t total = 0;
    for (uint32_t i = 0; i < g; ++i) {
        const uint8_t* r = sec + 4 + 16 * i;
        ScanGroup& sg = groups[i];
        sg.gain0 = r[0];
        sg.gain1 = r[1];
        sg.gain2 = r[2];
        sg.gain3 = r[3];
        if (sg.gain0 > 8 || sg.gain1 > 8 || sg.gain2 > 32 || sg.gain3 > 32)
            return kOutOfRange;
        // Offsets are widened to 64 bits so that a negative or huge value from the pattern fails
        // the range test below instead of wrapping past it.
        const int64_t options = ReadS32(r + 4), beams = ReadS32(r + 8);
        const int64_t n = ReadU16(r + 12);
        sg.beamCount = uint16_t(n);
        sg.reserved0 = 0;
        sg.reserved = 0;
        // Each list holds n words plus a terminator, and the beam list must lie behind the option
        // list. With g = 1 and n = 8, head is 20, so options is at least 20, beams at least 20 +
        // 32 + 4 = 56, and the section at least 56 + 36 = 92 bytes long.
        if (options < head || beams < options + 4 * n + 4 || beams < head || beams + 4 * n + 4 > length)
            return kOutOfRange;
        // The terminators differ: the option list ends in 0, the beam list in all ones. The range
        // test has to come first, as these reads use the offsets it checked.
        if (ReadU32(sec + options + 4 * n) != 0 || ReadU32(sec + beams + 4 * n) != 0xFFFFFFFFu)
            return kOutOfRange;
        // The record's offsets count from the section start; the stored ones count from the
        // pattern start, like the other pattern offsets in the state.
        sg.optionList = sectionOffset + uint32_t(options);
        sg.beamList = sectionOffset + uint32_t(beams);
        total += uint32_t(n);
        // The beam index is 14 bits in a view and the count 16 bits here.
        if (total > 0x3FFF)
            return kOutOfRange;
    }
    // Set only after all groups passed, so an early return leaves the 0 from the top. ParseViews
    // and CarveFrameBuffers size their memory from this count.
    st.beamCount = uint16_t(total);

    // With this option gain1 becomes an index, 0 or 1, into at most two distinct values, which are
    // packed into the first header byte. Gains 3, 5, 3 become 0, 1, 0 and the byte becomes 3 | 5
    // << 4 = 0x53. A third distinct value is refused.
    if (c.options & 0x10) {
        int values[2] = {-1, -1};
        for (uint32_t i = 0; i < g; ++i) {
            const int v = groups[i].gain1;
            if (values[0] < 0 || values[0] == v) {
                values[0] = v;
                groups[i].gain1 = 0;
            } else if (values[1] < 0 || values[1] == v) {
                values[1] = v;
                groups[i].gain1 = 1;
            } else {
                return kOutOfRange;
            }
        }
        const int first = values[0] < 0 ? 0 : values[0];
        // With a single distinct value both halves of the byte carry it, so index 1 still yields a
        // valid gain. The limit of 8 on gain1 keeps each value inside its four bits.
        const int second = values[1] < 0 ? first : values[1];
        c.groupHeader[0] = values[0] < 0 ? 0 : uint8_t(first | (second << 4));
    }
    return kOk;
}

// Reads the fixed 30 bytes of geometry, then derives the zone grid and the inner frame. It must
// run before ParseViews, which uses pitch, nodeGap and the frame limits set here.
uint8_t ParseFrameGeometry(const uint8_t* g, uint32_t h, TouchEngine1State& st)
{
    if (h < 30)
        return kOutOfRange;
    st.nodeWidth = g[0];
    st.pitch = g[1];
    st.nodeGap = g[2];
    // Every length derived from the pitch divides by d or halves a; a pattern
    // that makes either zero would divide by zero later.
    if (st.nodeWidth == 0 || st.pitch < 2)
        return kOutOfRange;
    st.xOuterStart = ReadS16(g + 4);
    st.xOuterEnd = ReadS16(g + 6);
    st.yOuterStart = ReadS16(g + 8);
    st.yOuterEnd = ReadS16(g + 10);
    st.xStart = ReadS16(g + 12);
    st.xEnd = ReadS16(g + 14);
    st.yStart = ReadS16(g + 16);
    st.yEnd = ReadS16(g + 18);
    st.touchX = ReadS16(g + 20);
    st.touchY = ReadS16(g + 22);
    st.touchWidth = ReadS16(g + 24);
    st.touchHeight = ReadS16(g + 26);
    st.areaTop = st.touchY;
    st.areaBottom = int16_t(st.touchY + st.touchHeight);
    st.areaLeft = st.touchX;
    st.areaRight = int16_t(st.touchX + st.touchWidth);
    st.zoneColumns = g[28];
    st.zoneRows = g[29];
    st.firstCell = st.cellEnd = {};
    st.enableBytes = st.enableEnd = {};

    const int a = st.pitch;
    const uint32_t cols = st.zoneColumns, rows = st.zoneRows;
    // The cell count is a byte; a product of 256 or a multiple means no grid.
    // Products above 255 that are not such multiples are refused rather than
    // carving the wrapped count and writing the full one.
    const uint32_t product = cols * rows;
    // A zero row or column count also gives product 0 and skips the grid, so the divisions below
    // never see zero. Without a grid the four references stay null, as cleared above.
    if (product % 256 != 0 && !st.rules.patternZoneCells) {
        // Each cell owns one bit, 2u << index. Index 27 gives bit 28, the highest one in the mask
        // 0x1FFFFFFE that Feed applies to the device's zone bits, so 28 cells are the most that
        // fit.
        if (product > 28)
            return kOutOfRange;
        auto* cells = CarvePermanent<ZoneCell>(st, uint32_t(sizeof(ZoneCell)) * product);
        if (!cells)
            return kNoRoom;
        // One byte per row, then one per column, rounded up to a multiple of 4: 3 rows and 4
        // columns need 7 bytes and carve 8.
        const uint32_t enableSize = (rows + cols + 3) & ~3u;
        auto* enables = CarvePermanent<uint8_t>(st, enableSize);
        if (!enables)
            return kNoRoom;
        std::memset(enables, 0, enableSize);
        const int cw = st.touchWidth / int(cols), ch = st.touchHeight / int(rows);
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t col = 0; col < cols; ++col) {
                ZoneCell& z = cells[r * cols + col];
                const int left = st.touchX + int(col) * cw;
                // The last column and the last row end at the touch area itself and so absorb the
                // remainder of the division. A width of 100 in 3 columns gives 33, 33 and 34.
                const int right = col == cols - 1 ? st.touchX + st.touchWidth : left + cw;
                const int top = st.touchY + int(r) * ch;
                const int bottom = r == rows - 1 ? st.touchY + st.touchHeight : top + ch;
                // Cells are widened by 10 pitches on each side, so neighbours overlap by 20
                // pitches and a point near a border lies in both.
                z.x0 = int16_t(left - 10 * a);
                z.y0 = int16_t(top - 10 * a);
                z.x1 = int16_t(right + 10 * a);
                z.y1 = int16_t(bottom + 10 * a);
                z.bit = 2u << (r * cols + col);
                z.counter = 0;
                z.reserved = 0;
                z.rowEnable = RefOf(st, enables + r);
                // Column bytes follow the row bytes in the same block, hence the shift by rows.
                // Cells of one row share a row byte, cells of one column a column byte.
                z.columnEnable = RefOf(st, enables + rows + col);
            }
        st.firstCell = RefOf(st, cells);
        // Both end references point one past the last element; enableEnd leaves out the padding
        // bytes of the rounded block.
        st.cellEnd = Ref<ZoneCell>(st.firstCell.off + uint32_t(sizeof(ZoneCell)) * product);
        st.enableBytes = RefOf(st, enables);
        st.enableEnd = Ref<uint8_t>(st.enableBytes.off + rows + cols);
    }
    st.innerYStart = int16_t(st.yStart + 10 * a);
    st.innerYEnd = int16_t(st.yEnd - 10 * a);
    st.innerXStart = int16_t(st.xStart + 10 * a);
    st.innerXEnd = int16_t(st.xEnd - 10 * a);
    return kOk;
}

namespace {

// Presets the strip coordinates that are the same for every shadow of the view; the others stay 0
// from the reset. Edge 1 runs from the far side to the near one and edge 2 runs back, which is why
// starts and ends are set crosswise.
void FillStripTemplate(ScanView& v, const TouchEngine1State& st)
{
    ShadowStrip& s = v.inlineStrip;
    s = ShadowStrip{};
    switch (v.type) {
    case 1: case 2: case 3:
        s.e1End.y = s.e2Start.y = st.yOuterStart;
        s.e1Start.y = s.e2End.y = st.yOuterEnd;
        // Equals e1Start.y - e1End.y and likewise e2End.y - e2Start.y, so both edges share one
        // value despite running in opposite directions.
        s.dy1 = s.dy2 = int16_t(st.yOuterEnd - st.yOuterStart);
        break;
    case 4: case 5: case 6:
        s.e1End.x = s.e2Start.x = st.xOuterEnd;
        s.e1Start.x = s.e2End.x = st.xOuterStart;
        s.dx1 = s.dx2 = int16_t(st.xOuterStart - st.xOuterEnd);
        break;
    case 7:
        s.e1End.y = s.e2Start.y = st.yOuterStart;
        s.e1Start.x = s.e2End.x = st.xOuterStart;
        s.extentMin = st.xOuterStart;
        break;
    case 8:
        s.e1End.x = s.e2Start.x = st.xOuterEnd;
        s.e1Start.y = s.e2End.y = st.yOuterEnd;
        s.extentMax = st.xOuterEnd;
        break;
    case 9:
        s.e1End.y = s.e2Start.y = st.yOuterStart;
        s.e1Start.x = s.e2End.x = s.extentMax = st.xOuterEnd;
        break;
    case 10:
        s.e1End.x = s.e2Start.x = st.xOuterStart;
        s.e1Start.y = s.e2End.y = st.yOuterEnd;
        s.extentMin = st.xOuterStart;
        break;
    default:
        break;
    }
}

// Builds the flag bytes that the shadow finders give to shadows at either end of the view. An edge
// is open when the view starts or stops short of the frame, so that something beyond its first or
// last beam could go unseen. aRun and bRun are the positions reached behind the last beam on
// either side.
void SetEdgeBytes(ScanView& v, int i, int16_t aRun, int16_t bRun, const TouchEngine1State& st)
{
    const int16_t start = v.viewStart, end = v.viewEnd;
    bool open1 = false, open2 = false;
    switch (v.type) {
    case 1: case 4:
        break;
    case 5: case 6:
        // The first view of a list (i = 0) gets no open edges here. Further views are tested
        // against the frame.
        open1 = i > 0 && (start > st.yStart || end > st.yStart);
        open2 = i > 0 && (aRun < st.yEnd || bRun < st.yEnd);
        break;
    case 7:
        // Views of types 7 to 10 join two different sides of the frame, so one comparison uses x
        // limits and the other y limits, and one of the two edges is always open.
        open1 = start > st.xStart || end > st.yStart;
        open2 = true;
        break;
    case 8:
        open1 = true;
        open2 = aRun < st.yEnd || bRun < st.xEnd;
        break;
    case 9:
        open1 = true;
        open2 = aRun < st.xEnd || bRun > st.yStart;
        break;
    case 10:
        open1 = start < st.yEnd || end > st.xStart;
        open2 = true;
        break;
    default:
        open1 = i > 0 && (start > st.xStart || end > st.xStart);
        open2 = i > 0 && (aRun < st.xEnd || bRun < st.xEnd);
        break;
    }
    v.startEdge = uint8_t(v.type | (open1 ? shadowflag::kStartEdge : 0));
    v.endEdge = uint8_t(v.type | (open2 ? shadowflag::kEndEdge : 0));
}

} // namespace

// Part layout: beam count, number of x views, number of y views, then the view records one after
// another, each closed by a list end word. Records vary in length, so p can only move on once the
// entry list has been walked. A beam count that differs from that of the scan groups is refused,
// because entries index arrays of that size.
uint8_t ParseViews(uint32_t part, uint32_t length, TouchEngine1State& st)
{
    const uint8_t* p0 = st.pattern + part;
    if (length < 4 || ReadU16(p0) != st.beamCount)
        return kOutOfRange;
    // At least one word is carved, so a pattern without beams still gets a valid reference.
    // lastBeamState names the last word itself, not the one behind it.
    auto* states = CarvePermanent<uint32_t>(st, 4u * std::max<uint32_t>(st.beamCount, 1));
    if (!states)
        return kNoRoom;
    // Every beam starts as belonging to no view; the entry walk below clears the mark for each
    // beam it meets.
    for (uint32_t i = 0; i < st.beamCount; ++i)
        states[i] = beamstate::kNoView;
    st.firstBeamState = RefOf(st, states);
    st.lastBeamState = Ref<uint32_t>(st.firstBeamState.off + 4u * (st.beamCount ? st.beamCount - 1u : 0u));
    st.highestViewLevel = 0;
    st.firstXView = st.firstYView = {};

    const int lists[2] = {p0[2], p0[3]};
    uint32_t p = 4;
    const int a = st.pitch;
    for (int list = 0; list < 2; ++list) {
        ScanView* tail = nullptr;
        for (int i = 0; i < lists[list]; ++i) {
            // 12 bytes are the smallest record: 10 fixed bytes and one entry word. The list itself
            // is bounds-checked word by word in entryAt.
            if (p + 12 > length)
                return kOutOfRange;
            auto* v = CarvePermanent<ScanView>(st);
            if (!v)
                return kNoRoom;
            *v = ScanView{};
            v->strip = RefOf(st, &v->inlineStrip);
            const uint8_t* r = p0 + p;
            v->flags = r[0];
            v->type = r[1];
            // The group sits in the top three bits so that it compares directly with deviceLevel,
            // which Feed masks from the same bits. Group 2 becomes 0x40000000.
            v->group = uint32_t(r[2]) << 29;
            st.highestViewLevel = std::max(st.highestViewLevel, v->group);
            if ((v->flags & 0x80) && !st.rules.anyViewFlags)
                return kOutOfRange;
            v->viewStart = ReadS16(r + 4);
            v->viewEnd = ReadS16(r + 6);
            if (ReadU16(r + 8) != scanpattern::kViewStart)
                return kOutOfRange;
            // s and t are the two parts of one step and o is an offset at both ends. A pitch of 7
            // with flag 2 or 4 gives t = 3, s = 4 and o = 1, so s + t is still the pitch. A node
            // gap instead comes on top of the pitch.
            if (st.nodeGap) {
                v->s = uint16_t(a);
                v->t = st.nodeGap;
                v->o = 0;
            } else if (v->flags & 6) {
                v->t = uint16_t(a / 2);
                v->s = uint16_t(a - v->t);
                v->o = uint16_t(v->t / 2);
            } else {
                v->s = uint16_t(a);
                v->t = 0;
                v->o = 0;
            }
            FillStripTemplate(*v, st);

            // Type 10 counts down on the first side and type 9 on the second; everything else
            // counts up on both.
            const int sgnA = v->type == 10 ? -1 : 1, sgnB = v->type == 9 ? -1 : 1;
            int aRun = v->viewStart + sgnA * v->o, bRun = v->viewEnd + sgnB * v->o;
            const int step = v->s + v->t;
            uint32_t q = p + 10;
            auto entryAt = [&](uint32_t off, uint16_t& e) {
                if (off + 2 > length)
                    return false;
                e = ReadU16(p0 + off);
                return true;
            };
            uint16_t e = 0;
            // An empty list is refused, so an accepted view has at least one entry and firstEntry
            // is valid.
            if (!entryAt(q, e) || e == scanpattern::kListEnd)
                return kOutOfRange;
            v->firstEntry = part + q;
            uint32_t last = q;
            for (;;) {
                if (!entryAt(q, e))
                    return kOutOfRange;
                if (e == scanpattern::kListEnd)
                    break;
                // The top two bits choose which side moves on: kind 0 both, kind 2 the first, kind
                // 3 the second. Kind 1 continues the entry before it and so cannot open a group.
                // 0x8005 is beam 5 with only the first side moving.
                const uint32_t kind = e >> 14, beam = e & 0x3FFF;
                if (kind == 1 || beam >= st.beamCount)
                    return kOutOfRange;
                states[beam] &= ~beamstate::kNoView;
                ++v->beamCount;
                if (kind == 0 || kind == 2)
                    aRun += sgnA * step;
                if (kind == 0 || kind == 3)
                    bRun += sgnB * step;
                last = q;
                q += 2;
                int group = 0;
                uint16_t n = 0;
                while (entryAt(q, n) && n != scanpattern::kListEnd && (n >> 14) == 1) {
                    // Continuations may follow only an entry that moves both sides.
                    if (kind != 0 || (n & 0x3FFF) >= st.beamCount)
                        return kOutOfRange;
                    states[n & 0x3FFF] &= ~beamstate::kNoView;
                    ++group;
                    last = q;
                    q += 2;
                }
                if (group) {
                    // A group is either absent or complete: two continuations with flag 4, one
                    // with flag 2, none otherwise. It counts as one more beam of the view,
                    // whatever its size, just as the encoded finder makes one slot of it.
                    const int allowed = (v->flags & 4) ? 2 : (v->flags & 2) ? 1 : 0;
                    if (group != allowed)
                        return kOutOfRange;
                    ++v->beamCount;
                }
            }
            aRun += sgnA * v->o;
            bRun += sgnB * v->o;
            // Inclusive, and it may be a continuation word. The finders derive their slot count
            // from it and loop up to and including it.
            v->lastEntry = part + last;
            p = q + 2;
            SetEdgeBytes(*v, i, int16_t(aRun), int16_t(bRun), st);
            v->next = {};
            if (tail)
                tail->next = RefOf(st, v);
            else
                (list == 0 ? st.firstXView : st.firstYView) = RefOf(st, v);
            tail = v;
        }
    }
    return kOk;
}

// Runs as a callback at the end of Init and reads c.state and both frame buffers, so those must be
// set first.
void FinishInit(EngineContext& c)
{
    auto& st = *static_cast<TouchEngine1State*>(c.state);
    for (FrameBuffer* fb : {c.currentFrame, c.spareFrame}) {
        fb->length = st.frameDataLength;
        if (st.rules.outputWord)
            fb->status = st.outputWord;
        fb->flags = 255;
        fb->timeStamp = 0;
        for (uint32_t& w : fb->deviceWords)
            w = 0xFFFFFFFFu;
        std::memset(fb->Bytes(), 0, st.frameDataLength);
    }
    st.lastTimeStamp = 0;
    // A starting value that holds until Feed sees a usable difference between two time stamps.
    st.frameInterval = 10;
    st.touchIdCounter = 0;
    st.regions = {};
    st.touches = {};
    st.endingTouches = {};
    st.releasedPoints = {};
    RelearnBeams(st);
}

int32_t VectorLength(int32_t x, int32_t y, const TouchEngine1State& st)
{
    // Init refused angle bytes above 45 and zero cosines.
    return panel::engine::VectorLength(x, y, st.pattern + st.cosineTable, st.pattern + st.angleTable);
}



// Sections must lie behind the 30-byte header, in order and without overlap. With o2 = 30 and l2 =
// 100, o3 must be at least 130; l3 = 200 then needs a total of at least 330. Sums are taken in 64
// bits so they cannot wrap.
uint8_t CheckPatternHeader(const EngineContext& c, PatternSections& s)
{
    const uint8_t* p = c.scanPattern;
    const int64_t have = c.scanPatternLength;
    if (!p || have < 30)
        return kOutOfRange;
    if (p[0] != scanpattern::kFormatMarker || p[1] != scanpattern::kFormatVersion)
        return kBadTag;
    const int64_t total = ReadS32(p + 2), o2 = ReadS32(p + 14), l2 = ReadS32(p + 18), o3 = ReadS32(p + 22),
                  l3 = ReadS32(p + 26);
    // The header's total is also held against the bytes actually handed over.
    if (total < 30 || total > have || o2 < 30 || l2 <= 3 || o2 + l2 > total || o3 < o2 + l2 || l3 <= 3 ||
        o3 + l3 > total)
        return kOutOfRange;
    s = PatternSections{uint32_t(o2), uint32_t(l2), uint32_t(o3), uint32_t(l3)};
    return kOk;
}

uint8_t CarveFrameBuffers(EngineContext& c, TouchEngine1State& st)
{
    EngineArena* arena = st.arena;
    st.frameDataLength = st.beamCount;
    // One data byte per beam behind the header, rounded up to 4 so that the second buffer in the
    // same block starts aligned.
    const uint32_t one = (uint32_t(sizeof(FrameBuffer)) + st.beamCount + 3u) & ~3u;
    const uint32_t frames = arena->AllocPermanent(2 * one);
    if (!frames)
        return kNoRoom;
    for (uint32_t k = 0; k < 2; ++k) {
        auto* fb = reinterpret_cast<FrameBuffer*>(arena->base() + frames + k * one);
        fb->marker = kFrameBufferMarker;
        fb->data = Ref<uint8_t>(frames + k * one + uint32_t(sizeof(FrameBuffer)));
    }
    c.currentFrame = reinterpret_cast<FrameBuffer*>(arena->base() + frames);
    c.spareFrame = reinterpret_cast<FrameBuffer*>(arena->base() + frames + one);
    st.currentBeams = c.currentFrame->data;
    return kOk;
}

// Each step returns its own error code at once. c.state is assigned only after all parsing has
// succeeded, though c.scanGroups and the frame pointers may already be set when a later step
// fails.
uint8_t TouchEngine1::Init(EngineContext& c, uint8_t* buffer, int32_t size)
{
    const uint8_t* p = c.scanPattern;
    PatternSections sec;
    if (const uint8_t r = CheckPatternHeader(c, sec))
        return r;
    const int64_t o2 = sec.o2, l2 = sec.l2, o3 = sec.o3, l3 = sec.l3;
    EngineArena* arena = nullptr;
    State* st = nullptr;
    if (const uint8_t r = setup::StartArena(buffer, size, kTrackSize, arena, st))
        return r;
    st->arena = arena;
    st->pattern = p;
    st->touchLimit = c.touchLimit;
    st->clip = setup::NewClipContext(*arena);
    if (!st->clip)
        return kNoRoom;

    if (const uint8_t r = ParseScanGroups(p + o2, uint32_t(l2), c, *st))
        return r;

    const uint8_t* s3 = p + o3;
    uint32_t h = 0, L = 0;
    if (const uint8_t r = setup::ReadGeometrySection(s3, uint64_t(l3), h, L))
        return r;
    if (const uint8_t r = ParseFrameGeometry(s3 + 4, h, *st))
        return r;
    const uint8_t* table = s3 + 4 + h;
    if (const uint8_t r = setup::CheckTablePart(table, L))
        return r;
    st->cosineTable = uint32_t(table + 2 - p);
    st->angleTable = uint32_t(table + 94 - p);
    if (const uint8_t r = setup::CheckAngleTables(table))
        return r;

    // The views fill what is left of section 3 behind its 4 leading bytes, the geometry (h) and
    // the tables (L). With h = 30, L = 200 and l3 = 500 they start at o3 + 234 and have 266 bytes.
    const uint32_t viewPart = uint32_t(o3 + 4 + h + L);
    if (const uint8_t r = ParseViews(viewPart, uint32_t(l3 - (4 + h + L)), *st))
        return r;

    if (const uint8_t r = CarveFrameBuffers(c, *st))
        return r;

    c.state = st;
    return setup::LoadParamsAndFinish<TouchEngine1>(c, *st, FinishInit);
}

// Expects the new frame in c.spareFrame and makes it current. The old current buffer becomes the
// spare one, carrying the latest output word in its status, so the caller must fetch the pointer
// again before filling the next frame.
uint8_t TouchEngine1::Feed(EngineContext& c)
{
    State& st = *static_cast<State*>(c.state);
    FrameBuffer& s = *c.spareFrame;
    FrameBuffer& cur = *c.currentFrame;
    const uint32_t diff = s.timeStamp - st.lastTimeStamp;
    // Only differences of 1 to 254 are taken. From 1000 to 1016 the interval becomes 16; a jump to
    // 1400 or a step back keeps the old interval, but the new stamp is still stored.
    if (s.timeStamp > st.lastTimeStamp && diff < 255)
        st.frameInterval = uint8_t(diff);
    st.lastTimeStamp = s.timeStamp;
    st.currentBeams = s.data;
    st.deviceLevel = s.status & 0xE0000000u;
    // Bits 1 to 28, the same positions that ParseFrameGeometry assigns to the zone cells. The
    // three bits above them are the level that FindShadows compares with each view's group.
    st.deviceZoneBits = s.status & 0x1FFFFFFEu;
    cur.status = st.outputWord;
    c.currentFrame = &s;
    c.spareFrame = &cur;
    return 0;
}

// Call once after each Feed. The stages depend on their order: beam states feed the shadows,
// shadows the candidates, and candidates the tracking.
uint8_t TouchEngine1::ProcessFrame(EngineContext& c)
{
    State& st = *static_cast<State*>(c.state);
    if (DebugOverlay* ov = st.overlay) {
        if (ov->detail == 4)
            ov->StartArenaFigures(*st.arena);
        ov->Clear();
        DrawZoneCells(st);
        DrawTouchRects(st);
    }
    AgeTouches(st);
    UpdateBeams(st);
    FindShadows(st);
    BuildCandidates(st);
    // Sampled before tracking and output run, so the result tells whether this frame's candidates
    // left any regions. Tracking runs either way, so a frame without regions still reaches the
    // existing touches.
    const uint8_t result = st.regions ? kOk : kNothing;
    TrackTouches(st);
    UpdateOutput(st);
    return result;
}

void TouchEngine1::ReadGeometry(const State& st, EngineGeometry& g)
{
    CopyFrameExtents(st, g);
    g.beamCount = st.beamCount;
    g.frameDataLength = st.frameDataLength;
    g.gap = st.nodeGap;
    // These are the counts from the pattern. They can be non-zero although no grid was carved, for
    // example 16 by 16.
    g.zoneColumns = st.zoneColumns;
    g.zoneRows = st.zoneRows;
}

} // namespace panel::engine::engine1
