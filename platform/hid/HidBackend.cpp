/*
 * Picks the backend the process uses and keeps each thread's give-up flag for lock waits. An
 * override is looked at on every call and wins; otherwise the choice made at first use stands.
 */
#include "HidBackend.h"
#include "EmulatedBus.h"
#include "HidrawBackend.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform::hid {

namespace {
std::atomic<Backend*> overrideBackend{nullptr};
thread_local const std::atomic<bool>* lockWaitGiveUp = nullptr;
}

LockWaitGiveUp::LockWaitGiveUp(const std::atomic<bool>& flag) : previous_(lockWaitGiveUp)
{
    lockWaitGiveUp = &flag;
}

// Puts back the outer flag, so nested objects must end in reverse order on the thread that made
// them.
LockWaitGiveUp::~LockWaitGiveUp() { lockWaitGiveUp = previous_; }

const std::atomic<bool>* LockWaitGiveUp::current() { return lockWaitGiveUp; }

Backend& defaultBackend()
{
    if (Backend* b = overrideBackend.load())
        return *b;
    // Runs once even with several threads, so the listed frames are plugged a single time.
    static Backend* chosen = [] () -> Backend* {
        if (!FramesEmulated())
            return new HidrawBackend();
        const char* list = std::getenv("TOUCHFRAME_EMULATE");
        EmulatedBus& bus = EmulatedBus::instance();
        std::string error;
        plugFromList(bus, list, error);
        if (!error.empty())
            std::fprintf(stderr, "TOUCHFRAME_EMULATE: %s\n", error.c_str());
        return &bus;
    }();
    return *chosen;
}

void setDefaultBackend(Backend* backend)
{
    overrideBackend.store(backend);
}

} // namespace platform::hid
