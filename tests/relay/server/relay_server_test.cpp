// The relay server: ready at once, its tasks, its listener and how it stops, and frame forwarding.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "base/async/mutex.hpp"
#include "base/async/task.hpp"
#include "base/async/unbounded_channel.hpp"
#include "relay/browser/service.hpp"
#include "relay/server/background_tasks.hpp"
#include "relay/server/relay_server.hpp"
#include "relay/state/access.hpp"
#include "relay/state/topics.hpp"
#include "relay/state/transcripts.hpp"
#include "tests/relay/relay_state_fixture.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/relay/fake_devtools.hpp"

namespace relay_state_test {
namespace {

namespace asio = boost::asio;
using relay::server::RelayServer;

// Port 0 lets the system choose a free port, so tests do not collide. Whoever needs the number has
// to ask the listener before moving it into the server.
base::http::Listener loopback() {
  auto listener = base::http::Listener::bind_tcp("127.0.0.1", 0);
  EXPECT_TRUE(listener.has_value());
  return std::move(*listener);
}

// A blocking client on its own context, as an outside program would be.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(context_) {
    boost::system::error_code error;
    // With an error code a refused connection becomes a plain result instead of an exception; the
    // shutdown test depends on being refused.
    socket_.connect({asio::ip::make_address("127.0.0.1"), port}, error);
    connected_ = !error;
  }
  bool connected() const { return connected_; }
  // The status line of the answer to a GET, or "" when the connection ended first.
  std::string get(const std::string& path) {
    boost::system::error_code error;
    asio::write(socket_, asio::buffer("GET " + path + " HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n"), error);
    if (error) return "";
    asio::streambuf head;
    // read_until may read past the blank line, so the start of the body can already be in the
    // buffer.
    asio::read_until(socket_, head, "\r\n\r\n", error);
    if (error) return "";
    std::string text(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
    const auto length_at = text.find("content-length: ");
    // Skip the body so the next answer starts clean.
    if (length_at != std::string::npos) {
      // 16 is the length of "content-length: ", and stoul stops at the line end behind the digits.
      // The name is searched in lower case, so an answer that spells it otherwise would be taken
      // as having no body.
      const auto length = std::stoul(text.substr(length_at + 16));
      const auto header_end = text.find("\r\n\r\n") + 4;
      std::size_t have = head.size() - header_end;
      head.consume(head.size());
      // If 20 bytes of a 50-byte body came with the header, 30 are left to read. The comparison
      // comes first because the sizes are unsigned and a negative difference would wrap to a huge
      // one.
      std::vector<char> rest(length > have ? length - have : 0);
      if (!rest.empty()) asio::read(socket_, asio::buffer(rest), error);
    }
    return text.substr(0, text.find("\r\n"));
  }

 private:
  asio::io_context context_;
  asio::ip::tcp::socket socket_;
  bool connected_ = false;
};

class RelayServerTest : public RelayStateFixture {
 protected:
  RelayServer serve(const std::shared_ptr<relay::state::RelayState>& state, base::http::Listener listener,
                    relay::server::ServeTimings timings = {}) {
    return RelayServer::serve(runtime.executor(), state, std::move(listener), timings);
  }
  // The shutdown trigger is tested on server_task alone. The background tasks are ended here, so
  // that none of them goes on working when a test is over.
  static void abort_all(RelayServer& server) {
    for (auto& task : server.tasks) task.abort();
    server.server_task.abort();
  }
};

TEST_F(RelayServerTest, ServeReportsReadyAtOnceAndStartsItsTasksOnceForEachReceiver) {
  const auto state = build_relay();
  auto listener = loopback();
  const auto port = listener.port();
  EXPECT_FALSE(state->access->ready());
  auto server = serve(state, std::move(listener));
  // Checked without any waiting: readiness has to be set by the time serve() returns.
  EXPECT_TRUE(state->access->ready());
  EXPECT_EQ(server.tasks.size(), 9u);
  ASSERT_TRUE(server.local_addr.has_value());
  EXPECT_EQ(server.local_addr->port(), port);
  // The real port replaces the configured one, which matters here because the system chose it.
  EXPECT_EQ(state->features.browser->relay_port.load(), port);
  EXPECT_EQ(server.state, state);

  // The state hands out its two event receivers once. The first server took both, so a second one
  // on the same state starts the two tasks that read them no more: 7 instead of 9.
  auto again = serve(state, loopback());
  EXPECT_EQ(again.tasks.size(), 7u);
  abort_all(again);
  abort_all(server);
}

TEST_F(RelayServerTest, ServingFindsAgainTheBrowserAnEarlierRelayLeftRunningWithItsPages) {
  const auto state = build_relay();
  const auto& browser = state->features.browser;
  test_support::FakeDevtools devtools;
  devtools.add_target("target-a", "ctx-a");
  // The running browser and the saved record both have to be in the browser's folder before
  // serve(), since serving is what sets off the search for them.
  devtools.publish(browser->folder());
  relay::browser::Saved saved;
  // The ids must be those of the target added above: a saved page is found again by matching them
  // with what the browser reports.
  saved.pages["a"] = {.context_id = "ctx-a", .target_id = "target-a", .preset = {}, .downloads = ""};
  test_support::write_text(browser->folder() / "state.json", relay::browser::write_saved(saved), 0600);
  auto server = serve(state, loopback());
  // serve() returns before the browser has been found, so the page shows up some time later.
  run([&]() -> asio::awaitable<void> {
    CO_ASSERT_TRUE(co_await co_eventually([&] { return browser->page("a") != nullptr; }));
  });
  EXPECT_NE(browser->connected(), nullptr);
  EXPECT_EQ(browser->page("a")->target_id, "target-a");
  abort_all(server);
}

TEST_F(RelayServerTest, TheFirstStatusPassRunsAtOnce) {
  const auto state = build_relay();
  // With an hour between passes, a probe seen during the test can only come from a pass made at
  // the start.
  auto server = serve(state, loopback(), {.status_period = std::chrono::hours(1)});
  run([&]() -> asio::awaitable<void> { CO_ASSERT_TRUE(co_await co_eventually([&] { return probe->probes >= 1; })); });
  abort_all(server);
}

TEST_F(RelayServerTest, TheListenerServesTheRouteTableUntilTheShutdownTriggerFiresOrIsDropped) {
  // Runs the whole course twice with a new state, since dropping the trigger must stop the server
  // just as sending does. An owner that goes away without a word thus leaves no listener behind.
  for (const bool drop : {false, true}) {
    const auto state = build_relay();
    auto listener = loopback();
    const auto port = listener.port();
    auto server = serve(state, std::move(listener));
    {
      // The scope closes the client's connection before the stop, so the server has no open
      // connection of this test left to deal with.
      Client client(port);
      ASSERT_TRUE(client.connected());
      EXPECT_EQ(client.get("/api/nothing-here"), "HTTP/1.1 404 Not Found");
    }
    if (drop) {
      server.shutdown_tx.reset();
    } else {
      server.shutdown_tx->send({});
    }
    // Joined before the next attempt: until the server task has ended, the port may still accept
    // connections.
    run([&]() -> asio::awaitable<void> { co_await server.server_task.join(); });
    EXPECT_FALSE(Client(port).connected()) << (drop ? "dropped" : "sent");
    abort_all(server);
  }
}

// Runs frame forwarding by itself, without a server, so the frames in the channel are the ones the
// test put there.
class FrameForwarding : public RelayServerTest {
 protected:
  std::optional<base::async::UnboundedSender<pi::agentd::StateFrame>> sender;
  base::async::TaskHandle task;

