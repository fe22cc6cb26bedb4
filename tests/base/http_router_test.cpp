// The route table on its own: requests made by hand, dispatched without a socket.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/http/router.hpp"

namespace asio = boost::asio;
using namespace base::http;

namespace {

// A body that is there at once; records whether the router asked for it.
class GivenBody final : public BodyReader {
 public:
  explicit GivenBody(std::string body) : body_(std::move(body)) {}
  // The flag is set before the limit is tested, so an oversize body counts as asked for as well. A
  // body of exactly limit bytes passes.
  asio::awaitable<std::expected<std::string, BodyError>> read(std::size_t limit) override {
    asked = true;
    if (body_.size() > limit) co_return std::unexpected(BodyError::too_large);
    co_return body_;
  }
  // Hands out the whole body at once, whatever size is asked for, and leaves an empty string
  // behind, so the second call gives the empty piece that ends a body.
  asio::awaitable<std::expected<std::string, BodyError>> read_piece(
      std::size_t, std::optional<std::chrono::steady_clock::time_point>) override {
    asked = true;
    co_return std::exchange(body_, std::string());
  }
  bool asked = false;

 private:
  std::string body_;
};

// Answers with the handler's name and the captures, so a row can say which route ran.
Handler named(std::string name) {
  // The lambda keeps its own copy of name because the handler outlives this call. The coroutine
  // reads that copy through the lambda, so the router must keep the handler alive until the answer
  // is ready.
  return [name](Request& request) -> asio::awaitable<Response> {
    std::string text = name;
    for (const auto& [key, value] : request.params) text += " " + key + "=" + value;
    // Shows which method the handler saw: a HEAD request that lands on a GET route still arrives
    // as HEAD.
    if (request.method == Method::head) text += " (head)";
    co_return text_response(200, text);
  };
}

// Runs one request through the router and waits for the answer. The wait keeps the request and the
// reader, both passed by reference, alive for as long as the coroutine runs. The runtime is made
// on the first call and shared by later ones.
Response dispatch(const Router& router, std::string_view method, std::string_view target, std::string body = {},
                  GivenBody* reader = nullptr) {
  static base::async::Runtime runtime(1);
  Request request;
  request.method_name = std::string(method);
  request.method = method_from_name(method);
  request.target = std::string(target);
  GivenBody own(std::move(body));
  // A test that wants to look at asked afterwards passes its own reader, and the body argument
  // then goes unused.
  GivenBody& used = reader ? *reader : own;
  return base::async::block_on(runtime.executor(), router.dispatch(request, used));
}

// The patterns overlap on purpose, so that the rows below can tell which route wins: a literal
// beside a capture, and /api/sessions with nothing, a slash or more text after it.
Router relay_like_table() {
  Router router;
  EXPECT_TRUE(router.add(Method::get, "/exact", named("exact")));
  EXPECT_TRUE(router.add(Method::get, "/echo/{id}", named("echo")));
  EXPECT_TRUE(router.add(Method::get, "/tail/{*rest}", named("tail")));
  EXPECT_TRUE(router.add(Method::get, "/api/sessions", named("list")));
  EXPECT_TRUE(router.add(Method::get, "/api/sessions/", named("transcript")));
  EXPECT_TRUE(router.add(Method::get, "/api/sessions/{*rest}", named("transcript")));
  EXPECT_TRUE(router.add(Method::get, "/peers/{id}/key", named("peer key")));
  // Added after the capture pattern that also fits this path. A table that took the first match
  // would answer "peer key id=list" instead.
  EXPECT_TRUE(router.add(Method::get, "/peers/list/key", named("literal key")));
  EXPECT_TRUE(router.add(Method::get | Method::post, "/settings", named("settings")));
  EXPECT_TRUE(router.add(Method::delete_, "/gone/{id}", named("delete")));
  EXPECT_TRUE(router.add(MethodSet::any(), "/v1/code/{*path}", named("code")));
  return router;
}

}  // namespace

