/*
 * Checks how chat and project preferences are keyed, changed, read and written. Project paths are
 * trimmed and cleaned as plain text into the key that holds a project's hidden flag, so different
 * spellings share one entry. The state tests drive set_project_hidden and update and compare each
 * result with the maps left behind. The remaining tests read the same records from JSON, which
 * keeps stored combinations as found, and compare the declaration-order output with the sorted
 * one.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/project.hpp"

namespace {

using core::project::ChatPreference;
using core::project::ChatState;
using core::project::ProjectPreference;
using core::project::SidebarState;
using core::project::StateError;
using nlohmann::json;

// A dot-dot cancels the part before it, is dropped at the root and stays at the start of a
// relative path. In a/../../b the first one removes a and the second has nothing left to remove,
// which gives ../b.
TEST(ProjectPaths, CleanIsLexical) {
  struct Case {
    const char* path;
    const char* cleaned;
  };
  const std::vector<Case> cases = {
      {"", "."},
      {"/Users/a//proj/./x/..", "/Users/a/proj"},
      {"/../a", "/a"},
      {"a/../../b", "../b"},
      {"../../x", "../../x"},
      {"a/..", "."},
      {"./", "."},
      {"//", "/"},
      {"/", "/"},
      {"/a/b/", "/a/b"},
      {"~/a\\b", "~/a\\b"},  // no home expansion, no backslash separator
      {"A/B", "A/B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(core::project::clean(c.path), c.cleaned);
  }
}

TEST(ProjectPaths, StateKeyTrimsUnicodeWhiteSpaceThenCleans) {
  struct Case {
    const char* path;
    const char* key;
  };
  // Blank input gives an empty key, although clean alone would turn it into a dot. Trimming has to
  // come first: in the fourth row the trailing line separator would otherwise keep the last part
  // from being a lone dot.
  const std::vector<Case> cases = {
      {"   ", ""},
      {"", ""},
      {" /Users/a/proj/ ", "/Users/a/proj"},
      {"\u3000\u00a0proj/.\u2028", "proj"},
      {"\tx//y\n", "x/y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(core::project::project_state_key(c.path), c.key);
  }
}

// The part before the last slash is cleaned as well, so a bare name gives a dot and /a gives the
// root. With a trailing slash, a/b/ yields a/b and not a.
TEST(ProjectPaths, DirKeepsThePartUpToTheLastSlash) {
  struct Case {
    const char* path;
    const char* dir;
  };
  const std::vector<Case> cases = {
      {"notes.md", "."},
      {"/a/b/c.md", "/a/b"},
      {"/a", "/"},
      {"a/b/", "a/b"},
      {" a/b", " a"},  // not trimmed
      {"", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(core::project::dir(c.path), c.dir);
  }
}

TEST(ChatStateProjects, HidingUsesTheCleanedKeyAndShowingRemovesTheEntry) {
  ChatState state;
  EXPECT_EQ(state.set_project_hidden(" /Users/a/proj/ ", true), true);
  EXPECT_EQ(state.projects, (std::map<std::string, ProjectPreference>{{"/Users/a/proj", {true}}}));
  EXPECT_TRUE(state.project_hidden("/Users/a/proj"));
  // Lookups clean their argument too, so this spelling reaches the entry stored as /Users/a/proj.
  EXPECT_TRUE(state.project_hidden("/Users/a/./proj//"));
  EXPECT_FALSE(state.project_hidden("/Users/a"));
  EXPECT_FALSE(state.project_hidden("  "));

  // Showing a project erases its entry instead of storing false.
  EXPECT_EQ(state.set_project_hidden("/Users/a/proj", false), false);
  EXPECT_TRUE(state.projects.empty());
  EXPECT_FALSE(state.project_hidden("/Users/a/proj"));
}

TEST(ChatStateProjects, AProjectReadWithHiddenFalseIsNotHidden) {
  ChatState state;
  // Stored data can still hold an entry with a false flag, so the lookup has to check the flag and
  // not just the key's presence.
  state.projects["/p"] = {false};
  EXPECT_FALSE(state.project_hidden("/p"));
}

TEST(ChatStateProjects, BlankPathIsRefusedAndChangesNothing) {
  ChatState state;
  state.projects["/p"] = {true};
  const ChatState before = state;
  const auto result = state.set_project_hidden(" \t", true);
  ASSERT_FALSE(result);
  EXPECT_EQ(core::project::message(result.error()), "project path is required");
  EXPECT_EQ(state, before);
}

// GoogleTest builds a new fixture for each test, so changes to state do not leak between tests.
// Loops inside one test share it and therefore work on copies.
class ChatStateUpdate : public ::testing::Test {
 protected:
  ChatState state;
  void SetUp() override {
    state.chats["pinned"] = {.pinned = true};
    state.chats["archived"] = {.archived = true};
    state.projects["/work/proj"] = {true};
  }
};

TEST_F(ChatStateUpdate, PinAndArchiveExcludeEachOther) {
  struct Case {
    const char* name;
    const char* session;
    std::optional<bool> pinned;
    std::optional<bool> archived;
    ChatPreference result;
  };
  // An absent optional leaves its flag alone, while false clears it. Setting one flag clears the
  // other, with archiving winning when both are set, but clearing one never sets the other:
  // unpinning the pinned chat gives {false, false}.
  const std::vector<Case> cases = {
      {"both on a fresh chat: archived wins", "fresh", true, true, {false, true}},
      {"archiving unpins", "pinned", std::nullopt, true, {false, true}},
      {"pinning un-archives", "archived", true, std::nullopt, {true, false}},
      {"unpinning keeps archived off", "pinned", false, std::nullopt, {false, false}},
      {"restoring keeps pinned off", "archived", std::nullopt, false, {false, false}},
      {"nothing given keeps the flags", "pinned", std::nullopt, std::nullopt, {true, false}},
      {"nothing given on a fresh chat", "fresh", std::nullopt, std::nullopt, {false, false}},
      {"unpinning an archived chat", "archived", false, std::nullopt, {false, true}},
      {"pin false and archive false", "pinned", false, false, {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatState copy = state;
    const auto result = copy.update(c.session, "", c.pinned, c.archived);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.result);
    const auto entry = copy.chats.find(c.session);
    // This covers both an entry erased by the change and a fresh chat for which none may be
    // created.
    if (c.result == ChatPreference{}) {
      EXPECT_EQ(entry, copy.chats.end()) << "an entry without flags is removed";
    } else {
      ASSERT_NE(entry, copy.chats.end());
      EXPECT_EQ(entry->second, c.result);
    }
  }
}

TEST_F(ChatStateUpdate, BringingAChatBackShowsItsProject) {
  struct Case {
    const char* name;
    std::optional<bool> pinned;
    std::optional<bool> archived;
    bool project_still_hidden;
  };
  // The request decides, not the resulting flags. Pinning and archiving together leaves the chat
  // archived, yet its project is shown because pinned was true. Archiving, unpinning or changing
  // nothing leaves the project hidden.
  const std::vector<Case> cases = {
      {"pinning", true, std::nullopt, false},
      {"un-archiving", std::nullopt, false, false},
      {"archiving", std::nullopt, true, true},
      {"unpinning", false, std::nullopt, true},
      {"pinning and archiving", true, true, false},
      {"no change", std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatState copy = state;
    ASSERT_TRUE(copy.update("archived", " /work/./proj/ ", c.pinned, c.archived));
    EXPECT_EQ(copy.project_hidden("/work/proj"), c.project_still_hidden);
  }
}

TEST_F(ChatStateUpdate, SessionIdIsTakenAsGivenAndAnEmptyOneIsRefused) {
  const ChatState before = state;
  // The call asks for a pin and names the hidden project, so either effect would show up in the
  // comparison below if the id were checked too late.
  const auto refused = state.update("", "/work/proj", true, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(core::project::message(refused.error()), "session id is required");
  EXPECT_EQ(state, before);

  // Session ids, unlike project paths, are not trimmed, so a single space is a valid id.
  ASSERT_TRUE(state.update(" ", "", true, std::nullopt));
  EXPECT_EQ(state.chats.at(" "), (ChatPreference{true, false}));
}

TEST(ChatOrganisationRecords, ReadAsStoredWithoutEnforcingTheRules) {
  // update never leaves both flags set, but reading does not repair such a record, so loaded state
  // can contain it.
  const auto both = core::read::from_text<ChatPreference>(R"({"pinned":true,"archived":true})");
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, (ChatPreference{true, true}));

  EXPECT_EQ(core::read::from_text<ChatPreference>(R"({"archived":true,"extra":[1]})").value(),
            (ChatPreference{false, true}));
  // A record may also be an array in member order. An empty one is enough here because hidden has
  // a default.
  EXPECT_EQ(core::read::from_text<ProjectPreference>("[true]").value(), ProjectPreference{true});
  EXPECT_EQ(core::read::from_text<ProjectPreference>("[]").value(), ProjectPreference{false});
  EXPECT_EQ(core::read::from_value<ChatPreference>(json::parse(R"({"pinned":null})")).error().message,
            "invalid type: null, expected a boolean");
}

TEST(ChatOrganisationRecords, PreferencesWriteOnlyTheirTrueFlags) {
  struct Case {
    ChatPreference preference;
    const char* text;   // declaration order
    const char* value;  // sorted
  };
  const std::vector<Case> cases = {
      {{false, false}, "{}", "{}"},
      {{true, false}, R"({"pinned":true})", R"({"pinned":true})"},
      {{false, true}, R"({"archived":true})", R"({"archived":true})"},
      {{true, true}, R"({"pinned":true,"archived":true})", R"({"archived":true,"pinned":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The row with both flags is the one that tells the writers apart: pinned comes first in
    // declaration order, archived in sorted order.
    EXPECT_EQ(core::project::to_ordered(c.preference).dump(), c.text);
    EXPECT_EQ(core::project::to_value(c.preference).dump(), c.value);
  }
  EXPECT_EQ(core::project::to_ordered(ProjectPreference{true}).dump(), R"({"hidden":true})");
  EXPECT_EQ(core::project::to_value(ProjectPreference{false}).dump(), "{}");
}

TEST(ChatOrganisationRecords, SidebarStateReadsAndWritesBothMembers) {
  struct Case {
    const char* text;
    const char* written;
  };
  // In the last row the outer array is the record and the inner one its first member, so layout
  // becomes [true]. Of two equal unread keys the later wins.
  const std::vector<Case> cases = {
      {"{}", R"({"layout":null,"unread":{}})"},
      {R"({"layout":null})", R"({"layout":null,"unread":{}})"},
      {R"({"unread":{"b":2,"a":-1},"layout":{"z":[1,2.5],"a":"x"}})",
       R"({"layout":{"a":"x","z":[1,2.5]},"unread":{"a":-1,"b":2}})"},
      {R"({"unread":{"a":1,"a":3}})", R"({"layout":null,"unread":{"a":3}})"},
      {R"([[true]])", R"({"layout":[true],"unread":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto state = core::read::from_text<SidebarState>(c.text);
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(core::project::to_ordered(*state).dump(), c.written);
    EXPECT_EQ(core::project::to_value(*state).dump(), c.written);
  }
}

TEST(ChatOrganisationRecords, SidebarStateRefusesBadUnreadMarks) {
  struct Case {
    const char* value;
    const char* message;
  };
  // 9223372036854775808 is one above the largest i64: the right kind but out of range, hence an
  // invalid value and not an invalid type. Null does not count as an empty map.
  const std::vector<Case> cases = {
      {R"({"unread":null})", "invalid type: null, expected a map"},
      {R"({"unread":{"a":1.5}})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"unread":{"a":9223372036854775808}})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"("x")", "invalid type: string \"x\", expected struct SidebarState"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto state = core::read::from_value<SidebarState>(json::parse(c.value));
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message, c.message);
  }
}

TEST(ChatOrganisationRecords, StoredStateAllowsNullAndMissingMembers) {
  struct Case {
    const char* text;
    std::size_t chats;
    std::size_t projects;
    bool sidebar;
  };
  // Here null does count as absent. The chat s2 has no flags but is still counted, because reading
  // keeps entries that update would remove.
  const std::vector<Case> cases = {
      {"{}", 0, 0, false},
      {R"({"chats":null,"projects":null,"sidebar":null})", 0, 0, false},
      {R"({"chats":{"s1":{"pinned":true},"s2":{}},"projects":{"/p":{"hidden":true}},"sidebar":{}})", 2, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto state = core::read::from_text<ChatState>(c.text);
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(state->chats.size(), c.chats);
    EXPECT_EQ(state->projects.size(), c.projects);
    EXPECT_EQ(state->sidebar.has_value(), c.sidebar);
  }
  EXPECT_EQ(core::read::from_value<ChatState>(json::parse(R"({"chats":{"s":{"pinned":1}}})")).error().message,
            "invalid type: integer `1`, expected a boolean");
}

}  // namespace
