/*
 * Drives the chat state store through a real file in a temporary folder and checks both its
 * answers and the exact text on disk. Some tests start with nothing there, others plant a file or
 * a folder at the path before `open`, since what was found then decides whether later changes are
 * accepted. A second `open` on the same path reads the file afresh and so shows what was really
 * written. Refused changes are followed up in the file or in the remembered state, which must be
 * as it was.
 */
#include "store/chat_state.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace store {
namespace {

using core::project::ChatPreference;
using test_support::mode_of;
using test_support::read_text;
using test_support::write_text;

class ChatStateFile : public ::testing::Test {
 protected:
  // The fixture does not create this folder, so a test can see whether the store makes it, and
  // with which mode.
  std::filesystem::path support() const { return dir / "support"; }
  std::filesystem::path path() const { return support() / "chat-state.json"; }
  std::shared_ptr<ChatStateStore> open() const { return ChatStateStore::open(path()); }

  test_support::TempDir dir;
};

TEST_F(ChatStateFile, StartsEmptyAndCreatesTheFileOnTheFirstChange) {
  auto store = open();
  // An id that was never stored reads as the default preference, not as an error.
  EXPECT_EQ(store->get("a"), ChatPreference{});
  // Opening and reading leave no trace on disk, not even the folder.
  EXPECT_FALSE(std::filesystem::exists(support()));

  // A flag passed as nullopt is left as it is; the answer is the whole preference after the
  // change.
  ASSERT_EQ(store->update("a", "/p", true, std::nullopt), (ChatPreference{.pinned = true, .archived = false}));

  // Only what is set is written: the false `archived` flag and the untouched projects and sidebar
  // are left out.
  EXPECT_EQ(read_text(path()), "{\n  \"chats\": {\n    \"a\": {\n      \"pinned\": true\n    }\n  }\n}");
  EXPECT_EQ(mode_of(path()), 0600);
  EXPECT_EQ(mode_of(support()), 0700);
}

TEST_F(ChatStateFile, WritesEveryMemberInItsForm) {
  auto store = open();
  // "b" is stored before "a", yet the file lists "a" first: entries are written in key order, not
  // in order of change.
  ASSERT_TRUE(store->update("b", "", std::nullopt, true));
  ASSERT_TRUE(store->update("a", "", true, std::nullopt));
  // The path is normalised before it becomes a key: the spaces around it and the slash at its end
  // go, leaving "/Users/a/proj".
  ASSERT_TRUE(store->set_project_hidden(" /Users/a/proj/ ", true));
  ASSERT_TRUE(store->set_sidebar({.layout = nlohmann::json{{"width", 240}}, .unread = {{"x", 3}}}));

  EXPECT_EQ(read_text(path()),
            "{\n"
            "  \"chats\": {\n"
            "    \"a\": {\n      \"pinned\": true\n    },\n"
            "    \"b\": {\n      \"archived\": true\n    }\n"
            "  },\n"
            "  \"projects\": {\n"
            "    \"/Users/a/proj\": {\n      \"hidden\": true\n    }\n"
            "  },\n"
            "  \"sidebar\": {\n"
            "    \"layout\": {\n      \"width\": 240\n    },\n"
            "    \"unread\": {\n      \"x\": 3\n    }\n"
            "  }\n"
            "}");
  auto reopened = open();
  EXPECT_EQ(reopened->get("b"), (ChatPreference{.pinned = false, .archived = true}));
  EXPECT_TRUE(reopened->project_hidden("/Users/a/proj"));
  EXPECT_EQ(reopened->sidebar(), store->sidebar());
}

// An entry that was in the file survives a rewrite even when it says nothing: {"pinned": false}
// comes back as {}. A null section reads like a missing one and is not written again.
TEST_F(ChatStateFile, KeepsEntriesReadWithBothFlagsFalse) {
  write_text(path(), R"({"chats": {"a": {"pinned": false}}, "projects": null})");
  auto store = open();
  ASSERT_TRUE(store->update("z", "", true, std::nullopt));
  EXPECT_EQ(read_text(path()),
            "{\n  \"chats\": {\n    \"a\": {},\n    \"z\": {\n      \"pinned\": true\n    }\n  }\n}");
}

TEST_F(ChatStateFile, AnEmptyObjectLoadsAsNothing) {
  write_text(path(), "{}");
  auto store = open();
  // With neither flag given the update still succeeds and writes the file, but "a" gets no entry.
  // The "chats" member is written even when empty.
  ASSERT_TRUE(store->update("a", "", std::nullopt, std::nullopt));
  EXPECT_EQ(read_text(path()), "{\n  \"chats\": {}\n}");
}

TEST_F(ChatStateFile, AnUnreadableFileIsNeverOverwritten) {
  // The first is not JSON at all; the second is, but has a number where a flag belongs. Both must
  // count as unreadable.
  const std::string cases[] = {"{not json", R"({"chats": {"a": {"pinned": 1}}})"};
  for (const auto& content : cases) {
    SCOPED_TRACE(content);
    write_text(path(), content);
    auto store = open();
    // Reads fall back to defaults, so only changes meet the failure.
    EXPECT_EQ(store->get("a"), ChatPreference{});

    auto updated = store->update("a", "", true, std::nullopt);
    ASSERT_FALSE(updated);
    EXPECT_TRUE(updated.error().is<StoreError::ChatStateUnreadable>());
    // The reader's own text, with the place of the problem.
    EXPECT_EQ(updated.error().message().substr(0, 24), "read chat organization: ");
    EXPECT_NE(updated.error().message().find(" at line 1 column "), std::string::npos) << updated.error().message();
    auto hidden = store->set_project_hidden("/p", true);
    ASSERT_FALSE(hidden);
    // Each kind of change reports the same reading failure, so the text does not depend on which
    // one was tried.
    EXPECT_EQ(hidden.error().message(), updated.error().message());
    EXPECT_FALSE(store->set_sidebar({}));
    EXPECT_EQ(read_text(path()), content);
  }
}

TEST_F(ChatStateFile, AFolderInPlaceOfTheFileIsUnreadableToo) {
  // Creates a folder named like the file itself, so the read fails with the system's own error.
  std::filesystem::create_directories(path());
  auto store = open();
  auto updated = store->update("a", "", true, std::nullopt);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message(), "read chat organization: Is a directory (os error 21)");
}

