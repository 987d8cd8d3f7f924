// A call that a FIFO could block, run with a bounded wait, so a test of a
// hang fails instead of hanging the run. Past the limit, each FIFO named
// gets a writer that comes and goes, which ends a blocked open or read with
// end of file, and the call is waited for once more.
#pragma once

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test_support {

// True when `call` ended within `limit`.
inline bool EndsWithin(std::chrono::milliseconds limit, const std::function<void()>& call,
                       const std::vector<std::string>& fifos = {})
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread worker([call, done] {
        call();
        done->set_value();
    });
    const bool inTime = ended.wait_for(limit) == std::future_status::ready;
    for (int i = 0; !inTime && i < 200 && ended.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++i)
        for (const std::string& f : fifos)
            if (const int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
                ::close(fd);
    if (ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        worker.join();
    else
        worker.detach(); // still blocked: the process ends with it
    return inTime;
}

} // namespace test_support
