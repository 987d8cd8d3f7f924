/*
 * Checks that a lock file keeps out other processes and other NamedLock objects, that a waiter
 * times out with 258, and that the lock comes free when its holder is killed. The contended case
 * runs against a forked child, started first and killed halfway through. The remaining tests cover
 * a path whose folder does not exist and the choice of default folder.
 */
#include "platform/lock/NamedLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::NamedLock;

namespace {

std::string tempLockPath()
{
    return "/tmp/tf-lock-test-" + std::to_string(::getpid()) + ".lock";
}

// A second process that takes the lock and holds it until killed.
pid_t startHolder(const std::string& path)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const char* p = path.c_str();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(p, O_RDWR | O_CREAT, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            ::_exit(1);
        [[maybe_unused]] ssize_t n = ::write(ready[1], "x", 1);
        for (;;)
            ::pause();
    }
    char c;
    // Blocks until the child writes its byte, which comes after its flock succeeded, so the caller
    // never races the child for the lock.
    [[maybe_unused]] ssize_t n = ::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    return pid;
}

} // namespace

TEST(NamedLock, SecondProcessHoldingGives258AndDeadHolderFreesIt)
{
    const std::string path = tempLockPath();
    const pid_t holder = startHolder(path);
    ASSERT_GT(holder, 0);

    NamedLock lock(path);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lock.acquire(300), 258);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_FALSE(lock.held());
    // The waiter that gave up released nothing: the holder still has it.
    lock.release();
    NamedLock other(path);
    EXPECT_EQ(other.acquire(50), 258);

    // A holder that dies never blocks the others.
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(lock.acquire(1000), 0);
    EXPECT_TRUE(lock.held());
    // Both objects live in this process, yet the second is still refused: holding is per object,
    // not per process.
    EXPECT_EQ(other.acquire(20), 258);
    lock.release();
    EXPECT_EQ(other.acquire(20), 0);
    ::unlink(path.c_str());
}

TEST(NamedLock, UncreatableFileGivesLockObjectError)
{
    NamedLock lock("/nonexistent-folder/x.lock");
    EXPECT_EQ(lock.acquire(10), NamedLock::kCannotCreate);
}

TEST(NamedLock, DefaultPathIsPerUserRuntimeFolder)
{
    ::setenv("XDG_RUNTIME_DIR", "/run/user/77", 1);
    EXPECT_EQ(platform::defaultLockPath("a.lock"), "/run/user/77/a.lock");
    ::unsetenv("XDG_RUNTIME_DIR");
    // The shared /tmp needs the user id in the name: user 1000 gets /tmp/1000-a.lock.
    EXPECT_EQ(platform::defaultLockPath("a.lock"), "/tmp/" + std::to_string(::getuid()) + "-a.lock");
}
