/*
 * Exercises a WindowReferenceStore over a temporary folder that holds one JSON file per window
 * reference. bare_reference supplies a minimal record, which the tests save and read back, or turn
 * into JSON and damage one member at a time. A read can fail for a malformed id, a missing file,
 * unusable content, a file system error or a chat that does not own the record, each with its own
 * message. Pruning goes by file name and modification time, so its test files need no valid
 * content.
 */
#include "store/window_refs.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace store {
namespace {

using core::window::PathConfidence;
using core::window::PathEvidence;
using core::window::PathKind;
using core::window::WindowReference;
using test_support::read_text;
using test_support::write_text;

// The accepted shape is "wr_" followed by 32 lowercase hex digits.
const std::string kId = "wr_0123456789abcdef0123456789abcdef";

// Title, document, code paths and the flags keep their defaults, so tests can see what the writer
// does with empty members.
WindowReference bare_reference() {
  WindowReference reference;
  reference.id = kId;
  reference.session_id = "chat-a";
  reference.source_machine_id = "m1";
  reference.observed_at = "2026-01-02T03:04:05Z";
  reference.window.window_id = 42;
  reference.window.pid = 7;
  reference.window.app_name = "Editor";
  // Whole and fractional values are mixed on purpose: in the file 0 becomes 0.0 and 800 becomes
  // 800.0, so bounds stay floating-point numbers.
  reference.window.bounds = {0, 10.5, 800, 600};
  reference.window.z_index = -3;
  reference.baseline = {kId + "-attached.png", "image/png", "2026-01-02T03:04:05Z"};
  return reference;
}

// Building the store creates nothing on disk. Tests that expect the folder to be absent depend on
// that.
class WindowReferences : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return dir / "window-references"; }
  std::filesystem::path file(const std::string& id) const { return folder() / (id + ".json"); }
  test_support::TempDir dir;
  // Members are initialized in the order they are declared, so dir has to stay above store, whose
  // initializer reads it through folder().
  WindowReferenceStore store{folder()};
};

TEST_F(WindowReferences, WritesABareRecordWithoutItsEmptyMembers) {
  ASSERT_TRUE(store.save(bare_reference()));
  // The comparison is byte for byte, so it pins the member order, the two-space indent and the
  // missing final newline. Members that are empty or false do not appear at all.
  EXPECT_EQ(read_text(file(kId)),
            "{\n"
            "  \"id\": \"" + kId + "\",\n"
            "  \"sessionId\": \"chat-a\",\n"
            "  \"sourceMachineId\": \"m1\",\n"
            "  \"observedAt\": \"2026-01-02T03:04:05Z\",\n"
            "  \"window\": {\n"
            "    \"windowId\": 42,\n"
            "    \"pid\": 7,\n"
            "    \"appName\": \"Editor\",\n"
            "    \"bounds\": {\n"
            "      \"x\": 0.0,\n      \"y\": 10.5,\n      \"width\": 800.0,\n      \"height\": 600.0\n"
            "    },\n"
            "    \"zIndex\": -3\n"
            "  },\n"
            "  \"baseline\": {\n"
            "    \"file\": \"" + kId + "-attached.png\",\n"
            "    \"mimeType\": \"image/png\",\n"
            "    \"capturedAt\": \"2026-01-02T03:04:05Z\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(test_support::mode_of(file(kId)), 0600);
  EXPECT_EQ(test_support::mode_of(folder()), 0700);
  EXPECT_EQ(store.read("chat-a", kId), bare_reference());
}

TEST_F(WindowReferences, KeepsEveryMemberAndUnknownPathTexts) {
  WindowReference full = bare_reference();
  full.window.title = "notes.md";
  full.window.bundle_id = "com.example.editor";
  // Kind and confidence are built from text, and that text has to come back unchanged, even when
  // it is empty as in the code path below.
  full.window.document = PathEvidence{"/Users/a/notes.md", PathKind::from("document"), PathConfidence::from("exact"), "ax"};
  full.window.code_paths = {{"/Users/a/proj", PathKind::from("repository"), PathConfidence::from(""), "title"}};
  full.window.preferred = true;
  full.window.self = true;
  ASSERT_TRUE(store.save(full));
  auto back = store.read("chat-a", kId);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
  EXPECT_EQ(back->window.code_paths[0].kind.text(), "repository");
  EXPECT_NE(read_text(file(kId)).find("\"kind\": \"repository\""), std::string::npos);
}

TEST_F(WindowReferences, RefusesInvalidIdsBeforeTouchingAnyFile) {
  // Each case breaks the shape in one way: uppercase digits, 31 digits, 33 digits, a wrong prefix,
  // and slashes and dots. The last has exactly 32 characters after "wr_", so a length check would
  // let it through and the path would leave the folder.
  const std::string cases[] = {
      "wr_0123456789ABCDEF0123456789ABCDEF",
      "wr_0123456789abcdef0123456789abcde",
      "wr_0123456789abcdef0123456789abcdef0",
      "xx_0123456789abcdef0123456789abcdef",
      "wr_../../../../../../etc/passwd0000",
  };
  for (const auto& id : cases) {
    SCOPED_TRACE(id);
    auto read = store.read("chat-a", id);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is<StoreError::InvalidId>());
    EXPECT_EQ(read.error().message(), "window reference id is invalid");
    WindowReference reference = bare_reference();
    reference.id = id;
    auto saved = store.save(reference);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "window reference id is invalid");
  }
  // A successful save creates the folder, so its absence shows that the refused saves stopped
  // before any disk work.
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(WindowReferences, GivesAReferenceOnlyToItsOwnChat) {
  ASSERT_TRUE(store.save(bare_reference()));
  // A record without a chat can be saved but not read: asking with an empty session is refused
  // although the two strings are equal.
  WindowReference orphan = bare_reference();
  orphan.id = "wr_ffffffffffffffffffffffffffffffff";
  orphan.session_id = "";
  ASSERT_TRUE(store.save(orphan));
  // The copy still carries kId inside, so the id in the file no longer matches the name it is read
  // under.
  write_text(file("wr_eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"), read_text(file(kId)));  // a copy under another name

  struct Case {
    std::string session;
    std::string id;
  };
  // The session must match exactly, including case. A wrong chat and a mismatched id give the same
  // message, so the caller cannot tell them apart.
  const Case cases[] = {
      {"chat-b", kId},
      {"", kId},
      {"CHAT-A", kId},
      {"", orphan.id},
      {"chat-a", "wr_eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session + " " + c.id);
    auto read = store.read(c.session, c.id);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "window reference is not available to this chat");
  }
}

