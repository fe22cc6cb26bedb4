#include "base/async/deadline.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <exception>
#include <functional>
#include <memory>

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace base::async::detail {

asio::awaitable<void> sleep_until(Clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

namespace {

// One operation against its deadline. A cancellation slot may be used by one thread at a time, and an
// operation that resumes clears its slot, freeing the handler in it: a cancellation sent from another
// thread at that moment would run freed code. So the operation, its timer and every cancellation sent
// to it run on one strand of their own, whatever executor the caller runs on.
struct Race : std::enable_shared_from_this<Race> {
  explicit Race(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)), timer(strand) {}

  // The members below are used on the strand only.
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  asio::cancellation_signal signal;  // reaches the operation
  bool finished = false;
  bool late = false;       // the deadline came first
  bool cancelled = false;  // the caller was cancelled
  asio::cancellation_type cancel_type = asio::cancellation_type::none;
  std::move_only_function<void(std::exception_ptr, bool)> report;  // resumes the caller

  void start(asio::awaitable<void> operation, Clock::time_point deadline) {
    if (!cancelled) {
      timer.expires_at(deadline);
      timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (ec || self->finished || self->cancelled) return;
        self->late = true;
        self->signal.emit(asio::cancellation_type::terminal);
      });
    }
    asio::co_spawn(strand, std::move(operation),
                   asio::bind_cancellation_slot(signal.slot(), [self = shared_from_this()](std::exception_ptr failure) {
                     self->finish(failure);
                   }));
    // A cancellation that came before the start reaches the operation now that it waits.
    if (cancelled && !finished) signal.emit(cancel_type);
  }

  void cancel(asio::cancellation_type type) {
    if (finished) return;
    cancelled = true;
    cancel_type = type;
    timer.cancel();
    signal.emit(type);
  }

  void finish(std::exception_ptr failure) {
    finished = true;
    timer.cancel();
    const bool timed_out = late && !cancelled;
    auto resume = std::move(report);
    resume(timed_out ? nullptr : failure, timed_out);
  }
};

// Sits in the caller's cancellation slot and hands its cancellation over to the race's strand. It must
// not own the race: the slot lives in the caller's frames, which the race's `report` owns, so a strong
// reference would be a cycle. When the runtime is torn down mid-race, the operation is dropped unfinished
// and nothing but that cycle would be left to free the race, the caller's frames and all they hold. The
// race is alive for as long as it can still finish (its operation and timer hold it); once gone, there is
// nothing left to cancel.
struct ForwardCancel {
  std::weak_ptr<Race> race;

  void operator()(asio::cancellation_type type) const {
    auto alive = race.lock();
    if (!alive) return;
    asio::post(alive->strand, [alive, type] { alive->cancel(type); });
  }
};

}  // namespace

asio::awaitable<bool> race_deadline(asio::awaitable<void> operation, Clock::time_point deadline) {
  auto initiate = [&operation, deadline](auto handler) {
    const auto executor = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto race = std::make_shared<Race>(executor);
    auto work = asio::prefer(executor, asio::execution::outstanding_work.tracked);
    race->report = [handler = std::move(handler), work](std::exception_ptr failure, bool late) mutable {
      asio::post(work, [handler = std::move(handler), failure, late]() mutable { std::move(handler)(failure, late); });
    };
    // Armed before the race starts: once it has started, it may end and resume the caller at any time.
    if (slot.is_connected()) slot.template emplace<ForwardCancel>(ForwardCancel{race});
    asio::post(race->strand, [race, operation = std::move(operation), deadline]() mutable {
      race->start(std::move(operation), deadline);
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, bool)>(
      std::move(initiate), asio::use_awaitable);
}

}  // namespace base::async::detail
