// The session statuses over the relay state's own parts (directory, working set, process probe on the
// wall clock), their publication, and the session list that merges them.
#include <spdlog/sinks/ostream_sink.h>

#include <map>
#include <sstream>
#include <thread>

#include "base/async/mutex.hpp"
#include "base/log.hpp"
#include "core/session.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/session_list.hpp"
#include "relay/state/statuses.hpp"
#include "relay/state/topics.hpp"
#include "store/chat_state.hpp"
#include "tests/relay/relay_state_fixture.hpp"
#include "tests/support/base/files.hpp"

namespace relay_state_test {
namespace {

using core::session::SessionMeta;
using core::session::SessionStatus;

// Wraps a list in the object that a directory frame carries, with the list under "sessions".
json sessions_of(json sessions) { return {{"sessions", std::move(sessions)}}; }

// Applies a frame straight to the directory part, so a test decides which sessions are held
// without any daemon answering.
void hold_directory(Parts& state, json sessions) {
  state.sessions.directory->apply(frame("directory", 1, sessions_of(std::move(sessions))));
}

// The number of probes tells whether a table came from the held snapshot or from a new look at the
// processes. The clock is moved by hand, so both sides of the five-second limit can be hit to the
// millisecond.
TEST_F(RelayStateFixture, TheProcessSnapshotServesForLessThanFiveSecondsOfWallClock) {
  auto state = build();
  // X can only be running through its file, as it has no update time. A was updated 11,999 ms ago,
  // which still counts as active; the steps below leave the clock 4,999 ms further on, and at an
  // age of 16,998 ms A is idle.
  hold_directory(*state, {{{"id", "X"}, {"path", "/s/x.jsonl"}},
                          {{"id", "A"}, {"updatedUnixMs", clock.now_ms() - 11'999}}});
  probe->set({.session_files = {"/s/x.jsonl"}, .cwds = {}, .cwd_counts = {}});
  // Each call computes a whole new table, so asking for a status is also what may set off a probe.
  auto status_of = [&](const char* id) { return state->sessions.statuses->session_statuses().at(id).at("status"); };
  EXPECT_EQ(status_of("X"), "running");
  EXPECT_EQ(status_of("A"), "active");
  // Two tables were computed by now, and the second used the snapshot of the first.
  EXPECT_EQ(probe->probes, 1);

  // From here a probe would find no process. X therefore stays "running" exactly as long as the
  // old snapshot is served, and turns "idle" with the first new one.
  probe->set({});
  struct Step {
    const char* name;
    std::function<void()> change;
    // Counted from the start of the test, not from the previous step.
    int probes;
    const char* x;
  };
  // The steps build on one another. At 4,999 ms the snapshot is still served and at 5,000 ms it is
  // replaced. One millisecond back, the new snapshot lies in the future, and that counts as
  // expired too, or a clock set far back would keep it alive for as long. The last step leaves the
  // clock alone and only drops the snapshot.
  const Step steps[] = {
      {"4999 ms later", [&] { clock.advance(4'999ms); }, 1, "running"},
      {"5000 ms after the probe", [&] { clock.advance(1ms); }, 2, "idle"},
      {"the clock went back", [&] { clock.advance(-1ms); }, 3, "idle"},
      {"the time was cleared", [&] { state->sessions.statuses->forget_processes(); }, 4, "idle"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    // The status has to be asked for before the probes are counted, since the question is what
    // triggers the probe.
    EXPECT_EQ(status_of("X"), step.x);
    EXPECT_EQ(probe->probes, step.probes);
  }
  EXPECT_EQ(status_of("A"), "idle");  // the clock has left the active window behind
}

// Nothing moves the clock here, so the snapshot cannot expire between callers: a second probe
// could only come from two threads that both found none and looked for themselves.
TEST_F(RelayStateFixture, ConcurrentComputationsShareOneProbe) {
  auto state = build();
  hold_directory(*state, {{{"id", "X"}}});
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] { EXPECT_TRUE(state->sessions.statuses->session_statuses().contains("X")); });
  // The count is read after all callers have ended, so a late probe could not be missed.
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(probe->probes, 1);
}

TEST_F(RelayStateFixture, ATableIsBroadcastWhenItChangesAndPatchedByWorkingEvents) {
  auto state = build();
  auto client = listen(*state->hub);
  // Before anything is published the cached table is an empty object, not null.
  EXPECT_EQ(state->sessions.statuses->cached(), json::object());
  // W has no update time, so its "running" comes from the working set alone. A was updated this
  // very moment and is active without working.
  hold_directory(*state, {{{"id", "W"}}, {{"id", "A"}, {"updatedUnixMs", clock.now_ms()}}});
  state->sessions.chats->set_working("W", true);
  const auto table = state->sessions.statuses->session_statuses();
  const json expected = {{"A", {{"managed", false}, {"status", "active"}, {"working", false}}},
                         {"W", {{"managed", false}, {"status", "running"}, {"working", true}}}};
  EXPECT_EQ(table, expected);

  (void)received(*state->hub, client);  // the directory's own message
  // The first call differs from the empty cached table and is sent; the second equals what was
  // just cached and stays silent. The one message received below covers both.
  state->sessions.statuses->publish_if_changed(table);
  state->sessions.statuses->publish_if_changed(table);
  EXPECT_EQ(received(*state->hub, client), std::vector<json>({{{"statuses", expected}, {"type", "session_status"}}}));
  EXPECT_EQ(state->sessions.statuses->cached(), expected);

  // Each event patches the cached table and sends all of it. N is unknown and gets a new entry,
  // marked as managed. A goes from active to idle but keeps its "managed" of false. W already is
  // running and working, and its event is sent all the same, hence three messages.
  state->sessions.statuses->broadcast_working("N", false);
  state->sessions.statuses->broadcast_working("A", false);
  state->sessions.statuses->broadcast_working("W", true);
  auto patched = expected;
  patched["N"] = {{"managed", true}, {"status", "idle"}, {"working", false}};
  patched["A"]["status"] = "idle";
  const auto messages = received(*state->hub, client);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages.back(), (json{{"statuses", patched}, {"type", "session_status"}}));
  EXPECT_EQ(state->sessions.statuses->cached(), patched);

  // The next computed table replaces the patched one wholesale.
  state->sessions.statuses->publish_if_changed(expected);
  EXPECT_EQ(received(*state->hub, client).size(), 1u);
}

TEST_F(RelayStateFixture, AWorkingEventBeforeAnyTableStartsOneAndKeepsIt) {
  auto state = build();
  auto client = listen(*state->hub);
  // With no table published, the event patches the empty one. When the work ends the entry stays
  // as idle and is not removed.
  state->sessions.statuses->broadcast_working("W", true);
  state->sessions.statuses->broadcast_working("W", false);
  const json idle = {{"W", {{"managed", true}, {"status", "idle"}, {"working", false}}}};
  const auto messages = received(*state->hub, client);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages.front().at("statuses").at("W").at("status"), "running");
  EXPECT_EQ(messages.back(), (json{{"statuses", idle}, {"type", "session_status"}}));
  EXPECT_EQ(state->sessions.statuses->cached(), idle);
}

// Tables are made side by side (the chats' events on several threads, the status probe): each must
// reach the clients in the order it was made, or a table sent late would undo another chat's change
// and the next table make it again.
TEST_F(RelayStateFixture, TablesMadeSideBySideGoOutInTheOrderTheyWereMade) {
  auto state = build();
  auto client = listen(*state->hub);
  // Fewer tables than a client's queue holds, so that none is lost while nobody reads.
  constexpr int kThreads = 4;
  // 4 threads with 30 changes make 120 tables. The number is even, so that each chat's last
  // change, n = 29, sets working to false.
  constexpr int kChanges = 30;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The name is built into the capture by value, because t changes while the threads run. Each
    // thread owns one chat, so a chat's own changes have a definite order.
    threads.emplace_back([&state, chat = "chat" + std::to_string(t)] {
      for (int n = 0; n < kChanges; ++n) state->sessions.statuses->broadcast_working(chat, n % 2 == 0);
    });
  }
  for (auto& thread : threads) thread.join();

  // Replays what a client would see: the last working value shown for each chat, and how often
  // that value changed.
  std::map<std::string, bool> shown;
  std::map<std::string, int> changes;
  const auto tables = received(*state->hub, client);
  // Each call sends one table even under contention; a lost or merged one would spoil the counts
  // below.
  ASSERT_EQ(tables.size(), static_cast<std::size_t>(kThreads * kChanges));
  for (const auto& table : tables) {
    for (const auto& [chat, status] : table.at("statuses").items()) {
      const bool working = status.at("working").get<bool>();
      // try_emplace leaves a known chat's value as it is, so "before" still holds the value of the
      // previous table. The first sight of a chat counts as a change.
      const auto [before, first] = shown.try_emplace(chat, working);
      if (first || before->second != working) ++changes[chat];
      before->second = working;
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    const auto chat = "chat" + std::to_string(t);
    // A chat alternates true and false, which gives 30 changes in order. If a table with the older
    // "true" came after the "false", a client would see true, false, true, false, and the count
    // would exceed 30.
    EXPECT_EQ(changes[chat], kChanges) << chat;
    EXPECT_EQ(tables.back().at("statuses").at(chat).at("working"), false) << chat;
  }
}

// Builds sessions that share one project folder below the temporary directory, and turns them into
// the form the directory holds.
class SessionListTest : public RelayStateFixture {
 protected:
  void SetUp() override {
    // A HEAD file alone gives the folder the mark of a repository, without git being run.
    test_support::write_text(temp / "proj" / ".git" / "HEAD", "ref: refs/heads/main\n");
  }
  SessionMeta meta(std::string id) const {
    SessionMeta made;
    made.id = std::move(id);
    made.cwd = (temp / "proj").string();
    // Uses made.id, since the parameter has been moved from.
    made.name = "chat " + made.id;
    made.updated_at = "2026-01-01T00:00:00Z";
    return made;
  }
  // Goes through the session's own writer, so the directory is fed the members the reader expects
  // and no handwritten copy of them.
  static json listed(const SessionMeta& meta) { return json::parse(core::session::to_text(meta)); }
  static std::vector<std::string> ids(const std::vector<SessionMeta>& list) {
    std::vector<std::string> found;
    for (const auto& meta : list) found.push_back(meta.id);
    return found;
  }
};

TEST_F(SessionListTest, PendingChatsWaitBehindTheDirectoryUntilItListsThem) {
  auto state = build();
  auto external = meta("L");
  external.status = SessionStatus::active;
  external.managed = true;
  external.external = true;
  // P1 is inserted between the other two to show that the directory's order wins: once listed, it
  // moves to the front.
  for (const char* id : {"P2", "P1", "P3"}) state->sessions.chats->insert_pending(meta(id));
  // The last entry has nothing but an id, which is too little for a session; it is left out and
  // the others are still listed.
  hold_directory(*state, {listed(meta("P1")), listed(external), {{"id", "unreadable"}}});

  // No table published: the directory's own values stand.
  const auto first = state->sessions.list->sessions();
  EXPECT_EQ(ids(first), (std::vector<std::string>{"P1", "L", "P2", "P3"}));
  EXPECT_EQ(first[1].status, SessionStatus::active);
  EXPECT_TRUE(first[1].managed);
  EXPECT_TRUE(first[1].external);
  EXPECT_EQ(first[1].project_name, "proj");
  EXPECT_EQ(first[1].project_path, (temp / "proj").string());
  // Being listed ends P1's time as a pending chat, which is why it appears once and not twice. P2
  // is still waiting.
  EXPECT_FALSE(state->sessions.chats->pending("P1").has_value());
  EXPECT_TRUE(state->sessions.chats->pending("P2").has_value());
}

TEST_F(SessionListTest, ThePublishedTableOverlaysStatusManagedExternalAndWorking) {
  auto state = build();
  hold_directory(*state, {listed(meta("L")), listed(meta("M")), listed(meta("Q")), listed(meta("U"))});
  // The table below says that M is not working, yet M is shown as working: for a session that is
  // not external the working set decides.
  state->sessions.chats->set_working("M", true);
  // The last argument is what later shows Q as archived.
  ASSERT_TRUE(
      state->sessions.chats->organisation->update("Q", (temp / "proj").string(), std::nullopt, true).has_value());
  state->sessions.statuses->publish_if_changed(json::parse(R"({
      "L": {"status": "running", "managed": false, "working": true, "external": true},
      "M": {"status": "running", "managed": true, "working": false},
      "Q": {"status": "bogus", "managed": "yes"}})"));
  struct Expected {
    SessionStatus status;
    bool managed, external, working;
  };
  const std::map<std::string, Expected> expected = {
      {"L", {SessionStatus::running, false, true, true}},   // external: the table's working counts
      {"M", {SessionStatus::running, true, false, true}},   // running and in the working set
      {"Q", {SessionStatus::idle, false, false, false}},    // unreadable members take their defaults
      {"U", {SessionStatus::idle, false, false, false}},    // no entry: the directory's values
  };
  // The lookup with at() throws for a session nobody expects, so an extra entry fails the test.
  for (const auto& session : state->sessions.list->sessions()) {
    SCOPED_TRACE(session.id);
    const auto& want = expected.at(session.id);
    EXPECT_EQ(session.status, want.status);
    EXPECT_EQ(session.managed, want.managed);
    EXPECT_EQ(session.external, want.external);
    EXPECT_EQ(session.working, want.working);
    // Archiving comes from the organisation, not from the table, so Q's unreadable entry does not
    // affect it.
    EXPECT_EQ(session.archived, session.id == "Q");
  }
}

class SessionsAsyncTest : public SessionListTest {
 protected:
  void TearDown() override {
    SessionListTest::TearDown();
    // The log settings outlive the test, and its sink refers to a stream that dies with the test
    // body. They are put back so that later messages do not go there.
    base::log::configure(base::log::settings_from_environment());
  }
};

// No daemon is configured here, so every refresh fails with the manager's own error.
TEST_F(SessionsAsyncTest, ARefreshFailureIsPassedOnOnlyWhenNoDirectoryIsHeld) {
  std::ostringstream log;
  // Colour is off so that the text can be searched, and the sink flushes after each message so
  // that the stream is complete when it is read.
  base::log::configure({.directives = "warn", .color = false},
                       std::make_shared<spdlog::sinks::ostream_sink_mt>(log, true));
  auto state = build();
  run([&]() -> boost::asio::awaitable<void> {
    auto none = co_await state->sessions.list->sessions_async();
    EXPECT_EQ(none, (std::unexpected(relay::ApiError{500, "agentd is not configured"})));
    EXPECT_EQ(log.str().find("serving the held list"), std::string::npos);

    hold_directory(*state, {listed(meta("L"))});
    auto fresh = co_await state->sessions.list->sessions_async();  // held and in step: no refresh
    CO_ASSERT_VALUE(fresh);
    EXPECT_EQ(ids(*fresh), std::vector<std::string>{"L"});
    EXPECT_EQ(log.str().find("serving the held list"), std::string::npos);

    // Marks the held directory as out of step, so the next read tries a refresh. That fails, and
    // the old list is returned with a warning in place of the error.
    state->sessions.topics->invalidate("directory");
    auto held = co_await state->sessions.list->sessions_async();
    CO_ASSERT_VALUE(held);
    EXPECT_EQ(ids(*held), std::vector<std::string>{"L"});
  });
  EXPECT_NE(log.str().find(R"(directory refresh failed, serving the held list: )"
                           R"(ApiError { status: 500, message: "agentd is not configured" })"),
            std::string::npos)
      << log.str();
}

}  // namespace
}  // namespace relay_state_test
