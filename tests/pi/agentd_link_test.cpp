// Calls, the reader task and the handshake against an in-process fake daemon with fault switches.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/async/block_on.hpp"
#include "base/async/blocking.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "pi/agentd/client.hpp"
#include "tests/support/base/async_helpers.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/pi/fake_agentd.hpp"
#include "tests/support/pi/fake_agentd_script.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using pi::agentd::AgentdClient;
using test_support::FakeAgentd;

namespace {

// The message a call that nobody answers ends with.
asio::awaitable<std::string> failure_of(AgentdClient& client) {
  // The fake leaves this method unanswered in the test that uses it, so the call waits until the
  // connection goes. The 10s limit keeps a lost wake-up from hanging the test: it would show as
  // the deadline text instead of the closed one.
  auto outcome = co_await client.call("never", nlohmann::json::object(), 10s);
  co_return outcome ? std::string("answered") : outcome.error().message;
}

// Waits on the blocking pool: the calls it waits for run on the test's strand.
asio::awaitable<bool> close_after_frames(FakeAgentd& fake, std::size_t count) {
  // Counting frames first makes sure the calls are already waiting when the connection goes. If
  // they do not arrive, the connection is still closed, so the calls end, and the result is false.
  auto arrived = co_await base::async::run_blocking([&] { return fake.wait_for_frames(count); });
  fake.close_connection();
  co_return arrived.value_or(false);
}

// Records what the client reports through its two callbacks, for checks made once the coroutine
// has ended. The runtime is declared last and so destroyed first, while the lock and the vectors
// that the callbacks write to still exist.
class FakeLink : public ::testing::Test {
 protected:
  std::mutex lock;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<pi::agentd::StateFrame> states;
  test_support::TempDir dir;
  // Built from dir, so it must stay declared after it.
  std::filesystem::path socket = dir / "agentd-fake.sock";
  pi::agentd::AgentdConfig config;
  base::async::Runtime runtime{2};

  FakeLink() {
    config.support_dir = dir.path();
    config.app_version = "0.9.1-test";
    config.spawn_secret = pi::agentd::SpawnSecret(std::string(64, 'b'));
  }

  // There are three outcomes: an error, a live client, or a value holding a null pointer when
  // nothing usable answered. Callers therefore test both the result and the pointer before they
  // use the client.
  asio::awaitable<std::expected<pi::agentd::SharedClient, pi::error::Error>> connect() {
    co_return co_await AgentdClient::connect(
        config, socket,
        [this](const std::optional<std::string>& session, const nlohmann::json& event) {
          std::lock_guard guard(lock);
          // An event without a session is stored under "-", so it cannot be mistaken for one of a
          // named session.
          events.emplace_back(session.value_or("-"), event);
        },
        [this](const pi::agentd::StateFrame& frame) {
          std::lock_guard guard(lock);
          states.push_back(frame);
        });
  }
  template <class F>
  void run(F body) {
    // The body is a lambda whose captures live in the lambda object, not in the coroutine it
    // returns. Holding it as a parameter until block_on returns keeps those captures valid across
    // every co_await.
    base::async::block_on(runtime.executor(), body());
  }
};

}  // namespace

