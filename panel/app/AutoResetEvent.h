// The Windows auto-reset event: set from any thread, saturates at one,
// and a wait lets exactly one waiter through and resets it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace panel {

class AutoResetEvent {
public:
    explicit AutoResetEvent(bool signalled) : signalled_(signalled) {}
    void Set()
    {
        {
            std::lock_guard lock(m_);
            signalled_ = true;
        }
        cv_.notify_one();
    }
    void Wait()
    {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return signalled_; });
        signalled_ = false;
    }
    bool Wait(int timeoutMs)
    {
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; }))
            return false;
        signalled_ = false;
        return true;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool signalled_;
};

// Holds the event for a scope.
class EventHold {
public:
    explicit EventHold(AutoResetEvent& e) : e_(e) { e_.Wait(); }
    ~EventHold() { e_.Set(); }
    EventHold(const EventHold&) = delete;
    EventHold& operator=(const EventHold&) = delete;

private:
    AutoResetEvent& e_;
};

} // namespace panel
