// The DevTools client against a fake browser behind a keeper's socket: what goes out, how each kind of
// reply and event comes back, silence, the end of the connection, and the sockets it refuses.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "relay/browser/cdp.hpp"
#include "tests/support/base/async_helpers.hpp"
#include "tests/support/base/nested_json.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/browser_keeper.hpp"
#include "tests/support/relay/fake_devtools.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using relay::browser::Cdp;
using relay::browser::cdp::SharedEvent;

// Each test gets a fresh fake browser and its own runtime, so command numbers start at 1 and no
// subscriber or scripted answer carries over.
class CdpTest : public ::testing::Test {
 protected:
  // Blocks the test's thread while the runtime's threads do the work. Inside a coroutine, use
  // `co_await` instead.
  template <class T>
  T run(asio::awaitable<T> task) {
    return base::async::block_on(runtime.executor(), std::move(task));
  }

  // Gives null after recording the failure, so callers assert on the pointer before using it.
  std::shared_ptr<Cdp> connect(relay::browser::cdp::Timings timings = {}) {
    auto connected = run(Cdp::connect(fake.socket(), timings));
    if (!connected) ADD_FAILURE() << connected.error();
    return connected ? *connected : nullptr;
  }

  base::async::Runtime runtime{2};
  test_support::FakeDevtools fake;
};

TEST_F(CdpTest, RequestsAreNumberedInOneSequenceAndWrittenCompactlyInOrder) {
  auto cdp = connect();
  ASSERT_TRUE(cdp);
  run([&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await cdp->call("Target.getTargets", json::object()), json::parse(R"({"targetInfos":[]})"));
    // `send` takes a number like `call` but hands back no reply to wait for. The call after it
    // makes the check below reliable: commands go out in order, so once that call is answered the
    // fake has read this one too.
    cdp->send("Input.dispatchKeyEvent", {{"type", "char"}}, std::string("session-1"));
    EXPECT_TRUE(co_await cdp->call("Page.enable", json::object(), std::string("session-1")));
  }());
  const auto seen = fake.commands();
  ASSERT_EQ(seen.size(), 3u);
  // With no session given, `sessionId` is left out and not sent as null.
  EXPECT_EQ(seen[0].dump(), R"({"id":1,"method":"Target.getTargets","params":{}})");
  EXPECT_EQ(seen[1].dump(), R"({"id":2,"method":"Input.dispatchKeyEvent","params":{"type":"char"},"sessionId":"session-1"})");
  EXPECT_EQ(seen[2]["id"], 3);
}

// An `error` member wins over a `result`. Its message is passed on even when empty, and the fixed
// text stands in only where there is no message to read. A reply with neither member succeeds with
// null.
TEST_F(CdpTest, EachKindOfReplyGivesItsOutcome) {
  struct Case {
    const char* name;
    json reply;  // without "id"
    relay::browser::cdp::Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"error with a message", json::parse(R"({"error":{"code":-32000,"message":"No target with given id"}})"),
       std::unexpected("No target with given id")},
      {"error with an empty message", json::parse(R"({"error":{"message":""}})"), std::unexpected("")},
      {"error as a string", json::parse(R"({"error":"no"})"), std::unexpected("the browser refused the command")},
      {"error without a message", json::parse(R"({"error":{"code":1}})"), std::unexpected("the browser refused the command")},
      {"error beside a result", json::parse(R"({"error":{"message":"first"},"result":{}})"), std::unexpected("first")},
      {"only the id", json::object(), json(nullptr)},
      {"a number", json::parse(R"({"result":5})"), json(5)},
      {"an event's members too", json::parse(R"({"method":"Page.loadEventFired","result":{"a":1}})"), json::parse(R"({"a":1})")},
  };
  auto cdp = connect();
  ASSERT_TRUE(cdp);
  // Subscribed before the first call, so a reply wrongly broadcast would be waiting in front of
  // the marker. The last case would show up as `Page.loadEventFired`.
  auto events = cdp->subscribe();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.answer("Test.command", [reply = c.reply](const json&) { return std::optional<json>(reply); });
    EXPECT_EQ(run(cdp->call("Test.command", json::object())), c.outcome);
  }
  // Replies are never broadcast, whatever else they carry.
  fake.emit({{"method", "Test.marker"}});
  auto first = run(events.receive());
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->method, "Test.marker");
}

