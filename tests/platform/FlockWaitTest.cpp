#include <gtest/gtest.h>

#include "platform/lock/FlockWait.h"
#include "../support/LockHolder.h"

#include <atomic>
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

} // namespace

TEST(FlockWait, AnotherProcessHoldingGives258AndADeadHolderFreesIt)
{
    const std::string path = tempNodePath();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    tf_test::LockHolder holder(path);
    ASSERT_TRUE(holder.held());

    EXPECT_EQ(platform::FlockWithin(fd, 100), platform::kLockTimedOut);
    // The waiter that gave up released nothing: the holder still has it.
    platform::FlockRelease(fd);
    const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(platform::FlockWithin(other, 0), platform::kLockTimedOut);

    holder.release(); // a holder that dies
    EXPECT_EQ(platform::FlockWithin(fd, 1000), 0);
    EXPECT_EQ(platform::FlockWithin(other, 0), platform::kLockTimedOut);
    platform::FlockRelease(fd);
    EXPECT_EQ(platform::FlockWithin(other, 0), 0);
    ::close(other);
    ::close(fd);
    ::unlink(path.c_str());
}

// A wait given up ends with kLockGivenUp, also when the lock is free by
// then: the Cancel came first, so nothing may go out.
TEST(FlockWait, AGivenUpWaitTakesNoLock)
{
    const std::string path = tempNodePath() + "-giveup";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::atomic<bool> giveUp{true};
    EXPECT_EQ(platform::FlockWithin(fd, 1000, &giveUp), platform::kLockGivenUp);
    const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(platform::FlockWithin(other, 0), 0) << "the given-up wait holds the lock";
    platform::FlockRelease(other);
    giveUp = false;
    EXPECT_EQ(platform::FlockWithin(fd, 1000, &giveUp), 0);
    ::close(other);
    ::close(fd);
    ::unlink(path.c_str());
}

TEST(FlockWait, BadDescriptorGivesLockObjectError)
{
    EXPECT_EQ(platform::FlockWithin(-1, 10), platform::kLockFailed);
    EXPECT_EQ(platform::FlockWithin(12345, 10), platform::kLockFailed);
}
