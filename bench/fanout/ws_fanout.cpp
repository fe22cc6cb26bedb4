// Fan-out of one chat's transcript deltas to many /ws clients: our relay (its own serve path, the
// daemon's state frames through the daemon link, the relay's transcript projection and the client
// hub) against plain broadcast relays (a peer program that sends whatever its /publish connection
// sends on to every other connection), all driven by the same clients and publisher.
// The deltas go out first paced, for the latency of a chat being written, then as fast as the relays
// take them with a bounded number in flight (the relay's per-client queue is bounded; the publisher
// holds back instead of overrunning it), for the messages per second delivered to all clients. The
// latency of that burst is the window over the rate, so it is not shown.
//
//   ws_fanout ours [OPTION...]                      our relay, started as a child of this program
//   ws_fanout peer NAME PROGRAM [ARGUMENT...] [OPTION...]   a peer relay, `PROGRAM ARGUMENT...`
//   ws_fanout relay FOLDER THREADS HEARTBEAT_MS CLIENTS    the child of "ours"
// OPTION: --clients N (100) --warmup N (200) --paced N (1500) --rate PER_SECOND (100) --burst N (5000)
//         --window N (64) --client-threads N (4), and for our relay --threads N (4) and
//         --heartbeat-ms N (the relay's own, 30000)
//
// Prints one line: SIDE, the burst's messages per second delivered, the paced deltas' p50 and p99 (us),
// and the relay process's CPU time (user and system) per message delivered, in the burst and at the
// paced rate (us). The paced figure is the CPU of the last two thirds of the paced deltas (1,000 of
// the 1,500 by default) over the messages they delivered: the difference between a run of 500 and
// one of 1,500, with whatever the first deltas cost once (a first write on each socket, a grown
// buffer) left out, and the idle relay's own ticks between the deltas counted as a chat would have them.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/process/child.hpp"
#include "bench/fanout/clients.hpp"
#include "bench/fanout/daemon_stand_in.hpp"
#include "bench/fanout/relay_process.hpp"
#include "bench/fanout/serve_relay.hpp"
#include "bench/fanout/transcript.hpp"
#include "bench/process_cpu.hpp"
#include "relay/hub/numbering.hpp"
#include "relay/protocol/server_messages.hpp"

namespace {

using namespace bench::fanout;
using nlohmann::json;

struct Settings {
  int clients = 100;
  std::uint64_t warmup = 200;
  std::uint64_t paced = 1500;
  double rate = 100;
  std::uint64_t burst = 5000;
  std::uint64_t window = 64;
  int threads = 4;
  int client_threads = 4;
  long heartbeat_ms = 30'000;
};

Settings read_settings(int argc, char** argv, int first) {
  Settings settings;
  const std::map<std::string, std::function<void(const char*)>> options = {
      {"--clients", [&](const char* v) { settings.clients = std::atoi(v); }},
      {"--warmup", [&](const char* v) { settings.warmup = std::strtoull(v, nullptr, 10); }},
      {"--paced", [&](const char* v) { settings.paced = std::strtoull(v, nullptr, 10); }},
      {"--rate", [&](const char* v) { settings.rate = std::atof(v); }},
      {"--burst", [&](const char* v) { settings.burst = std::strtoull(v, nullptr, 10); }},
      {"--window", [&](const char* v) { settings.window = std::strtoull(v, nullptr, 10); }},
      {"--threads", [&](const char* v) { settings.threads = std::atoi(v); }},
      {"--client-threads", [&](const char* v) { settings.client_threads = std::atoi(v); }},
      {"--heartbeat-ms", [&](const char* v) { settings.heartbeat_ms = std::atol(v); }},
  };
  for (int i = first; i < argc; i += 2) {
    const auto option = options.find(argv[i]);
    if (option == options.end() || i + 1 >= argc) fail(std::string("unknown option ") + argv[i]);
    option->second(argv[i + 1]);
  }
  if (settings.clients < 1 || settings.paced < 3 || settings.burst < 1 || settings.window < 1 || settings.rate <= 0 || settings.heartbeat_ms < 1 ||
      settings.window >= relay::HubNumbering::kQueueCapacity) {
    fail("settings out of range");
  }
  return settings;
}

// A relay's upstream: the bytes of transcript message `seq` (the first document, seq 1, or the
// operations of a delta), made before the clock starts, and their sending.
struct Publisher {
  std::function<std::string(std::uint64_t seq, const std::optional<json>& ops, const std::optional<json>& snapshot)> encode;
  std::function<void(const std::string& bytes)> send;
};

struct Latency {
  double p50_us = 0;
  double p99_us = 0;
};

struct Figures {
  double burst_per_second = 0;
  Latency paced;
  double burst_cpu_us_per_message = 0;  // the relay's
  double paced_cpu_us_per_message = 0;
};

Latency latencies(const Book& book, std::uint64_t first, std::uint64_t last) {
  std::vector<float> all;
  all.reserve(static_cast<std::size_t>(book.clients()) * (last - first + 1));
  for (int client = 0; client < book.clients(); ++client)
    for (auto seq = first; seq <= last; ++seq) all.push_back(book.latency_us(client, seq));
  std::ranges::sort(all);
  const auto at = [&](double share) { return all[static_cast<std::size_t>(share * static_cast<double>(all.size() - 1))]; };
  return {at(0.50), at(0.99)};
}

// Stops the run when nothing was published for this long: a relay that dropped a client or stalled.
class Watchdog {
 public:
  void published(std::uint64_t seq) { seq_.store(seq); }
  void start(const Book& book) {
    std::thread([this, &book] {
      const auto started = std::chrono::steady_clock::now();
      std::uint64_t seen = 0;
      for (int quiet = 0;; ++quiet) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto now = seq_.load();
        if (now != seen) quiet = 0;
        seen = now;
        if (quiet < kQuietSeconds) continue;
        const auto missing = book.first_incomplete(now);
        const auto last_sent = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() - kQuietSeconds;
        fail("stalled: delta " + std::to_string(missing) + " reached " + std::to_string(book.arrivals(missing)) + " of " +
             std::to_string(book.clients()) + " clients; the last delta went out " +
             std::to_string(static_cast<int>(last_sent)) + " s after the clients were ready");
      }
    }).detach();
  }
  static constexpr int kQuietSeconds = 20;