TEST_F(ChatStateFile, ValidationFailuresChangeAndWriteNothing) {
  auto store = open();
  auto updated = store->update("", "/p", true, std::nullopt);
  ASSERT_FALSE(updated);
  EXPECT_TRUE(updated.error().is<StoreError::State>());
  EXPECT_EQ(updated.error().message(), "session id is required");
  // Spaces alone are trimmed to nothing and count as a missing path.
  auto hidden = store->set_project_hidden("   ", true);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message(), "project path is required");
  EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(ChatStateFile, AFailedWriteKeepsThePreviousState) {
  auto store = open();
  ASSERT_TRUE(store->update("a", "", true, std::nullopt));
  const std::string before = read_text(path());
  // A non-empty folder where the temporary file is renamed to makes the write fail.
  std::filesystem::remove(path());
  write_text(path() / "blocker", "");

  auto updated = store->update("a", "", std::nullopt, true);
  ASSERT_FALSE(updated);
  // `rfind` with position 0 is a test for the beginning only; the rest is the system's text.
  EXPECT_EQ(updated.error().message().rfind("write chat state " + path().string() + ": ", 0), 0u);
  // The refused `archived` flag must not show up in memory either, or reads would disagree with
  // what was last stored.
  EXPECT_EQ(store->get("a"), (ChatPreference{.pinned = true, .archived = false}));
}

TEST_F(ChatStateFile, ConcurrentChangesAllReachTheFile) {
  auto store = open();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] { ASSERT_TRUE(store->update("chat-" + std::to_string(i), "", true, std::nullopt)); });
  }
  for (auto& thread : threads) thread.join();
  // Checked through a fresh store: a change overwritten by another thread's write would be missing
  // from the file even if the first store still remembered it.
  auto reopened = open();
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(reopened->get("chat-" + std::to_string(i)).pinned) << i;
}

}  // namespace
}  // namespace store