  // Takes a finished state, as the test has to enter its followers before the first frame is
  // handled.
  void start(const std::shared_ptr<relay::state::RelayState>& state) {
    auto [tx, rx] = base::async::unbounded_channel<pi::agentd::StateFrame>();
    sender.emplace(std::move(tx));
    task = base::async::spawn(runtime.executor(),
                              relay::server::forward_state_frames(state->sessions, state->hub, std::move(rx)));
  }
  static std::size_t subscribes(test_support::FakeAgentd& daemon, const std::string& topic) {
    std::size_t count = 0;
    for (const auto& call : daemon.received())
      count += call.value("method", "") == "subscribe" && call["params"].value("topic", "") == topic;
    return count;
  }
};

TEST_F(FrameForwarding, AStaleTopicIsAskedForAgainOnlyWhileSomeoneFollowsIt) {
  const auto fake = fake_daemon(nullptr);
  const auto state = build_relay(env.config());
  // Gives the chat "kept" one follower. The chat "gone" has no entry and so counts as followed by
  // nobody.
  state->sessions.transcripts->refs.lock()->insert_or_assign("kept", 1);
  start(state);
  const json ops = json::array({{{"op", "replace"}, {"path", "/x"}, {"value", 1}}});
  // The directory holds number 1 after this, so operations can only follow as number 2. The next
  // frame says 5, which leaves a gap.
  sender->send(frame("directory", 1, json{{"sessions", json::array()}}));
  sender->send(frame("directory", 5, std::nullopt, std::vector<json>(ops.begin(), ops.end())));  // out of step
  // Neither transcript has had a snapshot, so its operations have nothing to apply to and both
  // topics are stale. They differ only in whether someone follows them.
  sender->send(frame("transcript:gone", 3, std::nullopt, std::vector<json>(ops.begin(), ops.end())));
  sender->send(frame("transcript:kept", 3, std::nullopt, std::vector<json>(ops.begin(), ops.end())));
  // Closing the channel ends the task once it has worked through the queued frames. After the join
  // no more calls can come from it, so the counts below are final.
  sender.reset();
  run([&]() -> asio::awaitable<void> { co_await task.join(); });

  EXPECT_TRUE(state->sessions.topics->invalid("directory"));
  // The directory is asked for again although no follower was entered for it; the count of
  // followers decides for transcripts.
  EXPECT_EQ(subscribes(*fake, "directory"), 1u);
  EXPECT_EQ(subscribes(*fake, "transcript:kept"), 1u);
  EXPECT_EQ(subscribes(*fake, "transcript:gone"), 0u);
}

}  // namespace
}  // namespace relay_state_test
