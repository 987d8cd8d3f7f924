#include "DeviceWorker.h"
#include "Prompter.h"
#include "platform/hid/HidBackend.h"
#include "platform/hid/InterfaceThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

namespace ui {

namespace {

// Modal while shown, at once, and it stays until the wait ends.
void SetUpWaitBox(QProgressDialog& box)
{
    box.setWindowTitle(BoxCaption({}));
    box.setWindowModality(Qt::ApplicationModal);
    box.setMinimumDuration(0);
    box.setAutoClose(false);
    box.setAutoReset(false);
}

void runGuarded(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "device job: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "device job: unknown exception\n");
    }
}

// Set by the job's completion on the interface thread; ends the local loop.
struct Completion {
    bool done = false;
    QEventLoop* loop = nullptr;
    // Set on the worker as the job ends, for the short wait below.
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    void finish()
    {
        std::lock_guard l(m);
        finished = true;
        cv.notify_all();
    }
    // A command that answers at once is waited for without running the
    // event loop, so a quick command stays as plain as a direct call.
    bool quick()
    {
        std::unique_lock l(m);
        done = cv.wait_for(l, std::chrono::milliseconds(kQuickMs), [this] { return finished; });
        return done;
    }
    static constexpr int kQuickMs = 50;
    // Called on the interface thread when the job's result arrives (or the
    // job was dropped): ends the wait.
    void arrived()
    {
        done = true;
        if (loop)
            loop->quit();
    }
    // Waits up to `ms` for the result without taking input and without
    // showing anything; whether it arrived.
    bool waitQuietly(QEventLoop& events, int ms)
    {
        QTimer late;
        late.setSingleShot(true);
        QObject::connect(&late, &QTimer::timeout, &events, &QEventLoop::quit);
        late.start(std::max(0, ms));
        while (!done && late.isActive())
            events.exec(QEventLoop::ExcludeUserInputEvents);
        return done;
    }
};

// The thread that makes the application object is the interface thread: from
// then on the device layer refuses frame waits there.
void NameInterfaceThread() { platform::hid::SetInterfaceThread(); }
Q_COREAPP_STARTUP_FUNCTION(NameInterfaceThread)

} // namespace

DeviceWorker::DeviceWorker() : thread_([this] { loop(); }) {}

