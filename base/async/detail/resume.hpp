#pragma once
// Resuming a waiting coroutine from another thread. What that thread posts goes to the pool beneath the
// coroutine's strand, and the strand travels inside the posted work: a copy of the strand (or of the
// work guard) left on the waking thread could be the last one and be dropped after the runtime is gone.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/prefer.hpp>

#include <utility>

#include "base/async/detail/own_strand.hpp"

namespace base::async::detail {

// Taken when the wait starts: it keeps the coroutine's runtime running until the resume.
template <class Handler>
class Resume {
 public:
  explicit Resume(Handler handler)
      : beneath_(pool_beneath(boost::asio::get_associated_executor(handler))),
        home_(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                  boost::asio::execution::outstanding_work.tracked)),
        handler_(std::move(handler)) {}

  // Never runs the handler inside the call. Once only. Deferred: woken from a runtime thread, the
  // coroutine runs on that thread once the waker's own work there is done, instead of waking another.
  template <class... Args>
  void operator()(Args... args) {
    boost::asio::defer(beneath_, [home = std::move(home_), handler = std::move(handler_), args...]() mutable {
      boost::asio::dispatch(home, [handler = std::move(handler), args...]() mutable { std::move(handler)(args...); });
    });
  }

 private:
  boost::asio::any_io_executor beneath_;
  boost::asio::any_io_executor home_;
  Handler handler_;
};

}  // namespace base::async::detail
