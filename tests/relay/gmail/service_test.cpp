// The user's Google OAuth client: checked, kept in the secret store, cached once read; the MCP server
// entry built from it; and which browser origins count as this Mac's own.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "relay/gmail/local_origin.hpp"
#include "relay/gmail/server_config.hpp"
#include "relay/gmail/service.hpp"
#include "tests/support/store/memory_secret_store.hpp"

namespace relay::gmail {
namespace {

using Operation = test_support::MemorySecretStore::Operation;

// Checks how the service keeps the user's OAuth client and what is made from it. set_client trims
// and validates, then writes to the secret store; client() asks the store until it gets an answer
// and serves that from a cache afterwards; clear_client empties both. Counting the store's calls
// and making single operations fail is how the tests tell the cache from the store. server_config
// needs a saved client, while local_origin works on the origin text alone.
constexpr const char* kId = "1234-abc.apps.googleusercontent.com";

struct GmailServiceTest : ::testing::Test {
  // Held here as well as by the service, so a test can build a second service over the same store,
  // which acts like a restart with an empty cache.
  std::shared_ptr<test_support::MemorySecretStore> secrets = std::make_shared<test_support::MemorySecretStore>();
  GmailService service{secrets, {}};
};

// The rules run in this order: ID missing, wrong ending, space inside, secret missing.
// 1234-abc.example.com with an empty secret is therefore told about the ending. Blanks are judged
// beyond ASCII: U+3000 with a newline counts as empty, and U+00A0 inside the ID counts as a space.
// The ending is matched by case and needs some text before it.
TEST_F(GmailServiceTest, AClientIsCheckedInTheOrderTheUserFixesIt) {
  struct Case {
    const char* id;
    const char* secret;
    // Holds nothing for a row that must be saved.
    std::optional<ApiError> refused;
  };
  const std::string suffix_text = "A Google OAuth client ID ends with .apps.googleusercontent.com";
  const Case cases[] = {
      {"", "s", ApiError{400, "Enter the Google OAuth client ID"}},
      {" \u3000\n", "", ApiError{400, "Enter the Google OAuth client ID"}},
      {".apps.googleusercontent.com", "s", ApiError{400, suffix_text}},
      {"1234-abc.APPS.GOOGLEUSERCONTENT.COM", "s", ApiError{400, suffix_text}},
      {"1234-abc.example.com", "", ApiError{400, suffix_text}},
      {"1234 abc.apps.googleusercontent.com", "", ApiError{400, "A Google OAuth client ID has no spaces"}},
      {"1234\u00a0abc.apps.googleusercontent.com", "s", ApiError{400, "A Google OAuth client ID has no spaces"}},
      {kId, "  \t", ApiError{400, "Enter the Google OAuth client secret"}},
      {" 1234-abc.apps.googleusercontent.com\n", " s3cret ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto answer = service.set_client(c.id, c.secret);
    if (c.refused) {
      // Stops the test here if the call succeeded, because error() may not be read from an
      // expected that holds a value.
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.refused);
    } else {
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(*answer, (GmailClientStatus{true, kId}));
    }
  }
  // The last row is the one that is accepted, so a single write shows that refused input stays
  // away from the store.
  EXPECT_EQ(secrets->count(Operation::set), 1u);
  EXPECT_EQ(secrets->item("gmail-oauth-client"), R"({"clientId":"1234-abc.apps.googleusercontent.com","clientSecret":"s3cret"})");
  EXPECT_EQ(service.client(), (OAuthClient{kId, "s3cret"}));
  EXPECT_EQ(GmailClientStatus({true, kId}).to_json().dump(), R"({"configured":true,"clientId":"1234-abc.apps.googleusercontent.com"})");
}

// The secret contains a quote and a backslash, which have to be escaped or the stored text would
// not parse again. a"b\c is kept as a\"b\\c, and the second service, starting with an empty cache,
// must get the original back.
TEST_F(GmailServiceTest, TheStoredFormIsEscapedAndReadBack) {
  ASSERT_TRUE(service.set_client(kId, "a\"b\\c"));
  EXPECT_EQ(secrets->item("gmail-oauth-client"),
            R"({"clientId":"1234-abc.apps.googleusercontent.com","clientSecret":"a\"b\\c"})");
  GmailService restarted(secrets, {});
  EXPECT_EQ(restarted.client(), (OAuthClient{kId, "a\"b\\c"}));
}

// The cache must not run ahead of the store. If a failed save changed it, the service would work
// with a client that is gone after a restart; if a failed removal cleared it, the client would
// come back.
TEST_F(GmailServiceTest, AFailingStoreLeavesTheCacheAsItWas) {
  ASSERT_TRUE(service.set_client(kId, "first"));
  secrets->fail(Operation::set, "the keychain is locked");
  EXPECT_EQ(service.set_client("other.apps.googleusercontent.com", "second").error(),
            (ApiError{500, "Keychain: the keychain is locked"}));
  secrets->fail(Operation::remove, "the keychain is locked");
  EXPECT_EQ(service.clear_client().error(), (ApiError{500, "Keychain: the keychain is locked"}));
  EXPECT_EQ(service.client(), (OAuthClient{kId, "first"}));

  secrets->succeed(Operation::remove);
  // The successful removal is answered with the new status, so the caller need not ask again.
  EXPECT_EQ(service.clear_client(), (GmailClientStatus{false, ""}));
  EXPECT_FALSE(secrets->item("gmail-oauth-client"));
  secrets->clear_calls();
  EXPECT_FALSE(service.client());
  EXPECT_EQ(secrets->count(Operation::get), 0u) << "a cleared client is not read again";
}

// A store that answers with something unusable has still answered, unlike one that fails. "No
// client" is cached in that case, so two asks make one read, and a later save replaces it.
TEST_F(GmailServiceTest, AnUnusableItemMeansNoClientUntilOneIsSaved) {
  const char* items[] = {
      "not json",
      R"({"clientId":"1234-abc.apps.googleusercontent.com","clientSecret":""})",
      R"({"clientId":"","clientSecret":"s"})",
      R"({"clientId":"1234-abc.apps.googleusercontent.com"})",
      R"({"clientId":7,"clientSecret":"s"})",
  };
  for (const char* item : items) {
    SCOPED_TRACE(item);
    secrets->put("gmail-oauth-client", item);
    // Each item needs a new service, since an earlier one would go on serving the answer it has
    // cached.
    GmailService fresh(secrets, {});
    // Clears the calls left by the previous round, so the count below covers the two asks that
    // follow.
    secrets->clear_calls();
    EXPECT_FALSE(fresh.client());
    EXPECT_FALSE(fresh.client());
    EXPECT_EQ(secrets->count(Operation::get), 1u);
    EXPECT_EQ(fresh.set_client(kId, "s"), (GmailClientStatus{true, kId}));
    EXPECT_EQ(fresh.client(), (OAuthClient{kId, "s"}));
  }
  secrets->put("gmail-oauth-client", R"({"other":1,"clientSecret":"s","clientId":"1234-abc.apps.googleusercontent.com"})");
  EXPECT_EQ(GmailService(secrets, {}).client(), (OAuthClient{kId, "s"})) << "other members are ignored";
}

// The two asks against the failing store make two reads, and the first success makes the third.
// The store is then broken again, and a count that stays at three shows that the last ask was
// served from the cache.
TEST_F(GmailServiceTest, AnUnreadableStoreIsAskedAgainUntilItAnswers) {
  secrets->put("gmail-oauth-client", R"({"clientId":"1234-abc.apps.googleusercontent.com","clientSecret":"s"})");
  secrets->fail(Operation::get, "no keychain");
  EXPECT_FALSE(service.client());
  EXPECT_FALSE(service.client());
  EXPECT_EQ(secrets->count(Operation::get), 2u);
  secrets->succeed(Operation::get);
  EXPECT_EQ(service.client(), (OAuthClient{kId, "s"}));
  secrets->fail(Operation::get, "no keychain");
  EXPECT_EQ(service.client(), (OAuthClient{kId, "s"})) << "the first answer stays cached";
  EXPECT_EQ(secrets->count(Operation::get), 3u);
}

// A service without a store still works in a reduced way. There is no client to read, clearing
// succeeds because nothing is kept, and saving is a 503. The input is validated first, so a blank
// ID gets its own message and not the one about the store.
TEST(GmailServiceWithoutStore, SavesNothingAndHasNoClient) {
  GmailService service(nullptr, {});
  EXPECT_FALSE(service.client());
  EXPECT_EQ(service.set_client(" ", "s").error().message, "Enter the Google OAuth client ID");
  EXPECT_EQ(service.set_client(kId, "s").error(),
            (ApiError{503, "this relay has no secret store to keep a Google client in"}));
  EXPECT_EQ(service.clear_client(), (GmailClientStatus{false, ""}));
}

TEST_F(GmailServiceTest, TheServerEntryPointsAtTheLoopbackPortAndNeverHoldsTheSecret) {
  // Asked before a client is saved, since the entry must carry a client ID and cannot be built
  // without one.
  EXPECT_EQ(server_config(service, 43121).error(), ApiError::bad_request("Add your Google OAuth client first"));
  ASSERT_TRUE(service.set_client(kId, "s3cret-value"));
  const auto entry = server_config(service, 43121);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->dump(),
            R"({"description":"Gmail mailbox: search and read mail, create drafts, change labels, trash threads. Nothing is sent.",)"
            R"("oauth":{"authServerMetadataUrl":"http://127.0.0.1:43121/gmail/oauth/metadata",)"
            R"("clientId":"1234-abc.apps.googleusercontent.com",)"
            R"("scope":"https://www.googleapis.com/auth/gmail.readonly https://www.googleapis.com/auth/gmail.compose https://www.googleapis.com/auth/gmail.modify"},)"
            R"("url":"http://127.0.0.1:43121/gmail/mcp"})");
}

// Scheme and host decide, and the port does not matter. localhost.evil.example merely begins with
// localhost and fails, while pelorin.localhost passes. A missing origin counts as local but an
// empty one does not, and localhost:5173 without a scheme in front is refused.
TEST(GmailLocalOrigin, OnlyThisMacsOwnPagesCount) {
  struct Case {
    std::optional<std::string> origin;
    bool local;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {"http://localhost:5173", true},
      {"https://LOCALHOST", true},
      {"http://127.0.0.2:9", true},
      {"http://[::1]:8080", true},
      {"pelorin://localhost", true},
      {"http://pelorin.localhost", true},
      {"https://pelorin.localhost", true},
      {"null", false},
      {"ws://localhost", false},
      {"http://localhost.evil.example", false},
      {"http://0.0.0.0", false},
      {"http://[::ffff:127.0.0.1]", false},
      {"file:///tmp", false},
      {"http://192.168.1.5", false},
      {"", false},
      {"localhost:5173", false},
  };
  for (const auto& c : cases) {
    // Keeps a missing origin apart from an empty one on the way to string_view. The view points
    // into c.origin, which outlives the call.
    EXPECT_EQ(local_origin(c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt), c.local)
        << c.origin.value_or("(none)");
  }
}

}  // namespace
}  // namespace relay::gmail
