/*
 * Checks origin_guard by sending real HTTP requests to a fake service whose one route sits behind
 * it. A request meets the guard first, which may answer it alone (a key in the query, a preflight,
 * a cross-site post, a foreign socket upgrade) or pass it on to the echo handler. The echoed
 * cookie header then shows what the guard let through. On the way back the guard may add CORS
 * headers, and the last test calls app_window_cors directly for that.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relay/auth/app_window_origins.hpp"
#include "relay/routes/origin_allowed.hpp"
#include "relay/routes/origin_guard.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/http/fake_service.hpp"

namespace relay::routes {
namespace {

using base::http::HeaderField;
using base::http::Method;
using test_support::http::fetch;

// An echo route behind the guard: answers the cookie header it was given, with a "vary" of its own.
// The test client sends "host: 127.0.0.1", so that is the relay's own origin here.
base::http::Router guarded_router() {
  base::http::Router router;
  const auto echo = [](base::http::Request& request) -> boost::asio::awaitable<base::http::Response> {
    auto response = base::http::text_response(200, std::string(request.headers.get("cookie").value_or("(none)")));
    response.headers.add("vary", "Accept-Encoding");
    co_return response;
  };
  // OPTIONS is left out on purpose of the checks below: one that the guard does not answer itself
  // falls through to the router and comes back as 405.
  EXPECT_TRUE(router.add(Method::get | Method::post, "/echo", echo));
  // The guard wraps the whole router and not just the echo route, so it also sees paths that match
  // nothing; the /nowhere and /unrouted requests depend on this.
  router.wrap(origin_guard);
  return router;
}

class OriginGuardTest : public ::testing::Test {
 protected:
  test_support::http::FakeService service_{guarded_router()};

  test_support::http::Answer send(std::string_view method, std::string_view target,
                                  std::vector<HeaderField> headers = {}) {
    auto answer = fetch(service_.port(), method, target, headers);
    // The streamed error() is evaluated only when the check fails, so it is not read from an
    // answer that holds a value.
    EXPECT_TRUE(answer.has_value()) << answer.error();
    // After a failed fetch an empty Answer is returned, so the test reports its mismatches instead
    // of reading a missing value.
    return answer.value_or(test_support::http::Answer{});
  }
};

TEST_F(OriginGuardTest, KeyInTheQueryIsRefusedEverywhere) {
  struct Case {
    const char* target;
    int status;
  };
  // The name is compared after percent-decoding and with its case: %6Bey becomes key and is
  // refused, while Key, keys and monkey pass. A bare key or an empty value is refused too, and
  // /nowhere gives 401 because the guard runs before routing.
  const Case cases[] = {
      {"/echo?key", 401},     {"/echo?key=", 401}, {"/echo?a=1&%6Bey=x", 401}, {"/nowhere?key=abc", 401},
      {"/echo?Key=1", 200},   {"/echo?keys=1", 200}, {"/echo?monkey=1", 200},
  };
  for (const auto& c : cases) {
    const auto answer = send("GET", c.target);
    EXPECT_EQ(answer.status, c.status) << c.target;
    if (c.status == 401) {
      EXPECT_EQ(answer.body, "{\"error\":\"invalid access key\"}\n") << c.target;
    }
  }
}

TEST_F(OriginGuardTest, AppWindowPreflightIsAnsweredBeforeRouting) {
  const auto answer = send("OPTIONS", "/unrouted", {{"origin", "https://pelorin.localhost"}});
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(answer.body, "");
  EXPECT_EQ(answer.headers.get("access-control-allow-origin"), "https://pelorin.localhost");
  EXPECT_EQ(answer.headers.get("access-control-allow-credentials"), "true");
  EXPECT_EQ(answer.headers.get("vary"), "Origin");
  EXPECT_EQ(answer.headers.get("access-control-allow-methods"), "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
  EXPECT_EQ(answer.headers.get("access-control-allow-headers"),
            "authorization, content-type, x-pelorin-csrf, x-pelorin-session");
  EXPECT_EQ(answer.headers.get("access-control-max-age"), "600");

  // When the preflight names the headers it wants, that list is answered back in place of the
  // fixed one.
  const auto echoed = send("OPTIONS", "/echo",
                           {{"origin", "pelorin://localhost"}, {"access-control-request-headers", "x-anything"}});
  EXPECT_EQ(echoed.headers.get("access-control-allow-headers"), "x-anything");

  // App window origins are matched exactly, so a trailing slash or an upper-case scheme makes a
  // stranger of them.
  for (const char* other : {"https://pelorin.localhost/", "HTTPS://pelorin.localhost", "https://elsewhere.example"}) {
    const auto refused = send("OPTIONS", "/echo", {{"origin", other}});
    EXPECT_EQ(refused.status, 405) << other;
    EXPECT_FALSE(refused.headers.contains("access-control-allow-origin")) << other;
  }
}

TEST_F(OriginGuardTest, AppWindowAnswersCarryCorsBesideTheirOwnVary) {
  const auto answer = send("GET", "/echo", {{"origin", "http://pelorin.localhost"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers.get("access-control-allow-origin"), "http://pelorin.localhost");
  EXPECT_EQ(answer.headers.get("access-control-allow-credentials"), "true");
  // Both values must survive as separate fields in this order: the handler's first, then the
  // guard's, added to it and not written over it.
  const auto vary = answer.headers.get_all("vary");
  EXPECT_EQ(std::vector<std::string>(vary.begin(), vary.end()), (std::vector<std::string>{"Accept-Encoding", "Origin"}));
}

TEST_F(OriginGuardTest, CookieBornePostsNeedASameOriginSign) {
  const HeaderField cookie{"cookie", "pelorin_session=abc"};
  struct Case {
    const char* label;
    std::vector<HeaderField> headers;
    int status;
    std::string body;
  };
  // A cookie with a value needs either a non-blank csrf header or an origin that matches the host.
  // A bearer key also passes, but the handler then sees no cookie. An empty session value does not
  // count as a cookie sign-in, so that post goes through with its header intact.
  const Case cases[] = {
      {"bare cookie", {cookie}, 403, "{\"error\":\"cross-site request refused\"}\n"},
      {"csrf header", {cookie, {"x-pelorin-csrf", "1"}}, 200, "pelorin_session=abc"},
      {"blank csrf", {cookie, {"x-pelorin-csrf", "  "}}, 403, "{\"error\":\"cross-site request refused\"}\n"},
      {"own origin", {cookie, {"origin", "http://127.0.0.1"}}, 200,
       "pelorin_session=abc"},
      {"foreign origin", {cookie, {"origin", "https://evil.example"}}, 403,
       "{\"error\":\"cross-site request refused\"}\n"},
      {"bearer drops the cookie", {cookie, {"authorization", "Bearer k"}}, 200, "(none)"},
      {"empty cookie value", {{"cookie", "pelorin_session="}}, 200, "pelorin_session="},
  };
  for (const auto& c : cases) {
    const auto answer = send("POST", "/echo", c.headers);
    EXPECT_EQ(answer.status, c.status) << c.label;
    EXPECT_EQ(answer.body, c.body) << c.label;
  }
  // The same cookie and foreign origin that a POST is refused for are accepted on a GET.
  EXPECT_EQ(send("GET", "/echo", {cookie, {"origin", "https://evil.example"}}).status, 200);
}

TEST_F(OriginGuardTest, SocketUpgradesFromForeignPagesAreRefused) {
  struct Case {
    std::vector<HeaderField> headers;
    int status;
  };
  const Case cases[] = {
      {{{"upgrade", "websocket"}}, 200},
      {{{"upgrade", "WebSocket"}, {"origin", "null"}}, 401},
      {{{"upgrade", "websocket, h2c"}, {"origin", "null"}}, 200},
      {{{"upgrade", "websocket"}, {"origin", "pelorin://localhost"}}, 200},
      {{{"upgrade", "websocket"}, {"origin", "https://127.0.0.1"}}, 200},
      {{{"upgrade", "websocket"}, {"origin", "https://127.0.0.1:8080"}}, 401},
  };
  for (const auto& c : cases) {
    const auto answer = send("GET", "/echo", c.headers);
    EXPECT_EQ(answer.status, c.status) << c.headers.back().value;
  }
}

TEST(AppWindowCorsTest, OriginWithControlBytesAddsNothing) {
  base::http::Headers headers;
  // The 0x7f byte is a control character, so the call must leave the headers untouched, with no
  // partial set of CORS fields.
  app_window_cors(headers, "https://x\x7f");
  EXPECT_TRUE(headers.fields().empty());
  app_window_cors(headers, kAppWindowOrigins[0]);
  EXPECT_EQ(headers.get("access-control-allow-origin"), kAppWindowOrigins[0]);
}

}  // namespace
}  // namespace relay::routes
