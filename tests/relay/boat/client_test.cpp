// The sandbox service client: where its key comes from, and what each kind of answer becomes, against
// the fake sandbox service on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/relay/boat/boat_fixture.hpp"
#include "tests/support/base/nested_json.hpp"

namespace relay::boat {
namespace {

using nlohmann::json;
using test_support::ScopedVariable;
using test_support::http::ScriptedAnswer;

// Labels the body as JSON whatever it holds, so tests with unreadable bodies try the parsing and
// not the content type.
ScriptedAnswer answer(std::uint16_t status, std::string body, std::chrono::milliseconds delay = {}) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body), .delay = delay};
}

class BoatClient : public BoatFixture {
 protected:
  std::shared_ptr<BoatService> service = make_service();

  // Below the temporary HOME of the fixture, so the sign-in of whoever runs the tests is not read.
  std::filesystem::path cli_config() const { return dir / "home/Library/Application Support/zazid/boat/config.json"; }
  // Replaces the whole file. The temporary stream closes at the end of its statement, so the text
  // is on disk before the service looks.
  void write_cli_config(const std::string& text) {
    std::filesystem::create_directories(cli_config().parent_path());
    std::ofstream(cli_config()) << text;
  }
  std::expected<json, BoatError> get(const std::string& path) {
    return run(service->call_api("GET", path, std::nullopt, std::nullopt));
  }
};

// The base URL follows the source of the key: once the environment key is blank, the base comes
// from the sign-in file although BOAT_API_URL is still set. Each inner variable holds for its
// block, after which the padded key applies again.
TEST_F(BoatClient, TheEnvironmentKeyWinsOverTheCommandLineSignIn) {
  write_cli_config(R"({"token":"cli-token","api_url":"https://cli.example"})");
  // Blanks around the environment key are trimmed, and a key of blanks alone counts as none.
  ScopedVariable padded("BOAT_API_KEY", "  env-key \t");
  ASSERT_EQ(service->credentials()->api_key, "env-key");
  EXPECT_EQ(service->credentials()->base_url, boat.url() + "/api/v1");
  EXPECT_EQ(service->credential_source(), "BOAT_API_KEY");
  {
    ScopedVariable blank("BOAT_API_KEY", "   ");
    EXPECT_EQ(service->credentials()->api_key, "cli-token");
    EXPECT_EQ(service->credentials()->base_url, "https://cli.example/api/v1");
    EXPECT_EQ(service->credential_source(), "boat login");
  }
  {
    // Set but empty, the variable still names the base: one that no request reaches.
    ScopedVariable empty_url("BOAT_API_URL", "");
    EXPECT_EQ(service->credentials()->base_url, "/api/v1");
    const auto made = get("/me");
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().message.starts_with("Boat API unreachable: ")) << made.error().message;
    EXPECT_EQ(made.error().kind, BoatError::Kind::service);
  }
  {
    // Unset differs from empty: here the default base applies.
    ScopedVariable unset_url("BOAT_API_URL", std::nullopt);
    EXPECT_EQ(service->credentials()->base_url, service->settings().default_api_base);
    ScopedVariable malformed("BOAT_API_URL", "::not a url::");
    // The source is told from the key alone, so a malformed URL does not change it.
    EXPECT_EQ(service->credential_source(), "BOAT_API_KEY");
  }
}

