// Opening chats once through the manager's cache, and the calls made for an open chat, against daemons
// that answer as the test scripts them.
#include <atomic>
#include <set>

#include "base/async/task.hpp"
#include "base/text/uuid.hpp"
#include "tests/support/pi/fake_daemon_fixture.hpp"

namespace manager_test {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using test_support::FakeAgentd;
using Outcome = pi::manager::SessionOutcome;

// Outcomes of opens that run as tasks of their own.
struct Outcomes {
  // Guards the list while the opens run as separate tasks. The tests read the list without it only
  // after run() has returned, when the expected outcomes are in.
  std::mutex lock;
  std::vector<Outcome> list;

  std::size_t size() {
    std::lock_guard guard(lock);
    return list.size();
  }
};

// The pointers are taken by value so that the coroutine frame keeps the manager and the list alive
// after the caller has moved on. The lock is taken after the await, so it is never held across a
// suspension.
asio::awaitable<void> open_into(std::shared_ptr<pi::RpcManager> manager, std::shared_ptr<Outcomes> outcomes) {
  auto outcome = co_await manager->open_session("s", "cap");
  std::lock_guard guard(outcomes->lock);
  outcomes->list.push_back(std::move(outcome));
}

// Starts `count` opens of the chat "s" with the capability "cap" at once.
void start_opens(asio::any_io_executor executor, const std::shared_ptr<pi::RpcManager>& manager, int count,
                 const std::shared_ptr<Outcomes>& outcomes) {
  // Nobody joins these tasks; a test learns that they are done by watching the size of the
  // outcomes.
  for (int i = 0; i < count; ++i) base::async::spawn(executor, open_into(manager, outcomes)).detach();
}

TEST_F(FakeDaemonTest, ConcurrentOpensShareOneOpenAndItsOutcome) {
  std::atomic<int> opens_seen{0};
  auto current = fake_current([&](FakeAgentd&, const json& call) {
    // Opens are answered by the test itself, once every opener waits.
    if (call["method"] != "session.open") return false;
    ++opens_seen;
    return true;
  });
  auto manager = make_manager(env.config());
  auto failed = std::make_shared<Outcomes>();
  auto opened = std::make_shared<Outcomes>();

  run([&]() -> asio::awaitable<void> {
    for (const auto& outcomes : {failed, opened}) {
      // The counter runs on across the rounds, so each one measures from its own start: the first
      // expects 1, the second 2.
      const int before = opens_seen;
      start_opens(runtime.executor(), manager, 10, outcomes);
      CO_ASSERT_TRUE(co_await co_eventually([&] { return opens_seen == before + 1; }));
      co_await base::async::sleep_for(20ms);  // late openers park on the cell meanwhile
      const auto open = calls_of(*current, "session.open").back();
      EXPECT_EQ(open["params"], json::parse(R"({"capability":"cap","sessionId":"s"})"));
      // Comparing the shared pointers tells which round this is, and so whether the open is
      // refused or granted.
      current->send(outcomes == failed ? failure(open, "internal", "no room") : result(open, true, json::object()));
      CO_ASSERT_TRUE(co_await co_eventually([&] { return outcomes->size() == 10; }));
      // Checked after all ten outcomes are in, so an opener that had sent a call of its own would
      // show up here.
      EXPECT_EQ(opens_seen, before + 1);
    }
  });

  // The second round sent its own open: the failure of the first left no entry behind.
  EXPECT_EQ(opens_seen, 2);
  ASSERT_EQ(failed->list.size(), 10u);
  // The daemon's message text reaches each opener as a general error; the code "internal" is not
  // part of it.
  for (const auto& outcome : failed->list) EXPECT_EQ(outcome, std::unexpected(pi::error::Error::general("no room")));
  ASSERT_EQ(opened->list.size(), 10u);
  std::set<pi::manager::AgentSession*> handles;
  for (const auto& outcome : opened->list) {
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    handles.insert(outcome->get());
  }
  // Ten equal pointers collapse to one set element, which proves that the openers share a single
  // session object and not ten equal copies.
  EXPECT_EQ(handles.size(), 1u);
  EXPECT_EQ(opened->list[0].value()->id, "s");
}

TEST_F(FakeDaemonTest, AFailedOpenReachesEveryWaiterAndTheNextOpenTriesAgain) {
  std::atomic<int> opens{0};
  auto current = fake_current([&](FakeAgentd& daemon, const json& call) {
    if (call["method"] != "session.open") return false;
    // Only the first open fails. A manager that cached the failure would return "disk full" again
    // and never send the second one.
    daemon.send(++opens == 1 ? failure(call, "internal", "disk full") : result(call, true, json::object()));
    return true;
  });
  auto manager = make_manager(env.config());
  run([&]() -> asio::awaitable<void> {
    auto failed = co_await manager->open_session("s", std::nullopt);
    CO_ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), pi::error::Error::general("disk full"));
    auto opened = co_await manager->open_session("s", std::nullopt);
    CO_ASSERT_VALUE(opened);
    // Without a capability the key is left out of the parameters altogether, not sent as null.
    EXPECT_EQ(calls_of(*current, "session.open").back()["params"], json::parse(R"({"sessionId":"s"})"));
  });
  EXPECT_EQ(opens, 2);
}

