#include <gtest/gtest.h>

#include "platform/lock/FlockWait.h"
#include "../support/LockHolder.h"
#include "../support/OwnTempFolder.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A node file in a folder of the test's own, gone with it.
struct TempNode {
    std::filesystem::path folder = tf_test::OwnTempFolder("tf-flock-test-");
    std::string path = (folder / "node").string();
    ~TempNode() { std::filesystem::remove_all(folder); }
};

} // namespace

TEST(FlockWait, AnotherProcessHoldingGives258AndADeadHolderFreesIt)
{
    const TempNode node;
    const std::string& path = node.path;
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
}

// A wait given up ends with kLockGivenUp, also when the lock is free by
// then: the Cancel came first, so nothing may go out.
TEST(FlockWait, AGivenUpWaitTakesNoLock)
{
    const TempNode node;
    const std::string& path = node.path;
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
}

TEST(FlockWait, BadDescriptorGivesLockObjectError)
{
    EXPECT_EQ(platform::FlockWithin(-1, 10), platform::kLockFailed);
    EXPECT_EQ(platform::FlockWithin(12345, 10), platform::kLockFailed);
}