// One service serves all the cases, so a sign-in remembered from an earlier case would show up as
// the wrong key.
TEST_F(BoatClient, TheCommandLineSignInIsReadAnewEachTime) {
  ScopedVariable no_key("BOAT_API_KEY", std::nullopt);
  struct Case {
    const char* file;  // nullptr: no file
    const char* key;   // nullptr: not signed in
    const char* base;
  };
  // The table below holds pointers into fallback and nested, so both strings must outlive it.
  const std::string fallback = service->settings().default_api_base;
  const std::string nested = R"({"token":"t4","more":)" + test_support::nested_arrays() + "}";
  // Unlike the environment key, a token from the file keeps its blanks, as " t2 " shows. A slash
  // at the end of api_url is dropped before /api/v1 is added, and an api_url that is no string
  // gives the default base. A missing, empty or non-string token, or a file that does not parse,
  // means not signed in.
  const Case cases[] = {
      {nullptr, nullptr, nullptr},
      {R"({"token":"t1"})", "t1", fallback.c_str()},
      {R"({"token":" t2 ","api_url":"https://boat.example/"})", " t2 ", "https://boat.example/api/v1"},
      {R"({"token":"t3","api_url":7})", "t3", fallback.c_str()},
      {R"({"token":""})", nullptr, nullptr},
      {R"({"token":5})", nullptr, nullptr},
      {R"(["token"])", nullptr, nullptr},
      {"not json", nullptr, nullptr},
      {nested.c_str(), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters because the nested case is very long.
    SCOPED_TRACE(c.file ? std::string(c.file).substr(0, 80) : "(no file)");
    // Removing a file that does not exist is no error, which the first case relies on.
    std::filesystem::remove(cli_config());
    if (c.file) write_cli_config(c.file);
    const auto credentials = service->credentials();
    if (!c.key) {
      EXPECT_EQ(credentials, std::unexpected(BoatError::service(std::string(kNotSignedInText))));
      EXPECT_EQ(service->credential_source(), std::nullopt);
      continue;
    }
    ASSERT_TRUE(credentials) << credentials.error().message;
    EXPECT_EQ(credentials->api_key, c.key);
    EXPECT_EQ(credentials->base_url, c.base);
    EXPECT_EQ(service->credential_source(), "boat login");
  }
}

TEST_F(BoatClient, WithoutCredentialsNothingIsSent) {
  ScopedVariable no_key("BOAT_API_KEY", std::nullopt);
  EXPECT_EQ(get("/sandboxes"), std::unexpected(BoatError::service(std::string(kNotSignedInText))));
  // Without HOME there is no place to look for the sign-in file, and that too reads as not signed
  // in.
  ScopedVariable no_home("HOME", std::nullopt);
  EXPECT_EQ(make_service()->credentials(), std::unexpected(BoatError::service(std::string(kNotSignedInText))));
  EXPECT_TRUE(boat.requests().empty());
}

TEST_F(BoatClient, SendsTheKeyAndTheBodyAndTellsEachFailureApart) {
  struct Case {
    const char* name;
    ScriptedAnswer scripted;
    std::expected<json, BoatError> result;
  };
  // The error text uses what the answer offers: code and message inside error give "Boat 404:
  // not_found: no such sandbox", a message at the top gives "Boat 200: quota", and without any
  // message only the status is told, even where a code is present. A 200 with ok set to false is a
  // failure, while a 200 that does not parse is a success with a null value.
  const Case cases[] = {
      {"404", answer(404, R"({"error":{"code":"not_found","message":"no such sandbox"}})"),
       std::unexpected(BoatError::service("Boat 404: not_found: no such sandbox"))},
      {"ok false", answer(200, R"({"ok":false,"message":"quota"})"), std::unexpected(BoatError::service("Boat 200: quota"))},
      {"500 empty", answer(500, ""), std::unexpected(BoatError::service("Boat returned 500"))},
      {"403 code 7", answer(403, R"({"code":7,"error":{"code":"x"}})"), std::unexpected(BoatError::service("Boat returned 403"))},
      {"200 not json", answer(200, "<html>"), json(nullptr)},
      {"200", answer(200, R"({"user":{"login":"ana"}})"), json{{"user", {{"login", "ana"}}}}},
      // A redirect is the answer, never followed.
      {"302", {.status = 302, .headers = {{"Location", boat.url() + "/api/v1/elsewhere"}}, .body = "", .delay = {}},
       std::unexpected(BoatError::service("Boat returned 302"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same route gets a new answer for each case. The fake names routes without the /api/v1 of
    // the base URL.
    boat.answer("POST /probe", c.scripted);
    json body = {{"key", "value"}};
    EXPECT_EQ(run(service->call_api("POST", "/probe", body, std::string("idem-1"))), c.result);
  }
  // Exactly one request per case: a failure, even a 500, is not tried again.
  EXPECT_EQ(boat.count("POST /probe"), std::size(cases));
  EXPECT_EQ(boat.count("GET /elsewhere"), 0u);
  const auto sent = boat.requests().back();
  EXPECT_EQ(sent.authorization, std::string("Bearer ") + test_support::boat::kBoatKey);
  EXPECT_EQ(sent.user_agent, "pelorin-sh/0.8.57");
  EXPECT_EQ(sent.idempotency_key, "idem-1");
  EXPECT_EQ(sent.body, R"({"key":"value"})");
}

TEST_F(BoatClient, AServiceOutOfReachIsUnreachable) {
  // The answer comes after 3 s, far beyond the 200 ms that the impatient service allows a request.
  boat.answer("GET /slow", answer(200, "{}", std::chrono::milliseconds(3'000)));
  auto settings = this->settings();
  settings.timings.api_request = std::chrono::milliseconds(200);
  const auto impatient = BoatService::create(support() / "ssh", support() / "boat.json", settings);
  const auto late = run(impatient->call_api("GET", "/slow", std::nullopt, std::nullopt));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().message.starts_with("Boat API unreachable: request timed out")) << late.error().message;

  // A port that was just free and nothing listens on.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind picks a free one and getsockname writes it back into address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The port is held in network byte order, hence ntohs. Only this variable changes, and the
  // existing service takes up the new base at its next call.
  ScopedVariable closed("BOAT_API_URL", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  const auto refused = get("/sandboxes");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("Boat API unreachable: ")) << refused.error().message;
  // The error text is shown to people, so the key must not be part of it.
  EXPECT_EQ(refused.error().message.find(test_support::boat::kBoatKey), std::string::npos);
}

// The member is handed on whatever its type, so even the number 5 is a success here. A body that
// does not parse, or an array, has no such member and becomes an error.
TEST_F(BoatClient, TheSandboxIsTheAnswersMemberSandbox) {
  boat.running("bx_a1");
  const auto record = run(service->sandbox("bx_a1"));
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ((*record)["state"], "running");
  boat.answer("GET /sandboxes/bx_odd", answer(200, "not json"));
  EXPECT_EQ(run(service->sandbox("bx_odd")), std::unexpected(BoatError::service("Boat returned no sandbox")));
  boat.answer("GET /sandboxes/bx_list", answer(200, R"([{"sandbox":1}])"));
  EXPECT_EQ(run(service->sandbox("bx_list")), std::unexpected(BoatError::service("Boat returned no sandbox")));
  boat.answer("GET /sandboxes/bx_num", answer(200, R"({"sandbox":5})"));
  EXPECT_EQ(run(service->sandbox("bx_num")), json(5));
}

TEST_F(BoatClient, UpdateAndStop) {
  boat.running("bx_a1");
  json name = {{"name", "renamed"}};
  const auto updated = run(service->update("bx_a1", name));
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ((*updated)["name"], "renamed");
  // An update answer without a member sandbox is handed back whole, where sandbox() would report
  // an error.
  boat.answer("PATCH /sandboxes/bx_bare", answer(200, R"({"id":"bx_bare"})"));
  EXPECT_EQ(run(service->update("bx_bare", name)), (json{{"id", "bx_bare"}}));

  // A sandbox never ensured is only sent the stop.
  EXPECT_EQ(run(service->stop("bx_a1")), (json{{"ok", true}}));
  // The whole list is compared, so an extra look at the sandbox before an update or the stop would
  // fail here.
  EXPECT_EQ(boat.calls(), (std::vector<std::string>{"PATCH /sandboxes/bx_a1", "PATCH /sandboxes/bx_bare",
                                                    "POST /sandboxes/bx_a1/stop"}));
  // The stop sends an empty JSON object rather than no body.
  EXPECT_EQ(boat.requests().back().body, "{}");
  EXPECT_EQ(boat.record("bx_a1")["state"], "stopped");
}

}  // namespace
}  // namespace relay::boat
