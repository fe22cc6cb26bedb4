/*
 * Follows commands through the store from intake to their end. `accept` stores the command and
 * moves its session's revision, `claim` takes it for dispatching, and `finish` logs the outcome as
 * an event and points the receipt at it. `replay` and `receipt` answer from what was stored, while
 * `pending_before`, `cancel_inputs` and `recover` pick commands by their status. Refused calls are
 * followed by a count of the rows, because a refusal must leave nothing behind.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/code/canonical.hpp"
#include "tests/store/code/code_fixture.hpp"

namespace {

using code_test::CodeStoreTest;
using code_test::receipt_for;
using nlohmann::json;
using store::code::CodeSession;
using store::code::CommandReceipt;
using store::code::StoredCommand;

using Rows = std::vector<std::vector<std::string>>;

class CodeIntake : public CodeStoreTest {
 protected:
  // A command on session "s" at the revision it produces; the payload names its action.
  CommandReceipt take(const std::string& id, const std::string& action, std::uint64_t revision,
                      const std::string& session = "s") {
    // Returned as accepted; tests change this copy's status and hand it to `claim` or `finish`.
    auto receipt = receipt_for(id, session, revision);
    // Passing nullopt for the new session means the command needs one that already exists.
    auto accepted = store().accept("p", json{{"action", action}, {"session_id", session}}, receipt, std::nullopt);
    EXPECT_TRUE(accepted) << accepted.error();
    return receipt;
  }
  // The status is stored twice, in its own column and inside the receipt. Both are shown, as in
  // "failed failed", so that a change to only one of them is noticed.
  std::string stored_status(const std::string& id) {
    return raw().value("SELECT status || ' ' || json_extract(receipt,'$.status') FROM code_commands WHERE id='" + id + "'");
  }
  // Commands, sessions and aliases, then the revisions: "1 1 1 5" is one of each with the session
  // at revision 5.
  std::string counts() {
    return raw().value(
        "SELECT (SELECT count(*) FROM code_commands) || ' ' || (SELECT count(*) FROM code_sessions) || ' ' || "
        "(SELECT count(*) FROM code_session_aliases) || ' ' || (SELECT group_concat(revision) FROM code_sessions)");
  }
};

TEST_F(CodeIntake, ARepeatedCommandGetsItsReceiptBackAndAnotherPayloadAConflict) {
  make_session("s");
  const json payload = json::parse(R"({"action":"prompt","text":"hi","options":{"b":1,"a":2}})");
  const auto receipt = receipt_for("c1", "s", 1);
  // No receipt means the command is new and may go on to `accept`.
  ASSERT_EQ(store().replay("p", "c1", payload).value(), std::nullopt);
  ASSERT_EQ(store().accept("p", payload, receipt, std::nullopt).value(), std::nullopt);

  // The same members in another order are the same payload, inside nested objects too.
  EXPECT_EQ(store().replay("p", "c1", json::parse(R"({"options":{"a":2,"b":1},"text":"hi","action":"prompt"})")).value(),
            receipt);
  EXPECT_EQ(store().replay("p", "c1", json::parse(R"({"action":"prompt","text":"hi!","options":{"b":1,"a":2}})")).error(),
            "command_id_conflict");
  // Command ids belong to their principal: "c1" from "q" is a different command, not a conflict.
  EXPECT_EQ(store().replay("q", "c1", payload).value(), std::nullopt);
  EXPECT_EQ(store().receipt("p", "c1").value(), receipt);
  EXPECT_EQ(store().receipt("q", "c1").value(), std::nullopt);
  // The hash is taken over the canonical text, with members sorted and no spaces, which is also
  // what is stored as the payload.
  EXPECT_EQ(raw().rows("SELECT principal, id, payload_hash, payload, receipt, status FROM code_commands"),
            (Rows{{"p", "c1", store::code::payload_hash(store::code::canonical_text(payload)),
                   R"({"action":"prompt","options":{"a":2,"b":1},"text":"hi"})", store::code::to_text(receipt),
                   "accepted"}}));
}

// Both sendings passed replay before either was stored: the later one answers like a repeat.
TEST_F(CodeIntake, TheLaterOfTwoFirstSendingsAnswersLikeARepeat) {
  make_session("s");
  const json payload = {{"action", "prompt"}};
  const auto first = receipt_for("c1", "s", 1, "run-a");
  ASSERT_EQ(store().accept("p", payload, first, std::nullopt).value(), std::nullopt);
  // The answer is the stored receipt with "run-a" and revision 1; the run and revision brought by
  // the second sending are dropped.
  EXPECT_EQ(store().accept("p", payload, receipt_for("c1", "s", 2, "run-b"), std::nullopt).value(), first);
  EXPECT_EQ(store().accept("p", json{{"action", "steer"}}, receipt_for("c1", "s", 2), std::nullopt).error(),
            "command_id_conflict");
  // Still one command, and the session has moved once, not twice.
  EXPECT_EQ(counts(), "1 1 1 1");
}

TEST_F(CodeIntake, ACommandMovesTheSessionOnlyFromTheRevisionBeforeIt) {
  make_session("s", "p", 4);
  take("c5", "prompt", 5);
  EXPECT_EQ(store().session("s").value()->revision, 5);
  struct Case {
    const char* id;
    std::uint64_t revision;
    const char* session;
  };
  // The session stands at 5, so only revision 6 would be taken: 5 was used already, 7 skips one
  // and 3 lies behind. A session that does not exist gives the same conflict.
  const Case refused[] = {{"again5", 5, "s"}, {"skips", 7, "s"}, {"behind", 3, "s"}, {"elsewhere", 1, "missing"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(store().accept("p", json{{"action", "prompt"}}, receipt_for(c.id, c.session, c.revision), std::nullopt).error(),
              "revision_conflict");
  }
  EXPECT_EQ(counts(), "1 1 1 5");

  make_session("zero", "p", 0);
  // Revision 0 has no revision before it: on a session still at 0 the command is taken and the
  // session stays there.
  take("z0", "interrupt", 0, "zero");
  EXPECT_EQ(store().session("zero").value()->revision, 0);
}

TEST_F(CodeIntake, ARevisionBeyondSignedSixtyFourBitsIsRefusedNotWrapped) {
  make_session("s");
  // Two to the power of 63, one more than the largest signed 64-bit integer. SQLite stores signed
  // integers, so wrapping would turn it into a negative revision and upset every comparison.
  const std::uint64_t huge = 9223372036854775808u;
  const std::string text = "revision 9223372036854775808 does not fit a signed 64-bit integer";
  EXPECT_EQ(store().accept("p", json::object(), receipt_for("c", "s", huge), std::nullopt).error(), text);
  EXPECT_EQ(store().pending_before("s", huge).error(), text);
  EXPECT_EQ(store().cancel_inputs("s", huge).error(), text);
  EXPECT_EQ(counts(), "0 1 1 0");
}

TEST_F(CodeIntake, ACreateCommandStoresSessionAliasAndCommandTogetherOrNothing) {
  // The principal must be stored first, because sessions refer to it by a foreign key.
  ASSERT_TRUE(store().issue(code_test::principal_named("p"), "t"));
  const json payload = {{"command_id", "c1"}, {"cwd", "/w"}};
  // Already carries revision 1, the one its creating command produces; no earlier session row is
  // needed.
  const CodeSession created{"new", "p", "d", "/w", "n", "accepted", 1, "r"};
  ASSERT_TRUE(store().accept("p", payload, receipt_for("c1", "new", 1), created));
  EXPECT_EQ(store().session("new").value(), created);
  EXPECT_EQ(store().control_id("new").value(), "new");
  EXPECT_EQ(store().creation("new").value(), (StoredCommand{"p", payload, receipt_for("c1", "new", 1)}));
  EXPECT_EQ(store().creation("other").value(), std::nullopt);

  // A new command id, but the session id is taken: the session can't be inserted, so the command
  // is not stored either.
  EXPECT_EQ(store().accept("p", payload, receipt_for("c2", "new", 1), created).error(),
            "UNIQUE constraint failed: code_sessions.id");
  CodeSession stranger = created;
  stranger.id = "stranger";
  // This principal was never issued, so the foreign key refuses the session.
  stranger.principal = "nobody";
  EXPECT_EQ(store().accept("nobody", payload, receipt_for("c3", "stranger", 1), stranger).error(),
            "FOREIGN KEY constraint failed");
  // Both refusals left no command, session or alias of their own.
  EXPECT_EQ(counts(), "1 1 1 1");
}

TEST_F(CodeIntake, OnlyTheFirstClaimTakesACommand) {
  make_session("s");
  auto receipt = take("c1", "prompt", 1);
  receipt.status = "dispatching";
  receipt.run_id = "first-claim";
  EXPECT_EQ(store().claim("p", receipt).value(), true);
  auto second = receipt;
  second.run_id = "second-claim";
  // A lost claim is an answer of false, not an error, and so is the claim of an unknown command.
  // The first claim's run stays in the receipt.
  EXPECT_EQ(store().claim("p", second).value(), false);
  EXPECT_EQ(store().claim("p", receipt_for("missing", "s", 1)).value(), false);
  EXPECT_EQ(store().receipt("p", "c1").value(), receipt);
  EXPECT_EQ(stored_status("c1"), "dispatching dispatching");
}

TEST_F(CodeIntake, FinishingLogsTheOutcomeAndPointsTheReceiptAtIt) {
  make_session("s");
  struct Case {
    const char* status;
    const char* type;
  };
  // The event type knows only two outcomes: "unknown" is logged as a failure, while the receipt
  // and the event's payload keep the exact status.
  const Case cases[] = {{"applied", "command_applied"}, {"failed", "command_failed"}, {"unknown", "command_failed"}};
  std::uint64_t revision = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto receipt = take(std::string("c-") + c.status, "prompt", ++revision);
    receipt.status = c.status;
    receipt.result = json{{"z", 1}, {"a", nullptr}};
    // `finish` writes the new event's sequence number into the receipt passed to it, which is why
    // the cursor can be read from it right after.
    ASSERT_TRUE(store().finish("p", receipt));
    const auto seq = std::to_string(receipt.event_cursor);
    EXPECT_EQ(raw().rows("SELECT session, run, type, payload FROM code_events WHERE seq=" + seq),
              (Rows{{"s", "r", c.type,
                     std::string(R"({"command_id":"c-)") + c.status + R"(","result":{"a":null,"z":1},"status":")" +
                         c.status + R"("})"}}));
    EXPECT_EQ(store().receipt("p", receipt.command_id).value(), receipt);
    EXPECT_EQ(stored_status(receipt.command_id), std::string(c.status) + " " + c.status);
  }
  // Finishing a finished command is not refused: it logs a second event and moves the cursor to
  // it, so "command_applied" is there twice.
  auto again = store().receipt("p", "c-applied").value().value();
  const auto first_cursor = again.event_cursor;
  ASSERT_TRUE(store().finish("p", again));
  EXPECT_GT(again.event_cursor, first_cursor);
  EXPECT_EQ(raw().value("SELECT count(*) FROM code_events WHERE type='command_applied'"), "2");
}

TEST_F(CodeIntake, CancellingQueuedInputsFailsOnlyAcceptedInputsBeforeTheRevision) {
  make_session("s");
  make_session("other");
  struct Row {
    const char* id;
    const char* action;
    bool dispatching;
    const char* after_cancel;  // status column and receipt status
  };
  // The rows get revisions 1 to 8 in this order, and the cancel is for 7. Of those before it, 1 to
  // 3 fail; steer and interrupt are not queued inputs, and prompt6 is already dispatching. prompt7
  // stands at the revision itself and is spared, like prompt8 after it.
  const Row rows[] = {
      {"prompt1", "prompt", false, "failed failed"},        {"follow2", "follow_up", false, "failed failed"},
      {"resume3", "resume", false, "failed failed"},        {"steer4", "steer", false, "accepted accepted"},
      {"interrupt5", "interrupt", false, "accepted accepted"}, {"prompt6", "prompt", true, "dispatching dispatching"},
      {"prompt7", "prompt", false, "accepted accepted"},    {"prompt8", "prompt", false, "accepted accepted"},
  };
  std::uint64_t revision = 0;
  for (const auto& row : rows) {
    auto receipt = take(row.id, row.action, ++revision);
    if (row.dispatching) {
      receipt.status = "dispatching";
      ASSERT_TRUE(store().claim("p", receipt).value());
    }
  }
  // Revision 1 is below 7 as well, so only the session keeps this command from being cancelled.
  take("elsewhere", "prompt", 1, "other");
  const auto events_before = store().cursor().value();
  ASSERT_TRUE(store().cancel_inputs("s", 7));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(stored_status(row.id), row.after_cancel);
  }
  EXPECT_EQ(stored_status("elsewhere"), "accepted accepted");
  auto cancelled = store().receipt("p", "follow2").value().value();
  EXPECT_EQ(cancelled.result, json::parse(R"({"error":"cancelled: session interrupted before queued input dispatched"})"));
  // A cancelled command keeps its own revision, and the session's stays at 8.
  EXPECT_EQ(cancelled.revision, 2u);
  // Unlike `finish`, cancelling logs no events.
  EXPECT_EQ(store().cursor().value(), events_before);
  EXPECT_EQ(store().session("s").value()->revision, 8);
}

TEST_F(CodeIntake, PendingBeforeCountsOpenCommandsThatAreNotControlCommands) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> commands;  // action ("" for a create) and final status
    std::uint64_t revision;
    bool pending;
  };
  // Commands get revisions from 1 upwards, so asking at 5 takes in all of a case's commands. The
  // last case asks at 1, where its only prompt stands, and "before" leaves that one out. A resume
  // counts as a control command here, although `cancel_inputs` fails it as a queued input.
  const std::vector<Case> cases = {
      {"nothing before", {}, 5, false},
      {"an accepted prompt", {{"prompt", "accepted"}}, 5, true},
      {"a dispatching follow-up", {{"follow_up", "dispatching"}}, 5, true},
      {"an accepted create", {{"", "accepted"}}, 5, true},
      {"a steer", {{"steer", "accepted"}}, 5, true},
      {"control commands only",
       {{"interrupt", "accepted"}, {"resolve_interaction", "accepted"}, {"resume", "dispatching"}},
       5,
       false},
      {"closed commands only", {{"prompt", "applied"}, {"prompt", "failed"}, {"", "unknown"}}, 5, false},
      {"an open prompt at the revision itself", {{"prompt", "accepted"}}, 1, false},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const auto& c = cases[n];
    SCOPED_TRACE(c.name);
    // A session for each case, so that open commands of one do not make the next one pending.
    const std::string session = "s" + std::to_string(n);
    make_session(session);
    std::uint64_t revision = 0;
    for (const auto& [action, status] : c.commands) {
      ++revision;
      auto receipt = receipt_for(session + "-" + std::to_string(revision), session, revision);
      // A create is recognised by having no action, and it counts as open work like a prompt.
      const json payload = std::string(action).empty() ? json{{"cwd", "/w"}} : json{{"action", action}};
      ASSERT_TRUE(store().accept("p", payload, receipt, std::nullopt));
      receipt.status = status;
      const std::string final_status = status;
      // An accepted command needs no further step, and a closed one goes straight to `finish`
      // without being claimed.
      if (final_status == "dispatching") {
        ASSERT_TRUE(store().claim("p", receipt).value());
      } else if (final_status != "accepted") {
        ASSERT_TRUE(store().finish("p", receipt));
      }
    }
    EXPECT_EQ(store().pending_before(session, c.revision).value(), c.pending);
  }
}

TEST_F(CodeIntake, RecoverListsExactlyTheAcceptedAndDispatchingCommands) {
  make_session("s");
  EXPECT_EQ(store().recover().value(), std::vector<StoredCommand>{});
  auto applied = take("applied", "prompt", 1);
  applied.status = "applied";
  ASSERT_TRUE(store().finish("p", applied));
  auto dispatching = take("dispatching", "prompt", 2);
  dispatching.status = "dispatching";
  ASSERT_TRUE(store().claim("p", dispatching).value());
  const auto accepted = take("accepted", "steer", 3);
  EXPECT_EQ(store().recover().value().size(), 2u);
  auto listed = store().recover().value();
  // Sorted by command id so that the check does not depend on the order of the listing.
  std::ranges::sort(listed, {}, [](const StoredCommand& command) { return command.receipt.command_id; });
  EXPECT_EQ(listed, (std::vector<StoredCommand>{
                        {"p", json{{"action", "steer"}, {"session_id", "s"}}, accepted},
                        {"p", json{{"action", "prompt"}, {"session_id", "s"}}, dispatching},
                    }));
}

TEST_F(CodeIntake, ADamagedStoredReceiptOrPayloadFailsItsReaders) {
  make_session("s");
  take("c1", "prompt", 1);
  raw().execute(R"(UPDATE code_commands SET receipt=json_remove(receipt,'$.revision'))");
  const std::string missing = "missing field `revision` at line 1 column 120";
  // The payload matches the stored one, so this is no conflict and the answer has to come from the
  // damaged receipt.
  EXPECT_EQ(store().replay("p", "c1", json{{"action", "prompt"}, {"session_id", "s"}}).error(), missing);
  EXPECT_EQ(store().receipt("p", "c1").error(), missing);
  // A single unreadable command fails the whole listing; it is not skipped.
  EXPECT_EQ(store().recover().error(), missing);

  // Still taken at revision 2: the session's own row says 1, whatever the damaged receipt lacks.
  take("c2", "prompt", 2);
  raw().execute(R"(UPDATE code_commands SET payload='{"action":' WHERE id='c2')");
  // Closed by its status column, c1 is no longer listed and its receipt not read, so the error now
  // comes from c2.
  raw().execute(R"(UPDATE code_commands SET status='applied' WHERE id='c1')");
  // The cut payload is ten characters long and ends where the value should begin, hence column 10.
  EXPECT_EQ(store().recover().error(), "EOF while parsing a value at line 1 column 10");
}

}  // namespace
