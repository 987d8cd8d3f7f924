// The status word and zone mask the engine reports to the device with every
// frame: zone enables from the first view of each list, candidate clusters,
// the status state machine and the zone cells.
#include "TouchEngine7.h"

#include "ScanSetup.h"

#include <algorithm>

namespace panel::engine::engine7 {

using setup::S16;

namespace {

struct HitRect {
    int16_t x0, y0, x1, y1;
};

HitRect Hit(const State& s, const ZoneCell& c)
{
    const uint8_t* r = s.pattern + c.record + 24;
    return HitRect{S16(r), S16(r + 2), S16(r + 4), S16(r + 6)};
}

uint32_t OutputBits(const State& s, const ZoneCell& c)
{
    const uint8_t* r = s.pattern + c.record;
    return uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24;
}

// Marks each column (or row) byte by the shadows of one view: 15 for a
// solid shadow no candidate uses, 1 for weak or used ones only.
void MarkAxis(State& s, const ScanView* v, uint32_t lines, uint8_t* bytes, bool columns)
{
    EngineArena& a = s.arena();
    // A byte of 31 passes the sum test in UpdateZoneCells whatever the other axis holds, so an
    // axis without a view in use doesn't switch zones off.
    if (!v || v->level > s.deviceStatus) {
        std::fill(bytes, bytes + lines, uint8_t(31));
        return;
    }
    if (!v->shadowCount)
        return;
    const Shadow* q = a.at(v->firstShadow);
    const Shadow* last = a.at(v->lastShadow);
    const ZoneCell* cells = a.at(s.zoneCells);
    auto solid = [](const Shadow* sh) { return !(sh->flags & shadowflag::kWeak) && sh->useCount == 0; };
    // Shadows and lines are both taken in rising position, so q only moves forward; once it passes
    // the last shadow, the remaining bytes keep the caller's zero. A line's extent is read from
    // its first cell.
    for (uint32_t i = 0; i < lines; ++i) {
        const HitRect h = Hit(s, cells[columns ? i : i * s.zoneCols]);
        const int16_t lo = columns ? h.x0 : h.y0, hi = columns ? h.x1 : h.y1;
        while (q <= last && q->farA < lo && q->farB < lo)
            ++q;
        if (q > last)
            return;
        if (q->nearA <= hi || q->nearB <= hi) {
            if (solid(q)) {
                bytes[i] = 15;
            } else {
                bytes[i] = 1;
                // The look ahead uses r and leaves q in place, because the same shadow can also
                // reach into the next line.
                for (const Shadow* r = q + 1; r <= last && (r->nearA <= hi || r->nearB <= hi); ++r)
                    if (solid(r)) {
                        bytes[i] = 15;
                        break;
                    }
            }
        }
    }
}

struct Cluster {
    int16_t x0, x1, y0, y1;
    uint16_t count;
    uint16_t pad;
    uint32_t next;
    uint32_t spare[2];
};
static_assert(sizeof(Cluster) == 24);

bool Overlap(const Cluster& a, const Cluster& b)
{
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

} // namespace

// Rebuilds the enable bytes, rows first and columns behind them, from the shadows of each list's
// first view. Then it groups the candidates into clusters: the largest count becomes clusterSize,
// and cells under a cluster get a counter of 1. UpdateStatus works from both results, so it has to
// run after this.
void UpdateZoneEnables(State& s)
{
    EngineArena& a = s.arena();
    uint8_t* enable = a.at(s.zoneEnable);
    s.clusterSize = 0;
    if (enable) {
        std::fill(enable, a.at(s.zoneEnableEnd), uint8_t(0));
        // With a wrapped cell count the grid may have fewer cells than one
        // row or column needs: mark only the lines whose first cell exists.
        const uint32_t cells = (s.zoneCellsEnd.off - s.zoneCells.off) / uint32_t(sizeof(ZoneCell));
        const uint32_t cols = std::min<uint32_t>(s.zoneCols, cells);
        // Rounded up so that a partly filled last row counts: 7 cells in 3 columns give 3 rows.
        // The test on zoneCols avoids a division by zero.
        const uint32_t rows = s.zoneCols ? std::min<uint32_t>(s.zoneRows, (cells + s.zoneCols - 1) / s.zoneCols) : 0;
        MarkAxis(s, a.at(s.viewsX), cols, enable + s.zoneRows, true);
        MarkAxis(s, a.at(s.viewsY), rows, enable, false);
    }

    // Clusters of candidates: boxes grown by the cluster radius that overlap.
    const int16_t f = int16_t(s.clusterRadius);
    uint32_t head = 0;
    for (uint32_t co = s.candidates.off; co;) {
        const auto* cand = reinterpret_cast<const engine9::Candidate*>(a.base() + co);
        const Polygon* p = a.at(cand->polygon);
        co = cand->next.off;
        if (!p)
            continue;
        // With a radius of 20, polygons 30 apart have grown boxes that overlap by 10 and join; at
        // 40 apart the boxes only touch and stay separate.
        const Cluster B{int16_t(p->minX - f), int16_t(p->maxX + f), int16_t(p->minY - f), int16_t(p->maxY + f), 1, 0,
                        0, {0, 0}};
        Cluster* K = nullptr;
        for (uint32_t k = head; k; k = reinterpret_cast<Cluster*>(a.base() + k)->next) {
            Cluster* c = reinterpret_cast<Cluster*>(a.base() + k);
            if (Overlap(B, *c)) {
                K = c;
                break;
            }
        }
        if (K) {
            K->x0 = std::min(K->x0, B.x0);
            K->x1 = std::max(K->x1, B.x1);
            K->y0 = std::min(K->y0, B.y0);
            K->y1 = std::max(K->y1, B.y1);
            ++K->count;
            // K has grown and may now meet clusters further down the list. Those are merged,
            // unlinked and given back; link stays put after a removal, as it already names the
            // following cluster.
            uint32_t* link = &K->next;
            while (*link) {
                Cluster* c = reinterpret_cast<Cluster*>(a.base() + *link);
                if (Overlap(*K, *c)) {
                    K->x0 = std::min(K->x0, c->x0);
                    K->x1 = std::max(K->x1, c->x1);
                    K->y0 = std::min(K->y0, c->y0);
                    K->y1 = std::max(K->y1, c->y1);
                    K->count = uint16_t(K->count + c->count);
                    const uint32_t gone = *link;
                    *link = c->next;
                    a.Give(kTempEdges, gone);
                } else {
                    link = &c->next;
                }
            }
            s.clusterSize = std::max(s.clusterSize, K->count);
        } else {
            const uint32_t off = a.Take(kTempEdges);
            // With no record left, grouping stops, and the clusters found so far are still used.
            if (!off)
                break;
            Cluster* c = reinterpret_cast<Cluster*>(a.base() + off);
            *c = B;
            c->next = head;
            head = off;
            if (s.clusterSize == 0)
                s.clusterSize = 1;
        }
    }
    ZoneCell* first = a.at(s.zoneCells);
    ZoneCell* end = a.at(s.zoneCellsEnd);
    while (head) {
        Cluster* k = reinterpret_cast<Cluster*>(a.base() + head);
        // Takes the radius off again, which leaves the bounds of the polygons themselves.
        const int x0 = k->x0 + f, x1 = k->x1 - f, y0 = k->y0 + f, y1 = k->y1 - f;
        for (ZoneCell* c = first; c && c < end; ++c) {
            if (c->counter)
                continue;
            const HitRect h = Hit(s, *c);
            // The break relies on cells being stored row after row in rising y.
            if (y1 < h.y0)
                break;
            if (x1 >= h.x0 && h.x1 >= x0 && h.y1 >= y0)
                c->counter = 1;
        }
        const uint32_t next = k->next;
        a.Give(kTempEdges, head);
        head = next;
    }
}

// Returns the output mask and also counts the cells down, so a second call in one frame would run
// their time off twice as fast.
uint32_t UpdateZoneCells(State& s)
{
    EngineArena& a = s.arena();
    ZoneCell* first = a.at(s.zoneCells);
    ZoneCell* end = a.at(s.zoneCellsEnd);
    for (const TouchTrack* t = a.at(s.touches); t; t = a.at(t->next)) {
        const int px = t->predictX, py = t->predictY;
        if (t->state < 7) {
            for (ZoneCell* c = first; c && c < end; ++c) {
                if (c->counter)
                    continue;
                const HitRect h = Hit(s, *c);
                if (py < h.y0)
                    break;
                if (h.x0 <= px && px <= h.x1 && py <= h.y1)
                    c->counter = 1;
            }
        } else if (t->state == 7) {
            for (ZoneCell* c = first; c && c < end; ++c) {
                const HitRect h = Hit(s, *c);
                // Raises the counter to 500 but doesn't lower a larger one. At a frame interval of
                // 10, the cell then stays on for 50 calls, this one included.
                if (c->counter < 500 && h.x0 <= px && px <= h.x1 && h.y0 <= py && py <= h.y1)
                    c->counter = 500;
            }
        }
    }
    const uint8_t* enable = a.at(s.zoneEnable);
    const uint32_t I = s.frameInterval;
    uint32_t bits = 0;
    for (ZoneCell* c = first; c && c < end; ++c) {
        if (c->counter) {
            // A cell still gives its bits in the call that brings its counter to zero, so a
            // counter of 1 lasts for one call at any nonzero interval.
            c->counter = uint16_t(I < c->counter ? c->counter - I : 0);
            bits |= OutputBits(s, *c);
        } else if (enable[c->row.off - s.zoneEnable.off] + enable[c->column.off - s.zoneEnable.off] >= 16) {
            // With 15 for solid and 1 for weak, the limit of 16 needs a solid shadow on one axis
            // and at least a weak one on the other: 15 + 1 passes, 1 + 1 and 15 + 0 don't.
            bits |= OutputBits(s, *c);
        }
    }
    return bits << 1;
}

// S, C and H refer straight to the state, so each call continues from the values the last frame
// left.
void UpdateStatus(State& s)
{
    EngineArena& a = s.arena();
    uint32_t& S = s.statusWord;
    uint16_t& C = s.statusCounter;
    uint16_t& H = s.statusHold;
    const uint16_t N = s.clusterSize;
    const uint16_t I = s.frameInterval;
    auto countHold = [&] { H = uint16_t(H > I ? H - I : 0); };
    if (s.axisMaskOn == 0) {
        S = 0xE0000000u;
    } else if (S == 0xE0000000u) {
        if (C > I)
            C = uint16_t(C - I);
        else
            S = 0;
    } else if (N == 0) {
        // While there is no cluster, C steps through 0, 1, 2 and S is 0x40000000 in one frame out
        // of three. A larger C left from before first drops to 0 with S cleared.
        if (C == 0) {
            S = 0x40000000u;
            C = 1;
        } else if (C == 1) {
            S = 0;
            C = 2;
        } else {
            S = 0;
            C = 0;
        }
    } else {
        if (S >= 0x40000000u) {
            if (N >= 4) {
                C = 33;
            } else if (H > I) {
                H = uint16_t(H - I);
            } else {
                C = 15;
                S = N >= 2 ? 0x20000000u : 0;
            }
        } else if (S >= 0x20000000u) {
            // Rising from this level takes 5 candidates, while the higher one holds at 4, so a
            // cluster of 4 keeps whichever of the two it finds.
            if (N >= 5) {
                S = 0x40000000u;
                C = 33;
            } else if (N >= 2) {
                C = 33;
            } else if (H > I) {
                H = uint16_t(H - I);
            } else {
                S = 0;
            }
        } else if (N >= 3) {
            S = 0x40000000u;
            C = 33;
        }
        if (S == 0) {
            bool edge = false, anyOld = false, allSlow = true;
            for (const TouchTrack* t = a.at(s.touches); t; t = a.at(t->next)) {
                if (const Polygon* p = a.at(t->polygon))
                    if (p->minY < s.edgeBandY0 || p->maxY > s.edgeBandY1 || p->minX < s.edgeBandX0 ||
                        p->maxX > s.edgeBandX1)
                        edge = true;
                if (t->updates > 3 && t->age > 200) {
                    anyOld = true;
                    allSlow = allSlow && t->slowTime >= 200;
                }
            }
            // anyOld is needed because allSlow stays true when no touch is old enough to be
            // tested.
            if (edge || (anyOld && allSlow)) {
                S = 0x20000000u;
                C = 0;
            }
        }
    }
    if (s.areaMaskOn == 0) {
        s.zoneMask = 0x1FFFFFFEu;
    } else if (H != 0) {
        countHold();
        // The result is dropped and the mask keeps its value during the hold, but the call still
        // has to count the cells down.
        UpdateZoneCells(s);
    } else {
        const uint32_t z = UpdateZoneCells(s);
        s.zoneMask = z ? z : 0x1FFFFFFEu;
    }
}

} // namespace panel::engine::engine7