TEST_F(FakeLink, CallsCarryFreshIdsWrappedParametersAndGetTheirOwnAnswers) {
  FakeAgentd fake(socket, {.hello = FakeAgentd::hello()});
  // The method name picks the reply: "fail" gets an error, "ignore" gets silence, and anything
  // else gets its own parameters back, which lets the test see what the client really sent.
  fake.on_frame([](FakeAgentd& daemon, const nlohmann::json& call) {
    if (call["method"] == "fail") {
      daemon.send(test_support::failure(call, "busy", "later"));
    } else if (call["method"] != "ignore") {
      daemon.send(test_support::result(call, true, call["params"]));
    }
  });
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client.has_value() && *client);
    auto& c = **client;
    // The default nlohmann object sorts its keys, so "secret" comes before "t" whatever order the
    // client wrote them in.
    EXPECT_EQ(fake.auth_frame()->dump(), R"({"secret":")" + std::string(64, 'b') + R"(","t":"auth"})");

    // Parameters are built before co_await: g++ 12 cannot take braced JSON inside the expression.
    const nlohmann::json pair = nlohmann::json::array({1, 2});
    const nlohmann::json object = nlohmann::json::parse(R"({"a":1})");
    // Parameters that are not an object are wrapped under "value", as null and [1,2] show here;
    // the object {"a":1} further down goes out as it is.
    EXPECT_EQ(co_await c.call("echo", nullptr, 2s), nlohmann::json::parse(R"({"value":null})"));
    EXPECT_EQ(co_await c.call("echo", pair, 2s), nlohmann::json::parse(R"({"value":[1,2]})"));
    EXPECT_EQ(co_await c.call("echo", object, 2s), object);
    auto refused = co_await c.call("fail", nlohmann::json::object(), 2s);
    CO_ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), pi::error::Error::refused("later"));

    // The daemon stays silent, so this call ends by its own 50ms deadline. The connection must
    // outlive it.
    auto silent = co_await c.call("ignore", nlohmann::json::object(), 50ms);
    CO_ASSERT_FALSE(silent.has_value());
    EXPECT_EQ(silent.error().message, "context deadline exceeded");
    // A late answer to the call that gave up is dropped; the connection still serves the next call.
    fake.send(test_support::result(fake.received().back(), true, "late"));
    EXPECT_EQ(co_await c.call("echo", object, 2s), object);

    const auto frames = fake.received();
    std::vector<std::uint64_t> ids;
    for (const auto& frame : frames) ids.push_back(frame["id"]);
    // Three echoes take 1 to 3, "fail" takes 4, "ignore" 5 and the last echo 6. A call that timed
    // out still uses up its id, so its late answer cannot match a newer call. The auth frame is
    // not among these frames.
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(frames.front().dump(), R"({"id":1,"method":"echo","params":{"value":null},"t":"call"})");
    co_await c.close();
  });
}

TEST_F(FakeLink, ALostConnectionFailsEveryWaitingCallAndReportsItsOpenSessionsAsEnded) {
  auto hello = FakeAgentd::hello();
  // Two plain strings in braces make a JSON array, not an object, because an object needs each
  // element to be a pair. These are the sessions the client must report as ended.
  hello["open"] = {"s1", "s2"};
  FakeAgentd fake(socket, {.hello = hello});
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client.has_value() && *client);
    auto& c = **client;
    using namespace asio::experimental::awaitable_operators;
    // Structured bindings of an awaited tuple trip g++ 12's coroutines: take the parts one by one.
    auto all = co_await (failure_of(c) && failure_of(c) && failure_of(c) && close_after_frames(fake, 3));
    EXPECT_EQ(std::get<0>(all), "agentd connection closed");
    EXPECT_EQ(std::get<1>(all), "agentd connection closed");
    EXPECT_EQ(std::get<2>(all), "agentd connection closed");
    EXPECT_TRUE(c.closed());
    // A call made after the loss gets the same text as the ones that were waiting, not the
    // deadline error, so callers have one message to handle.
    auto later = co_await c.call("any", nlohmann::json::object(), 10s);
    EXPECT_EQ(later.error().message, "agentd connection closed");
    // The loss does not empty the list: both sessions from the hello can still be read afterwards.
    EXPECT_EQ(c.open_sessions_now().size(), 2u);
  });
  std::lock_guard guard(lock);
  const nlohmann::json down = {{"type", "agentd_down"}};
  const nlohmann::json exit = {{"type", "relay_process_exit"}, {"message", "agentd connection closed"}};
  ASSERT_EQ(events.size(), 4u);
  // Four events are two sessions with two events each. Entries 0 and 1 belong to one session and 2
  // and 3 to the other, with "agentd_down" first in each pair. Which session comes first is left
  // open.
  for (std::size_t i = 0; i < 4; i += 2) {
    EXPECT_EQ(events[i].first, events[i + 1].first);
    EXPECT_EQ(events[i].second, down);
    EXPECT_EQ(events[i + 1].second, exit);
  }
}

