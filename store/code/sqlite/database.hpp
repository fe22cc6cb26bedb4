#pragma once
// One SQLite connection, owned: opened for reading and writing, created when missing, URI names
// allowed, without SQLite's own mutex (the store's lock serialises every use).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/code/result.hpp"

struct sqlite3;

namespace store::code::sqlite {

class Database {
 public:
  static Result<Database> open(const std::filesystem::path& path, std::chrono::milliseconds busy_timeout);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs statements one after another, as SQLite's exec does; those before a failing one keep their effect.
  Result<void> execute(std::string_view statements);

  sqlite3* handle() const { return handle_; }
  std::string error_text() const;  // the message of the last failed call on this connection
  std::int64_t changes() const;    // rows changed by the last finished INSERT, UPDATE or DELETE
  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;

 private:
  explicit Database(sqlite3* handle) : handle_(handle) {}
  sqlite3* handle_ = nullptr;
};

}  // namespace store::code::sqlite
