#pragma once
// Small helpers for tests of coroutines: let other ready coroutines run, and end one at a failed check.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <concepts>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace test_support {

// Puts the calling coroutine at the back of its executor's queue once.
inline boost::asio::awaitable<void> yield() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

// The text of an error value of any module: a text itself, its `message` member or function, or what
// it prints.
template <class E>
std::string error_text(const E& error) {
  if constexpr (std::convertible_to<const E&, std::string_view>) {
    return std::string(std::string_view(error));
  } else if constexpr (requires { { error.message } -> std::convertible_to<std::string_view>; }) {
    return std::string(error.message);
  } else if constexpr (requires { { error.message() } -> std::convertible_to<std::string>; }) {
    return std::string(error.message());
  } else if constexpr (requires(std::ostream& out) { out << error; }) {
    std::ostringstream out;
    out << error;
    return out.str();
  } else {
    return "(an error without a text)";
  }
}

}  // namespace test_support

// gtest's ASSERT_* return from the function, which a coroutine cannot do: these end it with co_return.
#define CO_ASSERT_TRUE(condition)                                   \
  if (!(condition)) {                                               \
    ADD_FAILURE() << "expected to hold: " #condition;               \
    co_return;                                                      \
  }
#define CO_ASSERT_FALSE(condition) CO_ASSERT_TRUE(!(condition))
// Ends the coroutine when `result`, a std::expected named by a plain variable, holds an error, and
// says which error. (It is evaluated twice: never pass a co_await.)
#define CO_ASSERT_VALUE(result)                                                                      \
  if (!(result).has_value()) {                                                                       \
    ADD_FAILURE() << "expected a value: " #result " failed: " << test_support::error_text((result).error()); \
    co_return;                                                                                       \
  }
