/*
 * Brings a database to the tables the store works with. Statements that skip what already exists
 * run first; a probe then decides whether one further column of code_sessions must be added.
 * Running it again on a complete database leaves the tables as they are.
 */
#include "store/code/schema.hpp"

#include "base/try.hpp"
#include "store/code/sqlite/database.hpp"
#include "store/code/sqlite/statement.hpp"

namespace store::code {
namespace {

// The synchronous and foreign_keys settings belong to the connection, so each new connection needs
// this text even when the tables exist. The last statement gives every session an alias to itself
// and ignores those already there.
constexpr std::string_view kSchema =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"
    "\n              CREATE TABLE IF NOT EXISTS code_principals(id TEXT PRIMARY KEY, record TEXT NOT NULL, "
    "token_hash TEXT NOT NULL UNIQUE);"
    "\n              CREATE TABLE IF NOT EXISTS code_sessions(id TEXT PRIMARY KEY, principal TEXT NOT NULL "
    "REFERENCES code_principals(id), delegation TEXT NOT NULL, cwd TEXT NOT NULL, name TEXT NOT NULL, status TEXT "
    "NOT NULL, revision INTEGER NOT NULL, run TEXT NOT NULL);"
    "\n              CREATE TABLE IF NOT EXISTS code_commands(principal TEXT NOT NULL, id TEXT NOT NULL, "
    "payload_hash TEXT NOT NULL, payload TEXT NOT NULL, receipt TEXT NOT NULL, status TEXT NOT NULL, PRIMARY "
    "KEY(principal,id));"
    "\n              CREATE TABLE IF NOT EXISTS code_events(seq INTEGER PRIMARY KEY AUTOINCREMENT, session TEXT NOT "
    "NULL, run TEXT NOT NULL, type TEXT NOT NULL, payload TEXT NOT NULL, created_at TEXT NOT NULL);"
    "\n              CREATE INDEX IF NOT EXISTS code_events_session ON code_events(session,seq);"
    "\n              CREATE TABLE IF NOT EXISTS code_interactions(id TEXT PRIMARY KEY, session TEXT NOT NULL, "
    "payload TEXT NOT NULL, status TEXT NOT NULL);"
    "\n              CREATE TABLE IF NOT EXISTS code_session_aliases(id TEXT PRIMARY KEY, session TEXT NOT NULL "
    "REFERENCES code_sessions(id), native TEXT NOT NULL);"
    "\n              INSERT OR IGNORE INTO code_session_aliases SELECT id,id,id FROM code_sessions;";

// LIMIT 0 asks for no rows; the query serves only to name the column.
constexpr std::string_view kProbe = "SELECT native_revision FROM code_sessions LIMIT 0";
constexpr std::string_view kMigration = "ALTER TABLE code_sessions ADD COLUMN native_revision INTEGER NOT NULL DEFAULT 0";

}  // namespace

Result<void> apply_schema(sqlite::Database& database) {
  TRY(database.execute(kSchema));
  // Preparing resolves column names, so success means the column exists and adding it again, which
  // SQLite refuses, is avoided.
  if (sqlite::Statement::prepare(database, kProbe)) return {};
  auto migration = TRY(sqlite::Statement::prepare(database, kMigration));
  // The step carries out the ALTER TABLE, which gives no rows when it succeeds.
  if (TRY(migration.step())) return std::unexpected(std::string("the migration of code_sessions returned rows"));
  return {};
}

}  // namespace store::code
