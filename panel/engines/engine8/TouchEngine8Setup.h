// Set-up and parameter steps of the type 8 engine that differ from the type
// 1/2 engine: section 2 is only validated in place, the zone grid comes from
// the pattern's own cell table, and input blocks are sized from the beam
// count. The parameters are the type 1/2 engine's with this engine's rules.
#pragma once

#include "EngineInterface.h"

#include <cstdint>

namespace panel::engine::engine8 {

inline constexpr uint32_t kGroupRecordSize = 6;
inline constexpr uint32_t kBeamEntrySize = 22;
inline constexpr uint32_t kZoneTableHead = 346;  // marker, cosines, angles
inline constexpr uint32_t kCellRecordSize = 32;
inline constexpr uint32_t kMaxCells = 128;
inline constexpr uint32_t kInputRecordSize = 64;
inline constexpr uint32_t kInputBlockSize = 64;
inline constexpr uint16_t kZoneTableMarker = 0xB0B0;

// Section 2: head bytes 1..3 into the context (byte 0 of the context is the
// touch limit), group records and beam entries checked; the context points
// at both inside the pattern. 0 or 4; beamCount is the groups' total.
uint8_t ParseScanGroups(const uint8_t* section, uint32_t length, EngineContext& c, uint16_t& beamCount);

// The zone table head and the cell count of a columns x rows grid.
// 0 (cells = 0 means no grid), 3 (marker) or 4.
uint8_t CheckZoneCells(const uint8_t* table, uint32_t length, uint8_t columns, uint8_t rows, uint32_t& cells);

// Number of 64-byte input blocks for a beam count.
uint32_t InputBlockCount(uint16_t beamCount);

} // namespace panel::engine::engine8

#include "EngineArena.h"

namespace panel::engine {

// Zone cell of the type 8 engine (row after row): its counter, its column's
// and row's enable bytes, and its 32-byte cell record in the pattern copy
// (16-byte output mask at 0, rectangle as four s16 at 24).
struct ZoneCell8 {
    uint16_t counter;  // ms
    uint16_t reserved;
    Ref<uint8_t> columnEnable;
    Ref<uint8_t> rowEnable;
    uint32_t cellRecord;  // pattern offset
};
static_assert(sizeof(ZoneCell8) == 16);

namespace engine8 {

struct ZoneGrid {
    Ref<ZoneCell8> first, end;
    Ref<uint8_t> enableBytes, enableEnd;
};

// Carves `cells` (checked by CheckZoneCells) zone cells of a columns x rows
// grid and their enable bytes (rows first, then columns, rounded up to 4)
// from the arena's permanent end. tableOffset is the zone table's offset in
// the pattern copy. 0 or 5.
uint8_t BuildZoneCells(EngineArena& arena, uint32_t tableOffset, uint8_t columns, uint8_t rows, uint32_t cells,
                       ZoneGrid& grid);

// Carves the input blocks for a beam count into the context. 0, or 5 when
// they do not fit (or the count passes a byte).
uint8_t AllocInputBlocks(EngineArena& arena, uint16_t beamCount, EngineContext& c);

} // namespace engine8
} // namespace panel::engine
