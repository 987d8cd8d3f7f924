// Which thread is the interface thread, for the device layer's check that no
// frame command and no wait for a frame runs on it: a frame that keeps
// silent for seconds must never freeze a window. One record per process
// (it lives in TfDevices), so both libraries and the programs see it.
#pragma once

#include <atomic>
#include <thread>

namespace platform::hid {

// Names the calling thread the interface thread (the one that made the
// application object); a default id names none.
void SetInterfaceThread(std::thread::id id = std::this_thread::get_id());
std::thread::id InterfaceThread();

// What happens when a frame command starts on the interface thread. Builds
// with tests end the program at once with the command's name, so the test
// that drove it fails there; other builds say so once on stderr and carry
// the command out.
void FrameWaitOnInterfaceThread(const char* command);

namespace detail {
extern std::atomic<std::thread::id> interfaceThread;
}

// The check itself, at the start of every frame command and every wait for a
// frame's lock, answer or job: one thread-id compare.
inline void CheckOffInterfaceThread(const char* command)
{
    if (detail::interfaceThread.load(std::memory_order_relaxed) == std::this_thread::get_id()) [[unlikely]]
        FrameWaitOnInterfaceThread(command);
}

} // namespace platform::hid
