// Clearing or loading the bars, stopped (the user's Cancel) while a later
// bar waits for the frame's lock: the job ends there, and the bars it wrote
// still go back, so the frame is as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "HotKeyDevice.h"
#include "emu_frame.h"
#include "platform/hid/HidBackend.h"
#include "../../support/TestApp.h"

using namespace korvane;
using emulator::firstline::FrameState;

namespace {

class BarsStoppedMidWay : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { tf_test::TestApp("Korvane"); }
};

TEST_P(BarsStoppedMidWay, TheBarsWrittenGoBack)
{
    test::EmuFrame frame(GetParam());
    frame.State([](FrameState& s) {
        for (auto& b : s.hotKeyBars)
            b.fill(7);
    });
    const auto bars = [&] { return frame.State([](FrameState& s) { return s.hotKeyBars; }); };
    const auto before = bars();
    // The stop comes while the second bar is written: the third bar's wait
    // for the lock is given up.
    std::atomic<bool> stop{false};
    int writes = 0;
    frame.State([&](FrameState& s) {
        s.intercept = [&](uint8_t command, std::span<const uint8_t>) -> std::optional<emulator::firstline::Answer> {
            if (command == 52 && ++writes == 2)
                stop = true;
            return std::nullopt;
        };
    });
    int read = -1, sent = -1, failed = -1;
    bool restored = false, mayHold = true;
    std::thread job([&] {
        const platform::hid::LockWaitGiveUp waits(stop);
        HckImage held{};
        if ((read = ReadAllBars(held, failed)) != 0)
            return;
        const HckImage cleared{};
        sent = SendAllBars(cleared, failed, &held, &restored, &mayHold);
    });
    job.join();
    frame.State([](FrameState& s) { s.intercept = nullptr; });
    ASSERT_EQ(read, 0);
    EXPECT_EQ(sent, 259) << "the third bar's wait is given up";
    EXPECT_EQ(failed, 2);
    EXPECT_TRUE(restored) << "a put-back's wait was given up too";
    EXPECT_FALSE(mayHold);
    EXPECT_TRUE(bars() == before) << "the bars written before the stop stayed";
}

INSTANTIATE_TEST_SUITE_P(Generations, BarsStoppedMidWay, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "New" : "Old"); });

} // namespace
