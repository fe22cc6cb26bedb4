// Adopting the chats a daemon already has open when the relay starts, and delegate grants.
#include <algorithm>
#include <regex>

#include "base/async/mutex.hpp"
#include "base/async/task.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/server/adopt_agents.hpp"
#include "relay/server/grant_delegate.hpp"
#include "relay/state/capabilities.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/topics.hpp"
#include "tests/relay/relay_state_fixture.hpp"

namespace relay_state_test {
namespace {

namespace asio = boost::asio;

// Short enough to keep the tests quick, while the 20 ms before a retry leaves time to try the lock
// between two attempts.
const relay::server::AdoptTimings kQuick{.directory_poll = 5ms, .connect_pause = 5ms, .connect_attempts = 20,
                                         .capability_retry = 20ms};

// Sets a relay state beside a fake daemon whose open chats, info and number of refused capability
// calls the test chooses, so that a run of adopt_agents can be judged by what the daemon was sent.
class Adoption : public RelayStateFixture {
 protected:
  // The daemon's answers, by method: session.state says A streams; agentd.info and set-capability as given.
  std::unique_ptr<test_support::FakeAgentd> daemon(json open, json info = json::object(), int failing_sets = 0) {
    // Shared because the handler is a const closure that may be copied, and each copy must count
    // down the same number. With 2, the first two calls are refused and the third falls through to
    // the default answer.
    auto failures = std::make_shared<int>(failing_sets);
    return fake_daemon(
        [info, failures](test_support::FakeAgentd& fake, const json& call) {
          const auto method = call.value("method", "");
          const auto params = call.value("params", json::object());
          if (method == "agentd.info") {
            fake.send(result(call, true, info));
          } else if (method == "session.state") {
            const auto id = params.value("sessionId", "");
            // A chat other than A answers with the text yes, which must not count as streaming.
            fake.send(result(call, true, id == "A" ? json{{"isStreaming", true}} : json{{"isStreaming", "yes"}}));
          } else if (method == "session.setCapability" && *failures > 0) {
            --*failures;
            fake.send(result(call, false, {{"code", "pi_error"}, {"message", "not now"}}));
          } else {
            return false;
          }
          return true;
        },
        std::move(open));
  }

  std::shared_ptr<Parts> with_directory() {
    auto state = build(env.config());
    // An empty directory is enough: adopt_agents waits until one has been applied, even if it
    // lists no sessions.
    state->sessions.directory->apply(frame("directory", 1, json{{"sessions", json::array()}}));
    return state;
  }
};

bool fresh_capability(const json& call, const std::string& id) {
  // 43 characters of URL-safe Base64 are what 32 bytes take without padding; the match covers the
  // whole text, so a longer one fails.
  static const std::regex kShape("[A-Za-z0-9_-]{43}");
  const auto& params = call.at("params");
  return params.at("sessionId") == id && std::regex_match(params.at("capability").get<std::string>(), kShape);
}

TEST_F(Adoption, ChatsTheDaemonHasOpenAreTakenInWithFreshCapabilitiesAndOnlyStreamingOnesWork) {
  const auto fake = daemon(json::array({"A", "B"}));
  const auto state = with_directory();
  state->sessions.rpc->items().cell("A");  // an entry that opens nothing yet
  ASSERT_FALSE(state->sessions.rpc->items().running("A"));
  run([&]() -> asio::awaitable<void> {
    co_await relay::server::adopt_agents(state->sessions, state->capabilities, kQuick);
  });

  // The connection already lists A and B, so they are taken over without being opened again or
  // asked for.
  EXPECT_TRUE(calls_of(*fake, "session.open").empty());
  EXPECT_TRUE(calls_of(*fake, "agentd.info").empty());
  auto sets = calls_of(*fake, "session.setCapability");
  ASSERT_EQ(sets.size(), 2u);
  // The connection knows its open chats as a set, without an order.
  std::ranges::sort(sets, {}, [](const json& call) { return call["params"].value("sessionId", ""); });
  EXPECT_TRUE(fresh_capability(sets[0], "A"));
  EXPECT_TRUE(fresh_capability(sets[1], "B"));
  // The daemon was sent the very capability the relay holds for A, not just one of the right
  // shape.
  EXPECT_EQ(sets[0]["params"]["capability"], state->capabilities->capability_for("A"));
  EXPECT_EQ(state->sessions.rpc->managed(), (std::vector<std::string>{"A", "B"}));
  // The entry A had before was replaced by the adopted session.
  EXPECT_TRUE(state->sessions.rpc->items().running("A"));
  EXPECT_EQ(state->sessions.chats->working_chats(), (std::set<std::string>{"A"}));
}

TEST_F(Adoption, WithNothingOpenOnTheConnectionTheDaemonIsAskedAndOnlyTextIdsCount) {
  // The 7 is dropped, which leaves two chats and so two session.state calls.
  const auto fake = daemon(json::array(), {{"open", json::array({"A", 7, "B"})}});
  const auto state = with_directory();
  run([&]() -> asio::awaitable<void> {
    co_await relay::server::adopt_agents(state->sessions, state->capabilities, kQuick);
  });

  EXPECT_EQ(calls_of(*fake, "agentd.info").size(), 1u);
  EXPECT_EQ(calls_of(*fake, "session.state").size(), 2u);
  EXPECT_TRUE(state->capabilities->has("A"));
  EXPECT_TRUE(state->capabilities->has("B"));
}

TEST_F(Adoption, AFailingSetCapabilityIsRetriedWithTheChatsTopicLockHeld) {
  const auto fake = daemon(json::array({"A"}), json::object(), 2);
  const auto state = with_directory();
  std::atomic<bool> lock_was_free{false};
  run([&]() -> asio::awaitable<void> {
    auto adoption = base::async::spawn(co_await asio::this_coro::executor,
                                       relay::server::adopt_agents(state->sessions, state->capabilities, kQuick));
    // Waits for the first refused attempt; the adoption then still has to pause and try again, so
    // the lock is tried in the middle of its work.
    co_await co_eventually([&] { return calls_of(*fake, "session.setCapability").size() >= 1; });
    lock_was_free = state->sessions.topics->lock("session:A")->try_lock().has_value();
    co_await adoption.join();
  });
  const auto sets = calls_of(*fake, "session.setCapability");
  ASSERT_EQ(sets.size(), 3u);
  // A retry sends the capability of the first attempt again instead of making another.
  EXPECT_EQ(sets[0]["params"], sets[2]["params"]);
  EXPECT_FALSE(lock_was_free.load());
  EXPECT_TRUE(state->sessions.topics->lock("session:A")->try_lock().has_value());
}

TEST_F(Adoption, WaitsForTheDirectoryAndGivesUpSilentlyWithoutADaemon) {
  const auto state = build();  // no daemon can be reached or started
  std::atomic<bool> ended{false};
  run([&]() -> asio::awaitable<void> {
    auto adoption = base::async::spawn(co_await asio::this_coro::executor,
                                       relay::server::adopt_agents(state->sessions, state->capabilities, kQuick));
    // Time for about ten polls of 5 ms passes without a directory, and the adoption must still be
    // waiting.
    co_await base::async::sleep_for(50ms);
    ended = adoption.finished();
    state->sessions.directory->apply(frame("directory", 1, json{{"sessions", json::array()}}));
    // With the directory in place only the daemon is lacking; the adoption ends by itself and join
    // returns, with nothing adopted.
    co_await adoption.join();
  });
  EXPECT_FALSE(ended.load());
  EXPECT_TRUE(state->sessions.rpc->managed().empty());
}

// Lets R receive a delegate grant for the child chat, with a daemon that either accepts or refuses
// the one call. What the daemon is sent and what the relay keeps afterwards are checked apart,
// since a refused grant still carries its parameters.
class Grants : public Adoption {
 protected:
  static constexpr const char* kChild = "6f1f7f0e-8f7c-4d0a-9b1e-1d2c3b4a5f60";
  static constexpr const char* kNonce = "0b8d3c52-7a4e-4f39-8c1d-2e5f6a7b8c9d";

