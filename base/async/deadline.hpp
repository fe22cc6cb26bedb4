#pragma once
// Bounds one wait by a deadline: the operation's value, or nothing when the deadline came first (the
// operation is then cancelled, and waited for until it has unwound).
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

namespace base::async {

namespace detail {
boost::asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline);

// Runs `operation` against a timer for `deadline` and answers true when the deadline came first. An
// exception that ended the operation in time, or after the caller was cancelled, is rethrown.
boost::asio::awaitable<bool> race_deadline(boost::asio::awaitable<void> operation,
                                           std::chrono::steady_clock::time_point deadline);

template <class T>
boost::asio::awaitable<void> keep_result(boost::asio::awaitable<T> operation, std::optional<T>& result) {
  result.emplace(co_await std::move(operation));
}
}  // namespace detail

inline boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration pause) {
  return detail::sleep_until(std::chrono::steady_clock::now() + pause);
}

// For awaitable<void> the answer is true when the operation finished in time.
template <class T>
boost::asio::awaitable<std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>> with_deadline(
    boost::asio::awaitable<T> operation, std::chrono::steady_clock::time_point deadline) {
  if constexpr (std::is_void_v<T>) {
    const bool late = co_await detail::race_deadline(std::move(operation), deadline);
    co_return !late;
  } else {
    std::optional<T> result;
    auto kept = detail::keep_result(std::move(operation), result);
    const bool late = co_await detail::race_deadline(std::move(kept), deadline);
    if (late) co_return std::nullopt;
    co_return std::move(result);
  }
}

}  // namespace base::async
