#pragma once
// Waiting for a condition that another thread, task or process brings about, when it gives the test no
// event to wait on: the condition is checked every few milliseconds until it holds. Every wait gives up
// after the same time, long enough for a real browser or agent daemon started under the sanitizers on
// a loaded machine, and longer with the kit's patience (patience.hpp); a test only ever reaches it when
// it fails.
//
//   ASSERT_TRUE(test_support::eventually([&] { return server.count("open-requests") == 2; }));
//   CO_ASSERT_TRUE(co_await test_support::co_eventually([&] { return done->load(); }));
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>

#include "base/async/deadline.hpp"
#include "tests/support/base/patience.hpp"

namespace test_support {

inline const std::chrono::seconds kEventuallyLimit = patient(std::chrono::seconds(60));
inline constexpr std::chrono::milliseconds kEventuallyPoll{5};

// Blocks the calling thread between checks; answers whether the condition held in time.
bool eventually(const std::function<bool()>& condition);

// The form for a coroutine: it waits on a timer between checks, so the runtime's other tasks go on.
// It takes the condition itself, not a std::function: one made inside a co_await expression is a
// temporary that g++ 12 destroys twice.
template <class Condition>
boost::asio::awaitable<bool> co_eventually(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + kEventuallyLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= give_up) co_return false;
    co_await base::async::sleep_for(kEventuallyPoll);
  }
  co_return true;
}

}  // namespace test_support