// A message counts as a reply only if its id is a number the client could have given out. A
// negative or textual id is disregarded, and the message is an event if it has a method. Bad input
// is skipped without ending the connection.
TEST_F(CdpTest, MessagesWithoutAUsableIdAreEventsAndTheRestIsIgnored) {
  auto cdp = connect();
  ASSERT_TRUE(cdp);
  auto events = cdp->subscribe();
  fake.emit_text("not json");
  fake.emit(json::array({1, 2}));
  fake.emit({{"id", 999}, {"result", {}}});  // a reply nobody waits for
  fake.emit(json::parse(R"({"id":-1,"method":"A.negative","params":{"x":1},"sessionId":"s"})"));
  fake.emit(json::parse(R"({"id":"7","method":"B.textId","sessionId":7})"));
  fake.emit(json::parse(R"({"method":"C.bare"})"));
  fake.emit(json::parse(R"({"params":{}})"));
  fake.emit_text(R"({"method":"X.nestedWithoutEnd","params":)" + test_support::nested_arrays() + "}");
  fake.emit(json::parse(R"({"method":"D.last"})"));
  std::vector<relay::browser::cdp::Event> received;
  run([&]() -> asio::awaitable<void> {
    // `D.last` serves as the end mark: events arrive in order, so once it is here, whatever the
    // earlier messages produced has been received.
    while (received.empty() || received.back().method != "D.last") {
      auto event = co_await events.receive();
      CO_ASSERT_TRUE(event.has_value());
      // Two dereferences: one for the result of `receive`, one for the shared event, which is
      // copied here to outlast it.
      received.push_back(**event);
    }
  }());
  // The four are A, B, C and D. The broken text, the array, the unclaimed reply, the message
  // without a method and the deeply nested one left nothing.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].method, "A.negative");
  EXPECT_EQ(received[0].session, "s");
  EXPECT_EQ(received[0].params, json::parse(R"({"x":1})"));
  EXPECT_EQ(received[1].method, "B.textId");
  EXPECT_EQ(received[1].session, std::nullopt) << "a session id that is not text is dropped";
  EXPECT_EQ(received[2].method, "C.bare");
  EXPECT_EQ(received[2].params, nullptr);
}

TEST_F(CdpTest, ASubscriberSeesOnlyWhatIsBroadcastAfterItSubscribed) {
  auto cdp = connect();
  ASSERT_TRUE(cdp);
  // An answered call shows the fake serves the connection, so the event below has one to go out on.
  ASSERT_TRUE(run(cdp->call("Browser.getVersion", json::object())));
  auto early = cdp->subscribe();
  fake.emit({{"method", "A.before"}});
  // Receiving `A.before` here proves it was broadcast before `late` subscribes. Without that wait
  // the second subscriber might still see it.
  EXPECT_EQ((*run(early.receive()))->method, "A.before");
  auto late = cdp->subscribe();
  fake.emit({{"method", "B.after"}});
  EXPECT_EQ((*run(late.receive()))->method, "B.after");
}

