/*
 * Turns touched raw positions into the centre and two half-axis vectors that describe a touch
 * area, scaled so that the full raw extent is 32767. Four-target samples are first extrapolated to
 * the area's corners; an icon strip gets its corners by scaling and turning its design rectangle
 * onto the two touched icons. Both paths then meet in ComputeTouchFrame, which needs non-zero
 * extents, so its callers here check them first and leave a zero frame otherwise.
 */
#include "CalibrationMath.h"

#include <cmath>

namespace panel {

namespace {

constexpr double kPi = 3.14159265358979;

// Wraps modulo 65536 instead of clamping: 40000 becomes -25536.
int16_t i16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

// The product fits 32 bits for every int16_t value. The division truncates toward zero, and an
// extent of 0 must be excluded by the caller.
int16_t scale(int16_t value, int16_t extent) { return i16(int32_t(value) * 32767 / extent); }

// Truncated square root of a non-negative 64-bit value.
int64_t isqrt(int64_t v)
{
    // A double holds 53 bits, so the root of a large value can be off by a little; the two loops
    // settle it to the exact floor.
    int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
    while (r > 0 && r * r > v)
        --r;
    while ((r + 1) * (r + 1) <= v)
        ++r;
    return r;
}

double normalise(double a)
{
    // One correction is enough, because callers pass the difference or the sum of two angles that
    // each lie within one turn.
    if (a < 0)
        a += 360;
    else if (a >= 360)
        a -= 360;
    return a;
}

} // namespace

CalCorners ExtrapolateCorners(const CalSample& s)
{
    CalCorners c;
    c.extentX = s.extentX;
    c.extentY = s.extentY;
    // Half the distance between opposite targets is a quarter of the area's diagonal. Targets at x
    // 1000 and 3000 give d = 1000 and corners at 0 and 4000. Each diagonal is extended on its own,
    // so a turned or skewed area keeps its shape.
    const int32_t d = (s.x[3] - s.x[0]) / 2, e = (s.y[3] - s.y[0]) / 2;
    const int32_t m = (s.x[2] - s.x[1]) / 2, n = (s.y[2] - s.y[1]) / 2;
    c.topLeft = {i16(s.x[0] - d), i16(s.y[0] - e)};
    c.bottomRight = {i16(s.x[3] + d), i16(s.y[3] + e)};
    c.topRight = {i16(s.x[1] - m), i16(s.y[1] - n)};
    c.bottomLeft = {i16(s.x[2] + m), i16(s.y[2] + n)};
    return c;
}

// The centre is the mean of the corners; the horizontal vector is half the way from the left
// edge's midpoint to the right one's, the vertical one likewise from top to bottom. Corners at 0
// and 4000 with an extent of 4000 give x = 2000 * 32767 / 4000 = 16383 and horDx = 16383. Each
// step truncates, so merging steps can change the result.
TouchFrame ComputeTouchFrame(const CalCorners& in)
{
    const Point16 tl = in.topLeft, tr = in.topRight, br = in.bottomRight, bl = in.bottomLeft;
    const auto avg2 = [](int16_t a, int16_t b) { return i16((int32_t(a) + b) / 2); };
    const auto half = [](int16_t a, int16_t b) { return i16((int32_t(a) - b) / 2); };
    TouchFrame f;
    f.x = scale(i16((int32_t(tl.x) + tr.x + br.x + bl.x) / 4), in.extentX);
    f.y = scale(i16((int32_t(tl.y) + tr.y + br.y + bl.y) / 4), in.extentY);
    f.horDx = scale(half(avg2(tr.x, br.x), avg2(tl.x, bl.x)), in.extentX);
    f.horDy = scale(half(avg2(tr.y, br.y), avg2(bl.y, tl.y)), in.extentY);
    f.verDx = scale(half(avg2(br.x, bl.x), avg2(tr.x, tl.x)), in.extentX);
    f.verDy = scale(half(avg2(bl.y, br.y), avg2(tr.y, tl.y)), in.extentY);
    return f;
}

namespace {

// Both records end with the same six fields.
template <class Rect> void setFrame(Rect& r, const TouchFrame& f)
{
    r.TouchCoordinateX = f.x;
    r.TouchCoordinateY = f.y;
    r.TouchHorCoordinateDx = f.horDx;
    r.TouchHorCoordinateDy = f.horDy;
    r.TouchVerCoordinateDx = f.verDx;
    r.TouchVerCoordinateDy = f.verDy;
}

} // namespace

void SetTouchFrame(CalRect& r, const TouchFrame& f) { setFrame(r, f); }
void SetTouchFrame(ButtonRect& r, const TouchFrame& f) { setFrame(r, f); }

int16_t ComputeCalRect(const CalSample& in, CalRect& out)
{
    out.TouchRectId = in.calRectIndex;
    out.MonitorId = in.monitorIndex;
    out.MonitorRotate = in.rotation;
    out.MonitorVirtualX = in.monitorX;
    out.MonitorVirtualY = in.monitorY;
    out.MonitorVirtualWidth = in.monitorWidth;
    out.MonitorVirtualHeight = in.monitorHeight;
    out.VirtualCoordrdinateX = in.areaX;
    out.VirtualCoordrdinateY = in.areaY;
    out.VirtualCoordinateWidth = in.areaWidth;
    out.VirtualCoordinateHeight = in.areaHeight;
    out.StretchLeft = in.stretch[0];
    out.StretchRight = in.stretch[1];
    out.StretchTop = in.stretch[2];
    out.StretchBottom = in.stretch[3];
    // Clears what a reused record may hold before the early return. TuioAddress, TuioWord,
    // FlashWord and Protocol are not set here; CalibrationSession::GetResult fills them.
    SetTouchFrame(out, TouchFrame{});
    if (in.extentX <= 0 || in.extentY <= 0)
        return 0;
    SetTouchFrame(out, ComputeTouchFrame(ExtrapolateCorners(in)));
    return 0;
}

double VectorAngle(int dx, int dy)
{
    // The axes are handled first, which avoids dividing by zero and yields the exact 0, 90 and 180
    // that RotateLength compares with. (1, -1) gives 45, (-1, 1) gives 225, and a zero vector
    // counts as 0.
    if (dy == 0)
        return dx < 0 ? 180.0 : 0.0;
    if (dx == 0)
        return dy > 0 ? 270.0 : 90.0;
    if (dy < 0 && dx > 0)
        return std::atan(double(-dy) / double(dx)) * 180 / kPi;
    if (dy < 0 && dx < 0)
        return 180 - std::atan(double(-dy) / double(-dx)) * 180 / kPi;
    if (dy > 0 && dx < 0)
        return std::atan(double(dy) / double(-dx)) * 180 / kPi + 180;
    const double x = std::atan(double(dy) / double(dx)) * 180 / kPi;
    return x > 0 ? 360 - x : 0.0;
}

int RotateLength(int length, int& perpendicular, double a)
{
    // Each quadrant is reduced to an acute angle and the signs are put back, with y pointing down:
    // length 100 at 45 degrees returns 70 and writes -70. Both parts truncate toward zero.
    const double l = length;
    const auto rad = [](double degrees) { return degrees * kPi / 180; };
    if (a == 0) {
        perpendicular = 0;
        return length;
    }
    if (a < 90) {
        const double r = rad(a);
        perpendicular = int(std::sin(r) * -l);
        return int(std::cos(r) * l);
    }
    if (a == 90) {
        perpendicular = -length;
        return 0;
    }
    if (a < 180) {
        const double r = rad(180 - a);
        perpendicular = int(std::sin(r) * -l);
        return int(std::cos(r) * -l);
    }
    if (a == 180) {
        perpendicular = 0;
        return -length;
    }
    if (a < 270) {
        const double r = rad(a - 180);
        perpendicular = int(std::sin(r) * l);
        return int(std::cos(r) * -l);
    }
    const double r = rad(360 - a);
    perpendicular = int(std::sin(r) * l);
    return int(std::cos(r) * l);
}

void DesignCentres(const ButtonRect& rect, StripCalInput& in)
{
    const size_t n = size_t(rect.ButtonRow) * rect.ButtonCol;
    const ButtonInfo& first = rect.Icons[0];
    // A count outside 1 to kMaxIcons falls back to the first icon; the two centres then coincide
    // and MapShortcutRect leaves the frame zero.
    const ButtonInfo& last = rect.Icons[n >= 1 && n <= kMaxIcons ? n - 1 : 0];
    in.cx1 = i16((int32_t(first.Left) + first.Right) / 2);
    in.cy1 = i16((int32_t(first.Top) + first.Bottom) / 2);
    in.cx2 = i16((int32_t(last.Left) + last.Right) / 2);
    in.cy2 = i16((int32_t(last.Top) + last.Bottom) / 2);
}

void MapShortcutRect(const StripCalInput& in, ButtonRect& out)
{
    out.AreaId = in.AreaId;
    out.ButtonPos = in.ButtonPos;
    out.ButtonRow = in.ButtonRow;
    out.ButtonCol = in.ButtonCol;
    out.RectWidth = in.RectWidth;
    out.RectHeight = in.RectHeight;
    SetTouchFrame(out, TouchFrame{});
    if (!in.ButtonCol || !in.ButtonRow || !in.RectWidth || !in.RectHeight || in.extentX < 1 || in.extentY < 1 ||
        in.cx1 < 1 || in.cx2 < 1 || in.cy1 < 1 || in.cy2 < 1 || in.ButtonPos > 3 ||
        int(in.ButtonRow) * in.ButtonCol > int(kMaxIcons) || in.RectWidth < in.cx1 || in.RectWidth < in.cx2 ||
        in.RectHeight < in.cy1 || in.RectHeight < in.cy2)
        return;
    // Squares and the scaled lengths can pass 32 bits: 64-bit products.
    const auto len = [](int64_t dx, int64_t dy) { return isqrt(dy * dy + dx * dx); };
    const int64_t o = len(in.cx2 - in.cx1, in.cy2 - in.cy1);
    if (o < 10)
        return;
    const int64_t A = len(in.x2 - in.x1, in.y2 - in.y1);
    // Centres this close give no dependable direction; the same limit on o above also keeps the
    // division by o in map from hitting zero.
    if (A < 10)
        return;
    const double rho =
        normalise(VectorAngle(in.x2 - in.x1, in.y2 - in.y1) - VectorAngle(in.cx2 - in.cx1, in.cy2 - in.cy1));
    const int32_t mx = (in.cx1 + in.cx2) / 2, my = (in.cy1 + in.cy2) / 2;
    const int32_t fx = (in.x1 + in.x2) / 2, fy = (in.y1 + in.y2) / 2;
    // Takes an offset from the design midpoint, scales its length by A / o, turns it by rho and
    // adds it to the touched midpoint. With o = 400, A = 800 and rho = 0, the offset (-300, -50)
    // has length 304, becomes 608 and lands at (-599, -99) from the touched midpoint.
    const auto map = [&](int32_t dx, int32_t dy) {
        const int l = static_cast<int>(A * len(dx, dy) / o);
        const double angle = normalise(VectorAngle(dx, dy) + rho);
        int v = 0;
        const int u = RotateLength(l, v, angle);
        return Point16{i16(fx + u), i16(fy + v)};
    };
    CalCorners c;
    c.extentX = in.extentX;
    c.extentY = in.extentY;
    c.topLeft = map(-mx, -my);
    c.topRight = map(in.RectWidth - mx, -my);
    c.bottomRight = map(in.RectWidth - mx, in.RectHeight - my);
    c.bottomLeft = map(-mx, in.RectHeight - my);
    SetTouchFrame(out, ComputeTouchFrame(c));
}

} // namespace panel