// A client that is never closed ends only with its runtime: tearing the runtime down must free it and
// what its tasks hold, whether the deadline wait sleeps with no call due or until a call's deadline.
TEST_F(FakeLink, AClientLeftOpenIsFreedWithItsRuntime) {
  FakeAgentd fake(socket, {.hello = FakeAgentd::hello()});
  fake.on_frame([](FakeAgentd& daemon, const nlohmann::json& call) {
    daemon.send(test_support::result(call, true, call["params"]));
  });
  for (const bool called : {false, true}) {
    SCOPED_TRACE(called ? "after a call" : "never called");
    // The client is connected from a coroutine on this runtime and not on the fixture's, so the
    // runtime can be destroyed before the check while the fake goes on running.
    auto own = std::make_unique<base::async::Runtime>(2);
    // A weak pointer does not keep the client alive. Once the coroutine's own pointer is gone,
    // only what the runtime's tasks hold can stop it from expiring.
    std::weak_ptr<AgentdClient> probe;
    base::async::block_on(own->executor(), [&]() -> asio::awaitable<void> {
      auto client = co_await connect();
      CO_ASSERT_TRUE(client.has_value() && *client);
      // One hour is far longer than the test, so the deadline cannot pass by itself before the
      // runtime is torn down.
      if (called) CO_ASSERT_TRUE((co_await (*client)->call("echo", nlohmann::json::object(), 1h)).has_value());
      probe = *client;
    }());
    own.reset();
    EXPECT_TRUE(probe.expired());
  }
}

TEST_F(FakeLink, StateFramesPassTheSequenceCheckAndAGapResubscribesOnce) {
  FakeAgentd fake(socket, {.hello = FakeAgentd::hello()});
  // Builds a frame carrying either a full snapshot or an empty list of operations. A snapshot can
  // start a sequence anew, while operations are accepted only as the next number after the last
  // one.
  auto state = [](std::uint64_t seq, bool snapshot) {
    nlohmann::json frame{{"t", "state"}, {"topic", "chat"}, {"seq", seq}};
    if (snapshot) frame["snapshot"] = {{"n", seq}};
    else frame["ops"] = nlohmann::json::array();
    return frame;
  };
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client.has_value() && *client);
    auto& c = **client;
    fake.send(state(3, false));  // a delta of an unseen topic: dropped, one resubscribe
    fake.send(state(4, true));
    fake.send(state(5, false));
    fake.send(state(6, false));
    fake.send(state(8, false));  // a gap: dropped, one more resubscribe
    fake.send(state(9, false));  // dropped while resyncing, no further subscribe
    fake.send({{"t", "state"}, {"topic", "chat"}, {"seq", -1}});  // invalid: ignored
    // The two frames are the resubscribes caused by 3 and by 8. Snapshot 4 ended the first resync;
    // no snapshot follows 8, so the topic is still resyncing when 9 arrives.
    CO_ASSERT_TRUE(fake.wait_for_frames(2));
    // Its answer comes after every frame above on the one connection: the reader has handled them all.
    fake.on_frame([&](FakeAgentd& daemon, const nlohmann::json& call) {
      if (call["method"] == "probe") daemon.send(test_support::result(call, true, nlohmann::json::object()));
    });
    CO_ASSERT_TRUE((co_await c.call("probe", nlohmann::json::object(), 10s)).has_value());
    co_await c.close();
  });
  std::vector<std::uint64_t> forwarded;
  {
    std::lock_guard guard(lock);
    for (const auto& frame : states) forwarded.push_back(frame.seq);
  }
  // 3 has nothing before it, 4 is a snapshot, 5 and 6 follow on, 8 arrives where 7 was due, and 9
  // falls in the resync.
  EXPECT_EQ(forwarded, (std::vector<std::uint64_t>{4, 5, 6}));
  std::size_t subscribes = 0;
  for (const auto& frame : fake.received())
    if (frame["method"] == "subscribe") {
      ++subscribes;
      EXPECT_EQ(frame["params"], (nlohmann::json{{"topic", "chat"}}));
    }
  // The probe call is left out of the count. A third subscribe would mean that 9 or the frame with
  // -1 had asked again.
  EXPECT_EQ(subscribes, 2u);
}