 private:
  std::atomic<std::uint64_t> seq_{0};
};

Figures run_load(const Settings& settings, const Target& target, const Publisher& publisher, pid_t relay) {
  const std::uint64_t paced_first = 2 + settings.warmup;
  const std::uint64_t burst_first = paced_first + settings.paced;
  const std::uint64_t last = burst_first + settings.burst - 1;
  Book book(settings.clients, last);
  Clients clients(target, book, settings.client_threads);
  clients.start();
  clients.wait_until_ready();
  Watchdog watchdog;
  watchdog.start(book);

  const auto send = [&](std::uint64_t seq) {
    const auto bytes = seq == 1 ? publisher.encode(seq, std::nullopt, first_document())
                                : publisher.encode(seq, delta_operations(seq - 1), std::nullopt);
    if (seq > settings.window) book.wait_for_all(seq - settings.window);
    book.published(seq);
    watchdog.published(seq);
    publisher.send(bytes);
  };
  for (std::uint64_t seq = 1; seq < paced_first; ++seq) send(seq);
  book.wait_for_all(paced_first - 1);

  const std::uint64_t paced_counted_first = paced_first + settings.paced / 3;
  double paced_cpu_start = 0;
  const auto paced_start = std::chrono::steady_clock::now();
  for (auto seq = paced_first; seq < burst_first; ++seq) {
    const auto offset = std::chrono::duration<double>(static_cast<double>(seq - paced_first) / settings.rate);
    std::this_thread::sleep_until(paced_start + std::chrono::duration_cast<std::chrono::nanoseconds>(offset));
    if (seq == paced_counted_first) paced_cpu_start = bench::cpu_seconds(relay);
    send(seq);
  }
  book.wait_for_all(burst_first - 1);
  const double paced_delivered = static_cast<double>(burst_first - paced_counted_first) * settings.clients;
  const double paced_cpu_us = (bench::cpu_seconds(relay) - paced_cpu_start) * 1e6 / paced_delivered;

  const double cpu_start = bench::cpu_seconds(relay);
  const auto burst_start = now_ns();
  for (auto seq = burst_first; seq <= last; ++seq) send(seq);
  book.wait_for_all(last);
  const double seconds = static_cast<double>(now_ns() - burst_start) / 1e9;
  const double delivered = static_cast<double>(settings.burst) * settings.clients;

  return {delivered / seconds, latencies(book, paced_first, burst_first - 1),
          (bench::cpu_seconds(relay) - cpu_start) * 1e6 / delivered, paced_cpu_us};
}

