#include "perspective_transform.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace korvane {

namespace {
constexpr int kCols = 8;
constexpr double kRelativeRank = 1e-10;
// Smallest denominator against the largest one over the screen: below this
// the map magnifies one part of the screen tenfold against another.
constexpr double kMinDenominatorRatio = 0.1;
constexpr double kResidualShare = 0.25;
// Display area per unit of frame area (both run 0..R), below which a map
// squeezes the frame onto almost a line or a point. Ordinary maps stay near
// 1: a sub-area of a tenth of the screen's width is 0.01, a 2x zoom 4.
constexpr double kMinAreaScale = 1e-3;
// Display length per unit of frame length along the map's most squeezed
// direction: below it one axis is crushed though the area passes (the
// frame's whole width onto 2 px while the height keeps its scale).
constexpr double kMinAxisScale = 1e-2;
// How far beyond the display a corner of the frame's span may land, in
// display widths: a display on a fifth of the frame lies at most four
// widths from the frame's far corner; touches bunched into a fiftieth of
// the frame put its corners twenty widths away.
constexpr double kMaxWidthsBeyond = 8;
// Share of the frame's span that must land on the display, or of the
// display that the frame must reach: below it the frame lies beside the
// display, and every touch ends on one edge of it.
constexpr double kMinReach = 0.25;
// A frame reports at least an eighth of the full range (0..4095 of a
// new-generation frame's 0..32767): no span is judged smaller.
constexpr double kMinSpanShare = 1.0 / 8;

// Smallest singular value of the 2 x 2 Jacobian (j00 j01 / j10 j11): how
// far the map shrinks its most squeezed direction. Scaled by the largest
// entry first so the squares cannot overflow; a NaN entry fails the floor.
double SmallestAxisScale(double j00, double j01, double j10, double j11)
{
    const double s = std::max({std::fabs(j00), std::fabs(j01), std::fabs(j10), std::fabs(j11)});
    if (s == 0)
        return 0;
    j00 /= s, j01 /= s, j10 /= s, j11 /= s;
    const double T = j00 * j00 + j01 * j01 + j10 * j10 + j11 * j11;
    const double D = j00 * j11 - j01 * j10;
    const double sigmaMax = std::sqrt((T + std::sqrt(std::max(T * T - 4 * D * D, 0.0))) / 2);
    return sigmaMax > 0 ? s * (std::fabs(D) / sigmaMax) : 0;
}

// The map of a matrix or a record in double precision.
struct PlaneMap {
    double a, b, c, d, e, f, g, h;
    double W(double x, double y) const { return g * x + h * y + 1.0; }
    void Map(double x, double y, double& X, double& Y) const
    {
        const double w = W(x, y);
        X = (a * x + b * y + c) / w;
        Y = (d * x + e * y + f) / w;
    }
};

struct Pt {
    double x, y;
};

// The part of a convex polygon where l x + m y + n >= 0.
std::vector<Pt> Clip(const std::vector<Pt>& poly, double l, double m, double n)
{
    std::vector<Pt> out;
    for (size_t i = 0; i < poly.size(); ++i) {
        const Pt& p = poly[i];
        const Pt& q = poly[(i + 1) % poly.size()];
        const double vp = l * p.x + m * p.y + n, vq = l * q.x + m * q.y + n;
        if (vp >= 0)
            out.push_back(p);
        if ((vp >= 0) != (vq >= 0)) {
            const double t = vp / (vp - vq);
            out.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
        }
    }
    return out;
}

double Area(const std::vector<Pt>& poly)
{
    double sum = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const Pt& p = poly[i];
        const Pt& q = poly[(i + 1) % poly.size()];
        sum += p.x * q.y - q.x * p.y;
    }
    return std::fabs(sum) / 2;
}

// The frame points of 0..range that land on the display 0..range. With
// w > 0, 0 <= X <= range is 0 <= a x + b y + c <= range w, and the two
// together imply w >= 0: the display's preimage is a convex polygon.
std::vector<Pt> LandsOnDisplay(const PlaneMap& m, double range)
{
    std::vector<Pt> poly = {{0, 0}, {range, 0}, {range, range}, {0, range}};
    poly = Clip(poly, m.a, m.b, m.c);
    poly = Clip(poly, range * m.g - m.a, range * m.h - m.b, range - m.c);
    poly = Clip(poly, m.d, m.e, m.f);
    poly = Clip(poly, range * m.g - m.d, range * m.h - m.e, range - m.f);
    return poly;
}

// The map's denominator g x + h y + 1 keeps one sign, well away from zero,
// over the corners of the frame's span 0..span and the points given: else
// the map folds the screen or blows one part of it up against another.
bool DenominatorSoundOver(const PlaneMap& m, double span, const CalPoint* points, int n)
{
    // The denominator is linear: its sign over the span is settled by the
    // four corners; the points are checked too in case they lie outside.
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    bool finite = true;
    auto denominator = [&](double x, double y) {
        const double w = m.W(x, y);
        finite = finite && std::isfinite(w);
        lo = std::min(lo, w);
        hi = std::max(hi, w);
    };
    for (double x : {0.0, span})
        for (double y : {0.0, span})
            denominator(x, y);
    for (int k = 0; k < n; ++k)
        denominator(points[k].x, points[k].y);
    return finite && lo > 0 && lo >= kMinDenominatorRatio * hi;
}

