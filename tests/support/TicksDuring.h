// How often the window's event loop ran a 5 ms timer while `call` ran: more
// than none means a command that waits on a frame left the window running.
#pragma once

#include <QObject>
#include <QTimer>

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

} // namespace tf_test
