// What the new-generation calibration screen fits for a frame whose own
// coordinates run 0..span: the screen's targets for the display size,
// touched where a slightly tilted frame reports them, then the real fit.
#pragma once

#include <vector>

#include "DialogCalLogic.h"
#include "perspective_transform.h"

namespace korvane::test {

struct ScreenFit {
    std::vector<CalPoint> targets, samples;
    CalibrationMatrix matrix;
    bool solved = false;
};

// The display covers the part lo..hi (fractions of span) of the frame in
// each axis; 0..1 is a frame a little larger than the display.
inline ScreenFit FitOnScreen(int n, int width, int height, double span, double lo = 0, double hi = 1)
{
    ScreenFit f;
    f.targets = DialogCalLogic(n, 0, 0, width, height).Targets();
    int k = 0;
    for (const CalPoint& t : f.targets) {
        const double u = t.x / 32767.0, v = t.y / 32767.0;
        const double w = 1 + 0.03 * u - 0.02 * v;
        const double fx = (0.97 * u + 0.015 * v + 0.01) / w, fy = (0.01 * u + 0.96 * v + 0.02) / w;
        f.samples.push_back({int32_t(span * (lo + (hi - lo) * fx)) + k % 3 - 1,
                             int32_t(span * (lo + (hi - lo) * fy)) - k % 2});
        ++k;
    }
    f.solved = ComputePerspectiveTransform(f.targets.data(), f.samples.data(), int(f.targets.size()), f.matrix);
    return f;
}

} // namespace korvane::test
