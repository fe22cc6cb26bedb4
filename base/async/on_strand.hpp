#pragma once
// Runs an operation on another strand and awaits its result, with the caller's cancellation handed over.
//
// co_spawn with use_awaitable does this too, but its cancellation handler hands the signal to the
// operation's strand by pointer: when the caller is cancelled just as the operation ends on the other
// strand, the caller's resumption frees the handler and its signal while the hand-over is still queued,
// and the queued emit then reads freed memory. Here the signal lives in shared state that the queued
// hand-over keeps alive, and it is emitted on the operation's strand only while the operation runs.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <utility>

namespace base::async {

namespace detail {

// Used on the operation's strand only.
struct StrandCall {
  boost::asio::cancellation_signal signal;
  bool finished = false;
};

// Sits in the caller's cancellation slot and hands its cancellation over to the operation's strand.
struct ForwardToStrand {
  std::shared_ptr<StrandCall> call;
  boost::asio::any_io_executor strand;

  void operator()(boost::asio::cancellation_type type) const {
    boost::asio::post(strand, [call = call, type] {
      if (!call->finished) call->signal.emit(type);
    });
  }
};

}  // namespace detail

// A caller that runs on `strand` already awaits the operation in place: no hop there and back, and its
// cancellation reaches the operation as it would any other. It still gives the strand up before it
// goes on, as the hop does: an operation may finish without ever waiting (a write the socket takes
// at once), and a caller whose operations all do so would keep everything queued behind it on the
// strand waiting for as long as it has work, such as the socket's reader, and the pongs Beast sends
// from inside its reads.
template <typename T>
boost::asio::awaitable<T> on_strand(boost::asio::any_io_executor strand, boost::asio::awaitable<T> operation) {
  namespace asio = boost::asio;
  if (co_await asio::this_coro::executor == strand) {
    T value = co_await std::move(operation);
    co_await asio::post(strand, asio::use_awaitable);
    co_return value;
  }
  auto initiate = [&operation, &strand](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto call = std::make_shared<detail::StrandCall>();
    auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    if (slot.is_connected()) slot.template emplace<detail::ForwardToStrand>(detail::ForwardToStrand{call, strand});
    asio::co_spawn(strand, std::move(operation),
                   asio::bind_cancellation_slot(
                       call->signal.slot(), [call, work, handler = std::move(handler)](std::exception_ptr failure,
                                                                                       T value) mutable {
                         call->finished = true;
                         asio::post(work, [handler = std::move(handler), failure, value = std::move(value)]() mutable {
                           std::move(handler)(failure, std::move(value));
                         });
                       }));
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, T)>(
      std::move(initiate), asio::use_awaitable);
}

}  // namespace base::async
