// A job handed over as a std::function that returns nothing drops whatever
// its callable returns, and neither compiler says a word: a command's result
// returned there would be a failure taken as done. The places that run such
// jobs refuse a callable that returns something, with a deleted overload:
//
//     template <class F> requires platform::job::ReturnsResult<F>
//     void post(F&&) = delete; // a job's result would be dropped
//
// A job hands its results out through what it captures instead.
#pragma once

#include <concepts>
#include <type_traits>

namespace platform::job {

template <class F, class... Args>
concept ReturnsResult = std::invocable<F&, Args...> && !std::is_void_v<std::invoke_result_t<F&, Args...>>;

} // namespace platform::job
