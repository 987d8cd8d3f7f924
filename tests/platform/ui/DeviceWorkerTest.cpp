#include <gtest/gtest.h>

#include "ui/DeviceWorker.h"
#include "platform/hid/InterfaceThread.h"
#include "../../support/TestApp.h"

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace ui;

namespace {

QApplication& app()
{
    QApplication* a = &tf_test::TestApp("worker-tests");
    return *a;
}

// A command that waits until the test lets it go, like a frame that does not answer.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<bool> entered{false};
    void wait()
    {
        entered = true;
        std::unique_lock l(m);
        cv.wait(l, [this] { return open; });
    }
    void release()
    {
        std::lock_guard l(m);
        open = true;
        cv.notify_all();
    }
};

} // namespace

TEST(DeviceWorker, JobsRunInOrderOffTheCallerAndReportOnIt)
{
    app();
    DeviceWorker w;
    std::vector<int> order;
    std::mutex m;
    const auto main = std::this_thread::get_id();
    std::atomic<bool> offThread{true};
    QObject context;
    std::vector<int> reported;
    for (int i = 0; i < 5; ++i)
        w.post(
            [&, i] {
                if (std::this_thread::get_id() == main)
                    offThread = false;
                std::lock_guard l(m);
                order.push_back(i);
            },
            &context, [&, i] {
                EXPECT_EQ(std::this_thread::get_id(), main);
                reported.push_back(i);
            });
    ASSERT_TRUE(QTest::qWaitFor([&] { return reported.size() == 5; }, 5000));
    EXPECT_TRUE(offThread);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(reported, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(w.pending(), 0);
}

TEST(DeviceWorker, ReportToAContextThatIsGoneIsDropped)
{
    app();
    DeviceWorker w;
    Gate gate;
    bool reported = false;
    auto context = std::make_unique<QObject>();
    w.post([&] { gate.wait(); }, context.get(), [&] { reported = true; });
    context.reset();
    gate.release();
    bool after = false;
    QObject other;
    w.post([] {}, &other, [&] { after = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return after; }, 5000));
    EXPECT_FALSE(reported);
}

TEST(DeviceWorker, RunKeepsTheEventLoopGoingAndReturnsAfterTheJob)
{
    app();
    DeviceWorker w;
    Gate gate;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 3)
            gate.release(); // the frame answers only while the loop runs
    });
    timer.start(1);
    bool ran = false;
    w.run([&] {
        gate.wait();
        ran = true;
    });
    timer.stop();
    EXPECT_TRUE(ran);
    EXPECT_GE(ticks, 3);
    // On the worker itself run() does not wait for itself.
    bool nested = false;
    w.run([&] { w.run([&] { nested = true; }); });
    EXPECT_TRUE(nested);
}

TEST(DeviceWorker, ProgressBoxShowsForALongJobAndCancelStopsItAtTheNextStep)
{
    app();
    DeviceWorker w;
    Gate gate;
    std::atomic<int> steps{0};
    QTimer driver;
    bool shown = false;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        // Once the job is at its first step: a Cancel before the worker
        // starts it (a busy machine) would leave it no step at all.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QProgressDialog*>(top); box && box->isVisible() && steps > 0) {
                shown = true;
                if (auto* cancel = box->findChild<QPushButton*>())
                    cancel->click();
                gate.release();
            }
    });
    driver.start(5);
    const bool completed = w.runWithProgress(nullptr, "Reading", [&](JobProgress& p) {
        for (int i = 0; i < 10 && !p.cancelled; ++i) {
            p.percent = i * 10;
            ++steps;
            if (i == 0)
                gate.wait();
        }
    }, 0);
    driver.stop();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(completed);
    EXPECT_EQ(steps, 1);
    // A quick job shows nothing and completes.
    EXPECT_TRUE(w.runWithProgress(nullptr, "Reading", [](JobProgress& p) { p.percent = 100; }, 60000));
}

// Waiting for the worker is a wait for the frame: on the interface thread it
// ends the program with its name; on any other thread it waits as before.
TEST(DeviceWorker, WaitIdleIsRefusedOnTheInterfaceThread)
{
    DeviceWorker w;
    EXPECT_DEATH(
        {
            platform::hid::SetInterfaceThread();
            w.waitIdle();
        },
        "frame command DeviceWorker::waitIdle on the interface thread");
    std::thread([] { platform::hid::SetInterfaceThread(); }).join();
    std::atomic<bool> ran{false};
    w.post([&ran] { ran = true; });
    w.waitIdle();
    EXPECT_TRUE(ran);
    platform::hid::SetInterfaceThread(std::thread::id{});
}
