/*
 * Wraps a single SQLite connection so that it is closed exactly once, and turns SQLite's result
 * codes into error texts. Opening also sets the busy time-out, and a move empties the source,
 * whose destructor then has nothing to close.
 */
#include "store/code/sqlite/database.hpp"

#include <utility>

#include <sqlite3.h>

namespace store::code::sqlite {

Result<Database> Database::open(const std::filesystem::path& path, std::chrono::milliseconds busy_timeout) {
  sqlite3* handle = nullptr;
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int code = sqlite3_open_v2(path.c_str(), &handle, kFlags, nullptr);
  Database database(handle);  // SQLite may hand out a connection even when opening fails; it is closed here
  // Without a connection there is no message to ask for, so the text comes from the code alone.
  if (code != SQLITE_OK) return std::unexpected(handle != nullptr ? database.error_text() : sqlite3_errstr(code));
  if (sqlite3_busy_timeout(handle, static_cast<int>(busy_timeout.count())) != SQLITE_OK) {
    return std::unexpected(database.error_text());
  }
  return database;
}

Database::Database(Database&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    // Closing a null handle does nothing, so a moved-from target needs no check.
    sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Database::~Database() { sqlite3_close_v2(handle_); }

Result<void> Database::execute(std::string_view statements) {
  // sqlite3_exec needs a terminating zero, which a string_view doesn't promise.
  const std::string text(statements);
  char* message = nullptr;
  if (sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
  // Copied before the next line frees SQLite's own buffer.
  std::string error = message != nullptr ? message : error_text();
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

std::string Database::error_text() const { return sqlite3_errmsg(handle_); }

std::int64_t Database::changes() const { return sqlite3_changes64(handle_); }

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(handle_); }

// Autocommit is off while a transaction is open. SQLite can end one itself after some errors,
// which is why the rollback path asks again.
bool Database::in_transaction() const { return sqlite3_get_autocommit(handle_) == 0; }

}  // namespace store::code::sqlite
