/*
 * Checks the device store from outside: tests put JSON where the store keeps its file, open the
 * store at a fixed instant, make calls and compare the results with the listed records and the
 * text on disk. Since the caller passes the time to each call that needs it, timestamps can be
 * compared exactly and ageing is tested by adding seconds instead of waiting. To tell whether a
 * call saved, a test overwrites the file with a sentinel behind the open store, which goes on
 * answering from memory, and looks whether the sentinel survives.
 */
#include "store/devices.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace store {
namespace {

using namespace std::chrono_literals;
using test_support::mode_of;
using test_support::read_text;
using test_support::write_text;

// Prints as 2026-01-02T03:04:05Z. Month, day, hour, minute and second all differ, so swapped
// fields would show in the expected texts.
const Clock::time_point kNow = std::chrono::sys_days(std::chrono::year(2026) / 1 / 2) + 3h + 4min + 5s;
constexpr const char* kSentinel = "untouched";

// GoogleTest builds a new fixture object for each test, so no file carries over from one test to
// the next.
class DeviceFile : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir / "support" / "devices.json"; }
  // A helper that returns a value cannot use ASSERT, so a failed open is recorded by EXPECT and
  // comes back as null. The error is read only in that failure case.
  std::shared_ptr<DeviceStore> open(std::string_view local_key = "local-key") {
    auto store = DeviceStore::open(path(), local_key, kNow);
    EXPECT_TRUE(store) << store.error().message();
    return store ? *store : nullptr;
  }
  // Replaces the file, so that a later write shows in its content.
  void mark_file() { write_text(path(), kSentinel); }
  // Compares the whole text, so any save shows, even one that writes the same records again.
  bool file_untouched() const { return read_text(path()) == kSentinel; }

  test_support::TempDir dir;
};

TEST_F(DeviceFile, AFirstOpenWritesTheLocalRecord) {
  auto store = open("local-key");
  // Comparing the full text pins the member order, the two-space indent and the missing final
  // newline. The key itself is not stored, just its digest.
  EXPECT_EQ(read_text(path()),
            "{\n"
            "  \"devices\": [\n"
            "    {\n"
            "      \"id\": \"local\",\n"
            "      \"name\": \"This Mac\",\n"
            "      \"created\": \"2026-01-02T03:04:05Z\",\n"
            "      \"lastSeen\": \"2026-01-02T03:04:05Z\",\n"
            "      \"hash\": \"" + devices::hash_key("local-key") + "\",\n"
            "      \"revoked\": false,\n"
            "      \"kind\": \"local\",\n"
            "      \"issued\": true\n"
            "    }\n"
            "  ]\n"
            "}");
  // The file is readable and writable by its owner alone, and the folder made for it can be
  // entered by that owner alone.
  EXPECT_EQ(mode_of(path()), 0600);
  EXPECT_EQ(mode_of(path().parent_path()), 0700);
  EXPECT_EQ(store->authenticate("local-key", kNow), (AuthenticatedDevice{"local", "This Mac"}));
}

TEST_F(DeviceFile, WithoutALocalKeyTheListStaysEmpty) {
  // An empty local key means that no local record is made, yet the open still writes a file with
  // an empty list.
  auto store = open("");
  EXPECT_TRUE(store->list().empty());
  EXPECT_EQ(read_text(path()), "{\n  \"devices\": []\n}");
}

