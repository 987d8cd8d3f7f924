#include "FlockWait.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/file.h>
#include <thread>

namespace platform {

int FlockWithin(int fd, int timeoutMs, const std::atomic<bool>* giveUp)
{
    if (fd < 0)
        return kLockFailed;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    // Short sleeps first, so an uncontended or briefly held lock costs little.
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        // Given up first: a lock freed after the Cancel is not taken.
        if (giveUp && giveUp->load())
            return kLockGivenUp;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return kLockFailed;
        const auto now = clock::now();
        // A waiter that gives up never touches the holder's lock.
        if (now >= deadline)
            return kLockTimedOut;
        std::this_thread::sleep_for(std::min<clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}

void FlockRelease(int fd)
{
    if (fd >= 0)
        ::flock(fd, LOCK_UN);
}

} // namespace platform
