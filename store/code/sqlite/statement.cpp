/*
 * Compiles SQL, binds its parameters and reads typed values from the rows. A caller prepares a
 * statement, steps it, and reads columns while a row is current; execute does the first two in one
 * go for statements whose rows don't matter. Failures in SQLite carry the connection's last
 * message, so that text is taken at once, before another call can replace it.
 */
#include "store/code/sqlite/statement.hpp"

#include <utility>

#include <sqlite3.h>

#include "base/try.hpp"
#include "store/code/sqlite/database.hpp"

namespace store::code::sqlite {
namespace {

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "an integer";
    case SQLITE_FLOAT:
      return "a real number";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "a blob";
    default:
      return "NULL";
  }
}

}  // namespace

Result<Statement> Statement::prepare(Database& database, std::string_view sql, std::initializer_list<Param> params) {
  sqlite3_stmt* raw = nullptr;
  // The length is passed because the view need not end in a zero. With no tail pointer, text after
  // the first statement is ignored.
  if (sqlite3_prepare_v2(database.handle(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(database.error_text());
  }
  // Takes ownership before binding, so a failed bind still finalises the statement on return.
  Statement statement(database, raw);
  // SQLite numbers parameters from 1, not 0.
  int index = 1;
  for (const Param& param : params) {
    const int code = std::visit(
        [&](const auto& value) {
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string_view>) {
            // A non-null pointer even for an empty text, so that it binds as '' rather than NULL.
            return sqlite3_bind_text64(raw, index, value.empty() ? "" : value.data(), value.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
          } else {
            return sqlite3_bind_int64(raw, index, value);
          }
        },
        param);
    if (code != SQLITE_OK) return std::unexpected(database.error_text());
    ++index;
  }
  return statement;
}

Result<void> Statement::execute(Database& database, std::string_view sql, std::initializer_list<Param> params) {
  auto statement = TRY(prepare(database, sql, params));
  return statement.run();
}

// The source is left with null, which its destructor may finalise harmlessly. The Database is held
// by address, so it must stay in place while the statement is used.
Statement::Statement(Statement&& other) noexcept
    : database_(other.database_), statement_(std::exchange(other.statement_, nullptr)) {}

Statement::~Statement() { sqlite3_finalize(statement_); }

Result<bool> Statement::step() {
  switch (sqlite3_step(statement_)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      return std::unexpected(database_->error_text());
  }
}

Result<void> Statement::run() {
  // TRY leaves the loop on an error, and false ends it when the statement is done.
  while (TRY(step())) {
  }
  return {};
}

Result<void> Statement::require_row() {
  if (!TRY(step())) return std::unexpected(std::string("Query returned no rows"));
  return {};
}

// SQLite can store a value of any type in an ordinary column and would convert it silently on
// reading; this check reports it instead. Text in column 6 of a session row gives "column 6
// (revision) holds text, expected an integer".
Result<void> Statement::column_of_type(int column, int type, std::string_view expected) const {
  // Checked first because SQLite leaves the type of a column out of range undefined.
  if (column < 0 || column >= sqlite3_column_count(statement_)) {
    return std::unexpected("the query has no column " + std::to_string(column));
  }
  const int found = sqlite3_column_type(statement_, column);
  if (found == type) return {};
  return std::unexpected("column " + std::to_string(column) + " (" + sqlite3_column_name(statement_, column) +
                         ") holds " + std::string(type_name(found)) + ", expected " + std::string(expected));
}

Result<std::string> Statement::text(int column) const {
  TRY(column_of_type(column, SQLITE_TEXT, "text"));
  // The pointer is valid just until the next step or finalise, hence the copy. Its length comes
  // from SQLite, so zero bytes inside the text are kept.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

Result<std::int64_t> Statement::integer(int column) const {
  TRY(column_of_type(column, SQLITE_INTEGER, "an integer"));
  return sqlite3_column_int64(statement_, column);
}

}  // namespace store::code::sqlite
