// A check from outside of the relay's WebSocket sessions at scale: N /ws clients connect at once to the
// real relay (its state and serve path with the product's connection limits, as ws_fanout's relay runs
// them with no client count), while /health is asked over and over on fresh connections. Every client
// must either open or be refused with the 503 of too many sessions, never reset, and /health must
// answer throughout. With --nofile the relay runs under that descriptor limit, which sizes its bound of
// sessions, so the refusals show too.
//
//   ws_sessions [--clients N] [--nofile N] [--threads N]
//
// Prints one line of outcomes and exits 1 when a client met anything else or /health failed.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/http/server.hpp"
#include "base/process/descriptor_limit.hpp"
#include "bench/fanout/daemon_stand_in.hpp"
#include "bench/fanout/relay_process.hpp"
#include "bench/fanout/serve_relay.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// How long the opened sessions are held, /health still asked, once every client has its outcome.
constexpr auto kHold = std::chrono::seconds(2);

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "ws_sessions: %s\n", what.c_str());
  std::exit(2);
}

struct Settings {
  int clients = 1000;
  rlim_t nofile = 0;  // 0: the relay keeps the limit it inherits
  int threads = 4;
};

Settings read_settings(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    const long value = std::atol(argv[i + 1]);
    if (value <= 0) fail(std::string(option) + " needs a positive number");
    if (option == "--clients") settings.clients = static_cast<int>(value);
    else if (option == "--nofile") settings.nofile = static_cast<rlim_t>(value);
    else if (option == "--threads") settings.threads = static_cast<int>(value);
    else fail("unknown option " + std::string(option));
  }
  if (argc % 2 == 0) fail("usage: ws_sessions [--clients N] [--nofile N] [--threads N]");
  return settings;
}

// What happened to the clients; anything but an open session or the 503 lands in `other`.
struct Tally {
  std::atomic<int> opened{0};
  std::atomic<int> refused{0};
  std::atomic<int> decided{0};
  std::mutex mutex;
  std::map<std::string, int> other;  // by what happened, under mutex

  void decide(std::atomic<int>& outcome) {
    ++outcome;
    ++decided;
    decided.notify_all();
  }
  void otherwise(const std::string& what) {
    {
      std::lock_guard held(mutex);
      ++other[what];
    }
    ++decided;
    decided.notify_all();
  }
};

asio::awaitable<void> client(std::uint16_t port, std::string key, Tally& tally) {
  beast::websocket::stream<tcp::socket> socket(co_await asio::this_coro::executor);
  if (auto [ec] = co_await socket.next_layer().async_connect({asio::ip::address_v4::loopback(), port}, kTuple); ec) {
    tally.otherwise("connect: " + ec.message());
    co_return;
  }
  socket.set_option(beast::websocket::stream_base::decorator(
      [key](beast::websocket::request_type& request) { request.set(beast::http::field::authorization, "Bearer " + key); }));
  beast::websocket::response_type answer;
  auto [ec] = co_await socket.async_handshake(answer, "127.0.0.1:" + std::to_string(port), "/ws", kTuple);
  if (ec == beast::websocket::error::upgrade_declined && answer.result_int() == 503 &&
      answer.body() == base::http::kTooManySessionsText) {
    tally.decide(tally.refused);
    co_return;
  }
  if (ec) {
    tally.otherwise(ec == beast::websocket::error::upgrade_declined ? "answered " + std::to_string(answer.result_int())
                                                                     : ec.message());
    co_return;
  }
  tally.decide(tally.opened);
  // Held open, taking what the relay sends, until the check ends.
  beast::flat_buffer buffer;
  for (;;) {
    auto [read_ec, n] = co_await socket.async_read(buffer, kTuple);
    if (read_ec) co_return;
    buffer.consume(buffer.size());
  }
}

