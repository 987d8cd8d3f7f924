// A window that goes while device jobs it queued still use what it refers to.
#pragma once

#include "FrameBusyBox.h"
#include "FrameStatus.h"
#include "MessageBoxes.h"
#include "platform/hid/HidBackend.h"
#include "ui/DeviceWorker.h"

#include <QCoreApplication>
#include <QWidget>

#include <atomic>
#include <memory>

namespace korvane {

// The cancel state of the jobs a window queues, set by its close box's
// Cancel. Each job holds it, so it lives as long as the last of them.
using JobsGiveUp = std::shared_ptr<std::atomic<bool>>;
inline JobsGiveUp MakeJobsGiveUp() { return std::make_shared<std::atomic<bool>>(false); }

// `job` with its frame-lock waits given up once `giveUp` is set (they end
// with 259 and send nothing); a job not begun by then does not begin.
template <class F> auto QueuedJob(JobsGiveUp giveUp, F job)
{
    return [giveUp = std::move(giveUp), job = std::move(job)]() mutable {
        if (giveUp->load())
            return;
        const platform::hid::LockWaitGiveUp waits(*giveUp);
        job();
    };
}

// The window hides at once; the wait for the jobs (a poll may wait seconds
// for a frame another program holds) keeps the event loop running. After a
// second a box says so; its Cancel (or Escape) gives the jobs' lock waits
// up, and the wait ends as soon as they have ended: they use what the
// window owns, so it never goes before them. A Cancel is said afterwards.
inline void WaitForQueuedJobs(QWidget* window, const JobsGiveUp& giveUp)
{
    window->hide();
    if (!QCoreApplication::instance()) {
        ui::deviceWorker().waitIdle();
        return;
    }
    ui::deviceWorker().waitQueued(nullptr, WaitingForFrameText(), [giveUp] { *giveUp = true; });
    if (giveUp->load())
        ShowIfFrameBusy(nullptr, kFrameWaitCancelledStatus);
}

} // namespace korvane
