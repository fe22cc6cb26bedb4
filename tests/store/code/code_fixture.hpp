#pragma once
// A coding control store in a temp folder, with a second, raw connection to the same file for what the
// store itself never shows: the rows as stored, damaged texts, older schemas.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/code/store.hpp"
#include "tests/support/base/temp_dir.hpp"

struct sqlite3;

namespace code_test {

// Statements run straight on the file; every value is read back as text ("NULL" for null).
class RawDatabase {
 public:
  explicit RawDatabase(const std::filesystem::path& path);
  ~RawDatabase();
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;

  void execute(const std::string& sql);
  std::vector<std::vector<std::string>> rows(const std::string& sql);
  std::string value(const std::string& sql);  // the first column of the only row

 private:
  ::sqlite3* handle_ = nullptr;
};

class CodeStoreTest : public ::testing::Test {
 protected:
  CodeStoreTest() : path_(dir_ / "support" / std::string(store::code::kDatabaseFileName)) {}

  store::code::CodeStore& store() {
    if (!store_) store_.emplace(store::code::CodeStore::open(path_));
    return *store_;
  }
  void reopen() {
    store_.reset();
    store();
  }
  RawDatabase raw() { return RawDatabase(path_); }
  const std::filesystem::path& path() const { return path_; }

  // A principal "p" that owns the session "s" at revision 0.
  void make_session(const std::string& id = "s", const std::string& principal = "p", std::int64_t revision = 0);

  test_support::TempDir dir_;
  std::filesystem::path path_;
  std::optional<store::code::CodeStore> store_;
};

store::code::Principal principal_named(const std::string& id);

store::code::CommandReceipt receipt_for(const std::string& command_id, const std::string& session, std::uint64_t revision,
                                        const std::string& run = "r");

// The text of a failed result, or "ok".
template <class R>
std::string failure_text(const R& result) {
  return result ? std::string("ok") : result.error();
}

}  // namespace code_test
