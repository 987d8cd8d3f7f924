// Stage 6 of the type-4 engine and its helpers: the zone-grid line flags,
// the 128-bit zone mask with its hold-off and idle scan, the touch-count
// class, and the drawing of the zone cells.
#include "TouchEngine4.h"

#include "ScanPattern.h"

#include <algorithm>

namespace panel::engine::engine4 {

namespace {

// A non-owning view of a packed cell record: four 32-bit mask words in bytes 0 to 15 and the
// cell's touch box as four signed 16-bit values in bytes 24 to 31.
struct CellRecord {
    const uint8_t* p;
    uint32_t mask(int i) const { return ReadU32(p + 4 * i); }
    int16_t touchLeft() const { return ReadS16(p + 24); }
    int16_t touchTop() const { return ReadS16(p + 26); }
    int16_t touchRight() const { return ReadS16(p + 28); }
    int16_t touchBottom() const { return ReadS16(p + 30); }
};

bool Meets(const CellRecord& c, const uint32_t (&m)[4]) {
    for (int i = 0; i < 4; ++i)
        if (c.mask(i) & m[i])
            return true;
    return false;
}

// Subtracts without wrapping below zero: 5 lowered by 8 gives 0, not a huge unsigned value.
uint16_t Lowered(uint32_t v, uint32_t by) { return uint16_t(v > by ? v - by : 0); }

// Sets the enable byte of every column (or row) whose band the head view's
// shadows reach. band(i) gives the low and high coordinate of line i.
template <class Band>
void MarkLines(Engine& e, const ScanView* head, uint8_t* bytes, int count, Band band) {
    // No head view means nothing is known about this axis, so every line is enabled. A head
    // without shadows is different: s is null, the loop does not run and the bytes stay as the
    // caller cleared them.
    if (!head) {
        std::memset(bytes, 0xFF, count);
        return;
    }
    const Shadow* s = e.at(head->firstShadow);
    const Shadow* end = s ? e.at(head->lastShadow) + 1 : nullptr;
    // Passes over weak shadows with a blocked count below 2. The top bit is masked off because the
    // three-view code uses it as a temporary mark.
    auto skip = [&] {
        while (s && s < end && (s->flags & kShadowWeak) && (s->blocked & 0x7FFF) < 2)
            ++s;
    };
    for (int i = 0; i < count && s; ++i) {
        const auto [lo, hi] = band(i);
        skip();
        // A shadow that ends before this band is dropped for good, so one sweep serves all lines.
        // This relies on shadows and bands both running in ascending order.
        while (s < end && std::max(s->end1, s->end2) < lo) {
            ++s;
            skip();
        }
        if (s >= end)
            break;
        // The shadow is not advanced after a hit, so a wide one can enable several neighbouring
        // lines.
        if (std::min(s->start1, s->start2) <= hi)
            bytes[i] = 0xFF;
    }
}

} // namespace

void MarkCoveredLines(Engine& e, const ScanView* xHead, const ScanView* yHead) {
    State& st = e.st;
    const ZoneCell* cells = e.at(st.firstCell);
    uint8_t* enable = e.at(st.enableBytes);
    if (!cells || !enable)
        return;
    const uint32_t rows = st.zoneRows, cols = st.zoneColumns;
    // Row bytes come first, then column bytes. The length is rounded up to a multiple of 4, so 5
    // rows and 6 columns clear 12 bytes and the buffer must have room for that.
    std::memset(enable, 0, (rows + cols + 3) & ~3u);
    MarkLines(e, xHead, enable + rows, int(cols), [&](int c) {
        // Column bands are read from the cells of row 0; row bands below come from the first cell
        // of each row.
        const CellRecord r{e.P(cells[c].record)};
        return std::pair<int, int>(r.touchLeft(), r.touchRight());
    });
    MarkLines(e, yHead, enable, int(rows), [&](int r) {
        const CellRecord rec{e.P(cells[r * cols].record)};
        return std::pair<int, int>(rec.touchTop(), rec.touchBottom());
    });
}

void ComputeZoneMask(Engine& e, uint32_t (&m)[4]) {
    State& st = e.st;
    m[0] = m[1] = m[2] = m[3] = 0;
    ZoneCell* cells = e.at(st.firstCell);
    const uint8_t* enable = e.at(st.enableBytes);
    for (uint32_t i = 0; cells && i < st.zoneCellCount; ++i) {
        ZoneCell& c = cells[i];
        // A running counter keeps the cell in the mask whatever its enable bytes say, including on
        // the call that brings it to 0. Since each call lowers the counters, this must run once
        // per frame.
        if (c.counter != 0)
            c.counter = Lowered(c.counter, st.frameInterval);
        else if (!enable[c.columnEnable.off - st.enableBytes.off] || !enable[c.rowEnable.off - st.enableBytes.off])
            continue;
        const CellRecord r{e.P(c.record)};
        for (int k = 0; k < 4; ++k)
            m[k] |= r.mask(k);
    }
}

uint32_t IdleScanCell(const State& st, uint32_t position) {
    if (st.touchWidth >= st.touchHeight)
        return position;
    // Tall areas are scanned column by column, with odd columns reversed so that successive cells
    // stay adjacent. With 3 rows and 2 columns, position 2 gives cell 4 (bottom left) and position
    // 3 gives cell 5 (bottom right).
    const uint32_t rows = st.zoneRows;
    const uint32_t c = position / rows;
    uint32_t r = position - c * rows;
    if (c & 1)
        r = rows - 1 - r;
    return r * st.zoneColumns + c;
}

void UpdateOutput(Engine& e) {
    State& st = e.st;
    if (!st.areaMask) {
        st.touchClass = 0xFF;
        std::fill(std::begin(st.outputMask), std::end(st.outputMask), 0xFFFFFFFFu);
        return;
    }
    if (st.outputHoldOff != 0) {
        st.outputHoldOff = Lowered(st.outputHoldOff, st.frameInterval);
        // During the hold-off the output mask keeps its value. The mask is still computed into a
        // scratch array because that call also runs down the cell counters.
        uint32_t scratch[4];
        ComputeZoneMask(e, scratch);
        return;
    }
    ComputeZoneMask(e, st.outputMask);
    if (st.outputMask[0] | st.outputMask[1] | st.outputMask[2] | st.outputMask[3])
        return;
    st.overrideFlag = 0xFF;
    const ZoneCell* cells = e.at(st.firstCell);
    if (!cells || st.zoneCellCount == 0) {
        // No grid to scan: the whole frame stays enabled.
        std::fill(std::begin(st.outputMask), std::end(st.outputMask), 0xFFFFFFFFu);
        return;
    }
    // The position persists between frames, so it is checked against the current cell count before
    // it is used as an index.
    if (st.idleScan >= st.zoneCellCount)
        st.idleScan = 0;
    const CellRecord r{e.P(cells[IdleScanCell(st, st.idleScan)].record)};
    for (int k = 0; k < 4; ++k)
        st.outputMask[k] = r.mask(k);
    if (++st.idleScan >= st.zoneCellCount)
        st.idleScan = 0;
}

void UpdateTouchClass(Engine& e, const Box16* boxes, int count) {
    State& st = e.st;
    if (!st.axisMask) {
        st.touchClass = 0xFF;
        return;
    }
    const int g = st.ct15A;
    int n = 0;
    for (int q = 0; q < count; ++q) {
        const Box16& b = boxes[q];
        // Counts the box itself plus the later boxes within g of it; earlier boxes are left out.
        // For a row A, B, C where only neighbours are near, A and B each reach 2, so n is 2.
        int i = 1;
        for (int k = q + 1; k < count; ++k) {
            const Box16& o = boxes[k];
            if (o.x1 >= b.x0 - g && o.x0 <= b.x1 + g && o.y1 >= b.y0 - g && o.y0 <= b.y1 + g)
                ++i;
        }
        if (i > 6) {
            st.touchClass = 0xFF;
            st.classHold = 1000;
            return;
        }
        n = std::max(n, i);
    }
    // The class rises at once but falls only after classHold has run out. From class 0 or 1, three
    // or four boxes give class 2 and five or more give 0xFF.
    if (st.touchClass <= 1) {
        if (n > 4) {
            st.touchClass = 0xFF;
            st.classHold = 1000;
        } else if (n >= 3) {
            st.touchClass = 2;
            st.classHold = 1000;
        }
    } else if (st.touchClass == 2) {
        if (n > 4) {
            st.touchClass = 0xFF;
            st.classHold = 1000;
        } else if (n == 4) {
            st.classHold = 1000;
        } else if (st.classHold == 0) {
            // The hold is tested before it is lowered. With an interval of 10, a hold of 1000
            // takes 100 calls to reach 0 and the class drops on the next one.
            st.touchClass = 1;
        } else {
            st.classHold = Lowered(st.classHold, st.frameInterval);
        }
    } else {
        // Leaving 0xFF does not restart the hold, so after a drop to class 2 the next call with n
        // of 3 or less goes on to class 1.
        if (n >= 4)
            st.classHold = 1000;
        else if (st.classHold == 0)
            st.touchClass = n >= 2 ? 2 : 1;
        else
            st.classHold = Lowered(st.classHold, st.frameInterval);
    }
}

void DrawZoneCells(Engine& e) {
    State& st = e.st;
    DebugOverlay* o = e.Overlay();
    const ZoneCell* cells = e.at(st.firstCell);
    if (!o || o->detail != 4 || !cells || st.zoneColumns == 0 || st.zoneRows == 0)
        return;
    const int cw = st.touchWidth / st.zoneColumns, rh = st.touchHeight / st.zoneRows;
    for (int r = 0; r < st.zoneRows; ++r)
        for (int c = 0; c < st.zoneColumns; ++c) {
            const uint32_t i = uint32_t(r) * st.zoneColumns + c;
            if (i >= st.zoneCellCount)
                return;
            const CellRecord rec{e.P(cells[i].record)};
            const bool device = Meets(rec, st.deviceMask), output = Meets(rec, st.outputMask);
            if (!device && !output)
                continue;
            const int x0 = st.touchX + c * cw, y0 = st.touchY + r * rh;
            // The last column and row run to the area's edge to take up the division remainder: a
            // width of 1000 in 3 columns gives 333 each, and the last one gets 334.
            const int x1 = c + 1 == st.zoneColumns ? st.touchX + st.touchWidth : x0 + cw;
            const int y1 = r + 1 == st.zoneRows ? st.touchY + st.touchHeight : y0 + rh;
            o->AddRect(x0, y0, x1, y1, device ? (output ? 0xD000FF00 : 0xD0FFFF00) : 0x50A0A0A0);
        }
}

} // namespace panel::engine::engine4
