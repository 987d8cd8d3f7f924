/*
 * Integer-only, stateless helpers that turn device table entries and settings bytes into lengths,
 * thresholds and step counts.
 */
#include "EngineMath.h"

#include "platform/bytes/LittleEndian.h"

#include <algorithm>

namespace panel::engine {

int32_t VectorLength(int32_t x, int32_t y, const uint8_t* cosines, const uint8_t* angles, int32_t zeroCosine)
{
    x = x < 0 ? -x : x;
    y = y < 0 ? -y : y;
    if (x == 0 && y == 0)
        return 0;
    const int32_t big = std::max(x, y), small = std::min(x, y);
    int degrees = 45;
    if (x != y) {
        const int64_t i = int64_t(small) * 256 / big;
        // Capping at 45 keeps the cosine read inside its 46 words.
        if (i <= 251)
            degrees = std::min<int>(angles[i], 45);
    }
    int32_t c = bytes::GetU16(cosines + 2 * degrees);
    if (c == 0)
        c = zeroCosine ? zeroCosine : 16384;
    // Widened to 64 bits because the shift overflows 32 once big reaches 131072.
    return int32_t((int64_t(big) << 14) / c);
}

uint8_t GradeThreshold(uint8_t grade, uint8_t at90, uint8_t otherwise)
{
    // Truncates: 50 gives 64, 11 gives 14, so grade 10's 32 lies above its neighbour.
    if (grade >= 11 && grade <= 89)
        return uint8_t(grade * 128 / 100);
    if (grade == 10)
        return 32;
    return grade == 90 ? at90 : otherwise;
}

uint8_t SmoothSteps(uint8_t quality)
{
    if (quality == 0)
        return 0;
    if (quality == 255)
        return 6;
    // From 8 up the subtraction would reach 0 or wrap, hence the fixed 1.
    return quality <= 7 ? uint8_t(8 - quality) : 1;
}

} // namespace panel::engine