TEST_F(FakeDaemonTest, AnOpenerThatGivesUpLetsAWaiterOpenInstead) {
  std::atomic<int> opens{0};
  auto current = fake_current([&](FakeAgentd& daemon, const json& call) {
    if (call["method"] != "session.open") return false;
    // Leaving the first open unanswered keeps its task suspended inside the cell's initialisation,
    // which is the state the abort has to interrupt.
    if (++opens > 1) daemon.send(result(call, true, json::object()));  // the first is never answered
    return true;
  });
  auto manager = make_manager(env.config());
  auto abandoned = std::make_shared<Outcomes>();
  auto waiting = std::make_shared<Outcomes>();
  run([&]() -> asio::awaitable<void> {
    CO_ASSERT_TRUE((co_await manager->client()).has_value());
    auto gives_up = base::async::spawn(runtime.executor(), open_into(manager, abandoned));
    // The abort has to hit an opener that already owns the cell, so the test waits until its call
    // has reached the daemon. Only then is the second opener started, which makes it the waiter.
    CO_ASSERT_TRUE(co_await co_eventually([&] { return opens == 1; }));
    start_opens(runtime.executor(), manager, 1, waiting);
    co_await base::async::sleep_for(20ms);  // the waiter parks on the cell
    gives_up.abort();
    // The waiter can finish only by taking over the initialisation and sending a second open, as
    // the first never gets a reply.
    CO_ASSERT_TRUE(co_await co_eventually([&] { return waiting->size() == 1; }));
  });
  EXPECT_EQ(opens, 2);
  // The abort ends open_into at its await, so the line that stores an outcome is never reached.
  EXPECT_EQ(abandoned->size(), 0u);
  ASSERT_TRUE(waiting->list.at(0).has_value()) << waiting->list.at(0).error().message;
}

TEST_F(FakeDaemonTest, AChatIsOpenedAgainOnTheDaemonThatReplacedItsOwn) {
  auto current = fake_current({});
  auto manager = make_manager(env.config());
  run([&]() -> asio::awaitable<void> {
    auto first = co_await manager->open_session("s", std::nullopt);
    CO_ASSERT_VALUE(first);
    auto again = co_await manager->open_session("s", std::nullopt);
    CO_ASSERT_VALUE(again);
    // The second open is served from the cache: same session object, and still one call at the
    // daemon.
    EXPECT_EQ(again->get(), first->get());
    EXPECT_EQ(calls_of(*current, "session.open").size(), 1u);

    current->close_connection();
    // The client notices the lost connection some time after the fake closes it. Opening before
    // that could still return the cached session.
    CO_ASSERT_TRUE(co_await co_eventually([&] { return (*first)->client->closed(); }));
    auto reopened = co_await manager->open_session("s", std::nullopt);
    CO_ASSERT_VALUE(reopened);
    // A cached session whose client is closed does not count as open, so the manager connects
    // again and opens the chat on the new client. The first handle is still held here and keeps
    // its dead client for comparison.
    EXPECT_NE((*reopened)->client, (*first)->client);
    EXPECT_FALSE((*reopened)->client->closed());
  });
  EXPECT_EQ(calls_of(*current, "session.open").size(), 2u);
}

