#include "base/http/detail/connection_set.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <vector>

#include "base/http/detail/connection.hpp"

namespace asio = boost::asio;

namespace base::http::detail {

void ConnectionSet::start(Socket socket, Peer peer, std::shared_ptr<const Router> router, const Timings& timings) {
  auto control = std::make_shared<ConnectionControl>();
  control->strand = socket.get_executor();
  {
    std::lock_guard lock(mutex_);
    live_.emplace(control.get(), control);
  }
  count_.modify([](std::size_t& count) { ++count; });
  auto self = shared_from_this();
  asio::co_spawn(control->strand,
                 serve_connection(std::move(socket), std::move(peer), std::move(router), timings, control, self),
                 asio::bind_cancellation_slot(control->signal.slot(), [self, control](std::exception_ptr) {
                   control->done = true;
                   self->remove(control.get());
                 }));
}

void ConnectionSet::remove(const ConnectionControl* control) {
  {
    std::lock_guard lock(mutex_);
    live_.erase(control);
  }
  count_.modify([](std::size_t& count) { --count; });
}

void ConnectionSet::each(const std::function<void(ConnectionControl&)>& action) {
  std::vector<std::shared_ptr<ConnectionControl>> controls;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, control] : live_) controls.push_back(control);
  }
  for (auto& control : controls) {
    asio::post(control->strand, [control, action] {
      if (!control->done) action(*control);
    });
  }
}

void ConnectionSet::stop_gracefully() {
  stopping_ = true;
  each([](ConnectionControl& control) {
    if (control.idle && control.cancel_wait) control.cancel_wait();
  });
}

void ConnectionSet::abort_all() {
  stopping_ = true;
  each([](ConnectionControl& control) {
    control.signal.emit(asio::cancellation_type::terminal);
    if (control.close_socket) control.close_socket();
  });
}

asio::awaitable<void> ConnectionSet::wait_empty() {
  co_await count_.subscribe().wait_for([](std::size_t count) { return count == 0; });
}

}  // namespace base::http::detail
