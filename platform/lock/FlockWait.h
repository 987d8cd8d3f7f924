// The bounded wait for an exclusive advisory lock, used on the opened device
// node itself so that every process talking to one frame is serialised.
#pragma once

#include <atomic>

namespace platform {

constexpr int kLockTimedOut = 258;
constexpr int kLockGivenUp = 259;
constexpr int kLockFailed = -99;

// Takes an exclusive flock on `fd`, trying with short growing sleeps for at
// most timeoutMs. 0 when held, kLockTimedOut when another open file held it
// all the time, kLockFailed when the descriptor cannot be locked. The kernel
// drops the lock of a process that dies, so a dead holder blocks nobody.
// kLockGivenUp once *giveUp is set during the wait (the user's Cancel).
int FlockWithin(int fd, int timeoutMs, const std::atomic<bool>* giveUp = nullptr);
// Drops a lock taken on `fd` (closing the descriptor drops it too).
void FlockRelease(int fd);

} // namespace platform
