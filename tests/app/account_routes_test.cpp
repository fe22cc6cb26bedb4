/*
 * Drives the account route handlers against a fake account service and a test backend, and checks
 * three things: the answer, the requests that reached the service, and the sign-in left in the
 * store. Where a test uses the fake service, it is built before the backend, which takes its URL.
 * The tests share no state, but the steps within one build on each other, as a later sign-in is
 * compared with what an earlier one stored.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/service/account_routes.hpp"
#include "tests/support/app/test_backend.hpp"
#include "tests/support/relay/fake_account_service.hpp"

namespace app::service {
namespace {

using test_support::MemorySecretStore;

nlohmann::json credentials(std::string email, std::string password) {
  return {{"email", std::move(email)}, {"password", std::move(password)}};
}

// Parses the whole body, so comparing the result with an object also fails when the answer has
// further members.
nlohmann::json error_of(const base::http::Response& answer) { return nlohmann::json::parse(answer.body); }

// Eleven letters of two bytes each, 22 bytes in all: a limit of 12 that counted bytes would let it
// through, one that counts characters refuses it.
const std::string kAccented11 = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";

TEST(AccountRoutes, InputRefusalsComeBeforeTheServiceIsAsked) {
  test_support::FakeAccountService service;
  test_support::TestBackend home(service.url());
  struct Case {
    const char* name;
    test_support::TestBackend::Handler handler;
    std::string body;
    std::uint16_t status;
    // Left empty when only the status is checked.
    std::string error;
  };
  const Case cases[] = {
      {"sign-in without @", account_sign_in, credentials("ann.example.com", "long enough password").dump(), 400,
       "Enter your email and password."},
      {"sign-in without password", account_sign_in, credentials("ann@example.com", "").dump(), 400,
       "Enter your email and password."},
      {"register without @", account_register, credentials("  ann  ", "long enough password").dump(), 400,
       "Enter a valid email address."},
      {"register, 11 accented letters", account_register, credentials("ann@example.com", kAccented11).dump(), 400,
       "Use a password of at least 12 characters."},
      {"an extra member", account_sign_in, R"({"email":"a@b","password":"p","remember":true})", 422, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = home.call(c.handler, c.body);
    EXPECT_EQ(answer.status, c.status);
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(answer), (nlohmann::json{{"error", c.error}}));
    }
  }
  // Checked after all the cases, so a single request from any of them fails the test.
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(home.backend().account->signed_in());
}

TEST(AccountRoutes, RegisterCountsCharactersAndTakesTheServicesMessage) {
  test_support::FakeAccountService service;
  test_support::TestBackend home(service.url());
  // One more accented letter brings the password to exactly 12 characters, the least that is
  // accepted. The blanks and capitals in the address show that it is normalised before it is sent.
  const auto registered = home.call(account_register, credentials(" Ann@Example.COM ", kAccented11 + "\xc3\xa9").dump());
  ASSERT_EQ(registered.status, 200) << registered.body;
  EXPECT_EQ(registered.body, "{\"message\":\"Registered.\"}\n");
  const auto sent = service.registrations();
  ASSERT_EQ(sent.size(), 1u);
  const auto body = nlohmann::json::parse(sent[0]);
  EXPECT_EQ(body["email"], "ann@example.com");
  // What is sent is a 64-character credential and not the typed password; the member count below
  // shows that nothing else goes with it.
  EXPECT_EQ(body["credential"].get<std::string>().size(), 64u);
  EXPECT_EQ(body.size(), 2u);
  EXPECT_EQ(sent[0].find("\xc3\xa9"), std::string::npos) << "the password stays on this Mac";

  // A message that is a number and not text makes the route fall back to its own wording. The
  // password "twelve chars" has 12 characters, counting the blank.
  service.set_registration_answer({{"message", 7}});
  const auto defaulted = home.call(account_register, credentials("ann@example.com", "twelve chars").dump());
  EXPECT_EQ(defaulted.body, "{\"message\":\"Check your email for a verification link.\"}\n");
  EXPECT_FALSE(home.backend().account->signed_in());
}

TEST(AccountRoutes, SignInStoresTheNormalisedAccountAndReplacesAnEarlierOne) {
  test_support::FakeAccountService service;
  test_support::TestBackend home(service.url());
  // The address is trimmed and put in lower case; the password begins with a blank and is
  // accepted.
  const auto first = home.call(account_sign_in, credentials("  Ann@Example.COM ", " spaced password").dump());
  ASSERT_EQ(first.status, 200) << first.body;
  const auto status = nlohmann::json::parse(first.body);
  EXPECT_EQ(status["signedIn"], true);
  EXPECT_EQ(status["email"], "ann@example.com");
  const auto stored = home.backend().account->read_stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->email, "ann@example.com");
  EXPECT_EQ(stored->machines.size(), 64u);
  EXPECT_EQ(stored->pairing.size(), 64u);
  EXPECT_EQ(stored->seed.size(), 64u);

  // The same account with another password is refused by the service: the stored sign-in stays.
  const auto refused = home.call(account_sign_in, credentials("ann@example.com", "another password").dump());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(error_of(refused), (nlohmann::json{{"error", "Invalid email or password"}}));
  // Compares the whole stored record, so a refused attempt that changed any compared part of it
  // would show up.
  EXPECT_EQ(home.backend().account->read_stored(), stored);

  const auto second = home.call(account_sign_in, credentials("bea@example.com", "second password").dump());
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(nlohmann::json::parse(second.body)["email"], "bea@example.com");
  EXPECT_EQ(home.backend().account->read_stored()->email, "bea@example.com");
  // Held in a variable because the iterators found below must point into the same list to be
  // subtracted.
  const auto requests = service.requests();
  const auto logout = std::ranges::find(requests, "POST /v1/auth/logout");
  ASSERT_NE(logout, requests.end()) << "the replaced session is ended";
  // Both searches give the first match, so this shows that the first logout came after the first
  // login.
  EXPECT_GT(logout - std::ranges::find(requests, "POST /v1/auth/login"), 0);

  const auto out = home.call(account_sign_out);
  EXPECT_EQ(nlohmann::json::parse(out.body)["signedIn"], false);
  EXPECT_FALSE(home.backend().account->signed_in());
}

TEST(AccountRoutes, ASignInThatCannotBeSavedKeepsTheOldOneAndEndsTheNewSession) {
  test_support::FakeAccountService service;
  test_support::TestBackend home(service.url());
  ASSERT_EQ(home.call(account_sign_in, credentials("ann@example.com", "first password").dump()).status, 200);
  const auto before = home.backend().account->read_stored();
  // Counted before the failing attempt, so that the check below sees only the logouts it causes.
  const auto logouts = std::ranges::count(service.requests(), "POST /v1/auth/logout");

  // Only writing this item is set to fail, so the service has already accepted the new sign-in
  // when the save goes wrong.
  home.secrets().fail(MemorySecretStore::Operation::set, "keychain locked", "pelorin-account");
  const auto failed = home.call(account_sign_in, credentials("bea@example.com", "second password").dump());
  EXPECT_EQ(failed.status, 500);
  // The error answer must not repeat the password that was typed.
  EXPECT_EQ(failed.body.find("second password"), std::string::npos);
  EXPECT_EQ(home.backend().account->read_stored(), before);
  EXPECT_EQ(home.secrets().item("pelorin-account").has_value(), true);
  // Exactly one more logout: the new session is ended, since nothing stored would refer to it.
  EXPECT_EQ(std::ranges::count(service.requests(), "POST /v1/auth/logout"), logouts + 1);
  EXPECT_EQ(nlohmann::json::parse(home.call(account_status).body)["email"], "ann@example.com");
}

TEST(AccountRoutes, AnUnreachableServiceAnswers503AndChangesNothing) {
  // The test needs nothing to be listening on this local port, so that each connection fails.
  test_support::TestBackend home("http://127.0.0.1:9");
  for (const auto handler : {account_sign_in, account_register}) {
    const auto answer = home.call(handler, credentials("ann@example.com", "long enough password").dump());
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(error_of(answer),
              (nlohmann::json{{"error", "Couldn't reach Pelorin. Check your connection and try again."}}));
  }
  EXPECT_FALSE(home.backend().account->signed_in());
  // With nobody signed in, sync and restore still answer 200 although the service cannot be
  // reached.
  EXPECT_EQ(home.call(account_sync).status, 200);
  EXPECT_EQ(home.call(account_restore).status, 200);
}

}  // namespace
}  // namespace app::service
