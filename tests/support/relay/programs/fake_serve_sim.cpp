// serve-sim's stand-in, run by the fake npx of FakeServeSim (fake_serve_sim.hpp) as
//   fake_serve_sim FOLDER --yes serve-sim@0.1.47 (--detach -q UDID | --kill UDID)
// FOLDER holds the mode and the logs; the helper it detaches serves on 127.0.0.1 until it is killed.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/async/deadline.hpp"
#include "base/http/router.hpp"
#include "tests/support/base/http/fake_service.hpp"
#include "tests/support/relay/fake_serve_sim.hpp"

// POSIX leaves it to the program to declare this variable; main writes its entries to the
// environment file.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A missing file reads as an empty text. So without a mode file no special mode applies, and
// without an unhealthy file the count is 0.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the line is in the file when the
// call returns. Append mode lets the starter, the helper and later runs add to the logs without
// erasing them.
void append_line(const fs::path& path, const std::string& line) {
  std::ofstream(path, std::ios::app) << line << '\n';
}

// The loop variable is unsigned so that a byte above 127 shifts to an index from 0 to 15: the
// bytes 0x0a 0xff give "0aff".
std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The detaching run and the later kill run are separate processes that meet only through this
// file, so both must see the same TMPDIR.
fs::path state_file(const std::string& udid) {
  const char* tmpdir = std::getenv("TMPDIR");
  return fs::path(tmpdir ? tmpdir : "/tmp") / "serve-sim" / ("server-" + udid + ".json");
}

// Sends a numbered part about every 100 ms without end; a failed write is the only way out.
boost::asio::awaitable<void> frames(base::http::BodyWriter& out) {
  for (int index = 0;; ++index) {
    if (!co_await out.write(test_support::relay::FakeServeSim::part(index))) co_return;
    co_await base::async::sleep_for(100ms);
  }
}

// Greets with one text and one binary frame, then logs what arrives. A close frame and a failed
// read both end in the line "closed", so a test can wait for that line in either case.
boost::asio::awaitable<void> input(base::http::WebSocket socket, fs::path received) {
  (void)co_await socket.send_text("hello from the helper");
  (void)co_await socket.send_binary(std::string("\x01\x02\x03", 3));
  for (;;) {
    auto frame = co_await socket.read();
    if (!frame || frame->kind == base::http::FrameKind::close) break;
    if (frame->kind == base::http::FrameKind::binary) append_line(received, "binary " + hex(frame->data));
    if (frame->kind == base::http::FrameKind::text) append_line(received, "text " + frame->data);
  }
  append_line(received, "closed");
}

base::http::Router helper_routes(const fs::path& folder, const std::string& mode) {
  // Shared, because the handler is a copy that outlives this function and the count must carry on
  // from probe to probe.
  auto probes = std::make_shared<std::atomic<int>>(0);
  const int unhealthy = std::atoi(read_file(folder / "unhealthy").c_str());
  base::http::Router router;
  (void)router.add(base::http::Method::get, "/health",
                   [=](base::http::Request&) -> boost::asio::awaitable<base::http::Response> {
                     // With 2 in the unhealthy file the probes count 0, 1, 2, so the first two get
                     // 503 and the third gets 200. In never_healthy mode the counter is not even
                     // touched.
                     const bool ready = mode != "never_healthy" && probes->fetch_add(1) >= unhealthy;
                     co_return base::http::empty_response(ready ? 200 : 503);
                   });
  (void)router.add(base::http::Method::get, "/stream.mjpeg",
                   [=](base::http::Request&) -> boost::asio::awaitable<base::http::Response> {
                     if (mode == "stream_missing") co_return base::http::empty_response(404);
                     base::http::Response response;
                     if (mode != "untyped_stream")
                       response.headers.set("Content-Type", "multipart/x-mixed-replace; boundary=frame");
                     response.streamed = frames;
                     co_return response;
                   });
  (void)router.add_websocket("/ws", [=](base::http::Request&) -> boost::asio::awaitable<base::http::Response> {
    co_return base::http::accept_websocket(1024 * 1024, [received = folder / "received"](base::http::WebSocket socket) {
      return input(std::move(socket), received);
    });
  });
  return router;
}

