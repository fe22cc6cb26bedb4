#include "base/async/blocking.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

#include "base/async/detail/pending_jobs.hpp"
#include "base/async/detail/resume.hpp"

namespace asio = boost::asio;

namespace base::async {

// Its jobs are file and SQLite calls that end on their own soon; four at once cover what a role does at
// a time, and each thread more is one more idle stack.
asio::thread_pool& blocking_pool() {
  static asio::thread_pool pool(4);
  return pool;
}

// Children may take minutes (a helper fetched on its first run, an installer, a login): four at once
// wait there, and however long they take, the file and SQLite work of the other pool goes on.
asio::thread_pool& child_process_pool() {
  static asio::thread_pool pool(4);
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

// The job as the pool runs it. Members go in reverse order: the ticket last, once the caller has been
// resumed (or dropped with the job unrun), so the caller's context outlives every use of it here.
template <class Handler>
struct PoolWork {
  PendingJobs::Ticket ticket;
  std::move_only_function<void()>* job;
  std::optional<std::string>* failure;
  Resume<Handler> resume;

  void operator()() {
    try {
      (*job)();
    } catch (...) {
      *failure = failure_text(std::current_exception());
    }
    resume();
  }
};

}  // namespace

asio::awaitable<std::optional<std::string>> run_on_pool(asio::thread_pool& pool,
                                                        std::move_only_function<void()> job) {
  std::optional<std::string> failure;
  // The job runs on a pool thread; the coroutine resumes through its own executor, never on the pool.
  // Its frame, with `job` and `failure`, lives in the handler the work holds until it resumes.
  auto initiate = [&pool, &failure, &job](auto handler) {
    PendingJobs::Ticket ticket(asio::query(asio::get_associated_executor(handler), asio::execution::context));
    asio::post(pool.get_executor(),
               PoolWork<decltype(handler)>{std::move(ticket), &job, &failure, Resume(std::move(handler))});
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiate), asio::use_awaitable);
  co_return failure;
}

}  // namespace base::async::detail