TEST_F(FakeDaemonTest, ASessionPutInTheCacheReplacesTheEntryAndServesLaterOpens) {
  auto current = fake_current({});
  auto manager = make_manager(env.config());
  run([&]() -> asio::awaitable<void> {
    auto opened = co_await manager->open_session("s", std::nullopt);
    CO_ASSERT_VALUE(opened);
    // Taken before the put, so that it is the cell of the replaced entry. The forget below names
    // the right chat but the wrong cell, and must therefore do nothing.
    const auto old_cell = manager->items().cell("s");
    auto connection = co_await manager->client();
    CO_ASSERT_VALUE(connection);
    const auto adopted = pi::manager::AgentSession::from_agentd("s", *connection);
    manager->items().put("s", adopted);
    // Whoever still holds the replaced cell cannot remove the new entry with it.
    manager->forget("s", old_cell);
    auto again = co_await manager->open_session("s", std::nullopt);
    CO_ASSERT_VALUE(again);
    // The adopted session is returned, not the one opened first, so the put won and the forget
    // left it in place.
    EXPECT_EQ(again->get(), adopted.get());
    EXPECT_TRUE(manager->is_running("s"));
  });
  // The single call is from the first open. Neither adopting a session on an existing connection
  // nor the open after it asks the daemon again.
  EXPECT_EQ(calls_of(*current, "session.open").size(), 1u);
}

TEST_F(FakeDaemonTest, AChatHeldByADrainOpensThereUntilItIsHandedOver) {
  // Read anew at each agentd.info reply, so the test can turn the chat idle while the drain is
  // running.
  std::atomic<bool> busy{true};
  auto current = fake_current({});
  auto old = fake_drain(
      [&](FakeAgentd& daemon, const json& call) {
        if (call["method"] != "agentd.info") return false;
        daemon.send(result(call, true, {{"sessions", {{{"sessionId", "s"}, {"busy", busy.load()}}}}}));
        return true;
      },
      {"s"});
  auto timings = fast_timings();
  timings.drain_period = std::chrono::hours(1);  // only events start passes here
  auto manager = make_manager(env.config(), timings);
  run([&]() -> asio::awaitable<void> {
    auto on_drain = co_await manager->open_session("s", std::nullopt);
    CO_ASSERT_VALUE(on_drain);
    // While the drain holds the chat, the open goes to the old daemon even though the current one
    // is available.
    EXPECT_EQ(calls_of(*old, "session.open").size(), 1u);
    EXPECT_TRUE(calls_of(*current, "session.open").empty());

    busy = false;
    // The flag is cleared before the event is sent, because the event starts a pass that asks
    // agentd.info again. In the other order the pass could still see a busy chat, and with a
    // period of one hour no later pass would correct it.
    old->send({{"t", "event"}, {"session", "s"}, {"event", {{"type", "agent_settled"}}}});
    CO_ASSERT_TRUE(co_await co_eventually([&] { return !manager->drains().holds("s"); }));
    auto moved = co_await manager->open_session("s", std::nullopt);
    CO_ASSERT_VALUE(moved);
    // The handover also invalidates the cached session, so the chat is opened afresh on the
    // current daemon. The counts below show one open on each side.
    EXPECT_NE(moved->get(), on_drain->get());
  });
  EXPECT_EQ(calls_of(*old, "session.open").size(), 1u);
  EXPECT_EQ(calls_of(*current, "session.open").size(), 1u);
}