DeviceWorker::~DeviceWorker()
{
    {
        std::lock_guard lock(m_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void DeviceWorker::loop()
{
    std::unique_lock lock(m_);
    for (;;) {
        cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty())
            return; // stop_ and nothing left
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        ++running_;
        lock.unlock();
        runGuarded(job);
        job = nullptr; // its captures go here, not under the lock
        lock.lock();
        --running_;
        if (jobs_.empty() && running_ == 0)
            idle_.notify_all();
    }
}

void DeviceWorker::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void DeviceWorker::post(std::function<void()> job, QObject* context, std::function<void()> done)
{
    // The pointer is made and read on the interface thread only; the worker
    // only passes the shared handle on.
    auto target = std::make_shared<QPointer<QObject>>(context);
    auto finish = std::make_shared<std::function<void()>>(std::move(done));
    post([job = std::move(job), target, finish] {
        runGuarded(job);
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [target, finish] {
                if (!target->isNull() && *finish)
                    runGuarded(*finish);
            }, Qt::QueuedConnection);
    });
}

void DeviceWorker::waitIdle()
{
    if (onWorker())
        return;
    platform::hid::CheckOffInterfaceThread("DeviceWorker::waitIdle");
    std::unique_lock lock(m_);
    idle_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
}

void DeviceWorker::waitQueued(QWidget* parent, const QString& text, const std::function<void()>& giveUp,
                              int showAfterMs)
{
    if (onWorker())
        return;
    if (!QCoreApplication::instance()) {
        waitIdle();
        return;
    }
    auto c = std::make_shared<Completion>();
    QEventLoop loop;
    c->loop = &loop;
    QObject guard;
    // Behind every job queued so far: its end is theirs.
    post([c] { c->finish(); }, &guard, [c] { c->arrived(); });
    if (c->quick() || c->waitQuietly(loop, showAfterMs)) {
        c->loop = nullptr;
        return;
    }
    QProgressDialog box(text, QCoreApplication::translate("QProgressDialog", "Cancel"), 0, 0, BoxOwner(parent));
    SetUpWaitBox(box);
    bool gaveUp = false;
    QObject::connect(&box, &QProgressDialog::canceled, &box, [&] {
        if (std::exchange(gaveUp, true))
            return;
        box.setLabelText(text + "\n" + QCoreApplication::translate("QProgressDialog", "Cancel") + "...");
        if (giveUp)
            giveUp();
    });
    box.show();
    while (!c->done)
        loop.exec();
    box.hide();
    c->loop = nullptr;
}

int DeviceWorker::pending() const
{
    std::lock_guard lock(m_);
    return int(jobs_.size()) + running_;
}

void DeviceWorker::run(const std::function<void()>& job)
{
    if (onWorker() || !QCoreApplication::instance()) {
        runGuarded(job);
        return;
    }
    auto c = std::make_shared<Completion>();
    QEventLoop loop;
    c->loop = &loop;
    QObject guard; // lives as long as this call
    // This job's own cancel state: the call outlives the job.
    std::atomic<bool> giveUp{false};
    waiting_.push_back(&giveUp);
    struct Unlist {
        std::vector<std::atomic<bool>*>& list;
        ~Unlist() { list.pop_back(); }
    } unlist{waiting_};
    post([&job, &giveUp, c] {
        const platform::hid::LockWaitGiveUp waits(giveUp);
        job();
        c->finish();
    }, &guard, [c] { c->arrived(); });
    if (!c->quick() && waitText_ && !c->waitQuietly(loop, 1000)) {
        // A long wait (a frame another program keeps busy) says what it is.
        // Cancel (or Escape) gives the job's lock waits up: nothing more is
        // sent, a command already sent runs to its end.
        const QString text = waitText_();
        QProgressDialog box(text, QCoreApplication::translate("QProgressDialog", "Cancel"), 0, 0, BoxOwner(nullptr));
        SetUpWaitBox(box);
        // A run() started meanwhile (a timer's) waits behind this one: the
        // Cancel of either box gives up every wait of this thread.
        QObject::connect(&box, &QProgressDialog::canceled, &box, [&] {
            for (std::atomic<bool>* waiting : waiting_)
                *waiting = true;
            box.setLabelText(text + "\n" + QCoreApplication::translate("QProgressDialog", "Cancel") + "...");
        });
        box.show();
        // The box is application-modal: only it takes input meanwhile.
        while (!c->done)
            loop.exec();
        box.hide();
    }
    while (!c->done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    c->loop = nullptr;
}

bool DeviceWorker::runWithProgress(QWidget* parent, const QString& text, const std::function<void(JobProgress&)>& job,
                                   int showAfterMs, const std::function<void()>& onCancel)
{
    JobProgress progress;
    if (onWorker() || !QCoreApplication::instance()) {
        runGuarded([&] { job(progress); });
        return !progress.cancelled;
    }
    auto c = std::make_shared<Completion>();
    QEventLoop loop;
    c->loop = &loop;
    QObject guard;
    post([&job, &progress, c] {
        job(progress);
        c->finish();
    }, &guard, [c] { c->arrived(); });
    if (c->quick()) {
        c->loop = nullptr;
        return !progress.cancelled;
    }
    // A short wait shows nothing and takes no input.
    if (!c->waitQuietly(loop, showAfterMs)) {
        // A longer one gets a modal box, so the user sees it and may cancel.
        QProgressDialog box(text, QCoreApplication::translate("QProgressDialog", "Cancel"), 0, 100, BoxOwner(parent));
        SetUpWaitBox(box);
        QTimer tick;
        const auto update = [&] {
            const int p = progress.percent.load();
            if (p < 0) {
                box.setRange(0, 0);
            } else {
                box.setRange(0, 100);
                box.setValue(std::min(p, 100));
            }
        };
        QObject::connect(&tick, &QTimer::timeout, &box, update);
        QObject::connect(&box, &QProgressDialog::canceled, &box, [&] {
            if (!progress.cancelled.exchange(true) && onCancel)
                onCancel();
            box.setLabelText(text + "\n" + QCoreApplication::translate("QProgressDialog", "Cancel") + "...");
        });
        update();
        tick.start(100);
        box.show();
        while (!c->done)
            loop.exec();
        box.hide();
    }
    c->loop = nullptr;
    return !progress.cancelled;
}

bool DeviceWorker::runCancellable(QWidget* parent, const QString& text, std::function<void(JobProgress&)> job,
                                  int showAfterMs)
{
    auto progress = std::make_shared<JobProgress>();
    if (onWorker() || !QCoreApplication::instance()) {
        runGuarded([&] { job(*progress); });
        return true;
    }
    auto c = std::make_shared<Completion>();
    QEventLoop loop;
    c->loop = &loop;
    QObject guard;
    post([job = std::move(job), progress, c] {
        job(*progress);
        c->finish();
    }, &guard, [c] { c->arrived(); });
    if (c->quick()) {
        c->loop = nullptr;
        return true;
    }
    if (!c->waitQuietly(loop, showAfterMs)) {
        QProgressDialog box(text, QCoreApplication::translate("QProgressDialog", "Cancel"), 0, 0, BoxOwner(parent));
        SetUpWaitBox(box);
        QObject::connect(&box, &QProgressDialog::canceled, &loop, [&] {
            progress->cancelled = true;
            loop.quit();
        });
        box.show();
        while (!c->done && !progress->cancelled)
            loop.exec();
        box.hide();
    }
    c->loop = nullptr; // a late completion finds no loop to end
    return c->done || !progress->cancelled;
}

DeviceWorker& deviceWorker()
{
    static DeviceWorker worker;
    return worker;
}

} // namespace ui
