#pragma once
// Runs a coroutine on an executor and blocks the calling thread until it has finished: for a role's
// main function and for tests, never on a runtime thread. An exception of the coroutine is rethrown.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace base::async {

template <class T>
T block_on(boost::asio::any_io_executor executor, boost::asio::awaitable<T> task) {
  // The completion owns the promise: the runtime thread may still be inside set_value when this thread
  // wakes and returns.
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(executor, std::move(task), [done](std::exception_ptr failure) {
      if (failure) done->set_exception(failure); else done->set_value();
    });
  } else {
    boost::asio::co_spawn(executor, std::move(task), [done](std::exception_ptr failure, T value) {
      if (failure) done->set_exception(failure); else done->set_value(std::move(value));
    });
  }
  return result.get();
}

}  // namespace base::async
