// bin/http_probe driven from outside: curl, Node's own fetch and WebSocket, and the ws client.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/process/child.hpp"
#include "base/process/run.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/programs.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace fs = std::filesystem;
using test_support::curl;
using test_support::env_or;
using test_support::node22;
using test_support::on_path;

namespace {

// The probe is built into <build>/bin/, beside the suite's <build>/tests/.
class Probe : public test_support::AnnouncingChild {
 public:
  // The link names the running test binary, so the path does not depend on the working directory:
  // <build>/tests/name loses its last two parts and gains bin/http_probe.
  explicit Probe(std::vector<std::string> arguments = {})
      : AnnouncingChild(fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin/http_probe",
                        std::move(arguments)) {}

  // Gives 0 when the announcement has no port, as with a probe started with --unix, which
  // announces only its socket.
  std::uint16_t port() const { return ready.value("port", 0); }
  base::process::ExitStatus terminate() { return stop(SIGTERM); }
};

}  // namespace

TEST(HttpProbe, AnswersCurlOverTcpAndUnixSockets) {
  const auto program = on_path("curl");
  if (!program) GTEST_SKIP() << "curl is not installed";
  Probe probe;
  const std::string base = "http://127.0.0.1:" + std::to_string(probe.port());
  // One byte more than the 1024 accepted in the table below. The two sizes pin the limit from both
  // sides, and the chunked row shows that it holds without an announced length.
  const std::string body_1025(1025, 'b');
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;
  };
  // The expected text is the status, a blank and the body, so "404 " and "405 " with their
  // trailing blank stand for empty bodies.
  const Case cases[] = {
      {{base + "/exact"}, "200 exact"},
      {{base + "/exact/"}, "404 "},
      {{base + "/echo/a%2Fb"}, "200 a/b"},
      {{base + "/echo/%zz"}, "400 invalid percent-encoding in path"},
      {{base + "/tail/one/two"}, "200 one/two"},
      {{base + "/peer"}, "200 127.0.0.1"},
      {{"-X", "POST", "--data-binary", std::string(1024, 'b'), base + "/body"}, "200 1024"},
      {{"-X", "POST", "--data-binary", body_1025, base + "/body"}, "413 request body too large"},
      {{"-X", "POST", "-H", "transfer-encoding: chunked", "--data-binary", body_1025, base + "/body"},
       "413 request body too large"},
      {{"-X", "DELETE", base + "/exact"}, "405 "},
      {{base + "/ws"}, "400 expected a websocket upgrade"},
  };
  for (const auto& c : cases) {
    // Each row puts its URL last, so the trace names the route that failed.
    SCOPED_TRACE(c.arguments.back());
    EXPECT_EQ(curl(*program, c.arguments), c.expected);
  }

  test_support::TempDir folder;
  const auto socket = folder / "probe.sock";
  Probe unix_probe({"--unix", socket.string()});
  // The whole object is compared, so a port announced beside the socket would fail here too.
  EXPECT_EQ(unix_probe.ready, (nlohmann::json{{"socket", socket.string()}}));
  // The mask keeps the nine permission bits, which must come to 0600: no access for group or
  // others.
  EXPECT_EQ(fs::status(socket).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The host in the URL is only a name here, as curl connects to the socket file. The peer is told
  // by user id, and that is the test's own, since curl runs as its child.
  EXPECT_EQ(curl(*program, {"--unix-socket", socket.string(), "http://probe/peer"}),
            "200 uid=" + std::to_string(::getuid()));
  EXPECT_EQ(curl(*program, {"--unix-socket", socket.string(), "http://probe/echo/x"}), "200 x");
  EXPECT_TRUE(unix_probe.terminate().success());
}

TEST(HttpProbe, AnswersNodeFetchWebSocketAndTheWsClient) {
  const auto node = node22();
  if (!node) GTEST_SKIP() << "no Node 22 or newer";
  const fs::path clients = fs::path(env_or("PELORIN_SOURCE_DIR", ".")) / "tests/node";
  Probe probe;
  // Runs the client script in one mode and returns what it printed. Output that is not JSON
  // becomes a discarded value instead of an exception, and a run that failed to start becomes
  // null, so the caller's comparison fails in both cases.
  const auto drive = [&](const std::string& mode) {
    auto output = base::process::run(
        test_support::command(*node, {(clients / "probe_client.mjs").string(), mode, std::to_string(probe.port())}),
        {.timeout = std::chrono::milliseconds(60'000)});
    EXPECT_TRUE(output && output->status.success()) << (output ? output->err : "node did not run");
    return output ? nlohmann::json::parse(output->out, nullptr, false) : nlohmann::json();
  };
  // The 5 in the HEAD row is the length of "exact", reported although no body follows it.
  EXPECT_EQ(drive("fetch"), nlohmann::json::parse(R"({
    "/exact": "200 exact", "/echo/a%2Fb": "200 a/b", "/tail/x/y%20z": "200 x/y z", "/tail/": "404 ",
    "/Exact": "404 ", "POST /body 1024": "200 1024", "POST /body 1025": "413 request body too large",
    "HEAD /exact": "200 5 ", "PATCH /exact": "405 "})"));
  EXPECT_EQ(drive("websocket"), nlohmann::json::parse(R"({"messages": ["hello", "3"]})"));
  // The ws client must be installed by the set-up script; its absence is a fault, not a skip.
  ASSERT_TRUE(fs::exists(clients / "node_modules/ws/package.json")) << "run scripts/setup";
  // first, the client's ping, ping-me, the client's pong and count make five frames.
  EXPECT_EQ(drive("ws"),
            nlohmann::json::parse(R"({"messages": ["first", "5"], "pongs": ["hi"], "pings": 1, "closeCode": 1009})"));
}

TEST(HttpProbe, SigtermLetsARequestInProgressFinish) {
  Probe probe;
  auto busy = test_support::http::Connection::tcp(probe.port());
  ASSERT_TRUE(busy);
  busy->send_raw("GET /slow HTTP/1.1\r\nhost: probe\r\n\r\n");
  // The request must have reached its handler before the signal.
  ASSERT_EQ(probe.next_line(), R"({"slow":"begun"})");
  // terminate returns the exit status and so has to wait for the probe to end, while the probe
  // waits for its slow request. A second thread lets this one read the answer meanwhile.
  std::thread stopper([&] { EXPECT_TRUE(probe.terminate().success()); });
  auto answer = busy->read_answer();
  // Joined before the fatal check below: leaving the test with the thread still joinable would end
  // the whole test program.
  stopper.join();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "slow");
  EXPECT_EQ(answer->headers.get("connection"), "close");
  // Once the probe has exited nothing listens on the port, so a new connection must fail.
  EXPECT_FALSE(test_support::http::Connection::tcp(probe.port()));
}