TEST_F(DeviceFile, HashesKeysWithSha256) {
  // Known SHA-256 results for empty input and "abc", as 64 lowercase hex digits. Files on disk
  // hold this form, so a change to it would stop existing keys from matching.
  EXPECT_EQ(devices::hash_key(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(devices::hash_key("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(DeviceFile, AnExistingLocalRecordIsKept) {
  // The record's hash belongs to no key used here. Opening with another key neither renames nor
  // rehashes a local record that is already there, so "new-key" is refused below;
  // rotate_local_with() is the call that changes the key.
  write_text(path(), R"({"devices": [{"id": "local", "name": "Old", "created": "c", "lastSeen": "l", "hash": "h"}]})");
  auto store = open("new-key");
  const auto listed = store->list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Old");
  EXPECT_FALSE(store->authenticate("new-key", kNow));
}

TEST_F(DeviceFile, ReadsMissingMembersWithTheirDefaults) {
  // Unknown members ("other", "x") are accepted and dropped when the open rewrites the file.
  // Missing ones become false and "", while "issued" is written just when true and so stays
  // absent.
  write_text(path(), R"({"other": 1, "devices": [{"id": "p", "name": "n", "created": "c", "lastSeen": "l", "hash": "", "x": {}}]})");
  open("");
  EXPECT_EQ(read_text(path()),
            "{\n  \"devices\": [\n    {\n      \"id\": \"p\",\n      \"name\": \"n\",\n      \"created\": \"c\",\n"
            "      \"lastSeen\": \"l\",\n      \"hash\": \"\",\n      \"revoked\": false,\n      \"kind\": \"\"\n    }\n  ]\n}");
}

// A damaged file must not cost every pairing without a trace: it is kept aside before the new file.
TEST_F(DeviceFile, ADamagedFileIsKeptAsideNotOverwritten) {
  // Four sorts of damage: no JSON at all, a record without its hash, a member given twice, and a
  // "devices" that is no array. One bad record makes the whole file count as damaged.
  const std::string cases[] = {
      "not json",
      R"({"devices": [{"id": "p", "name": "n", "created": "c", "lastSeen": "l"}]})",
      R"({"devices": [{"id": "p", "id": "q", "name": "n", "created": "c", "lastSeen": "l", "hash": "h"}]})",
      R"({"devices": {}})",
  };
  for (const auto& damaged : cases) {
    SCOPED_TRACE(damaged);
    // A folder per case, so that the exact list of names below holds and the numbering of the
    // copies starts afresh.
    test_support::TempDir fresh;
    const auto file = fresh / "devices.json";
    write_text(file, damaged);

    auto store = DeviceStore::open(file, "local-key", kNow);

    ASSERT_TRUE(store);
    ASSERT_EQ((*store)->list().size(), 1u);
    EXPECT_EQ((*store)->list()[0].id, "local");
    // The copy's name carries the opening time without dashes and colons: 2026-01-02T03:04:05Z
    // becomes 20260102T030405Z.
    EXPECT_EQ(test_support::names_in(fresh.path()),
              (std::vector<std::string>{"devices.json", "devices.json.damaged-20260102T030405Z"}));
    EXPECT_EQ(read_text(fresh / "devices.json.damaged-20260102T030405Z"), damaged);
    // Opening again with another damaged file keeps both copies.
    write_text(file, damaged + " ");
    // The same kNow leads to the same copy name, which is taken by now, so the second copy gets
    // "-2". The added space makes the two texts differ and shows which copy is which.
    ASSERT_TRUE(DeviceStore::open(file, "local-key", kNow));
    EXPECT_EQ(read_text(fresh / "devices.json.damaged-20260102T030405Z-2"), damaged + " ");
  }
}

TEST_F(DeviceFile, AFileThatCannotBeReadFailsTheOpen) {
  // A folder in the file's place cannot be read as a file. That is an error for the caller, not
  // damage: the store does not move it aside and start anew.
  std::filesystem::create_directories(path());
  auto store = DeviceStore::open(path(), "local-key", kNow);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(), "read devices " + path().string() + ": Is a directory (os error 21)");
}

TEST_F(DeviceFile, IssuesPeerKeysAndRefusesTakenIds) {
  auto store = open();
  // Issued first because its generated ID serves below as one that belongs to a record of another
  // kind.
  auto browser = store->issue_browser("Safari on iPad", kNow);
  ASSERT_TRUE(browser);
  // Without a given key the store generates one, 48 characters long, and hands it back in the
  // result.
  auto first = store->issue_peer("m1", "Studio", std::nullopt, kNow);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->key.size(), 48u);
  EXPECT_EQ(first->device, (DeviceView{"m1", "Studio", "2026-01-02T03:04:05Z", "2026-01-02T03:04:05Z", false, "paired"}));
  EXPECT_TRUE(store->is_issued_peer("m1"));

  struct Case {
    std::string id;
    std::string message;
  };
  // The message depends on who holds the ID: empty and "local" are reserved, a browser's ID is in
  // use, and an active issued peer is already paired.
  const Case cases[] = {
      {"", "machine ID is reserved"},
      {"local", "machine ID is reserved"},
      {browser->device.id, "machine ID is already in use"},
      {"m1", "machine ID is already paired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto issued = store->issue_peer(c.id, "x", std::nullopt, kNow);
    ASSERT_FALSE(issued);
    EXPECT_TRUE(issued.error().is<StoreError::Pairing>());
    EXPECT_EQ(issued.error().message(), c.message);
  }

  // The call yields an error or a bool that tells whether a record was revoked. Comparing with
  // true checks both at once; a plain truth test would also pass for "nothing revoked".
  ASSERT_EQ(store->revoke("m1"), true);
  EXPECT_FALSE(store->is_issued_peer("m1"));
  // Revoking frees the ID for a new pairing, and a key that is passed in is used as it stands.
  auto again = store->issue_peer("m1", "Studio 2", std::string("given-key"), kNow + 1h);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->key, "given-key");
  const auto listed = store->list();
  // Still three records, local, browser and m1: the revoked one is replaced in its place. Both its
  // times start again at 03:04:05 + 1h = 04:04:05, and the first key stops working.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2], (DeviceView{"m1", "Studio 2", "2026-01-02T04:04:05Z", "2026-01-02T04:04:05Z", false, "paired"}));
  EXPECT_EQ(store->authenticate("given-key", kNow + 1h), (AuthenticatedDevice{"m1", "Studio 2"}));
  EXPECT_FALSE(store->authenticate(first->key, kNow + 1h));
}

TEST_F(DeviceFile, ReplacesAPeerRecordThatWasNotIssuedHere) {
  // A paired record without "issued" counts as imported, so its ID is not refused as already
  // paired. The new record takes over its position, ahead of the local record that open() adds.
  write_text(path(), R"({"devices": [{"id": "m1", "name": "Imported", "created": "c", "lastSeen": "l", "hash": "h", "kind": "paired"}]})");
  auto store = open();
  ASSERT_TRUE(store->issue_peer("m1", "Issued", std::nullopt, kNow));
  EXPECT_EQ(store->list()[0].name, "Issued");
  EXPECT_TRUE(store->is_issued_peer("m1"));
}

TEST_F(DeviceFile, AFailedSaveUndoesTheIssue) {
  auto store = open();
  std::filesystem::remove(path());
  write_text(path() / "blocker", "");  // the rename onto a full folder fails

  auto issued = store->issue_peer("m1", "Studio", std::nullopt, kNow);
  ASSERT_FALSE(issued);
  // rfind with position 0 tests for a prefix. What follows is the system's own text, which is left
  // open.
  EXPECT_EQ(issued.error().message().rfind("write devices " + path().string() + ": ", 0), 0u);
  // The one record left is the local one: the new peer was taken out of memory again.
  EXPECT_EQ(store->list().size(), 1u);
  EXPECT_FALSE(store->is_active("m1"));
}

TEST_F(DeviceFile, AuthenticatesOnlyActiveRecordsWithTheirKey) {
  // "gone" has the right digest but is revoked, "off" has no digest, and the last two share one.
  // Opening without a local key adds no further record.
  write_text(path(), R"({"devices": [
    {"id": "gone", "name": "n", "created": "c", "lastSeen": "l", "hash": ")" + devices::hash_key("revoked-key") + R"(", "revoked": true},
    {"id": "off", "name": "n", "created": "c", "lastSeen": "l", "hash": ""},
    {"id": "dup", "name": "second", "created": "c", "lastSeen": "l", "hash": ")" + devices::hash_key("shared") + R"("},
    {"id": "dup2", "name": "third", "created": "c", "lastSeen": "l", "hash": ")" + devices::hash_key("shared") + R"("}
  ]})");
  auto store = open("");
  EXPECT_EQ(store->authenticate("revoked-key", kNow), std::nullopt);
  // An empty stored hash turns a record's key off, and the empty key does not match it either.
  EXPECT_EQ(store->authenticate("", kNow), std::nullopt);
  EXPECT_EQ(store->authenticate("wrong", kNow), std::nullopt);
  // With two records for one key, the first in file order wins.
  EXPECT_EQ(store->authenticate("shared", kNow), (AuthenticatedDevice{"dup", "second"}));
}

