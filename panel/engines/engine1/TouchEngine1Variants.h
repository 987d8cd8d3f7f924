// Small rules in which the type 8 engine, running this engine's stages on
// its record, differs from types 1 and 2 (chosen by StageRules).
#pragma once

#include "TouchEngine1.h"

#include <cstdint>

namespace panel::engine::engine1 {

enum class PieceRule : uint8_t {
    Both,       // a copy made from a piece, or a candidate's single piece
    ViewOnly,   // the last of two or more pieces, for the candidate itself
};

// OwnCount + 1 when the piece's shadow is not weak and used once (Both
// only); ViewCount + 1 when the shadow is not an edge shadow, weak or not.
inline void RaiseForPiece(const Shadow& s, PieceRule rule, uint8_t& ownCount, uint8_t& viewCount)
{
    if (rule == PieceRule::Both && !(s.flags & shadowflag::kWeak) && s.useCount == 1)
        ++ownCount;
    if (s.flags < shadowflag::kStartEdge)
        ++viewCount;
}

// A touch without a region coasts a quarter of its predicted step.
struct Coast {
    int32_t avgX, avgY, predX, predY, x, y;
};
inline void CoastQuarterStep(Coast& t)
{
    const int32_t dx = t.predX - t.avgX, dy = t.predY - t.avgY;
    t.avgX += dx / 4;  // toward zero
    t.avgY += dy / 4;
    t.x = t.avgX;
    t.y = t.avgY;
    t.predX = t.avgX + dx;
    t.predY = t.avgY + dy;
}

// State of a touch in State 0..3 that missed its region this frame (Misses
// is raised for States 1..3). 255: the touch is dropped. No crowd test.
inline uint8_t MissedState(uint8_t state, bool reported, uint8_t& misses, uint32_t age)
{
    if (state == 0)
        return reported ? 2 : 255;
    if (state > 3)
        return state;
    const bool ends = age < 50 ? misses != 0 : misses >= 3;
    if (misses < 255)
        ++misses;
    return ends ? 7 : state;
}

// State 0 becomes 1 with SuperResponse, or after 33 frames with 3 hits.
constexpr bool Confirms(bool superResponse, uint32_t age, uint32_t hits)
{
    return superResponse || (age > 33 && hits >= 3);
}

// An unsettled pen filter settles once twice its move reaches a/2 or its
// timer 25 ms, but keeps waiting while a released point lies near its
// average point and the timer is below 200 ms.
constexpr bool PenSettles(int32_t moveLength, uint8_t a, uint32_t timerMs, bool releasedNear)
{
    if (releasedNear && timerMs < 200)
        return false;
    return 2 * moveLength >= a / 2 || timerMs >= 25;
}

} // namespace panel::engine::engine1
