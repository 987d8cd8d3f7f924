// Counter rule of the type 8 engine's candidate splitting: OwnCount and
// ViewCount are raised by separate tests (the type 1/2 engine raises both
// only for a non-weak shadow used once).
#pragma once

#include "TouchEngine1.h"

#include <cstdint>

namespace panel::engine::engine8 {

enum class PieceRule : uint8_t {
    Both,       // a copy made from a piece, or a candidate's single piece
    ViewOnly,   // the last of two or more pieces, for the candidate itself
};

// OwnCount + 1 when the piece's shadow is not weak and used once (Both
// only); ViewCount + 1 when the shadow is not an edge shadow, weak or not.
inline void RaiseForPiece(const engine1::Shadow& s, PieceRule rule, uint8_t& ownCount, uint8_t& viewCount)
{
    if (rule == PieceRule::Both && !(s.flags & engine1::shadowflag::kWeak) && s.useCount == 1)
        ++ownCount;
    if (s.flags < engine1::shadowflag::kStartEdge)
        ++viewCount;
}

} // namespace panel::engine::engine8