TEST_F(DeviceFile, RefreshesLastSeenAtMostOncePerMinute) {
  auto store = open();
  const auto last_seen = [&] { return store->list()[0].last_seen; };
  ASSERT_TRUE(store->authenticate("local-key", kNow + 5s));  // last seen 5 s ago: not stale yet
  EXPECT_EQ(last_seen(), "2026-01-02T03:04:05Z");

  mark_file();
  // The limit is inclusive: 59 s after the stored time nothing is saved, at 60 s the record moves
  // to 03:04:05 + 60 s = 03:05:05 and is written.
  ASSERT_TRUE(store->authenticate("local-key", kNow + 59s));
  EXPECT_TRUE(file_untouched());
  ASSERT_TRUE(store->authenticate("local-key", kNow + 60s));
  EXPECT_EQ(last_seen(), "2026-01-02T03:05:05Z");
  EXPECT_FALSE(file_untouched());

  mark_file();
  // Just 10 s after the refreshed time, so the minute counts from the last refresh and not from
  // the opening.
  ASSERT_TRUE(store->authenticate("local-key", kNow + 70s));
  EXPECT_TRUE(file_untouched());
}

TEST_F(DeviceFile, OverwritesALastSeenThatIsNoTimeOrInTheFuture) {
  // Times no nanosecond instant holds are no time, not wrapped into another one.
  for (const char* stored : {"not a time", "2030-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "1000-01-01T00:00:00Z",
                             "2262-04-11T23:47:16.854775808Z"}) {
    SCOPED_TRACE(stored);
    // A time ahead of now has a negative age and would look fresh for years if it were not
    // replaced. The last case is one nanosecond past what a signed 64-bit count from 1970 can
    // hold.
    write_text(path(), std::string(R"({"devices": [{"id": "local", "name": "n", "created": "c", "lastSeen": ")") + stored +
                           R"(", "hash": ")" + devices::hash_key("k") + R"("}]})");
    auto store = open("k");
    ASSERT_TRUE(store->authenticate("k", kNow));
    EXPECT_EQ(store->list()[0].last_seen, "2026-01-02T03:04:05Z");
    EXPECT_NE(read_text(path()).find("2026-01-02T03:04:05Z"), std::string::npos);
  }
}

