// How a page's jobs on other threads keep the frames they use alive, frame
// by frame. A job finds its frame and marks it held under the lock the
// page's lists are changed under; a removal takes the frame out of those
// lists and then waits only for the jobs that hold that frame, whose waits
// its abort flag ends at once. A job that waits for another, busy frame
// never holds the window up.
#pragma once

#include "DeviceEntry.h"
#include "SettingsCommands.h" // FrameTry
#include "platform/job/NoResult.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace panel {

class HeldFrames {
public:
    // One job's stop state (as a GCancellable is for one operation): made at
    // the job's start and gone at its end on every path. A Stop meanwhile
    // reaches the frames the job holds and those it takes later; after the
    // job nothing of it is left, so the page's next job starts as on a fresh
    // start.
    class Job {
    public:
        explicit Job(HeldFrames& frames);
        ~Job();
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;

    private:
        HeldFrames& frames_;
    };

    // Looks the job's frame up in what the lock keeps; null when it is gone.
    using Find = std::function<DeviceEntry*()>;

    // Any thread: a short look at or change of the page's lists of frames,
    // never a frame command.
    template <class F>
    decltype(auto) Locked(F&& f)
    {
        std::lock_guard lock(m_);
        return f();
    }
    // A job's thread: runs `use` with the frame `find` gives (one with a
    // device), held but outside the lock. False when there was none.
    [[nodiscard]] bool Use(const Find& find, const std::function<void(DeviceEntry&)>& use);
    // `use` hands its results out through what it captures.
    template <class F> requires platform::job::ReturnsResult<F, DeviceEntry&>
    bool Use(const Find& find, F&& use) = delete;
    // One try of RunWhenFrameFree on the frame `find` gives: HidNoDevice
    // once it is gone.
    FrameTry Try(Find find);
    // Interface thread, on the removal of frame `index`, which the main
    // window's list no longer gives: `drop` takes it out of the page's lists
    // under the lock; returns once no job holds it.
    void Removed(uint32_t index, const std::function<void()>& drop = {});
    // Any thread: the page's running Job stops; the commands in flight of
    // the frames held now end (their waits for the frame too). Each frame's
    // abort flag is set only while it is held, so an ended hold leaves none.
    void Stop();
    // The same for the holds of frame `index` only; no Job is stopped.
    void Stop(uint32_t index);

private:
    struct Held {
        uint32_t index;
        CHidDevice* device;
    };
    void stopHeld(const Held& h);

    std::mutex m_;
    std::condition_variable released_;
    std::vector<Held> held_; // the frame of each job that holds one
    int jobs_ = 0;           // Jobs alive
    bool stopped_ = false;   // the Jobs alive were stopped
};

} // namespace panel
