// Principals: enrolment with a token, lookup by token or id, and revocation. Rows are never deleted; a
// revoked principal keeps its row with no rights and a token hash that no client's token matches.
#include <nlohmann/json.hpp>

#include "base/crypto/random_uuid.hpp"
#include "base/os_error.hpp"
#include "base/text/uuid.hpp"
#include "base/try.hpp"
#include "store/code/canonical.hpp"
#include "store/code/locked.hpp"
#include "store/code/read_stored.hpp"
#include "store/code/sqlite/statement.hpp"

namespace store::code {
namespace {

using sqlite::Statement;

constexpr std::string_view kIssue =
    "INSERT INTO code_principals VALUES(?1,?2,?3) ON CONFLICT(id) DO UPDATE SET "
    "record=excluded.record,token_hash=excluded.token_hash";
constexpr std::string_view kByToken = "SELECT record FROM code_principals WHERE token_hash=?1";
constexpr std::string_view kById = "SELECT record FROM code_principals WHERE id=?1";
constexpr std::string_view kRevoke = "UPDATE code_principals SET record=?2,token_hash=?3 WHERE id=?1";

// The stored record of the first row the query gives, or none.
Result<std::optional<Principal>> first_principal(sqlite::Database& database, std::string_view sql, std::string_view key) {
  auto query = TRY(Statement::prepare(database, sql, {key}));
  if (!TRY(query.step())) return std::nullopt;
  const std::string record = TRY(query.text(0));
  return TRY(read_stored<Principal>(record));
}

}  // namespace

Result<void> CodeStore::issue(const Principal& principal, std::string_view token) const {
  return locked([&](sqlite::Database& database) -> Result<void> {
    return Statement::execute(database, kIssue, {principal.id, to_text(principal), token_hash(token)});
  });
}

std::optional<Principal> CodeStore::authenticate(std::string_view token) const {
  auto found = locked([&](sqlite::Database& database) { return first_principal(database, kByToken, token_hash(token)); });
  if (!found) return std::nullopt;
  return *found;
}

Result<std::optional<Principal>> CodeStore::principal(std::string_view id) const {
  return locked([&](sqlite::Database& database) { return first_principal(database, kById, id); });
}

Result<void> CodeStore::revoke(std::string_view id) const {
  return locked([&](sqlite::Database& database) -> Result<void> {
    auto found = TRY(first_principal(database, kById, id));
    if (!found) return {};
    Principal stripped = std::move(*found);
    stripped.actions.clear();
    stripped.allowed_roots.clear();
    stripped.all_sessions = false;
    // A token nobody is given: its hash replaces the old one, and the token itself is dropped here.
    const auto replacement = base::crypto::random_uuid_v4();
    if (!replacement) return std::unexpected("could not read random bytes: " + base::os_error_text(replacement.error()));
    const std::string retired = token_hash(base::text::write_uuid(*replacement));
    return Statement::execute(database, kRevoke, {id, to_text(stripped), retired});
  });
}

}  // namespace store::code
