// What the daemon link itself costs: one call's round trip through the link, through a bare client of
// the same frames on a blocking socket, and a raw echo of a call-sized message over a Unix socket, in
// interleaved batches so that the machine's drift falls on all three alike. Beside the wall times it
// prints this process's CPU time per call (all its threads), which a loaded machine moves far less.
//
//   agentd_link [--calls N] [--rounds N] [--threads N]   (N runtime threads for the link, 4 by default)
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "pi/agentd/client.hpp"
#include "pi/agentd/frame.hpp"

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

namespace {

// Being noreturn, it lets callers use a result directly after the check that calls it.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "agentd_link: %s\n", message.c_str());
  std::exit(1);
}

// Returns a descriptor that the caller has to close. The address is zeroed and the copy stops one
// byte short, so the path stays null-terminated.
int connect_to(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("connect " + path.string());
  return fd;
}

void write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  // A stream socket may take only part of the data, so the rest is offered again until nothing is
  // left.
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n <= 0) fail("write");
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// A client of the daemon's frames and nothing else: blocking writes and reads on one socket.
class BareClient {
 public:
  // The handshake has a fixed order: the daemon's hello is read first, then the secret is sent,
  // then the answer is awaited. Only after that may call() be used.
  BareClient(const std::filesystem::path& socket, const std::string& secret) : fd_(connect_to(socket)) {
    if (next().value("t", "") != "hello") fail("no hello");
    send({{"t", "auth"}, {"secret", secret}});
    if (next().value("t", "") != "auth") fail("auth refused");
  }
  ~BareClient() { ::close(fd_); }

  nlohmann::json call(const std::string& method) {
    send({{"t", "call"}, {"id", ++id_}, {"method", method}, {"params", nlohmann::json::object()}});
    for (;;) {
      auto frame = next();
      // One call is outstanding at a time. Frames of other kinds, or with another id, are dropped
      // while waiting for this one's result.
      if (frame.value("t", "") == "result" && frame.value("id", 0u) == id_) return frame;
    }
  }

 private:
  void send(const nlohmann::json& message) {
    auto frame = pi::agentd::encode_frame(message);
    if (!frame) fail("encode");
    // Header and body leave in one system call, so the figures don't include a second write per
    // message.
    iovec parts[2] = {{frame->header.data(), frame->header.size()}, {frame->body.data(), frame->body.size()}};
    if (::writev(fd_, parts, 2) != static_cast<ssize_t>(frame->header.size() + frame->body.size())) fail("writev");
  }

  nlohmann::json next() {
    // One read may bring several messages or none complete. Extra ones wait in pending_ and are
    // handed out in order before the socket is read again.
    while (pending_.empty()) {
      std::uint8_t bytes[65536];
      const ssize_t n = ::read(fd_, bytes, sizeof bytes);
      if (n <= 0) fail("daemon connection ended");
      auto messages = decoder_.feed(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(n)));
      if (!messages) fail("bad frame");
      for (auto& message : *messages) pending_.push_back(std::move(message));
    }
    auto message = std::move(pending_.front());
    pending_.erase(pending_.begin());
    return message;
  }

  int fd_;
  std::uint64_t id_ = 0;
  pi::agentd::FrameDecoder decoder_;
  std::vector<nlohmann::json> pending_;
};

