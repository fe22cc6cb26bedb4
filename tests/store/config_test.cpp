/*
 * Tests loading the configuration from a JSON file together with the key held in a secret store. A
 * load takes the port and Pi path from the file and the token from the secret store, moving a
 * token found in the file there first. The tests then check the returned values, the exact file
 * text and the file modes, since a load may write the file as well as read it. A temporary home
 * and an in-memory secret store keep the user's own files and keychain out of it.
 */
#include "store/config.hpp"

#include <gtest/gtest.h>

#include "tests/support/store/memory_secret_store.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace store {
namespace {

using test_support::MemorySecretStore;
using test_support::mode_of;
using test_support::read_text;
using test_support::write_text;
using Operation = MemorySecretStore::Operation;

// The paths are built from dir, and members are initialised in the order declared, so dir has to
// stay above paths.
class ConfigLoad : public ::testing::Test {
 protected:
  std::filesystem::path config_path() const { return paths.support / "config.json"; }
  std::expected<AppConfig, StoreError> load() { return config::load_config_with_secrets(paths, secrets); }
  std::vector<std::string> support_files() const { return test_support::names_in(paths.support); }

  test_support::TempDir dir;
  SupportPaths paths = SupportPaths::for_home(dir.path());
  MemorySecretStore secrets;
};

TEST_F(ConfigLoad, FreshStartMakesTheKeyAndTheDefaultFile) {
  auto config = load();

  ASSERT_TRUE(config) << config.error().message();
  const auto key = secrets.item("relay-master-key");
  ASSERT_TRUE(key);
  // The new key is 48 lower-case hex digits, which is 24 bytes. It appears in the returned
  // configuration and the secret store, but not in the file text checked below.
  EXPECT_EQ(key->size(), 48u);
  EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(*config, (AppConfig{.port = 43121, .token = *key, .pi_path = ""}));
  EXPECT_EQ(read_text(config_path()), "{\n  \"port\": 43121\n}");
  EXPECT_EQ(mode_of(config_path()), 0600);
  EXPECT_EQ(mode_of(paths.support), 0700);
}

TEST_F(ConfigLoad, KeepsAStoredKey) {
  secrets.put("relay-master-key", "existing-key");
  auto config = load();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->token, "existing-key");
  // Putting the key in directly does not count as a set, so zero means the load itself wrote
  // nothing to the secret store.
  EXPECT_EQ(secrets.count(Operation::set), 0u);
  EXPECT_EQ(read_text(config_path()), "{\n  \"port\": 43121\n}");
}

TEST_F(ConfigLoad, ReplacesAnEmptyStoredKey) {
  // An empty stored key is treated like a missing one, so the relay never ends up with an empty
  // token.
  secrets.put("relay-master-key", "");
  auto config = load();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->token.size(), 48u);
  EXPECT_EQ(secrets.item("relay-master-key"), config->token);
}

TEST_F(ConfigLoad, MovesAFileTokenIntoTheSecretStore) {
  // Both places hold a token here, and the one in the file wins over "older-key". The file starts
  // with mode 0644, so the rewrite has to drop the token and narrow the mode too.
  secrets.put("relay-master-key", "older-key");
  write_text(config_path(), R"({"port": 50000, "token": "file-token", "piPath": "/opt/homebrew/bin/pi"})", 0644);

  auto config = load();

  ASSERT_TRUE(config);
  EXPECT_EQ(*config, (AppConfig{.port = 50000, .token = "file-token", .pi_path = "/opt/homebrew/bin/pi"}));
  EXPECT_EQ(secrets.item("relay-master-key"), "file-token");
  EXPECT_EQ(read_text(config_path()), "{\n  \"port\": 50000,\n  \"piPath\": \"/opt/homebrew/bin/pi\"\n}");
  EXPECT_EQ(mode_of(config_path()), 0600);
}

TEST_F(ConfigLoad, LeavesAGoodFileAsItIs) {
  // The unknown member and the one-line layout would both be lost in a rewrite. Finding the same
  // text shows that a usable file without a token is not written again.
  const std::string text = R"({"port": 50000, "extra": [1, 2], "piPath": "/x/pi"})";
  write_text(config_path(), text);
  auto config = load();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->port, 50000);
  EXPECT_EQ(config->pi_path, "/x/pi");
  EXPECT_EQ(read_text(config_path()), text);
}