// The detached helper: serves until it is killed, after telling the starter its port.
[[noreturn]] void run_helper(const fs::path& folder, const std::string& mode, int port_pipe) {
  ::setsid();
  // Made after the fork, inside the helper, since a fork carries over only the calling thread.
  test_support::http::FakeService service(helper_routes(folder, mode));
  const std::string port = std::to_string(service.port()) + "\n";
  (void)!::write(port_pipe, port.data(), port.size());
  ::close(port_pipe);
  // pause returns after a handled signal, hence the loop. SIGTERM, left at its default, ends the
  // process.
  for (;;) ::pause();
}

// Plays the starter: forks the helper, waits for its port, publishes its addresses and exits while
// the helper lives on. The mode decides which of these steps goes wrong.
int detach(const fs::path& folder, const std::string& mode, const std::string& udid) {
  if (mode == "fails") {
    std::fprintf(stderr, "serve-sim crashed\n");
    return 1;
  }
  if (mode == "hangs") {
    // No helper exists in this mode, so the hanging starter logs its own process ID for the test
    // to find.
    append_line(folder / "helpers", std::to_string(::getpid()));
    std::this_thread::sleep_for(60s);
    return 0;
  }
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return 70;
  const pid_t helper = ::fork();
  if (helper < 0) return 71;
  if (helper == 0) {
    ::close(pipe_ends[0]);
    run_helper(folder, mode, pipe_ends[1]);
  }
  ::close(pipe_ends[1]);
  append_line(folder / "helpers", std::to_string(helper));
  // Blocks until the helper has sent its port and a newline. The write end was closed above, so a
  // helper that dies early gives an end of file here instead of an endless wait.
  std::string port;
  char c = 0;
  while (::read(pipe_ends[0], &c, 1) == 1 && c != '\n') port += c;
  const std::string host = mode == "bad_urls" ? "localhost" : "127.0.0.1";
  const std::string description = R"({"streamUrl":"http://)" + host + ":" + port + R"(/stream.mjpeg","wsUrl":"ws://)" +
                                  host + ":" + port + R"(/ws","pid":)" + std::to_string(helper) + "}";
  fs::create_directories(state_file(udid).parent_path());
  // Written before anything is printed, so a caller that reacts to the output finds the file; in
  // state_file_only mode the file is the only place with the addresses.
  std::ofstream(state_file(udid)) << description;
  std::printf("serve-sim: booting the stream of %s\n", udid.c_str());
  if (mode != "state_file_only") std::printf("%s\n", description.c_str());
  return 0;
}

// Finds the helper through the state file alone. Without one nothing is signalled, and the run
// still succeeds.
int kill_helper(const std::string& udid) {
  const auto text = read_file(state_file(udid));
  const auto at = text.find("\"pid\":");
  if (at != std::string::npos) {
    // The key with its quotes and colon is 6 characters long, and atoi stops at the closing brace.
    const int pid = std::atoi(text.c_str() + at + 6);
    // atoi gives 0 when no number follows, and kill with 0 would hit this process's own group; 1
    // is the init process.
    if (pid > 1) ::kill(pid, SIGTERM);
  }
  fs::remove(state_file(udid));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const fs::path folder = argv[1];
  const std::vector<std::string> arguments(argv + 2, argv + argc);
  std::string line;
  for (const auto& argument : arguments) line += (line.empty() ? "" : " ") + argument;
  // The environment first, whole under its name, then the run: a test that has seen the run reads this
  // run's environment, never the file half written.
  {
    // The block closes the stream, and so flushes it, before the rename puts the file under its
    // final name.
    std::ofstream environment(folder / "environment.part");
    for (char** entry = environ; *entry; ++entry) environment << *entry << '\n';
  }
  fs::rename(folder / "environment.part", folder / "environment");
  append_line(folder / "runs", line);
  const std::string mode = read_file(folder / "mode");
  // The package name must match with its version. A detach has five arguments counted from --yes,
  // a kill four; anything else is logged above and then refused with 64.
  if (arguments.size() >= 3 && arguments[0] == "--yes" && arguments[1] == "serve-sim@0.1.47") {
    if (arguments[2] == "--detach" && arguments.size() == 5 && arguments[3] == "-q")
      return detach(folder, mode, arguments[4]);
    if (arguments[2] == "--kill" && arguments.size() == 4) return kill_helper(arguments[3]);
  }
  std::fprintf(stderr, "unexpected: %s\n", line.c_str());
  return 64;
}
