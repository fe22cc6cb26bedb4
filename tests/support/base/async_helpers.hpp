#pragma once
// Small helpers for tests of coroutines: let other ready coroutines run, and run one to its end.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace test_support {

// Puts the calling coroutine at the back of its executor's queue once.
inline boost::asio::awaitable<void> yield() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

}  // namespace test_support

// gtest's ASSERT_* return from the function, which a coroutine cannot do: these end it with co_return.
#define CO_ASSERT_TRUE(condition)                                   \
  if (!(condition)) {                                               \
    ADD_FAILURE() << "expected to hold: " #condition;               \
    co_return;                                                      \
  }
#define CO_ASSERT_FALSE(condition) CO_ASSERT_TRUE(!(condition))