// A thread that sends back whatever reaches it, and its client.
class Echo {
 public:
  // The socket is listening before the thread starts, so the client can connect even if accept()
  // hasn't been reached yet. The thread serves that single connection.
  explicit Echo(const std::filesystem::path& path) : path_(path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0)
      fail("echo listen");
    thread_ = std::thread([this] {
      const int connection = ::accept(listener_, nullptr, nullptr);
      char bytes[65536];
      // Ends when the client's side is closed and read() gives 0.
      for (ssize_t n; (n = ::read(connection, bytes, sizeof bytes)) > 0;) write_all(connection, bytes, static_cast<std::size_t>(n));
      ::close(connection);
    });
    client_ = connect_to(path);
  }
  // The client has to be closed before the join: that is what ends the thread's read loop, and
  // joining first would wait forever.
  ~Echo() {
    ::close(client_);
    thread_.join();
    ::close(listener_);
    // Closing a Unix socket doesn't remove its file. If main() has already deleted the folder,
    // this finds nothing and returns false.
    std::filesystem::remove(path_);
  }

  void round_trip(std::size_t size) {
    std::string out(size, 'x');
    write_all(client_, out.data(), out.size());
    std::vector<char> in(size);
    // The echo can come back in pieces, so reading goes on until as many bytes have returned as
    // were sent.
    for (std::size_t got = 0; got < size;) {
      const ssize_t n = ::read(client_, in.data() + got, size - got);
      if (n <= 0) fail("echo ended");
      got += static_cast<std::size_t>(n);
    }
  }

 private:
  std::filesystem::path path_;
  int listener_ = -1;
  int client_ = -1;
  std::thread thread_;
};

struct Figures {
  double median;
  double p99;
};

// Takes a copy because it sorts. There must be at least one sample. With 2000 samples the median
// is the one at index 1000 and the 99th percentile the one at index 1980, without interpolation;
// the clamp keeps the index within the array.
Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))]; };
  return {at(0.5), at(0.99)};
}

// This process's CPU time so far, user and system, over all its threads.
double cpu_micros() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Seconds and the remaining microseconds are joined into one number: 2 s and 500000 us give
  // 2500000.
  const auto micros = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

