// Device commands off the interface thread: one thread runs the jobs in the
// order they were queued, so commands to a frame never overlap and keep
// their order, and a frame that does not answer never freezes a window.
#pragma once

#include <QString>

#include "platform/job/NoResult.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class QObject;
class QWidget;

namespace ui {

// What a job shares with the window waiting for it.
struct JobProgress {
    std::atomic<int> percent{-1};         // 0..100, or -1 for "busy" without a figure
    std::atomic<bool> cancelled{false};   // the user pressed Cancel: stop at the next step
};

class DeviceWorker {
public:
    DeviceWorker();
    // Runs what is queued, then ends the thread.
    ~DeviceWorker();
    DeviceWorker(const DeviceWorker&) = delete;
    DeviceWorker& operator=(const DeviceWorker&) = delete;

    // Queues job. `done` then runs on the interface thread, unless `context`
    // (an object of that thread) is gone by then.
    void post(std::function<void()> job);
    void post(std::function<void()> job, QObject* context, std::function<void()> done);
    // A job hands its results out through what it captures: one it returns
    // would be dropped (platform/job/NoResult.h).
    template <class F> requires platform::job::ReturnsResult<F>
    void post(F&& job) = delete;
    template <class F, class Done> requires platform::job::ReturnsResult<F>
    void post(F&& job, QObject* context, Done&& done) = delete;

    // Runs job on the worker and returns when it has ended. Meanwhile the
    // calling thread keeps handling timers, repaints and queued calls; user
    // input waits until the job is done, so no handler runs twice at once.
    // Called on the worker itself, it runs job directly.
    void run(const std::function<void()>& job);
    template <class F> requires platform::job::ReturnsResult<F>
    void run(F&& job) = delete;

    // A sign that run() waits: when set, a job that takes longer than a
    // second shows a modal box with this text, a busy bar and Cancel until
    // it ends. Cancel (or Escape) gives the job's waits for a frame's lock
    // up (platform::hid::LockWaitGiveUp: such a command ends with 259 and
    // sends nothing); the job still ends on its own. Unset, run() shows nothing.
    void setWaitText(std::function<QString()> text) { waitText_ = std::move(text); }

    // As run(); when the job takes longer than showAfterMs a modal box
    // shows `text`, the job's percent and Cancel. False when Cancel was
    // pressed (the job has still ended: it decides where to stop).
    // `onCancel`, if given, runs on the calling thread at the Cancel (to end
    // a command in flight the job cannot look up from).
    bool runWithProgress(QWidget* parent, const QString& text, const std::function<void(JobProgress&)>& job,
                         int showAfterMs = 1000, const std::function<void()>& onCancel = {});
    template <class F> requires platform::job::ReturnsResult<F, JobProgress&>
    bool runWithProgress(QWidget* parent, const QString& text, F&& job, int showAfterMs = 1000,
                         const std::function<void()>& onCancel = {}) = delete;

    // As runWithProgress, but Cancel returns at once and the job ends on
    // the worker in its own time: it must own everything it uses (capture
    // by value or shared pointer). False when cancelled; the caller then
    // treats the command's result as unknown.
    bool runCancellable(QWidget* parent, const QString& text, std::function<void(JobProgress&)> job,
                        int showAfterMs = 1000);
    template <class F> requires platform::job::ReturnsResult<F, JobProgress&>
    bool runCancellable(QWidget* parent, const QString& text, F&& job, int showAfterMs = 1000) = delete;

    // Blocks the caller until nothing is queued or running (for a window
    // that goes away while its jobs still use what it owns).
    void waitIdle();
    // The same without blocking the interface: waits until every job queued
    // before the call has ended while the calling thread keeps handling its
    // events (user input aside). When that takes longer than showAfterMs a
    // modal box shows `text` and Cancel, which calls giveUp once (on this
    // thread: end the jobs' commands in flight); the wait goes on until the
    // jobs have ended. Called on the worker, it returns at once.
    void waitQueued(QWidget* parent, const QString& text, const std::function<void()>& giveUp = {},
                    int showAfterMs = 1000);

    // Queued or running jobs.
    int pending() const;
    bool onWorker() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void loop();

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    int running_ = 0;
    bool stop_ = false;
    std::function<QString()> waitText_; // the interface thread's only
    std::vector<std::atomic<bool>*> waiting_; // the cancel flags of the run() calls waiting, nested
    std::thread thread_;
};

// The program's device queue: every window's device commands go through it.
DeviceWorker& deviceWorker();

} // namespace ui
