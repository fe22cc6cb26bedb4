/*
 * Tests how a code store opens its file and what its operations report once the store cannot be
 * used. The first tests compare a file as the store leaves it, read through a second, raw
 * connection, with the expected tables, permission bits and rows. The last two put a store out of
 * action, by a path that cannot be opened or by a failure under its lock, and hand it to one
 * helper that runs the operations in turn and expects the same error text from them all. Closing,
 * changing and reopening the file in that order is what makes the reopening tests meaningful.
 */
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/code/locked.hpp"
#include "tests/store/code/code_fixture.hpp"

namespace store::code {

// Makes a failure escape from inside the store's lock, as a crash of the work inside would.
struct CodeStoreTestAccess {
  // The exception has to leave the callback while the lock is held and is swallowed only out here.
  // The test goes on, and what remains of the failure is the mark it left on the store.
  static void fail_inside(const CodeStore& store) {
    try {
      (void)store.locked([](sqlite::Database&) -> Result<void> { throw std::runtime_error("failed inside"); });
    } catch (const std::runtime_error&) {
    }
  }
};

}  // namespace store::code

namespace {

using code_test::CodeStoreTest;
using code_test::failure_text;
using code_test::principal_named;
using code_test::receipt_for;
using nlohmann::json;
using store::code::CodeSession;
using store::code::CodeStore;

// A path that stat cannot read gives 0, which equals none of the expected modes, so a missing file
// fails the check. The mask drops the file type and keeps the permission and special bits: 0100600
// for a regular file becomes 0600.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Appends to the file name itself, where the path operator / would add a new component:
// "x.sqlite3" with "-wal" gives "x.sqlite3-wal". An empty suffix gives the path back unchanged.
std::filesystem::path companion(const std::filesystem::path& path, const char* suffix) {
  auto file = path;
  file += suffix;
  return file;
}

// Every operation but authenticate, each with the text it fails with ("ok" when it does not fail).
std::vector<std::pair<std::string, std::string>> every_outcome(const CodeStore& store) {
  const json payload = {{"action", "prompt"}};
  auto receipt = receipt_for("c", "s", 1);
  const CodeSession session{"s", "p", "", "/w", "n", "idle", 0, ""};
  // A braced list is evaluated from left to right, so the operations run in the order written and
  // share one receipt object. On a working store the later ones would see what the earlier ones
  // wrote.
  return {
      {"issue", failure_text(store.issue(principal_named("p"), "t"))},
      {"principal", failure_text(store.principal("p"))},
      {"revoke", failure_text(store.revoke("p"))},
      {"replay", failure_text(store.replay("p", "c", payload))},
      {"accept", failure_text(store.accept("p", payload, receipt, std::nullopt))},
      {"receipt", failure_text(store.receipt("p", "c"))},
      {"claim", failure_text(store.claim("p", receipt))},
      {"finish", failure_text(store.finish("p", receipt))},
      {"creation", failure_text(store.creation("s"))},
      {"recover", failure_text(store.recover())},
      {"cancel_inputs", failure_text(store.cancel_inputs("s", 1))},
      {"pending_before", failure_text(store.pending_before("s", 1))},
      {"session", failure_text(store.session("s"))},
      {"sessions", failure_text(store.sessions("", true))},
      {"status", failure_text(store.status("s", "idle"))},
      {"dispatch_run", failure_text(store.dispatch_run("s", "r"))},
      {"native_revision", failure_text(store.native_revision("s"))},
      {"native_takeover", failure_text(store.native_takeover("s"))},
      {"adopt", failure_text(store.adopt(session))},
      {"rekey", failure_text(store.rekey("s", "n"))},
      {"native_id", failure_text(store.native_id("s"))},
      {"control_id", failure_text(store.control_id("s"))},
      {"event", failure_text(store.event("s", "agent_start", json::object()))},
      {"events", failure_text(store.events("p", true, 0, 10))},
      {"cursor", failure_text(store.cursor())},
      {"interactions", failure_text(store.interactions("s"))},
      {"interaction_done", failure_text(store.interaction_done("i", "resolved"))},
      {"interaction_session", failure_text(store.interaction_session("i"))},
  };
}

// An operation missing from every_outcome is not checked here, so a new one has to be added there.
// Authenticate returns an optional without an error text, so refusal can only show as an empty
// result.
void expect_every_operation_fails_with(const CodeStore& store, const std::string& text) {
  for (const auto& [operation, outcome] : every_outcome(store)) {
    SCOPED_TRACE(operation);
    EXPECT_EQ(outcome, text);
  }
  EXPECT_FALSE(store.authenticate("t").has_value());
}

TEST_F(CodeStoreTest, AFreshFileGetsTheSchemaInWalModeOwnerOnly) {
  ASSERT_TRUE(store().issue(principal_named("p"), "t"));
  auto db = raw();
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::vector<std::string>>{{"code_commands"},
                                                   {"code_events"},
                                                   {"code_interactions"},
                                                   {"code_principals"},
                                                   {"code_session_aliases"},
                                                   {"code_sessions"}}));
  // SQLite makes its own indexes for PRIMARY KEY and UNIQUE columns and stores them with a null
  // sql text. The filter leaves them out, so only the index created by a statement remains.
  EXPECT_EQ(db.rows("SELECT name, sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL"),
            (std::vector<std::vector<std::string>>{
                {"code_events_session", "CREATE INDEX code_events_session ON code_events(session,seq)"}}));
  // WAL mode is recorded in the file, which is why this separate connection can see the mode the
  // store chose.
  EXPECT_EQ(db.value("PRAGMA journal_mode"), "wal");
  // SQLite accepts a new NOT NULL column on an existing table only with a default that is not
  // null. The default 0 is therefore needed for older files as well as new ones.
  EXPECT_EQ(db.rows("SELECT type, \"notnull\", dflt_value FROM pragma_table_info('code_sessions') "
                    "WHERE name='native_revision'"),
            (std::vector<std::vector<std::string>>{{"INTEGER", "1", "0"}}));
  EXPECT_EQ(mode_of(path().parent_path()), 0700u);
  // The -wal and -shm files exist only while a connection uses the database, so this has to run
  // with the store still open.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    EXPECT_EQ(mode_of(companion(path(), suffix)), 0600u);
  }
}

