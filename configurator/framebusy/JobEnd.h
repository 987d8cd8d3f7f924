// A frame job's end: the one way the user's Cancel and a window's close
// reach a job of the program (a removal reaches it through the library: its
// next command gives -1 and sends nothing).
#pragma once

#include <QString>

#include <atomic>
#include <functional>

class QWidget;

namespace korvane {

// Made when a job starts and gone once its last command has returned, and
// handed to each of its commands. A stop reaches this job and no other: its
// waits for the frame's lock ask it (they end with 259 and send nothing),
// its loops over chunks ask stopped(), and a job stopped before it began
// does not begin. A command already sent runs to its end.
class JobEnd {
public:
    JobEnd() = default;
    JobEnd(const JobEnd&) = delete;
    JobEnd& operator=(const JobEnd&) = delete;

    void stop() { stopped_ = true; }
    [[nodiscard]] bool stopped() const { return stopped_.load(); }
    // Runs `commands` on the calling thread (the device worker) as this
    // job's: not at all once stopped, and with its lock waits asking this end.
    void run(const std::function<void()>& commands) const;

private:
    std::atomic<bool> stopped_{false};
};

// Runs `job` on the device worker as one job with its own end, after what is
// queued; the window keeps repainting, and after a second a box shows
// `waitText` with Cancel (and Escape), which stops this job. False when it
// was stopped (nothing more was sent from then on).
[[nodiscard]] bool RunFrameJob(QWidget* owner, const QString& waitText, const std::function<void(const JobEnd&)>& job);

} // namespace korvane
