/*
 * Runs the voice service on a temporary folder and a secret store in memory, covering its address,
 * its key and the wording of refusals. The address and the name of a key file come from
 * voice.json, which the tests write before they open the service. The key is looked for in the
 * secret store, then in that key file, then in cli.json, and the first usable one wins. Saving
 * goes to voice.json for the address and to the secret store for the key. Refusals draw on both,
 * as they name the host and the source of the key.
 */
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "relay/voice/address.hpp"
#include "relay/voice/service.hpp"
#include "store/error.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/nested_json.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/store/memory_secret_store.hpp"

namespace relay::voice {
namespace {

using test_support::MemorySecretStore;
using test_support::read_text;
using test_support::write_text;

class VoiceServiceTest : public ::testing::Test {
 protected:
  // Each call makes a new service over the same folder and store, which is how a test has changed
  // files read again. Without a store the service gets a null pointer.
  std::shared_ptr<VoiceService> open(bool with_store = true) {
    return VoiceService::open(temp.path(), with_store ? secrets : nullptr, temp / "home/.config/pelorin/cli.json");
  }
  // Puts source and key into one text, such as "file:from-file", so that both are compared at
  // once. It looks the key up, which the tests that count store reads rely on.
  std::string source(VoiceService& voice) {
    const auto key = voice.key();
    return key ? std::string(key_source_name(key->source)) + ":" + key->text : "none";
  }