// The one rule for both generations, judged on the part of the frame that
// the user actually touches (docs/calibration.md): the frame's span is
// 0..S with S the farthest frame coordinate that lands on the display
// (0..range when none does).
CalFault JudgeMap(const PlaneMap& m, double range, const CalPoint* points, int n)
{
    const std::vector<Pt> lands = LandsOnDisplay(m, range);
    double span = lands.empty() ? range : kMinSpanShare * range;
    for (const Pt& p : lands)
        span = std::max({span, p.x, p.y});
    if (!DenominatorSoundOver(m, span, points, n))
        return CalFault::Folds;

    // The Jacobian of a perspective map is det(H) / w^3 with H its 3 x 3
    // matrix; w is positive and linear, so its smallest size over the span
    // is at the corner where w is largest. Each axis is held at every corner:
    // there the Jacobian is (a - g X, b - h X / d - g Y, e - h Y) / w.
    const double det = m.a * (m.e - m.f * m.h) - m.b * (m.d - m.f * m.g) + m.c * (m.d * m.h - m.e * m.g);
    double wMax = 0;
    for (double x : {0.0, span})
        for (double y : {0.0, span}) {
            const double w = m.W(x, y);
            double X, Y;
            m.Map(x, y, X, Y);
            wMax = std::max(wMax, w);
            if (!(SmallestAxisScale((m.a - m.g * X) / w, (m.b - m.h * X) / w, (m.d - m.g * Y) / w,
                                    (m.e - m.h * Y) / w) >= kMinAxisScale))
                return CalFault::Squeezes;
        }
    if (!(std::fabs(det) >= kMinAreaScale * wMax * wMax * wMax))
        return CalFault::Squeezes;

    // The denominator is positive over the span, so the part that lands
    // maps onto a convex polygon of the display.
    std::vector<Pt> image;
    for (const Pt& p : lands) {
        Pt q;
        m.Map(p.x, p.y, q.x, q.y);
        image.push_back(q);
    }
    const double landing = Area(lands) / (span * span), reached = Area(image) / (range * range);
    if (!(std::max(landing, reached) >= kMinReach))
        return CalFault::Unreachable;

    const double lo = -kMaxWidthsBeyond * range, hi = (1 + kMaxWidthsBeyond) * range;
    for (double x : {0.0, span})
        for (double y : {0.0, span}) {
            double X, Y;
            m.Map(x, y, X, Y);
            if (!(X >= lo && X <= hi && Y >= lo && Y <= hi))
                return CalFault::OffScreen;
        }
    return CalFault::None;
}
}

bool HouseholderQr(double* A, int m, double* Q)
{
    if (m < kCols)
        return false;
    auto a = [&](int r, int c) -> double& { return A[size_t(r) * kCols + c]; };
    auto q = [&](int r, int c) -> double& { return Q[size_t(r) * m + c]; };
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < m; ++c)
            q(r, c) = r == c ? 1.0 : 0.0;

    // A column whose remainder is negligible against its own size depends
    // on the earlier ones (collinear or repeated samples). Rounding leaves a
    // remainder far above 1 when the entries reach 1e9, so an absolute test
    // alone would let such a system through with arbitrary coefficients.
    double norm[kCols];
    for (int c = 0; c < kCols; ++c) {
        double sum = 0;
        for (int k = 0; k < m; ++k)
            sum += a(k, c) * a(k, c);
        norm[c] = std::sqrt(sum);
    }
    auto negligible = [&](double v, int c) {
        return std::fabs(v) + 1.0 == 1.0 || std::fabs(v) <= kRelativeRank * norm[c];
    };

    // A square system needs no reflection for its last column.
    const int lastCol = m == kCols ? kCols - 2 : kCols - 1;
    for (int c = 0; c <= lastCol; ++c) {
        double s = 0;
        for (int k = c; k < m; ++k)
            s = std::max(s, std::fabs(a(k, c)));
        if (s == 0)
            return false;
        double sigma = 0;
        for (int k = c; k < m; ++k) {
            const double t = a(k, c) / s;
            sigma += t * t;
        }
        const double g = a(c, c);
        double hc = s * std::sqrt(sigma);
        if (g > 0)
            hc = -hc;
        if (negligible(hc, c))
            return false;
        const double omega = std::sqrt((hc - g) * 2.0 * hc);
        a(c, c) = (g - hc) / omega;
        for (int k = c + 1; k < m; ++k)
            a(k, c) /= omega;

        auto reflect = [&](auto&& at, int j) {
            double t = 0;
            for (int k = c; k < m; ++k)
                t += a(k, c) * at(k, j);
            t *= 2.0;
            for (int k = c; k < m; ++k)
                at(k, j) -= t * a(k, c);
        };
        for (int j = 0; j < m; ++j)
            reflect(q, j);
        for (int j = c + 1; j < kCols; ++j)
            reflect(a, j);

        a(c, c) = hc;
        for (int k = c + 1; k < m; ++k)
            a(k, c) = 0;
    }
    if (m == kCols && negligible(a(kCols - 1, kCols - 1), kCols - 1))
        return false;
    for (int r = 0; r < m; ++r)
        for (int c = r + 1; c < m; ++c)
            std::swap(q(r, c), q(c, r));
    return true;
}

