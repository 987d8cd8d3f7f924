// Frame commands a test makes itself (plugging a frame in, reading back what
// it holds) run on a thread of their own: on the interface thread the device
// layer ends the program (platform/hid/InterfaceThread.h).
#pragma once

#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace test_support {

// Runs f on a new thread and returns its result once it has ended.
template <class F>
auto OffInterfaceThread(F&& f) -> std::invoke_result_t<F&>
{
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        std::thread([&] { f(); }).join();
    } else {
        std::optional<R> result;
        std::thread([&] { result.emplace(f()); }).join();
        return std::move(*result);
    }
}

} // namespace test_support
