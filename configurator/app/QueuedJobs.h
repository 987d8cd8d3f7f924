// The device jobs a window queues, each with its own end, and the window's
// close while they still use what it refers to.
#pragma once

#include "FrameBusyBox.h"
#include "FrameStatus.h"
#include "JobEnd.h"
#include "MessageBoxes.h"
#include "platform/job/NoResult.h"
#include "ui/DeviceWorker.h"

#include <QCoreApplication>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace korvane {

// Each job a window queues gets its own end (JobEnd.h), made as the job is
// queued and gone once the job has run and its result has come back: the
// window stops the ones it means (its polls for a command, all of them at
// the close box's Cancel) and no other.
class WindowJobs {
public:
    using End = std::shared_ptr<JobEnd>;

    // Queues `job` after what is queued: stopped before it began, it does
    // not begin; its waits for the frame's lock and its loops ask its end.
    // `done` then runs on the interface thread, with the end, unless
    // `context` is gone.
    End post(QObject* context, std::function<void(const JobEnd&)> job, std::function<void(const JobEnd&)> done)
    {
        auto end = std::make_shared<JobEnd>();
        std::erase_if(live_, [](const std::weak_ptr<JobEnd>& e) { return e.expired(); });
        live_.push_back(end);
        ui::deviceWorker().post([end, job = std::move(job)] { end->run([&] { job(*end); }); }, context,
                                [end, done = std::move(done)] {
                                    if (done)
                                        done(*end);
                                });
        return end;
    }
    // A job hands its results out through what it captures (platform/job/NoResult.h).
    template <class F, class... Rest> requires platform::job::ReturnsResult<F, const JobEnd&>
    End post(QObject* context, F&& job, Rest&&...) = delete;

    // Stops every job of the window that has not ended.
    void stopAll()
    {
        for (const std::weak_ptr<JobEnd>& e : live_)
            if (const End end = e.lock())
                end->stop();
    }

private:
    std::vector<std::weak_ptr<JobEnd>> live_; // the interface thread's only
};

// The window hides at once; the wait for its jobs (a poll may wait seconds
// for a frame another program holds) keeps the event loop running. After a
// second a box says so; its Cancel (or Escape) stops the window's jobs, and
// the wait ends as soon as they have ended: they use what the window owns,
// so it never goes before them. A Cancel is said afterwards.
inline void WaitForQueuedJobs(QWidget* window, WindowJobs& jobs)
{
    window->hide();
    if (!QCoreApplication::instance()) {
        ui::deviceWorker().waitIdle();
        return;
    }
    bool cancelled = false;
    ui::deviceWorker().waitQueued(nullptr, WaitingForFrameText(), [&] {
        cancelled = true;
        jobs.stopAll();
    });
    if (cancelled)
        ShowIfFrameBusy(nullptr, kFrameWaitCancelledStatus);
}

} // namespace korvane
