// The relay server: ready at once, its tasks, its listener and how it stops, and frame forwarding.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <map>
#include <numeric>

#include "base/async/mutex.hpp"
#include "base/async/task.hpp"
#include "base/async/unbounded_channel.hpp"
#include "core/delta.hpp"
#include "relay/hub/hub.hpp"
#include "relay/browser/service.hpp"
#include "relay/server/background_tasks.hpp"
#include "relay/server/relay_server.hpp"
#include "relay/state/access.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/topics.hpp"
#include "relay/state/transcripts.hpp"
#include "tests/relay/relay_state_fixture.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/relay/fake_devtools.hpp"

namespace relay_state_test {
namespace {

namespace asio = boost::asio;
using relay::server::RelayServer;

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
    asio::read_until(socket_, head, "\r\n\r\n", error);
    if (error) return "";
    std::string text(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
    const auto length_at = text.find("content-length: ");
    // Skip the body so the next answer starts clean.
    if (length_at != std::string::npos) {
      const auto length = std::stoul(text.substr(length_at + 16));
      const auto header_end = text.find("\r\n\r\n") + 4;
      std::size_t have = head.size() - header_end;
      head.consume(head.size());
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
  EXPECT_TRUE(state->access->ready());
  EXPECT_EQ(server.tasks.size(), 9u);
  ASSERT_TRUE(server.local_addr.has_value());
  EXPECT_EQ(server.local_addr->port(), port);
  EXPECT_EQ(state->features.browser->relay_port.load(), port);
  EXPECT_EQ(server.state, state);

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
  devtools.publish(browser->folder());
  relay::browser::Saved saved;
  saved.pages["a"] = {.context_id = "ctx-a", .target_id = "target-a", .preset = {}, .downloads = ""};
  test_support::write_text(browser->folder() / "state.json", relay::browser::write_saved(saved), 0600);
  auto server = serve(state, loopback());
  run([&]() -> asio::awaitable<void> {
    CO_ASSERT_TRUE(co_await co_eventually([&] { return browser->page("a") != nullptr; }));
  });
  EXPECT_NE(browser->connected(), nullptr);
  EXPECT_EQ(browser->page("a")->target_id, "target-a");
  abort_all(server);
}

TEST_F(RelayServerTest, TheFirstStatusPassRunsAtOnce) {
  const auto state = build_relay();
  auto server = serve(state, loopback(), {.status_period = std::chrono::hours(1)});
  run([&]() -> asio::awaitable<void> { CO_ASSERT_TRUE(co_await co_eventually([&] { return probe->probes >= 1; })); });
  abort_all(server);
}

TEST_F(RelayServerTest, TheListenerServesTheRouteTableUntilTheShutdownTriggerFiresOrIsDropped) {
  for (const bool drop : {false, true}) {
    const auto state = build_relay();
    auto listener = loopback();
    const auto port = listener.port();
    auto server = serve(state, std::move(listener));
    {
      Client client(port);
      ASSERT_TRUE(client.connected());
      EXPECT_EQ(client.get("/api/nothing-here"), "HTTP/1.1 404 Not Found");
    }
    if (drop) {
      server.shutdown_tx.reset();
    } else {
      server.shutdown_tx->send({});
    }
    run([&]() -> asio::awaitable<void> { co_await server.server_task.join(); });
    EXPECT_FALSE(Client(port).connected()) << (drop ? "dropped" : "sent");
    abort_all(server);
  }
}

class FrameForwarding : public RelayServerTest {
 protected:
  std::optional<base::async::UnboundedSender<pi::agentd::StateFrame>> sender;
  base::async::TaskHandle task;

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
  state->sessions.transcripts->refs.lock()->insert_or_assign("kept", 1);
  start(state);
  const json ops = json::array({{{"op", "replace"}, {"path", "/x"}, {"value", 1}}});
  sender->send(frame("directory", 1, json{{"sessions", json::array()}}));
  sender->send(frame("directory", 5, std::nullopt, std::vector<json>(ops.begin(), ops.end())));  // out of step
  sender->send(frame("transcript:gone", 3, std::nullopt, std::vector<json>(ops.begin(), ops.end())));
  sender->send(frame("transcript:kept", 3, std::nullopt, std::vector<json>(ops.begin(), ops.end())));
  sender.reset();
  run([&]() -> asio::awaitable<void> { co_await task.join(); });

  EXPECT_TRUE(state->sessions.topics->invalid("directory"));
  EXPECT_EQ(subscribes(*fake, "directory"), 1u);
  EXPECT_EQ(subscribes(*fake, "transcript:kept"), 1u);
  EXPECT_EQ(subscribes(*fake, "transcript:gone"), 0u);
}

// Topics are kept in step side by side: each topic's frames still apply in their order, and the task
// ends only once every frame sent before its channel closed has been applied and broadcast.
TEST_F(FrameForwarding, EachTopicsFramesApplyInTheirOrderBesideTheOthers) {
  const auto state = build_relay();
  std::vector<std::string> chats;
  for (char name = 'A'; name <= 'L'; ++name) chats.emplace_back(1, name);  // more than the lanes
  auto follower = listen(*state->hub);
  for (const auto& chat : chats) state->hub->add_subscription(follower.client, chat);
  start(state);
  // Fewer messages than make a client's queue crowded: nobody reads until the task has ended.
  constexpr int kDeltas = 9;
  for (const auto& chat : chats) sender->send(frame("transcript:" + chat, 1, json{{"messages", json::array()}}));
  for (int n = 1; n <= kDeltas; ++n) {
    json before = {{"messages", json::array()}};
    json after = before;
    for (int k = 1; k <= n; ++k) {
      if (k < n) before["messages"].push_back(k);
      after["messages"].push_back(k);
    }
    for (const auto& chat : chats)
      sender->send(frame("transcript:" + chat, static_cast<std::uint64_t>(n + 1), std::nullopt,
                         core::delta::diff(before, after)));
  }
  sender.reset();
  run([&]() -> asio::awaitable<void> { co_await task.join(); });

  std::map<std::string, std::vector<std::uint64_t>> seqs;
  for (const auto& message : received(*state->hub, follower)) {
    ASSERT_EQ(message["type"], "transcript_delta") << message.dump();
    seqs[message["sessionId"].get<std::string>()].push_back(message["seq"].get<std::uint64_t>());
  }
  std::vector<std::uint64_t> expected(kDeltas + 1);
  std::iota(expected.begin(), expected.end(), 1);
  for (const auto& chat : chats) {
    SCOPED_TRACE(chat);
    EXPECT_EQ(seqs[chat], expected);
    EXPECT_FALSE(state->sessions.topics->invalid("transcript:" + chat));
    const auto held = state->sessions.directory->transcript_document("transcript:" + chat);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->second["messages"].size(), static_cast<std::size_t>(kDeltas));
  }
}

}  // namespace
}  // namespace relay_state_test
