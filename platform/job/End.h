// How one job ends before its last step, and who says so. A job makes its
// End when it starts and drops it when its last command has returned; the
// user's stop, the program's close and its frame's removal reach the job
// through it, and only that job: nothing of a stop is left on the frame or
// the page, so the next job starts as on a fresh start.
//
// The job hands its End to its commands by running them inside a Scope on
// each thread it uses; the frame layer asks End::Current() in its lock waits
// and chunk loops.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::job {

class End {
public:
    enum class Why : uint8_t { None, Stopped, FrameGone };

    [[nodiscard]] static std::shared_ptr<End> Make() { return std::make_shared<End>(); }

    // Any thread. The user stopped the job (Escape, Cancel): its command in
    // flight and its waits end, a wait for a busy frame as busy.
    void Stop()
    {
        Why none = Why::None;
        why_.compare_exchange_strong(none, Why::Stopped);
    }
    // Any thread. The job's frame was removed: said as that, also after a stop.
    void FrameGone() { why_ = Why::FrameGone; }
    Why why() const { return why_.load(); }
    bool stopped() const { return why() == Why::Stopped; }
    bool frameGone() const { return why() == Why::FrameGone; }

    // Any thread. The program closes: the job's waits for a busy frame go on
    // for `graceMs` more at most (the first call counts).
    void Closing(int64_t graceMs)
    {
        int64_t open = 0;
        closeBy_.compare_exchange_strong(open, std::max<int64_t>(NowMs() + graceMs, 1));
    }
    // The user gave up the close's wait: its last wait is over now.
    void GiveUp()
    {
        closeBy_ = 1;
        Stop();
    }
    bool closing() const { return closeBy_.load() != 0; }
    bool closingOver() const
    {
        const int64_t by = closeBy_.load();
        return by != 0 && NowMs() >= by;
    }

    // Runs a job's commands on this thread with `end` (null: none), and
    // lists the end as running meanwhile.
    class Scope {
    public:
        explicit Scope(std::shared_ptr<End> end) : end_(std::move(end)), previous_(current_)
        {
            current_ = end_.get();
            if (end_)
                Running().add(end_);
        }
        ~Scope()
        {
            if (end_)
                Running().remove(end_.get());
            current_ = previous_;
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<End> end_;
        const End* previous_;
    };
    // The end of the job whose commands run on this thread; null outside one.
    static const End* Current() { return current_; }

    // The program's close, given up by the user: every job running a command
    // now stops (each through its own end).
    static void StopEveryRunning() { Running().stopAll(); }

private:
    static int64_t NowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    struct RunningList {
        std::mutex m;
        std::vector<std::shared_ptr<End>> ends;
        void add(const std::shared_ptr<End>& e)
        {
            std::lock_guard lock(m);
            ends.push_back(e);
        }
        void remove(const End* e)
        {
            std::lock_guard lock(m);
            const auto it = std::find_if(ends.begin(), ends.end(), [&](const auto& x) { return x.get() == e; });
            if (it != ends.end())
                ends.erase(it);
        }
        void stopAll()
        {
            std::lock_guard lock(m);
            for (const auto& e : ends)
                e->GiveUp();
        }
    };
    static RunningList& Running()
    {
        static RunningList list;
        return list;
    }

    std::atomic<Why> why_{Why::None};
    std::atomic<int64_t> closeBy_{0}; // steady clock, ms; 0 while open
    static inline thread_local const End* current_ = nullptr;
};

} // namespace platform::job
