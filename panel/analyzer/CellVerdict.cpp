/*
 * Judges a frame cell by cell and steadies the verdict over time. Begin has to run before the
 * first Cell call of a frame; the Cell calls then add to the counts and flags that Failed
 * combines. VerdictHold and ResultAcceptor keep their own times, in milliseconds, from one frame
 * to the next.
 */
#include "CellVerdict.h"

#include <algorithm>

namespace panel::engine {

void FrameJudge::Begin()
{
    cellCount = badCellCount = badRun = 0;
    groupFail = edgeFail = straightFail = false;
    sideMask = 0;
    for (auto& g : badGroups)
        g.clear();
    levelSumX = levelCountX = levelSumY = levelCountY = 0;
}

CellOutcome FrameJudge::Cell(int side, int i, int n, std::span<const JudgedBeam> beams, bool ignoreDark, uint8_t group)
{
    ++cellCount;
    const bool alongX = side == SideTop || side == SideBottom;
    const bool nearEnd = i < 5 || i >= n - 5;
    CellOutcome out;
    uint32_t sum = 0;
    for (const JudgedBeam& b : beams) {
        if (b.level == kNoLevel)
            continue;
        sum += b.level;
        (alongX ? levelSumX : levelSumY) += b.level;
        ++(alongX ? levelCountX : levelCountY);
        ++out.valid;
        if (BeamIsDark(b.state)) {
            if (!ignoreDark)
                ++out.dark;
            if (b.straight && nearEnd)
                out.straightDark = true;
        }
    }
    out.average = uint16_t(out.valid ? sum / uint32_t(out.valid) : sum);
    // A cell without one valid level is bad too, as 0 equals 0. This holds even with ignoreDark,
    // which otherwise keeps dark at 0 and so below valid.
    out.bad = out.straightDark || out.dark == out.valid;
    if (!out.bad) {
        badRun = 0;
        return out;
    }
    ++badRun;
    if (badRun >= groupParam_)
        groupFail = true;
    if (nearEnd)
        edgeFail = true;
    if (out.straightDark)
        straightFail = true;
    sideMask |= SideMaskBit(side);
    auto& groups = badGroups[side];
    if (std::find(groups.begin(), groups.end(), group) == groups.end())
        groups.push_back(group);
    ++badCellCount;
    return out;
}

uint16_t ErrorLedDefault(uint16_t value, char letter)
{
    if (value)
        return value;
    return (letter == 'K' || letter == 'S' || letter == 'k' || letter == 's') ? 1 : 2;
}

TestResult VerdictHold::Decide(bool failed, uint32_t now)
{
    if (failed) {
        failShown_ = true;
        failedAt_ = now;
        return TestResult::Fail;
    }
    // The unsigned difference stays right when the counter wraps: failed at 0xFFFFFF00, now 0x100,
    // gives 512.
    if (failShown_ && now - failedAt_ < 2000)
        return TestResult::Check;
    failShown_ = false;
    return TestResult::Pass;
}

void ResultAcceptor::Accept(TestResult r, uint32_t now)
{
    if (!timed_) {
        timed_ = true;
        resultTime_ = now;
        latest_ = r;
        return;
    }
    if (now - resultTime_ < 1000)
        return;
    // Pass at 0, Fail at 500, Fail at 1000: the second is ignored, the third moves Pass into
    // testResult_ and Fail into latest_.
    resultTime_ = now;
    testResult_ = latest_;
    latest_ = r;
}

void ResultAcceptor::Clear()
{
    timed_ = false;
    testResult_ = latest_ = TestResult::None;
}

} // namespace panel::engine
