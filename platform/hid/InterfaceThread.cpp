/*
 * Holds the process-wide thread id that the inline check compares against, and the reaction to a
 * match.
 */
#include "InterfaceThread.h"

#include <cstdio>
#include <cstdlib>

namespace platform::hid {

namespace detail {
// A default id matches no running thread, so the check stays quiet until one is set.
std::atomic<std::thread::id> interfaceThread{};
}

void SetInterfaceThread(std::thread::id id) { detail::interfaceThread.store(id); }

std::thread::id InterfaceThread() { return detail::interfaceThread.load(); }

void FrameWaitOnInterfaceThread(const char* command)
{
#ifdef TF_FRAME_WAIT_FATAL
    std::fprintf(stderr, "frame command %s on the interface thread: a frame wait there freezes the window\n",
                 command);
    std::fflush(stderr);
    std::abort();
#else
    // exchange lets one caller through, even when several race.
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        std::fprintf(stderr, "frame command %s on the interface thread: the window waits for the frame\n", command);
#endif
}

} // namespace platform::hid
