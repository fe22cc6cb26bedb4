// Outbound calls beside the relay's own work, on the real coding service (`PELORIN --service` on a
// fresh support base of its own) whose voice service is a fake speech service on 127.0.0.1:
//  - sessions: the p50 and p99 of GET /api/sessions, asked one after another (REQUESTS of them in all,
//    each within 10 s, a turn of them at most a minute), in turns with nothing else going on (the anchor)
//    and turns while HANG calls of POST /api/voice/speak wait on a speech service that holds them until
//    the turn ends; the figure is the busy p99 over the quiet one. It also says how many of the HANG
//    reached the service.
//  - uploads: ROUNDS times, UPLOADS concurrent 25 MB POST /api/voice/transcribe, each answered by the
//    fake once it has read the whole form; the service's RSS before the first round, at its peak, and
//    AFTER seconds after each round; the goal is a figure after within 10 MB of the one before.
//
//   outbound_load PELORIN [--hang N (200)] [--requests N (2000)] [--uploads N (12)] [--rounds N (3)]
//                         [--after N (60)] [--only sessions|uploads]
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/http/client.hpp"
#include "base/http/server.hpp"
#include "bench/service_home.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kUpload = 25 * 1024 * 1024;

struct Settings {
  fs::path pelorin;
  int hang = 200;
  int requests = 2000;
  int uploads = 12;
  int rounds = 3;
  int after = 60;
  std::string only;
};

Settings read_settings(int argc, char** argv) {
  if (argc < 2) bench::fail("usage: outbound_load PELORIN [OPTION...]");
  Settings settings;
  settings.pelorin = fs::absolute(argv[1]);
  const std::map<std::string, int*> options = {{"--hang", &settings.hang},       {"--requests", &settings.requests},
                                               {"--uploads", &settings.uploads}, {"--rounds", &settings.rounds},
                                               {"--after", &settings.after}};
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) bench::fail(std::string("no value for ") + argv[i]);
    if (std::string(argv[i]) == "--only") {
      settings.only = argv[i + 1];
      continue;
    }
    const auto option = options.find(argv[i]);
    if (option == options.end()) bench::fail(std::string("unknown option ") + argv[i]);
    *option->second = std::atoi(argv[i + 1]);
  }
  if (settings.hang < 0 || settings.requests < 1 || settings.uploads < 1 || settings.rounds < 1 || settings.after < 0)
    bench::fail("settings out of range");
  return settings;
}