// What the default replaces is kept aside for the user, so a port or Pi path in it is not lost.
TEST_F(ConfigLoad, RepairsAFileWithoutAUsableConfiguration) {
  // Ports 0 and 70000 are out of range, as a port has 16 bits and ends at 65535. A readable Pi
  // path does not rescue a file with a bad port: the whole content is replaced by the default.
  const std::string cases[] = {
      R"({"port": 0, "piPath": "/x/pi"})",
      R"({"port": 70000})",
      R"({"piPath": "/x/pi"})",
      R"({"port": 1, "port": 2})",
      R"({"port": "50000"})",
      R"({"port": 50000, "token": null})",
      "not json",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    // Each case gets its own home, so exactly two files can be expected in it. The secret store is
    // shared, and later cases find the key made by the first.
    test_support::TempDir fresh;
    const auto case_paths = SupportPaths::for_home(fresh.path());
    write_text(case_paths.support / "config.json", text);

    auto config = config::load_config_with_secrets(case_paths, secrets);

    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->port, 43121);
    EXPECT_EQ(config->pi_path, "");
    EXPECT_EQ(read_text(case_paths.support / "config.json"), "{\n  \"port\": 43121\n}");
    // The test counts on config.json being listed first; as a prefix of the damaged file's name it
    // sorts ahead of it.
    const auto names = test_support::names_in(case_paths.support);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[1].starts_with("config.json.damaged-")) << names[1];
    EXPECT_EQ(read_text(case_paths.support / names[1]), text);
    EXPECT_EQ(test_support::mode_of(case_paths.support / names[1]), 0600);
  }
}

TEST_F(ConfigLoad, MigratesFromTheFormerFolderFirst) {
  // Only the former folder holds a file, so these values can be read only if the migration runs
  // before the configuration is looked for.
  write_text(paths.legacy / "config.json", R"({"port": 44000, "piPath": "/legacy/pi"})");
  auto config = load();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->port, 44000);
  EXPECT_EQ(config->pi_path, "/legacy/pi");
}

TEST_F(ConfigLoad, SecretStoreFailuresEndTheLoadAndWriteNothing) {
  struct Case {
    Operation operation;
    std::string file;
  };
  // The set failure is tried both for a newly made key and for a token moved out of the file. In
  // the second case the file must keep its token, because no other copy exists; the secret store
  // has to be written before the file is.
  const Case cases[] = {
      {Operation::get, ""},
      {Operation::set, ""},
      {Operation::set, R"({"port": 50000, "token": "file-token"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    test_support::TempDir fresh;
    const auto case_paths = SupportPaths::for_home(fresh.path());
    if (!c.file.empty()) write_text(case_paths.support / "config.json", c.file);
    MemorySecretStore failing;
    failing.fail(c.operation, "the helper did not answer");

    auto config = config::load_config_with_secrets(case_paths, failing);

    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), "Keychain: the helper did not answer");
    if (c.file.empty()) {
      // The default file is not written either, so a later load starts again from the same state.
      EXPECT_FALSE(std::filesystem::exists(case_paths.support / "config.json"));
    } else {
      EXPECT_EQ(read_text(case_paths.support / "config.json"), c.file);
    }
  }
}

TEST_F(ConfigLoad, FileErrorsCarryTheirAction) {
  // The support folder lies below Library, so a regular file of that name makes creating it fail.
  // The error names the action and the folder as well as the system's reason.
  test_support::write_text(dir / "Library", "a file where a folder should be");
  auto config = load();
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(),
            "create config directory " + paths.support.string() + ": Not a directory (os error 20)");
}

TEST(ConfigWrite, CreatesItsFolderAndOmitsEmptyTexts) {
  test_support::TempDir dir;
  const auto path = dir / "deep" / "config.json";
  // The folder "deep" does not exist yet and is created for its owner only.
  ASSERT_TRUE(config::write_config_at(path, {.port = 1234, .token = "", .pi_path = ""}));
  EXPECT_EQ(read_text(path), "{\n  \"port\": 1234\n}");
  EXPECT_EQ(mode_of(dir / "deep"), 0700);
  // A token that is not empty is written out as it stands. Keeping it out of the file is up to the
  // caller, who has to clear it first.
  EXPECT_EQ(config::config_text({.port = 1, .token = "t", .pi_path = "p"}),
            "{\n  \"port\": 1,\n  \"token\": \"t\",\n  \"piPath\": \"p\"\n}");
}

}  // namespace
}  // namespace store
