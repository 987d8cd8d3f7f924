// Judging the sensor cells of one frame from the engine's beam states, the
// frame's verdict (PASS, CHECK, FAIL) and the result the test log reads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace panel::engine {

// Beam state words: blocked (the two top bits) or not learned (bit 29).
constexpr bool BeamIsDark(uint32_t state) { return state >= 0xC0000000u || (state & (1u << 29)); }

inline constexpr uint16_t kNoLevel = 0xFFFF;

struct JudgedBeam {
    uint16_t level = kNoLevel;
    uint32_t state = 0;
    bool straight = false;  // its two end cells face each other exactly
};

// Evaluation order of the sides and their bits in the side mask.
enum JudgedSide : int { SideTop, SideBottom, SideLeft, SideRight };
constexpr uint8_t SideMaskBit(int side)
{
    constexpr uint8_t bits[4] = {2, 8, 1, 4};
    return bits[side];
}

struct CellOutcome {
    bool bad = false;
    bool straightDark = false;
    uint16_t average = 0;
    int valid = 0, dark = 0;
};

// One frame's evaluation, cell by cell in the order top, bottom, left, right.
// A run of bad cells goes on across sides.
class FrameJudge {
public:
    FrameJudge(uint16_t errorLedSum, uint16_t errorLedGroup) : sumParam_(errorLedSum), groupParam_(errorLedGroup) {}

    void Begin();
    // Cell at position i of n along its side; ignoreDark switches the dark
    // count off (address 62 or 63 on a role-0 node).
    CellOutcome Cell(int side, int i, int n, std::span<const JudgedBeam> beams, bool ignoreDark, uint8_t group);
    bool Failed() const { return (badCellCount >= sumParam_ && groupFail) || edgeFail || straightFail; }

    uint16_t sumParam() const { return sumParam_; }
    uint16_t groupParam() const { return groupParam_; }

    int cellCount = 0, badCellCount = 0, badRun = 0;
    bool groupFail = false, edgeFail = false, straightFail = false;
    uint8_t sideMask = 0;
    std::vector<uint8_t> badGroups[4];  // by JudgedSide
    uint32_t levelSumX = 0, levelCountX = 0, levelSumY = 0, levelCountY = 0;

private:
    uint16_t sumParam_, groupParam_;
};

// Thresholds of the settings record; 0 takes the model's default (1 for
// model letters K and S, else 2).
uint16_t ErrorLedDefault(uint16_t value, char modelLetter);

enum class TestResult : uint8_t { None = 0, Pass = 1, Check = 2, Fail = 3, Error = 4 };

// FAIL, then CHECK for 2000 ms after the last failing frame, then PASS.
class VerdictHold {
public:
    TestResult Decide(bool failed, uint32_t now);
    bool failShown() const { return failShown_; }

private:
    bool failShown_ = false;
    uint32_t failedAt_ = 0;
};

// The result as the log sees it: a new value is taken at most once per
// 1000 ms, and the log reads the value accepted before the latest one.
class ResultAcceptor {
public:
    void Accept(TestResult r, uint32_t now);
    // A device change: the next accepted value starts afresh. The result of
    // the previous device is dropped too, so it never reaches the new
    // device's log.
    void Clear();
    TestResult testResult() const { return testResult_; }
    TestResult latest() const { return latest_; }

private:
    TestResult testResult_ = TestResult::None, latest_ = TestResult::None;
    uint32_t resultTime_ = 0;
    bool timed_ = false;
};

} // namespace panel::engine