// The answer limit is cut to 200 ms to keep the test short. The call that runs out had id 1 and
// the next one gets id 2, so the late reply matches no waiter.
TEST_F(CdpTest, ASilentBrowserFailsTheCallAtItsLimitAndTheLateReplyIsDropped) {
  auto cdp = connect({.connect = 5s, .answer = 200ms});
  ASSERT_TRUE(cdp);
  fake.silence("Page.navigate");
  EXPECT_EQ(run(cdp->call("Page.navigate", {{"url", "about:blank"}}, std::string("s"))),
            relay::browser::cdp::Outcome(std::unexpected("the browser did not answer Page.navigate")));
  // The reply comes after all, and the next call must not take it for its own.
  fake.emit({{"id", 1}, {"result", {{"late", true}}}});
  fake.answer_result("Page.reload", {{"mine", true}});
  EXPECT_EQ(run(cdp->call("Page.reload", json::object())), json::parse(R"({"mine":true})"));
  // The fourth argument replaces the connection's 200 ms limit for this call alone.
  EXPECT_EQ(run(cdp->call("Target.getTargets", json::object(), std::nullopt, 5s)), json::parse(R"({"targetInfos":[]})"))
      << "a caller's own limit";
}

TEST_F(CdpTest, TheEndOfTheConnectionFailsEveryWaiterOnceAndEveryLaterCallAtOnce) {
  auto cdp = connect();
  ASSERT_TRUE(cdp);
  fake.silence("Page.navigate");
  auto events = cdp->subscribe();
  // The three coroutines can finish on different runtime threads, so the vector needs a lock. It
  // is read without one further down, after all the joins.
  std::mutex lock;
  std::vector<relay::browser::cdp::Outcome> outcomes;
  std::vector<base::async::TaskHandle> waiters;
  for (int i = 0; i < 3; ++i) {
    // Parameters, not captures: a coroutine outlives the lambda expression that made it.
    waiters.push_back(base::async::spawn(
        runtime.executor(), [](std::shared_ptr<Cdp> cdp, std::mutex& lock,
                               std::vector<relay::browser::cdp::Outcome>& outcomes) -> asio::awaitable<void> {
          auto outcome = co_await cdp->call("Page.navigate", json::object());
          std::lock_guard held(lock);
          outcomes.push_back(std::move(outcome));
        }(cdp, lock, outcomes)));
  }
  // All three commands must have reached the fake before it disconnects. A call made after the end
  // would fail by the other path, the one checked last.
  fake.wait_for("Page.navigate", 3);
  fake.disconnect();
  for (auto& waiter : waiters) run(waiter.join());
  ASSERT_EQ(outcomes.size(), 3u);
  for (const auto& outcome : outcomes) EXPECT_EQ(outcome, relay::browser::cdp::Outcome(std::unexpected("the browser closed")));
  EXPECT_TRUE(cdp->closed());
  // Subscribers learn of the end through one final event made by the client itself, with no
  // session and null params; after it `receive` gives no value.
  auto event = run(events.receive());
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)->method, "Pelorin.disconnected");
  EXPECT_EQ((*event)->session, std::nullopt);
  EXPECT_EQ((*event)->params, nullptr);
  EXPECT_FALSE(run(events.receive()).has_value()) << "nothing follows the end";

  const auto before = fake.commands().size();
  EXPECT_EQ(run(cdp->call("Target.getTargets", json::object())),
            relay::browser::cdp::Outcome(std::unexpected("the browser closed")));
  // After the end `send` reports nothing and writes nothing, which only the fake's unchanged
  // command count can show.
  cdp->send("Page.stopScreencast", json::object());
  EXPECT_EQ(fake.commands().size(), before);
}

TEST_F(CdpTest, ConnectSaysWhyItCouldNotConnect) {
  // The folder is new and empty, so the socket path does not exist and the system's own error text
  // becomes part of the message.
  test_support::TempDir folder;
  EXPECT_EQ(run(Cdp::connect(folder / "devtools.sock")).error(),
            "the browser refused the connection: No such file or directory (os error 2)");

  // A keeper of another user's, on a socket this user can reach: it is never spoken to.
  if (!test_support::can_run_as_other_user()) GTEST_SKIP() << "only root can start a process as another user";
  auto other = test_support::OtherUsersKeeper::start();
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(run(Cdp::connect(other->socket())).error(),
            "the browser refused the connection: its socket belongs to another user");
}

}  // namespace
