#pragma once
// The store's tables, created when missing at every open, and the one migration of older files.
#include "store/code/result.hpp"

namespace store::code::sqlite {
class Database;
}

namespace store::code {

// Runs the schema batch (no enclosing transaction: statements before a failing one keep their effect),
// which also gives every session without one its alias under its own id; then adds native_revision
// (0 in every existing row) to a code_sessions table that lacks it.
Result<void> apply_schema(sqlite::Database& database);

}  // namespace store::code
