// TouchEngine6 zone mask: the 128-bit mask of the zones that touches cover,
// that a lost touch left, or whose row and column the shadows leave in doubt.
#include "TouchEngine6.h"

#include <algorithm>
#include <cstdio>

namespace panel::engine::engine6 {

namespace {

struct Rect {
    int left, top, right, bottom;
};

// A cell's pattern record starts with its 128-bit mask in 16 bytes; the rectangle follows at byte
// 24 as four signed 16-bit values.
Rect HitRect(const State& s, const ZoneCell& c) {
    const uint8_t* r = PatternAt(s, c.record) + 24;
    return {S16(r), S16(r + 2), S16(r + 4), S16(r + 6)};
}

void OrMask(const State& s, const ZoneCell& c, uint32_t out[4]) {
    const uint8_t* m = PatternAt(s, c.record);
    for (int w = 0; w < 4; ++w)
        out[w] |= U32(m + 4 * w);
}

bool SharesBit(const uint8_t* m, const uint32_t mask[4]) {
    for (int w = 0; w < 4; ++w)
        if (U32(m + 4 * w) & mask[w])
            return true;
    return false;
}

} // namespace

// Touches set a cell's counter, and the counter then decides whether the cell's mask is added.
// This makes each call advance the counters by one frame, so it should run once per frame. Without
// cells the mask is zero.
void ComputeZoneMask(State& s, uint32_t out[4]) {
    EngineArena& a = s.arena();
    out[0] = out[1] = out[2] = out[3] = 0;
    ZoneCell* first = a.at(s.zoneCells);
    ZoneCell* end = a.at(s.zoneCellsEnd);
    if (!first)
        return;
    for (const TouchTrack* t = a.at(s.touches); t; t = a.at(t->next)) {
        if (t->state < 7) {
            const Polygon* p = a.at(t->polygon);
            if (!p)
                continue;  // a touch whose region copy did not fit covers no cell
            int x0 = p->minX, y0 = p->minY, x1 = p->maxX, y1 = p->maxY;
            // Well supported touches reach further, and twice as far for their first two hits:
            // zoneWiden 10 adds 20 on each side, then 10.
            if (t->regionOwnShadows + 2 >= t->regionSolidShadows) {
                const int w = t->hitCount <= 2 ? 2 * s.zoneWiden : s.zoneWiden;
                x0 -= w, y0 -= w, x1 += w, y1 += w;
            }
            for (ZoneCell* c = first; c < end; ++c) {
                const Rect r = HitRect(s, *c);
                // Only a counter at 0 is set, so a longer hold from a lost touch is not cut short.
                // The 1 lasts for this frame and is renewed while the touch stays.
                if (c->counter == 0 && r.left <= x1 && r.right >= x0 && r.top <= y1 && r.bottom >= y0)
                    c->counter = 1;
            }
        } else if (t->state == 7) {
            // Looks as far beyond the prediction as that lies from the last measurement: measured
            // 100 and predicted 110 give 120.
            const int px = int16_t(2 * t->predX - t->measuredX), py = int16_t(2 * t->predY - t->measuredY);
            for (ZoneCell* c = first; c < end; ++c) {
                const Rect r = HitRect(s, *c);
                if (c->counter < 100 && px >= r.left && px <= r.right && py >= r.top && py <= r.bottom)
                    c->counter = 100;
            }
        }
    }
    const uint8_t* enable = a.at(s.zoneEnable);
    for (ZoneCell* c = first; c < end; ++c) {
        if (c->counter) {
            // The mask is added even when the counter has just reached 0. With a frameInterval of
            // 16, a counter of 100 that is not renewed keeps the cell for 7 frames.
            c->counter = c->counter > s.frameInterval ? uint16_t(c->counter - s.frameInterval) : 0;
            // A row and a column can also bring in a cell that no touch covers, once their two
            // enable values add up to 16.
            OrMask(s, *c, out);
        } else if (enable[c->row.off - s.zoneEnable.off] + enable[c->column.off - s.zoneEnable.off] >= 16) {
            OrMask(s, *c, out);
        }
    }
}

void UpdateOutput(State& s) {
    if (s.zoneOutput == 0) {
        for (uint32_t& w : s.zoneMask)
            w = 0xFFFFFFFFu;
        return;
    }
    // During a hold zoneMask keeps its last value. The computation still runs into a scratch mask,
    // so the cell counters go on ageing.
    if (s.outputHold) {
        s.outputHold = s.outputHold > s.frameInterval ? uint16_t(s.outputHold - s.frameInterval) : 0;
        uint32_t scratch[4];
        ComputeZoneMask(s, scratch);
        return;
    }
    ComputeZoneMask(s, s.zoneMask);
    // An empty result turns every zone on rather than off.
    if (!(s.zoneMask[0] | s.zoneMask[1] | s.zoneMask[2] | s.zoneMask[3]))
        for (uint32_t& w : s.zoneMask)
            w = 0xFFFFFFFFu;
}

void DrawZoneCells(State& s, DebugOverlay* o) {
    if (!o || o->detail != 4 || !s.zoneCells || !s.zoneCols || !s.zoneRows)
        return;
    EngineArena& a = s.arena();
    const ZoneCell* c = a.at(s.zoneCells);
    const ZoneCell* end = a.at(s.zoneCellsEnd);
    const int cw = s.areaWidth / s.zoneCols, rh = s.areaHeight / s.zoneRows;
    for (int r = 0; r < s.zoneRows && c < end; ++r)
        for (int k = 0; k < s.zoneCols && c < end; ++k, ++c) {
            const int x0 = s.areaX + k * cw, y0 = s.areaY + r * rh;
            // The last column and row take up the rest of the division: a width of 1000 in 3
            // columns gives 333, 333 and 334.
            const int x1 = k == s.zoneCols - 1 ? s.areaX + s.areaWidth : x0 + cw;
            const int y1 = r == s.zoneRows - 1 ? s.areaY + s.areaHeight : y0 + rh;
            const uint8_t* m = PatternAt(s, c->record);
            // Cells in the device mask are drawn either way, with the colour telling whether
            // zoneMask has them too. Cells in neither mask are left out.
            if (SharesBit(m, s.deviceZoneMask))
                o->AddRect(x0, y0, x1, y1, SharesBit(m, s.zoneMask) ? 0xD000FF00u : 0xD0FFFF00u);
            else if (SharesBit(m, s.zoneMask))
                o->AddRect(x0, y0, x1, y1, 0x50A0A0A0u);
        }
}

void DrawTouchRects(State& s, DebugOverlay* o) {
    if (!o || o->detail < 2)
        return;
    EngineArena& a = s.arena();
    for (const TouchRectArea* r = a.at(s.touchRects); r; r = a.at(r->next)) {
        o->AddNumber(r->maxContacts, r->left, r->top, 0xFF00FF00u);
        o->AddRect(r->left, r->top, r->right, r->bottom, 0xFFFFFF33u);
    }
}

} // namespace panel::engine::engine6
