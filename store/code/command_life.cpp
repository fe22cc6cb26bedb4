// A command after intake: the coding task claims it and finishes it; an interrupt cancels the inputs
// queued before it; the start-up recovery lists what was left open.
#include <vector>

#include <nlohmann/json.hpp>

#include "base/try.hpp"
#include "store/code/canonical.hpp"
#include "store/code/event_log.hpp"
#include "store/code/locked.hpp"
#include "store/code/read_stored.hpp"
#include "store/code/revision.hpp"
#include "store/code/sqlite/statement.hpp"
#include "store/code/sqlite/transaction.hpp"

namespace store::code {
namespace {

using sqlite::Statement;

// The status condition lets a command be claimed once: a second claim finds 'dispatching' instead
// of 'accepted' and changes no row.
constexpr std::string_view kClaim =
    "UPDATE code_commands SET receipt=?3,status='dispatching' WHERE principal=?1 AND id=?2 AND status='accepted'";
constexpr std::string_view kFinish = "UPDATE code_commands SET receipt=?3,status=?4 WHERE principal=?1 AND id=?2";
// json_type gives SQL NULL only when the path is absent, so a payload whose cwd is JSON null still
// counts as having one. The lowest rowid wins when several commands of the session carry a cwd.
constexpr std::string_view kCreation =
    "SELECT principal,payload,receipt FROM code_commands WHERE json_extract(receipt,'$.session_id')=?1 AND "
    "json_type(payload,'$.cwd') IS NOT NULL ORDER BY rowid LIMIT 1";
constexpr std::string_view kOpen =
    "SELECT principal,payload,receipt FROM code_commands WHERE status IN ('accepted','dispatching')";
// Only commands still 'accepted' match, so an input already dispatching is left alone. The bound
// is strict: with revision 7, an input of revision 6 is picked and one of revision 7 is not.
constexpr std::string_view kQueuedInputs =
    "SELECT principal,id,receipt FROM code_commands WHERE json_extract(receipt,'$.session_id')=?1 AND "
    "json_extract(receipt,'$.revision')<?2 AND status='accepted' AND json_extract(payload,'$.action') IN "
    "('prompt','follow_up','resume')";
constexpr std::string_view kCancel = "UPDATE code_commands SET status='failed',receipt=?3 WHERE principal=?1 AND id=?2";
// A payload without an action gives NULL, and NULL NOT IN (...) is not true, so the row would drop
// out of the count. COALESCE makes it count as 'create'.
constexpr std::string_view kPendingBefore =
    "SELECT EXISTS(SELECT 1 FROM code_commands WHERE json_extract(receipt,'$.session_id')=?1 AND "
    "json_extract(receipt,'$.revision')<?2 AND status IN ('accepted','dispatching') AND "
    "COALESCE(json_extract(payload,'$.action'),'create') NOT IN ('interrupt','resolve_interaction','resume'))";

constexpr std::string_view kCancelledError = "cancelled: session interrupted before queued input dispatched";

// Columns principal, payload, receipt of the current row.
Result<StoredCommand> stored_command(const Statement& row) {
  // One column or JSON text that does not read fails the whole call, so a single such row makes
  // recover answer an error instead of a shorter list.
  StoredCommand command;
  command.principal = TRY(row.text(0));
  const std::string payload = TRY(row.text(1));
  const std::string receipt = TRY(row.text(2));
  command.payload = TRY(read_stored<nlohmann::json>(payload));
  command.receipt = TRY(read_stored<CommandReceipt>(receipt));
  return command;
}

}  // namespace

Result<bool> CodeStore::claim(std::string_view principal, const CommandReceipt& receipt) const {
  return locked([&](sqlite::Database& database) -> Result<bool> {
    TRY(Statement::execute(database, kClaim, {principal, receipt.command_id, to_text(receipt)}));
    // The count belongs to the UPDATE just run on this connection, so it is read under the same
    // lock. It is 0 when the command is unknown or no longer 'accepted', and the caller then gets
    // false rather than an error.
    return database.changes() == 1;
  });
}

Result<void> CodeStore::finish(std::string_view principal, CommandReceipt& receipt) const {
  return locked([&](sqlite::Database& database) -> Result<void> {
    // The work is done on a copy, so the caller's receipt keeps its old event cursor when the
    // transaction fails.
    CommandReceipt finished = receipt;
    TRY(sqlite::in_transaction(database, [&]() -> Result<void> {
      // Any status other than "applied" is logged as a failure; the payload still carries the
      // exact status.
      const std::string_view type = finished.status == "applied" ? "command_applied" : "command_failed";
      nlohmann::json payload = nlohmann::json::object();
      payload["command_id"] = finished.command_id;
      payload["result"] = finished.result;
      payload["status"] = finished.status;
      // The event goes in first because its sequence number becomes part of the stored receipt: if
      // the event gets number 42, the receipt is written with event_cursor 42. The shared
      // transaction keeps a receipt from pointing at an event that was not kept.
      finished.event_cursor =
          TRY(append_event(database, finished.session_id, finished.run_id, type, canonical_text(payload)));
      return Statement::execute(database, kFinish, {principal, finished.command_id, to_text(finished), finished.status});
    }));
    receipt = std::move(finished);
    return {};
  });
}

Result<std::optional<StoredCommand>> CodeStore::creation(std::string_view session_id) const {
  return locked([&](sqlite::Database& database) -> Result<std::optional<StoredCommand>> {
    auto query = TRY(Statement::prepare(database, kCreation, {session_id}));
    if (!TRY(query.step())) return std::nullopt;
    return TRY(stored_command(query));
  });
}

Result<std::vector<StoredCommand>> CodeStore::recover() const {
  return locked([&](sqlite::Database& database) -> Result<std::vector<StoredCommand>> {
    auto query = TRY(Statement::prepare(database, kOpen));
    std::vector<StoredCommand> open;
    while (TRY(query.step())) open.push_back(TRY(stored_command(query)));
    return open;
  });
}

Result<void> CodeStore::cancel_inputs(std::string_view session_id, std::uint64_t revision) const {
  return locked([&](sqlite::Database& database) -> Result<void> {
    // A revision beyond the signed 64-bit range is refused here, before a transaction is opened.
    const std::int64_t before = TRY(stored_revision(revision));
    return sqlite::in_transaction(database, [&]() -> Result<void> {
      struct Queued {
        std::string principal, id, receipt;
      };
      // The matches are collected first, and the inner block ends the query before any update
      // runs, because the updates change the very status that the query filters on.
      std::vector<Queued> queued;
      {
        auto query = TRY(Statement::prepare(database, kQueuedInputs, {session_id, before}));
        while (TRY(query.step())) {
          Queued input;
          input.principal = TRY(query.text(0));
          input.id = TRY(query.text(1));
          input.receipt = TRY(query.text(2));
          queued.push_back(std::move(input));
        }
      }
      for (const Queued& input : queued) {
        // The stored receipt is read and rewritten so that its ids, revision and event cursor
        // survive; only status and result change. The status column is set along with it, and no
        // event is logged for the cancelled input.
        CommandReceipt receipt = TRY(read_stored<CommandReceipt>(input.receipt));
        receipt.status = "failed";
        receipt.result = nlohmann::json{{"error", kCancelledError}};
        TRY(Statement::execute(database, kCancel, {input.principal, input.id, to_text(receipt)}));
      }
      return {};
    });
  });
}

Result<bool> CodeStore::pending_before(std::string_view session_id, std::uint64_t revision) const {
  return locked([&](sqlite::Database& database) -> Result<bool> {
    const std::int64_t before = TRY(stored_revision(revision));
    auto query = TRY(Statement::prepare(database, kPendingBefore, {session_id, before}));
    // SELECT EXISTS gives one row holding 0 or 1 even when nothing matches, so a missing row is an
    // error and not a "no".
    TRY(query.require_row());
    return TRY(query.integer(0)) != 0;
  });
}

}  // namespace store::code