TEST_F(WindowReferences, ReportsMissingAndUnreadableRecords) {
  auto missing = store.read("chat-a", kId);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "window reference was not found");

  // Starting from the store's own text means that a failing case fails because of the one thing
  // changed in it.
  const nlohmann::json good = nlohmann::json::parse(window_refs::file_text(bare_reference()));
  const auto without = [&](const char* member) {
    auto copy = good;
    copy["window"].erase(member);
    return copy.dump();
  };
  auto with_window = [&](const char* member, nlohmann::json value) {
    auto copy = good;
    copy["window"][member] = std::move(value);
    return copy.dump();
  };
  struct Case {
    std::string content;
    bool readable;
  };
  // Numbers are checked by type and range: 5.0 is refused although it is whole, -1 because the id
  // is unsigned, and 4294967296 because it is 2^32 and needs 33 bits. An absent title is fine but
  // a null one is not, whereas a null document counts as absent. Unknown members are ignored, but
  // text after the closing brace is not.
  const Case cases[] = {
      {"{}", false},
      {"", false},
      {good.dump().substr(0, 40), false},
      {without("bounds"), false},
      {without("zIndex"), false},
      {without("appName"), false},
      {with_window("windowId", 5.0), false},
      {with_window("windowId", -1), false},
      {with_window("pid", 4294967296), false},
      {with_window("title", nullptr), false},
      {good.dump() + "{}", false},
      {without("title"), true},
      {with_window("document", nullptr), true},
      {with_window("unknown", {1, 2}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    std::filesystem::create_directories(folder());
    write_text(file(kId), c.content);
    auto read = store.read("chat-a", kId);
    EXPECT_EQ(bool(read), c.readable);
    // The message exists only when the read failed, so a case that wrongly succeeds is reported by
    // the check above and skipped here.
    if (!c.readable && !read) {
      EXPECT_EQ(read.error().message(), "window reference is unreadable");
    }
    EXPECT_EQ(read_text(file(kId)), c.content);  // never repaired
  }
}

TEST_F(WindowReferences, AFolderInPlaceOfTheRecordIsAnIoError) {
  // The path exists, so this is not a missing record, and no content was obtained that could be
  // called unreadable. The system's own error comes through instead.
  std::filesystem::create_directories(file(kId));
  auto read = store.read("chat-a", kId);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "read window reference " + file(kId).string() + ": Is a directory (os error 21)");
}

// Sets access and modification time to the same moment, and changes a symbolic link itself instead
// of its target. A failed ASSERT leaves only this helper, so the calling test carries on.
void set_modified(const std::filesystem::path& path, std::chrono::system_clock::time_point when) {
  const auto since_epoch = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const timespec times[2] = {{seconds.count(), long((since_epoch - seconds).count())},
                             {seconds.count(), long((since_epoch - seconds).count())}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_F(WindowReferences, PrunesJsonAndPngFilesOlderThanFourteenDays) {
  using namespace std::chrono_literals;
  // A fixed noon makes the ages exact: the 14-day limit falls on 15 February 2026 at 12:00.
  const auto now = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 12h;
  struct Case {
    std::string name;
    std::chrono::system_clock::duration age;
    bool kept;
  };
  // The limit is strict: exactly 14 days is kept and one second more is removed. A negative age is
  // a time in the future and is kept. Removal does not depend on the wr_ prefix, but the extension
  // must be in lowercase, and ".json" alone counts as a name without an extension.
  const Case cases[] = {
      {kId + ".json", 14 * 24h, true},
      {"wr_11111111111111111111111111111111.json", 14 * 24h + 1s, false},
      {kId + "-latest.png", 30 * 24h, false},
      {"window-reference-0123456789abcdef.json", 15 * 24h, false},
      {"wr_22222222222222222222222222222222.json", -1h, true},
      {"notes.txt", 30 * 24h, true},
      {".json", 30 * 24h, true},
      {"old.JSON", 30 * 24h, true},
  };
  std::filesystem::create_directories(folder());
  for (const auto& c : cases) {
    write_text(folder() / c.name, "x");
    // Writing a file updates its modification time, so the age has to be set afterwards.
    set_modified(folder() / c.name, now - c.age);
  }

  store.prune(now);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::filesystem::exists(folder() / c.name), c.kept);
  }
}

TEST_F(WindowReferences, PruningAMissingFolderDoesNothing) {
  store.prune(std::chrono::system_clock::now());
  // Pruning must not create the folder it finds missing.
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

}  // namespace
}  // namespace store
