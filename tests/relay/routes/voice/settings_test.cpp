/*
 * Checks reading and saving the voice settings by passing the handlers to the fixture's `call`
 * with no key, a browser key or the relay's token, and comparing statuses and bodies. The first
 * test settles who may read and who may change. The others follow saves that fail at different
 * points: on a bad body, at the secret store, or for want of one. Effects are checked behind the
 * answer too, in the secret store, the current base URL and voice.json.
 */
#include <string>

#include <gtest/gtest.h>

#include "tests/relay/routes/voice/voice_fixture.hpp"
#include "tests/support/base/files.hpp"

namespace voice_test {
namespace {

using base::http::Method;
using relay::routes::voice::get_settings;
using relay::routes::voice::save_settings;
using test_support::MemorySecretStore;

// Builds the whole expected body, which is compared as text, so key order and the closing newline
// count. Nothing is escaped, so the arguments must already be plain JSON string content.
std::string settings(const std::string& base, bool can_change, const std::string& source) {
  return R"({"baseUrl":")" + base + R"(","canChange":)" + (can_change ? "true" : "false") +
         R"(,"defaultBaseUrl":"https://api.pelorin.sh/v1","keySource":")" + source + "\"}\n";
}

using VoiceSettingsTest = VoiceRouteTest;

TEST_F(VoiceSettingsTest, OnlyTheMacItselfChangesTheSettings) {
  const std::string fallback(relay::voice::kDefaultBaseUrl);
  EXPECT_EQ(call(get_settings, Method::get, "").status, 401);
  EXPECT_EQ(call(get_settings, Method::get, browser_key).body, settings(fallback, false, "none"));
  EXPECT_EQ(call(get_settings, Method::get, kToken).body, settings(fallback, true, "none"));

  // The body is not JSON, yet the answer is 403 and not 400: the right to change is decided before
  // the body is parsed.
  const auto refused = call(save_settings, Method::post, browser_key, "not json");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "{\"error\":\"change voice settings on the Mac itself\"}\n");
  EXPECT_EQ(call(save_settings, Method::post, "", "{}").status, 401);

  // Both values are tidied on the way in: the address loses its final slash, and " k " is stored
  // as "k".
  const auto saved = call(save_settings, Method::post, kToken, R"({"baseUrl":"https://h:8443/v1/","apiKey":" k "})");
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body, settings("https://h:8443/v1", true, "keychain"));
  EXPECT_EQ(secrets->item(std::string(relay::voice::kKeyItem)), "k");
  // The exact match also proves that the API key stays out of the file.
  EXPECT_EQ(test_support::read_text(temp / "support/voice.json"), "{\n  \"baseUrl\": \"https://h:8443/v1\"\n}");
}

TEST_F(VoiceSettingsTest, ABadBodyChangesNothing) {
  struct Case {
    const char* body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"", 400, "request body must be JSON"},
      {"[]", 400, "request body must be JSON"},
      {R"({"baseUrl":1,"apiKey":2})", 400, "baseUrl must be a string"},
      {R"({"baseUrl":"https://new/v1","apiKey":3})", 400, "apiKey must be a string"},
      {R"({"baseUrl":"ftp://h","apiKey":"k"})", 400, "The address must start with http:// or https://"},
      {R"({"baseUrl":"https://u@h","apiKey":"k"})", 400, "That is not an address the voice service can be reached at"},
  };
  // Row four pairs a good address with a bad key and still leaves the default address, so both
  // fields are checked before either is stored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto answer = call(save_settings, Method::post, kToken, c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, "{\"error\":\"" + c.error + "\"}\n");
    EXPECT_EQ(voice().base_url(), relay::voice::kDefaultBaseUrl);
    EXPECT_FALSE(std::filesystem::exists(temp / "support/voice.json"));
    EXPECT_EQ(secrets->count(MemorySecretStore::Operation::set), 0u);
  }
  // null is "not given": nothing to change, and the answer is the settings.
  EXPECT_EQ(call(save_settings, Method::post, kToken, R"({"baseUrl":null,"apiKey":null})").status, 200);
}

// The address is stored before the key and is not rolled back when the store refuses the key, so a
// 500 can follow a half-finished save.
TEST_F(VoiceSettingsTest, AnAddressSavedBeforeAFailingKeyStays) {
  secrets->fail(MemorySecretStore::Operation::set, "the keychain is locked");
  const auto answer = call(save_settings, Method::post, kToken, R"({"baseUrl":"https://h/v1","apiKey":"k"})");
  EXPECT_EQ(answer.status, 500);
  EXPECT_NE(answer.body.find("the keychain is locked"), std::string::npos) << answer.body;
  EXPECT_EQ(voice().base_url(), "https://h/v1");
}

TEST_F(VoiceSettingsTest, WithoutASecretStoreAKeyCannotBeSaved) {
  auto options = test_support::relay::relay_options(temp / "bare");
  options.secrets = nullptr;
  state = relay::server::assemble(runtime.executor(), std::move(options));
  const auto answer = call(save_settings, Method::post, kToken, R"({"apiKey":"k"})");
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body, "{\"error\":\"this relay has no secret store to keep a key in\"}\n");
}

}  // namespace
}  // namespace voice_test
