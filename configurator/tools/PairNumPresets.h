// The tube-count tool's pure rules: the screen-size presets and the
// sparse-mode and angle combo entries.
#pragma once

#include "PairParamBlock.h"

namespace korvane::tools {

// Builds a new block for a 65, 75 or 86-inch frame; false for another size.
// The caller refreshes (repairs) it afterwards.
bool BuildSizePreset(PairBlock b, int inches);

// Sparse-mode combo: new "0".."16" (index = value), old "0", "1", "3" .. "31".
int SparseEntries(bool isNew);
int SparseIndex(bool isNew, uint8_t value); // may lie outside the entries
uint8_t SparseValue(bool isNew, int index);

// Angle combo: 30 entries 5, 10 .. 150.
inline constexpr int AngleEntries = 30;
inline int AngleIndex(uint8_t value) { return value / 5 - 1; }
inline uint8_t AngleValue(int index) { return uint8_t(5 * (index + 1)); }

} // namespace korvane::tools
