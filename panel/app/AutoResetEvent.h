// The Windows auto-reset event: set from any thread, saturates at one,
// and a wait lets exactly one waiter through and resets it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace panel {

class AutoResetEvent {
public:
    explicit AutoResetEvent(bool signalled) : signalled_(signalled) {}
    // Hands the event to a thread already waiting, as Windows does: a thread
    // that sets it and waits again at once does not take it back first.
    void Set()
    {
        {
            std::lock_guard lock(m_);
            signalled_ = true;
            eligibleBelow_ = arrivals_;
        }
        cv_.notify_all();
    }
    void Wait() { WaitImpl(nullptr); }
    bool Wait(int timeoutMs)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        return WaitImpl(&until);
    }

private:
    bool WaitImpl(const std::chrono::steady_clock::time_point* until)
    {
        std::unique_lock lock(m_);
        if (signalled_ && waiting_ == 0) {
            signalled_ = false;
            return true;
        }
        const uint64_t id = arrivals_++;
        ++waiting_;
        auto ready = [&] { return signalled_ && id < eligibleBelow_; };
        bool got = true;
        if (until)
            got = cv_.wait_until(lock, *until, ready);
        else
            cv_.wait(lock, ready);
        --waiting_;
        if (got)
            signalled_ = false;
        else if (signalled_) {
            // A waiter that gave up leaves the event to every other waiter.
            eligibleBelow_ = arrivals_;
            cv_.notify_all();
        }
        return got;
    }

    std::mutex m_;
    std::condition_variable cv_;
    bool signalled_;
    uint64_t arrivals_ = 0;      // waiters so far
    uint64_t eligibleBelow_ = 0; // waiters that arrived before the last Set
    int waiting_ = 0;
};

} // namespace panel
