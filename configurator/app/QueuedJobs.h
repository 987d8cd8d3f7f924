// A window that goes while device jobs it queued still use what it refers to.
#pragma once

#include "ui/DeviceWorker.h"

#include <QCoreApplication>
#include <QWidget>

namespace korvane {

// The window hides at once; the wait for the jobs (a poll may wait seconds
// for a frame another program holds) keeps the event loop running.
inline void WaitForQueuedJobs(QWidget* window)
{
    window->hide();
    if (QCoreApplication::instance())
        ui::deviceWorker().run([] {}); // queued behind them: ends when they have
    else
        ui::deviceWorker().waitIdle();
}

} // namespace korvane