TEST(HttpRouter, MatchesExactlyWithoutNormalising) {
  const auto router = relay_like_table();
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
  };
  // Paths are split before they are decoded: a%2Fb is one segment and arrives as a/b, while
  // /echo/a/b has two and misses. {*rest} takes slashes as well, but both kinds of capture need at
  // least one character, so /echo/ and /tail/ miss. /api/sessions/ is found only through its own
  // entry. A method name outside the usual ones, such as BREW, still reaches a route open to any
  // method.
  const Case cases[] = {
      {"GET", "/exact", 200, "exact"},
      {"GET", "/exact?x=1", 200, "exact"},
      {"GET", "/exact/", 404, ""},
      {"GET", "/Exact", 404, ""},
      {"GET", "//exact", 404, ""},
      {"GET", "/echo/abc", 200, "echo id=abc"},
      {"GET", "/echo/", 404, ""},
      {"GET", "/echo/a/b", 404, ""},
      {"GET", "/echo/a%2Fb", 200, "echo id=a/b"},
      {"GET", "/echo/caf%C3%A9", 200, "echo id=caf\xC3\xA9"},
      {"GET", "/tail/a", 200, "tail rest=a"},
      {"GET", "/tail/a/b/", 200, "tail rest=a/b/"},
      {"GET", "/tail/", 404, ""},
      {"GET", "/tail", 404, ""},
      {"GET", "/api/sessions", 200, "list"},
      {"GET", "/api/sessions/", 200, "transcript"},
      {"GET", "/api/sessions/abc/messages", 200, "transcript rest=abc/messages"},
      {"GET", "/peers/list/key", 200, "literal key"},
      {"GET", "/peers/p1/key", 200, "peer key id=p1"},
      {"HEAD", "/exact", 200, "exact (head)"},
      {"POST", "/settings", 200, "settings"},
      {"PATCH", "/v1/code/x", 200, "code path=x"},
      {"OPTIONS", "/v1/code/a/b", 200, "code path=a/b"},
      {"BREW", "/v1/code/pot", 200, "code path=pot"},
      {"GET", "*", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const auto response = dispatch(router, c.method, c.target);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
  }
}

TEST(HttpRouter, RefusesMethodsOutsideTheRoutesSet) {
  const auto router = relay_like_table();
  struct Case {
    const char* method;
    const char* target;
    const char* allow;
  };
  // The Allow list names HEAD beside GET although the table never adds it by name. A route for
  // DELETE alone brings no HEAD with it, so HEAD is refused there like GET.
  const Case cases[] = {
      {"POST", "/exact", "GET, HEAD"},
      {"PATCH", "/settings", "GET, HEAD, POST"},
      {"OPTIONS", "/exact", "GET, HEAD"},
      {"GET", "/gone/7", "DELETE"},
      {"HEAD", "/gone/7", "DELETE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // Passed in only to show that the refusal comes before the body is asked for.
    GivenBody body("ignored");
    const auto response = dispatch(router, c.method, c.target, {}, &body);
    EXPECT_EQ(response.status, 405);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(response.headers.get("allow"), c.allow);
    EXPECT_FALSE(body.asked);
  }
}

TEST(HttpRouter, FallbackAnswersGetAndHeadOnly) {
  auto router = relay_like_table();
  router.set_fallback(named("front end"));
  EXPECT_EQ(dispatch(router, "GET", "/").body, "front end");
  EXPECT_EQ(dispatch(router, "GET", "/sessions/abc").body, "front end");
  EXPECT_EQ(dispatch(router, "HEAD", "/x").body, "front end (head)");
  // The rest capture needs at least one character, so no route matches and the path falls through
  // to the fallback instead of a 404.
  EXPECT_EQ(dispatch(router, "GET", "/tail/").body, "front end");
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    SCOPED_TRACE(method);
    // No route has this path, yet the answer is 405 and not 404, since the fallback would serve
    // the same path for GET and HEAD.
    const auto response = dispatch(router, method, "/nothing-here");
    EXPECT_EQ(response.status, 405);
    EXPECT_EQ(response.body, "");
  }
  // Routes still come first, and their own method rules hold.
  EXPECT_EQ(dispatch(router, "POST", "/exact").status, 405);
}

