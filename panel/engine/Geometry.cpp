// Exact arithmetic, lines and the clip context.
#include "GeometryKernel.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace panel::engine {

// ---------------------------------------------------------------- WideValue

void WideMul(int32_t a, int32_t b, WideValue& out) {
    // Widening to 64 bits before negating keeps INT32_MIN valid, as its magnitude 2^31 has no
    // int32_t form.
    const uint64_t ma = a < 0 ? uint64_t(-int64_t(a)) : uint64_t(a);
    const uint64_t mb = b < 0 ? uint64_t(-int64_t(b)) : uint64_t(b);
    const uint64_t lo = (ma & 0xFFFF) * mb;
    // The carry out of the low 16 bits joins the upper product: -3 * 70000 has lo = 210000, giving
    // low = 13392, high = 3 and sign = 2. The cast keeps 32 bits, so the product has to stay below
    // 2^47 in magnitude.
    const uint64_t hi = (ma >> 16) * mb + (lo >> 16);
    out.low = static_cast<uint32_t>(lo & 0xFFFF);
    out.high = static_cast<int32_t>(hi);
    out.sign = (a < 0) == (b < 0) ? 1 : 2;
}

namespace {
int64_t Magnitude(const WideValue& v) { return int64_t(v.high) * 65536 + (v.low & 0xFFFF); }
void SetMagnitude(WideValue& v, int64_t m, int32_t sign) {
    v.low = static_cast<uint32_t>(m & 0xFFFF);
    v.high = static_cast<int32_t>(m >> 16);
    v.sign = sign;
}
} // namespace

// b is both an operand and the sum. With unequal signs the larger magnitude lends its sign, and
// exact cancellation gives zero with sign 1.
void WideAdd(const WideValue& a, WideValue& b) {
    const int64_t ma = Magnitude(a), mb = Magnitude(b);
    if (a.sign == b.sign)
        SetMagnitude(b, ma + mb, b.sign);
    else if (ma > mb)
        SetMagnitude(b, ma - mb, a.sign);
    else if (mb > ma)
        SetMagnitude(b, mb - ma, b.sign);
    else
        SetMagnitude(b, 0, 1);
}

bool WideDiv(const WideValue& a, int32_t d, int32_t& q) {
    if (d == 0) {
        q = 0;
        return false;
    }
    const uint64_t md = d < 0 ? uint64_t(-int64_t(d)) : uint64_t(d);
    const uint64_t high = static_cast<uint32_t>(a.high);
    const uint64_t qh = high / md;
    const uint64_t rem = high % md;
    // Long division in base 65536: rem is below md, so ql stays under 65536 and the shift fits 64
    // bits. 210000 (high 3, low 13392) by 7 gives qh = 0, rem = 3, ql = 30000.
    const uint64_t ql = ((rem << 16) | (a.low & 0xFFFF)) / md;
    const uint64_t m = (qh << 16) + ql;
    const bool negative = (a.sign == 2) != (d < 0);
    q = static_cast<int32_t>(static_cast<uint32_t>(negative ? 0 - m : m));
    return true;
}

// ---------------------------------------------------------------- lines



bool IntersectWithLine(int px, int py, uint32_t q, ClipContext& ctx) {
    int32_t x, y;
    if (!detail::Intersect(px, py, PointX(q) - px, PointY(q) - py, PointX(ctx.origin), PointY(ctx.origin), ctx.dx, ctx.dy, x,
                   y))
        return false;
    ctx.resultX = static_cast<int16_t>(x);
    ctx.resultY = static_cast<int16_t>(y);
    return true;
}

// Tests the segment from origin to second against the endless line PQ, so a crossing beyond P or Q
// still counts. Returns 1 when origin lies on PQ, 3 when second does, 2 for a crossing between
// them, else 0 with the result point untouched.
int SegmentLineCrossing(int px, int py, uint32_t q, ClipContext& ctx) {
    const int qdx = PointX(q) - px, qdy = PointY(q) - py;
    auto side = [&](uint32_t p) { return int64_t(PointY(p) - py) * qdx - int64_t(PointX(p) - px) * qdy; };
    const int64_t s1 = side(ctx.origin);
    const int64_t s2 = side(ctx.second);
    if (std::llabs(s1) <= kOnLineTolerance) {
        ctx.resultX = static_cast<int16_t>(PointX(ctx.origin));
        ctx.resultY = static_cast<int16_t>(PointY(ctx.origin));
        return 1;
    }
    if (std::llabs(s2) <= kOnLineTolerance) {
        ctx.resultX = static_cast<int16_t>(PointX(ctx.second));
        ctx.resultY = static_cast<int16_t>(PointY(ctx.second));
        return 3;
    }
    if ((s1 < 0) != (s2 < 0)) {
        uint32_t out;
        if (!IntersectLines(out, ctx.origin, ctx.second, PackPoint(px, py), q))
            return 0;
        ctx.resultX = static_cast<int16_t>(PointX(out));
        ctx.resultY = static_cast<int16_t>(PointY(out));
        return 2;
    }
    return 0;
}


uint32_t RoundedSqrt(uint32_t v) {
    if (v == 0)
        return 0;
    uint32_t rem = v, root = 0;
    for (uint32_t bit = 1u << 30; bit; bit >>= 2) {
        if (rem >= root + bit) {
            rem -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
    }
    // The squares wrap at 2^32, so inputs above 65535.5^2 stay at 65535.
    const uint32_t up = (root + 1) * (root + 1);
    // root is now the floor of the square root, and the nearer square decides: 7 has root 2, lies
    // 2 below 9 and 3 above 4, so 3 is returned.
    const int64_t above = int64_t(up) - int64_t(v);
    const int64_t below = int64_t(v) - int64_t(root * root);
    return (above < 0 ? -above : above) < below ? root + 1 : root;
}

// ---------------------------------------------------------------- context

void InitClipContext(ClipContext& ctx, EngineArena& arena) {
    // Value initialisation clears the arena bytes too, so the pointer must be stored after it.
    new (&ctx) ClipContext{};
    ctx.setArena(&arena);
}

void ClearClipContext(ClipContext& ctx) {
    ctx.cutCount = 0;
    ctx.cursor = {};
    ctx.ring = {};
    ctx.ringPolygon = {};
}

void ResetClipFrame(ClipContext& ctx) {
    ctx.arena().ResetHighEnd();
    ClearClipContext(ctx);
}


} // namespace panel::engine
