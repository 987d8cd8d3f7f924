// Per-touch Kalman smoothing of stroke points, with an extrapolated end point.
#pragma once

#include <QPointF>
#include <QVector>

class StrokeSmoother {
public:
    static constexpr int slotCount = 128;
    static constexpr double processNoise = 0.02;     // Q
    static constexpr double measurementNoise = 0.2;  // R

    // mode 0 reset at point, 1 filter point in place, 2 end (point may become the end point).
    // Returns 0, or -1 when mode 2 produced no end point.
    int filterPoint(int id, int mode, QPointF& point);

    struct Slot {
        double xEstimate = 0.0, yEstimate = 0.0;
        double xVariance = 1.0, yVariance = 1.0;
        QVector<QPointF> history;
        QPointF lastRaw;
    };
    const Slot& slot(int id) const { return table[id]; }

    // End point L = min(trunc(|last - raw|), 20) beyond last, along prev -> last.
    static int endPoint(const QVector<QPointF>& history, QPointF raw, QPointF& point);

private:
    static void update(double& estimate, double& variance, double measured);
    Slot table[slotCount];
};
