// How long the interface thread went without running its timers, and how
// much of that it slept on something other than its event loop. A frame
// command there is refused by the device layer itself (the program ends with
// its name); what is left to watch is a hang, and a wait on a lock or a
// thread, which shows as sleep whatever the machine's load. Time the thread
// spent runnable but without a processor (a loaded machine) counts as
// neither: the kernel's per-thread schedstat tells them apart. A time in
// which the test itself waited (TestOwnWaits.h) is skipped.
#pragma once

#include "TestOwnWaits.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace test_support {

class InterfaceStalls {
public:
    // A window that stops for longer than this hangs, however loaded the machine.
    static constexpr qint64 kHangMs = 10000;
    // Sleep of the interface thread outside its event loop's own short
    // waits. A lock the frame thread holds while it gets no processor is
    // slept on too: on a machine with two busy loops per core beside the
    // tables that came to 1.4 s; a frame's lock or answer waited out is 3 s
    // and more.
    static constexpr qint64 kBlockedMs = 2500;

    InterfaceStalls()
    {
        clock_.start();
        last_ = Sample();
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 gap = clock_.restart();
            const Stat now = Sample();
            if (const unsigned own = TestOwnWaits().load(); own != ownWaits_) {
                ownWaits_ = own;
                last_ = now;
                return;
            }
            longest_ = std::max(longest_, gap);
            if (now.valid && last_.valid) {
                // Neither on a processor nor waiting for one: asleep.
                const int64_t asleepNs = gap * 1000000 - int64_t(now.runNs - last_.runNs) - int64_t(now.waitNs - last_.waitNs);
                blocked_ = std::max(blocked_, qint64(asleepNs / 1000000));
            }
            last_ = now;
        });
        timer_.start(5);
    }
    // The longest time between two timer ticks, in ms.
    qint64 longest() const { return longest_; }
    // The longest sleep within one such time, in ms.
    qint64 blocked() const { return blocked_; }
    // From now on: the test's own waits before it are not the window's.
    void restart()
    {
        clock_.restart();
        last_ = Sample();
        longest_ = blocked_ = 0;
    }

private:
    struct Stat {
        bool valid = false;
        uint64_t runNs = 0;  // on a processor
        uint64_t waitNs = 0; // runnable, waiting for one
    };
    static Stat Sample()
    {
        Stat s;
        if (std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
            unsigned long long run = 0, wait = 0;
            s.valid = std::fscanf(f, "%llu %llu", &run, &wait) == 2;
            s.runNs = run;
            s.waitNs = wait;
            std::fclose(f);
        }
        return s;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    Stat last_;
    unsigned ownWaits_ = TestOwnWaits().load();
    qint64 longest_ = 0;
    qint64 blocked_ = 0;
};

} // namespace test_support