TEST_F(DeviceFile, RenamesAndRevokesTheFirstRecordWithTheId) {
  // Duplicate IDs in a file are accepted; calls that take an ID change the first match and leave
  // the second alone.
  write_text(path(), R"({"devices": [
    {"id": "d", "name": "one", "created": "c", "lastSeen": "l", "hash": "h1", "kind": "browser"},
    {"id": "d", "name": "two", "created": "c", "lastSeen": "l", "hash": "h2", "kind": "browser"}
  ]})");
  auto store = open();
  EXPECT_EQ(store->rename("d", "renamed"), true);
  EXPECT_EQ(store->revoke("d"), true);
  auto listed = store->list();
  EXPECT_EQ(listed[0].name, "renamed");
  EXPECT_TRUE(listed[0].revoked);
  EXPECT_EQ(listed[1].name, "two");
  EXPECT_TRUE(store->is_active("d"));  // the second one still is

  mark_file();
  // Giving a record the name it has already succeeds without a save.
  EXPECT_EQ(store->rename("d", "renamed"), true);
  EXPECT_EQ(store->rename("missing", "x"), false);
  EXPECT_EQ(store->revoke("missing"), false);
  // The local record cannot be revoked. The answer is false, the same as for an unknown ID, and
  // nothing is written.
  EXPECT_EQ(store->revoke("local"), false);
  EXPECT_TRUE(file_untouched());
  EXPECT_TRUE(store->is_active("local"));
}

TEST_F(DeviceFile, RevokesAKindAndListsRevokedRecords) {
  auto store = open();
  ASSERT_TRUE(store->issue_browser("a", kNow));
  ASSERT_TRUE(store->issue_browser("b", kNow));
  ASSERT_TRUE(store->revoke_kind("browser"));
  const auto listed = store->list();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_FALSE(listed[0].revoked);
  // Revoked records stay in the list with their flag set; the local one at index 0 is of another
  // kind and is spared.
  EXPECT_TRUE(listed[1].revoked && listed[2].revoked);
  const auto on_disk = nlohmann::json::parse(read_text(path()));
  EXPECT_EQ(on_disk["devices"][2]["revoked"], true);
}

