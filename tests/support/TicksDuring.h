// How often the window's event loop ran a 5 ms timer while `call` ran: more
// than none means a command that waits on a frame left the window running.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <functional>

namespace tf_test {

inline int TicksDuring(const std::function<void()>& call)
{
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    call();
    timer.stop();
    return ticks;
}

// The longest the window's event loop went without running a 5 ms timer
// while `call` ran, in ms (the wait of the interface thread).
inline int64_t LongestStallDuring(const std::function<void()>& call)
{
    QElapsedTimer clock;
    clock.start();
    int64_t last = 0, longest = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const int64_t now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    timer.start(5);
    call();
    timer.stop();
    return std::max<int64_t>(longest, clock.elapsed() - last);
}

} // namespace tf_test
