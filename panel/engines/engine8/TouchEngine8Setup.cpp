/*
 * Prepares a type 8 engine inside a caller's work buffer from the scan pattern the context points
 * at. Beam groups and entries are checked and used where they lie in the pattern, while zone
 * cells, enable bytes and input blocks are carved from the arena. Each step returns a status byte,
 * and Init gives up at the first nonzero one. The order is fixed by what steps hand on: the group
 * totals give the beam count that sizes the input blocks, and the frame geometry must be parsed
 * before the grid can be checked and built.
 */
#include "TouchEngine8Setup.h"

namespace panel::engine::engine8 {

using namespace engineresult;

namespace {
// Little-endian, read byte by byte, so p needs no alignment.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
} // namespace

// The section is 4 head bytes, g group records, then total + 1 beam entries. Two groups of 100 and
// 50 beams give head = 16 and need 16 + 151 * 22 = 3338 bytes. On failure beamCount stays 0, but
// context fields may already have been written.
uint8_t ParseScanGroups(const uint8_t* sec, uint32_t length, EngineContext& c, uint16_t& beamCount)
{
    beamCount = 0;
    if (length < 4)
        return kOutOfRange;
    for (int i = 1; i < 4; ++i)
        c.groupHeader[i] = sec[i];
    const uint64_t g = sec[3];
    const uint64_t head = kGroupRecordSize * g + 4;
    if (head > length)
        return kOutOfRange;
    // Points into the pattern itself, so the pattern must outlive the context's use of it.
    c.scanGroups = const_cast<uint8_t*>(sec + 4);
    uint64_t total = 0;
    for (uint64_t i = 0; i < g; ++i) {
        const uint8_t* r = sec + 4 + kGroupRecordSize * i;
        if (r[0] > 8 || r[3] > 32 || r[2] > 32)
            return kOutOfRange;
        total += U16(r + 4);
    }
    // The beam count is 16 bits in the state record.
    if (total > 0xFFFF || (total + 1) * kBeamEntrySize + head > length)
        return kOutOfRange;
    const uint8_t* entries = sec + head;
    c.beamWords = entries;
    for (uint64_t i = 0; i <= total; ++i) {
        const uint8_t* e = entries + kBeamEntrySize * i;
        const bool endMark = U16(e) == 0xFFFF && U16(e + 2) == 0xFFFF;
        // The end mark must stand exactly at index total and nowhere earlier, and byte 5 of every
        // real entry must name an existing group.
        if (i == total ? !endMark : (endMark || e[5] >= g))
            return kOutOfRange;
    }
    beamCount = uint16_t(total);
    return kOk;
}

// The full table head is demanded even when there is no grid, because Init points the cosine and
// angle tables into it.
uint8_t CheckZoneCells(const uint8_t* table, uint32_t length, uint8_t columns, uint8_t rows, uint32_t& cells)
{
    cells = 0;
    if (length < kZoneTableHead)
        return kOutOfRange;
    if (U16(table) != kZoneTableMarker)
        return kBadTag;
    // The true product: a multiple of 256 means no grid, as the byte-wrapped
    // count would; any other product above 128 is refused rather than
    // carving the wrapped count for a larger grid.
    const uint32_t n = uint32_t(columns) * rows;
    // 16 x 16 = 256 ends here with no grid; 12 x 11 = 132 goes on and is refused below.
    if (n % 256 == 0)
        return kOk;
    if (n > kMaxCells || kZoneTableHead + uint64_t(kCellRecordSize) * n > length)
        return kOutOfRange;
    cells = n;
    return kOk;
}

// One block per started 60 beams plus one more: 0 beams give 1, 60 give 2, 61 give 3.
uint32_t InputBlockCount(uint16_t beamCount) { return (uint32_t(beamCount) + 59) / 60 + 1; }

} // namespace panel::engine::engine8

namespace panel::engine::engine8 {

// The grid is emptied first and filled in only after both allocations succeed, so a kNoRoom return
// leaves it empty.
uint8_t BuildZoneCells(EngineArena& arena, uint32_t tableOffset, uint8_t columns, uint8_t rows, uint32_t cells,
                       ZoneGrid& grid)
{
    grid = ZoneGrid{};
    if (cells == 0)
        return kOk;
    const uint32_t cellBytes = uint32_t(sizeof(ZoneCell8)) * cells;
    const uint32_t cellOff = arena.AllocPermanent(cellBytes);
    if (!cellOff)
        return kNoRoom;
    // 10 rows and 7 columns take 17 bytes, rounded up to 20; enableEnd counts the padding too.
    const uint32_t enableBytes = (uint32_t(rows) + columns + 3) & ~3u;
    const uint32_t enableOff = arena.AllocPermanent(enableBytes);
    if (!enableOff)
        return kNoRoom;
    uint8_t* enable = arena.base() + enableOff;
    for (uint32_t i = 0; i < enableBytes; ++i)
        enable[i] = 0;
    auto* z = reinterpret_cast<ZoneCell8*>(arena.base() + cellOff);
    for (uint32_t i = 0; i < cells; ++i) {
        // With 4 columns and 3 rows, cell 6 is row 1, column 2: its enable bytes are at 1 and 3 +
        // 2 = 5, its record at 346 + 6 * 32 = 538 in the table.
        const uint32_t r = i / columns, col = i % columns;
        z[i] = ZoneCell8{0, 0, Ref<uint8_t>(enableOff + rows + col), Ref<uint8_t>(enableOff + r),
                         tableOffset + kZoneTableHead + kCellRecordSize * i};
    }
    grid.first = Ref<ZoneCell8>(cellOff);
    grid.end = Ref<ZoneCell8>(cellOff + cellBytes);
    grid.enableBytes = Ref<uint8_t>(enableOff);
    grid.enableEnd = Ref<uint8_t>(enableOff + enableBytes);
    return kOk;
}

uint8_t AllocInputBlocks(EngineArena& arena, uint16_t beamCount, EngineContext& c)
{
    // The count is a byte in the context: a beam count that would wrap it
    // is refused rather than handing out too few blocks.
    const uint32_t k = InputBlockCount(beamCount);
    // The largest count that passes is 15240 beams (255 blocks), a tighter limit than the 14-bit
    // index in Init.
    if (k > 255)
        return kNoRoom;
    const uint32_t off = arena.AllocPermanent(k * kInputBlockSize);
    if (!off)
        return kNoRoom;
    c.inputBlockCount = k;
    c.inputBlocks = arena.base() + off;
    return kOk;
}

} // namespace panel::engine::engine8

