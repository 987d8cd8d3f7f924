// How a page's jobs on other threads keep the frames they use alive, frame
// by frame. A job finds its frame and marks it held under the lock the
// page's lists are changed under; a removal takes the frame out of those
// lists and then waits only for the jobs that hold that frame, whose
// commands and waits the frame's removed mark ends at once. A job that waits
// for another, busy frame never holds the window up. A job's stop is its own
// platform::job::End's, never the page's or the frame's.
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
    // device not marked removed), held but outside the lock. False when
    // there was none.
    [[nodiscard]] bool Use(const Find& find, const std::function<void(DeviceEntry&)>& use);
    // `use` hands its results out through what it captures.
    template <class F> requires platform::job::ReturnsResult<F, DeviceEntry&>
    bool Use(const Find& find, F&& use) = delete;
    // One try of RunWhenFrameFree on the frame `find` gives: HidNoDevice
    // once it is gone.
    FrameTry Try(Find find);
    // Interface thread, on the removal of frame `index` (marked removed
    // already), which the main window's list no longer gives: `drop` takes
    // it out of the page's lists under the lock; returns once no job holds it.
    void Removed(uint32_t index, const std::function<void()>& drop = {});

private:
    struct Held {
        uint32_t index;
        CHidDevice* device;
    };

    std::mutex m_;
    std::condition_variable released_;
    std::vector<Held> held_; // the frame of each job that holds one
};

} // namespace panel
