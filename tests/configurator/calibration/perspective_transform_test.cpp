
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <utility>

#include "perspective_transform.h"
#include "screen_fit.h"

using namespace korvane;

namespace {

// The 8 x 8 system of four point pairs solved directly by Gaussian
// elimination with partial pivoting: an independent reference.
std::array<double, 8> SolveDirect(const CalPoint* t, const CalPoint* s)
{
    double a[8][9] = {};
    for (int k = 0; k < 4; ++k) {
        const double x = s[k].x, y = s[k].y, X = t[k].x, Y = t[k].y;
        double r0[9] = {x, y, 1, 0, 0, 0, -x * X, -y * X, X};
        double r1[9] = {0, 0, 0, x, y, 1, -x * Y, -y * Y, Y};
        std::copy(r0, r0 + 9, a[2 * k]);
        std::copy(r1, r1 + 9, a[2 * k + 1]);
    }
    for (int c = 0; c < 8; ++c) {
        int p = c;
        for (int r = c + 1; r < 8; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c]))
                p = r;
        std::swap(a[c], a[p]);
        for (int r = c + 1; r < 8; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int j = c; j < 9; ++j)
                a[r][j] -= f * a[c][j];
        }
    }
    std::array<double, 8> x{};
    for (int i = 7; i >= 0; --i) {
        double sum = a[i][8];
        for (int j = i + 1; j < 8; ++j)
            sum -= a[i][j] * x[j];
        x[i] = sum / a[i][i];
    }
    return x;
}

std::array<double, 8> Coefficients(const CalibrationMatrix& m)
{
    return {m.a, m.b, m.c, m.d, m.e, m.f, m.g, m.h};
}

} // namespace

TEST(PerspectiveTransform, AgreesWithDirectSolutionOnRandomPointSets)
{
    std::mt19937 rng(20261214);
    std::uniform_real_distribution<double> jitter(-2500, 2500), coef(-1e-5, 1e-5), skew(-0.1, 0.1);
    for (int round = 0; round < 200; ++round) {
        // A frame-to-display map with moderate perspective, applied to four
        // samples near the corners of the frame: well-conditioned sets.
        const double a = 0.8 + skew(rng), b = skew(rng), c = 1000 + 20 * jitter(rng);
        const double d = skew(rng), e = 0.8 + skew(rng), f = 1000 + 20 * jitter(rng);
        const double g = coef(rng), h = coef(rng);
        CalPoint s[4], t[4];
        const int corners[4][2] = {{3000, 3000}, {3000, 29000}, {29000, 3000}, {29000, 29000}};
        for (int k = 0; k < 4; ++k) {
            s[k] = {int32_t(corners[k][0] + jitter(rng)), int32_t(corners[k][1] + jitter(rng))};
            const double w = g * s[k].x + h * s[k].y + 1;
            t[k] = {int32_t(std::lround((a * s[k].x + b * s[k].y + c) / w)),
                    int32_t(std::lround((d * s[k].x + e * s[k].y + f) / w))};
        }
        CalibrationMatrix m;
        ASSERT_TRUE(ComputePerspectiveTransform(t, s, 4, m)) << "round " << round;
        const auto got = Coefficients(m);
        const auto want = SolveDirect(t, s);
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(got[i], want[i], 1e-4 * std::fabs(want[i])) << "round " << round << " coefficient " << i;
    }
}

