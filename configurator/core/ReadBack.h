// A write to the frame whose answer was lost may have been carried out: the
// one step every writer of the program uses to learn what the frame holds.
#pragma once

#include "FrameStatus.h"
#include "platform/hid/HidBackend.h"

#include <atomic>
#include <functional>

namespace korvane {

// The device library's status when the frame was gone before anything went
// out (its reopen found none), and when no lock could be taken on it.
inline constexpr int kFrameGoneStatus = -1;
inline constexpr int kFrameLockFailedStatus = -99;

// A failed command after which nothing reached the frame: another program
// held it (258), the user gave the wait up (259), its lock could not be
// taken (-99), or it was gone before the command went out (-1). Every other
// failure may follow a command the frame carried out.
[[nodiscard]] constexpr bool NothingSent(int status)
{
    return status == kFrameBusyStatus || status == kFrameWaitCancelledStatus || status == kFrameLockFailedStatus ||
           status == kFrameGoneStatus;
}

// What the frame holds after a write.
enum class FrameHolds {
    Sent,    // what was written (the write went through, or read back holds it)
    Before,  // what it held before: nothing was sent, or read back it holds that
    Unknown, // the answer was lost and the frame could not be read back: it may hold what was sent
};

struct WriteBack {
    int status = 0;                     // the write's; 0 when the frame holds what was sent
    FrameHolds holds = FrameHolds::Sent;
    bool readBack = false;              // the frame was read back after the failure (`read` filled)
    int answer = 0;                     // the write's own status, also when read back it holds it
};

// Runs `write`; after a failure that may have reached the frame, `read` reads
// back (0 when read) and `same` says whether what was read is what was sent.
// A frame that holds it counts as written (status 0).
[[nodiscard]] inline WriteBack WriteReadBack(const std::function<int()>& write, const std::function<int()>& read,
                                             const std::function<bool()>& same)
{
    const int status = write();
    if (status == 0)
        return {};
    if (NothingSent(status))
        return {status, FrameHolds::Before, false, status};
    if (read() != 0)
        return {status, FrameHolds::Unknown, false, status};
    if (same())
        return {0, FrameHolds::Sent, true, status};
    return {status, FrameHolds::Before, true, status};
}

// Runs a put-back whole: the stop of its job (the user's Cancel, the
// window's close) ends the job at its next command, and what the job
// changed still goes back, its waits for the frame's lock not given up.
[[nodiscard]] inline int PutBackWhole(const std::function<int()>& putBack)
{
    static const std::atomic<bool> never{false};
    const platform::hid::LockWaitGiveUp whole(never);
    return putBack();
}

} // namespace korvane
