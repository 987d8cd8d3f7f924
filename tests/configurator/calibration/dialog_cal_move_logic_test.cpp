
/*
 * Checks the stepwise adjustment of a single-matrix calibration set with no frame or window. Each
 * test hands a read status and bytes to Open, which gates what follows: Step yields bytes to send
 * only once Open has returned Ok. Steps then accumulate in one working set, so later expectations
 * build on earlier ones, until Back returns the set as it was opened.
 */
#include <gtest/gtest.h>

#include "DialogCalMoveLogic.h"

using namespace korvane;
using M = DialogCalMoveLogic;

namespace {

// Every field gets a non-zero value, reserved bytes included, so a step or encoding that drops one
// shows in the comparisons.
std::vector<uint8_t> OneMatrixSet()
{
    CalibrationMatrix m;
    m.a = 1.1f; m.b = 0.02f; m.c = 120.5f;
    m.d = -0.01f; m.e = 0.97f; m.f = -33.25f;
    m.g = 1e-6f; m.h = -2e-6f;
    m.reserved = {9, 8, 7, 6};
    return CalibrationSet::Build(m);
}

} // namespace

TEST(DialogCalMoveLogic, OpeningRefusesUnreadableAndMultiMatrixSets)
{
    M cal;
    auto set = OneMatrixSet();
    EXPECT_EQ(cal.Open(-2, set), M::OpenResult::ReadFailed);
    auto two = set;
    bytes::PutU32(two.data() + 4, 2);
    EXPECT_EQ(cal.Open(0, two), M::OpenResult::NotSingle);
    auto badSize = set;
    // The head now claims 4616 bytes while only 44 are present.
    bytes::PutU32(badSize.data(), 4616);
    EXPECT_EQ(cal.Open(0, badSize), M::OpenResult::ReadFailed) << "never send bytes that were not read";
    EXPECT_EQ(cal.Open(0, std::span(set).first(40)), M::OpenResult::ReadFailed);
    EXPECT_TRUE(cal.Step(M::kRight).empty()) << "nothing to change after a refused opening";
    EXPECT_EQ(cal.Open(0, set), M::OpenResult::Ok);
    EXPECT_EQ(cal.Working(), set);
}

// What the frame holds decides what the user is told: nothing to adjust,
// or a store that has to be cleared (or read again) first.
TEST(DialogCalMoveLogic, OpeningTellsBlankAndUnreadableStoresApart)
{
    const std::vector<uint8_t> blank{8, 0, 0, 0, 0, 0, 0, 0}, zeros(8, 0), erased(8, 0xFF);
    const auto set = OneMatrixSet();
    const struct {
        const char* name;
        int status;
        std::vector<uint8_t> bytes;
        M::OpenResult result;
    } cases[] = {
        {"blank store", 0, blank, M::OpenResult::NotCalibrated},
        {"never written, all zero", 0, zeros, M::OpenResult::NotCalibrated},
        {"erased store", 0, erased, M::OpenResult::NotCalibrated},
        {"head the store cannot hold", -214, {}, M::OpenResult::StoreUnreadable},
        {"read cut short", -212, {}, M::OpenResult::StoreUnreadable},
        {"other failed read", -1, set, M::OpenResult::ReadFailed},
        {"one matrix", 0, set, M::OpenResult::Ok},
    };
    // The -1 row carries a valid set, so it passes only if the status outranks the bytes. A fresh
    // object per row keeps an earlier opening from mattering.
    for (const auto& c : cases) {
        M cal;
        EXPECT_EQ(cal.Open(c.status, c.bytes), c.result) << c.name;
        EXPECT_EQ(cal.Step(M::kRight).empty(), c.result != M::OpenResult::Ok) << c.name;
    }
}

TEST(DialogCalMoveLogic, StepsCompoundAndBackRestoresExactly)
{
    M cal;
    const auto set = OneMatrixSet();
    ASSERT_EQ(cal.Open(0, set), M::OpenResult::Ok);
    const CalibrationMatrix m0 = CalibrationMatrix::Decode(set.data() + 8);

    int sends = 0;
    for (int id : {M::kRight, M::kRight, M::kLeft}) {
        const auto out = cal.Step(id);
        ASSERT_EQ(out.size(), 44u);
        ++sends;
    }
    EXPECT_EQ(sends, 3);
    // Two steps right and one left net one fine step, 0.5% of 32767: 120.5 + 163.835 = 284.335.
    EXPECT_NEAR(cal.WorkingMatrix().c, m0.c + 163.835, 1e-4);

    cal.SetFine(false); // takes effect with the next step only
    EXPECT_NEAR(cal.WorkingMatrix().c, m0.c + 163.835, 1e-4);
    cal.Step(M::kDown);
    EXPECT_NEAR(cal.WorkingMatrix().f, m0.f + 1638.35, 1e-3);
    cal.Step(M::kVerticalEnlarge);
    EXPECT_NEAR(cal.WorkingMatrix().e, m0.e * 1.05, 1e-6);
    // Scaling takes the offset along: (-33.25 + 1638.35) * 1.05 = 1685.355.
    EXPECT_NEAR(cal.WorkingMatrix().f, (m0.f + 1638.35) * 1.05, 1e-2);
    cal.Step(M::kHorizontalEnlarge);
    cal.Step(M::kHorizontalShrink);
    const CalibrationMatrix w = cal.WorkingMatrix();
    // Shrinking has to undo the factor itself; 1.1 * 1.05 * 0.95 would give 1.09725 and miss the
    // tolerance.
    EXPECT_NEAR(w.a, m0.a, 1e-6);
    EXPECT_NEAR(w.b, m0.b, 1e-8);
    EXPECT_EQ(w.g, m0.g);
    EXPECT_EQ(w.h, m0.h);
    EXPECT_EQ(w.reserved, m0.reserved);
    EXPECT_EQ(std::vector<uint8_t>(cal.Working().begin(), cal.Working().begin() + 8),
              std::vector<uint8_t>(set.begin(), set.begin() + 8));

    cal.SetFine(true);
    cal.Step(M::kUp);
    cal.Step(M::kVerticalShrink);
    const auto back = cal.Back();
    // Byte equality calls for the opened values; undoing float steps one by one could leave
    // rounding differences.
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), set);
    EXPECT_TRUE(cal.Step(M::kFine).empty()) << "not a step button";
}
