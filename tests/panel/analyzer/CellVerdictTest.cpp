/*
 * Feeds hand-made cells, verdicts and timestamps to the cell judging classes, with no engine, scan
 * pattern or device behind them. JudgeSides turns lists of bad positions into beams and passes
 * them cell by cell to a FrameJudge, whose counts and final verdict the table test compares. The
 * remaining tests check the rules for a single cell, then the two time-dependent steps after a
 * frame verdict: holding a warning after a failure and accepting results at intervals. Both depend
 * on the order of calls, since each call is judged against the state left by earlier ones.
 */
#include <gtest/gtest.h>

#include "CellVerdict.h"

#include <algorithm>

using namespace panel::engine;

namespace {

constexpr uint32_t kGood = 0x00000011, kBlocked = 0xC0000000, kUnlearned = 1u << 29;

// A side of n cells; `bad` lists the positions whose beams are all dark.
struct SideSpec {
    int side;
    int n;
    std::vector<int> bad;
    std::vector<int> straight = {};  // positions with one straight dark beam among good beams
};

// Cells reach the judge in list order, side after side, because runs of bad cells depend on that
// order.
FrameJudge JudgeSides(uint16_t sum, uint16_t group, const std::vector<SideSpec>& sides)
{
    FrameJudge j(sum, group);
    j.Begin();
    for (const SideSpec& s : sides) {
        for (int i = 0; i < s.n; ++i) {
            const bool bad = std::find(s.bad.begin(), s.bad.end(), i) != s.bad.end();
            const bool straight = std::find(s.straight.begin(), s.straight.end(), i) != s.straight.end();
            // A bad cell keeps the high levels 200 and 190, so only the state words make its beams
            // dark, one by each dark pattern.
            std::vector<JudgedBeam> beams = {{200, bad ? kBlocked : kGood, false}, {190, bad ? kUnlearned : kGood, false}};
            if (straight)
                beams.push_back({30, kBlocked, true});
            // Eight neighbouring positions share a group number, so position 20 is in group 2.
            j.Cell(s.side, i, s.n, beams, false, uint8_t(i / 8));
        }
    }
    return j;
}

} // namespace

TEST(CellVerdict, FrameVerdicts)
{
    struct Case {
        const char* name;
        uint16_t sum, group;
        std::vector<SideSpec> sides;
        bool fail;
        int bad;
    };
    // Positions 12 and 20 give two bad cells against a sum of 2 and still pass, while 12 and 13
    // fail because their run reaches the group threshold of 2.
    const Case cases[] = {
        {"healthy", 2, 2, {{SideTop, 40, {}}, {SideBottom, 40, {}}}, false, 0},
        {"one bad cell with thresholds 1, 1", 1, 1, {{SideTop, 40, {20}}}, true, 1},
        {"two separate bad cells with 2, 2", 2, 2, {{SideTop, 40, {12, 20}}}, false, 2},
        {"two adjacent bad cells with 2, 2", 2, 2, {{SideTop, 40, {12, 13}}}, true, 2},
        {"a bad cell near the end fails alone", 2, 2, {{SideTop, 40, {36}}}, true, 1},
        {"a bad cell near the start fails alone", 2, 2, {{SideLeft, 40, {4}}}, true, 1},
        {"cell 5 is not near the start", 2, 2, {{SideLeft, 40, {5}}}, false, 1},
        {"a straight dark beam near an end", 2, 2, {{SideTop, 40, {}, {2}}}, true, 1},
        {"a straight dark beam in the middle is not", 2, 2, {{SideTop, 40, {}, {20}}}, false, 0},
        {"a run goes on from top to bottom", 2, 2, {{SideTop, 20, {19}}, {SideBottom, 20, {0}}}, true, 2},
    };
    for (const Case& c : cases) {
        const FrameJudge j = JudgeSides(c.sum, c.group, c.sides);
        EXPECT_EQ(j.Failed(), c.fail) << c.name;
        EXPECT_EQ(j.badCellCount, c.bad) << c.name;
    }
}