TEST_F(FakeLink, ASnapshotAnswersTheOldestSubscribeOfItsTopic) {
  FakeAgentd fake(socket, {.hello = FakeAgentd::hello()});
  fake.on_frame([](FakeAgentd& daemon, const nlohmann::json& call) {
    // Waiting for id 2 means both subscribes are pending when the single snapshot goes out, so the
    // client has to choose between them.
    if (call["id"] == 2) daemon.send({{"t", "state"}, {"topic", "chat"}, {"seq", 7}, {"snapshot", {{"x", 1}}}});
  });
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client.has_value() && *client);
    auto& c = **client;
    using namespace asio::experimental::awaitable_operators;
    auto both = co_await (c.subscribe("chat", 2s) && c.subscribe("chat", 200ms));
    // The older subscribe takes the snapshot although the younger one has the shorter deadline,
    // and the younger then times out. The answer holds the topic and its sequence number, not the
    // snapshot's content.
    EXPECT_EQ(std::get<0>(both), nlohmann::json::parse(R"({"seq":7,"topic":"chat"})"));
    EXPECT_EQ(std::get<1>(both).error().message, "context deadline exceeded");
    co_await c.close();
  });
}

TEST_F(FakeLink, AFrameOverTheSizeLimitEndsTheConnection) {
  FakeAgentd fake(socket, {.hello = FakeAgentd::hello()});
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client.has_value() && *client);
    // The explicit length keeps the zero bytes, which would otherwise end the string after its
    // first byte. Nothing follows these four bytes, so the client must give up on them alone.
    fake.send_raw(std::string("\x04\x00\x00\x01", 4));
    EXPECT_TRUE(co_await test_support::co_eventually([&] { return (*client)->closed(); }));
  });
}

TEST_F(FakeLink, HandshakeFailuresReadAsTheirOwnErrors) {
  struct Case {
    const char* name;
    FakeAgentd::Script script;
    std::string message;  // empty: nothing usable answers
    // Only the case that waits the auth answer out shortens it: an answer must never lose to a slow run.
    std::chrono::milliseconds auth_answer = pi::agentd::Timings{}.auth_answer;
  };
  auto with = [](nlohmann::json hello) { return FakeAgentd::Script{.hello = std::move(hello)}; };
  auto capital = FakeAgentd::hello();
  // The frame type is matched by exact case. The hello still names protocol 2, and that is the
  // number the error quotes.
  capital["t"] = "HELLO";
  auto null_build = FakeAgentd::hello();
  null_build["build"] = nullptr;
  std::vector<Case> cases = {
      {"unsupported", with(FakeAgentd::hello(0)), "unsupported agentd protocol 0"},
      {"capital t", with(capital), "unsupported agentd protocol 2"},
      {"newer on a foreign socket", with(FakeAgentd::hello(5)), "agentd on " + socket.string() + " speaks protocol 5"},
      {"own version without auth", with(FakeAgentd::hello(1)), "agentd refused this app's spawn secret"},
      {"auth refused", {.hello = FakeAgentd::hello(), .auth_answer = {{"t", "auth"}, {"ok", false}}},
       "agentd answered auth with another frame"},
      {"auth unanswered", {.hello = FakeAgentd::hello(), .answer_auth = false}, "agentd auth timed out", 300ms},
      {"closed before hello", {.close_before_hello = true}, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set on every pass, so the 300ms of one case does not carry over to the next.
    config.timings.auth_answer = c.auth_answer;
    // The fake of the previous case is destroyed at the end of its pass, before this one takes the
    // same socket path.
    FakeAgentd fake(socket, c.script);
    run([&]() -> asio::awaitable<void> {
      auto outcome = co_await connect();
      if (c.message.empty()) {
        // A daemon that hangs up before its hello counts as no daemon: the result is a value with
        // a null client, not an error.
        EXPECT_TRUE(outcome.has_value() && !*outcome);
      } else {
        CO_ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().message, c.message);
      }
    });
  }
  // Kept out of the table because only the start of this message is checked, while the table
  // compares whole texts.
  FakeAgentd odd(socket, with(null_build));
  run([&]() -> asio::awaitable<void> {
    auto outcome = co_await connect();
    CO_ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().message.starts_with("agentd hello: ")) << outcome.error().message;
  });
}
