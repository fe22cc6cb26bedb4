// Command intake: a command is taken in durably, under its principal and the client's command id,
// before anything runs, and a repeated sending gets the stored receipt back.
#include <nlohmann/json.hpp>

#include "base/try.hpp"
#include "store/code/canonical.hpp"
#include "store/code/locked.hpp"
#include "store/code/read_stored.hpp"
#include "store/code/revision.hpp"
#include "store/code/sqlite/statement.hpp"
#include "store/code/sqlite/transaction.hpp"

namespace store::code {
namespace {

using sqlite::Statement;

constexpr std::string_view kStored = "SELECT payload_hash,receipt FROM code_commands WHERE principal=?1 AND id=?2";
constexpr std::string_view kInsertSession =
    "INSERT INTO code_sessions(id,principal,delegation,cwd,name,status,revision,run) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)";
constexpr std::string_view kInsertOwnAlias = "INSERT INTO code_session_aliases VALUES(?1,?1,?1)";
constexpr std::string_view kInsertCommand = "INSERT INTO code_commands VALUES(?1,?2,?3,?4,?5,?6)";
constexpr std::string_view kRaiseRevision = "UPDATE code_sessions SET revision=?2 WHERE id=?1 AND revision=?3";
constexpr std::string_view kReceipt = "SELECT receipt FROM code_commands WHERE principal=?1 AND id=?2";

// The receipt stored under (principal, command id) when its payload hash is `hash`; none when the
// id is new; "command_id_conflict" when it was used with another payload.
Result<std::optional<CommandReceipt>> stored_receipt(sqlite::Database& database, std::string_view principal,
                                                     std::string_view command_id, std::string_view hash) {
  auto query = TRY(Statement::prepare(database, kStored, {principal, command_id}));
  if (!TRY(query.step())) return std::nullopt;
  const std::string stored_hash = TRY(query.text(0));
  const std::string receipt = TRY(query.text(1));
  if (stored_hash != hash) return std::unexpected(std::string("command_id_conflict"));
  return TRY(read_stored<CommandReceipt>(receipt));
}

Result<void> insert_session(sqlite::Database& database, const CodeSession& session) {
  TRY(Statement::execute(database, kInsertSession,
                             {session.id, session.principal, session.delegation, session.cwd, session.name,
                              session.status, session.revision, session.run}));
  return Statement::execute(database, kInsertOwnAlias, {session.id});
}

}  // namespace

Result<std::optional<CommandReceipt>> CodeStore::replay(std::string_view principal, std::string_view command_id,
                                                        const nlohmann::json& payload) const {
  return locked([&](sqlite::Database& database) {
    return stored_receipt(database, principal, command_id, payload_hash(canonical_text(payload)));
  });
}

Result<std::optional<CommandReceipt>> CodeStore::accept(std::string_view principal, const nlohmann::json& payload,
                                                        const CommandReceipt& receipt,
                                                        const std::optional<CodeSession>& created) const {
  return locked([&](sqlite::Database& database) -> Result<std::optional<CommandReceipt>> {
    const std::int64_t revision = TRY(stored_revision(receipt.revision));
    const std::string payload_text = canonical_text(payload);
    const std::string hash = payload_hash(payload_text);
    return sqlite::in_transaction(database, [&]() -> Result<std::optional<CommandReceipt>> {
      // Two first sendings of one command both pass replay; the later one must not fail as a storage
      // outage at the insert but answer like a repeat.
      if (auto earlier = TRY(stored_receipt(database, principal, receipt.command_id, hash))) return earlier;
      if (created) TRY(insert_session(database, *created));
      TRY(Statement::execute(database, kInsertCommand,
                                 {principal, receipt.command_id, hash, payload_text, to_text(receipt), receipt.status}));
      if (!created) {
        const std::int64_t before = revision == 0 ? 0 : revision - 1;
        TRY(Statement::execute(database, kRaiseRevision, {receipt.session_id, revision, before}));
        if (database.changes() != 1) return std::unexpected(std::string("revision_conflict"));
      }
      return std::nullopt;
    });
  });
}

Result<std::optional<CommandReceipt>> CodeStore::receipt(std::string_view principal, std::string_view command_id) const {
  return locked([&](sqlite::Database& database) -> Result<std::optional<CommandReceipt>> {
    auto query = TRY(Statement::prepare(database, kReceipt, {principal, command_id}));
    if (!TRY(query.step())) return std::nullopt;
    const std::string receipt = TRY(query.text(0));
    return TRY(read_stored<CommandReceipt>(receipt));
  });
}

}  // namespace store::code
