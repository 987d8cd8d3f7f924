// Mapping of the settings' calibration records into frame coordinates.
#include "ScanSetup.h"

namespace panel::engine::setup {

uint16_t CalRectScale(const uint8_t* c)
{
    const int64_t mx = S32(c + 12), my = S32(c + 16), mw = S32(c + 20), mh = S32(c + 24);
    const int64_t vx = S32(c + 28), vy = S32(c + 32), vw = S32(c + 36), vh = S32(c + 40);
    int64_t m = 0;
    // Includes the right and bottom edges, summed in 64 bits. A largest magnitude of 1920 gives
    // 8191 / 1920 = 4; one above 8191 gives 0, raised to 1.
    for (int64_t v : {mx + mw, my + mh, vx + vw, vy + vh, mx, my, mw, mh, vx, vy, vw, vh})
        m = std::max(m, v < 0 ? -v : v);
    // An all-zero record would otherwise divide by zero.
    if (m == 0)
        return 1;
    return uint16_t(std::max<int64_t>(1, 8191 / m));
}

namespace {

int16_t AxisLength(int16_t x, int16_t y)
{
    const uint64_t sq = uint64_t(int64_t(x) * x + int64_t(y) * y);
    return int16_t(RoundedSqrt(uint32_t(std::min<uint64_t>(sq, 0xFFFFFFFFu))));
}

} // namespace

CalAxes MakeCalAxes(int32_t cx, int32_t cy, int32_t hdx, int32_t hdy, int32_t vdx, int32_t vdy, const AreaMapping& m)
{
    const int64_t W = m.areaWidth, H = m.areaHeight;
    // The product is formed before the division, which truncates: 16384 on a width of 1000 gives
    // 500.
    auto mapX = [&](int64_t v) { return int16_t(v * W / 32767); };
    auto mapY = [&](int64_t v) { return int16_t(v * H / 32767); };
    CalAxes x{};
    // An axis starts at the centre minus its half vector and runs twice that vector: centre 1000
    // and half 400 give start 600 and length 800, before mapping. The area offset goes to origins,
    // not to axis vectors.
    x.hOriginX = int16_t(mapX(int64_t(cx) - hdx) + m.areaX);
    x.hOriginY = int16_t(mapY(int64_t(cy) - hdy) + m.areaY);
    x.hAxisX = mapX(2 * int64_t(hdx));
    x.hAxisY = mapY(2 * int64_t(hdy));
    x.vOriginX = int16_t(mapX(int64_t(cx) - vdx) + m.areaX);
    x.vOriginY = int16_t(mapY(int64_t(cy) - vdy) + m.areaY);
    x.vAxisX = mapX(2 * int64_t(vdx));
    x.vAxisY = mapY(2 * int64_t(vdy));
    x.hLength = AxisLength(x.hAxisX, x.hAxisY);
    x.vLength = AxisLength(x.vAxisX, x.vAxisY);
    x.hHalf = int16_t(x.hLength / 2);
    x.vHalf = int16_t(x.vLength / 2);
    x.hInner = int16_t((x.hLength - m.calMargin) / 2);
    x.vInner = int16_t((x.vLength - m.calMargin) / 2);
    // Only the lengths carry the orientation of the two axes.
    if (int64_t(x.vOriginY - x.hOriginY) * x.hAxisX - int64_t(x.vOriginX - x.hOriginX) * x.hAxisY > 0)
        x.hLength = int16_t(-x.hLength);
    // Mirrors the test above with the axes swapped and the opposite sign.
    if (int64_t(x.hOriginY - x.vOriginY) * x.vAxisX - int64_t(x.hOriginX - x.vOriginX) * x.vAxisY < 0)
        x.vLength = int16_t(-x.vLength);
    return x;
}

int32_t CalExtent(int32_t stretch, int32_t half, int32_t axisHalf, const AreaMapping& m)
{
    const int64_t div = int64_t(m.pitchTenths) * axisHalf;
    // Zero when the axis half or pitchTenths is zero.
    if (div == 0)
        return half;
    // Pitch 50, pitchTenths 5, stretch 2, half 960 and axisHalf 400 give 96000 / 2000 + 960 =
    // 1008; a negative stretch shrinks the extent.
    return int32_t(int64_t(m.pitch) * stretch * half / div + half);
}

} // namespace panel::engine::setup
