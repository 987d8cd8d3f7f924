// A count the tests' own waits on the interface thread bump (a helper
// process forked to take a frame's lock, and its end): a stall check skips
// the time in which one happened, as it is not the window's.
#pragma once

#include <atomic>

namespace test_support {

inline std::atomic<unsigned>& TestOwnWaits()
{
    static std::atomic<unsigned> count{0};
    return count;
}

} // namespace test_support
