/*
 * Tests how sessions are found, renamed and listed while the native id behind them changes.
 * Aliases map each id a session has had to its fixed control id and to its newest native id, and a
 * rekey moves all of them together. Two counters on the session row, revision and native revision,
 * show whether an operation changed anything, so the tests compare both tables after successes and
 * refusals alike.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "tests/store/code/code_fixture.hpp"

namespace {

using code_test::CodeStoreTest;
using code_test::principal_named;
using store::code::CodeSession;

using Rows = std::vector<std::vector<std::string>>;

class CodeSessions : public CodeStoreTest {
 protected:
  Rows aliases() { return raw().rows("SELECT id, session, native FROM code_session_aliases ORDER BY id"); }
  // revision, native revision, status
  std::vector<std::string> counters(const std::string& id) {
    // The call to at(0) throws when the session has no row, which fails the test at once. The id
    // is pasted into the SQL, so it must not contain a quote.
    return raw().rows("SELECT revision, native_revision, status FROM code_sessions WHERE id='" + id + "'").at(0);
  }
};

TEST_F(CodeSessions, RekeysLeadEveryFormerIdToTheSessionAndItsNewestNativeId) {
  make_session("S");
  // The answer is the control id, which stays "S" through later rekeys. A rekey also sets the
  // status to unknown, whatever it was before.
  EXPECT_EQ(store().rekey("S", "N1").value(), "S");
  EXPECT_EQ(counters("S"), (std::vector<std::string>{"1", "1", "unknown"}));
  // The old id given here is the current native id, N1. The rekey adds a row for N2 and also
  // rewrites the native id in the rows of S and N1.
  EXPECT_EQ(store().rekey("N1", "N2").value(), "S");
  EXPECT_EQ(aliases(), (Rows{{"N1", "S", "N2"}, {"N2", "S", "N2"}, {"S", "S", "N2"}}));
  EXPECT_EQ(counters("S"), (std::vector<std::string>{"2", "2", "unknown"}));
  for (const char* id : {"S", "N1", "N2"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(store().control_id(id).value(), "S");
    EXPECT_EQ(store().native_id(id).value(), "N2");
  }
  // An id without an alias comes back unchanged and is not an error.
  EXPECT_EQ(store().control_id("never-seen").value(), "never-seen");
  EXPECT_EQ(store().native_id("never-seen").value(), "never-seen");
}

TEST_F(CodeSessions, RekeysThatChangeNothing) {
  make_session("S");
  ASSERT_TRUE(store().rekey("S", "N1"));
  // A rekey would set the status to unknown, so "running" makes an unwanted change visible.
  ASSERT_TRUE(store().status("S", "running"));
  const Rows before = aliases();
  struct Case {
    const char* old_native;
    const char* new_native;
  };
  // The session's native id is N1 by now, so a rekey from S no longer names the current one and is
  // ignored. All three succeed with an empty value, which callers must tell apart from an error.
  const Case cases[] = {{"S", "N9"}, {"N1", "N1"}, {"unknown", "N9"}};  // stale alias, same id, no alias
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_native);
    EXPECT_EQ(store().rekey(c.old_native, c.new_native).value(), std::nullopt);
  }
  EXPECT_EQ(aliases(), before);
  EXPECT_EQ(counters("S"), (std::vector<std::string>{"1", "1", "running"}));
}

TEST_F(CodeSessions, ARekeyOntoAnIdOfAnotherSessionChangesNeither) {
  make_session("A");
  make_session("B");
  ASSERT_TRUE(store().rekey("B", "NB"));
  const Rows before = aliases();
  // Both the control id and the later native id of B count as taken. The conflict must leave the
  // aliases and counters of both sessions as they were.
  for (const char* taken : {"B", "NB"}) {
    SCOPED_TRACE(taken);
    EXPECT_EQ(store().rekey("A", taken).error(), "session_alias_conflict");
  }
  EXPECT_EQ(aliases(), before);
  EXPECT_EQ(counters("A"), (std::vector<std::string>{"0", "0", "idle"}));
  EXPECT_EQ(counters("B"), (std::vector<std::string>{"1", "1", "unknown"}));
}

TEST_F(CodeSessions, ASessionMayReturnToANativeIdItHadBefore) {
  make_session("S");
  ASSERT_TRUE(store().rekey("S", "N1"));
  // S already has an alias, but it belongs to this same session, so there is no conflict and its
  // row is reused. Each return still counts as a change, which gives 3 after three rekeys.
  ASSERT_TRUE(store().rekey("N1", "S"));
  EXPECT_EQ(aliases(), (Rows{{"N1", "S", "S"}, {"S", "S", "S"}}));
  ASSERT_TRUE(store().rekey("S", "N1"));
  EXPECT_EQ(aliases(), (Rows{{"N1", "S", "N1"}, {"S", "S", "N1"}}));
  EXPECT_EQ(counters("S"), (std::vector<std::string>{"3", "3", "unknown"}));
}

TEST_F(CodeSessions, TakeoverRaisesBothRevisionsAndKeepsTheStatus) {
  // The session starts at revision 4 and both counters end at 5, so setting the status and the run
  // in between raises neither.
  make_session("S", "p", 4);
  ASSERT_TRUE(store().status("S", "running"));
  ASSERT_TRUE(store().dispatch_run("S", "run-2"));
  ASSERT_TRUE(store().native_takeover("S"));
  EXPECT_EQ(counters("S"), (std::vector<std::string>{"5", "5", "running"}));
  EXPECT_EQ(store().native_revision("S").value(), 5);
  EXPECT_EQ(store().session("S").value(), (CodeSession{"S", "p", "d", "/w", "chat", "running", 5, "run-2"}));
}

TEST_F(CodeSessions, OperationsOnASessionWithoutARow) {
  // Reading the native revision needs a row and fails without one, while the three updates below
  // succeed without effect and must not create a row.
  EXPECT_EQ(store().native_revision("none").error(), "Query returned no rows");
  EXPECT_EQ(store().session("none").value(), std::nullopt);
  EXPECT_TRUE(store().status("none", "idle"));
  EXPECT_TRUE(store().dispatch_run("none", "r"));
  EXPECT_TRUE(store().native_takeover("none"));
  EXPECT_EQ(raw().value("SELECT count(*) FROM code_sessions"), "0");
}

TEST_F(CodeSessions, AdoptingKeepsAnExistingRowAndNeedsAKnownPrincipal) {
  make_session("S");
  ASSERT_TRUE(store().rekey("S", "N1"));
  const Rows before = aliases();
  // Adopting a known id is a success that changes nothing: the folder stays "/w", and the aliases
  // still lead to N1 instead of being reset to S.
  ASSERT_TRUE(store().adopt(CodeSession{"S", "p", "", "/other", "other", "idle", 0, ""}));
  EXPECT_EQ(store().session("S").value()->cwd, "/w");
  EXPECT_EQ(aliases(), before);

  EXPECT_EQ(store().adopt(CodeSession{"T", "nobody", "", "/w", "n", "idle", 0, ""}).error(),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(store().session("T").value(), std::nullopt);
}

TEST_F(CodeSessions, ListingIsByExactPrincipalUnlessAllSessionsAreAsked) {
  make_session("a", "p");
  // The principals "p" and "P" differ only in case, so a comparison that ignores case would be
  // caught.
  make_session("b", "P");
  make_session("c", "p");
  auto ids = [&](std::string_view principal, bool all) {
    std::vector<std::string> found;
    // The list is kept in a local so that it outlives the result it is taken from. Sorting it
    // afterwards means the test relies on no order from the store.
    const auto sessions = store().sessions(principal, all).value();
    for (const auto& session : sessions) found.push_back(session.id);
    std::ranges::sort(found);
    return found;
  };
  EXPECT_EQ(ids("p", false), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ids("", false), std::vector<std::string>{});
  EXPECT_EQ(ids("", true), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(CodeSessions, ARowHoldingAnotherTypeFailsTheRead) {
  make_session("S");
  // SQLite keeps text that is not a number as text even in an INTEGER column, so the wrong type
  // really reaches the reader. Columns count from 0, which makes revision, the seventh, column 6.
  // One such row fails the whole listing.
  raw().execute("UPDATE code_sessions SET revision='many' WHERE id='S'");
  EXPECT_EQ(store().session("S").error(), "column 6 (revision) holds text, expected an integer");
  EXPECT_EQ(store().sessions("", true).error(), "column 6 (revision) holds text, expected an integer");
}

}  // namespace
