// The old generation's three-point calibration record and its upload.
#include <gtest/gtest.h>

#include "AffineCal.h"
#include "LoopbackTransport.h"
#include "Quennet.h"

#include <climits>

using emulator::firstline::Generation;
using quennet::ComputeAffineCal;
using quennet::TriangleCalRecord;

namespace {

// The long long arguments carry the products in 64 bits. The division truncates before C is added,
// so K must not be 0: for x = 2, y = 2 below, (2 * 2 + 0 * 2) / 4 + 10 = 11.
int mapX(const TriangleCalRecord& r, long long x, long long y) { return int((r.A * x + r.B * y) / r.K + r.C); }
int mapY(const TriangleCalRecord& r, long long x, long long y) { return int((r.D * x + r.E * y) / r.K + r.F); }

TEST(ComputeAffineCal, WorkedExample)
{
    // Three x, y pairs: (0,0), (2,0) and (0,2), so K = 2 * 2 - 0 * 0 = 4. The targets move one
    // unit for every two sample units, hence A / K = E / K = 2 / 4.
    const int32_t sample[6] = {0, 0, 2, 0, 0, 2};
    const int32_t target[6] = {10, 20, 11, 20, 10, 21};
    TriangleCalRecord r;
    ASSERT_EQ(ComputeAffineCal(sample, target, r), 0);
    EXPECT_EQ((std::array{r.K, r.A, r.B, r.C, r.D, r.E, r.F}), (std::array{4, 2, 0, 10, 0, 2, 20}));
    EXPECT_EQ(mapX(r, 2, 2), 11);
    EXPECT_EQ(mapY(r, 2, 2), 21);
    EXPECT_EQ(r.points[2], 2);
}

TEST(ComputeAffineCal, LargeDeterminantIsScaledAndStillMaps)
{
    // K = 60000 * 60000 overflows 32 bits; the record is scaled to |K| <= 131070.
    const int32_t sample[6] = {0, 0, 60000, 0, 0, 60000};
    const int32_t target[6] = {100, 200, 32000, 200, 100, 32100};
    TriangleCalRecord r;
    ASSERT_EQ(ComputeAffineCal(sample, target, r), 0);
    EXPECT_GE(r.K, 65535);
    EXPECT_LE(r.K, 131070);
    EXPECT_EQ(r.C, 100);
    EXPECT_EQ(r.F, 200);
    // Unscaled, the map gives exactly 32000 here and 200 + 30000 * 31900 / 60000 = 16150 below.
    // The tolerance of 2 allows for coefficients rounded by the scaling.
    EXPECT_NEAR(mapX(r, 60000, 60000), 32000, 2);
    EXPECT_NEAR(mapY(r, 30000, 30000), 16150, 2);
}

TEST(ComputeAffineCal, RefusesWhatCannotBeRecorded)
{
    const int32_t line[6] = {0, 0, 10, 10, 20, 20};
    const int32_t unit[6] = {0, 0, 1, 0, 0, 1};
    const int32_t target[6] = {1, 2, 3, 4, 5, 6};
    // With these samples C = X0 and F = Y0, outside the symmetric 32-bit range.
    const int32_t farX[6] = {INT_MIN, 0, 0, 0, 0, 0};
    // All target x values are 0 here, so only the y half can fail and its own code must come back.
    const int32_t farY[6] = {0, INT_MIN, 0, 0, 0, 0};
    TriangleCalRecord r;
    EXPECT_EQ(ComputeAffineCal(line, target, r), VZ_E_CAL_OVERFLOW_X) << "collinear samples, K = 0";
    EXPECT_EQ(ComputeAffineCal(unit, farX, r), VZ_E_CAL_OVERFLOW_X);
    EXPECT_EQ(ComputeAffineCal(unit, farY, r), VZ_E_CAL_OVERFLOW_Y);
}

TEST(UserTransferCalFour, SendsTheRecordTwiceAndRefusesCollinearSamples)
{
    auto& t = quennet::test::loopbackWith({Generation::Old});
    const int32_t sample[6] = {0, 0, 2, 0, 0, 2};
    const int32_t target[6] = {10, 20, 11, 20, 10, 21};
    ASSERT_EQ(User_TransferCal_Four(sample, target), 0);
    const auto& log = t.frame().log;
    // An empty request, the record twice, then the number of records as one byte.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_TRUE(log[0].data.empty());
    EXPECT_EQ(log[1].data, log[2].data);
    EXPECT_EQ(log[3].data, std::vector<uint8_t>{2});
    ASSERT_EQ(t.frame().triangles.size(), 2u);
    const TriangleCalRecord r = TriangleCalRecord::read(t.frame().triangles[0].data());
    EXPECT_EQ(r.K, 4);
    EXPECT_EQ(r.F, 20);

    // Emptied so that the check below sees only the refused call. The two stored records must
    // survive it, which an opening empty request could have put at risk.
    t.frame().log.clear();
    const int32_t line[6] = {0, 0, 10, 10, 20, 20};
    EXPECT_EQ(User_TransferCal_Four(line, target), VZ_E_CAL_OVERFLOW_X);
    EXPECT_TRUE(t.frame().log.empty()) << "nothing is sent for a record that cannot be formed";
    EXPECT_EQ(t.frame().triangles.size(), 2u);
}

} // namespace
