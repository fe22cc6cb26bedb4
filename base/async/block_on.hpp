#pragma once
// Runs a coroutine on a strand of the executor and blocks the calling thread until it has finished:
// for a role's main function and for tests, never on a runtime thread. An exception of the coroutine is
// rethrown. The strand is the one every wait of base/async needs, so a test's coroutine runs as a task
// of the service does (spawn gives each task its own): code that blocks inside it holds up the coroutines
// it started, which share its strand.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/async/detail/own_strand.hpp"

namespace base::async {

template <class T>
T block_on(boost::asio::any_io_executor executor, boost::asio::awaitable<T> task) {
  // The completion owns the promise: the runtime thread may still be inside set_value when this thread
  // wakes and returns.
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  const auto strand = detail::own_strand(std::move(executor));
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(strand, std::move(task), [done](std::exception_ptr failure) {
      if (failure) done->set_exception(failure); else done->set_value();
    });
  } else {
    boost::asio::co_spawn(strand, std::move(task), [done](std::exception_ptr failure, T value) {
      if (failure) done->set_exception(failure); else done->set_value(std::move(value));
    });
  }
  return result.get();
}

}  // namespace base::async
