// The one read-back step and the one list of results after which nothing
// reached the frame: a write that sent nothing is never read back, nor put
// back, nor said as one the frame may hold.
#include <gtest/gtest.h>

#include "DeviceStatus.h"
#include "FakeFrame.h"
#include "ReadBack.h"

using namespace korvane;

namespace {

struct StepCase {
    const char* name;
    int write, read;
    bool same;
    WriteBack expected;
    int reads; // read-backs asked
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

const StepCase kSteps[] = {
    {"Written", 0, 0, true, {0, FrameHolds::Sent, false, 0}, 0},
    {"Busy", 258, 0, true, {258, FrameHolds::Before, false, 258}, 0},
    {"Cancelled", 259, 0, true, {259, FrameHolds::Before, false, 259}, 0},
    {"NoLock", -99, 0, true, {-99, FrameHolds::Before, false, -99}, 0},
    {"GoneBefore", -1, 0, true, {-1, FrameHolds::Before, false, -1}, 0},
    {"LostTaken", -2, 0, true, {0, FrameHolds::Sent, true, -2}, 1},
    {"LostNotTaken", -212, 0, false, {-212, FrameHolds::Before, true, -212}, 1},
    {"LostUnread", -2, -1, true, {-2, FrameHolds::Unknown, false, -2}, 1},
};

class ReadBackStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(ReadBackStep, JudgesWhatTheFrameHolds)
{
    const StepCase& c = GetParam();
    int reads = 0;
    const WriteBack w = WriteReadBack([&] { return c.write; }, [&] { return ++reads, c.read; }, [&] { return c.same; });
    EXPECT_EQ(w.status, c.expected.status);
    EXPECT_EQ(w.holds, c.expected.holds);
    EXPECT_EQ(w.readBack, c.expected.readBack);
    EXPECT_EQ(w.answer, c.expected.answer);
    EXPECT_EQ(reads, c.reads);
}

INSTANTIATE_TEST_SUITE_P(Results, ReadBackStep, ::testing::ValuesIn(kSteps),
                         [](const auto& info) { return std::string(info.param.name); });

// The touch switch's write fails and the frame is gone from then on: a
// write that sent nothing has nothing to put back, so the job says that
// the switch failed, not that a change may be held.
struct GoneAtWrite : test::FakeFrame {
    int writeStatus = 0;
    int SetControlParam(const ControlParamBlock& b) override
    {
        if (writeStatus == 0)
            return FakeFrame::SetControlParam(b);
        ++writes;
        present = false; // what went before the failed write found the frame
        return writeStatus;
    }
};

class SwitchWriteSentNothing : public ::testing::TestWithParam<int> {};

TEST_P(SwitchWriteSentNothing, NothingIsPutBack)
{
    GoneAtWrite frame;
    frame.control.setTouchOff(1);
    frame.writeStatus = GetParam();
    uint8_t flag = 0;
    const KorvaneOutcome o = SwitchTouch(frame, 0, flag);
    EXPECT_FALSE(o.ok());
    EXPECT_EQ(int(o.result), GetParam());
    EXPECT_TRUE(o.restored) << "said as a change the frame may hold";
    EXPECT_EQ(frame.writes, 1) << "a put-back was tried";
}

INSTANTIATE_TEST_SUITE_P(Statuses, SwitchWriteSentNothing, ::testing::Values(258, 259, -99, -1),
                         [](const auto& info) { return "Status" + std::to_string(info.param < 0 ? -info.param : info.param) + (info.param < 0 ? "Negative" : ""); });

} // namespace

namespace {

// A job stopped (the user's Cancel) after its write went through: the job
// ends at its next command, and the write's put-back still waits for the
// frame's lock rather than giving up with the stop.
TEST(WriteStepStopped, ThePutBackRunsWhole)
{
    std::atomic<bool> stop{false};
    const platform::hid::LockWaitGiveUp waits(stop);
    bool putBackGivenUp = true;
    KorvaneSteps steps;
    AddWrite(steps, 1, [] { return 0; }, [&] {
        const std::atomic<bool>* flag = platform::hid::LockWaitGiveUp::current();
        putBackGivenUp = flag && flag->load();
        return 0;
    });
    steps.Add(2, [&] {
        stop = true;
        return kFrameWaitCancelledStatus; // its lock wait given up
    });
    const KorvaneOutcome o = steps.Execute();
    EXPECT_EQ(int(o.result), kFrameWaitCancelledStatus);
    EXPECT_FALSE(putBackGivenUp);
    EXPECT_TRUE(platform::hid::LockWaitGiveUp::current() == &stop) << "the job's own stop is back after the put-back";
}

} // namespace