TEST(PerspectiveTransform, SimpleMapsAndDegenerateSets)
{
    const CalPoint grid[4] = {{1000, 1000}, {1000, 30000}, {30000, 1000}, {30000, 30000}};
    CalPoint shifted[4];
    for (int k = 0; k < 4; ++k)
        shifted[k] = {grid[k].x + 100, grid[k].y - 50};
    CalibrationMatrix m;
    m.reserved = {1, 2, 3, 4};
    ASSERT_TRUE(ComputePerspectiveTransform(grid, grid, 4, m));
    EXPECT_NEAR(m.a, 1, 1e-6);
    EXPECT_NEAR(m.e, 1, 1e-6);
    for (float v : {m.b, m.c, m.d, m.f, m.g, m.h})
        EXPECT_NEAR(v, 0, 1e-3);
    EXPECT_EQ(m.reserved, (std::array<uint8_t, 4>{1, 2, 3, 4})) << "reserved bytes are the caller's";

    ASSERT_TRUE(ComputePerspectiveTransform(shifted, grid, 4, m));
    EXPECT_NEAR(m.a, 1, 1e-6);
    EXPECT_NEAR(m.e, 1, 1e-6);
    EXPECT_NEAR(m.c, 100, 1e-2);
    EXPECT_NEAR(m.f, -50, 1e-2);
    EXPECT_NEAR(m.g, 0, 1e-9);
    EXPECT_NEAR(m.h, 0, 1e-9);

    // The largest products stay exact.
    const CalPoint corner[4] = {{0, 0}, {0, 32767}, {32767, 0}, {32767, 32767}};
    ASSERT_TRUE(ComputePerspectiveTransform(corner, corner, 4, m));
    EXPECT_NEAR(m.a, 1, 1e-6);

    CalibrationMatrix untouched;
    untouched.a = 7;
    EXPECT_FALSE(ComputePerspectiveTransform(grid, grid, 3, untouched));
    const CalPoint line[4] = {{100, 100}, {200, 200}, {300, 300}, {400, 400}};
    EXPECT_FALSE(ComputePerspectiveTransform(grid, line, 4, untouched));
    // Collinear at display scale: rounding leaves a remainder far above 1.
    const CalPoint wideLine[4] = {{1706, 3033}, {6826, 12135}, {11946, 21237}, {17066, 30339}};
    EXPECT_FALSE(ComputePerspectiveTransform(grid, wideLine, 4, untouched));
    const CalPoint same[4] = {{500, 500}, {500, 500}, {500, 500}, {500, 500}};
    EXPECT_FALSE(ComputePerspectiveTransform(grid, same, 4, untouched));
    EXPECT_EQ(untouched.a, 7);
}

TEST(PerspectiveTransform, OverdeterminedSystemsGiveTheLeastSquaresFit)
{
    // At the least-squares solution the residual is orthogonal to every
    // column: M^T (M x - r) = 0.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int m : {9, 18, 50}) {
        std::vector<double> M(size_t(m) * 8), r(static_cast<size_t>(m));
        for (auto& v : M)
            v = u(rng);
        for (auto& v : r)
            v = u(rng);
        auto work = M;
        auto x = r;
        ASSERT_TRUE(SolveLeastSquares(work.data(), m, x.data()));
        for (int j = 0; j < 8; ++j) {
            double g = 0;
            for (int i = 0; i < m; ++i) {
                double res = -r[size_t(i)];
                for (int k = 0; k < 8; ++k)
                    res += M[size_t(i) * 8 + k] * x[size_t(k)];
                g += M[size_t(i) * 8 + j] * res;
            }
            EXPECT_NEAR(g, 0, 1e-10) << "m " << m << " column " << j;
        }
    }

    // Nine pairs on a 3 x 3 grid with one sample moved: the fit spreads the
    // error, so no target is hit exactly and the moved one is missed most.
    CalPoint t[9], s[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            t[i * 3 + j] = {2000 + 14000 * i, 2000 + 14000 * j};
            s[i * 3 + j] = t[i * 3 + j];
        }
    s[4].x += 40;
    CalibrationMatrix fit;
    ASSERT_TRUE(ComputePerspectiveTransform(t, s, 9, fit));
    double worst = 0, atMoved = 0;
    for (int k = 0; k < 9; ++k) {
        double X, Y;
        fit.Map(s[k].x, s[k].y, X, Y);
        const double err = std::hypot(X - t[k].x, Y - t[k].y);
        worst = std::max(worst, err);
        if (k == 4)
            atMoved = err;
        EXPECT_GT(err, 0.01) << k;
    }
    EXPECT_EQ(worst, atMoved);
    EXPECT_LT(atMoved, 40);
}

TEST(HouseholderQr, FactorsReproduceTheMatrix)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-100, 100);
    for (int m : {8, 12}) {
        std::vector<double> A(size_t(m) * 8), R, Q(size_t(m) * size_t(m));
        for (auto& v : A)
            v = u(rng);
        R = A;
        ASSERT_TRUE(HouseholderQr(R.data(), m, Q.data()));
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < 8; ++j) {
                double sum = 0;
                for (int k = 0; k < 8; ++k)
                    sum += Q[size_t(i) * m + k] * R[size_t(k) * 8 + j];
                EXPECT_NEAR(sum, A[size_t(i) * 8 + j], 1e-9);
                if (i > j && i < 8) {
                    EXPECT_EQ(R[size_t(i) * 8 + j], 0);
                }
            }
    }
    std::vector<double> few(7 * 8, 1.0), q(49);
    EXPECT_FALSE(HouseholderQr(few.data(), 7, q.data()));
}