TEST(CellVerdict, CellRules)
{
    FrameJudge j(1, 1);
    j.Begin();
    // Every beam without level: 0 dark = 0 valid, bad, average 0.
    const JudgedBeam none[] = {{kNoLevel, kGood, false}, {kNoLevel, kGood, false}};
    CellOutcome o = j.Cell(SideRight, 10, 40, none, false, 3);
    EXPECT_TRUE(o.bad);
    EXPECT_EQ(o.average, 0);
    EXPECT_EQ(j.sideMask, SideMaskBit(SideRight));
    EXPECT_EQ(j.badGroups[SideRight], std::vector<uint8_t>{3});
    // Ignored dark count: dark beams do not make the cell bad.
    const JudgedBeam dark[] = {{100, kBlocked, false}, {50, kBlocked, false}};
    o = j.Cell(SideRight, 11, 40, dark, true, 3);
    EXPECT_FALSE(o.bad);
    EXPECT_EQ(o.average, 75);
    EXPECT_EQ(j.badRun, 0);
    // The right side feeds the Y totals: 100 + 50 = 150 over two beams. The earlier cell without
    // levels added nothing.
    EXPECT_EQ(j.levelSumY, 150u);
    EXPECT_EQ(j.levelCountY, 2u);
    EXPECT_EQ(j.levelCountX, 0u);
    // A setting of 0 is replaced by a default chosen from the letter; a nonzero one such as 7 is
    // kept.
    EXPECT_EQ(ErrorLedDefault(0, 'K'), 1);
    EXPECT_EQ(ErrorLedDefault(0, 's'), 1);
    EXPECT_EQ(ErrorLedDefault(0, 'W'), 2);
    EXPECT_EQ(ErrorLedDefault(7, 'K'), 7);
}

TEST(CellVerdict, CheckHoldsTwoSecondsAfterAFail)
{
    VerdictHold hold;
    // Pairs of time and failure. After the failure at 100, 2099 is 1999 ms later and still Check,
    // while 2100 is exactly 2000 ms later and passes.
    const std::pair<uint32_t, bool> frames[] = {{0, false}, {100, true}, {200, false}, {2099, false}, {2100, false}, {2200, true}, {5000, false}};
    const TestResult expected[] = {TestResult::Pass, TestResult::Fail, TestResult::Check, TestResult::Check,
                                   TestResult::Pass, TestResult::Fail, TestResult::Pass};
    for (size_t i = 0; i < std::size(frames); ++i)
        EXPECT_EQ(hold.Decide(frames[i].second, frames[i].first), expected[i]) << frames[i].first;
}

TEST(CellVerdict, TheLogReadsTheResultAcceptedBeforeTheLatest)
{
    ResultAcceptor r;
    r.Accept(TestResult::Fail, 100);   // first: latest
    EXPECT_EQ(r.testResult(), TestResult::None);
    r.Accept(TestResult::Pass, 900);   // within 1000 ms: nothing
    EXPECT_EQ(r.latest(), TestResult::Fail);
    // Exactly 1000 ms after the accepted result at 100 is enough; the ignored call at 900 did not
    // restart the wait.
    r.Accept(TestResult::Pass, 1100);
    EXPECT_EQ(r.testResult(), TestResult::Fail);
    EXPECT_EQ(r.latest(), TestResult::Pass);
    r.Accept(TestResult::Check, 2100);
    EXPECT_EQ(r.testResult(), TestResult::Pass);
    // A device change drops the old device's result.
    r.Clear();
    EXPECT_EQ(r.testResult(), TestResult::None);
    // Only 100 ms after the last accepted result, yet taken: Clear also ends the wait.
    r.Accept(TestResult::Error, 2200);
    EXPECT_EQ(r.testResult(), TestResult::None);
    EXPECT_EQ(r.latest(), TestResult::Error);
}