TEST_F(DeviceFile, RotatesTheLocalKey) {
  auto store = open("old-key");
  // Rotation swaps the digest in the existing record, so the old key ends at the moment the new
  // one starts to work.
  ASSERT_TRUE(store->rotate_local_with("new-key", kNow + 1h));
  EXPECT_FALSE(store->authenticate("old-key", kNow + 1h));
  EXPECT_TRUE(store->authenticate("new-key", kNow + 1h));
  EXPECT_EQ(store->list()[0].last_seen, "2026-01-02T04:04:05Z");

  // Opened without a local key, this store has no local record to rotate, and the call fails
  // instead of creating one.
  auto without_local = *DeviceStore::open(dir / "other.json", "", kNow);
  auto rotated = without_local->rotate_local_with("k", kNow);
  ASSERT_FALSE(rotated);
  EXPECT_EQ(rotated.error().message(), "create access key: local device missing");
}

TEST_F(DeviceFile, DisablesOnlyImportedPeerKeys) {
  write_text(path(), R"({"devices": [
    {"id": "imported", "name": "n", "created": "c", "lastSeen": "l", "hash": ")" + devices::hash_key("k1") + R"(", "kind": "paired"},
    {"id": "issued", "name": "n", "created": "c", "lastSeen": "l", "hash": ")" + devices::hash_key("k2") + R"(", "kind": "paired", "issued": true}
  ]})");
  auto store = open("");
  // Disabling blanks the digest and does not revoke: "k1" is refused, yet "imported" stays active.
  // The issued peer keeps its key.
  ASSERT_TRUE(store->disable_imported_peer_keys());
  EXPECT_FALSE(store->authenticate("k1", kNow));
  EXPECT_TRUE(store->authenticate("k2", kNow));
  EXPECT_TRUE(store->is_active("imported"));
  EXPECT_EQ(nlohmann::json::parse(read_text(path()))["devices"][0]["hash"], "");

  mark_file();
  // The digest is blank already, so a second call finds nothing to change and saves nothing.
  ASSERT_TRUE(store->disable_imported_peer_keys());
  EXPECT_TRUE(file_untouched());
}

TEST_F(DeviceFile, ViewsLeaveOutTheDigest) {
  // The expected text keeps id, name, created and so on in this order, whereas a plain
  // nlohmann::json object would sort its members by name.
  EXPECT_EQ(devices::to_json(DeviceView{"i", "n", "c", "l", true, "browser"}).dump(),
            R"({"id":"i","name":"n","created":"c","lastSeen":"l","revoked":true,"kind":"browser"})");
}

TEST(InMemoryDevices, WorkWithoutAnyFile) {
  // An empty path keeps the store in memory. Issuing a browser and refreshing a last-seen time an
  // hour old, which save in a store with a file, succeed here too.
  auto store = DeviceStore::open("", "key", kNow);
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->issue_browser("b", kNow));
  EXPECT_TRUE((*store)->authenticate("key", kNow + 1h));
  EXPECT_EQ((*store)->list().size(), 2u);
}

TEST(LockedDevices, CallersCanChangeTheListThemselves) {
  test_support::TempDir dir;
  auto store = *DeviceStore::open(dir / "devices.json", "", kNow);
  {
    // The inner block ends the life of this lock before authenticate() is called on the same
    // store.
    auto locked = store->lock();
    // Records added by hand need the digest of the key in .hash; authenticate() would not find a
    // record that held "bk" itself.
    locked.records().push_back({.id = "b1", .name = "B", .created = "c", .last_seen = "l", .hash = devices::hash_key("bk"),
                                .revoked = false, .kind = "browser", .issued = true});
    ASSERT_TRUE(locked.save_locked());
  }
  EXPECT_TRUE(store->authenticate("bk", kNow));
  EXPECT_NE(read_text(dir / "devices.json").find("\"b1\""), std::string::npos);
}

}  // namespace
}  // namespace store
