// The account service client against a scripted service on 127.0.0.1.
#include "relay/account/client.hpp"

#include <gtest/gtest.h>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "tests/support/base/http/scripted_service.hpp"
#include "tests/support/base/nested_json.hpp"

namespace relay::account {
namespace {

using test_support::http::ScriptedAnswer;

ScriptedAnswer json_answer(std::uint16_t status, std::string body) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body), .delay = {}};
}

// The client is built from the service's address, so the service is declared first. Members are
// destroyed in reverse order, which drops the client before the runtime and the service it talks
// to. The two slashes added to the address let each request also check that a base's trailing
// slashes are removed.
class AccountClientTest : public testing::Test {
 protected:
  test_support::http::ScriptedService service;
  base::async::Runtime runtime{2};
  std::shared_ptr<AccountClient> client = AccountClient::create(service.url() + "//").value();

  // Blocks the test thread until the coroutine has finished on the runtime's executor, so tests
  // can check results in plain sequence.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return base::async::block_on(runtime.executor(), std::move(task));
  }
  std::expected<nlohmann::json, AccountFailure> get(const char* path) {
    return run(client->send(Verb::get, path, std::nullopt, std::string("s1")));
  }
};

TEST(AccountClientBase, MustBeHttpsUnlessOnLoopback) {
  struct Case {
    const char* base;
    // The base the client reports after trimming.
    const char* used;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://accounts.example.org/", "https://accounts.example.org"},
      {"https://accounts.example.org/api///", "https://accounts.example.org/api"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://127.9.8.7", "http://127.9.8.7"},
      {"http://localhost:1234", "http://localhost:1234"},
      {"http://[::1]:1234/", "http://[::1]:1234"},
      {"http://accounts.example.org", nullptr},
      {"http://128.0.0.1", nullptr},
      {"http://127.0.0.1.example.org", nullptr},
      {"ftp://127.0.0.1", nullptr},
      {"not a url", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const auto client = AccountClient::create(c.base);
    if (c.used == nullptr) {
      EXPECT_FALSE(client);
    } else {
      ASSERT_TRUE(client) << client.error();
      EXPECT_EQ((*client)->base(), c.used);
    }
  }
  EXPECT_EQ(AccountClient::create("http://accounts.example.org").error(),
            "account service address must use HTTPS: http://accounts.example.org");
}

TEST_F(AccountClientTest, SendsOneRequestWithTheServicesHeaders) {
  // Only this method and path are scripted, and the caller passes just the sealed text: the client
  // must add the path prefix, wrap the text as the "record" member and put the session into the
  // bearer header.
  service.answer("POST", "/v1/account/machines/abc", json_answer(200, R"({"ok":true})"));
  const auto answer = run(client->upload("abc", "SEALED", "s1"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, nlohmann::json({{"ok", true}}));
  const auto received = service.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].target, "/v1/account/machines/abc");
  EXPECT_EQ(received[0].body, R"({"record":"SEALED"})");
  EXPECT_EQ(received[0].headers.get("Accept"), "application/json");
  EXPECT_EQ(received[0].headers.get("Authorization"), "Bearer s1");
  EXPECT_EQ(received[0].headers.get("Content-Type"), "application/json");
  EXPECT_EQ(received[0].headers.get("User-Agent"), "pelorin-sh/0.8.57");
}

// The outcomes are a JSON object, a refusal with status, code and message, and Unreachable for
// everything else. A refusal needs an error object with a code; without one, even a 400 counts as
// Unreachable, since there is nothing definite to tell the user.
TEST_F(AccountClientTest, TurnsEveryAnswerIntoOneOfThreeOutcomes) {
  struct Case {
    const char* what;
    ScriptedAnswer answer;
    std::expected<nlohmann::json, AccountFailure> expected;
  };
  // The opening {"a":" is 6 bytes and the closing "} is 2, so 524,289 - 8 letters make a body of
  // 524,289 bytes, one more than the limit of 524,288. It is valid JSON, so its size alone can be
  // the reason it fails.
  const std::string over_body = R"({"a":")" + std::string(524'289 - 8, 'x') + "\"}";
  const Case cases[] = {
      {"object", json_answer(200, R"({"a":1})"), nlohmann::json({{"a", 1}})},
      {"array", json_answer(200, "[1]"), std::unexpected(Unreachable{})},
      {"string", json_answer(201, R"("x")"), std::unexpected(Unreachable{})},
      {"not JSON", json_answer(200, "{"), std::unexpected(Unreachable{})},
      {"nested without end", json_answer(200, R"({"a":)" + test_support::nested_arrays() + "}"),
       std::unexpected(Unreachable{})},
      {"over the body limit", json_answer(200, over_body), std::unexpected(Unreachable{})},
      {"500 HTML", {.status = 500, .headers = {}, .body = "<html></html>", .delay = {}}, std::unexpected(Unreachable{})},
      {"400 error", json_answer(400, R"({"error":{"code":"x","message":"y"}})"), std::unexpected(Refused{400, "x", "y"})},
      {"400 without code", json_answer(400, R"({"error":{"message":"y"}})"), std::unexpected(Unreachable{})},
      {"400 error text", json_answer(400, R"({"error":"y"})"), std::unexpected(Unreachable{})},
      {"302", {.status = 302, .headers = {{"Location", "/elsewhere"}}, .body = "", .delay = {}},
       std::unexpected(Unreachable{})},
  };
  // Each round scripts /x anew before asking for it. The 302 has to stay last: the check after the
  // loop reads the last request's target, which would be /elsewhere had the redirect been
  // followed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service.answer("GET", "/x", c.answer);
    EXPECT_EQ(get("/x"), c.expected);
  }
  EXPECT_EQ(service.requests().back().target, "/x") << "the base's slashes are dropped";

  // Cutting the long body to 524,286 bytes and closing it with 2 more gives exactly 524,288, still
  // valid JSON. Together with the case above, this pins the limit to the byte.
  service.answer("GET", "/y", json_answer(200, over_body.substr(0, 524'288 - 2) + "\"}"));
  EXPECT_TRUE(get("/y")) << "a body of exactly the limit is read";
}

TEST_F(AccountClientTest, LoginTakesTheTokenRules) {
  struct Case {
    const char* body;
    std::optional<std::string> session;  // nothing: unreachable
    std::string email;
  };
  // "token" is taken before "session_token", and the second name is tried only when the first is
  // absent: an empty "token" fails the login even though "t3" stands beside it. A token of the
  // wrong type fails too. Without a user object, the email is the one the caller passed in.
  const Case cases[] = {
      {R"({"token":"t1","user":{"email":"Real@x.org"}})", "t1", "Real@x.org"},
      {R"({"session_token":"t2"})", "t2", "me@x.org"},
      {R"({"token":"","session_token":"t3"})", std::nullopt, ""},
      {R"({"token":5})", std::nullopt, ""},
      {R"({"user":{"email":"a"}})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    service.answer("POST", "/v1/auth/login", json_answer(200, c.body));
    const auto login = run(client->login("me@x.org", "cred", std::nullopt));
    if (!c.session) {
      EXPECT_EQ(login.error(), AccountFailure(Unreachable{}));
    } else {
      ASSERT_TRUE(login);
      EXPECT_EQ(login->session, *c.session);
      EXPECT_EQ(login->email, c.email);
    }
  }
  // With no password given, the member is left out altogether, not sent as null or as an empty
  // text.
  EXPECT_EQ(service.requests().back().body, R"({"credential":"cred","email":"me@x.org"})");
}

TEST_F(AccountClientTest, SendsThePasswordOnlyWhenAskedToUpgradeAndGivenOne) {
  // The script keeps giving this answer, so the repeated login with the password is refused as
  // well. What matters below is how many requests were made and what they held.
  service.answer("POST", "/v1/auth/login",
                 json_answer(409, R"({"error":{"code":"credential_upgrade_required","message":"upgrade"}})"));
  EXPECT_EQ(run(client->login("me@x.org", "cred", std::nullopt)).error(),
            AccountFailure(Refused{409, "credential_upgrade_required", "upgrade"}));
  ASSERT_EQ(service.requests().size(), 1u);

  EXPECT_FALSE(run(client->login("me@x.org", "cred", std::string("pw"))));
  // One request came from the first login and two from the second: the credential alone, then the
  // same with the password added. The password therefore leaves the machine only after the service
  // has asked for it.
  const auto received = service.requests();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[1].body, R"({"credential":"cred","email":"me@x.org"})");
  EXPECT_EQ(received[2].body, R"({"credential":"cred","email":"me@x.org","password":"pw"})");

  // The status is the same and a password is at hand, but the code differs. Only one request is
  // added, 3 + 1 = 4, so it is the code and not the 409 that triggers the repeat.
  service.answer("POST", "/v1/auth/login", json_answer(409, R"({"error":{"code":"other","message":"m"}})"));
  EXPECT_FALSE(run(client->login("me@x.org", "cred", std::string("pw"))));
  EXPECT_EQ(service.requests().size(), 4u) << "another 409 is not repeated";
}

TEST_F(AccountClientTest, ReadsTheMachineListInBothForms) {
  // An entry may be an object or a pair of id and record, even within one list, and unknown
  // members are ignored. One entry without its record fails the whole list, so a caller can't
  // mistake a partial list for the full one.
  service.answer("GET", "/v1/account/machines",
                 json_answer(200, R"({"machines":[{"id":"a","record":"r1","x":1},["b","r2"]],"more":true})"));
  EXPECT_EQ(run(client->machines("s1")), (std::vector<RemoteMachine>{{"a", "r1"}, {"b", "r2"}}));
  service.answer("GET", "/v1/account/machines", json_answer(200, R"({"machines":[{"id":"a"}]})"));
  EXPECT_EQ(run(client->machines("s1")).error(), AccountFailure(Unreachable{}));
  service.answer("GET", "/v1/account/machines", json_answer(200, R"({"list":[]})"));
  EXPECT_EQ(run(client->machines("s1")).error(), AccountFailure(Unreachable{}));
}

TEST_F(AccountClientTest, RemovalOfAMissingRecordCountsAsDone) {
  // A 404 means the record is already absent, which is what the caller wanted, so removing twice
  // is harmless. Other refusals, such as the 403 below, are still reported.
  service.answer("DELETE", "/v1/account/machines/m1", json_answer(404, R"({"error":{"code":"nf","message":"gone"}})"));
  EXPECT_TRUE(run(client->remove("m1", "s1")));
  EXPECT_EQ(service.requests().back().method, "DELETE");
  service.answer("DELETE", "/v1/account/machines/m1", json_answer(403, R"({"error":{"code":"f","message":"no"}})"));
  EXPECT_EQ(run(client->remove("m1", "s1")).error(), AccountFailure(Refused{403, "f", "no"}));
}

// The service's status is not passed on: a refusal with 401 becomes a 400 that carries the
// service's message, while a service that can't be reached becomes a 503 with a fixed text.
TEST(AccountRefusal, MapsToTheAdminAnswer) {
  EXPECT_EQ(refusal(Unreachable{}), (ApiError{503, "Couldn't reach Pelorin. Check your connection and try again."}));
  EXPECT_EQ(refusal(Refused{401, "code", "Nope."}), (ApiError{400, "Nope."}));
}

TEST(AccountClientUnreachable, NoServiceIsUnreachable) {
  base::async::Runtime runtime{1};
  // A port nothing listens on: bind one and close it.
  std::uint16_t port = 0;
  {
    // The inner scope ends the service before the client is used, leaving its port number with no
    // listener.
    test_support::http::ScriptedService gone;
    port = gone.port();
  }
  auto client = AccountClient::create("http://127.0.0.1:" + std::to_string(port), {.request = std::chrono::seconds(5)});
  ASSERT_TRUE(client);
  EXPECT_EQ(base::async::block_on(runtime.executor(), (*client)->machines("s")).error(), AccountFailure(Unreachable{}));
}

}  // namespace
}  // namespace relay::account
