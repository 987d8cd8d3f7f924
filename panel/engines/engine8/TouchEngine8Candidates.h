// Counter rule of the type 8 engine's candidate splitting: OwnCount and
// ViewCount are raised by separate tests (the type 1/2 engine raises both
// only for a non-weak shadow used once). The rule lives with the shared
// splitting step.
#pragma once

#include "TouchEngine1Variants.h"

namespace panel::engine::engine8 {

using engine1::PieceRule;
using engine1::RaiseForPiece;

} // namespace panel::engine::engine8