// Fits that pass the solve but fold, collapse or miss part of the screen are
// refused; good fits of every target count pass.
TEST(PerspectiveTransform, FitsThatFoldTheScreenAreRefused)
{
    // Targets on a c x r grid as the calibration screen places them; samples
    // where a slightly tilted frame reports them, with a little jitter.
    auto grid = [](int c, int r) {
        std::vector<CalPoint> t;
        for (int i = 0; i < c; ++i)
            for (int j = 0; j < r; ++j)
                t.push_back({2048 + 28671 * i / (c - 1), 2048 + 28671 * j / (r - 1)});
        return t;
    };
    auto touched = [](const std::vector<CalPoint>& t) {
        std::vector<CalPoint> s;
        int k = 0;
        for (const CalPoint& p : t) {
            const double w = 1 + 2e-6 * p.x - 1e-6 * p.y;
            s.push_back({int32_t((0.95 * p.x + 0.02 * p.y + 600) / w) + (k % 3) * 7,
                         int32_t((0.01 * p.x + 0.97 * p.y - 300) / w) - (k % 2) * 9});
            ++k;
        }
        return s;
    };
    struct Case {
        const char* name;
        int columns, rows;
        std::function<void(std::vector<CalPoint>&)> spoil;
        bool sound;
    };
    const Case cases[] = {
        {"good 4", 2, 2, [](auto&) {}, true},
        {"good 9", 3, 3, [](auto&) {}, true},
        {"good 25", 5, 5, [](auto&) {}, true},
        // Targets sorted by x then y: 0 top left, 1 bottom left, 2 top right, 3 bottom right.
        {"three touches on one line", 2, 2, [](auto& s) { s[3] = {(s[1].x + s[2].x) / 2, (s[1].y + s[2].y) / 2}; },
         false},
        {"top corners swapped", 2, 2, [](auto& s) { std::swap(s[0], s[2]); }, false},
        {"one target touched at the opposite corner", 2, 2, [](auto& s) { s[3] = s[0]; }, false},
        {"diagonal corners swapped among nine", 3, 3, [](auto& s) { std::swap(s[0], s[8]); }, false},
        {"one wild touch among nine", 3, 3, [](auto& s) { s[4] = {s[4].x + 9000, s[4].y - 7000}; }, false},
        {"one wild touch among 25", 5, 5, [](auto& s) { s[12] = {s[12].x - 6000, s[12].y + 5000}; }, false},
        // A frame reporting every touch within one small spot: the fit would
        // stretch the frame's corners far off the screen.
        {"touches bunched into a fiftieth of the frame", 3, 3,
         [](auto& s) {
             for (int k = 0; k < 9; ++k)
                 s[size_t(k)] = {16000 + 300 * (k / 3 - 1), 16000 + 300 * (k % 3 - 1)};
         },
         false},
        {"touches over half of the frame", 3, 3,
         [](auto& s) {
             for (CalPoint& p : s)
                 p = {8000 + p.x / 2, 8000 + p.y / 2};
         },
         true},
    };
    for (const Case& c : cases) {
        const std::vector<CalPoint> t = grid(c.columns, c.rows);
        std::vector<CalPoint> s = touched(t);
        c.spoil(s);
        CalibrationMatrix m;
        const bool solved = ComputePerspectiveTransform(t.data(), s.data(), int(t.size()), m);
        EXPECT_EQ(solved && CalibrationFitIsSound(m, t.data(), s.data(), int(t.size())), c.sound) << c.name;
    }

    // The screen's own fits are sound whatever range the frame reports and
    // however much of it the display covers: a frame reporting 0..4095 maps
    // its corner (32767, 32767) eight displays away, which it never reports.
    const struct {
        const char* what;
        double span, lo, hi;
    } frames[] = {
        {"frame 0..32767", 32767, 0, 1},
        {"frame 0..4095", 4095, 0, 1},
        {"display on a fifth of a 0..32767 frame", 32767, 0.4, 0.6},
        {"display on a fifth of a 0..4095 frame", 4095, 0.4, 0.6},
    };
    for (const auto& frame : frames)
        for (int n : {4, 9, 25})
            for (auto [width, height] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
                SCOPED_TRACE(std::string(frame.what) + ", " + std::to_string(n) + " targets, " +
                             std::to_string(width) + " x " + std::to_string(height));
                const test::ScreenFit f = test::FitOnScreen(n, width, height, frame.span, frame.lo, frame.hi);
                ASSERT_TRUE(f.solved);
                EXPECT_TRUE(CalibrationFitIsSound(f.matrix, f.targets.data(), f.samples.data(), n));
            }
}
