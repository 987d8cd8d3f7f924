/*
 * Fits a cubic spline by solving for the tangent at each point, then samples it evenly over a
 * parameter that runs from 0 to 1 in proportion to chord length. interpolate sets up the tangent
 * equations, solveTridiagonal turns their right-hand side into the tangents, and each span is
 * evaluated from its two ends. resampleStroke applies this to flat strokes by setting z to 0.
 */
#include "SplineCurve.h"

#include <cmath>

namespace {

SplinePoint operator+(SplinePoint a, SplinePoint b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
SplinePoint operator-(SplinePoint a, SplinePoint b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
SplinePoint operator*(double k, SplinePoint a) { return {k * a.x, k * a.y, k * a.z}; }
double length(SplinePoint a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
bool same(SplinePoint a, SplinePoint b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

} // namespace

// Forward elimination, then back substitution, without pivoting, so the caller's rows must keep
// the pivots nonzero. The rows from interpolate do, since each diagonal exceeds the sum of its
// neighbours. sub[0] and super[n - 1] are not read.
void solveTridiagonal(QVector<double> sub, QVector<double> diag, const QVector<double>& super,
                      QVector<SplinePoint>& rhs)
{
    const int n = diag.size();
    for (int i = 1; i < n; ++i) {
        const double m = sub[i] / diag[i - 1];
        diag[i] -= m * super[i - 1];
        rhs[i] = rhs[i] - m * rhs[i - 1];
    }
    rhs[n - 1] = (1.0 / diag[n - 1]) * rhs[n - 1];
    for (int i = n - 2; i >= 0; --i)
        rhs[i] = (1.0 / diag[i]) * (rhs[i] - super[i] * rhs[i + 1]);
}

bool SplineCurve::interpolate(const QVector<SplinePoint>& input, int sampleCount, EndMode mode,
                              SplinePoint startTangent, SplinePoint endTangent)
{
    samples.clear();
    tangents.clear();
    parameters.clear();
    QVector<SplinePoint> p;
    // A consecutive repeat would give a span of length zero, and h is a divisor below.
    for (const SplinePoint& q : input)
        if (p.isEmpty() || !same(p.last(), q))
            p.append(q);
    const int n = p.size();
    if (n < 2 || sampleCount < 2)
        return false;

    QVector<double> t(n, 0.0);
    for (int k = 1; k < n; ++k)
        t[k] = t[k - 1] + length(p[k] - p[k - 1]);
    const double total = t[n - 1];
    for (double& v : t)
        v /= total;
    QVector<double> h(n - 1);
    QVector<SplinePoint> delta(n - 1);
    for (int k = 0; k < n - 1; ++k) {
        h[k] = t[k + 1] - t[k];
        delta[k] = p[k + 1] - p[k];
    }

    QVector<double> sub(n, 0.0), diag(n, 0.0), super(n, 0.0);
    QVector<SplinePoint> d(n);
    if (mode == FixedTangents) {
        diag[0] = 1;
        d[0] = startTangent;
        diag[n - 1] = 1;
        d[n - 1] = endTangent;
    } else {
        diag[0] = 2;
        super[0] = 1;
        // With two points at 0 and 10, h[0] is 1 and both right-hand sides are 30, so both
        // tangents solve to 10, a straight line.
        d[0] = (3.0 / h[0]) * delta[0];
        sub[n - 1] = 1;
        diag[n - 1] = 2;
        d[n - 1] = (3.0 / h[n - 2]) * delta[n - 2];
    }
    // Row k makes the second derivative agree on both sides of point k.
    for (int k = 1; k < n - 1; ++k) {
        sub[k] = h[k];
        diag[k] = 2 * (h[k - 1] + h[k]);
        super[k] = h[k - 1];
        d[k] = 3.0 * ((h[k] / h[k - 1]) * delta[k - 1] + (h[k - 1] / h[k]) * delta[k]);
    }
    solveTridiagonal(sub, diag, super, d);

    const auto sampleAt = [&](int c, double s) {
        const double hc = h[c];
        const SplinePoint a0 = p[c], a1 = d[c];
        const SplinePoint a2 = (2.0 / hc) * ((3.0 / hc) * delta[c] - 2.0 * d[c] - d[c + 1]);
        const SplinePoint a3 = (6.0 / (hc * hc)) * (d[c] - (2.0 / hc) * delta[c] + d[c + 1]);
        samples.append(a0 + s * a1 + (s * s / 2) * a2 + (s * s * s / 6) * a3);
        tangents.append(a1 + s * a2 + (s * s / 2) * a3);
    };
    const double step = 1.0 / (sampleCount - 1);
    int c = 0;
    // Stops short of 1 so that rounding cannot add a sample; the end is appended exactly below.
    // For five samples u takes 0, 0.25, 0.5 and 0.75, and 1 is past the limit of 0.8.
    for (int k = 0;; ++k) {
        const double u = k * step;
        if (u >= 1.0 - 0.8 * step)
            break;
        while (c < n - 2 && u >= t[c + 1])
            ++c;
        sampleAt(c, u - t[c]);
        parameters.append(u);
    }
    sampleAt(n - 2, h[n - 2]);
    parameters.append(1.0);
    return true;
}

// points is rewritten even when out is null or the fit fails; out keeps what it already held.
void resampleStroke(QVector<QPointF>& points, QVector<QPointF>* out)
{
    QVector<QPointF> kept;
    for (const QPointF& q : points)
        if (kept.isEmpty() || std::abs(q.x() - kept.last().x()) > 1e-12 || std::abs(q.y() - kept.last().y()) > 1e-12)
            kept.append(q);
    points = kept;
    QVector<SplinePoint> p3;
    for (const QPointF& q : kept)
        p3.append({q.x(), q.y(), 0.0});
    SplineCurve curve;
    if (!out || !curve.interpolate(p3, kept.size()))
        return;
    for (const SplinePoint& s : curve.samples)
        out->append(QPointF(s.x, s.y));
}
