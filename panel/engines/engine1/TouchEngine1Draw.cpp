// What the type 1/2 engine records in the debug overlay, by detail level,
// and the covered-lines marks of the zone grid.
#include "TouchEngine1Candidates.h"
#include "TouchEngine1Stages.h"

#include <algorithm>

namespace panel::engine::engine1 {

namespace {

// Which coordinate a view's positions run along on each side; the other one
// is fixed in the view's strip template.
bool Side1AlongX(uint8_t type) { return type <= 3 || type == 7 || type == 9; }
// Types 7 to 10 give opposite answers for the two sides: 7 and 9 run along x on side 1 and along y
// on side 2, 8 and 10 the reverse. A view therefore needs both tests, one for each side.
bool Side2AlongX(uint8_t type) { return type <= 3 || type == 8 || type == 10; }

// A view's strip through the given side-1 and side-2 positions of both edges.
ShadowStrip StripOf(const ScanView& v, int s1, int s2, int e1, int e2)
{
    // Copying the template supplies the fixed coordinate of all four points, so only the running
    // coordinate is written below.
    ShadowStrip s = v.inlineStrip;
    // The points go round the outline: edge 1 runs from side 2 to side 1, edge 2 back from side 1
    // to side 2. That is why the start and end fields swap between the two edges.
    const bool x1 = Side1AlongX(v.type), x2 = Side2AlongX(v.type);
    (x1 ? s.e1End.x : s.e1End.y) = int16_t(s1);
    (x1 ? s.e2Start.x : s.e2Start.y) = int16_t(e1);
    (x2 ? s.e1Start.x : s.e1Start.y) = int16_t(s2);
    (x2 ? s.e2End.x : s.e2End.y) = int16_t(e2);
    return s;
}

} // namespace

void DrawViewShadows(const ScanView& v, TouchEngine1State& st)
{
    DebugOverlay* ov = st.overlay;
    const Shadow* sh = At(st, v.shadows);
    if (!ov || ov->detail < 2 || !sh)
        return;
    const uint8_t level = ov->detail;
    // Detail 2 is limited to view types 1 and 4; higher levels draw types 1 to 10.
    if (v.type < 1 || v.type > 10 || (level == 2 && v.type != 1 && v.type != 4))
        return;
    const bool y = !Side1AlongX(v.type);
    const int lo = y ? st.yStart : st.xStart, hi = y ? st.yEnd : st.xEnd;
    for (int i = 0; i < v.shadowCount; ++i) {
        const Shadow& s = sh[i];
        const ShadowStrip strip = StripOf(v, s.start1, s.start2, s.end1, s.end2);
        const bool weak = s.flags & shadowflag::kWeak;
        // Level 2 draws the strip with its edges and goes on to the next shadow, level 3 draws a
        // fill only, and level 4 adds edges. A shadow with no blocked count can still get the
        // border fills below.
        if (s.blockedCount) {
            if (level == 2) {
                ov->AddStripFill(strip, weak ? 0x9FFF0000u : 0x9F000000u);
                ov->AddStripEdges(strip, weak ? 0x9FFF0000u : 0x9F000000u);
                continue;
            }
            ov->AddStripFill(strip, weak ? 0x1FFF0000u : 0x1F000000u);
            if (level == 4)
                ov->AddStripEdges(strip, weak ? 0x1FFF0000u : 0x1F000000u);
        }
        if (level != 4)
            continue;
        // For types 3 and 6 the fill stops at the shadow's own outermost position instead of the
        // view range. With start1 = 100 and start2 = 140 both sides start at 100, which squares
        // off the slanted end.
        const bool outer = v.type == 3 || v.type == 6;
        // The corner views' other edge cases are triangles; not drawn.
        if ((s.flags & shadowflag::kStartEdge) && v.type != 10) {
            const int from = outer ? std::min(s.start1, s.start2) : lo;
            ov->AddStripFill(StripOf(v, from, from, s.end1, s.end2), 0x08FF0000u);
        }
        if ((s.flags & shadowflag::kEndEdge) && v.type != 9) {
            const int to = outer ? std::max(s.end1, s.end2) : hi;
            ov->AddStripFill(StripOf(v, s.start1, s.start2, to, to), 0x08FF0000u);
        }
    }
}

void DrawZoneCells(TouchEngine1State& st)
{
    DebugOverlay* ov = st.overlay;
    const ZoneCell* cells = At(st, st.firstCell);
    // The column and row counts are tested here because they are divisors just below.
    if (!ov || ov->detail < 4 || !cells || !st.zoneColumns || !st.zoneRows)
        return;
    const int cols = st.zoneColumns, rows = st.zoneRows;
    const int cw = st.touchWidth / cols, ch = st.touchHeight / rows;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const ZoneCell& z = cells[r * cols + c];
            uint32_t colour;
            // A cell set in both masks takes the device colour, as this test comes first; a cell
            // in neither is not drawn.
            if (z.bit & st.deviceZoneBits)
                colour = 0xD0FFFF00u;
            else if (z.bit & st.zoneBits)
                colour = 0x50A0A0A0u;
            else
                continue;
            const int x0 = st.touchX + c * cw, y0 = st.touchY + r * ch;
            // Integer division drops a remainder, so the last column and row end at the touch
            // area's edge. A width of 1000 in 3 columns gives 333 each, and the last runs from 666
            // to 1000 instead of 999.
            const int x1 = c == cols - 1 ? st.touchX + st.touchWidth : x0 + cw;
            const int y1 = r == rows - 1 ? st.touchY + st.touchHeight : y0 + ch;
            ov->AddRect(x0, y0, x1, y1, colour);
        }
}

