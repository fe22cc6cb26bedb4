/*
 * Checks how logged events are paged, which principal gets to see them, and what they do to the
 * session they name. Events go in through `log`, which returns their sequence number; the same
 * numbers serve as cursors, a page holding what comes after the one given. Logging an event can
 * also move the session's status and open or settle an interaction, so the tests read those back
 * as well. The raw connection shows rows the store would not show as they are, and damages some on
 * purpose.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/store/code/code_fixture.hpp"

namespace {

using code_test::CodeStoreTest;
using nlohmann::json;

using Rows = std::vector<std::vector<std::string>>;

class CodeEvents : public CodeStoreTest {
 protected:
  // Uses EXPECT rather than ASSERT because a fatal assertion can't leave a function that returns a
  // value; a failed call is recorded and gives 0.
  std::int64_t log(const std::string& session, const std::string& type, const json& payload = json::object()) {
    auto seq = store().event(session, type, payload);
    EXPECT_TRUE(seq) << seq.error();
    return seq.value_or(0);
  }
  std::vector<std::int64_t> seqs(const json& page) {
    std::vector<std::int64_t> found;
    for (const auto& event : page["events"]) found.push_back(event["seq"].get<std::int64_t>());
    return found;
  }
  // The session must exist: the optional is dereferenced as it comes.
  std::string status_of(const std::string& session) { return store().session(session).value()->status; }
};

TEST_F(CodeEvents, PagesAreBoundedAndAnEmptyPageKeepsTheCursor) {
  // 0 is the cursor of an empty log; the first event gets 1, so reading after 0 starts at the
  // beginning.
  EXPECT_EQ(store().cursor().value(), 0);
  make_session("s");
  // Two more than the largest page of 500, so that a limit of 1000 is seen to be cut.
  for (int n = 0; n < 502; ++n) log("s", "agent_end");
  EXPECT_EQ(store().cursor().value(), 502);
  struct Case {
    std::int64_t after;
    std::uint64_t limit;
    std::size_t count;
    std::int64_t next;
  };
  // A limit of 0 is raised to 1 and one of 1000 lowered to 500. After 499 only 500, 501 and 502
  // are left, so a limit of 100 gives three events and the cursor 502. After 502 or 9000 nothing
  // follows, and the cursor comes back unchanged, so a reader that keeps asking never moves
  // backwards.
  const Case cases[] = {{0, 0, 1, 1}, {0, 1000, 500, 500}, {0, 500, 500, 500}, {499, 100, 3, 502}, {502, 10, 0, 502},
                        {9000, 10, 0, 9000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.after) + " " + std::to_string(c.limit));
    const auto page = store().events("p", false, c.after, c.limit).value();
    EXPECT_EQ(page.size(), 2u);
    EXPECT_EQ(page["events"].size(), c.count);
    EXPECT_EQ(page["next_cursor"], c.next);
    if (c.count > 0) {
      EXPECT_EQ(page["events"][0]["seq"], c.after + 1);
    }
  }
}

TEST_F(CodeEvents, APrincipalWithoutAllSessionsSeesOnlyItsOwnSessions) {
  make_session("mine", "p");
  make_session("theirs", "q");
  // Events carry the run that was dispatched when they were logged: the first one keeps "run-1"
  // after "run-2" has taken over.
  ASSERT_TRUE(store().dispatch_run("mine", "run-1"));
  const auto first = log("mine", "agent_start", json{{"n", 1}});
  log("theirs", "agent_start");
  // A session without a row can still have events; they are stored with an empty run.
  log("no-row", "agent_start");
  ASSERT_TRUE(store().dispatch_run("mine", "run-2"));
  const auto last = log("mine", "agent_end");
  log("theirs", "agent_end");

  const auto own = store().events("p", false, 0, 100).value();
  EXPECT_EQ(seqs(own), (std::vector<std::int64_t>{first, last}));
  // The cursor is that of the last event shown, 4 here, and not 5, which belongs to the other
  // principal's session.
  EXPECT_EQ(own["next_cursor"], last);
  const json event = own["events"][0];
  EXPECT_EQ(event.size(), 6u);
  EXPECT_EQ(event["session_id"], "mine");
  EXPECT_EQ(event["run_id"], "run-1");
  EXPECT_EQ(event["type"], "agent_start");
  EXPECT_EQ(event["payload"], json({{"n", 1}}));
  EXPECT_TRUE(event["created_at"].is_string());
  EXPECT_EQ(own["events"][1]["run_id"], "run-2");

  // With the flag for all sessions set, all five events are shown, the one without a session row
  // included. Dispatching a run adds none.
  EXPECT_EQ(seqs(store().events("q", true, 0, 100).value()).size(), 5u);
  EXPECT_EQ(raw().value("SELECT run FROM code_events WHERE session='no-row'"), "");
}

TEST_F(CodeEvents, FourEventTypesMoveTheSessionStatus) {
  struct Case {
    const char* type;
    const char* status;
  };
  // Types are compared exactly, so "Agent_start" with a capital moves nothing.
  const Case cases[] = {{"agent_start", "running"},        {"agent_settled", "settled"},
                        {"relay_process_exit", "unknown"}, {"extension_ui_request", "waiting_input"},
                        {"agent_end", "before"},           {"Agent_start", "before"},
                        {"command_applied", "before"}};
  make_session("s");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Put back before each case, so that an event that leaves the status alone is told from one
    // that sets it.
    ASSERT_TRUE(store().status("s", "before"));
    log("s", c.type, json{{"id", 5}});
    EXPECT_EQ(status_of("s"), c.status);
  }
  // The request in the loop had a number for its id: it moved the status but opened no
  // interaction.
  EXPECT_EQ(store().interactions("s").value(), json({{"interactions", json::array()}}));
}

TEST_F(CodeEvents, AnInteractionIsPendingUntilItsResolution) {
  make_session("s");
  const json request = {{"id", "q1"}, {"method", "confirm"}};
  log("s", "extension_ui_request", request);
  log("s", "extension_ui_request", json{{"id", "q2"}});
  EXPECT_EQ(store().interaction_session("q1").value(), "s");
  // A resolution without a status of its own is stored as "resolved"; the next one brings
  // "cancelled" and that is kept.
  log("s", "extension_ui_resolved", json{{"id", "q1"}});
  log("s", "extension_ui_resolved", json{{"id", "q2"}, {"status", "cancelled"}});
  // Resolving an id that was never asked is logged without error and adds nothing to the list
  // below.
  log("s", "extension_ui_resolved", json{{"id", "nobody-asked"}});
  EXPECT_EQ(store().interactions("s").value(),
            json({{"interactions",
                   {{{"id", "q1"}, {"request", request}, {"status", "resolved"}},
                    {{"id", "q2"}, {"request", {{"id", "q2"}}}, {"status", "cancelled"}}}}}));
  // The session is given only while the question is pending, so a settled id and an unknown one
  // answer alike.
  EXPECT_EQ(store().interaction_session("q1").value(), std::nullopt);
  EXPECT_EQ(store().interaction_session("nobody-asked").value(), std::nullopt);

  // Asked again: pending anew, and last in the list.
  log("s", "extension_ui_request", request);
  EXPECT_EQ(store().interaction_session("q1").value(), "s");
  EXPECT_EQ(store().interactions("s").value()["interactions"][1]["id"], "q1");
  ASSERT_TRUE(store().interaction_done("q1", "resolved"));
  EXPECT_EQ(store().interaction_session("q1").value(), std::nullopt);
  // Settling an unknown id succeeds too, so callers need not check first.
  ASSERT_TRUE(store().interaction_done("never", "resolved"));
}

TEST_F(CodeEvents, ARequestReusingAnIdPendingInAnotherSessionLeavesThatQuestionThere) {
  make_session("a");
  make_session("b");
  const json asked_by_a = {{"id", "same"}, {"from", "a"}};
  log("a", "extension_ui_request", asked_by_a);
  // The event is logged and b's status moves although the question itself is not stored: the id
  // still belongs to a's pending one, which must not be overwritten.
  const auto seq = log("b", "extension_ui_request", json{{"id", "same"}, {"from", "b"}});
  EXPECT_EQ(store().interaction_session("same").value(), "a");
  EXPECT_EQ(store().interactions("a").value()["interactions"][0]["request"], asked_by_a);
  EXPECT_EQ(store().interactions("b").value()["interactions"], json::array());
  EXPECT_EQ(raw().value("SELECT type FROM code_events WHERE seq=" + std::to_string(seq)), "extension_ui_request");
  EXPECT_EQ(status_of("b"), "waiting_input");

  // Once a's question is settled, b may use the id.
  log("a", "extension_ui_resolved", json{{"id", "same"}});
  log("b", "extension_ui_request", json{{"id", "same"}, {"from", "b"}});
  EXPECT_EQ(store().interaction_session("same").value(), "b");
}

TEST_F(CodeEvents, StoredTextThatDoesNotReadIsShownAsNull) {
  make_session("s");
  const auto seq = log("s", "agent_start", json{{"a", 1}});
  log("s", "extension_ui_request", json{{"id", "q"}});
  raw().execute("UPDATE code_events SET payload='{broken' WHERE seq=" + std::to_string(seq));
  raw().execute("UPDATE code_interactions SET payload='[1,' WHERE id='q'");
  // One damaged payload shows as null and does not fail the whole page.
  EXPECT_EQ(store().events("p", true, 0, 10).value()["events"][0]["payload"], nullptr);
  EXPECT_EQ(store().interactions("s").value()["interactions"][0]["request"], nullptr);

  // A blob literal stays a blob in a text column. Unlike a broken payload, a value of the wrong
  // type fails the whole read.
  raw().execute("UPDATE code_events SET type=x'41' WHERE seq=" + std::to_string(seq));
  EXPECT_EQ(store().events("p", true, 0, 10).error(), "column 3 (type) holds a blob, expected text");
}

}  // namespace
