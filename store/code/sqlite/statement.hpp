#pragma once
// One prepared statement with its parameters bound, finalised when dropped. Texts are bound as text
// (an empty text too, never NULL), integers as integers; nothing from a caller is ever spliced into
// the SQL itself.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "store/code/result.hpp"

struct sqlite3_stmt;

namespace store::code::sqlite {

class Database;

using Param = std::variant<std::string_view, std::int64_t>;

class Statement {
 public:
  // Parameters are bound to ?1, ?2, ... in order and copied, so they need not outlive the call.
  static Result<Statement> prepare(Database& database, std::string_view sql, std::initializer_list<Param> params = {});
  // Prepares, binds and runs a statement that changes rows.
  static Result<void> execute(Database& database, std::string_view sql, std::initializer_list<Param> params = {});

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // True when a row is ready to be read, false when the statement has finished.
  Result<bool> step();
  // Steps to the end, passing over any rows.
  Result<void> run();
  // Steps once and requires a row: a query that must give one and gives none is an error.
  Result<void> require_row();

  // Columns of the current row; a column of another type, or one the row lacks, is an error.
  Result<std::string> text(int column) const;
  Result<std::int64_t> integer(int column) const;

 private:
  Statement(Database& database, sqlite3_stmt* statement) : database_(&database), statement_(statement) {}
  Result<void> column_of_type(int column, int type, std::string_view expected) const;

  Database* database_;
  sqlite3_stmt* statement_;
};

}  // namespace store::code::sqlite
