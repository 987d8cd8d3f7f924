#include "platform/job/StepList.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace {

bool Zero(int r) { return r == 0; }
using Steps = platform::job::StepList<int, Zero>;
using Outcome = platform::job::Outcome<int>;

// An outcome comes from Execute() or names the job that never ran: an empty
// one that reads as a success cannot be declared and filled in later.
static_assert(!std::is_default_constructible_v<Outcome>);
static_assert(!std::is_constructible_v<Outcome, int>);

// Each row: the results the steps give, which step fails first, what ran
// and what was put back; `own`: each step's put-back also runs when that
// step fails itself.
struct Row {
    std::vector<int> results;
    int failed;
    std::string ran, undone;
    bool own = false;
};

TEST(StepList, TheFirstFailedStepDecidesAndWhatRanBeforeIsPutBackNewestFirst)
{
    const Row rows[] = {
        {{0, 0, 0}, -1, "abc", ""},
        {{0, 5, 0}, 1, "ab", "a"},
        {{0, 0, 7}, 2, "abc", "ba"},
        {{3, 0, 0}, 0, "a", ""},
        {{0, 5, 9}, 1, "ab", "a"}, // a later failure never replaces the first
        {{0, 0, 0}, -1, "abc", "", true},
        {{0, 5, 0}, 1, "ab", "ba", true},
        {{3, 0, 0}, 0, "a", "a", true},
    };
    for (const Row& row : rows) {
        std::string ran, undone;
        Steps steps;
        for (size_t i = 0; i < row.results.size(); ++i) {
            const char c = char('a' + i);
            steps.Add(uint32_t(100 + i), [&, c, r = row.results[i]] { ran += c; return r; });
            const auto undo = [&, c] { undone += c; return 0; };
            if (row.own)
                steps.UndoAlsoIfItFails(undo);
            else
                steps.Undo(undo);
        }
        const auto outcome = steps.Execute();
        EXPECT_EQ(outcome.ok(), row.failed < 0);
        EXPECT_EQ(outcome.step, row.failed);
        EXPECT_EQ(outcome.result, row.failed < 0 ? 0 : row.results[size_t(row.failed)]);
        EXPECT_EQ(outcome.name, row.failed < 0 ? 0u : uint32_t(100 + row.failed));
        EXPECT_EQ(ran, row.ran);
        EXPECT_EQ(undone, row.undone);
        EXPECT_TRUE(outcome.restored);
    }
}

TEST(StepList, AFailedPutBackIsSaidWithItsResultAndTheOthersStillRun)
{
    std::string undone;
    Steps steps;
    steps.Add(1, [] { return 0; }).Undo([&] { undone += 'a'; return 0; });
    steps.Add(2, [] { return 0; }).Undo([&] { undone += 'b'; return 18; });
    steps.Add(3, [] { return 4; });
    const auto outcome = steps.Execute();
    EXPECT_EQ(outcome.result, 4);
    EXPECT_FALSE(outcome.restored);
    EXPECT_EQ(outcome.restoreResult, 18);
    EXPECT_EQ(undone, "ba");
}

TEST(StepList, AJobThatNeverRanIsAFailureOfTheStepItNames)
{
    const Outcome outcome = Outcome::NotRun(3, 213);
    EXPECT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.step, 0);
    EXPECT_EQ(outcome.result, 3);
    EXPECT_EQ(outcome.name, 213u);
    EXPECT_TRUE(outcome.restored);
}

} // namespace
