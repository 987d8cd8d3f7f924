// Set-up, parameters, resets and Feed of the type-4 engine.
#include "TouchEngine4.h"

#include "EngineSetup.h"
#include "ScanPattern.h"

#include <algorithm>
#include <new>

namespace panel::engine::engine4 {

namespace {

using namespace engineresult;

int16_t S16(const uint8_t* p) { return ReadS16(p); }

// Reserves size bytes, not elements of T, so callers multiply by the record size themselves. The
// arena offset 0 doubles as the failure value: out then holds an empty reference and the result is
// null.
template <class T>
T* Permanent(Engine& e, uint32_t size, Ref<T>& out) {
    const uint32_t off = e.arena.AllocPermanent(size);
    out = Ref<T>(off);
    return off ? reinterpret_cast<T*>(e.arena.base() + off) : nullptr;
}

// Works like Permanent but draws on the part of the arena that ResetState drops with
// ResetParameters. A Ref filled here must therefore not be used across a reset, which is why
// ResetState empties those references too.
template <class T>
T* Parameter(Engine& e, uint32_t size, Ref<T>& out) {
    const uint32_t off = e.arena.AllocFrameLifetime(size);
    out = Ref<T>(off);
    return off ? reinterpret_cast<T*>(e.arena.base() + off) : nullptr;
}

// Presets the strip coordinates that depend on nothing but the view type. The two edges run in
// opposite directions between the same outer borders. Types 7 and 10 cut a corner, so each edge
// gets a y at one end and an x at the other, and the rest stays zero. ParseViews has to refuse 8,
// 9 and anything above 10, because the final branch takes whatever is left as 7.
void SetStripTemplate(ScanView& v, const State& st) {
    ShadowStrip& s = v.stripTemplate;
    std::memset(&s, 0, sizeof s);
    if (v.type <= 3) {
        s.e1Start.y = st.yOuterEnd;
        s.e1End.y = st.yOuterStart;
        s.e2Start.y = st.yOuterStart;
        s.e2End.y = st.yOuterEnd;
        // Both spans carry the sign of e1Start minus e1End, although e2 runs the other way. The x
        // branch keeps the same convention, so borders 0 and 1000 give +1000 here and -1000 there.
        s.dy1 = s.dy2 = int16_t(st.yOuterEnd - st.yOuterStart);
    } else if (v.type <= 6) {
        s.e1Start.x = st.xOuterStart;
        s.e1End.x = st.xOuterEnd;
        s.e2Start.x = st.xOuterEnd;
        s.e2End.x = st.xOuterStart;
        s.dx1 = s.dx2 = int16_t(st.xOuterStart - st.xOuterEnd);
    } else if (v.type == 10) {
        s.e1End.x = s.e2Start.x = st.xOuterStart;
        s.e1Start.y = s.e2End.y = st.yOuterEnd;
        s.extentMin = st.xOuterStart;
    } else { // 7
        s.e1End.y = s.e2Start.y = st.yOuterStart;
        s.e1Start.x = s.e2End.x = st.xOuterStart;
        s.extentMin = st.xOuterStart;
    }
}

} // namespace

// Reads a 4-byte header whose last byte counts the groups, then one 8-byte record per group that
// points to a list of 22-byte entries. The state's beamCount is the sum over the lists and stays 0
// until all of them have been walked. The caller must supply at least 4 bytes, as the header is
// copied before len is tested.
uint8_t ParseScanGroups(const uint8_t* sec, uint32_t len, EngineContext& c, Engine& e) {
    e.st.beamCount = 0;
    std::memcpy(c.groupHeader, sec, 4);
    const uint32_t g = sec[3];
    if (len < 16 * g + 4)
        return kOutOfRange;
    Ref<ScanGroup> ref;
    ScanGroup* groups = Permanent(e, 16 * g, ref);
    if (!groups)
        return kNoRoom;
    c.scanGroups = groups;
    uint32_t total = 0;
    for (uint32_t i = 0; i < g; ++i) {
        const uint8_t* rec = sec + 4 + 8 * i;
        if (rec[0] > 8 || rec[1] > 8 || rec[2] > 32 || rec[3] > 32)
            return kOutOfRange;
        // The list ends with 0xFFFF where the next entry would start (the
        // format's terminator); the u16 at offset 2 of that position ends it
        // too, as the device's own engine reads it. Only the marker itself
        // must lie inside the section, every counted entry whole.
        const int64_t o = ReadS32(rec + 4);
        // Positions are 64-bit so that an offset near the top of the 32-bit range cannot wrap, and
        // each read has its own bounds test.
        auto ends = [&](int64_t pos) {
            return (pos + 2 <= int64_t(len) && ReadU16(sec + pos) == 0xFFFF) ||
                   (pos + 4 <= int64_t(len) && ReadU16(sec + pos + 2) == 0xFFFF);
        };
        // An end mark at the very first position is refused, so an accepted group has at least one
        // entry.
        if (o < 0 || o + 22 > int64_t(len) || ends(o))
            return kOutOfRange;
        uint32_t count = 0;
        // With o = 100 and three entries the end mark is looked for at 166, so a section of 168
        // bytes is just long enough.
        for (int64_t pos = o;; pos += 22) {
            if (ends(pos))
                break;
            if (pos + 22 > int64_t(len))
                return kOutOfRange;
            ++count;
        }
        ScanGroup& sg = groups[i];
        sg.gain[0] = rec[0];
        sg.gain[1] = rec[1];
        // Bytes 2 and 3 of the record change places here; consumers of gain must use the stored
        // order, not the record's.
        sg.gain[2] = rec[3];
        sg.gain[3] = rec[2];
        sg.beamCount = uint16_t(count);
        sg.reserved0 = 0;
        sg.firstEntry = e.ToPat(sec + o);
        sg.reserved = 0;
        total += count;
        if (total > 0xFFFF) // the beam index is 16 bits
            return kOutOfRange;
    }
    e.st.beamCount = uint16_t(total);
    // With this option gain[1] turns from a value into an index, 0 or 1, and the header byte keeps
    // the two values in its low and high nibble. Values 3, 5, 3 become 0, 1, 0 with header 0x53; a
    // single value 3 fills both nibbles, 0x33. The earlier limit of 8 makes each value fit a
    // nibble, and a third distinct value has no place and fails.
    if (c.options & 0x10) {
        int first = -1, second = -1;
        bool third = false;
        for (uint32_t i = 0; i < g; ++i) {
            const int v = groups[i].gain[1];
            if (first < 0 || v == first) {
                first = v;
                groups[i].gain[1] = 0;
            } else if (second < 0 || v == second) {
                second = v;
                groups[i].gain[1] = 1;
            } else {
                third = true;
            }
        }
        if (third)
            return kOutOfRange;
        c.groupHeader[0] = first < 0 ? 0 : uint8_t(first | (second < 0 ? first : second) << 4);
    }
    return kOk;
}

// Fills the geometry that the zone cell, view and reset code derives its values from, so it has to
// run before them.
uint8_t ParseFrameGeometry(const uint8_t* h, uint32_t len, State& st) {
    if (len < 30)
        return kOutOfRange;
    // Sizes divide by d and by a / 2 later on.
    if (h[0] == 0 || h[1] < 2)
        return kOutOfRange;
    st.nodeWidth = h[0];
    st.pitch = h[1];
    st.nodeGap = h[2];
    st.xOuterStart = S16(h + 4);
    st.xOuterEnd = S16(h + 6);
    st.yOuterStart = S16(h + 8);
    st.yOuterEnd = S16(h + 10);
    st.xStart = S16(h + 12);
    st.xEnd = S16(h + 14);
    st.yStart = S16(h + 16);
    st.yEnd = S16(h + 18);
    st.touchX = S16(h + 20);
    st.touchY = S16(h + 22);
    st.touchWidth = S16(h + 24);
    st.touchHeight = S16(h + 26);
    st.zoneColumns = h[28];
    st.zoneRows = h[29];
    // ParseZoneCells can succeed without a grid, and these references must then read as empty.
    st.firstCell = st.endCell = {};
    st.enableBytes = st.enableEnd = {};
    // The inner frame lies 15 pitches inside the start and end values: pitch 4 with x from 0 to
    // 1000 gives 60 to 940.
    const int a15 = 15 * st.pitch;
    st.innerYStart = int16_t(st.yStart + a15);
    st.innerYEnd = int16_t(st.yEnd - a15);
    st.innerXStart = int16_t(st.xStart + a15);
    st.innerXEnd = int16_t(st.xEnd - a15);
    return kOk;
}

// The table starts with a 2-byte tag, the cosine table at 2 and the angle table at 94; one 32-byte
// record per cell follows from 346. The grid size comes from the geometry, so ParseFrameGeometry
// must have run.
uint8_t ParseZoneCells(const uint8_t* table, uint32_t L, Engine& e) {
    State& st = e.st;
    if (L < 346)
        return kOutOfRange;
    if (ReadU16(table) != 0xB0B0)
        return kBadTag;
    st.cosineTable = e.ToPat(table + 2);
    st.angleTable = e.ToPat(table + 94);
    const uint32_t product = uint32_t(st.zoneColumns) * st.zoneRows;
    // Only the low byte of the product is kept: 16 by 16 gives 0, while 20 by 13 gives 4.
    const uint32_t cells = product & 0xFF;
    st.zoneCellCount = uint8_t(cells);
    // A product the byte truncates to a few cells would make the grid walks
    // (columns x rows) run past the cells carved; a multiple of 256 stays
    // "no grid".
    if (product > kMaxZoneCells && cells != 0)
        return kOutOfRange;
    if (cells == 0)
        return kOk;
    if (L < 346 + 32 * cells)
        return kOutOfRange;
    ZoneCell* cell = Permanent(e, 20 * cells, st.firstCell);
    if (!cell)
        return kNoRoom;
    // One byte per row followed by one per column, rounded up to a multiple of 4: 5 rows and 6
    // columns need 11 bytes and take 12.
    const uint32_t enableSize = (uint32_t(st.zoneRows) + st.zoneColumns + 3) & ~3u;
    uint8_t* enable = Permanent(e, enableSize, st.enableBytes);
    if (!enable)
        return kNoRoom;
    std::memset(enable, 0, enableSize);
    // Marks the end of the bytes in use, not of the rounded block, so a walk up to it skips the
    // padding.
    st.enableEnd = Ref<uint8_t>(st.enableBytes.off + st.zoneRows + st.zoneColumns);
    st.endCell = Ref<ZoneCell>(st.firstCell.off + 20 * cells);
    for (uint32_t i = 0; i < cells; ++i) {
        // Cells run row by row. With 5 rows and 6 columns, cell 8 is row 1, column 2, and uses
        // enable bytes 1 and 7. Cells of one row share a row byte, so changing it affects them
        // all. The division is sound because a zero column count has already returned.
        const uint32_t r = i / st.zoneColumns, col = i % st.zoneColumns;
        cell[i].counter = 0;
        cell[i].pad = 0;
        cell[i].rowEnable = Ref<uint8_t>(st.enableBytes.off + r);
        cell[i].columnEnable = Ref<uint8_t>(st.enableBytes.off + st.zoneRows + col);
        cell[i].record = e.ToPat(table + 346 + 32 * i);
        cell[i].next = {};
    }
    return kOk;
}

// Builds two linked lists of views, whose lengths are bytes 2 and 3 of the section. Each view is a
// 20-byte head closed by 0xFFFE, then 16-byte entries up to one whose beam field is 0xFFFF. It
// relies on beamCount from ParseScanGroups and on the frame borders from ParseFrameGeometry.
uint8_t ParseViews(const uint8_t* vp, uint32_t len, Engine& e) {
    State& st = e.st;
    const uint32_t n = st.beamCount;
    if (len < 4 || ReadU16(vp) != n)
        return kOutOfRange;
    uint32_t* beams = Permanent(e, 4 * n, st.firstBeam);
    if (!beams)
        return kNoRoom;
    // Every beam starts as unlisted and loses the bit once an entry names it, so beams that no
    // view uses keep it.
    for (uint32_t k = 0; k < n; ++k)
        beams[k] = kUnlisted;
    // With no beams, n - 1 would wrap, so the last reference then equals the first.
    st.lastBeam = Ref<uint32_t>(st.firstBeam.off + 4 * (n ? n - 1 : 0));
    st.viewList1 = st.viewList2 = {};
    uint32_t pos = 4;
    for (int list = 0; list < 2; ++list) {
        Ref<ScanView>& head = list == 0 ? st.viewList1 : st.viewList2;
        ScanView* tail = nullptr;
        for (uint32_t i = 0, count = vp[2 + list]; i < count; ++i) {
            if (uint64_t(pos) + 4 > len)
                return kOutOfRange;
            Ref<ScanView> ref;
            ScanView* v = Permanent(e, sizeof(ScanView), ref);
            if (!v)
                return kNoRoom;
            std::memset(static_cast<void*>(v), 0, sizeof *v);
            v->flags = vp[pos];
            v->type = vp[pos + 1];
            if (!(v->flags & 0x80))
                return kOutOfRange;
            if (v->type == 8 || v->type == 9 || v->type > 10)
                return kOutOfRange;
            SetStripTemplate(*v, st);
            // The strip reference points into the view's own block, at the template just filled.
            v->strip = Ref<ShadowStrip>(ref.off + offsetof(ScanView, stripTemplate));
            // 36 bytes are the head plus one 16-byte slot, the least a view can occupy.
            if (uint64_t(pos) + 36 > len || ReadU16(vp + pos + 18) != 0xFFFE)
                return kOutOfRange;
            uint32_t q = pos + 20;
            for (;; q += 16) {
                if (uint64_t(q) + 16 > len)
                    return kOutOfRange;
                const uint16_t beam = ReadU16(vp + q + 14);
                if (beam == 0xFFFF)
                    break;
                if (beam >= n)
                    return kOutOfRange;
                beams[beam] &= ~kUnlisted;
            }
            // Without this test lastEntry, taken 16 bytes before the mark, would point into the
            // view's head.
            if (q == pos + 20) // no entry before the end mark
                return kOutOfRange;
            v->firstEntry = e.ToPat(vp + pos + 20);
            v->lastEntry = e.ToPat(vp + q - 16);
            // Flags a view whose first or last entry stops short of the frame. With xStart 0, a
            // first entry with S1 at 12 sets startEdge; with xEnd 1000, a last entry with E2 at
            // 990 sets endEdge. Types up to 3 compare against x, the others against y. Types 1 and
            // 4 and the first view of each list are left unflagged.
            if (v->type != 1 && v->type != 4 && i > 0) {
                const Entry first{vp + pos + 20}, last{vp + q - 16};
                const int lo = v->type <= 3 ? st.xStart : st.yStart;
                const int hi = v->type <= 3 ? st.xEnd : st.yEnd;
                if (first.S1() > lo || first.S2() > lo)
                    v->startEdge = kStartEdge;
                if (last.E1() < hi || last.E2() < hi)
                    v->endEdge = kEndEdge;
            }
            if (tail)
                tail->next = ref;
            else
                head = ref;
            tail = v;
            // Steps over the end mark as well: a view at 4 with two entries has its mark at 56,
            // and the next view starts at 72.
            pos = q + 16;
        }
    }
    return kOk;
}

// Ids run from 1 to touchLimit, so 0 is never handed out. touchLimit must already be set and the
// ring must hold that many bytes.
void RefillFreeIds(Engine& e) {
    e.st.freeIdHead = 0;
    e.st.freeIdCount = e.st.touchLimit;
    if (uint8_t* ring = e.at(e.st.freeIds))
        for (uint32_t i = 0; i < e.st.touchLimit; ++i)
            ring[i] = uint8_t(i + 1);
}

// Returns what a parameter load can change to defaults, computed from pitch and nodeWidth, so the
// geometry must be in place. It leaves touchLimit at 0 and the id ring empty; both callers set
// these again straight afterwards.
void ResetState(Engine& e) {
    State& st = e.st;
    e.arena.ResetParameters();
    e.arena.ResetKeptEnd();
    e.arena.engineWord[0] = e.arena.engineWord[1] = 0;
    ClearClipContext(e.Clip());
    st.freeIdHead = st.freeIdCount = 0;
    // These defaults leave the area limits wide open; LoadParams narrows them only when the
    // configuration gives a value.
    st.smallestArea = st.idMinArea = 0;
    st.largestArea = st.idMaxArea = 0xFFFFFFFF;
    st.regions = {};
    st.touches = {};
    st.released = {};
    st.calAreas = {};
    st.freeIds = {};
    st.reportBuffer = {};
    st.reportSize = st.reportFill = 0;
    st.killTime = 0;
    st.touchLimit = 0;
    st.axisMask = st.areaMask = st.rightButton = 0xFF;
    st.relearnWindow = 5000;
    st.grade = st.grade2 = 64;
    st.superResponse = 0;
    st.smoothing = 6;
    const uint32_t a = st.pitch, d = st.nodeWidth ? st.nodeWidth : 1;
    st.wideningLimit = uint16_t(a / 2);
    st.candHalfA = uint16_t(a / 2);
    // Multiplying before halving keeps the half of an odd pitch: pitch 5 gives 12, where 5 * (a /
    // 2) would give 10.
    st.cand5HalfA = uint16_t(5 * a / 2);
    st.cand15A = uint16_t(15 * a);
    st.pitchSq = a * a;
    st.pitchSq4 = 4 * a * a;
    st.ct5HalfA = uint16_t(5 * a / 2);
    st.ct4A = uint16_t(4 * a);
    st.ct15A = st.ct15A2 = uint16_t(15 * a);
    const uint16_t track[9] = {uint16_t(a / 2), uint16_t(2 * a), uint16_t(a / 2), uint16_t(a / 2), uint16_t(3 * a),
                               uint16_t(2 * a), uint16_t(2 * a), uint16_t(15 * a / d), uint16_t(3 * a)};
    std::memcpy(st.track, track, sizeof track);
    st.calRectScale = 0xFFFF;
}

// Needs both frame buffers and frameDataBytes, which Init sets before it passes this on as the
// last step.
void FinishInit(EngineContext& c, Engine& e) {
    State& st = e.st;
    for (FrameBuffer* f : {c.currentFrame, c.spareFrame}) {
        f->flags = 0xFF;
        f->length = st.frameDataBytes;
        f->status = 0xFFFFFFFF;
        f->deviceWords[0] = f->deviceWords[1] = f->deviceWords[2] = 0xFFFFFFFF;
        std::memset(f->Bytes(), 0, st.frameDataBytes);
    }
    // A starting value until Feed has measured an interval from two time stamps.
    st.frameInterval = 10;
    st.freeIdHead = 0;
    st.regions = {};
    st.touches = {};
    st.released = {};
    // Restores the ids only; the ring's memory was taken by LoadParams or Reset.
    RefillFreeIds(e);
    RelearnBeams(e);
}

// CalRectScale as the reference engine computes it: no stage of this
// engine reads it, so only its validity test matters here.
static bool CalRectValid(const uint8_t* r) {
    if (r[11] > 3)
        return false;
    // The reads are signed, so a negative value fails just as a small one does.
    for (int at : {20, 24, 36, 40})
        if (ReadS32(r + at) < 50)
            return false;
    return true;
}


using namespace engineresult;

// Checks the pattern header before it touches the buffer, then carves the arena and parses groups,
// geometry, cells and views in that order, since each later parser uses counts or borders from the
// earlier ones. Any failure returns at once, before c.state is set.
uint8_t TouchEngine4::Init(EngineContext& c, uint8_t* buffer, int32_t size) {
    const uint8_t* p = c.scanPattern;
    if (!p || c.scanPatternLength < 30)
        return kOutOfRange;
    if (p[0] != 7 || p[1] != 1)
        return kBadTag;
    const int64_t total = ReadS32(p + 2);
    const int64_t o2 = ReadS32(p + 14), l2 = ReadS32(p + 18);
    const int64_t o3 = ReadS32(p + 22), l3 = ReadS32(p + 26);
    // The sections must lie after the 30-byte header, in order, without overlap and within the
    // stated total. The sums are 64-bit, so large lengths cannot wrap past the test.
    if (total < 30 || total > int64_t(c.scanPatternLength) || o2 < 30 || l2 <= 3 || o2 + l2 > total ||
        o3 < o2 + l2 || l3 <= 3 || o3 + l3 > total)
        return kOutOfRange;
    EngineArena* arena = nullptr;
    State* st = nullptr;
    if (const uint8_t r = setup::StartArena(buffer, size, int32_t(kTouchRecordSize), arena, st))
        return r;
    st->selfOffset = arena->ref(st).off;
    // Stores the address of the pattern, not its contents, so the pattern must stay in place as
    // long as the engine uses it.
    std::memcpy(st->patternBytes, &p, sizeof p);
    const uint32_t clipOff = arena->AllocPermanent(std::max<uint32_t>(kClipContextSize, sizeof(ClipContext)));
    if (!clipOff)
        return kNoRoom;
    st->clip = Ref<ClipContext>(clipOff);
    auto* clip = new (arena->base() + clipOff) ClipContext{};
    InitClipContext(*clip, *arena);
    Engine e(*st);

    if (const uint8_t r = ParseScanGroups(p + o2, uint32_t(l2), c, e))
        return r;
    const uint8_t* s3 = p + o3;
    if (s3[0] != 0xB0)
        return kBadTag;
    const uint32_t h = s3[1], L = ReadU16(s3 + 2);
    // The third section is a 4-byte head, h bytes of geometry, L bytes of zone table, and views in
    // the remainder. With h = 30 and L = 346 the views start at byte 380.
    if (4 + h + L > l3)
        return kOutOfRange;
    if (const uint8_t r = ParseFrameGeometry(s3 + 4, h, *st))
        return r;
    if (const uint8_t r = ParseZoneCells(s3 + 4 + h, L, e))
        return r;
    if (const uint8_t r = ParseViews(s3 + 4 + h + L, uint32_t(l3 - 4 - h - L), e))
        return r;

    st->frameDataBytes = st->beamCount;
    // Each buffer rounded to 4 so the second header stays aligned.
    const uint32_t one = (28 + st->frameDataBytes + 3) & ~3u;
    const uint32_t fbOff = arena->AllocPermanent(2 * one);
    if (!fbOff)
        return kNoRoom;
    FrameBuffer* fb[2];
    for (int i = 0; i < 2; ++i) {
        fb[i] = reinterpret_cast<FrameBuffer*>(arena->base() + fbOff + i * one);
        fb[i]->marker = kFrameBufferMarker;
        fb[i]->data = Ref<uint8_t>(fbOff + i * one + 28);
    }
    c.currentFrame = fb[0];
    c.spareFrame = fb[1];
    st->frameData = fb[0]->data;
    // Must come before the call below, because LoadParams and Reset fetch the state from here.
    c.state = st;

    // The last callback holds a reference to the local e, so it must not be kept for use after
    // Init returns.
    return setup::LoadParamsAndFinish(
        c, LoadParams, [&] { Reset(c); }, [&](EngineContext& context) { FinishInit(context, e); });
}

// Resets first, then applies the packed configuration on top of the defaults. The id ring is
// filled before the configuration is checked, so a refused configuration still leaves usable ids.
uint8_t TouchEngine4::LoadParams(EngineContext& c) {
    State& st = *static_cast<State*>(c.state);
    Engine e(st);
    ResetState(e);
    st.touchLimit = c.touchLimit;
    if (!Parameter(e, st.touchLimit, st.freeIds))
        return kNoRoom;
    RefillFreeIds(e);

    const uint8_t* pc = c.packedConfig;
    const uint32_t avail = pc ? c.packedConfigLength : 0;
    // A null configuration counts as length 0, so the first test fails before pc is read.
    if (avail < 3 || pc[2] != 0xB2)
        return kBadMarker;
    if (avail < 28)
        return kBadCounts;
    const uint32_t total = std::min<uint32_t>(ReadU16(pc), avail); // never read past the copy
    const uint32_t cal = pc[25], touchRects = pc[26];
    // The fixed part is 28 bytes, then 60 per calibration record and 9 per touch rectangle: 2 and
    // 3 of them need 175 bytes.
    if (cal > 32 || touchRects > 32 || total < 28 + 60 * cal + 9 * touchRects)
        return kBadCounts;
    st.reportFill = 0;
    const uint32_t fun = ReadU32(pc + 4);
    if (fun & (1u << 23 | 1u << 7)) {
        // Bit 23 takes precedence over bit 15. The buffer holds three units for each started group
        // of six touches, plus two: a limit of 10 with unit 43 gives 43 * (3 * 2 + 2) = 344 bytes.
        const uint32_t unit = (fun & 1u << 23) ? 132 : (fun & 1u << 15) ? 67 : 43;
        const uint16_t size = uint16_t(unit * (3 * ((st.touchLimit + 5) / 6) + 2));
        if (!Parameter(e, size, st.reportBuffer))
            return kNoRoom;
        st.reportSize = size;
    }
    const uint32_t a = st.pitch, d = st.nodeWidth;
    if (const uint32_t m = ReadU16(pc + 14)) {
        const uint16_t k = uint16_t(m * a * 10 / d);
        st.smallestArea = uint16_t(k * a * 10 / d);
        const uint16_t a2 = uint16_t(a * a);
        // Adds the squared pitch, but at most doubles the area: with pitch 4, an area of 800
        // becomes 816 and one of 10 becomes 20.
        st.idMinArea = uint16_t(a2 < st.smallestArea ? st.smallestArea + a2 : 2 * st.smallestArea);
    }
    const uint32_t M = ReadU16(pc + 12);
    // Bit 20, or a word of 0 or 0xFFFF, leaves the upper limit open.
    if (!(fun & 1u << 20) && M != 0 && M != 0xFFFF) {
        st.largestArea = (M * a * 10 / d) * a * 10 / d;
        // Mirrors the lower limit by taking off the squared pitch, but never more than half: with
        // pitch 4, 800 becomes 784 and 20 becomes 10.
        st.idMaxArea = st.largestArea > 2 * a * a ? st.largestArea - a * a : st.largestArea / 2;
    }
    // The masks and rightButton start at 0xFF from ResetState, so a clear bit here is what
    // switches them off.
    if (!(fun & 1u << 8))
        st.axisMask = 0;
    if (!(fun & 1u << 9))
        st.areaMask = 0;
    if (!(fun & 1u << 10))
        st.relearnWindow = 0xFFFFFFFF;
    if (!(fun & 1u << 0))
        st.rightButton = 0;
    if (fun & 1u << 5)
        st.superResponse = 1;
    if (fun & 1u << 24)
        st.track[6] = 0;
    st.smoothing = SmoothSteps(pc[24]);
    st.grade = GradeThreshold(pc[10]);
    st.grade2 = GradeThreshold(pc[11]);

    uint8_t result = kOk;
    st.calRectScale = 0xFFFF;
    if (fun & 1u << 11) {
        uint32_t valid = 0;
        for (uint32_t i = 0; i < cal; ++i) {
            if (CalRectValid(pc + 28 + 60 * i))
                ++valid;
            else if (result == kOk)
                result = kBadCalRect;
        }
        // The calibration areas are kept for their arena share only: no
        // stage of this engine maps through them.
        for (uint32_t i = 0; i < valid; ++i) {
            Ref<uint8_t> area;
            uint8_t* p = Parameter(e, kCalAreaSize, area);
            if (!p)
                return kNoRoom;
            std::memset(p, 0, kCalAreaSize);
            // Each area begins with the reference to the one before it, so calAreas heads a chain
            // that starts with the newest.
            std::memcpy(p, &st.calAreas, 4);
            st.calAreas = area;
        }
    }
    // Tagged items follow the fixed part and the two record arrays.
    uint32_t pos = 28 + 60 * cal + 9 * touchRects;
    while (pos + 2 <= total) {
        // Tags of 0x80 and above carry a 16-bit length (button groups);
        // stepping over them by one byte would read their data as items.
        const uint8_t tag = pc[pos];
        uint32_t head = 2, length = pc[pos + 1];
        if (tag >= 0x80) {
            // A cut-off item header ends the walk quietly and keeps what was read so far.
            if (pos + 3 > total)
                break;
            head = 3;
            length = ReadU16(pc + pos + 1);
        }
        // The value is scaled by 1000, so 3 is stored as 3000; if the item occurs twice, the later
        // one wins.
        if (tag == 2 && length == 2 && pos + 4 <= total)
            st.killTime = uint32_t(ReadU16(pc + pos + 2)) * 1000;
        pos += head + length;
    }
    return result;
}

// Goes back to the defaults without reading the packed configuration, so configured values return
// only with another LoadParams. If the ring cannot be allocated, the free id count stays 0.
void TouchEngine4::Reset(EngineContext& c) {
    State& st = *static_cast<State*>(c.state);
    Engine e(st);
    ResetState(e);
    st.touchLimit = c.touchLimit;
    if (Parameter(e, st.touchLimit, st.freeIds))
        RefillFreeIds(e);
}

// Makes the spare buffer the current frame and turns the old current one into the spare, stamped
// with the engine's output flags and masks. The incoming status words are saved in deviceMask
// first.
uint8_t TouchEngine4::Feed(EngineContext& c) {
    State& st = *static_cast<State*>(c.state);
    FrameBuffer& s = *c.spareFrame;
    FrameBuffer& cur = *c.currentFrame;
    st.deviceMask[0] = s.status;
    for (int i = 0; i < 3; ++i)
        st.deviceMask[i + 1] = s.deviceWords[i];
    // Only a forward step below 255 updates the interval: 1000 to 1008 gives 8, while a jump to
    // 1300 keeps the previous value. The time stamp itself is stored either way.
    if (s.timeStamp > st.lastFrameTime && s.timeStamp - st.lastFrameTime < 255)
        st.frameInterval = uint8_t(s.timeStamp - st.lastFrameTime);
    st.lastFrameTime = s.timeStamp;
    // Has to follow the swap, or later stages would read the previous frame's data.
    st.frameData = s.data;
    cur.flags = st.overrideFlag ? 0xFF : st.touchClass;
    cur.status = st.outputMask[0];
    for (int i = 0; i < 3; ++i)
        cur.deviceWords[i] = st.outputMask[i + 1];
    c.currentFrame = &s;
    c.spareFrame = &cur;
    return kOk;
}

// The values come from the parsed pattern, so they are meaningful only after Init has succeeded.
void TouchEngine4::ReadGeometry(const State& s, EngineGeometry& g) {
    CopyFrameExtents(s, g);
    g.beamCount = s.beamCount;
    g.frameDataLength = s.frameDataBytes;
    g.gap = s.nodeGap;
    g.zoneColumns = s.zoneColumns;
    g.zoneRows = s.zoneRows;
}

} // namespace panel::engine::engine4
