/*
 * Checks the rule for an API key, the lookup of a key in the app's auth.json, and the status built
 * for two services. The lookup tests point XDG_DATA_HOME and HOME at temporary folders, write the
 * file there and ask app_key for a provider. The status tests hand status_from_agentd a catalogue,
 * the default model, the credentials answer and the scoped models as plain values, so no daemon is
 * needed.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "pi/opencode/key.hpp"
#include "pi/opencode/status.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace {

using nlohmann::json;
using pi::opencode::validate_key;

constexpr const char* kOdd = "that does not look like an OpenCode API key";

// The limit counts bytes: 512 are accepted, and a two-byte letter after 511 others makes 513 and
// is refused.
TEST(OpencodeKey, TheKeyRule) {
  struct Case {
    std::string key;
    std::string message;  // empty: accepted
  };
  // Letters beyond ASCII pass, but spaces, line separators and control characters do not,
  // including the Unicode ones. "! k" gets the general message, so the blank is noticed before the
  // leading mark. "\x7f" stands apart from "b" because a hex escape would swallow the b as another
  // digit.
  const Case cases[] = {
      {std::string(512, 'k'), ""},
      {"sk-\u00e9t\u00e9", ""},
      {"k!", ""},
      {std::string(513, 'k'), kOdd},
      {std::string(511, 'k') + "\u00e9", kOdd},  // 512 characters, 513 bytes
      {"a\tb", kOdd},
      {"a b", kOdd},
      {" ab", kOdd},
      {"ab\n", kOdd},
      {"a\u00a0b", kOdd},
      {"a\u3000b", kOdd},
      {"a\u2028b", kOdd},
      {"a\u0085b", kOdd},
      {"a\x7f" "b", kOdd},
      {std::string("a\0b", 3), kOdd},
      {"!k", "an OpenCode API key cannot start with !"},
      {"! k", kOdd},
      {"", "enter an OpenCode API key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto checked = validate_key(c.key);
    if (c.message.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), c.message);
    }
  }
}

// The folders come before the variables because members are built in the order of declaration and
// the variables need the folders' paths.
class OpencodeAppKey : public ::testing::Test {
 protected:
  test_support::TempDir data;
  test_support::TempDir home;
  test_support::ScopedVariable xdg{"XDG_DATA_HOME", data.path().string()};
  test_support::ScopedVariable home_variable{"HOME", home.path().string()};

  // Takes the data root, not the app's own folder; under the home, the caller must add
  // .local/share itself.
  void write(const std::filesystem::path& folder, const std::string& content) {
    test_support::write_text(folder / "opencode" / "auth.json", content, 0600);
  }
};

// For opencode-go its own entry is tried first and the opencode entry second.
TEST_F(OpencodeAppKey, FollowsTheEntriesOfTheAppsFile) {
  struct Case {
    const char* file;
    const char* provider;
    std::optional<std::string> key;
  };
  // An entry of another type, or with a key that breaks the key rule, is passed over for the next.
  // An "api" entry whose key is missing or not text ends the search instead: with "key":7 the
  // result is empty although zen-key follows. Keys are trimmed, the type is matched by exact case,
  // and an unclosed or non-object file gives no key.
  const Case cases[] = {
      {R"({"opencode-go":{"type":"api","key":"go-key"},"opencode":{"type":"api","key":"zen-key"}})", "opencode-go", "go-key"},
      {R"({"opencode-go":{"type":"oauth","key":"x"},"opencode":{"type":"api","key":"  zen-key \n"}})", "opencode-go", "zen-key"},
      {R"({"opencode-go":{"type":"api","key":7},"opencode":{"type":"api","key":"zen-key"}})", "opencode-go", std::nullopt},
      {R"({"opencode-go":{"type":"api"},"opencode":{"type":"api","key":"zen-key"}})", "opencode-go", std::nullopt},
      {R"({"opencode-go":{"type":"api","key":"in ner"},"opencode":{"type":"api","key":"zen-key"}})", "opencode-go", "zen-key"},
      {R"({"opencode-go":{"type":"api","key":"!bang"},"opencode":{"type":"api","key":"!bang"}})", "opencode-go", std::nullopt},
      {R"({"opencode-go":"go-key","opencode":{"type":"API","key":"zen-key"}})", "opencode-go", std::nullopt},
      {R"({"opencode":{"type":"api","key":"zen-key"}})", "", "zen-key"},
      {R"({"opencode":{"type":"api","key":"zen-key"}})", "opencode", "zen-key"},
      {R"(["opencode"])", "opencode", std::nullopt},
      {R"({"opencode":{"type":"api","key":"zen-key"})", "opencode", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Each row replaces the file, so the lookup has to read it afresh on every call.
    write(data.path(), c.file);
    EXPECT_EQ(pi::opencode::app_key(c.provider), c.key);
  }
}

TEST_F(OpencodeAppKey, LooksUnderTheHomeWhenTheDataFolderIsUnsetOrBlank) {
  // Both places hold a different key, so the result tells which file was read.
  write(data.path(), R"({"opencode":{"type":"api","key":"from-xdg"}})");
  write(home.path() / ".local" / "share", R"({"opencode":{"type":"api","key":"from-home"}})");
  EXPECT_EQ(pi::opencode::app_key("opencode"), "from-xdg");
  {
    // The inner block limits the override to this one check.
    test_support::ScopedVariable blank("XDG_DATA_HOME", "  \t");
    EXPECT_EQ(pi::opencode::app_key("opencode"), "from-home");
  }
  {
    test_support::ScopedVariable unset("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(pi::opencode::app_key("opencode"), "from-home");
  }
  {
    // A folder that is set but lacks the file does not lead back to the home, even though a key is
    // waiting there.
    test_support::ScopedVariable elsewhere("XDG_DATA_HOME", (home.path() / "missing").string());
    EXPECT_EQ(pi::opencode::app_key("opencode"), std::nullopt);
  }
}

TEST_F(OpencodeAppKey, NeverWritesTheAppsFile) {
  // The blanks around the key matter: a lookup that saved its trimmed form would change this
  // content.
  const std::string content = R"({"opencode":{"type":"api","key":" zen-key "}})";
  write(data.path(), content);
  const auto file = data.path() / "opencode" / "auth.json";
  const auto before = std::filesystem::last_write_time(file);
  EXPECT_EQ(pi::opencode::app_key("opencode"), "zen-key");
  EXPECT_EQ(test_support::read_text(file), content);
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
  // No temporary or lock file is left beside it either.
  EXPECT_EQ(test_support::names_in(data.path() / "opencode"), std::vector<std::string>{"auth.json"});
}

// Gives a text-only catalogue entry; an empty name lets a test see the id used in its place.
core::models::ModelInfo info(const char* provider, const char* id, const char* name = "", bool free = false) {
  core::models::ModelInfo model;
  model.provider = provider;
  model.id = id;
  model.name = name;
  model.free = free;
  model.input = {"text"};
  return model;
}

TEST(OpencodeStatus, BuildsBothServicesFromTheDaemonsAnswers) {
  auto big = info("opencode", "big", "Big", true);
  big.reasoning = true;
  big.input = {"text", "image"};
  big.context_window = 200000;
  // The "builtin" entry belongs to neither service and is left out. Of the rest, big is shown
  // because it is scoped and small because it is the default. Go's big is neither, since both are
  // matched by provider as well as id.
  const std::vector<core::models::ModelInfo> catalogue = {
      big, info("builtin", "offline", "Offline"), info("opencode-go", "big", "", true), info("opencode", "small")};
  // The source "env" is not reported for opencode-go, because "configured" is false there.
  const json credentials = {{"opencode", {{"configured", true}, {"source", "stored"}}},
                            {"opencode-go", {{"configured", false}, {"source", "env"}}}};
  const auto status = pi::opencode::status_from_agentd(catalogue, {"opencode", "small"}, credentials, {info("opencode", "big")});

  // Comparing the dumped text also fixes the order of the members. Reasoning, images and the
  // context window are left out where they do not apply, but a false "shown" and an empty
  // credential are written.
  EXPECT_EQ(pi::opencode::to_ordered(status).dump(),
            R"({"services":[)"
            R"({"provider":"opencode","name":"OpenCode Zen","credential":"stored","allModels":true,"models":[)"
            R"({"id":"big","name":"Big","shown":true,"opencodeOnly":true,"reasoning":true,"images":true,"contextWindow":200000},)"
            R"({"id":"small","name":"small","shown":true}]},)"
            R"({"provider":"opencode-go","name":"OpenCode Go","credential":"","allModels":false,"models":[)"
            R"({"id":"big","name":"big","shown":false}]}],)"
            R"("appKeyAvailable":false})");
}

TEST(OpencodeStatus, MalformedAnswersReadAsFalseAndEmpty) {
  const std::vector<core::models::ModelInfo> catalogue = {info("opencode", "a"), info("opencode-go", "b")};
  struct Case {
    const char* credentials;
    const char* zen;
    const char* go;
  };
  // A credential is reported only when "configured" is the boolean true and "source" is text, so
  // "yes" and 3 both give an empty one. A bad entry for one service leaves the other's intact, as
  // the fourth row shows.
  const Case cases[] = {
      {R"([1,2])", "", ""},
      {R"("configured")", "", ""},
      {R"({"opencode":{"configured":true},"opencode-go":{"configured":"yes","source":"env"}})", "", ""},
      {R"({"opencode":{"configured":true,"source":3},"opencode-go":{"configured":true,"source":"env"}})", "", "env"},
      {R"({"opencode":["configured"],"opencode-go":{"configured":false,"source":"env"}})", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.credentials);
    // No scoped models: every service allows all its models, and only the default is shown.
    const auto status = pi::opencode::status_from_agentd(catalogue, {"opencode-go", "b"}, json::parse(c.credentials), {});
    // Zen comes first and Go second. The count has to hold before the two are indexed.
    ASSERT_EQ(status.services.size(), 2u);
    EXPECT_EQ(status.services[0].credential, c.zen);
    EXPECT_EQ(status.services[1].credential, c.go);
    for (const auto& service : status.services) {
      EXPECT_TRUE(service.all_models) << service.provider;
      ASSERT_EQ(service.models.size(), 1u);
      EXPECT_EQ(service.models[0].shown, service.provider == "opencode-go");
    }
    EXPECT_FALSE(status.app_key_available);
  }
}

}  // namespace
