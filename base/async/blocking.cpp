#include "base/async/blocking.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

#include "base/async/detail/resume.hpp"

namespace asio = boost::asio;

namespace base::async {

asio::thread_pool& blocking_pool() {
  static asio::thread_pool pool(8);
  return pool;
}

}  // namespace base::async

namespace base::async::detail {

namespace {

std::string failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

asio::awaitable<std::optional<std::string>> run_on_pool(asio::thread_pool& pool,
                                                        std::move_only_function<void()> job) {
  std::optional<std::string> failure;
  // The job runs on a pool thread; the coroutine resumes through its own executor, never on the pool.
  auto initiate = [&pool, &failure, &job](auto handler) {
    asio::post(pool.get_executor(), [&failure, &job, resume = Resume(std::move(handler))]() mutable {
      try {
        job();
      } catch (...) {
        failure = failure_text(std::current_exception());
      }
      resume();
    });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiate), asio::use_awaitable);
  co_return failure;
}

}  // namespace base::async::detail