TEST_F(FakeDaemonTest, SessionCallsNameTheChatAndGiveWorkARequestId) {
  auto current = fake_current([&](FakeAgentd& daemon, const json& call) {
    if (call["method"] != "session.prompt" && call["method"] != "session.abort") return false;
    daemon.send(result(call, true, {{"ok", 1}}));
    return true;
  });
  auto manager = make_manager(env.config());
  run([&]() -> asio::awaitable<void> {
    auto session = co_await manager->open_session("s", std::nullopt);
    CO_ASSERT_VALUE(session);
    auto& chat = **session;
    auto answer = co_await chat.call("session.prompt", json::parse(R"({"type":"prompt","message":"hi"})"), 2s);
    CO_ASSERT_VALUE(answer);
    // The fake answers with the bare object {"ok":1}; the session call wraps it as data beside a
    // success flag. The text comparison is stable because nlohmann::json sorts object keys by
    // default.
    EXPECT_EQ(answer->dump(), R"({"data":{"ok":1},"success":true})");
    (void)co_await chat.call("session.prompt", json::parse(R"({"requestId":"mine","sessionId":"other"})"), 2s);
    (void)co_await chat.call("session.abort", nullptr, 2s);
  });

  const auto prompts = calls_of(*current, "session.prompt");
  ASSERT_EQ(prompts.size(), 2u);
  const auto& fresh = prompts[0]["params"];
  const std::string id = fresh.value("requestId", "");
  // The id is random, so it is read from the call and put into the expected value. Were it
  // missing, the expected object would have a key the real one lacks and the comparison would
  // fail.
  EXPECT_EQ(fresh, (json{{"message", "hi"}, {"requestId", id}, {"sessionId", "s"}, {"type", "prompt"}}));
  ASSERT_EQ(id.size(), 36u);
  // In the 36-character text form of a UUID, index 14 holds the version digit and index 19 the
  // variant, which is 8, 9, a or b for a random UUID.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  // Parsing and writing back gives the same text only if the id is already in the form write_uuid
  // produces.
  EXPECT_EQ(base::text::write_uuid(base::text::parse_uuid(id).value()), id);
  // A requestId from the caller is kept, but the sessionId is overwritten: "other" becomes "s", so
  // a session handle cannot address another chat.
  EXPECT_EQ(prompts[1]["params"], json::parse(R"({"requestId":"mine","sessionId":"s"})"));
  // Null parameters become an object with just the chat's id. An abort gets no requestId, unlike a
  // prompt.
  EXPECT_EQ(calls_of(*current, "session.abort").at(0)["params"], json::parse(R"({"sessionId":"s"})"));
}

TEST_F(FakeDaemonTest, DaemonWideCallsGoToTheCurrentDaemon) {
  auto current = fake_current([&](FakeAgentd& daemon, const json& call) {
    if (call["method"] != "transcript.get") return false;
    daemon.send(failure(call, "not_found", "session s not found"));
    return true;
  });
  auto manager = make_manager(env.config());
  run([&]() -> asio::awaitable<void> {
    CO_ASSERT_TRUE((co_await manager->set_capability("s", "cap")).has_value());
    CO_ASSERT_TRUE((co_await manager->subscribe("directory")).has_value());
    auto transcript = co_await manager->transcript("s");
    CO_ASSERT_FALSE(transcript.has_value());
    // The code "not_found" comes back as a refusal, whereas "internal" in the open tests gives a
    // general error.
    EXPECT_EQ(transcript.error(), pi::error::Error::refused("session s not found"));
  });
  EXPECT_EQ(calls_of(*current, "session.setCapability").at(0)["params"],
            json::parse(R"({"capability":"cap","sessionId":"s"})"));
  EXPECT_EQ(calls_of(*current, "subscribe").at(0)["params"], json::parse(R"({"topic":"directory"})"));
  EXPECT_EQ(calls_of(*current, "transcript.get").at(0)["params"], json::parse(R"({"sessionId":"s"})"));
}

// Counts how often the manager asks for a chat's file and always finds one, so a failing open in
// the test below cannot be blamed on the lookup.
class CountingLookup : public pi::SessionLookup {
 public:
  std::expected<std::filesystem::path, pi::error::Error> find(const std::string&) const override {
    ++asked;
    return std::filesystem::path("/tmp/chat.jsonl");
  }
  // Mutable because find is const in the interface it overrides.
  mutable std::atomic<int> asked{0};
};

TEST_F(ManagerTest, WithoutADaemonOfItsOwnEveryOpenFailsBeforeTheLookup) {
  auto lookup = std::make_shared<CountingLookup>();
  auto manager = pi::RpcManager::create(runtime.executor(), lookup, relay.sink(), {"http://127.0.0.1:9", std::nullopt, {}},
                                        fast_timings());
  run([&]() -> asio::awaitable<void> {
    // The second round shows that the first failure leaves nothing in the cache that would change
    // the answer.
    for (int i = 0; i < 2; ++i) {
      auto opened = co_await manager->open_session("s", "cap");
      CO_ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error(), pi::error::Error::general("agentd is not configured"));
    }
  });
  // The missing configuration is found before the chat's file is looked up, in both rounds.
  EXPECT_EQ(lookup->asked, 0);
  EXPECT_FALSE(manager->is_running("s"));
}

}  // namespace
}  // namespace manager_test
