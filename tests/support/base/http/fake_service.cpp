/*
 * Runs the server core's serve coroutine on a private runtime, from construction until its end.
 * The constructor spawns it on a strand with a stop receiver and a cancellation slot; stop uses
 * the first, abort the second. Either way the coroutine's completion fulfils a promise, and
 * wait_ended blocks on the matching future. The destructor aborts, so no request is being served
 * once the object is gone.
 */
#include "tests/support/base/http/fake_service.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <future>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/async/runtime.hpp"

namespace asio = boost::asio;

namespace test_support::http {

base::http::Response json_answer(std::uint16_t status, const nlohmann::json& body) {
  base::http::Response response;
  response.status = status;
  response.headers.add("Content-Type", "application/json");
  response.body = body.dump();
  return response;
}

// What the work posted to the strand and the serve task's completion use: owned by them as well, so
// it outlives the service when they run late.
struct Ending {
  asio::cancellation_signal signal;  // used on the strand only
  std::promise<void> ended;
  // Shared because it is waited on more than once: by wait_ended, by abort, and by the check on
  // the strand. It is declared after the promise it is made from.
  std::shared_future<void> ended_future{ended.get_future().share()};
};

// The strand is built from the runtime's executor, so the runtime must be declared before it.
struct FakeService::Impl {
  base::async::Runtime runtime{3};
  asio::strand<asio::any_io_executor> strand{asio::make_strand(runtime.executor())};
  std::shared_ptr<Ending> ending = std::make_shared<Ending>();
  std::optional<base::http::StopSender> stop;
};

namespace {

base::http::Listener loopback_listener() {
  // Port 0 lets the kernel pick a free port, so tests running side by side do not collide.
  auto listener = base::http::Listener::bind_tcp("127.0.0.1", 0);
  if (!listener) throw std::runtime_error("fake service cannot bind 127.0.0.1: " + listener.error().message());
  return std::move(*listener);
}

}  // namespace

FakeService::FakeService(base::http::Router router, base::http::Timings timings, base::http::ConnectionLimits limits)
    : FakeService(loopback_listener(), std::move(router), timings, limits) {}

FakeService::FakeService(base::http::Listener listener, base::http::Router router, base::http::Timings timings,
                         base::http::ConnectionLimits limits)
    : impl_(std::make_unique<Impl>()) {
  // Read now, since the listener is moved into serve below.
  port_ = listener.port();
  auto [sender, receiver] = base::async::oneshot<std::monostate>();
  impl_->stop.emplace(std::move(sender));
  // The completion handler also runs when serve ends with an exception, which it drops, so waiters
  // are released in that case too.
  asio::co_spawn(impl_->strand,
                 base::http::serve(std::move(listener),
                                   std::make_shared<const base::http::Router>(std::move(router)), std::move(receiver),
                                   timings, limits),
                 asio::bind_cancellation_slot(impl_->ending->signal.slot(),
                                              [ending = impl_->ending](std::exception_ptr) { ending->ended.set_value(); }));
}

FakeService::~FakeService() { abort(); }

std::string FakeService::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeService::stop() {
  if (impl_->stop) impl_->stop->send(std::monostate{});
}

void FakeService::wait_ended() { impl_->ending->ended_future.wait(); }

// Can be called again, or after stop: once serve has ended, nothing is emitted and the wait
// returns at once.
void FakeService::abort() {
  // A cancellation signal is not thread-safe, so it is emitted on the strand the coroutine runs on
  // and not from the caller's thread.
  asio::post(impl_->strand, [ending = impl_->ending] {
    if (ending->ended_future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      ending->signal.emit(asio::cancellation_type::terminal);
  });
  wait_ended();
}

}  // namespace test_support::http
