// Arithmetic the engines share on the pattern's angle tables.
#pragma once

#include <cstdint>

namespace panel::engine {

// Length of the vector (x, y): the larger component over the cosine of its
// angle, the angle byte looked up at min * 256 / max (45 degrees past the
// 252 bytes). `cosines` are the table's 46 little-endian words scaled by
// 2^14, `angles` its 252 bytes. The tables come from the device: an angle
// byte above 45 reads as 45, and a zero cosine is replaced by `zeroCosine`
// (each engine keeps its own safe form).
int32_t VectorLength(int32_t x, int32_t y, const uint8_t* cosines, const uint8_t* angles, int32_t zeroCosine = 16384);

} // namespace panel::engine
