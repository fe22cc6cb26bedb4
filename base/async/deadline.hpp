#pragma once
// Bounds one wait by a deadline: the operation's value, or nothing when the deadline came first (the
// operation is then cancelled). Include it in sources only: it brings Asio's operators and timers.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <type_traits>
#include <variant>

namespace base::async {

namespace detail {
inline boost::asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  co_await timer.async_wait(boost::asio::use_awaitable);
}
}  // namespace detail

inline boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration pause) {
  return detail::sleep_until(std::chrono::steady_clock::now() + pause);
}

// For awaitable<void> the answer is true when the operation finished in time.
template <class T>
boost::asio::awaitable<std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>> with_deadline(
    boost::asio::awaitable<T> operation, std::chrono::steady_clock::time_point deadline) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto outcome = co_await (std::move(operation) || detail::sleep_until(deadline));
  if constexpr (std::is_void_v<T>) {
    co_return outcome.index() == 0;
  } else {
    if (outcome.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(outcome));
  }
}

}  // namespace base::async