template <class F>
void time_batch(std::vector<double>& into, int calls, F&& once) {
  // Each call is timed alone and its time appended in microseconds, so one slow call shows in the
  // 99th percentile instead of vanishing in a batch average.
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    once();
    into.push_back(Micros(Clock::now() - start).count());
  }
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 200;
  int rounds = 10;
  int threads = 4;
  // Options are read in pairs of name and value; a last argument without a partner isn't looked
  // at.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--calls") calls = std::atoi(argv[i + 1]);
    else if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (option == "--threads") threads = std::atoi(argv[i + 1]);
    else fail("unknown option " + option);
  }

  // A writable array, because mkdtemp() replaces the X's in place.
  char folder_template[] = "/tmp/pelorin-bench-XXXXXX";
  if (::mkdtemp(folder_template) == nullptr) fail("mkdtemp");
  const std::filesystem::path folder = folder_template;
  pi::agentd::AgentdConfig config;
  config.support_dir = folder / "support";
  // Climbs two levels from the program: build/bench/agentd_link leads to
  // build/Resources/agentd/agentd.mjs.
  config.script = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "Resources/agentd/agentd.mjs";
  // Found beside the build folder's bench/: a copy of this program elsewhere has no daemon to start,
  // and the link would only wait out its ready time before saying so.
  if (!std::filesystem::exists(config.script)) fail("no agent daemon at " + config.script.string());
  config.app_version = "0.0.0-bench";
  config.relay_url = "http://127.0.0.1:9";
  const auto secret = config.spawn_secret.get_or_create();
  if (!secret) fail("spawn secret: " + secret.error());

  base::async::Runtime runtime(static_cast<std::size_t>(threads));
  auto client = base::async::block_on(runtime.executor(), pi::agentd::AgentdClient::connect_or_launch(config, {}, {}));
  if (!client) fail("launch: " + client.error().message);
  pi::agentd::AgentdClient& link = **client;
  // Has to follow the link's launch, since its constructor connects to the running daemon's socket
  // and presents the same secret.
  BareClient bare(config.socket(), *secret);
  Echo echo(folder / "echo.sock");
  // Gives the echo as many bytes to carry as an "agentd.info" call has, so that the two differ in
  // work and not in size.
  const std::size_t frame_size = 4 + pi::agentd::encode_frame({{"t", "call"}, {"id", 1}, {"method", "agentd.info"}, {"params", nlohmann::json::object()}})->body.size();

  const std::vector<std::string> methods = {"agentd.info", "models.catalog"};
  std::map<std::string, std::vector<double>> samples;
  std::map<std::string, double> cpu;  // CPU microseconds spent in the counted batches
  auto link_batch = [&](const std::string& method, std::vector<double>& into) {
    // The whole batch runs in one coroutine, so the cost of entering block_on() isn't part of each
    // sample. The lambda object lives until block_on() returns, which keeps its captured
    // references valid across the awaits.
    base::async::block_on(runtime.executor(), [&]() -> asio::awaitable<void> {
      for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        auto answer = co_await link.call(method, nlohmann::json::object(), std::chrono::seconds(5));
        into.push_back(Micros(Clock::now() - start).count());
        if (!answer) fail(method + ": " + answer.error().message);
      }
    }());
  };
  for (int round = -1; round < rounds; ++round) {  // the first round warms up and is not counted
    std::map<std::string, std::vector<double>> batch;
    std::map<std::string, double> batch_cpu;
    // Measures CPU time around a whole batch. The reading covers every thread of this process, so
    // the runtime's threads and the echo thread are included, but the daemon's own work is not.
    const auto measured = [&](const std::string& name, auto&& run) {
      const double before = cpu_micros();
      run(batch[name]);
      batch_cpu[name] = cpu_micros() - before;
    };
    for (const auto& method : methods) {
      measured("link " + method, [&](auto& into) { link_batch(method, into); });
      measured("bare " + method, [&](auto& into) { time_batch(into, calls, [&] { bare.call(method); }); });
    }
    measured("echo", [&](auto& into) { time_batch(into, calls, [&] { echo.round_trip(frame_size); }); });
    // The warm-up round's figures sit in maps local to the round and are dropped here, before
    // anything is added to the totals.
    if (round < 0) continue;
    for (const auto& [name, micros] : batch_cpu) cpu[name] += micros;
    for (auto& [name, values] : batch) samples[name].insert(samples[name].end(), values.begin(), values.end());
  }

  (void)base::async::block_on(runtime.executor(), link.shutdown(std::chrono::seconds(5)));
  // Comes after the shutdown because the daemon's support folder lies inside.
  std::filesystem::remove_all(folder);

  std::printf("cores: %u; %d rounds of %d calls each, interleaved; the link on %d runtime threads\n",
              std::thread::hardware_concurrency(), rounds, calls, threads);
  std::printf("%-22s %10s %10s %12s\n", "round trip", "median us", "p99 us", "cpu us/call");
  std::map<std::string, Figures> result;
  std::map<std::string, double> cpu_per_call;
  for (const auto& [name, values] : samples) {
    result[name] = figures(values);
    // The total over the counted batches divided by the number of calls: 300000 us over 2000
    // samples is 150 us per call.
    cpu_per_call[name] = cpu[name] / static_cast<double>(values.size());
    std::printf("%-22s %10.1f %10.1f %12.1f\n", name.c_str(), result[name].median, result[name].p99, cpu_per_call[name]);
  }
  // Sets the link against the bare client for the same method, so the daemon's work is common to
  // both and a ratio above 1 is what the link adds.
  for (const auto& method : methods) {
    const auto& l = result["link " + method];
    const auto& b = result["bare " + method];
    std::printf("link / bare, %-15s median %.2f  p99 %.2f  (link adds %.1f us)  cpu %.2f\n", method.c_str(),
                l.median / b.median, l.p99 / b.p99, l.median - b.median,
                cpu_per_call["link " + method] / cpu_per_call["bare " + method]);
  }
  // Both sides use the bare client, so the ratio shows how much the method itself matters.
  std::printf("agentd.info / models.catalog, bare: median %.2f\n",
              result["bare agentd.info"].median / result["bare models.catalog"].median);
  std::printf("bare models.catalog / echo: median %.2f\n", result["bare models.catalog"].median / result["echo"].median);
  return 0;
}
