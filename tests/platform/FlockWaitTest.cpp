#include "platform/lock/FlockWait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string tempNodePath()
{
    return "/tmp/tf-flock-test-" + std::to_string(::getpid());
}

// A second process that locks the node and holds it until killed.
pid_t startHolder(const std::string& path)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const char* p = path.c_str();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(p, O_RDWR);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            ::_exit(1);
        [[maybe_unused]] ssize_t n = ::write(ready[1], "x", 1);
        for (;;)
            ::pause();
    }
    char c;
    [[maybe_unused]] ssize_t n = ::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    return pid;
}

} // namespace

TEST(FlockWait, AnotherProcessHoldingGives258AndADeadHolderFreesIt)
{
    const std::string path = tempNodePath();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const pid_t holder = startHolder(path);
    ASSERT_GT(holder, 0);

    EXPECT_EQ(platform::FlockWithin(fd, 100), platform::kLockTimedOut);
    // The waiter that gave up released nothing: the holder still has it.
    platform::FlockRelease(fd);
    const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(platform::FlockWithin(other, 0), platform::kLockTimedOut);

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(platform::FlockWithin(fd, 1000), 0);
    EXPECT_EQ(platform::FlockWithin(other, 0), platform::kLockTimedOut);
    platform::FlockRelease(fd);
    EXPECT_EQ(platform::FlockWithin(other, 0), 0);
    ::close(other);
    ::close(fd);
    ::unlink(path.c_str());
}

TEST(FlockWait, BadDescriptorGivesLockObjectError)
{
    EXPECT_EQ(platform::FlockWithin(-1, 10), platform::kLockFailed);
    EXPECT_EQ(platform::FlockWithin(12345, 10), platform::kLockFailed);
}