// GET /health on a fresh connection, as a device or a monitor asks it.
bool healthy(std::uint16_t port) {
  asio::io_context context;
  tcp::socket socket(context);
  beast::error_code ec;
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  if (ec) return false;
  const timeval wait{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  beast::http::request<beast::http::empty_body> request{beast::http::verb::get, "/health", 11};
  request.set(beast::http::field::host, "127.0.0.1");
  request.keep_alive(false);
  beast::http::write(socket, request, ec);
  if (ec) return false;
  beast::flat_buffer buffer;
  beast::http::response<beast::http::string_body> answer;
  beast::http::read(socket, buffer, answer, ec);
  return !ec && answer.result_int() == 200;
}

std::string random_key() {
  std::random_device entropy;
  std::string key;
  for (int i = 0; i < 32; ++i) key += "0123456789abcdef"[entropy() % 16];
  return key;
}

std::pair<base::process::Child, std::uint16_t> start_relay(const std::filesystem::path& folder, const std::string& key,
                                                           int threads) {
  std::vector<std::pair<std::string, std::string>> environment;
  for (const char* name : {"PATH", "HOME"})
    if (const char* value = std::getenv(name)) environment.emplace_back(name, value);
  environment.emplace_back(bench::fanout::kTokenVariable, key);
  // A heartbeat past the check, and no client count: the relay keeps the product's connection limits.
  return bench::fanout::start_relay(std::filesystem::canonical("/proc/self/exe").parent_path() / "ws_fanout",
                                    {"relay", folder.string(), std::to_string(threads), "600000", "0"},
                                    std::move(environment));
}

}  // namespace

int main(int argc, char** argv) {
  const auto settings = read_settings(argc, argv);
  if (const auto raised = base::process::raise_descriptor_limit(); !raised || *raised < rlim_t(settings.clients) + 64)
    fail("this process may not open a descriptor for every client");

  char folder_template[] = "/tmp/pelorin-sessions-XXXXXX";
  if (::mkdtemp(folder_template) == nullptr) fail("mkdtemp");
  const std::filesystem::path folder = folder_template;
  const std::string key = random_key();
  bench::fanout::DaemonStandIn daemon(bench::fanout::daemon_config(folder).socket(), bench::fanout::kDaemonVersion);
  auto [relay, port] = start_relay(folder, key, settings.threads);
  rlimit relay_limit{};
  if (settings.nofile != 0) {
    relay_limit = {settings.nofile, settings.nofile};
    if (::prlimit(relay.pid(), RLIMIT_NOFILE, &relay_limit, nullptr) != 0) fail("cannot set the relay's descriptor limit");
  } else if (::prlimit(relay.pid(), RLIMIT_NOFILE, nullptr, &relay_limit) != 0) {
    fail("cannot read the relay's descriptor limit");
  }

  std::atomic<bool> probing{true};
  std::atomic<int> probes{0};
  std::atomic<int> answered{0};
  std::thread prober([&] {
    while (probing) {
      ++probes;
      if (healthy(port)) ++answered;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  Tally tally;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (int n = 0; n < 4; ++n) contexts.push_back(std::make_unique<asio::io_context>(1));
  for (int n = 0; n < settings.clients; ++n)
    asio::co_spawn(*contexts[static_cast<std::size_t>(n % 4)], client(port, key, tally), asio::detached);
  std::vector<std::thread> running;
  for (auto& context : contexts) running.emplace_back([&context = *context] { context.run(); });
  for (int count; (count = tally.decided.load()) < settings.clients;) tally.decided.wait(count);
  std::this_thread::sleep_for(kHold);
  probing = false;
  prober.join();

  for (auto& context : contexts) context->stop();
  for (auto& thread : running) thread.join();
  relay.stdin_pipe().reset();
  relay.wait();
  std::filesystem::remove_all(folder);

  int others = 0;
  std::string what;
  for (const auto& [text, count] : tally.other) {
    others += count;
    what += ", " + std::to_string(count) + " " + text;
  }
  std::printf("%d /ws clients at once, relay descriptor limit %llu: %d opened, %d refused with 503, %d otherwise%s; "
              "/health answered %d of %d probes\n",
              settings.clients, static_cast<unsigned long long>(relay_limit.rlim_cur), tally.opened.load(),
              tally.refused.load(), others, what.c_str(), answered.load(), probes.load());
  return others == 0 && answered == probes ? 0 : 1;
}
