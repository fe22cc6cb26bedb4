#include "base/http/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <exception>
#include <memory>
#include <utility>

#include "base/async/context_of.hpp"
#include "base/http/detail/connection_set.hpp"
#include "base/log.hpp"
#include "base/net/peer_credentials.hpp"
#include "base/os_error.hpp"

namespace asio = boost::asio;

namespace base::http {

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// After a failed accept (out of descriptors, say), so that the loop does not spin.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

using Acceptor = asio::basic_socket_acceptor<asio::generic::stream_protocol>;

Peer tcp_peer(int socket) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::monostate{};
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    if (!::inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size())) return std::monostate{};
    return TcpPeer{text.data(), ntohs(v4->sin_port)};
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
  if (!::inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size())) return std::monostate{};
  return TcpPeer{text.data(), ntohs(v6->sin6_port)};
}

Peer unix_peer(int socket) {
  const auto credentials = base::net::peer_credentials(socket);
  if (!credentials) return UnixPeer{};
  return UnixPeer{credentials->uid, credentials->pid};
}

asio::awaitable<void> accept_loop(Acceptor& acceptor, bool unix_socket, asio::any_io_executor context,
                                  std::shared_ptr<const Router> router, Timings timings,
                                  std::shared_ptr<detail::ConnectionSet> connections) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::any_io_executor(asio::make_strand(context)), kTuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      base::log::get("http")->warn("accept failed: {}", base::os_error_text(ec));
      // Out of descriptors: a connection that sends nothing gives its own back.
      if (ec == asio::error::no_descriptors) connections->drop_oldest_waiting();
      asio::steady_timer pause(co_await asio::this_coro::executor, kAcceptRetryPause);
      co_await pause.async_wait(kTuple);
      continue;
    }
    if (!connections->make_room()) {
      base::log::get("http")->debug("connection refused: every connection is inside a request");
      continue;  // the socket closes as it goes
    }
    const int fd = socket.native_handle();
    connections->start(std::move(socket), unix_socket ? unix_peer(fd) : tcp_peer(fd), router, timings);
  }
}

bool cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

asio::awaitable<void> serve_on_strand(Listener listener, std::shared_ptr<const Router> router, StopReceiver stop,
                                      Timings timings, ConnectionLimits limits, asio::any_io_executor context) {
  const bool unix_socket = listener.is_unix();
  Acceptor acceptor(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  acceptor.assign(asio::generic::stream_protocol(listener.family(), SOCK_STREAM), listener.release().release(), ec);
  if (ec) {
    base::log::get("http")->error("cannot serve the listener: {}", base::os_error_text(ec));
    co_return;
  }
  auto connections = std::make_shared<detail::ConnectionSet>(limits);

  try {
    using namespace asio::experimental::awaitable_operators;
    co_await (accept_loop(acceptor, unix_socket, context, router, timings, connections) || stop.receive());
  } catch (const std::exception&) {
    // The serve task was aborted while it waited (when both sides saw the cancellation, the group
    // reports several exceptions at once); handled below.
  }
  acceptor.close(ec);
  bool aborted = cancelled(co_await asio::this_coro::cancellation_state);
  if (!aborted) {
    connections->stop_gracefully();
    try {
      co_await connections->wait_empty();
    } catch (const std::exception&) {
      // Aborted during the drain; handled below.
    }
    aborted = cancelled(co_await asio::this_coro::cancellation_state);
  }
  if (aborted) {
    // Waiting for the connections to unwind is part of the abort, so it must not be cancelled itself.
    co_await asio::this_coro::reset_cancellation_state();
    connections->abort_all();
    co_await connections->wait_empty();
  }
}

}  // namespace

asio::awaitable<void> serve(Listener listener, std::shared_ptr<const Router> router, StopReceiver stop,
                            Timings timings, ConnectionLimits limits) {
  // Connections get strands of their own on the runtime's context, even when the server runs on a strand.
  const auto context = async::context_of(co_await asio::this_coro::executor);
  // The listener's coroutines run on a strand of their own, and an abort reaches them on it. The abort
  // is carried by a signal that every posted hand-over shares: forwarded by co_spawn itself, it would
  // be posted to the strand pointing into memory that the task's end frees, when the two meet.
  const auto strand = asio::make_strand(context);
  const auto abort = std::make_shared<asio::cancellation_signal>();
  auto outer = (co_await asio::this_coro::cancellation_state).slot();
  if (outer.is_connected()) {
    outer.assign([abort, strand](asio::cancellation_type type) {
      asio::post(strand, [abort, type] { abort->emit(type); });
    });
  }
  co_await asio::co_spawn(strand,
                          serve_on_strand(std::move(listener), std::move(router), std::move(stop), timings, limits,
                                          context),
                          asio::bind_cancellation_slot(abort->slot(), asio::use_awaitable));
  if (outer.is_connected()) outer.clear();
}

}  // namespace base::http
