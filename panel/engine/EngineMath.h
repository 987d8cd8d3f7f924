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

// A sensitivity grade of the settings as a beam threshold: grades 11 to 89
// scale by 128/100 and 10 gives 32; 90 gives `at90` and anything else
// `otherwise` (each engine keeps its pair).
uint8_t GradeThreshold(uint8_t grade, uint8_t at90 = 76, uint8_t otherwise = 38);

// The settings' smoothing quality as the pen filter's smoothing steps: 0
// none, 255 the default of 6, 1 to 7 give 7 to 1, anything else 1.
uint8_t SmoothSteps(uint8_t quality);

} // namespace panel::engine
