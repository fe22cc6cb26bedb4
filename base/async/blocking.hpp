#pragma once
// Runs blocking work (files, SQLite, processes) on a pool and resumes the calling coroutine on its own
// executor afterwards; nothing that waits on the network runs there, since outbound HTTP is on the
// runtime. A job that throws is reported as a JobFailure. A job whose caller was aborted still runs to
// its end, and the caller's execution context is not torn down before.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace boost::asio {
class thread_pool;
}

namespace base::async {

struct JobFailure {
  std::string message;
};

// The pool for short blocking work, made on first use.
boost::asio::thread_pool& blocking_pool();
// The pool for jobs that wait on a child process (base::process::run), made on first use: a child
// that runs long holds up no file or SQLite work.
boost::asio::thread_pool& child_process_pool();

namespace detail {
// Runs `job` on `pool`; answers the failure text when it threw.
boost::asio::awaitable<std::optional<std::string>> run_on_pool(boost::asio::thread_pool& pool,
                                                               std::move_only_function<void()> job);
}  // namespace detail

template <class F>
boost::asio::awaitable<std::expected<std::invoke_result_t<F>, JobFailure>> run_blocking(
    boost::asio::thread_pool& pool, F job) {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    std::move_only_function<void()> erased(std::move(job));
    auto failure = co_await detail::run_on_pool(pool, std::move(erased));
    if (failure) co_return std::unexpected(JobFailure{std::move(*failure)});
    co_return std::expected<void, JobFailure>{};
  } else {
    std::optional<R> result;
    // Named rather than a temporary inside co_await: g++ 12 destroys such temporaries twice.
    std::move_only_function<void()> erased([&result, job = std::move(job)]() mutable { result.emplace(job()); });
    auto failure = co_await detail::run_on_pool(pool, std::move(erased));
    if (failure) co_return std::unexpected(JobFailure{std::move(*failure)});
    co_return std::move(*result);
  }
}

template <class F>
boost::asio::awaitable<std::expected<std::invoke_result_t<F>, JobFailure>> run_blocking(F job) {
  return run_blocking(blocking_pool(), std::move(job));
}

}  // namespace base::async
