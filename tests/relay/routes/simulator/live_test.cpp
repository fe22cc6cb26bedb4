// The simulator's live view over the relay's real route table: a fake simulator tool, a fake npx that
// runs fake_serve_sim, and the helper that leaves running on loopback, streaming parts and recording
// what its input socket gets.
#include "relay/routes/simulator/routes.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/http/download.hpp"
#include "relay/simulator/service.hpp"
#include "tests/relay/routes/simulator/fixture.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/http/scripted_service.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/fake_serve_sim.hpp"
#include "tests/support/relay/fake_xcrun.hpp"
#include "tests/support/relay/relay_harness.hpp"

namespace relay::routes::simulator {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using relay_test::kMaster;
using test_support::relay::FakeServeSim;
using test_support::relay::ServeSimMode;

// Drives the live view end to end: a viewer opens the stream or the input socket with a ticket,
// and the relay checks the device, starts a helper through npx or finds a running one by its state
// file, and passes data between them. The tests watch both ends, through what the viewer receives
// and what the fake helper records. A helper that the relay started is stopped after its last
// viewer or at shutdown, while a borrowed one is left running. A test that needs a fresh helper
// must clear both the relay's ownership and the state file.
constexpr const char* kPro = "A1B2C3D4-0000-4000-8000-000000000001";  // booted
constexpr const char* kSe = "D4E5F6A7-0000-4000-8000-000000000004";   // shut down

std::string fixture() {
  const char* source = std::getenv("PELORIN_SOURCE_DIR");
  return test_support::read_text(fs::path(source ? source : ".") / "tests/relay/fixtures/simulator/devices.json");
}

// The upgrade request of a WebSocket, sent by hand so that the test chooses its Origin.
std::vector<base::http::HeaderField> upgrade(std::vector<base::http::HeaderField> more = {}) {
  std::vector<base::http::HeaderField> headers = {{"connection", "Upgrade"},
                                                  {"upgrade", "websocket"},
                                                  {"sec-websocket-version", "13"},
                                                  {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  headers.insert(headers.end(), more.begin(), more.end());
  return headers;
}

class SimulatorLive : public relay_test::SimulatorRelayTest {
 protected:
  // The base has already made .local/bin below the temporary folder, so the member that puts the
  // fake npx there can be built before this body runs. The shared folder has to exist for the
  // check that it stays empty.
  SimulatorLive() : SimulatorRelayTest(fixture(), ".local/bin") { fs::create_directories(shared_tmp); }

  test_support::relay::HarnessOptions options() {
    // What a service with a sandbox key would hand its children; serve-sim must get none of it, and
    // keeps its state files in the relay's own folder rather than the children's TMPDIR.
    auto given = relay_options({{"HOME", temp.path().string()}, {"BOAT_API_KEY", "sandbox-secret"},
                                {"PATH", bin.string()}, {"TMPDIR", shared_tmp.string()}});
    // Short times keep the tests quick. The idle stop of 200ms is the wait between the last viewer
    // leaving and the kill, so tests that expect a kill after a viewer leaves poll for it.
    given.simulator.timings.serve_sim = 5s;
    given.simulator.timings.ready_pause = 10ms;
    given.simulator.timings.idle_stop = 200ms;
    given.simulator.timings.input_close = 100ms;
    return given;
  }
  // A ticket is good for one use and one route, so each request that should be admitted has to
  // fetch its own.
  std::string ticket(const std::string& route) {
    return json::parse(call("/api/ws-ticket?route=" + route, {kMaster}, "POST").body)["ticket"].get<std::string>();
  }
  std::string url(std::string_view target) const { return "http://127.0.0.1:" + std::to_string(relay->port()) + std::string(target); }
  // In an optional: what block_on answers must be default-constructible.
  static boost::asio::awaitable<std::optional<std::expected<base::http::Download, std::string>>> opening(std::string url) {
    // The address is taken by value, so the coroutine keeps its own copy for as long as it is
    // suspended.
    co_return co_await base::http::Download::open(std::move(url), 5s);
  }
  std::expected<base::http::Download, std::string> open(const std::string& target) {
    return std::move(*base::async::block_on(runtime.executor(), opening(url(target))));
  }
  // The body's bytes until at least `size` have come.
  std::string read(base::http::Download& download, std::size_t size) {
    // May return more than size, since pieces are added whole, so callers cut the result before
    // comparing. It returns less when the stream fails or ends first.
    std::string body;
    while (body.size() < size) {
      auto piece = base::async::block_on(runtime.executor(), download.next());
      if (!piece || piece->empty()) break;
      body += *piece;
    }
    return body;
  }
  std::vector<std::string> detaches() const {
    std::vector<std::string> found;
    for (const auto& run : serve_sim.runs())
      if (run.find("--detach") != std::string::npos) found.push_back(run);
    return found;
  }

  // No runtime folder: the relay keeps serve-sim's state files in its support folder.
  test_support::ScopedVariable runtime_folder{"XDG_RUNTIME_DIR", std::nullopt};
  fs::path tmp = temp / "support" / "simulator";
  fs::path shared_tmp = temp / "tmp";
  // The relay is a member of the base and would by itself be destroyed after these members; the
  // base's TearDown ends it earlier, while the fake helper and the variable are still there.
  FakeServeSim serve_sim{bin, temp.path()};
  base::async::Runtime runtime{2};
  // Whole command lines, compared exactly, with the identifier in upper case however the viewer
  // wrote it. A change of the helper's version in the relay needs the same change here.
  const std::string detach = std::string("--yes serve-sim@0.1.47 --detach -q ") + kPro;
  const std::string kill = std::string("--yes serve-sim@0.1.47 --kill ") + kPro;
};

TEST_F(SimulatorLive, TheStreamPassesTheHelpersBytesThroughAndEndsItsViewerWhenDropped) {
  relay.emplace(options());
  const auto stream_ticket = ticket("simulator_stream");
  {
    auto stream = open("/api/simulator/stream?udid=" + std::string("a1b2c3d4-0000-4000-8000-000000000001") +
                       "&ticket=" + stream_ticket);
    ASSERT_TRUE(stream.has_value()) << stream.error();
    EXPECT_EQ(stream->head().status, 200);
    EXPECT_EQ(stream->head().headers.get("content-type"), "multipart/x-mixed-replace; boundary=frame");
    EXPECT_EQ(stream->head().headers.get("cache-control"), "no-cache, no-store");
    const std::string parts = FakeServeSim::part(0) + FakeServeSim::part(1) + FakeServeSim::part(2);
    EXPECT_EQ(read(*stream, parts.size()).substr(0, parts.size()), parts);
    // Has to be read inside the block: leaving it destroys the download, and with it the viewer.
    EXPECT_EQ(relay->state().features.simulator->owned(kPro)->viewers, 1u);
  }
  // The client went: the viewer ends, and the owned helper is stopped once, after the idle delay.
  ASSERT_TRUE(test_support::eventually([&] { return serve_sim.runs().size() == 2; }));
  EXPECT_EQ(serve_sim.runs(), (std::vector<std::string>{detach, kill}));
  EXPECT_EQ(serve_sim.last_environment().find("sandbox-secret"), std::string::npos);
  EXPECT_NE(serve_sim.last_environment().find("PATH=" + bin.string()), std::string::npos);
  // The TMPDIR given in options() is replaced by the relay's own folder. The newline ends the
  // match, so a longer path with the same beginning would not pass.
  EXPECT_NE(serve_sim.last_environment().find("TMPDIR=" + tmp.string() + "\n"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(shared_tmp)) << "nothing of the helper's in the shared temporary folder";

  // The ticket was used up, a ticket of the input socket does not admit the stream, and neither does
  // nothing at all.
  for (const auto& target : {"/api/simulator/stream?udid=" + std::string(kPro) + "&ticket=" + stream_ticket,
                             "/api/simulator/stream?udid=" + std::string(kPro) + "&ticket=" + ticket("simulator_input"),
                             "/api/simulator/stream?udid=" + std::string(kPro)}) {
    const auto refused = call(target, {});
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, "{\"error\":\"invalid access key\"}\n");
  }
}

TEST_F(SimulatorLive, TheStreamsContentTypeIsAskedForOrTheHelpersOrMultipart) {
  relay.emplace(options());
  struct Case {
    ServeSimMode mode;
    const char* query;
    const char* type;
  };
  // Only raw=1 asks for plain bytes; raw=2 is treated as if it were absent. When the helper names
  // no type, the relay fills in the multipart one.
  for (const auto& c : std::vector<Case>{{ServeSimMode::normal, "&raw=1", "application/octet-stream"},
                                         {ServeSimMode::untyped_stream, "", "multipart/x-mixed-replace; boundary=frame"},
                                         {ServeSimMode::untyped_stream, "&raw=2", "multipart/x-mixed-replace; boundary=frame"}}) {
    SCOPED_TRACE(c.query);
    // A fresh helper for each case: the last one was stopped with its viewer.
    relay->state().features.simulator->take_owned(kPro);
    // Forgetting the owned helper is not enough: its state file would let the next request borrow
    // it, and no helper would be started in the new mode.
    fs::remove(tmp / "serve-sim" / (std::string("server-") + kPro + ".json"));
    serve_sim.mode(c.mode);
    auto stream = open("/api/simulator/stream?udid=" + std::string(kPro) + c.query + "&ticket=" +
                       ticket("simulator_stream"));
    ASSERT_TRUE(stream.has_value()) << stream.error();
    EXPECT_EQ(stream->head().headers.get("content-type"), c.type);
  }
}

TEST_F(SimulatorLive, TheStreamSaysWhyThereIsNone) {
  relay.emplace(options());
  const auto stream_of = [&](const char* udid) {
    return call("/api/simulator/stream?udid=" + std::string(udid) + "&ticket=" + ticket("simulator_stream"), {});
  };
  EXPECT_EQ(stream_of(kSe).body, "{\"error\":\"the simulator is not booted\"}\n");
  EXPECT_EQ(stream_of("C3D4E5F6-0000-4000-8000-000000000003").body, "{\"error\":\"no such simulator on this Mac\"}\n");
  EXPECT_TRUE(serve_sim.runs().empty()) << "no helper for a device that cannot be streamed";

  struct Case {
    ServeSimMode mode;
    std::string message;
  };
  // Each way for a helper to fail becomes a 503 with its own message: the stream's status line,
  // the tool's error text, no healthy answer, or no answer at all.
  for (const auto& c : std::vector<Case>{{ServeSimMode::stream_missing, "the simulator stream answered 404 Not Found"},
                                         {ServeSimMode::fails, "serve-sim failed: serve-sim crashed"},
                                         {ServeSimMode::never_healthy, "The simulator stream did not become ready"},
                                         {ServeSimMode::hangs, "serve-sim did not answer"}}) {
    SCOPED_TRACE(c.message);
    relay->state().features.simulator->take_owned(kPro);
    fs::remove(tmp / "serve-sim" / (std::string("server-") + kPro + ".json"));
    serve_sim.mode(c.mode);
    const auto refused = stream_of(kPro);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, json({{"error", c.message}}).dump() + "\n");
  }
  const auto bad = serve_sim.runs().size();
  serve_sim.mode(ServeSimMode::bad_urls);
  fs::remove(tmp / "serve-sim" / (std::string("server-") + kPro + ".json"));
  const auto elsewhere = json::parse(stream_of(kPro).body)["error"].get<std::string>();
  EXPECT_TRUE(elsewhere.starts_with("serve-sim did not start a stream: serve-sim: booting the stream of")) << elsewhere;
  EXPECT_EQ(serve_sim.runs().size(), bad + 1);

  // PATH for the children holds this one folder, so without the fake no npx can be found. It is
  // not put back, so this case comes last.
  fs::remove(bin / "npx");
  EXPECT_EQ(stream_of(kPro).body, "{\"error\":\"Node.js (npx) is needed to stream the simulator\"}\n");
}

// Another local user's state file names a helper of theirs: the relay neither probes nor borrows it,
// and streams a helper of its own.
TEST_F(SimulatorLive, AHelperThatAnotherUserDescribesIsNotBorrowed) {
  test_support::http::ScriptedService foreign;
  // Answers as healthy, so health alone would not keep the relay from borrowing it, and a probe
  // would be recorded.
  foreign.answer("GET", "/health", {.status = 200, .headers = {}, .body = "", .delay = 0ms});
  const auto planted = tmp / "serve-sim" / (std::string("server-") + kPro + ".json");
  fs::create_directories(planted.parent_path());
  fs::permissions(tmp, fs::perms(0700));
  test_support::write_text(planted, R"({"streamUrl":")" + foreign.url() + R"(/stream.mjpeg","wsUrl":"ws://127.0.0.1:)" +
                                        std::to_string(foreign.port()) + R"(/ws","pid":4242})");
  // Giving a file to another user needs extra privilege on Linux, so the test stops here when run
  // as an ordinary user.
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  relay.emplace(options());
  auto stream = open("/api/simulator/stream?udid=" + std::string(kPro) + "&ticket=" + ticket("simulator_stream"));
  ASSERT_TRUE(stream.has_value()) << stream.error();
  EXPECT_EQ(read(*stream, FakeServeSim::part(0).size()).substr(0, FakeServeSim::part(0).size()), FakeServeSim::part(0));
  EXPECT_EQ(detaches(), std::vector<std::string>{detach});
  // No request at all, so the file is turned down before its health address is tried.
  EXPECT_TRUE(foreign.requests().empty());
}

TEST_F(SimulatorLive, TwoViewersArrivingTogetherShareOneHelper) {
  serve_sim.mode(ServeSimMode::state_file_only);
  // Three failed probes stretch the start, which gives the second viewer time to arrive while the
  // first is still waiting.
  serve_sim.unhealthy_probes(3);
  relay.emplace(options());
  // std::launch::async gives each viewer its own thread; the default policy could put off both
  // calls until get() and run them one after the other.
  auto first = std::async(std::launch::async, [&] { return open("/api/simulator/stream?udid=" + std::string(kPro) + "&ticket=" + ticket("simulator_stream")); });
  auto second = std::async(std::launch::async, [&] { return open("/api/simulator/stream?udid=" + std::string(kPro) + "&ticket=" + ticket("simulator_stream")); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->head().status, 200);
  EXPECT_EQ(b->head().status, 200);
  EXPECT_EQ(detaches(), std::vector<std::string>{detach});
  // Both downloads are still held by a and b, so both viewers count.
  EXPECT_EQ(relay->state().features.simulator->owned(kPro)->viewers, 2u);
}

TEST_F(SimulatorLive, ABorrowedHelperOutlivesTheRelayAndAnOwnedOneDoesNot) {
  // A helper left by an earlier relay is found through its state file and borrowed.
  serve_sim.mode(ServeSimMode::normal);
  relay.emplace(options());
  {
    auto stream = open("/api/simulator/stream?udid=" + std::string(kPro) + "&ticket=" + ticket("simulator_stream"));
    ASSERT_TRUE(stream.has_value());
    // With ownership dropped, neither the viewer's end nor the shutdown kills the helper, which
    // leaves it and its state file for the next relay.
    relay->state().features.simulator->take_owned(kPro);  // as if this relay had not started it
  }
  relay->shutdown(false);
  relay.reset();
  ASSERT_EQ(serve_sim.runs(), std::vector<std::string>{detach});
  relay.emplace(options());
  {
    auto borrowed = open("/api/simulator/stream?udid=" + std::string(kPro) + "&ticket=" + ticket("simulator_stream"));
    ASSERT_TRUE(borrowed.has_value());
    EXPECT_EQ(read(*borrowed, 10).size() >= 10, true);
    EXPECT_EQ(relay->state().features.simulator->borrowed_viewers(kPro), 1u);
  }
  relay->shutdown(false);
  EXPECT_EQ(serve_sim.runs(), std::vector<std::string>{detach}) << "never killed, nor started again";

  // A helper this relay started is stopped at its shutdown.
  fs::remove(tmp / "serve-sim" / (std::string("server-") + kPro + ".json"));
  relay.reset();
  // With the state file gone the running helper cannot be found, so this relay has to start one,
  // which it then owns.
  relay.emplace(options());
  ASSERT_TRUE(open("/api/simulator/stream?udid=" + std::string(kPro) + "&ticket=" + ticket("simulator_stream")).has_value());
  relay->shutdown(false);
  // The fake keeps its runs across all three relays. The kill is looked for without polling, so
  // shutdown has to finish it before it returns.
  EXPECT_EQ(serve_sim.runs(), (std::vector<std::string>{detach, detach, kill}));
}

TEST_F(SimulatorLive, TheInputSocketPassesPointerAndButtonMessagesOnly) {
  relay.emplace(options());
  const auto target = "/api/simulator/input?udid=" + std::string(kPro) + "&ticket=";
  // A good ticket does not help a page from another origin. Requests built with upgrade() alone,
  // which send no Origin, get past this check.
  const auto foreign = call(target + ticket("simulator_input"), upgrade({{"origin", "https://elsewhere.example"}}), "GET");
  EXPECT_EQ(foreign.status, 401);
  EXPECT_EQ(foreign.body, "{\"error\":\"invalid access key\"}\n");
  EXPECT_EQ(call(target + ticket("simulator_stream"), upgrade(), "GET").status, 401);
  // 409 rather than 401: the ticket is accepted first, then the device is found to be shut down.
  EXPECT_EQ(call("/api/simulator/input?udid=" + std::string(kSe) + "&ticket=" + ticket("simulator_input"), upgrade()).status, 409);
  EXPECT_TRUE(serve_sim.runs().empty());

  auto socket = test_support::http::WsClient::connect(relay->port(), target + ticket("simulator_input"));
  ASSERT_TRUE(socket.has_value()) << socket.error();
  // The helper's greeting reaches the viewer unchanged.
  const auto greeting = socket->read();
  ASSERT_TRUE(greeting.has_value());
  EXPECT_EQ(greeting->kind, test_support::http::WsFrameKind::text);
  EXPECT_EQ(greeting->data, "hello from the helper");
  const auto bytes = socket->read();
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->kind, test_support::http::WsFrameKind::binary);
  EXPECT_EQ(bytes->data, std::string("\x01\x02\x03", 3));

  std::vector<std::string> expected;
  // The first byte of a binary message is its type. Of these fifteen only 3, 4, 5, 6, 11 and 12
  // are passed on; the others are dropped without closing the socket.
  for (const int type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 200}) {
    const std::string message = std::string(1, static_cast<char>(type)) + R"({"type":"begin","x":0.5,"y":0.25})";
    ASSERT_TRUE(socket->send_binary(message).has_value());
    if (type == 3 || type == 4 || type == 5 || type == 6 || type == 11 || type == 12) {
      static constexpr char kDigits[] = "0123456789abcdef";
      std::string hex;
      // Two hex digits a byte, as the fake records them: type 3 followed by the opening brace
      // becomes 037b. The unsigned type keeps the index between 0 and 15 for bytes above 127 too.
      for (const unsigned char c : message) hex += std::string{kDigits[c >> 4], kDigits[c & 15]};
      expected.push_back("binary " + hex);
    }
  }
  ASSERT_TRUE(socket->send_text(R"({"button":"home"})").has_value());
  // The text frame above and this empty binary frame, which has no type byte, are both dropped;
  // neither has an entry in expected.
  ASSERT_TRUE(socket->send_binary("").has_value());
  ASSERT_TRUE(socket->close().has_value());
  expected.push_back("closed");
  // The relay closes its side to the helper once the viewer has gone, and the viewer ends.
  ASSERT_TRUE(test_support::eventually([&] { return serve_sim.received().size() == expected.size(); }));
  EXPECT_EQ(serve_sim.received(), expected);
  ASSERT_TRUE(test_support::eventually([&] { return serve_sim.runs().size() == 2; }));
  EXPECT_EQ(serve_sim.runs().back(), kill);
}

}  // namespace
}  // namespace relay::routes::simulator
