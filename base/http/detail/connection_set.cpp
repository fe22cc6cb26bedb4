#include "base/http/detail/connection_set.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "base/http/detail/connection.hpp"

namespace asio = boost::asio;

namespace base::http::detail {

namespace {

// `configured`, kept to a quarter of the descriptor limit; read each time, as the descriptor limit may
// change while the server runs.
std::size_t within_descriptors(std::size_t configured) {
  rlimit descriptors{};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY) return configured;
  return std::max<std::size_t>(1, std::min<std::size_t>(configured, descriptors.rlim_cur / 4));
}

}  // namespace

void ConnectionSet::start(Socket socket, Peer peer, std::shared_ptr<const Router> router, const Timings& timings) {
  auto control = std::make_shared<ConnectionControl>();
  control->strand = socket.get_executor();
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    number = started_++;
    live_.emplace(number, control);
  }
  count_.modify([](std::size_t& count) { ++count; });
  auto self = shared_from_this();
  asio::co_spawn(control->strand,
                 serve_connection(std::move(socket), std::move(peer), std::move(router), timings, control, self),
                 asio::bind_cancellation_slot(control->signal.slot(), [self, control, number](std::exception_ptr) {
                   control->done = true;
                   self->remove(number);
                 }));
}

bool ConnectionSet::make_room() {
  const auto limit = within_descriptors(limits_.open);
  {
    std::lock_guard lock(mutex_);
    if (live_.size() - sessions_ < limit) return true;
  }
  return drop_oldest_waiting();
}

bool ConnectionSet::open_session(ConnectionControl& control) {
  const auto limit = within_descriptors(limits_.sessions);
  std::lock_guard lock(mutex_);
  if (sessions_ >= limit) return false;
  ++sessions_;
  control.session = true;
  return true;
}

bool ConnectionSet::drop_oldest_waiting() {
  std::shared_ptr<ConnectionControl> oldest;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [number, control] : live_) {
      if (control->awaiting_header && !control->dropping.exchange(true)) {
        oldest = control;
        break;
      }
    }
  }
  if (!oldest) return false;
  // Checked again on its strand: a header that arrived meanwhile keeps its request, and the connection
  // may be chosen again when it waits for its next one. Bytes that wait to be read are a request on its
  // way, not a connection that sends nothing: many clients that connect at once are not dropped for
  // one another before their requests are read.
  asio::post(oldest->strand, [oldest] {
    if (!oldest->done && oldest->awaiting_header && oldest->close_socket &&
        !(oldest->bytes_waiting && oldest->bytes_waiting())) {
      oldest->close_socket();
    } else {
      oldest->dropping = false;
    }
  });
  return true;
}

void ConnectionSet::remove(std::uint64_t number) {
  {
    std::lock_guard lock(mutex_);
    if (const auto found = live_.find(number); found != live_.end()) {
      if (found->second->session) --sessions_;
      live_.erase(found);
    }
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