  // Declared before "home", which is built from its path and must also be gone first when the test
  // ends.
  test_support::TempDir temp;
  // Key files given with "~/" are looked up under this folder and not in the home of whoever runs
  // the tests.
  test_support::ScopedVariable home{"HOME", (temp / "home").string()};
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
};

TEST_F(VoiceServiceTest, ReadsVoiceJsonAndFallsBackOnAnythingElse) {
  struct Case {
    const char* file;  // nullptr: no file
    std::string base;
    std::string key_file;
  };
  const std::string fallback(kDefaultBaseUrl);
  const Case cases[] = {
      {nullptr, fallback, ""},
      {R"({"baseUrl":"https://h:8443/v1/","apiKeyFile":" /k ","other":1})", "https://h:8443/v1", "/k"},
      {R"(["http://a/v1","/k"])", "http://a/v1", "/k"},
      {R"(["http://a/v1","/k","x"])", fallback, ""},
      {R"({"baseUrl":null,"apiKeyFile":"/k"})", fallback, ""},
      {R"({"baseUrl":"http://a","baseUrl":"http://b"})", fallback, ""},
      {R"({"baseUrl":3})", fallback, ""},
      {R"({"baseUrl":"HTTP://a","apiKeyFile":"/k"})", fallback, "/k"},
      {"not json", fallback, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    // Removes the file of the previous case, so that "no file" means it. Removing a missing file
    // is not an error.
    std::filesystem::remove(temp / "voice.json");
    if (c.file) write_text(temp / "voice.json", c.file);
    const auto voice = open();
    EXPECT_EQ(voice->base_url(), c.base);
    EXPECT_EQ(voice->key_file(), c.key_file);
  }
}

TEST_F(VoiceServiceTest, SavingAnAddressKeepsTheKeyFileAndResettingDropsIt) {
  write_text(temp / "voice.json", R"({"apiKeyFile":"/keys/voice"})");
  const auto voice = open();
  ASSERT_TRUE(voice->set_base_url("https://h:8443/v1/").has_value());
  // The tidied address is written, and the key file that was read on opening is written back with
  // it. The text is compared exactly: two spaces of indent, the address first, no newline at the
  // end.
  EXPECT_EQ(read_text(temp / "voice.json"), "{\n  \"baseUrl\": \"https://h:8443/v1\",\n  \"apiKeyFile\": \"/keys/voice\"\n}");
  // Readable and writable by the owner alone.
  EXPECT_EQ(test_support::mode_of(temp / "voice.json"), 0600);
  EXPECT_EQ(voice->host(), "h:8443");

  // A refused address leaves the one set before in force.
  EXPECT_EQ(voice->set_base_url("HTTPS://x").error(), (VoiceError{VoiceError::Kind::invalid_address, std::string(kBadScheme)}));
  EXPECT_EQ(voice->base_url(), "https://h:8443/v1");

  // A blank address is a reset, not an error. It empties the file, which also forgets the key
  // file.
  ASSERT_TRUE(voice->set_base_url("  ").has_value());
  EXPECT_EQ(read_text(temp / "voice.json"), "{}");
  EXPECT_EQ(voice->base_url(), kDefaultBaseUrl);
  EXPECT_EQ(voice->key_file(), "");
  // Nothing else is left in the folder by the writes, such as a temporary file.
  EXPECT_EQ(test_support::names_in(temp.path()), (std::vector<std::string>{"voice.json"}));

  ASSERT_TRUE(voice->set_base_url("https://h/v1").has_value());
  // The key file named at the start does not come back with a new address.
  EXPECT_EQ(read_text(temp / "voice.json"), "{\n  \"baseUrl\": \"https://h/v1\"\n}");
}

TEST_F(VoiceServiceTest, AFailedWriteChangesNothing) {
  const auto voice = VoiceService::open(temp / "file/below", secrets, std::nullopt);
  // A plain file now stands where a folder is needed, so "file/below" cannot be created and the
  // write has to fail.
  write_text(temp / "file", "a file where the folder should be");
  const auto saved = voice->set_base_url("https://h/v1");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, VoiceError::Kind::not_saved);
  EXPECT_NE(saved.error().message.find("file/below"), std::string::npos) << saved.error().message;
  // The address in memory follows the file, so a failed write must not change it.
  EXPECT_EQ(voice->base_url(), kDefaultBaseUrl);
}

TEST_F(VoiceServiceTest, KeySourcesInTheirOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> item;  // in the secret store
    std::string key_file;             // voice.json's "apiKeyFile"
    std::optional<std::string> file;  // the key file's content
    std::optional<std::string> cli;   // cli.json's content
    std::string expected;
  };
  // Keys are trimmed, and a blank one counts as none, so the search goes on. Of a key file only
  // the first line is read: "\nsecond" gives nothing, and the key from cli.json is used. A key
  // file must be given as an absolute path or with "~/".
  const Case cases[] = {
      {"all three", " saved \n", "/keys/k", "from-file\n", R"({"api_key":"from-cli"})", "keychain:saved"},
      {"blank item", "  ", "/keys/k", " from-file \r\nsecond", R"({"api_key":"from-cli"})", "file:from-file"},
      {"file under home", std::nullopt, "~/k", "home-file", std::nullopt, "file:home-file"},
      {"relative file", std::nullopt, "keys/k", "relative", R"({"api_key":" from-cli "})", "cli:from-cli"},
      {"first line blank", std::nullopt, "/keys/k", "\nsecond", R"({"api_key":"from-cli"})", "cli:from-cli"},
      {"unreadable file", std::nullopt, "/keys/missing", std::nullopt, R"({"api_key":"from-cli"})", "cli:from-cli"},
      {"blank cli key", std::nullopt, "", std::nullopt, R"({"api_key":"  "})", "none"},
      {"cli key not text", std::nullopt, "", std::nullopt, R"({"api_key":7})", "none"},
      {"cli not json", std::nullopt, "", std::nullopt, "api_key=x", "none"},
      {"nothing", std::nullopt, "", std::nullopt, std::nullopt, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case, or an item saved by an earlier one would win over the files.
    secrets = std::make_shared<MemorySecretStore>();
    if (c.item) secrets->put(std::string(kKeyItem), *c.item);
    std::filesystem::remove_all(temp / "home");
    std::filesystem::remove_all(temp / "keys");
    std::string key_file = c.key_file;
    // "/keys/k" stands for a file below the temporary folder. The leading slash is cut off because
    // joining a path with an absolute one would discard the left side.
    if (key_file.starts_with('/')) key_file = (temp.path() / key_file.substr(1)).string();
    write_text(temp / "voice.json", key_file.empty() ? "{}" : R"({"apiKeyFile":")" + key_file + "\"}");
    if (c.file) {
      // The relative file is really written, below the folder of voice.json, so its case shows
      // that such a path is not followed rather than that the file is missing.
      const auto at = c.key_file.starts_with("~/") ? temp / "home" / c.key_file.substr(2)
                      : c.key_file.starts_with('/') ? std::filesystem::path(key_file)
                                                    : temp.path() / c.key_file;
      write_text(at, *c.file);
    }
    if (c.cli) write_text(temp / "home/.config/pelorin/cli.json", *c.cli);
    const auto voice = open();
    EXPECT_EQ(source(*voice), c.expected);
  }
}

TEST_F(VoiceServiceTest, AFailingStoreReadFallsThroughAndIsAskedAgain) {
  secrets->put(std::string(kKeyItem), "saved");
  write_text(temp / "home/.config/pelorin/cli.json", R"({"api_key":"from-cli"})");
  const auto voice = open();
  secrets->fail(MemorySecretStore::Operation::get, "locked");
  // A store that cannot be read does not end the search; the next source answers.
  EXPECT_EQ(source(*voice), "cli:from-cli");
  EXPECT_EQ(source(*voice), "cli:from-cli");
  secrets->succeed(MemorySecretStore::Operation::get);
  EXPECT_EQ(source(*voice), "keychain:saved");
  EXPECT_EQ(source(*voice), "keychain:saved");
  // Two failed reads and one that succeeded make 3. A failure is not remembered, so the store is
  // asked again, while the key once read is kept and the fourth lookup costs no read.
  EXPECT_EQ(secrets->count(MemorySecretStore::Operation::get), 3u);
}

TEST_F(VoiceServiceTest, SavingAndRemovingTheKey) {
  write_text(temp / "keys/k", "from-file\n");
  write_text(temp / "voice.json", R"({"apiKeyFile":")" + (temp / "keys/k").string() + "\"}");
  const auto voice = open();
  // The key is trimmed before it is stored, so the item is "new-key" without its spaces and
  // newline.
  ASSERT_TRUE(voice->set_key("  new-key \n").has_value());
  EXPECT_EQ(secrets->item(std::string(kKeyItem)), "new-key");
  EXPECT_EQ(source(*voice), "keychain:new-key");
  // The service keeps the key it has just saved, so using it needs no read of the store.
  EXPECT_EQ(secrets->count(MemorySecretStore::Operation::get), 0u);

  secrets->fail(MemorySecretStore::Operation::remove, "locked");
  // An empty key asks for removal. The store refuses, so the key stays in use and the service does
  // not claim that it is gone.
  const auto refused = voice->set_key("");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, VoiceError::Kind::not_saved);
  EXPECT_EQ(source(*voice), "keychain:new-key");
  secrets->succeed(MemorySecretStore::Operation::remove);

  ASSERT_TRUE(voice->set_key(" ").has_value());
  EXPECT_EQ(secrets->item(std::string(kKeyItem)), std::nullopt);
  // With the item removed, the search moves on to the key file, which was there all along.
  EXPECT_EQ(source(*voice), "file:from-file");
  // The key belongs in the secret store and must not turn up in voice.json.
  EXPECT_EQ(read_text(temp / "voice.json").find("new-key"), std::string::npos);

  const auto without = open(false);
  // With no store a key cannot be saved, and the caller is told so; it is not put into a file
  // instead.
  EXPECT_EQ(without->set_key("k").error(), VoiceError::unavailable(std::string(kNoSecretStoreText)));
}

TEST_F(VoiceServiceTest, RefusalsAreWordedByStatusAndKeySource) {
  write_text(temp / "voice.json", R"({"baseUrl":"https://h:8443/v1"})");
  const auto voice = open();
  using Kind = VoiceError::Kind;
  struct Case {
    std::uint16_t status;
    std::string body;
    VoiceError expected;
  };
  // The reason is looked for in "error" as an object's "message", in "error" as text, then in
  // "detail" and "message". Its first line is trimmed and cut at 200 characters, so 250 become
  // 200. A blank first line, a body that is not JSON or one nested too deeply leaves the bare
  // status. A 401 or 404 is worded by the service itself.
  const Case cases[] = {
      {401, "", {Kind::unavailable, "The API key saved in Settings › Voice was rejected by h:8443 (401)."}},
      {404, "", {Kind::unavailable, "h:8443 has no speech service at this address (404). Check the address in Settings › Voice."}},
      {500, R"({"error":{"message":"  first line \nsecond"}})", {Kind::bad_answer, "The voice service answered 500: first line"}},
      {500, R"({"error":"plain","detail":"d"})", {Kind::bad_answer, "The voice service answered 500: plain"}},
      {429, R"({"error":{"code":1},"detail":"slow down"})", {Kind::bad_answer, "The voice service answered 429: slow down"}},
      {413, R"({"message":"too big"})", {Kind::bad_answer, "The voice service answered 413: too big"}},
      {500, R"({"error":{"message":" \n x"}})", {Kind::bad_answer, "The voice service answered 500."}},
      {502, "<html>bad gateway</html>", {Kind::bad_answer, "The voice service answered 502."}},
      {500, R"({"error":{"message":"deep"},"more":)" + test_support::nested_arrays() + "}",
       {Kind::bad_answer, "The voice service answered 500."}},
      {500, R"({"error":{"message":")" + std::string(250, 'm') + "\"}}",
       {Kind::bad_answer, "The voice service answered 500: " + std::string(200, 'm')}},
  };
  for (const auto& c : cases) {
    // Cut short, since some of the bodies are long.
    SCOPED_TRACE(c.body.substr(0, 80));
    EXPECT_EQ(voice->refused(c.status, c.body), c.expected);
  }

  // Written after the service was opened and still picked up: the same service that found no key
  // before now names this one as rejected.
  write_text(temp / "home/.config/pelorin/cli.json", R"({"api_key":"from-cli"})");
  EXPECT_EQ(voice->refused(403, "").message,
            "The Pelorin API key on this Mac was rejected by h:8443 (403). Run `pelorin set-key`, or save a key in "
            "Settings › Voice.");
  write_text(temp / "keys/k", "from-file");
  // The key file is named in voice.json, so the service is opened again to read it. It then comes
  // before cli.json, which is still there, and the wording changes with it.
  write_text(temp / "voice.json", R"({"baseUrl":"https://h:8443/v1","apiKeyFile":")" + (temp / "keys/k").string() + "\"}");
  EXPECT_EQ(open()->refused(401, "").message, "The API key in the file voice.json names was rejected by h:8443 (401).");
}

}  // namespace
}  // namespace relay::voice
