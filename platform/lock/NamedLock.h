// The cross-process lock around command transactions: an exclusive flock on
// one lock file. The kernel drops the lock of a process that dies, so a dead
// holder never blocks the others.
#pragma once

#include <string>

namespace platform {

class NamedLock {
public:
    static constexpr int kTimedOut = 258;
    static constexpr int kCannotCreate = -99;

    // `path` of the lock file; see defaultLockPath().
    explicit NamedLock(std::string path);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // 0 when held, kTimedOut when another holder kept it for timeoutMs,
    // kCannotCreate when the file cannot be opened.
    int acquire(int timeoutMs);
    // Releases only a lock this object holds.
    void release();
    bool held() const { return fd_ >= 0; }

private:
    std::string path_;
    int fd_ = -1;
};

// $XDG_RUNTIME_DIR/<name>, or /tmp/<uid>-<name> without a runtime folder.
std::string defaultLockPath(const std::string& name);

} // namespace platform
