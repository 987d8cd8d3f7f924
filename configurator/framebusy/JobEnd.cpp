/*
 * Runs a job's commands on the device worker unless it was already stopped, lets lock waits watch
 * the same stop flag, and reports afterwards whether Cancel ended the job.
 */
#include "JobEnd.h"

#include "platform/hid/HidBackend.h"
#include "ui/DeviceWorker.h"

namespace korvane {

void JobEnd::run(const std::function<void()>& commands) const
{
    if (stopped())
        return;
    const platform::hid::LockWaitGiveUp waits(stopped_);
    commands();
}

bool RunFrameJob(QWidget* owner, const QString& waitText, const std::function<void(const JobEnd&)>& job)
{
    JobEnd end; // this call outlives the job
    (void)ui::deviceWorker().runWithProgress(
        owner, waitText, [&](ui::JobProgress&) { end.run([&] { job(end); }); }, 1000, [&end] { end.stop(); });
    return !end.stopped();
}

} // namespace korvane
