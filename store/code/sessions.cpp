// Coding sessions, and the aliases that lead every id a session has had (its control id and each native
// id the agent gave it) to the session and to its current native id.
#include "base/try.hpp"
#include "store/code/locked.hpp"
#include "store/code/sqlite/statement.hpp"
#include "store/code/sqlite/transaction.hpp"

namespace store::code {
namespace {

using sqlite::Statement;

// Matches the control id alone, so a native id has to go through control_id first.
constexpr std::string_view kSession =
    "SELECT id,principal,delegation,cwd,name,status,revision,run FROM code_sessions WHERE id=?1";
// A ?2 of 1 makes the condition true for every row, whoever the principal is; with 0 just that
// principal's sessions match. No order is asked for, so callers can't rely on one.
constexpr std::string_view kSessions =
    "SELECT id,principal,delegation,cwd,name,status,revision,run FROM code_sessions WHERE principal=?1 OR ?2";
constexpr std::string_view kStatus = "UPDATE code_sessions SET status=?2 WHERE id=?1";
constexpr std::string_view kDispatchRun = "UPDATE code_sessions SET run=?2 WHERE id=?1";
constexpr std::string_view kNativeRevision = "SELECT native_revision FROM code_sessions WHERE id=?1";
// SQLite computes both right-hand sides from the row as it was, so the two columns end equal:
// revision 4 with native_revision 2 becomes 5 and 5.
constexpr std::string_view kTakeover =
    "UPDATE code_sessions SET revision=revision+1,native_revision=revision+1 WHERE id=?1";
// OR IGNORE leaves the row of a known id as it is, so adopting a session again can't reset its
// status, revision or run.
constexpr std::string_view kAdopt =
    "INSERT OR IGNORE INTO code_sessions(id,principal,delegation,cwd,name,status,revision,run) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)";
// The id becomes its own session and its own native id. For a session already rekeyed, the ignored
// insert keeps the newer native id.
constexpr std::string_view kAdoptAlias = "INSERT OR IGNORE INTO code_session_aliases VALUES(?1,?1,?1)";
constexpr std::string_view kAliasOf = "SELECT session,native FROM code_session_aliases WHERE id=?1";
constexpr std::string_view kAliasSession = "SELECT session FROM code_session_aliases WHERE id=?1";
constexpr std::string_view kAliasNative = "SELECT native FROM code_session_aliases WHERE id=?1";
// Changes every alias of the session, so that its older ids lead to the newest native id too.
constexpr std::string_view kMoveNative = "UPDATE code_session_aliases SET native=?2 WHERE session=?1";
// REPLACE because the new native id may already be an alias of the same session, as when the agent
// goes back to an earlier id.
constexpr std::string_view kNewAlias = "INSERT OR REPLACE INTO code_session_aliases VALUES(?1,?2,?1)";
constexpr std::string_view kRekeyed =
    "UPDATE code_sessions SET revision=revision+1,native_revision=revision+1,status='unknown' WHERE id=?1";

// Columns id, principal, delegation, cwd, name, status, revision, run of the current row.
Result<CodeSession> session_row(const Statement& row) {
  // The typed reads refuse NULL and values of another type, so one such column fails the whole
  // row.
  CodeSession session;
  session.id = TRY(row.text(0));
  session.principal = TRY(row.text(1));
  session.delegation = TRY(row.text(2));
  session.cwd = TRY(row.text(3));
  session.name = TRY(row.text(4));
  session.status = TRY(row.text(5));
  session.revision = TRY(row.integer(6));
  session.run = TRY(row.text(7));
  return session;
}

// The text of column 0 of the alias row of `id`, or `id` itself when it is no alias.
Result<std::string> alias_column(sqlite::Database& database, std::string_view sql, std::string_view id) {
  auto query = TRY(Statement::prepare(database, sql, {id}));
  if (!TRY(query.step())) return std::string(id);
  return query.text(0);
}

}  // namespace

Result<std::optional<CodeSession>> CodeStore::session(std::string_view id) const {
  return locked([&](sqlite::Database& database) -> Result<std::optional<CodeSession>> {
    auto query = TRY(Statement::prepare(database, kSession, {id}));
    if (!TRY(query.step())) return std::nullopt;
    return TRY(session_row(query));
  });
}

Result<std::vector<CodeSession>> CodeStore::sessions(std::string_view principal, bool all_sessions) const {
  return locked([&](sqlite::Database& database) -> Result<std::vector<CodeSession>> {
    // A Param holds a text or a 64-bit integer, so the flag is passed as 1 or 0.
    auto query = TRY(Statement::prepare(database, kSessions, {principal, std::int64_t{all_sessions ? 1 : 0}}));
    std::vector<CodeSession> sessions;
    while (TRY(query.step())) sessions.push_back(TRY(session_row(query)));
    return sessions;
  });
}

Result<void> CodeStore::status(std::string_view id, std::string_view status) const {
  // An UPDATE that matches no row still succeeds, so an unknown id goes unreported here, as it
  // does in dispatch_run and native_takeover.
  return locked([&](sqlite::Database& database) { return Statement::execute(database, kStatus, {id, status}); });
}

Result<void> CodeStore::dispatch_run(std::string_view id, std::string_view run) const {
  return locked([&](sqlite::Database& database) { return Statement::execute(database, kDispatchRun, {id, run}); });
}

Result<std::int64_t> CodeStore::native_revision(std::string_view id) const {
  return locked([&](sqlite::Database& database) -> Result<std::int64_t> {
    auto query = TRY(Statement::prepare(database, kNativeRevision, {id}));
    // Unlike the updates, asking for the native revision of an unknown id is an error.
    TRY(query.require_row());
    return query.integer(0);
  });
}

Result<void> CodeStore::native_takeover(std::string_view id) const {
  return locked([&](sqlite::Database& database) { return Statement::execute(database, kTakeover, {id}); });
}

Result<void> CodeStore::adopt(const CodeSession& session) const {
  return locked([&](sqlite::Database& database) -> Result<void> {
    TRY(Statement::execute(database, kAdopt,
                           {session.id, session.principal, session.delegation, session.cwd, session.name,
                            session.status, session.revision, session.run}));
    return Statement::execute(database, kAdoptAlias, {session.id});
  });
}

// After adopting A, its alias row is (A, A, A): id, session, native. rekey(A, B) turns it into (A,
// A, B), adds (B, A, B) and answers A. A later rekey(A, C) answers none, because A's native id is
// now B, while rekey(B, C) makes all three aliases lead to C.
Result<std::optional<std::string>> CodeStore::rekey(std::string_view old_native, std::string_view new_native) const {
  return locked([&](sqlite::Database& database) {
    return sqlite::in_transaction(database, [&]() -> Result<std::optional<std::string>> {
      std::string session;
      {
        // The block finalises this query before the alias rows are updated. in_transaction counts
        // an answer of none as a success, so those returns commit with nothing written.
        auto alias = TRY(Statement::prepare(database, kAliasOf, {old_native}));
        if (!TRY(alias.step())) return std::nullopt;
        session = TRY(alias.text(0));
        // An id the session was already rekeyed away from, or no change at all.
        if (TRY(alias.text(1)) != old_native || new_native == old_native) return std::nullopt;
      }
      {
        auto holder = TRY(Statement::prepare(database, kAliasSession, {new_native}));
        // An id held by another session is refused, since one alias can't lead to two sessions;
        // one this session already holds passes.
        if (TRY(holder.step()) && TRY(holder.text(0)) != session) {
          return std::unexpected(std::string("session_alias_conflict"));
        }
      }
      TRY(Statement::execute(database, kMoveNative, {session, new_native}));
      TRY(Statement::execute(database, kNewAlias, {new_native, session}));
      TRY(Statement::execute(database, kRekeyed, {session}));
      return session;
    });
  });
}

// An id without an alias row comes back unchanged, so an answer is no proof that the session
// exists.
Result<std::string> CodeStore::native_id(std::string_view id) const {
  return locked([&](sqlite::Database& database) { return alias_column(database, kAliasNative, id); });
}

Result<std::string> CodeStore::control_id(std::string_view id) const {
  return locked([&](sqlite::Database& database) { return alias_column(database, kAliasSession, id); });
}

}  // namespace store::code
