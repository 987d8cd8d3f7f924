/*
 * Smooths a touch's points with separate x and y filters, kept in one slot per touch id. Mode 0
 * starts a stroke, mode 1 replaces a raw point by its estimate, and mode 2 derives an end point
 * from the collected history and then empties it. Mode 0 only appends, so a stroke has to be ended
 * before its slot is used again.
 */
#include "StrokeSmoother.h"

#include <QLineF>
#include <algorithm>
#include <cmath>

void StrokeSmoother::update(double& estimate, double& variance, double measured)
{
    // A variance of 1 gives a gain of 1.02 / 1.22, about 0.84; repeated calls settle near 0.27, so
    // the estimate trails the input.
    variance += processNoise;
    const double gain = variance / (variance + measurementNoise);
    estimate += gain * (measured - estimate);
    variance *= 1.0 - gain;
}

int StrokeSmoother::filterPoint(int id, int mode, QPointF& point)
{
    // Ids outside the table leave the point unsmoothed.
    if (id < 0 || id >= slotCount)
        return 0;
    Slot& s = table[id];
    switch (mode) {
    case 0:
        s.xEstimate = point.x();
        s.yEstimate = point.y();
        s.history.append(point);
        return 0;
    case 1:
        update(s.xEstimate, s.xVariance, point.x());
        update(s.yEstimate, s.yVariance, point.y());
        s.lastRaw = point;
        point = QPointF(s.xEstimate, s.yEstimate);
        s.history.append(point);
        return 0;
    case 2: {
        const int result = endPoint(s.history, s.lastRaw, point);
        s.history.clear();
        return result;
    }
    default:
        return 0;
    }
}

int StrokeSmoother::endPoint(const QVector<QPointF>& history, QPointF raw, QPointF& point)
{
    const int n = history.size();
    if (n <= 7)
        return -1;
    const QPointF prev = history[n - 2];
    const QPointF last = history[n - 1];
    const double lag = QLineF(last, raw).length();
    int L = int(lag);
    if (L <= 0)
        return -1;
    L = std::min(L, 20);
    const float px = float(prev.x()), py = float(prev.y()), lx = float(last.x()), ly = float(last.y());
    // Handled apart because the slope below would divide by zero.
    if (px == lx) {
        point = QPointF(last.x(), ly > py ? last.y() + L : last.y() - L);
    } else if (py == ly) {
        point = QPointF(lx > px ? last.x() + L : last.x() - L, last.y());
    } else {
        // From (0,0) to (3,4) with L 10, e is 6 and the end point is (9,12).
        const double b = (last.y() - prev.y()) / (last.x() - prev.x());
        const double e = std::sqrt(float(double(L) * L / (b * b + 1.0)));
        point = lx > px ? QPointF(last.x() + e, last.y() + b * e) : QPointF(last.x() - e, last.y() - b * e);
    }
    return 0;
}