TEST(HttpRouter, RefusesUndecodableCapturesBeforeTheHandler) {
  const auto router = relay_like_table();
  // Three kinds of fault: an escape cut short (%2, %), digits that are not hexadecimal (%zz, %G1),
  // and bytes that decode but are not UTF-8. In the last kind, C3 28 lacks a continuation byte, FF
  // never occurs in UTF-8, and ED A0 80 would be the surrogate U+D800.
  for (const char* target : {"/echo/a%2", "/echo/%zz", "/echo/%", "/tail/ok/%G1", "/tail/%C3%28", "/echo/%FF",
                             "/tail/%ED%A0%80"}) {
    SCOPED_TRACE(target);
    GivenBody body("");
    const auto response = dispatch(router, "GET", target, {}, &body);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, kBadCaptureText);
    EXPECT_FALSE(body.asked);
  }
}

TEST(HttpRouter, ReadsTheBodyWithinTheLimitOnlyForTheHandler) {
  Router router;
  ASSERT_TRUE(router.add(Method::post, "/body", [](Request& request) -> asio::awaitable<Response> {
    co_return text_response(200, std::to_string(request.body.size()));
  }));
  // Set after the route was added and still in force for it. Eight bytes are on the limit and
  // pass, nine are refused.
  router.set_body_limit(8);
  EXPECT_EQ(dispatch(router, "POST", "/body", "12345678").body, "8");
  const auto refused = dispatch(router, "POST", "/body", "123456789");
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, kBodyTooLargeText);
  EXPECT_EQ(refused.headers.get("content-type"), "text/plain; charset=utf-8");
}

TEST(HttpRouter, MiddlewaresRunOutermostLastAddedAndBeforeTheBody) {
  Router router;
  std::vector<std::string> events;
  ASSERT_TRUE(router.add(Method::post, "/x", [&](Request&) -> asio::awaitable<Response> {
    events.push_back("handler");
    co_return empty_response(204);
  }));
  router.set_body_limit(4);
  // Each wrap goes round what is already there, so this first one ends up nearest the handler and
  // records its event second.
  router.wrap([&](Request& request, const Next& next) -> asio::awaitable<Response> {
    events.push_back("inner");
    co_return co_await next(request);
  });
  router.wrap([&](Request& request, const Next& next) -> asio::awaitable<Response> {
    events.push_back("outer");
    // Returning without calling next skips everything further in: the other middleware, the
    // reading of the body and the handler.
    if (request.headers.get("x-refuse")) co_return empty_response(401);
    auto response = co_await next(request);
    // Runs on the way back, once the inner answer is complete, so a middleware can change an
    // answer as well as refuse a request.
    response.headers.add("x-seen", "outer");
    co_return response;
  });

  GivenBody large("far more than four bytes");
  // Both middlewares have run by the time the body proves larger than 4 bytes. The missing
  // "handler" event shows that the refusal falls between them and the handler.
  EXPECT_EQ(dispatch(router, "POST", "/x", {}, &large).status, 413);
  EXPECT_EQ(events, (std::vector<std::string>{"outer", "inner"}));

  events.clear();
  // Built by hand because the dispatch helper has no way to pass headers.
  Request refused;
  refused.method = Method::post;
  refused.target = "/x";
  refused.headers.add("x-refuse", "1");
  GivenBody unread("far more than four bytes");
  base::async::Runtime runtime(1);
  EXPECT_EQ(base::async::block_on(runtime.executor(), router.dispatch(refused, unread)).status, 401);
  // The body is over the limit too, so a router that read it first would have answered 413 instead
  // of 401.
  EXPECT_FALSE(unread.asked);

  events.clear();
  const auto answered = dispatch(router, "POST", "/x", "ok");
  EXPECT_EQ(answered.headers.get("x-seen"), "outer");
  EXPECT_EQ(events, (std::vector<std::string>{"outer", "inner", "handler"}));
  // The answers to unmatched paths pass the middlewares too.
  events.clear();
  EXPECT_EQ(dispatch(router, "GET", "/unknown").status, 404);
  EXPECT_EQ(events, (std::vector<std::string>{"outer", "inner"}));
}