std::string random_key() {
  std::random_device entropy;
  std::string key;
  for (int i = 0; i < 32; ++i) key += "0123456789abcdef"[entropy() % 16];
  return key;
}

std::vector<std::pair<std::string, std::string>> passed_environment() {
  std::vector<std::pair<std::string, std::string>> environment;
  for (const char* name : {"PATH", "HOME"})
    if (const char* value = std::getenv(name)) environment.emplace_back(name, value);
  return environment;
}

void stop_relay(base::process::Child& child) {
  child.stdin_pipe().reset();
  child.wait();
}

Figures run_ours(const Settings& settings) {
  char folder_template[] = "/tmp/pelorin-fanout-XXXXXX";
  if (::mkdtemp(folder_template) == nullptr) fail("mkdtemp");
  const std::filesystem::path folder = folder_template;
  const std::string key = random_key();
  Figures figures;
  {
    DaemonStandIn daemon(daemon_config(folder).socket(), kDaemonVersion);
    auto environment = passed_environment();
    environment.emplace_back(kTokenVariable, key);
    auto [relay, port] = start_relay(std::filesystem::canonical("/proc/self/exe"),
                                     {"relay", folder.string(), std::to_string(settings.threads), std::to_string(settings.heartbeat_ms),
                                      std::to_string(settings.clients)}, std::move(environment));
    const std::string topic = std::string("transcript:") + kChat;
    const auto encode = [&](std::uint64_t seq, const auto& ops, const auto& snapshot) {
      json frame = {{"t", "state"}, {"topic", topic}, {"seq", seq}, {"session", kChat}};
      if (ops) frame["ops"] = *ops;
      if (snapshot) frame["snapshot"] = *snapshot;
      return DaemonStandIn::encode(frame);
    };
    figures = run_load(settings, {port, "/ws", key, true}, {encode, [&](const std::string& bytes) { daemon.send(bytes); }},
                       relay.pid());
    stop_relay(relay);
  }
  std::filesystem::remove_all(folder);
  return figures;
}

Figures run_peer(const Settings& settings, const std::string& program, std::vector<std::string> arguments) {
  auto [relay, port] = start_relay(program, std::move(arguments), passed_environment());
  asio::io_context context;
  beast::websocket::stream<asio::ip::tcp::socket> publisher(context);
  publisher.next_layer().connect({asio::ip::address_v4::loopback(), port});
  publisher.next_layer().set_option(asio::ip::tcp::no_delay(true));
  publisher.handshake("127.0.0.1:" + std::to_string(port), "/publish");
  publisher.text(true);
  const auto encode = [](std::uint64_t seq, const auto& ops, const auto& snapshot) {
    return relay::server_messages::transcript_delta(kChat, seq, ops, snapshot).dump();
  };
  const auto figures =
      run_load(settings, {port, "/", "", false}, {encode, [&](const std::string& bytes) { publisher.write(asio::buffer(bytes)); }},
               relay.pid());
  stop_relay(relay);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "relay" && argc == 6) {
    serve_relay(argv[2], static_cast<std::size_t>(std::atoi(argv[3])), std::chrono::milliseconds(std::atol(argv[4])),
                static_cast<std::size_t>(std::atol(argv[5])));
  }
  Figures figures;
  std::string side = mode;
  if (mode == "ours") {
    figures = run_ours(read_settings(argc, argv, 2));
  } else if (mode == "peer" && argc >= 4) {
    side = argv[2];
    int options = 4;  // the peer's own arguments run up to the first option
    while (options < argc && !std::string_view(argv[options]).starts_with("--")) ++options;
    figures = run_peer(read_settings(argc, argv, options), argv[3], {argv + 4, argv + options});
  } else {
    std::fprintf(stderr, "usage: ws_fanout ours|peer NAME PROGRAM [ARGUMENT...] [OPTION...]\n");
    return 2;
  }
  std::printf("%s %.0f %.0f %.0f %.2f %.2f\n", side.c_str(), figures.burst_per_second, figures.paced.p50_us,
              figures.paced.p99_us, figures.burst_cpu_us_per_message, figures.paced_cpu_us_per_message);
  return 0;
}
