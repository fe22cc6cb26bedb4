/*
 * Builds group stores for tests from fixed IDs and predictable keys, so that expected values can
 * be computed instead of looked up. A test may put peer keys into the secret store and write a
 * group file before it opens the store; both outlive that store, so a second open on the same
 * fixture finds what the first one left.
 */
#pragma once
// What the machine group tests share: machines, group.json texts and a store over a temp folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/group.hpp"
#include "tests/support/store/memory_secret_store.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace store::group_test {

using namespace std::chrono_literals;
using core::group::JoinResponse;
using core::group::MachineConnection;
using test_support::MemorySecretStore;
using test_support::read_text;
using test_support::write_text;
using Operation = MemorySecretStore::Operation;

inline const std::string kSelf = "0123456789abcdef0123456789abcdef";
inline const std::string kPeerA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
inline const std::string kPeerB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
inline const std::string kPeerC = "cccccccccccccccccccccccccccccccc";
// Parentheses matter: they give 48 times "m", while braces would make a string of two characters.
inline const std::string kMasterKey(48, 'm');
inline const GroupStore::Clock::time_point kNow = std::chrono::sys_days(std::chrono::year(2026) / 12 / 20) + 5h + 16min + 7s;

// Derived from the ID, so a key that ends up with the wrong machine shows at once.
inline std::string key_of(const std::string& id) { return "key-for-" + id; }

inline MachineConnection machine(const std::string& id, const std::string& name, const std::string& host = "100.64.0.2") {
  return {.id = id, .name = name, .url = "http://" + host + ":43121", .token = key_of(id), .local = false};
}

// The values go in unescaped, so they must not contain quotes or backslashes. With the default
// empty token, a test supplies the key through the secret store.
inline std::string peer_json(const std::string& id, const std::string& name, const std::string& token = "") {
  return R"({"id": ")" + id + R"(", "name": ")" + name + R"(", "url": "http://100.64.0.2:43121", "token": ")" + token + R"("})";
}

class GroupFile : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir / "support" / "group.json"; }
  std::shared_ptr<GroupStore> open(std::string url = "http://127.0.0.1:43121") {
    return GroupStore::open_inner(path(),
                                  {.id = kSelf, .name = "Mac Studio", .url = std::move(url), .token = kMasterKey, .local = true},
                                  "http://127.0.0.1:43121", secrets);
  }
  // The file has to be in place first, because the store is built from it when it opens.
  std::shared_ptr<GroupStore> open_with(const std::string& file) {
    write_text(path(), file);
    return open();
  }
  // Replaces group.json, so that a later write shows in its content.
  void mark_file() { write_text(path(), "untouched"); }
  bool file_untouched() const { return read_text(path()) == "untouched"; }
  // Throws on text that is not JSON, which includes the sentinel of mark_file() as long as no save
  // has replaced it.
  nlohmann::json file() const { return nlohmann::json::parse(read_text(path())); }

  test_support::TempDir dir;
  // Shared with the opened stores, so a test can fill it beforehand and look into it afterwards.
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
};

}  // namespace store::group_test
