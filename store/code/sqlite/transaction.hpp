#pragma once
// A store transaction: "BEGIN DEFERRED", the body, then "COMMIT"; when the body or the commit fails,
// a transaction still open is rolled back (an error of the rollback itself is ignored) and the first
// failure is answered, so a failing operation leaves the database as it was. Inside a transaction
// already open (a batch of operations, `CodeStore::batch`) the body runs in a savepoint instead, so
// the operation still stands or falls on its own while the batch commits once.
#include <utility>

#include "store/code/sqlite/database.hpp"

namespace store::code::sqlite {

template <class Body>
auto in_transaction(Database& database, Body&& body) -> decltype(body()) {
  const bool nested = database.in_transaction();
  if (auto begun = database.execute(nested ? "SAVEPOINT operation" : "BEGIN DEFERRED"); !begun) {
    return std::unexpected(std::move(begun).error());
  }
  auto result = std::forward<Body>(body)();
  if (result) {
    auto committed = database.execute(nested ? "RELEASE operation" : "COMMIT");
    if (committed) return result;
    result = std::unexpected(std::move(committed).error());
  }
  if (nested) {
    (void)database.execute("ROLLBACK TO operation; RELEASE operation");
  } else if (database.in_transaction()) {
    (void)database.execute("ROLLBACK");
  }
  return result;
}

}  // namespace store::code::sqlite
