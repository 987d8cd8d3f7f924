/*
 * Serialises processes by polling a non-blocking flock with growing sleeps until a deadline, and
 * keeps the descriptor open for as long as the lock is held.
 */
#include "NamedLock.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace platform {

NamedLock::NamedLock(std::string path) : path_(std::move(path)) {}

NamedLock::~NamedLock()
{
    release();
}

int NamedLock::acquire(int timeoutMs)
{
    // Holding is not counted: a second acquire succeeds at once, and one release drops the lock.
    if (fd_ >= 0)
        return 0;
    // Without O_CLOEXEC an exec'd child could keep the lock held after this process died.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return kCannotCreate;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
    // Short sleeps first, so an uncontended or briefly held lock costs little.
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return 0;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(fd);
            return kCannotCreate;
        }
        const auto now = clock::now();
        // Checked after the try, so a zero timeout still makes one attempt.
        if (now >= deadline) {
            // Never touch the holder's lock: just give up.
            ::close(fd);
            return kTimedOut;
        }
        std::this_thread::sleep_for(std::min<clock::duration>(pause, deadline - now));
        // The sleeps run 200, 400, 800 microseconds and so on to 6400, then stay at 10000.
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}

void NamedLock::release()
{
    if (fd_ < 0)
        return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

std::string defaultLockPath(const std::string& name)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return std::string(runtime) + "/" + name;
    return "/tmp/" + std::to_string(::getuid()) + "-" + name;
}

} // namespace platform