double rss_mb(pid_t pid) {
  std::istringstream status(bench::read_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  return 0;
}

// ---- the fake speech service --------------------------------------------------------------------

class FakeSpeech {
 public:
  FakeSpeech() {
    auto listener = base::http::Listener::bind_tcp("127.0.0.1", 0);
    if (!listener) bench::fail("the fake speech service cannot listen");
    port_ = listener->port();
    base::http::Router router;
    router.set_body_limit(kUpload + 64 * 1024);
    (void)router.add(base::http::Method::post, "/audio/speech", [this](base::http::Request&) { return hold(); });
    (void)router.add(base::http::Method::post, "/audio/transcriptions", [this](base::http::Request& request) {
      return transcript(request.body.size());
    });
    auto [sender, receiver] = base::async::oneshot<std::monostate>();
    stop_.emplace(std::move(sender));
    asio::co_spawn(runtime_.executor(),
                   base::http::serve(std::move(*listener), std::make_shared<const base::http::Router>(std::move(router)),
                                     std::move(receiver)),
                   asio::detached);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int holding() const { return holding_.load(); }
  // Every speech call held so far is answered.
  void release() { ++released_; }

 private:
  // Not answered until release() is called.
  asio::awaitable<base::http::Response> hold() {
    const int held_in = released_.load();
    ++holding_;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    while (released_.load() == held_in) {
      pause.expires_after(20ms);
      (void)co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    --holding_;
    base::http::Response response;
    response.status = 503;
    co_return response;
  }
  static asio::awaitable<base::http::Response> transcript(std::size_t bytes) {
    base::http::Response response;
    response.headers.set("Content-Type", "application/json");
    response.body = nlohmann::json{{"text", "heard " + std::to_string(bytes) + " bytes"}}.dump();
    co_return response;
  }

  base::async::Runtime runtime_{2};
  std::uint16_t port_ = 0;
  std::atomic<int> holding_{0};
  std::atomic<int> released_{0};
  std::optional<base::http::StopSender> stop_;
};

// ---- the relay's clients ------------------------------------------------------------------------

struct Relay {
  std::string origin;
  std::string key;

  base::http::ClientRequest request(const std::string& path, std::vector<base::http::HeaderField> more = {}) const {
    base::http::ClientRequest request{.url = origin + path, .headers = {{"Authorization", "Bearer " + key}}};
    for (auto& header : more) request.headers.push_back(std::move(header));
    return request;
  }
};

asio::awaitable<int> status_of(const base::http::Client& client, std::string method, base::http::ClientRequest request,
                               std::optional<std::string> body) {
  const auto answer = co_await client.send(std::move(method), std::move(request), std::move(body));
  co_return answer ? answer->status : 0;
}

// Times of GET /api/sessions, in milliseconds, and the requests that failed: an error answer, or none
// within the client's time limit.
struct Latencies {
  std::vector<double> taken;
  int failed = 0;

  double percentile(int p) {
    if (taken.empty()) return 0;
    std::ranges::sort(taken);
    return taken[std::min(taken.size() - 1, taken.size() * p / 100)];
  }
};

// `count` requests one after another, or as many as a minute allows.
asio::awaitable<void> time_sessions(const base::http::Client& client, const Relay& relay, int count, Latencies& into) {
  const auto until = Clock::now() + 60s;
  for (int i = 0; i < count && Clock::now() < until; ++i) {
    // Named rather than temporaries inside co_await: g++ 12 destroys such temporaries twice.
    std::string method = "GET";
    auto request = relay.request("/api/sessions");
    const auto started = Clock::now();
    const int status = co_await status_of(client, std::move(method), std::move(request), std::nullopt);
    into.taken.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    if (status != 200) ++into.failed;
  }
}

// Quiet and busy turns alternate, so that a change in the machine's load weighs on both alike.
void sessions_figure(const Settings& settings, const Relay& relay, FakeSpeech& speech, base::async::Runtime& runtime) {
  constexpr int kTurns = 4;
  const base::http::Client client({.timeout = 10s, .redirects = {}});
  const base::http::Client speaking({.timeout = 10min, .redirects = {}});
  const std::string speech_body = nlohmann::json{{"text", "never spoken"}}.dump();
  Latencies warm, quiet, busy;
  // Warmed first: the chat list's first scan and the client's connection.
  base::async::block_on(runtime.executor(), time_sessions(client, relay, 20, warm));
  int least_hanging = settings.hang;
  for (int turn = 0; turn < kTurns; ++turn) {
    base::async::block_on(runtime.executor(), time_sessions(client, relay, settings.requests / kTurns, quiet));
    for (int i = 0; i < settings.hang; ++i) {
      asio::co_spawn(runtime.executor(),
                     status_of(speaking, "POST", relay.request("/api/voice/speak", {{"Content-Type", "application/json"}}),
                               speech_body),
                     asio::detached);
    }
    // A relay whose outbound calls wait for threads lets only a few of them out.
    const auto until = Clock::now() + 20s;
    while (speech.holding() < settings.hang && Clock::now() < until) std::this_thread::sleep_for(10ms);
    least_hanging = std::min(least_hanging, speech.holding());
    base::async::block_on(runtime.executor(), time_sessions(client, relay, settings.requests / kTurns, busy));
    speech.release();
    const auto released_by = Clock::now() + 20s;
    while (speech.holding() > 0 && Clock::now() < released_by) std::this_thread::sleep_for(10ms);
  }
  std::printf("GET /api/sessions one after another, in %d turns each way, with no outbound call: %zu asked, %d failed,"
              " p50 %.2f ms, p99 %.2f ms\n",
              kTurns, quiet.taken.size(), quiet.failed, quiet.percentile(50), quiet.percentile(99));
  std::printf("with %d speech calls sent, %d of them at least waiting at the speech service: %zu asked, %d failed"
              " (10 s limit), p50 %.2f ms, p99 %.2f ms\n",
              settings.hang, least_hanging, busy.taken.size(), busy.failed, busy.percentile(50), busy.percentile(99));
  std::printf("p99 ratio %.2f (goal at most 1.5)\n", busy.percentile(99) / quiet.percentile(99));
}

asio::awaitable<void> upload(const base::http::Client& client, const Relay& relay, std::shared_ptr<const std::string> audio,
                             std::atomic<int>& answered) {
  // Named rather than a temporary inside co_await: g++ 12 destroys such temporaries twice.
  std::optional<std::string> body = *audio;
  auto request = relay.request("/api/voice/transcribe", {{"Content-Type", "audio/webm"}});
  std::string method = "POST";
  if (co_await status_of(client, std::move(method), std::move(request), std::move(body)) == 200) ++answered;
}

void uploads_figure(const Settings& settings, const Relay& relay, pid_t pid, base::async::Runtime& runtime) {
  const base::http::Client client({.timeout = 5min, .body_limit = 1024 * 1024, .redirects = {}});
  auto audio = std::make_shared<const std::string>(kUpload, 'a');
  const double before = rss_mb(pid);
  std::printf("service RSS before the uploads %.1f MB\n", before);
  for (int round = 1; round <= settings.rounds; ++round) {
    std::atomic<int> answered{0};
    double peak = rss_mb(pid);
    std::vector<std::future<void>> uploads;
    for (int i = 0; i < settings.uploads; ++i) {
      auto task = upload(client, relay, audio, answered);
      uploads.push_back(asio::co_spawn(runtime.executor(), std::move(task), asio::use_future));
    }
    for (auto& one : uploads) {
      while (one.wait_for(100ms) != std::future_status::ready) peak = std::max(peak, rss_mb(pid));
    }
    const auto ended = Clock::now();
    std::this_thread::sleep_until(ended + std::chrono::seconds(settings.after));
    const double after = rss_mb(pid);
    std::printf("round %d: %d of %d uploads answered; RSS peak %.1f MB, %d s after %.1f MB (%+.1f MB over before;"
                " goal at most +10)\n",
                round, answered.load(), settings.uploads, peak, settings.after, after, after - before);
  }
}

}  // namespace

[[noreturn]] void bench::fail(const std::string& what) { bench::stop_run("outbound_load", what); }

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const auto settings = read_settings(argc, argv);
  FakeSpeech speech;
  const auto home = bench::Home::make();
  bench::clean_up = [&home] { home.remove(); };
  std::ofstream(home.folder / "voice-key") << "bench-key";
  std::ofstream(home.support() / "voice.json")
      << nlohmann::json{{"baseUrl", speech.url()}, {"apiKeyFile", (home.folder / "voice-key").string()}}.dump();
  auto service = bench::start_service(settings.pelorin, home);
  const Relay relay{.origin = "http://127.0.0.1:" + std::to_string(home.port), .key = home.master_key()};
  std::this_thread::sleep_for(5s);  // the start's own work done (the daemon up, the first passes run)
  std::printf("machine: %u cores, load %s\n", std::thread::hardware_concurrency(), bench::load_average().c_str());

  base::async::Runtime runtime{4};
  if (settings.only.empty() || settings.only == "uploads") uploads_figure(settings, relay, service.pid(), runtime);
  if (settings.only.empty() || settings.only == "sessions") sessions_figure(settings, relay, speech, runtime);
  std::printf("load at the end %s\n", bench::load_average().c_str());

  service.signal(SIGTERM);
  (void)service.wait();
  std::exchange(bench::clean_up, nullptr)();
  return 0;
}