  std::unique_ptr<test_support::FakeAgentd> granting(bool fails) {
    return fake_daemon(
        [fails](test_support::FakeAgentd& fake, const json& call) {
          if (call.value("method", "") != "session.grantDelegate") return false;
          fake.send(result(call, !fails, fails ? json{{"code", "pi_error"}, {"message", "no"}} : json::object()));
          return true;
        },
        json::array({"R"}));
  }
  // Grants the child's delegate to "R" and answers what the one call to the daemon carried.
  json grant(const std::shared_ptr<Parts>& state, test_support::FakeAgentd& fake) {
    run([&]() -> asio::awaitable<void> {
      co_await relay::server::grant_delegate(kChild, "R", kNonce, state->sessions, state->capabilities);
    });
    const auto calls = calls_of(fake, "session.grantDelegate");
    EXPECT_EQ(calls.size(), 1u);
    // Anything but exactly one call gives a null value, so the caller's comparison fails instead
    // of reading past the end.
    return calls.size() == 1 ? calls[0]["params"] : json();
  }
  // A relay state whose manager sees the requester running in the daemon.
  std::shared_ptr<Parts> with_requester() {
    auto state = build(env.config());
    run([&]() -> asio::awaitable<void> {
      auto client = co_await state->sessions.rpc->client();
      CO_ASSERT_VALUE(client);
      // Puts R in as a session the daemon already holds, so the test needs no open call.
      state->sessions.rpc->items().put("R", pi::manager::AgentSession::from_agentd("R", *client));
    });
    return state;
  }
};

TEST_F(Grants, ARequesterWithoutCapabilityIsGrantedNoneAndAFailureRevokesNothing) {
  const auto fake = granting(true);
  const auto state = with_requester();
  // Taken before the grant, so the comparison at the end shows whether the failure replaced it.
  const auto child = state->capabilities->capability_for(kChild);
  EXPECT_EQ(grant(state, *fake), (json{{"capability", nullptr}, {"nonce", kNonce}, {"sessionId", kChild}}));
  EXPECT_EQ(state->capabilities->capability_for(kChild), child);
}

TEST_F(Grants, AnEntitledRequesterGetsTheChildsCapabilityWhichAFailedGrantTakesBack) {
  const auto fake = granting(true);
  const auto state = with_requester();
  // Holding a capability is what entitles R; without this line the grant would carry null, as in
  // the test above.
  state->capabilities->mint("R");
  EXPECT_TRUE(grant(state, *fake)["capability"].is_string());
  // The child's capability came with this grant, so the failure takes it away again.
  EXPECT_FALSE(state->capabilities->has(kChild));
}

TEST_F(Grants, ADeliveredGrantLeavesTheChildsCapabilityInPlace) {
  const auto fake = granting(false);
  const auto state = with_requester();
  state->capabilities->mint("R");
  auto params = grant(state, *fake);
  EXPECT_EQ(params["capability"], state->capabilities->capability_for(kChild));
}

}  // namespace
}  // namespace relay_state_test