#include "TouchEngine8.h"
#include "TouchEngine1Stages.h"
#include "EngineSetup.h"
#include "ScanPattern.h"

#include <cstring>
#include <new>

namespace panel::engine::engine8 {

uint8_t TouchEngine8::Init(EngineContext& c, uint8_t* buffer, int32_t size)
{
    const uint8_t* p = c.scanPattern;
    engine1::PatternSections sec;
    if (const uint8_t r = engine1::CheckPatternHeader(c, sec))
        return r;
    EngineArena* arena = nullptr;
    State* st = nullptr;
    if (const uint8_t r = setup::StartArena(buffer, size, kTrackSize, arena, st))
        return r;
    engine1::TouchEngine1State& core = st->core;
    core.rules = kRules;
    core.arena = arena;
    core.pattern = p;
    core.touchLimit = c.touchLimit;
    const uint32_t inputOff = arena->AllocPermanent(kInputRecordSize);
    if (!inputOff)
        return kNoRoom;
    std::memset(arena->base() + inputOff, 0, kInputRecordSize);
    c.inputRecord = arena->base() + inputOff;
    core.clip = setup::NewClipContext(*arena);
    if (!core.clip)
        return kNoRoom;

    uint16_t beams = 0;
    if (const uint8_t r = ParseScanGroups(p + sec.o2, sec.l2, c, beams))
        return r;
    // Views name beams by a 14-bit index.
    if (beams > 0x3FFF)
        return kOutOfRange;
    core.beamCount = beams;

    // Section 3 holds 4 bytes, h bytes of frame geometry, L bytes of zone table, and the views in
    // what remains.
    const uint8_t* s3 = p + sec.o3;
    uint32_t h = 0, L = 0;
    if (const uint8_t r = setup::ReadGeometrySection(s3, sec.l3, h, L))
        return r;
    if (const uint8_t r = engine1::ParseFrameGeometry(s3 + 4, h, core))
        return r;
    const uint8_t* table = s3 + 4 + h;
    uint32_t cells = 0;
    if (const uint8_t r = CheckZoneCells(table, L, core.zoneColumns, core.zoneRows, cells))
        return r;
    // Stored as offsets from the pattern's start; the cosines follow the 2-byte marker.
    core.cosineTable = uint32_t(table + 2 - p);
    core.angleTable = uint32_t(table + 94 - p);
    if (const uint8_t r = setup::CheckAngleTables(table))
        return r;
    if (const uint8_t r = BuildZoneCells(*arena, uint32_t(table - p), core.zoneColumns, core.zoneRows, cells, st->zones))
        return r;
    if (const uint8_t r = engine1::ParseViews(sec.o3 + 4 + h + L, sec.l3 - (4 + h + L), core))
        return r;
    if (const uint8_t r = engine1::CarveFrameBuffers(c, core))
        return r;
    if (const uint8_t r = AllocInputBlocks(*arena, core.beamCount, c))
        return r;

    // Set before the parameters are loaded, since LoadParams receives nothing but the context.
    c.state = st;
    return setup::LoadParamsAndFinish(
        c, LoadParams,
        [&] {
            Reset(*st);
            // Written after Reset so that the context's limit holds whatever Reset leaves there.
            core.touchLimit = c.touchLimit;
        },
        [&](EngineContext& context) {
            engine1::FinishInit(context);
            st->exchange.lastTimeStamp = 0;
            // Copied after FinishInit, so the exchange starts from the interval the core ends up
            // with.
            st->exchange.frameInterval = core.frameInterval;
            RelearnBeams(*st);
        });
}

// The type 1/2 parameters with this engine's rules (no buttons, CalRects
// without the delta test, the touch limit in the context).
uint8_t TouchEngine8::LoadParams(EngineContext& c) { return engine1::TouchEngine1::LoadParams(c); }

// Resets the shared core alone; the zone grid and exchange fields keep their values.
void TouchEngine8::Reset(State& st) { engine1::TouchEngine1::Reset(st.core); }

} // namespace panel::engine::engine8