bool SolveLeastSquares(double* M, int m, double* r)
{
    if (m < kCols)
        return false;
    std::vector<double> Q(size_t(m) * m);
    if (!HouseholderQr(M, m, Q.data()))
        return false;
    double z[kCols];
    for (int i = 0; i < kCols; ++i) {
        double sum = 0;
        for (int j = 0; j < m; ++j)
            sum += Q[size_t(j) * m + i] * r[j];
        z[i] = sum;
    }
    double x[kCols];
    for (int i = kCols - 1; i >= 0; --i) {
        double sum = z[i];
        for (int k = i + 1; k < kCols; ++k)
            sum -= M[size_t(i) * kCols + k] * x[k];
        x[i] = sum / M[size_t(i) * kCols + i];
    }
    for (int i = 0; i < kCols; ++i)
        r[i] = x[i];
    return true;
}

bool ComputePerspectiveTransform(const CalPoint* targets, const CalPoint* samples, int n,
                                 CalibrationMatrix& matrix)
{
    if (n < 4)
        return false;
    const int m = 2 * n;
    std::vector<double> M(size_t(m) * kCols, 0.0);
    std::vector<double> r(m);
    for (int k = 0; k < n; ++k) {
        // 64-bit products: exact for any int32 coordinates.
        const int64_t x = samples[k].x, y = samples[k].y;
        const int64_t X = targets[k].x, Y = targets[k].y;
        double* row0 = &M[size_t(2 * k) * kCols];
        double* row1 = row0 + kCols;
        row0[0] = double(x);
        row0[1] = double(y);
        row0[2] = 1;
        row0[6] = double(-x * X);
        row0[7] = double(-y * X);
        row1[3] = double(x);
        row1[4] = double(y);
        row1[5] = 1;
        row1[6] = double(-x * Y);
        row1[7] = double(-y * Y);
        r[2 * k] = double(X);
        r[2 * k + 1] = double(Y);
    }
    if (!SolveLeastSquares(M.data(), m, r.data()))
        return false;
    // Checked as float: a finite double beyond the float range becomes infinite.
    CalibrationMatrix fit = matrix;
    fit.a = float(r[0]);
    fit.b = float(r[1]);
    fit.c = float(r[2]);
    fit.d = float(r[3]);
    fit.e = float(r[4]);
    fit.f = float(r[5]);
    fit.g = float(r[6]);
    fit.h = float(r[7]);
    if (!CoefficientsAreFinite(fit))
        return false;
    matrix = fit;
    return true;
}

} // namespace korvane

namespace korvane {

bool CoefficientsAreFinite(const CalibrationMatrix& m)
{
    for (float v : {m.a, m.b, m.c, m.d, m.e, m.f, m.g, m.h})
        if (!std::isfinite(v))
            return false;
    return true;
}

namespace {
PlaneMap ToPlaneMap(const CalibrationMatrix& m) { return {m.a, m.b, m.c, m.d, m.e, m.f, m.g, m.h}; }
}

CalFault CheckCalibrationMatrix(const CalibrationMatrix& m, const CalPoint* points, int n)
{
    if (!CoefficientsAreFinite(m))
        return CalFault::NotFinite;
    if (m.a == 0 && m.b == 0 && m.d == 0 && m.e == 0 && m.g == 0 && m.h == 0)
        return CalFault::IgnoresTouch;
    return JudgeMap(ToPlaneMap(m), kNewCalRange, points, n);
}

CalFault CheckTriangleRecord(const TriangleCalRecord& r)
{
    if (r.K == 0)
        return CalFault::ZeroDivider;
    // Affine: X = (A x + B y) / K + C, Y = (D x + E y) / K + F.
    const double K = r.K;
    return JudgeMap({r.A / K, r.B / K, double(r.C), r.D / K, r.E / K, double(r.F), 0, 0}, kOldCalRange, nullptr, 0);
}

bool CalibrationFitIsSound(const CalibrationMatrix& m, const CalPoint* targets, const CalPoint* samples, int n)
{
    if (n < 1 || CheckCalibrationMatrix(m, samples, n) != CalFault::None)
        return false;

    double spacing = HUGE_VAL;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const double d = std::hypot(double(targets[i].x) - targets[j].x, double(targets[i].y) - targets[j].y);
            if (d > 0)
                spacing = std::min(spacing, d);
        }
    if (spacing == HUGE_VAL)
        return false;
    for (int k = 0; k < n; ++k) {
        double X, Y;
        m.Map(samples[k].x, samples[k].y, X, Y);
        if (!(std::hypot(X - targets[k].x, Y - targets[k].y) <= kResidualShare * spacing))
            return false;
    }
    return true;
}

} // namespace korvane
