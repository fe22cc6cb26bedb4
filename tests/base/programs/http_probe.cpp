// http_probe: serves a fixed route table on the HTTP server core, for tests that drive the core from
// outside (curl, Node's fetch and WebSocket, the ws client). Listens on 127.0.0.1:0, or with
// --unix PATH on a Unix socket; prints {"port":N} or {"socket":"PATH"} once listening; stops
// gracefully on SIGTERM and exits 0.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/http/server.hpp"

namespace asio = boost::asio;
using namespace base::http;

namespace {

constexpr std::size_t kBodyLimit = 1024;
constexpr std::size_t kMessageLimit = 4096;
constexpr auto kSlowAnswer = std::chrono::seconds(2);

Handler capture_echo(std::string name) {
  return [name](Request& request) -> asio::awaitable<Response> {
    co_return text_response(200, std::string(request.param(name).value_or("")));
  };
}

asio::awaitable<Response> peer(Request& request) {
  if (const auto* tcp = std::get_if<TcpPeer>(&request.peer)) co_return text_response(200, tcp->address);
  if (const auto* unix_peer = std::get_if<UnixPeer>(&request.peer); unix_peer && unix_peer->uid)
    co_return text_response(200, "uid=" + std::to_string(*unix_peer->uid));
  co_return text_response(200, "unknown");
}

// Says on standard output when it has begun, so a test can signal the probe while it is busy.
asio::awaitable<Response> slow(Request&) {
  std::cout << R"({"slow":"begun"})" << std::endl;
  asio::steady_timer timer(co_await asio::this_coro::executor, kSlowAnswer);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return text_response(200, "slow");
}

// Echoes text frames; "ping-me" makes it send an empty ping, "count" is answered with the number of
// frames of any kind read so far.
asio::awaitable<void> echo(WebSocket ws) {
  int frames = 0;
  for (;;) {
    auto frame = co_await ws.read();
    if (!frame || frame->kind == FrameKind::close) co_return;
    ++frames;
    if (frame->kind != FrameKind::text) continue;
    std::expected<void, std::error_code> sent;
    if (frame->data == "ping-me") {
      sent = co_await ws.ping();
    } else if (frame->data == "count") {
      sent = co_await ws.send_text(std::to_string(frames));
    } else {
      sent = co_await ws.send_text(frame->data);
    }
    if (!sent) co_return;
  }
}

Router probe_routes() {
  Router router;
  const auto must = [](std::expected<void, std::string> added) {
    if (!added) throw std::logic_error(added.error());
  };
  must(router.add(Method::get, "/exact", [](Request&) -> asio::awaitable<Response> {
    co_return text_response(200, "exact");
  }));
  must(router.add(Method::get, "/echo/{id}", capture_echo("id")));
  must(router.add(Method::get, "/tail/{*rest}", capture_echo("rest")));
  must(router.add(Method::post, "/body", [](Request& request) -> asio::awaitable<Response> {
    co_return text_response(200, std::to_string(request.body.size()));
  }));
  must(router.add(Method::get, "/peer", peer));
  must(router.add(Method::get, "/slow", slow));
  must(router.add_websocket("/ws", [](Request&) -> asio::awaitable<Response> {
    co_return accept_websocket(kMessageLimit, echo);
  }));
  router.set_body_limit(kBodyLimit);
  return router;
}

asio::awaitable<void> stop_on_sigterm(asio::signal_set& signals, StopSender stop) {
  auto [ec, number] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
  if (!ec) stop.send(std::monostate{});
}

asio::awaitable<void> run(Listener listener, std::string ready_line) {
  asio::signal_set signals(co_await asio::this_coro::executor, SIGTERM);
  // Only now does SIGTERM wait for the signal set instead of ending the process.
  std::cout << ready_line << std::endl;
  auto [stop, stopped] = base::async::oneshot<std::monostate>();
  asio::co_spawn(co_await asio::this_coro::executor, stop_on_sigterm(signals, std::move(stop)), asio::detached);
  co_await serve(std::move(listener), std::make_shared<const Router>(probe_routes()), std::move(stopped));
  signals.cancel();
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> unix_path;
  if (argc == 3 && std::string(argv[1]) == "--unix") {
    unix_path = argv[2];
  } else if (argc != 1) {
    std::cerr << "usage: http_probe [--unix PATH]\n";
    return 2;
  }
  auto listener = unix_path ? Listener::bind_unix(*unix_path) : Listener::bind_tcp("127.0.0.1", 0);
  if (!listener) {
    std::cerr << "http_probe: " << listener.error().message() << "\n";
    return 1;
  }
  base::async::Runtime runtime(2);
  const nlohmann::json ready = unix_path ? nlohmann::json{{"socket", *unix_path}} : nlohmann::json{{"port", listener->port()}};
  base::async::block_on(runtime.executor(), run(std::move(*listener), ready.dump()));
  return 0;
}
