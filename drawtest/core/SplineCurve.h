// Cubic spline through 3-D points, sampled evenly in chord-length parameter.
// Kept with the smoothing code; the drawing itself does not resample.
#pragma once

#include <QPointF>
#include <QVector>

struct SplinePoint {
    double x = 0, y = 0, z = 0;
};

class SplineCurve {
public:
    enum EndMode { FixedTangents = 1, NaturalEnds = 2 };

    // Fewer than two distinct points or fewer than two samples give no result.
    bool interpolate(const QVector<SplinePoint>& points, int sampleCount, EndMode mode = NaturalEnds,
                     SplinePoint startTangent = {}, SplinePoint endTangent = {});

    QVector<SplinePoint> samples;
    QVector<SplinePoint> tangents;
    QVector<double> parameters;
};

// Solves a tridiagonal system in place (sub, diag, super, rhs); rhs becomes the solution.
void solveTridiagonal(QVector<double> sub, QVector<double> diag, const QVector<double>& super,
                      QVector<SplinePoint>& rhs);

// Drops repeated points (within 1e-12), then appends as many spline samples
// as points remain to out. Needs at least two distinct points.
void resampleStroke(QVector<QPointF>& points, QVector<QPointF>* out);
