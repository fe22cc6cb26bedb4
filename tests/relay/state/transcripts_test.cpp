// Transcripts, transcript-topic references, the directory refresh and the model catalogue, against the
// real agent daemon where it serves and an in-process one for the answers it never gives.
#include <condition_variable>

#include "base/async/deadline.hpp"
#include "base/async/mutex.hpp"
#include "core/session.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/server/resubscribe_topics.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/model_catalog.hpp"
#include "relay/state/statuses.hpp"
#include "relay/state/timings.hpp"
#include "relay/state/topics.hpp"
#include "relay/state/transcripts.hpp"
#include "tests/relay/relay_state_fixture.hpp"
#include "tests/support/base/files.hpp"

namespace relay_state_test {
namespace {

namespace asio = boost::asio;
using test_support::FakeAgentd;

// Keeps the order in which the daemon was asked, which the tests compare as a whole.
std::vector<json> topics_subscribed(FakeAgentd& fake) {
  std::vector<json> topics;
  for (const auto& call : calls_of(fake, "subscribe")) topics.push_back(call["params"]["topic"]);
  return topics;
}

// The one model of a catalogue, "none" for a failure.
std::string model_id(const std::expected<pi::manager::ModelCatalog, relay::ApiError>& catalog) {
  // A catalogue with no model or with several also gives "none", so a matching id proves that
  // there was exactly one.
  return catalog && catalog->models.size() == 1 ? catalog->models[0].id : std::string("none");
}

// Follows one chat through its whole life at the real daemon: created, listed, opened, followed,
// read and given up. Each step needs the state left by the one before.
TEST_F(RelayStateFixture, TheRealDaemonServesRefreshTranscriptAndCatalogue) {
  test_support::write_text(temp / "proj" / ".git" / "HEAD", "ref: refs/heads/main\n");
  relay::state::Timings timings;
  timings.directory_refresh_wait = 20s;  // the snapshot, not the wait, must end the refresh
  auto state = build(env.config(), timings);
  forward_frames(state);
  auto client = listen(*state->hub);
  run([&]() -> asio::awaitable<void> {
    auto refreshed = co_await state->sessions.directory->refresh();
    CO_ASSERT_VALUE(refreshed);
    EXPECT_TRUE(state->sessions.directory->has_snapshot());

    json params = {{"cwd", (temp / "proj").string()}, {"name", "first"}};
    auto created = co_await state->sessions.rpc->call(std::string("session.create"), std::move(params), 10s);
    CO_ASSERT_VALUE(created);
    const auto id = created->at("sessionId").get<std::string>();
    // The reply to the call and the directory's news of the chat arrive separately, so the listing
    // has to be waited for.
    const bool listed = co_await co_eventually([&] { return state->sessions.directory->session(id).has_value(); });
    EXPECT_TRUE(listed);
    auto opened = co_await state->sessions.rpc->open_session(id, std::nullopt);
    EXPECT_TRUE(opened.has_value());
    EXPECT_EQ(state->sessions.statuses->session_statuses().at(id).at("managed"), true);

    // The reference is entered by hand, as a client's subscription would do, because resubscribing
    // skips a chat without one.
    state->sessions.transcripts->refs.lock()->insert({id, 1});
    co_await state->sessions.transcripts->resubscribe(id);
    // The transcript document comes after the subscription has been answered, so it is waited for
    // as well.
    const bool followed = co_await co_eventually(
        [&] { return state->sessions.directory->transcript_document("transcript:" + id).has_value(); });
    EXPECT_TRUE(followed);

    auto transcript = co_await state->sessions.transcripts->transcript(id);
    CO_ASSERT_VALUE(transcript);
    EXPECT_EQ(transcript->session.id, id);
    // The name is derived from the folder given as cwd, not from the chat's own name, "first".
    EXPECT_EQ(transcript->session.project_name, "proj");

    // There is one reference, so this call drops the last one and gives the topic up at the
    // daemon.
    auto unsubscribed = co_await state->sessions.transcripts->unsubscribe(id);
    EXPECT_TRUE(unsubscribed.has_value());
    EXPECT_FALSE(state->sessions.transcripts->refs.lock()->contains(id));
    // Given up, the held copy would only go stale and grow with the chat.
    EXPECT_FALSE(state->sessions.directory->transcript_document("transcript:" + id).has_value());

    auto catalog = co_await state->sessions.models->get();
    CO_ASSERT_VALUE(catalog);
    EXPECT_FALSE(catalog->models.empty());
  });
  bool saw_transcript = false;
  // Read after the run, when the messages have queued up. The default for "type" keeps a message
  // without one from throwing.
  for (const auto& message : received(*state->hub, client))
    saw_transcript |= message.value("type", "") == "transcript_delta";
  EXPECT_TRUE(saw_transcript);
}

TEST_F(RelayStateFixture, ARefreshWaitsBoundedForTheSnapshotAndPassesRefusalsOn) {
  // Atomic, as the daemon's handler that reads it need not run on the thread of the coroutine that
  // sets it.
  std::atomic<bool> refuse{false};
  auto fake = fake_daemon([&](FakeAgentd& daemon, const json& call) {
    // Returning false leaves the call to the fake's ordinary answer, and true says that it has
    // been dealt with. Until "refuse" is set, subscriptions therefore succeed.
    if (call["method"] != "subscribe" || !refuse) return false;
    daemon.send(failure(call, "busy", "directory is busy"));
    return true;
  });
  relay::state::Timings timings;
  // No snapshot ever comes in this test, so the first refresh sits out the whole wait; a long one
  // would only slow the test down. Running out of time is not an error.
  timings.directory_refresh_wait = 50ms;
  auto state = build(env.config(), timings);
  run([&]() -> asio::awaitable<void> {
    auto answered = co_await state->sessions.directory->refresh();  // answered, but no snapshot follows
    EXPECT_TRUE(answered.has_value());
    EXPECT_FALSE(state->sessions.directory->has_snapshot());
    refuse = true;
    auto refused = co_await state->sessions.directory->refresh();
    // The daemon's code "busy" is dropped: the caller sees a 400 with the message alone.
    EXPECT_EQ(refused, (std::unexpected(relay::ApiError{400, "directory is busy"})));
    co_await state->sessions.directory->resubscribe();  // its refusal is dropped
  });
  // Two refreshes and one resubscription, each asked once. A refusal is not tried again.
  EXPECT_EQ(topics_subscribed(*fake), (std::vector<json>{"directory", "directory", "directory"}));
}

TEST_F(RelayStateFixture, TranscriptAnswersTakeTheRelaysStatusAndReadableErrors) {
  // Guards "answer", which the coroutine changes between cases and the daemon's handler reads.
  std::mutex lock;
  json answer;  // the reply to "transcript.get", or {"fail": [code, message]}
  auto fake = fake_daemon([&](FakeAgentd& daemon, const json& call) {
    if (call["method"] != "transcript.get") return false;
    std::lock_guard guard(lock);
    if (answer.contains("fail")) {
      daemon.send(failure(call, answer["fail"][0], answer["fail"][1]));
    } else {
      daemon.send(result(call, true, answer));
    }
    return true;
  });
  auto state = build(env.config());
  core::session::SessionMeta meta;
  meta.id = "C";
  // The folder need not exist. The project name is then still taken from the path's last part,
  // "nowhere".
  meta.cwd = "/nowhere";
  const json session = json::parse(core::session::to_text(meta));
  // An empty "error" marks the case whose transcript can be read.
  struct Case {
    const char* name;
    json answer;
    std::optional<relay::ApiError> error;
  };
  // The message decides between 404 and 500: "session not found on disk" gives 404 although its
  // code is the same "pi_error" that gives 500 for "disk full". Both forms of not found are
  // reworded to one text. A reply without a session is the relay's own 500, and an unknown member
  // such as "extra" is ignored.
  const std::vector<Case> cases = {
      {"not_found in the message", {{"fail", {"not_found", "lookup: not_found"}}}, relay::ApiError{404, "session not found"}},
      {"session not found", {{"fail", {"pi_error", "session not found on disk"}}}, relay::ApiError{404, "session not found"}},
      {"another failure", {{"fail", {"pi_error", "disk full"}}}, relay::ApiError{500, "disk full"}},
      {"no session", {{"messages", json::array()}}, relay::ApiError{500, "decode transcript: missing field `session`"}},
      {"readable", {{"session", session}, {"messages", json::array()}, {"extra", 1}}, std::nullopt},
  };
  // The session in the reply has none of these values, so what is checked at the end must come
  // from the relay. The table says that C is not working and the working set says it is; the set
  // wins, as in the session list.
  state->sessions.statuses->publish_if_changed(
      json::parse(R"({"C": {"status": "running", "managed": true, "working": false}})"));
  state->sessions.chats->set_working("C", true);
  run([&]() -> asio::awaitable<void> {
    for (const auto& c : cases) {
      {
        // The guard ends before the transcript is awaited. If it were held across the wait, the
        // handler could not take the lock to answer, and the call would hang.
        std::lock_guard guard(lock);
        answer = c.answer;
      }
      auto transcript = co_await state->sessions.transcripts->transcript("C");
      if (c.error) {
        EXPECT_EQ(transcript, std::unexpected(*c.error)) << c.name;
        continue;
      }
      // The comma expression reports the daemon's message on failure and then yields false, so the
      // reason is shown before the coroutine stops.
      CO_ASSERT_TRUE(transcript.has_value() || (ADD_FAILURE() << transcript.error().message, false));
      EXPECT_EQ(transcript->session.status, core::session::SessionStatus::running);
      EXPECT_TRUE(transcript->session.managed);
      EXPECT_TRUE(transcript->session.working);
      EXPECT_EQ(transcript->session.project_name, "nowhere");
    }
  });
}

TEST_F(RelayStateFixture, TheLastReferenceGivesTheTranscriptTopicUp) {
  std::atomic<bool> refuse{false};
  auto fake = fake_daemon([&](FakeAgentd& daemon, const json& call) {
    if (call["method"] != "unsubscribe" || !refuse) return false;
    daemon.send(failure(call, "conflict_code", "cannot let go"));
    return true;
  });
  auto state = build(env.config());
  // Two clients follow C. The daemon knows of one subscription, so it must hear nothing until the
  // second one leaves.
  state->sessions.transcripts->refs.lock()->insert({"C", 2});
  run([&]() -> asio::awaitable<void> {
    const std::string c = "C";
    auto first = co_await state->sessions.transcripts->unsubscribe(c);
    EXPECT_TRUE(first.has_value());
    // The count went from 2 to 1, and no call was made.
    EXPECT_EQ(state->sessions.transcripts->refs.lock()->at("C"), 1u);
    EXPECT_TRUE(calls_of(*fake, "unsubscribe").empty());

    auto last = co_await state->sessions.transcripts->unsubscribe(c);
    EXPECT_TRUE(last.has_value());
    EXPECT_FALSE(state->sessions.transcripts->refs.lock()->contains("C"));
    auto none = co_await state->sessions.transcripts->unsubscribe(c);  // none left: no call
    EXPECT_TRUE(none.has_value());
    const auto calls = calls_of(*fake, "unsubscribe");
    CO_ASSERT_TRUE(calls.size() == 1u);
    // Three calls to unsubscribe, but one message to the daemon: the first was not the last
    // reference, and the third found none.
    EXPECT_EQ(calls[0]["params"], (json{{"topic", "transcript:C"}}));

    // A refusal reaches the caller, and the reference is gone all the same.
    refuse = true;
    state->sessions.transcripts->refs.lock()->insert({"D", 1});
    const std::string d = "D";
    auto refused = co_await state->sessions.transcripts->unsubscribe(d);
    // The message is passed on with status 500 and without its code. Since the reference is gone,
    // another attempt would find nothing to give up and would not ask the daemon again.
    EXPECT_EQ(refused, std::unexpected(relay::ApiError{500, "cannot let go"}));
    EXPECT_FALSE(state->sessions.transcripts->refs.lock()->contains("D"));
  });
}

TEST_F(RelayStateFixture, ResubscribingSkipsChatsThatNoClientFollowsAnyMore) {
  // With no handler the fake answers each call in its ordinary way.
  auto fake = fake_daemon(nullptr);
  auto state = build(env.config());
  {
    // The block releases the lock on the references before the coroutines below need it.
    auto refs = state->sessions.transcripts->refs.lock();
    refs->insert({"A", 1});
    refs->insert({"B", 2});
  }
  run([&]() -> asio::awaitable<void> {
    const std::string a = "A", gone = "gone";
    // One chat that is followed and one that is not: the second call must end without a
    // subscription.
    co_await state->sessions.transcripts->resubscribe(a);
    co_await state->sessions.transcripts->resubscribe(gone);
    EXPECT_EQ(topics_subscribed(*fake), std::vector<json>{"transcript:A"});

    // B's lock is held while the daemon comes back; B's last client leaves before it is released.
    const auto b_lock = state->sessions.topics->lock("transcript:B");
    auto held = co_await b_lock->lock();
    // Shared, because the detached coroutine may still write to it after this one has ended.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Parameters, not captures: the coroutine outlives the lambda object.
    auto resubscribe = [](relay::state::Sessions sessions,
                          std::shared_ptr<std::atomic<bool>> done) -> asio::awaitable<void> {
      co_await relay::server::resubscribe_topics(std::move(sessions));
      *done = true;
    };
    // Started alongside and not awaited: it has to wait for B's lock, which this coroutine holds,
    // so awaiting it here would block both for good.
    asio::co_spawn(co_await asio::this_coro::executor, resubscribe(state->sessions, done), asio::detached);
    // The directory first, then each followed chat, A and B in either order.
    const bool directory = co_await co_eventually([&] { return topics_subscribed(*fake).size() >= 2; });
    EXPECT_TRUE(directory);
    // The reference goes before the lock is released. The resubscription must look for it after it
    // has the lock; had it looked before, B would be subscribed for a client that has left.
    state->sessions.transcripts->refs.lock()->erase("B");
    held.unlock();
    const bool finished = co_await co_eventually([&] { return done->load(); });
    EXPECT_TRUE(finished);
  });
  auto topics = topics_subscribed(*fake);
  // The first A comes from the direct call, the rest from the resubscription. Neither B nor "gone"
  // appears.
  EXPECT_EQ(topics, (std::vector<json>{"transcript:A", "directory", "transcript:A"}));
}

TEST_F(RelayStateFixture, TheCatalogueIsFetchedOnceSharedAndForgottenOnRequest) {
  std::mutex lock;
  std::condition_variable opened;
  // Holds back the daemon's answer, so that the test decides how long a fetch hangs. The gate and
  // the counter are guarded by "lock".
  bool gate_open = false;
  int asked = 0;
  auto fake = fake_daemon([&](FakeAgentd& daemon, const json& call) {
    if (call["method"] != "models.catalog") return false;
    std::unique_lock guard(lock);
    // The condition is checked before waiting, so a gate opened earlier lets the call straight
    // through.
    opened.wait(guard, [&] { return gate_open; });
    // The first question fails, and each later answer carries its own number as the model's id:
    // the second gives "m2", the third "m3". The id thus tells which fetch a caller was served
    // from.
    if (++asked == 1) {
      daemon.send(failure(call, "pi_error", "catalogue unavailable"));
    } else {
      daemon.send(result(call, true, {{"models", {{{"provider", "p"}, {"id", "m" + std::to_string(asked)}}}}}));
    }
    return true;
  });
  auto open_gate = [&] {
    std::lock_guard guard(lock);
    gate_open = true;
    opened.notify_all();
  };
  auto state = build(env.config());
  run([&]() -> asio::awaitable<void> {
    open_gate();
    auto failed = co_await state->sessions.models->get();
    // A failure is passed on but not kept, as the next callers make the daemon be asked again.
    EXPECT_EQ(failed, std::unexpected(relay::ApiError{400, "catalogue unavailable"}));
    {
      std::lock_guard guard(lock);
      // Closed before the callers start, or the fetch could end before they meet in it.
      gate_open = false;
    }
    // Three callers while the fetch hangs: one question to the daemon, one answer for all.
    auto results = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < 3; ++i) {
      // State and results are handed over as parameters, since the lambda object is gone at the
      // end of the iteration while its coroutine still runs.
      auto ask = [](std::shared_ptr<Parts> state,
                    std::shared_ptr<std::vector<std::string>> results) -> asio::awaitable<void> {
        auto catalog = co_await state->sessions.models->get();
        results->push_back(model_id(catalog));
      };
      asio::co_spawn(co_await asio::this_coro::executor, ask(state, results), asio::detached);
    }
    // One call for the failure and one for the three callers. A call is recorded on arrival, so it
    // is seen here while its answer is still held back.
    const bool asked = co_await co_eventually([&] { return calls_of(*fake, "models.catalog").size() == 2; });
    EXPECT_TRUE(asked);
    open_gate();
    const bool shared = co_await co_eventually([&] { return results->size() == 3; });
    EXPECT_TRUE(shared);
    // Had a caller asked for itself, its answer would be "m3" or "m4".
    EXPECT_EQ(*results, (std::vector<std::string>{"m2", "m2", "m2"}));
    auto cached = co_await state->sessions.models->get();
    EXPECT_EQ(model_id(cached), "m2");
    // The cached answer added no call to the two.
    EXPECT_EQ(calls_of(*fake, "models.catalog").size(), 2u);

    co_await state->sessions.models->forget();
    auto fetched = co_await state->sessions.models->get();
    // Forgetting empties the cache, so this third question reaches the daemon and brings a new
    // catalogue.
    EXPECT_EQ(model_id(fetched), "m3");
  });
}

}  // namespace
}  // namespace relay_state_test