TEST_F(CodeStoreTest, ReopeningKeepsEveryRowAndNarrowsAWiderFileAgain) {
  make_session("s");
  ASSERT_TRUE(store().accept("p", json{{"action", "prompt"}}, receipt_for("c1", "s", 1), std::nullopt));
  ASSERT_TRUE(store().event("s", "agent_start", json{{"id", "x"}}));
  ASSERT_TRUE(store().rekey("s", "n1"));
  // Folds five tables into a single row of joined texts, so that one comparison shows a lost or
  // altered row in any of them.
  const std::string dump =
      "SELECT (SELECT group_concat(id || record || token_hash) FROM code_principals), (SELECT group_concat(id || "
      "revision || native_revision || status) FROM code_sessions), (SELECT group_concat(receipt) FROM code_commands), "
      "(SELECT group_concat(seq || type || payload) FROM code_events), (SELECT group_concat(id || session || native) "
      "FROM code_session_aliases)";
  const auto before = raw().rows(dump);
  // The store is closed before the mode is widened, so the 0600 found later can only come from
  // opening the file again.
  store_.reset();
  ASSERT_EQ(::chmod(path().c_str(), 0644), 0);
  reopen();
  EXPECT_EQ(raw().rows(dump), before);
  EXPECT_EQ(mode_of(path()), 0600u);
  EXPECT_EQ(store().native_id("s").value(), "n1");
  // A first rekey of an untouched session gives 1. Here the value is 2, because the session's
  // revision had already moved before the rekey.
  EXPECT_EQ(store().native_revision("s").value(), 2);
}

TEST_F(CodeStoreTest, AnOlderFileGainsTheNativeRevisionAndItsSessionsTheirOwnAliases) {
  // SQLite creates a missing database file but not a missing folder.
  std::filesystem::create_directories(path().parent_path());
  {
    // The inner block ends this connection before the store opens the file. The tables must also
    // come first, since a plain CREATE TABLE fails on a table that already exists.
    code_test::RawDatabase old(path());
    // This layout has no native_revision column, and of the two sessions only b has an alias, so
    // both sides of the upgrade are covered.
    old.execute(
        "CREATE TABLE code_principals(id TEXT PRIMARY KEY, record TEXT NOT NULL, token_hash TEXT NOT NULL UNIQUE);"
        "CREATE TABLE code_sessions(id TEXT PRIMARY KEY, principal TEXT NOT NULL REFERENCES code_principals(id), "
        "delegation TEXT NOT NULL, cwd TEXT NOT NULL, name TEXT NOT NULL, status TEXT NOT NULL, revision INTEGER NOT "
        "NULL, run TEXT NOT NULL);"
        "CREATE TABLE code_session_aliases(id TEXT PRIMARY KEY, session TEXT NOT NULL REFERENCES code_sessions(id), "
        "native TEXT NOT NULL);"
        "INSERT INTO code_principals VALUES('p','{}','h');"
        "INSERT INTO code_sessions VALUES('a','p','','/w','A','idle',3,'r1');"
        "INSERT INTO code_sessions VALUES('b','p','','/w','B','settled',7,'r2');"
        "INSERT INTO code_session_aliases VALUES('b','b','nb');");
  }
  EXPECT_EQ(store().native_revision("a").value(), 0);
  EXPECT_EQ(store().native_revision("b").value(), 0);
  EXPECT_EQ(store().session("b").value(), (CodeSession{"b", "p", "", "/w", "B", "settled", 7, "r2"}));
  // Session a had no alias and gains one that leads to itself. The alias of b must keep "nb",
  // since overwriting it with "b" would lose the link to its native session.
  EXPECT_EQ(raw().rows("SELECT id, session, native FROM code_session_aliases ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"a", "a", "a"}, {"b", "b", "nb"}}));
  // Opening the upgraded file runs the same steps again. The count stays at 2, so an alias that is
  // present is not added twice.
  reopen();
  EXPECT_EQ(raw().value("SELECT count(*) FROM code_session_aliases"), "2");
}

TEST_F(CodeStoreTest, AStoreThatCouldNotOpenFailsEveryOperationWithTheOpenError) {
  std::ofstream(dir_ / "plain") << "a file, not a folder";
  // Opening returns a store even when it fails, and the error waits for the first operation. With
  // a regular file in the place of a folder, the system answers ENOTDIR, error 20.
  const auto blocked = CodeStore::open(dir_ / "plain" / "support" / "code-control.sqlite3");
  const std::string text = blocked.cursor().error();
  EXPECT_NE(text.find("Not a directory (os error 20)"), std::string::npos) << text;
  expect_every_operation_fails_with(blocked, text);
}

TEST_F(CodeStoreTest, ALockLeftBrokenByAFailureInsideRefusesEveryLaterOperation) {
  // Token "t" is valid before the failure, so the empty result of authenticate afterwards comes
  // from the broken lock and not from an unknown token.
  ASSERT_TRUE(store().issue(principal_named("p"), "t"));
  store::code::CodeStoreTestAccess::fail_inside(store());
  expect_every_operation_fails_with(store(), "poisoned lock: another task failed inside");
}

}  // namespace
