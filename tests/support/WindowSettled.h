// Waits until a window's own device work is done, handling events meanwhile:
// nothing queued for the device worker, and what the interface thread had
// posted (which may queue more, a page's start-up read two hops on) handled.
// A test arms a fault only after this, so the window's reads never take it.
#pragma once

#include "ui/DeviceWorker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

namespace test_support {

inline bool WindowSettled(int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    int quietRounds = 0;
    // Each round handles everything posted before it; a posted call that
    // posts or queues more is met by a later round.
    while (clock.elapsed() < timeoutMs) {
        bool handled = false;
        QMetaObject::invokeMethod(qApp, [&handled] { handled = true; }, Qt::QueuedConnection);
        while (!handled)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        if (ui::deviceWorker().pending() == 0) {
            if (++quietRounds >= 3)
                return true;
        } else {
            quietRounds = 0;
            QThread::msleep(5);
        }
    }
    return false;
}

} // namespace test_support
