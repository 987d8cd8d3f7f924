// Least-squares fit of the perspective map (eight coefficients) from frame
// positions onto display targets, by Householder QR in double precision.
#pragma once

#include <cstdint>

#include "CalibrationSet.h"

namespace korvane {

struct CalPoint {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const CalPoint&) const = default;
};

// Fits a .. h so that every sample maps onto its target; stores them as
// float into matrix (its reserved bytes untouched). false when n < 4 or the
// pairs do not determine the map or a coefficient is not finite as float;
// the matrix is then not written.
bool ComputePerspectiveTransform(const CalPoint* targets, const CalPoint* samples, int n,
                                 CalibrationMatrix& matrix);

// Every coefficient a .. h a finite number: what a screen may send and what
// an imported file must hold.
bool CoefficientsAreFinite(const CalibrationMatrix& matrix);

constexpr double kNewCalRange = 32767;
constexpr double kOldCalRange = 4095;

// Why a calibration cannot work in a frame: the one rule for what the
// screens send and what a .cal file may hold (docs/calibration.md). Display
// units run 0..R in each axis, R = 32767 for the new generation and 4095
// for the old; the frame may report less than 0..R (a new-generation frame
// 0..4095), so the rule judges the span that lands on the display.
enum class CalFault {
    None,
    NotFinite,    // a coefficient is NaN or infinite
    IgnoresTouch, // a, b, d, e, g and h all zero: every touch lands on one point
    Unreachable,  // the frame lands beside the display: touches reach little or none of it
    Folds,        // the denominator nears zero, changes sign or varies tenfold over the frame's span
    ZeroDivider,  // old generation: the divider K is 0
    Squeezes,     // an area below a thousandth or an axis below a hundredth: (almost) a line or a point
    OffScreen,    // a corner of the frame's span lands more than eight display widths beyond the display
};

// A matrix over the frame's corners and the points given (the denominator
// is checked at the points too).
CalFault CheckCalibrationMatrix(const CalibrationMatrix& matrix, const CalPoint* points = nullptr, int n = 0);
// An old-generation record: X = (A x + B y) / K + C, Y = (D x + E y) / K + F.
CalFault CheckTriangleRecord(const TriangleCalRecord& record);

// A fit can pass the solve and still fold the screen: touches on one line,
// a target touched at the wrong corner, one wild touch among many. Sound
// when CheckCalibrationMatrix finds nothing (the denominator also at every
// sample), and every sample lands within a quarter of the closest target
// spacing of its target.
bool CalibrationFitIsSound(const CalibrationMatrix& matrix, const CalPoint* targets, const CalPoint* samples, int n);

// M is m x 8 (row-major), r has m entries; on success r[0..7] holds the
// least-squares solution. M is overwritten with R.
bool SolveLeastSquares(double* M, int m, double* r);

// Factorises the m x 8 matrix A in place into R; Q (m x m) receives the
// orthogonal factor with A_in = Q R.
bool HouseholderQr(double* A, int m, double* Q);

} // namespace korvane
