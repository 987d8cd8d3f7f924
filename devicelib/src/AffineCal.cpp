#include "AffineCal.h"

#include "platform/bytes/LittleEndian.h"
#include "Quennet.h"

#include <limits>

namespace quennet {

static_assert(TriangleCalRecord::wireSize == VZ_TRIANGLE_CAL_SIZE);

void TriangleCalRecord::write(uint8_t* out) const
{
    const int32_t fields[13] = {points[0], points[1], points[2], points[3], points[4], points[5], K, A, B, C, D, E, F};
    for (int i = 0; i < 13; ++i)
        bytes::PutI32(out + 4 * i, fields[i]);
}

TriangleCalRecord TriangleCalRecord::read(const uint8_t* in)
{
    TriangleCalRecord r;
    for (int i = 0; i < 6; ++i)
        r.points[i] = bytes::GetI32(in + 4 * i);
    int32_t* fields[7] = {&r.K, &r.A, &r.B, &r.C, &r.D, &r.E, &r.F};
    for (int i = 0; i < 7; ++i)
        *fields[i] = bytes::GetI32(in + 24 + 4 * i);
    return r;
}

namespace {

using Wide = __int128; // differences of 32-bit values times a third value overflow 64 bits

bool fits32(Wide v)
{
    // The frame's range is symmetric: -2147483647..2147483647.
    return v >= -Wide(std::numeric_limits<int32_t>::max()) && v <= Wide(std::numeric_limits<int32_t>::max());
}

struct AxisTerms {
    Wide a, b, offset;
};

// A, B and the offset C for one target axis (T = the X or the Y values).
AxisTerms axis(const Wide x[3], const Wide y[3], const Wide t[3], Wide k)
{
    AxisTerms r;
    r.a = (t[0] - t[2]) * (y[1] - y[2]) - (t[1] - t[2]) * (y[0] - y[2]);
    r.b = (t[1] - t[2]) * (x[0] - x[2]) - (t[0] - t[2]) * (x[1] - x[2]);
    const Wide sum = (t[2] * x[0] - t[0] * x[2]) * y[1] + (t[0] * x[1] - t[1] * x[0]) * y[2] +
                     (t[1] * x[2] - t[2] * x[1]) * y[0];
    r.offset = sum / k; // truncating, as the frame expects
    return r;
}

} // namespace

int ComputeAffineCal(const int32_t sample[6], const int32_t target[6], TriangleCalRecord& record)
{
    const Wide x[3] = {sample[0], sample[2], sample[4]};
    const Wide y[3] = {sample[1], sample[3], sample[5]};
    const Wide tx[3] = {target[0], target[2], target[4]};
    const Wide ty[3] = {target[1], target[3], target[5]};

    Wide k = (x[0] - x[2]) * (y[1] - y[2]) - (x[1] - x[2]) * (y[0] - y[2]);
    if (k == 0)
        return VZ_E_CAL_OVERFLOW_X; // samples on one line: no mapping exists
    AxisTerms h = axis(x, y, tx, k);
    if (!fits32(h.offset))
        return VZ_E_CAL_OVERFLOW_X;
    AxisTerms v = axis(x, y, ty, k);
    if (!fits32(v.offset))
        return VZ_E_CAL_OVERFLOW_Y;

    const Wide limit = 65535;
    if (k > limit || k < -limit) {
        const Wide j = k / limit;
        k /= j;
        h.a /= j;
        h.b /= j;
        v.a /= j;
        v.b /= j;
    }
    // The scaled coefficients must travel as 32-bit fields too.
    if (!fits32(h.a) || !fits32(h.b))
        return VZ_E_CAL_OVERFLOW_X;
    if (!fits32(v.a) || !fits32(v.b))
        return VZ_E_CAL_OVERFLOW_Y;

    for (int i = 0; i < 6; ++i)
        record.points[i] = sample[i];
    record.K = int32_t(k);
    record.A = int32_t(h.a);
    record.B = int32_t(h.b);
    record.C = int32_t(h.offset);
    record.D = int32_t(v.a);
    record.E = int32_t(v.b);
    record.F = int32_t(v.offset);
    return 0;
}

} // namespace quennet
