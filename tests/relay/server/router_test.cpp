/*
 * Sends HTTP requests to a running relay and checks the status, headers and body that come back.
 * The fixture starts a fresh relay for each test and then fills the front-end folder that the
 * relay was given, so the files appear only after the relay is up. Requests go through one helper,
 * and some carry a peer header that stands in for the caller's address. Together the tests pin
 * down which layer answers first when several could refuse.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relay/server/router.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/relay_harness.hpp"

namespace relay::server {
namespace {

using base::http::HeaderField;
using test_support::http::Answer;

constexpr const char* kKey = "master-key-0123456789";

class RouteTableTest : public ::testing::Test {
 protected:
  RouteTableTest() {
    test_support::write_text(temp / "frontend/index.html", "<html>app</html>");
    test_support::write_text(temp / "frontend/assets/app.css", "body{}");
    test_support::write_text(temp / "frontend/app.JS", "js");
    test_support::write_text(temp / "frontend/a%20b.txt", "percent");
  }

  // This runs in the initializer of the relay member, before the constructor body, so it may use
  // temp but nothing declared after it.
  test_support::relay::HarnessOptions options() {
    return {.support = temp / "support", .key = kKey, .frontend = temp / "frontend", .peer_header = true};
  }

  // A transport failure is recorded as a test failure and gives an empty Answer, so the caller's
  // later checks still run instead of reading a missing value.
  Answer send(std::string_view method, std::string_view target, std::vector<HeaderField> headers = {},
              std::string body = {}) {
    auto answer = test_support::http::fetch(relay.port(), method, target, headers, std::move(body));
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(Answer{});
  }

  // Must stay above relay: options() builds its paths from temp, and members are destroyed in
  // reverse, so the relay goes before its folder does.
  test_support::TempDir temp;
  test_support::relay::RelayHarness relay{options()};
};

TEST_F(RouteTableTest, HealthAnswersAnyoneAndOnlyForGetAndHead) {
  const auto health = send("GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "{\"name\":\"pelorin sh\",\"ok\":true}\n");
  EXPECT_EQ(health.headers.get("content-type"), "application/json; charset=utf-8");

  const auto head = send("HEAD", "/health");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.headers.get("content-type"), "application/json; charset=utf-8");
  // HEAD reports the length that GET would send, here 32 bytes, although its own body is empty.
  EXPECT_EQ(head.headers.get("content-length"), health.headers.get("content-length"));

  // The method is judged before the path: unknown paths give 405 here, not 404, and so does "/",
  // which GET serves. The OPTIONS request has no origin header, so it is not answered as a
  // preflight.
  const struct {
    const char* method;
    const char* target;
  } refused[] = {{"POST", "/health"}, {"PATCH", "/health"}, {"OPTIONS", "/health"},
                 {"POST", "/nowhere"}, {"DELETE", "/api/nowhere"}, {"POST", "/"}};
  for (const auto& c : refused) {
    const auto answer = send(c.method, c.target);
    EXPECT_EQ(answer.status, 405) << c.method << " " << c.target;
    EXPECT_EQ(answer.body, "") << c.method << " " << c.target;
  }
}

TEST_F(RouteTableTest, TheBodyLimitHoldsBeforeTheRouteGuard) {
  const std::vector<HeaderField> master{{"authorization", std::string("Bearer ") + kKey}};
  // Read whole: the route itself refuses what it read.
  const auto at_limit = send("POST", "/api/settings/remote-access", master, std::string(kBodyLimit, 'x'));
  // A 400 from the route itself proves that a body of exactly kBodyLimit bytes gets through; one
  // byte more gives 413 below.
  EXPECT_EQ(at_limit.status, 400);
  EXPECT_EQ(at_limit.body, "{\"error\":\"allowLan must be a boolean\"}\n");
  // Without any credential: the guard would answer 401, but the body is refused first.
  EXPECT_EQ(send("POST", "/api/settings/remote-access", {}, std::string(kBodyLimit + 1, 'x')).status, 413);
  // A valid key does not lift the limit.
  EXPECT_EQ(send("POST", "/api/settings/remote-access", master, std::string(kBodyLimit + 1, 'x')).status, 413);
}

TEST_F(RouteTableTest, TheMiddlewaresRunOriginFirstThenAdmission) {
  const HeaderField lan_peer{std::string(test_support::relay::kPeerHeader), "192.168.1.20"};
  // A key in the query is refused before the peer is looked at, on routes and the fallback alike.
  for (const char* target : {"/health?key=abc", "/?%6Bey=1", "/api/bootstrap?key"}) {
    const auto answer = send("GET", target, {lan_peer});
    EXPECT_EQ(answer.status, 401) << target;
    EXPECT_EQ(answer.body, "{\"error\":\"invalid access key\"}\n") << target;
  }
  // The desktop window's preflight is answered by the first layer, even from a refused address.
  const auto preflight = send("OPTIONS", "/unrouted", {lan_peer, {"origin", "pelorin://localhost"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.headers.get("access-control-allow-origin"), "pelorin://localhost");

  const auto refused = send("GET", "/health", {lan_peer});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "");
  EXPECT_EQ(send("GET", "/health", {{std::string(test_support::relay::kPeerHeader), "100.90.1.2"}}).status, 200);

  const auto allowed = send("POST", "/api/settings/remote-access",
                            {{"authorization", std::string("Bearer ") + kKey}}, "{\"allowLan\":true}");
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(send("GET", "/health", {lan_peer}).status, 200);
  // Allowing the LAN does not open the relay to public addresses.
  EXPECT_EQ(send("GET", "/health", {{std::string(test_support::relay::kPeerHeader), "8.8.8.8"}}).status, 403);
}

TEST_F(RouteTableTest, TheFallbackServesTheFrontEnd) {
  // A path without a file gets index.html, and "/API/x" does too because the api prefix is
  // case-sensitive. Slashes and dot segments are resolved before that prefix is tested, so
  // "/assets/../api/x" counts as "/api/x" and gives 404. Percent escapes stay as they are:
  // "/a%20b.txt" finds the file with "%20" in its name. The upper-case ".JS" gets the generic
  // type.
  const struct {
    const char* target;
    int status;
    const char* body;
    const char* type;
    bool no_store;
  } cases[] = {
      {"/", 200, "<html>app</html>", "text/html; charset=utf-8", true},
      {"/index.html", 200, "<html>app</html>", "text/html; charset=utf-8", true},
      {"/sessions/abc", 200, "<html>app</html>", "text/html; charset=utf-8", true},
      {"/API/x", 200, "<html>app</html>", "text/html; charset=utf-8", true},
      {"//assets///app.css?v=2", 200, "body{}", "text/css; charset=utf-8", false},
      {"/./assets/app.css", 200, "body{}", "text/css; charset=utf-8", false},
      {"/app.JS", 200, "js", "application/octet-stream", false},
      {"/a%20b.txt", 200, "percent", "application/octet-stream", false},
      {"/api", 404, "404 page not found\n", "text/plain; charset=utf-8", false},
      {"/api/nothing-here", 404, "404 page not found\n", "text/plain; charset=utf-8", false},
      {"/assets/../api/x", 404, "404 page not found\n", "text/plain; charset=utf-8", false},
  };
  for (const auto& c : cases) {
    const auto answer = send("GET", c.target);
    EXPECT_EQ(answer.status, c.status) << c.target;
    EXPECT_EQ(answer.body, c.body) << c.target;
    EXPECT_EQ(answer.headers.get("content-type"), c.type) << c.target;
    // Checked in both directions: the index page must carry the header, and assets and 404 answers
    // must not.
    EXPECT_EQ(answer.headers.contains("cache-control"), c.no_store) << c.target;
    if (c.no_store) {
      EXPECT_EQ(answer.headers.get("cache-control"), "no-store") << c.target;
    }
  }

  // Removed while the relay runs, to show that the page is looked up per request and that its
  // absence gives a plain 404.
  std::filesystem::remove(temp / "frontend/index.html");
  const auto missing = send("GET", "/sessions/abc");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
}

}  // namespace
}  // namespace relay::server