TEST(HttpRouter, MergedRoutesKeepTheirOwnMiddlewares) {
  Router guarded;
  ASSERT_TRUE(guarded.add(Method::get, "/admin", named("admin")));
  guarded.wrap([](Request& request, const Next& next) -> asio::awaitable<Response> {
    if (!request.headers.get("authorization")) co_return empty_response(401);
    co_return co_await next(request);
  });
  Router open;
  ASSERT_TRUE(open.add(MethodSet::any(), "/code/{*path}", named("code")));
  // Merged after the wrap, yet the guard does not spread to the routes that come in: /code/x is
  // answered below without an authorization header.
  ASSERT_TRUE(guarded.merge(std::move(open)));
  EXPECT_EQ(dispatch(guarded, "GET", "/admin").status, 401);
  // A path that no route has still passes the guard, so it gets 401 and does not reveal that
  // nothing is there.
  EXPECT_EQ(dispatch(guarded, "GET", "/elsewhere").status, 401);
  EXPECT_EQ(dispatch(guarded, "GET", "/code/x").body, "code path=x");
}

TEST(HttpRouter, RefusesBadTables) {
  Router router;
  ASSERT_TRUE(router.add(Method::get, "/a/{id}", named("a")));
  ASSERT_TRUE(router.add(Method::get, "/t/{*rest}", named("t")));
  // The name of a capture does not set patterns apart: /a/{other} is /a/{id} again. Asking for
  // POST where the first was GET does not make it a new route either.
  for (const char* pattern : {"/a/{other}", "/t/{*path}"}) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(router.add(Method::post, pattern, named("again")));
  }
  // One fault each: no leading slash, an empty pattern, an unclosed brace, a capture without a
  // name, a rest capture without a name, and a rest capture that is not last.
  for (const char* pattern : {"a", "", "/x/{", "/x/{}", "/x/{*}", "/x/{*rest}/y"}) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(router.add(Method::get, pattern, named("bad")));
  }
  Router with_fallback;
  with_fallback.set_fallback(named("f"));
  // A table that has a fallback of its own cannot be merged into another, even with no routes in
  // it.
  EXPECT_FALSE(router.merge(std::move(with_fallback)));
  Router clashing;
  ASSERT_TRUE(clashing.add(Method::get, "/a/{x}", named("clash")));
  // The clash that add refuses is refused through merge as well: /a/{x} and /a/{id} match the same
  // paths.
  EXPECT_FALSE(router.merge(std::move(clashing)));
}

TEST(HttpRouter, WebSocketRoutesTakeOnlyValidUpgrades) {
  Router router;
  bool reached = false;
  ASSERT_TRUE(router.add_websocket("/ws", [&](Request&) -> asio::awaitable<Response> {
    reached = true;
    co_return empty_response(204);
  }));
  // The values are chosen to need a proper reading: Upgrade stands second in a list, and WebSocket
  // is written with capitals.
  const std::vector<HeaderField> valid = {{"Connection", "keep-alive, Upgrade"},
                                          {"Upgrade", "WebSocket"},
                                          {"Sec-WebSocket-Version", "13"},
                                          {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  struct Case {
    const char* what;
    const char* method;
    const char* drop;  // header left out
    int status;
  };
  // HEAD passes the route's method check, as it does on GET routes, and then fails as an upgrade
  // with 400. POST is stopped by the method check itself with 405.
  const Case cases[] = {
      {"valid", "GET", "", 204},
      {"no connection", "GET", "Connection", 400},
      {"no upgrade", "GET", "Upgrade", 400},
      {"no version", "GET", "Sec-WebSocket-Version", 400},
      {"no key", "GET", "Sec-WebSocket-Key", 400},
      {"head", "HEAD", "", 400},
      {"post", "POST", "", 405},
  };
  base::async::Runtime runtime(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The handler shares this flag across all rows, so it has to be cleared before each request.
    reached = false;
    Request request;
    request.method = method_from_name(c.method);
    request.target = "/ws";
    // An empty drop equals no header's name, so those rows send all four.
    for (const auto& field : valid)
      if (field.name != c.drop) request.headers.add(field.name, field.value);
    GivenBody body("");
    const auto response = base::async::block_on(runtime.executor(), router.dispatch(request, body));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(reached, c.status == 204);
    // The 405 row is left out because its refusal comes from the method check and not from the
    // upgrade check.
    if (c.status == 400) {
      EXPECT_EQ(response.body, kNotAnUpgradeText);
    }
  }
}
