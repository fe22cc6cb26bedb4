/*
 * Implements the raw connection and the ready-made records the store tests build on. Problems on
 * the raw connection are recorded as test failures and not thrown, so a test goes on and its later
 * checks see empty results.
 */
#include "tests/store/code/code_fixture.hpp"

#include <sqlite3.h>

namespace code_test {

// SQLite normally gives a handle even when opening fails; the message is read from it, and the
// destructor must close it either way.
RawDatabase::RawDatabase(const std::filesystem::path& path) {
  if (sqlite3_open(path.c_str(), &handle_) != SQLITE_OK) ADD_FAILURE() << "raw open: " << sqlite3_errmsg(handle_);
  // Waits up to five seconds for a lock held by another connection before giving up as busy.
  sqlite3_busy_timeout(handle_, 5000);
}

RawDatabase::~RawDatabase() { sqlite3_close(handle_); }

void RawDatabase::execute(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "?");
  }
  sqlite3_free(message);
}

std::vector<std::vector<std::string>> RawDatabase::rows(const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  // Captures nothing, so it converts to the C callback; the table travels through the untyped
  // pointer. Returning anything but 0 would stop the query.
  auto collect = [](void* out, int count, char** values, char**) {
    auto& table = *static_cast<std::vector<std::vector<std::string>>*>(out);
    auto& row = table.emplace_back();
    // A null can't be told from the text "NULL" afterwards.
    for (int i = 0; i < count; ++i) row.emplace_back(values[i] != nullptr ? values[i] : "NULL");
    return 0;
  };
  char* message = nullptr;
  if (sqlite3_exec(handle_, sql.c_str(), collect, &rows, &message) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "?");
  }
  sqlite3_free(message);
  return rows;
}

std::string RawDatabase::value(const std::string& sql) {
  const auto found = rows(sql);
  if (found.size() != 1 || found[0].empty()) {
    ADD_FAILURE() << sql << ": " << found.size() << " rows";
    return {};
  }
  return found[0][0];
}

void CodeStoreTest::make_session(const std::string& id, const std::string& principal, std::int64_t revision) {
  // Issued only once, so several sessions can share a principal; it must be there before the
  // session that refers to it.
  if (!store().principal(principal).value_or(std::nullopt)) {
    ASSERT_TRUE(store().issue(principal_named(principal), "token-of-" + principal));
  }
  store::code::CodeSession session{id, principal, "d", "/w", "chat", "idle", revision, ""};
  ASSERT_TRUE(store().adopt(session));
}

store::code::Principal principal_named(const std::string& id) {
  return {id, "label of " + id, {"prompt", "events"}, {"/w"}, false};
}

// A receipt as it stands at intake: accepted, without a result, its event cursor 0 until the
// command is finished.
store::code::CommandReceipt receipt_for(const std::string& command_id, const std::string& session, std::uint64_t revision,
                                        const std::string& run) {
  return {command_id, session, "d", run, "accepted", nullptr, 0, revision};
}

}  // namespace code_test
