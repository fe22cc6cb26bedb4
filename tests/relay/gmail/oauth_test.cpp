// The OAuth front's documents, its sign-in redirect and its token proxy, against the fake Google.
#include <chrono>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/log.hpp"
#include "base/url_form.hpp"
#include "relay/gmail/oauth/authorize.hpp"
#include "relay/gmail/oauth/metadata.hpp"
#include "relay/gmail/oauth/token.hpp"
#include "relay/gmail/service.hpp"
#include "tests/support/relay/fake_google.hpp"
#include "tests/support/store/memory_secret_store.hpp"

namespace relay::gmail::oauth {
namespace {

using namespace std::chrono_literals;
using test_support::relay::FakeGoogle;

// Follows the OAuth front from its pure functions to a live exchange. The first tests compare the
// discovery documents, the form encoding, the redirect address and the forwarded token body as
// exact text. The later ones use a fixture that runs the token proxy on a small runtime against
// the fake Google. There a request passes the form check, then the check for the saved client, and
// is then rewritten with the saved secret and sent on. Google's answer is returned with its status
// and body, and a failure to get one becomes a 502.
constexpr const char* kId = "1234-abc.apps.googleusercontent.com";
constexpr const char* kForm = "application/x-www-form-urlencoded";

TEST(OAuthMetadata, BothDocumentsAreOnTheLoopbackBaseInTheirOrder) {
  // The dumped text is compared, so key order counts too: the keys stand in alphabetical order,
  // while the lists keep the order they were written in.
  EXPECT_EQ(protected_resource("http://127.0.0.1:43121", "https://accounts.google.com").dump(),
            R"({"authorization_servers":["https://accounts.google.com"],"bearer_methods_supported":["header"],)"
            R"("resource":"http://127.0.0.1:43121/gmail/mcp","scopes_supported":["https://www.googleapis.com/auth/gmail.readonly",)"
            R"("https://www.googleapis.com/auth/gmail.compose","https://www.googleapis.com/auth/gmail.modify"]})");
  // The issuer stays Google's, but both endpoints are the relay's, which brings the redirect and
  // the token request through the front. The auth method "none" tells clients to send no secret,
  // since the proxy adds the saved one.
  EXPECT_EQ(metadata("http://127.0.0.1:43121", "https://accounts.google.com").dump(),
            R"({"authorization_endpoint":"http://127.0.0.1:43121/gmail/oauth/authorize",)"
            R"("authorization_response_iss_parameter_supported":true,"code_challenge_methods_supported":["S256"],)"
            R"("grant_types_supported":["authorization_code","refresh_token"],"issuer":"https://accounts.google.com",)"
            R"("response_types_supported":["code"],"token_endpoint":"http://127.0.0.1:43121/gmail/oauth/token",)"
            R"("token_endpoint_auth_methods_supported":["none"]})");
}

TEST(OAuthForm, EncodesAsBrowsersDoAndDecodesOnArrival) {
  std::string out;
  base::url::append_form_component(out, "a b&c=d/é");
  EXPECT_EQ(out, "a+b%26c%3Dd%2F%C3%A9");
  // The function appends to what the string already holds, so it is cleared between the cases.
  out.clear();
  base::url::append_form_component(out, "AZaz09*-._~");
  // Form encoding leaves * - . _ as they are but escapes the tilde, which ordinary URL encoding
  // would keep.
  EXPECT_EQ(out, "AZaz09*-._%7E");
  // The empty piece between the two ampersands is dropped, a name without "=" gets an empty value,
  // and repeated names stay in order. A broken escape such as %zz stays as text, and a byte that
  // is not UTF-8 becomes U+FFFD.
  EXPECT_EQ(base::url::form_pairs("a=%20x&&b&a=+%7e&c=%zz&d=%FF"),
            (base::url::FormPairs{{"a", " x"}, {"b", ""}, {"a", " ~"}, {"c", "%zz"}, {"d", "\uFFFD"}}));
}

TEST(OAuthAuthorize, PassesTheClientsPairsOnAndAsksForOfflineAccessAndConsent) {
  // The client's prompt, access_type and resource are dropped here. Both scope pairs survive in
  // their places, and state is decoded to "s~1" and later encoded back to s%7E1.
  const auto pairs = sign_in_pairs(
      "response_type=code&prompt=none&client_id=x&access_type=online&scope=a+b&resource=http%3A%2F%2Fr&state=s%7E1&scope=c");
  ASSERT_TRUE(pairs);
  EXPECT_EQ(authorize_location("http://127.0.0.1:9/o/oauth2/v2/auth", *pairs),
            "http://127.0.0.1:9/o/oauth2/v2/auth?response_type=code&client_id=x&scope=a+b&state=s%7E1&scope=c"
            "&access_type=offline&prompt=consent+select_account");
  // An address that already has a query is extended with "&" and not given a second "?".
  EXPECT_EQ(authorize_location("https://accounts.example/auth?hd=x", {}),
            "https://accounts.example/auth?hd=x&access_type=offline&prompt=consent+select_account");
  EXPECT_EQ(authorize_location("not a url", {}).error(), (ApiError{500, "Google's sign-in address is not a URL"}));
  // Control characters are looked for after decoding, in names as well as values: CR in a value,
  // NUL in a name, DEL at the end of an address.
  for (const char* query : {"state=a%0Db", "x%00=1", "redirect_uri=http://h/%7F"}) {
    EXPECT_EQ(sign_in_pairs(query).error(), ApiError::bad_request("the sign-in request could not be read")) << query;
  }
  // An empty query is valid and gives no pairs; it is not an error.
  EXPECT_EQ(sign_in_pairs("")->size(), 0u);
}

TEST(OAuthToken, TheSavedSecretStandsOnceAndLastInPlaceOfTheClientsOwn) {
  const base::url::FormPairs pairs{{"grant_type", "authorization_code"}, {"client_id", " id "},
                                   {"client_secret", "forged"},          {"resource", "http://r"},
                                   {"code", "c 1~"},                     {"code_verifier", "v"}};
  // The forged secret and the resource pair are left out, and the others keep their order. The
  // spaces around the client ID are forwarded as "+", not trimmed.
  EXPECT_EQ(forwarded_body(pairs, {"id", "real secret"}),
            "grant_type=authorization_code&client_id=+id+&code=c+1%7E&code_verifier=v&client_secret=real+secret");
  // With no pairs before it, the secret is written without a leading "&".
  EXPECT_EQ(forwarded_body({}, {"id", "s"}), "client_secret=s");
}

// The token proxy is a coroutine, so the fixture owns a runtime to run it on. The secret store is
// shared by the services a test makes: a client saved through one is found by the next.
struct OAuthTokenExchange : ::testing::Test {
  FakeGoogle google;
  base::async::Runtime runtime{2};
  std::shared_ptr<test_support::MemorySecretStore> secrets = std::make_shared<test_support::MemorySecretStore>();

  // Makes a fresh service, by default aimed at the fake; a non-empty argument replaces just the
  // token endpoint. The 300 ms request limit keeps the timeout test short.
  GmailService service(std::string token_endpoint = {}) {
    auto endpoints = google.endpoints();
    if (!token_endpoint.empty()) endpoints.token = token_endpoint;
    return GmailService(secrets, endpoints, {.connect = 1s, .request = 300ms});
  }
  std::expected<TokenAnswer, OAuthFailure> exchange(GmailService& gmail, std::optional<std::string> type,
                                                    std::string body) {
    // Blocks until the exchange has ended. That also keeps the string behind the content type's
    // view alive, because type is this function's own parameter.
    return base::async::block_on(runtime.executor(),
                                 token(gmail, type ? std::optional<std::string_view>(*type) : std::nullopt, std::move(body)));
  }
};

TEST_F(OAuthTokenExchange, OnlyAFormForTheSavedClientIsForwarded) {
  auto gmail = service();
  const OAuthFailure not_a_form{400, "invalid_request", "The token request must be a form."};
  const OAuthFailure unknown{400, "invalid_client",
                             "This Mac has no Google OAuth client with that client ID. Add it in pelorin sh, then sign in again."};
  // No client is saved yet, and still the answer is about the form, so the content type is checked
  // before the client ID.
  EXPECT_EQ(exchange(gmail, "application/json", R"({"client_id":"x"})").error(), not_a_form);
  EXPECT_EQ(exchange(gmail, std::nullopt, "client_id=x").error(), not_a_form);
  // The leading space is enough for a refusal, as the content type is not trimmed.
  EXPECT_EQ(exchange(gmail, " application/x-www-form-urlencoded", "client_id=x").error(), not_a_form);
  EXPECT_EQ(exchange(gmail, kForm, std::string("client_id=") + kId).error(), unknown) << "no client saved";
  ASSERT_TRUE(gmail.set_client(kId, "s3cret"));
  // With a client saved, another ID, a missing one and one that differs only in case all get the
  // same answer as no client at all.
  EXPECT_EQ(exchange(gmail, kForm, "client_id=other.apps.googleusercontent.com").error(), unknown);
  EXPECT_EQ(exchange(gmail, kForm, "grant_type=refresh_token").error(), unknown);
  EXPECT_EQ(exchange(gmail, kForm, "client_id=1234-ABC.apps.googleusercontent.com").error(), unknown);
  // All the refusals above were made locally; nothing was sent to Google.
  EXPECT_TRUE(google.token_requests().empty());
}

TEST_F(OAuthTokenExchange, GooglesAnswerComesBackAsItWasSent) {
  auto gmail = service();
  ASSERT_TRUE(gmail.set_client(kId, "s3cret"));
  // A charset parameter after the form type is accepted. The "+" on both sides of the client ID
  // decodes to spaces, which are ignored when it is compared with the saved one.
  const auto granted = exchange(gmail, "application/x-www-form-urlencoded;charset=UTF-8",
                                std::string("grant_type=authorization_code&client_id=+") + kId +
                                    "+&code=code-good&client_secret=mine&resource=http%3A%2F%2F127.0.0.1&code_verifier=v%20w");
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->status, 200);
  EXPECT_EQ(granted->content_type, "application/json; charset=utf-8");
  EXPECT_EQ(nlohmann::json::parse(granted->body).at("access_token"), "tok-good");
  const auto sent = google.token_requests();
  ASSERT_EQ(sent.size(), 1u);
  // The pairs are decoded and encoded anew, so v%20w leaves as v+w. The client's own secret and
  // resource are gone, while the spaces around the ID are still there.
  EXPECT_EQ(sent[0].body, std::string("grant_type=authorization_code&client_id=+") + kId +
                              "+&code=code-good&code_verifier=v+w&client_secret=s3cret");
  // The proxy sends the plain form type, without the charset the client added.
  EXPECT_EQ(sent[0].headers.get("content-type"), kForm);
  EXPECT_EQ(sent[0].headers.get("accept"), "application/json");
  EXPECT_EQ(sent[0].headers.get("user-agent"), "pelorin-sh/0.8.57");

  const auto refused = exchange(gmail, kForm, std::string("grant_type=authorization_code&code=old&client_id=") + kId);
  // A refusal by Google is still an answer: it arrives as a value with status 400 and its body
  // unchanged, not as an OAuthFailure.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body, R"({"error":"invalid_grant","error_description":"Bad Request"})");

  // Whether the content type is absent or, in the next mode, unusable, the caller gets the JSON
  // type instead.
  google.set_token_mode(FakeGoogle::TokenMode::no_content_type);
  EXPECT_EQ(exchange(gmail, kForm, std::string("client_id=") + kId)->content_type, "application/json; charset=utf-8");
  google.set_token_mode(FakeGoogle::TokenMode::control_content_type);
  EXPECT_EQ(exchange(gmail, kForm, std::string("client_id=") + kId)->content_type, "application/json; charset=utf-8");
}

TEST_F(OAuthTokenExchange, NoAnswerFromGoogleIsTemporarilyUnavailable) {
  std::ostringstream log;
  // Sends the log to a string for the length of the three failures. The sink flushes on every
  // message, so the text is complete when it is read.
  base::log::configure({.directives = "warn", .color = false}, std::make_shared<spdlog::sinks::ostream_sink_mt>(log, true));
  const OAuthFailure unavailable{502, "temporarily_unavailable", "Google's token endpoint did not answer."};
  const std::string body = std::string("grant_type=authorization_code&code=code-good&client_id=") + kId;
  auto hanging = service();
  ASSERT_TRUE(hanging.set_client(kId, "s3cret"));
  // Three seconds of silence is ten times the 300 ms request limit, so the timeout decides the
  // outcome.
  google.set_token_mode(FakeGoogle::TokenMode::hang, 3s);
  EXPECT_EQ(exchange(hanging, kForm, body).error(), unavailable);

  // No client is saved through this service or the next. They find the one that the first put into
  // the shared store, or they would answer invalid_client.
  auto dropping = service(google.dropping_token_endpoint());
  EXPECT_EQ(exchange(dropping, kForm, body).error(), unavailable);
  // Stands for a refused connection: nothing is expected to listen on port 1.
  auto refusing = service("http://127.0.0.1:1/token");
  EXPECT_EQ(exchange(refusing, kForm, body).error(), unavailable);
  // Puts normal logging back before the checks, which may leave the test early. The sink refers to
  // the local stream, which ends with the test.
  base::log::configure(base::log::settings_from_environment());

  std::vector<std::string> warnings;
  std::istringstream lines(log.str());
  for (std::string line; std::getline(lines, line);) warnings.push_back(line);
  // One warning for each failure, in the order of the calls. The exact count also makes the index
  // below valid.
  ASSERT_EQ(warnings.size(), 3u) << log.str();
  for (const auto& line : warnings) {
    EXPECT_NE(line.find("Google token endpoint: "), std::string::npos) << line;
    // The secret and the code were both in the request that failed, so a message quoting the
    // request would put them in the log.
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find("code-good"), std::string::npos) << line;
  }
  EXPECT_NE(warnings[0].find("timed out"), std::string::npos) << warnings[0];
}

}  // namespace
}  // namespace relay::gmail::oauth