void DrawTouchRects(TouchEngine1State& st)
{
    DebugOverlay* ov = st.overlay;
    const TouchRectArea* rects = At(st, st.touchRects);
    if (!ov || ov->detail < 2 || !rects)
        return;
    for (int i = st.firstTouchRect; i < st.touchRectCount; ++i) {
        const TouchRectArea& t = rects[i];
        ov->AddNumber(t.maxContacts, t.left, t.top, 0xFF00FF00u);
        ov->AddRect(t.left, t.top, t.right, t.bottom, 0xFF00FF00u);
    }
}

void MarkCoveredLines(TouchEngine1State& st)
{
    uint8_t* en = At(st, st.enableBytes);
    const ZoneCell* cells = At(st, st.firstCell);
    if (!en || !cells)
        return;
    const int cols = st.zoneColumns, rows = st.zoneRows;
    // Row bytes come first and column bytes start at index rows. Clearing both removes earlier
    // marks, since the marking below only sets bytes.
    std::fill_n(en, rows + cols, uint8_t(0));
    const auto mark = [&](Ref<ScanView> head, uint8_t* bytes, int n, int stride, bool yAxis) {
        const ScanView* v = At(st, head);
        // Without a view for the axis there is nothing to judge by, so all its lines are marked.
        if (!v) {
            std::fill_n(bytes, n, uint8_t(0xFF));
            return;
        }
        const Shadow* s = At(st, v->shadows);
        // One index serves all zones and is not reset, so shadows and zones must both be in
        // ascending order. A shadow from 120 to 260 is passed over for zone 0..99, then marks
        // 100..199 and 200..299, because it is skipped only once it ends before a zone.
        int k = 0;
        for (int i = 0; s && i < n; ++i) {
            const ZoneCell& z = cells[i * stride];
            const int lo = yAxis ? z.y0 : z.x0, hi = yAxis ? z.y1 : z.x1;
            while (k < v->shadowCount && s[k].end1 < lo)
                ++k;
            if (k < v->shadowCount && s[k].start1 <= hi)
                bytes[i] = 0xFF;
        }
    };
    // Columns are read along the first row of cells with stride 1, rows down the first column with
    // stride cols.
    mark(st.xChain, en + rows, cols, 1, false);
    mark(st.yChain, en, rows, cols, true);
}

} // namespace panel::engine::engine1
