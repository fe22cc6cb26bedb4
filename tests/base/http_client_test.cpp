// The outbound client against a scripted service, both ways it goes: over libcurl to 127.0.0.1, and
// over Beast to a server on a Unix socket.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "base/http/client.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/http/scripted_service.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using base::http::Client;
using base::http::ClientErrorKind;
using base::http::ClientOptions;
using base::http::ClientRequest;
using base::http::ClientResponse;
using Result = std::expected<ClientResponse, base::http::ClientError>;

enum class Via { tcp, unix_socket };

// Runs each TEST_P once per way, with a new folder, service and runtime each time. Tests mostly go
// through get or get_path, which add the socket where it is needed and block until the exchange is
// over.
class HttpClient : public ::testing::TestWithParam<Via> {
 protected:
  bool on_socket() const { return GetParam() == Via::unix_socket; }

  // The order of these members matters: the service puts its socket into folder, so folder has to
  // be built before it and destroyed after it.
  test_support::TempDir folder;
  // Both arms are temporaries of the same type, so the chosen service is built in place and needs
  // neither copy nor move.
  test_support::http::ScriptedService service = on_socket() ? test_support::http::ScriptedService(folder / "s.sock")
                                                            : test_support::http::ScriptedService();
  base::async::Runtime runtime{2};

  // Where the URLs point: over the socket, the host means nothing.
  std::string origin() const { return on_socket() ? "http://localhost" : service.url(); }
  // A socket the test has set itself is kept, which lets a test name one where nobody listens.
  ClientOptions via(ClientOptions options) const {
    if (on_socket() && !options.unix_socket) options.unix_socket = folder / "s.sock";
    return options;
  }
  // The client lives for this one call, which is long enough because block_on returns when the
  // exchange has ended.
  Result get(ClientOptions options, ClientRequest request) {
    const Client client(via(std::move(options)));
    return base::async::block_on(runtime.executor(), client.get(std::move(request)));
  }
  Result get_path(ClientOptions options, const std::string& path) {
    return get(std::move(options), ClientRequest{origin() + path, {}});
  }
};

// The returned text becomes the last part of the test's name, so a failure tells which way it
// took.
INSTANTIATE_TEST_SUITE_P(BothWays, HttpClient, ::testing::Values(Via::tcp, Via::unix_socket),
                         [](const auto& info) { return info.param == Via::tcp ? "Tcp" : "UnixSocket"; });

TEST_P(HttpClient, SendsOnlyTheCallersHeadersAndGivesBackTheAnswer) {
  service.answer("GET", "/v1/models", {.status = 200, .headers = {{"x-served-by", "fake"}}, .body = "{\"data\":[]}", .delay = {}});
  const auto answer = get({}, {origin() + "/v1/models?x=1", {{"Accept", "application/json"}, {"Authorization", "Bearer k"}, {"X-Empty", ""}}});
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "{\"data\":[]}");
  // Without a redirect the final URL is the one that was asked for.
  EXPECT_EQ(answer->url, origin() + "/v1/models?x=1");
  EXPECT_EQ(answer->headers.get("X-Served-By"), "fake");

  const auto received = service.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].target, "/v1/models?x=1");
  std::vector<std::string> names;
  for (const auto& field : received[0].headers.fields()) names.push_back(field.name);
  // The whole list is compared in order, so any header the client added by itself would show; Host
  // is the one it has to add.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Accept", "Authorization", "X-Empty"}));
  EXPECT_EQ(received[0].headers.get("Authorization"), "Bearer k");
  // libcurl reads "X-Empty:" as an order to leave the header out, so a header without a value
  // needs its own form, "X-Empty;", to be sent.
  EXPECT_EQ(received[0].headers.get("X-Empty"), "");

  // Without an Accept of the caller's, none is sent.
  service.answer("GET", "/plain", {});
  ASSERT_TRUE(get_path({}, "/plain").has_value());
  EXPECT_FALSE(service.requests().back().headers.contains("Accept"));
  EXPECT_FALSE(service.requests().back().headers.contains("User-Agent"));
}

TEST_P(HttpClient, RefusesHeadersThatWouldSplitTheRequest) {
  // Two values with line breaks, then names with a space, with no text at all and with a colon.
  for (const auto& header : std::vector<base::http::HeaderField>{
           {"X-Key", "k1\r\nX-Injected: 1"}, {"X-Key", "k2\nb"}, {"X Key", "k3"}, {"", "k4"}, {"X-Key:", "k5"}}) {
    SCOPED_TRACE(header.name + "=" + header.value);
    const auto answer = get({}, {origin() + "/", {header}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, ClientErrorKind::invalid_request);
    // A header's value may be a credential, so the error's text must not carry it.
    EXPECT_EQ(answer.error().message.find(header.value), std::string::npos) << "the value is not repeated";
  }
  // Nothing was sent for any of the five: the check comes before the request goes out.
  EXPECT_TRUE(service.requests().empty());
}

TEST_P(HttpClient, FollowsRedirectsOnlyAsTheRuleSays) {
  // One redirect names a bare path and the other a full URL, so both forms of target are covered.
  // The first uses the service's default status, seen below as 302.
  service.redirect("/a", "/b");
  service.redirect("/b", origin() + "/c", 307);
  service.answer("GET", "/c", {.status = 200, .headers = {}, .body = "c", .delay = {}});

  // No rule: the redirect itself is the answer.
  auto answer = get_path({}, "/a");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 302);

  std::vector<std::vector<std::string>> asked;
  std::vector<std::string> next_urls;
  // The rule is asked before each hop, with the URLs requested so far and the next one already
  // made absolute. Returning nullopt lets the hop go on; returning a text stops there and makes it
  // the error's message. Here it sees {a} with b, then {a, b} with c.
  ClientOptions follow{.redirects = [&](const std::vector<std::string>& previous, std::string_view next) -> std::optional<std::string> {
    asked.push_back(previous);
    next_urls.emplace_back(next);
    return std::nullopt;
  }};
  answer = get_path(follow, "/a");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->body, "c");
  EXPECT_EQ(answer->url, origin() + "/c");
  const std::string a = origin() + "/a", b = origin() + "/b";
  EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{a}, {a, b}}));
  EXPECT_EQ(next_urls, (std::vector<std::string>{b, origin() + "/c"}));

  ClientOptions refuse{.redirects = [](const auto&, std::string_view) -> std::optional<std::string> { return "not there"; }};
  // The rule says no at the first hop, so the answer is an error and not the 302 that a client
  // without a rule gives back.
  answer = get_path(refuse, "/a");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, ClientErrorKind::redirect_refused);
  EXPECT_EQ(answer.error().message, "not there");
}

TEST_P(HttpClient, OneTimeLimitCoversTheWholeExchange) {
  service.answer("GET", "/slow", {.status = 200, .headers = {}, .body = "late", .delay = 2s});
  // The answer would come after 2 s, ten times the limit.
  auto answer = get_path({.timeout = 200ms, .redirects = {}}, "/slow");
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().timed_out()) << answer.error().message;
  EXPECT_EQ(answer.error().message, "request timed out");

  // Each hop is in time, the three together are not.
  service.answer("GET", "/hop1", {.status = 302, .headers = {{"location", "/hop2"}}, .body = {}, .delay = 150ms});
  service.answer("GET", "/hop2", {.status = 302, .headers = {{"location", "/hop3"}}, .body = {}, .delay = 150ms});
  service.answer("GET", "/hop3", {.status = 200, .headers = {}, .body = "end", .delay = 150ms});
  // Three hops of 150 ms make 450 ms against a limit of 350 ms. A clock that started anew at each
  // hop would let this through.
  ClientOptions follow{.timeout = 350ms, .redirects = [](const auto&, std::string_view) -> std::optional<std::string> { return std::nullopt; }};
  answer = get_path(follow, "/hop1");
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().timed_out()) << answer.error().message;
}

TEST_P(HttpClient, OtherFailuresAreNotTimeOutsAndCarryTheirCauses) {
  // Nobody listens there; the cause names the place.
  const auto missing = folder / "missing.sock";
  // Setting unix_socket here keeps via from putting the service's own socket in its place.
  const auto refused = on_socket() ? get({.redirects = {}, .unix_socket = missing}, ClientRequest{"http://localhost/", {}})
                                   : get({}, ClientRequest{"http://127.0.0.1:1/", {}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ClientErrorKind::transport);
  EXPECT_FALSE(refused.error().timed_out());
  EXPECT_FALSE(refused.error().message.empty());
  ASSERT_FALSE(refused.error().causes.empty());
  const std::string place = on_socket() ? missing.string() : "127.0.0.1";
  EXPECT_NE(refused.error().causes.front().find(place), std::string::npos) << refused.error().causes.front();

  // libcurl can itself serve ftp and file URLs when they are not ruled out, so the client has to
  // limit the schemes. Over the socket the same URLs must fail in the same way.
  for (const char* url : {"ftp://127.0.0.1/", "file:///etc/passwd", "not a url"}) {
    SCOPED_TRACE(url);
    const auto answer = get({}, ClientRequest{url, {}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, ClientErrorKind::transport);
  }
}

TEST_P(HttpClient, AnswersLongerThanTheLimitAreRefused) {
  // One body exactly at the limit and one a single byte over it: 4096 passes, 4097 does not.
  service.answer("GET", "/fits", {.status = 200, .headers = {}, .body = std::string(4096, 'x'), .delay = {}});
  service.answer("GET", "/over", {.status = 200, .headers = {}, .body = std::string(4097, 'x'), .delay = {}});
  auto answer = get_path({.body_limit = 4096, .redirects = {}}, "/fits");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body.size(), 4096u);
  answer = get_path({.body_limit = 4096, .redirects = {}}, "/over");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, ClientErrorKind::body_too_large);
  EXPECT_EQ(answer.error().message, "response body is larger than 4096 bytes");
}

TEST_P(HttpClient, CancellingTheCallerEndsTheTransfer) {
  service.answer("GET", "/slow", {.status = 200, .headers = {}, .body = "late", .delay = 30s});
  const Client client(via({.timeout = 60s, .redirects = {}}));
  const auto started = std::chrono::steady_clock::now();
  // The outer deadline runs out after 100 ms and leaves the optional empty. The client's own limit
  // of 60 s is far off, so it cannot be what ends the exchange.
  const auto answer = base::async::block_on(runtime.executor(), base::async::with_deadline(client.get({origin() + "/slow", {}}),
                                                                                          std::chrono::steady_clock::now() + 100ms));
  EXPECT_FALSE(answer.has_value());
  // Well before the service would have answered: the transfer did not run on to its end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

}  // namespace

namespace {

TEST_P(HttpClient, SendsOtherMethodsWithTheirBodies) {
  const Client client(via({}));
  // Sends to the same path each time; the service picks its answer by the method. Without a body
  // the optional is empty.
  auto send = [&](std::string method, std::optional<std::string> body, std::vector<base::http::HeaderField> headers) {
    return base::async::block_on(runtime.executor(),
                                 client.send(std::move(method), ClientRequest{origin() + "/m", std::move(headers)}, std::move(body)));
  };
  service.answer("POST", "/m", {.status = 201, .headers = {}, .body = "made", .delay = {}});
  service.answer("DELETE", "/m", {.status = 204, .headers = {}, .body = "", .delay = {}});

  const std::string big(4096, 'b');
  ASSERT_EQ(send("POST", big, {{"Content-Type", "application/json"}})->status, 201);
  auto received = service.requests().back();
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.body, big);
  EXPECT_EQ(received.headers.get("Content-Type"), "application/json");
  // libcurl may add "Expect: 100-continue" to a larger body and hold it back for a go-ahead, so a
  // body of 4096 bytes is used to see that it does not.
  EXPECT_FALSE(received.headers.contains("Expect"));

  ASSERT_EQ(send("POST", std::nullopt, {})->status, 201);
  received = service.requests().back();
  EXPECT_EQ(received.body, "");
  // libcurl gives a POST a form Content-Type of its own unless that is switched off.
  EXPECT_FALSE(received.headers.contains("Content-Type")) << "no header the caller did not set";

  ASSERT_EQ(send("DELETE", std::nullopt, {})->status, 204);
  EXPECT_EQ(service.requests().back().method, "DELETE");

  // The method opens the request line, so one with spaces and a line break could write a request
  // line of its own. It has to be refused like a bad header.
  const auto refused = send("GET /x HTTP/1.1\r\n", std::nullopt, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ClientErrorKind::invalid_request);
}

}  // namespace

namespace {

// The URL is taken by value because the coroutine runs on after the call that made it has
// returned. client and answered are references, so both have to outlive the runtime that runs
// this.
asio::awaitable<void> ask(const Client& client, std::string url, std::atomic<int>& answered) {
  // Named rather than a temporary inside co_await: g++ 12 destroys such temporaries twice.
  ClientRequest request{.url = std::move(url), .headers = {}};
  (void)co_await client.get(std::move(request));
  // Counts any return from the exchange, with an answer or an error, so the counter shows whether
  // the coroutine was ever resumed.
  ++answered;
}

// Half of them cancelled about when their answers come, from a runtime of four threads, so that
// cancellations and completions cross on the multi handle's strand.
asio::awaitable<void> ask_or_give_up(const Client& client, std::string url, std::chrono::milliseconds patience,
                                     std::atomic<int>& answered, std::atomic<int>& given_up) {
  ClientRequest request{.url = std::move(url), .headers = {}};
  // Named for the same reason as the request in ask, then moved into the deadline.
  auto exchange = client.get(std::move(request));
  const auto answer = co_await base::async::with_deadline(std::move(exchange), std::chrono::steady_clock::now() + patience);
  // Two layers: the optional is empty when patience ran out, and the expected inside it holds an
  // error when the exchange itself failed. Such a failure goes into neither counter, so the sum
  // checked by the test would fall short.
  if (answer && *answer && (*answer)->body == "late") ++answered;
  else if (!answer) ++given_up;
}

asio::awaitable<void> ask_many(const Client& client, std::string url, std::atomic<int>& answered, std::atomic<int>& given_up) {
  std::vector<base::async::TaskHandle> tasks;
  for (int i = 0; i < 60; ++i) {
    // Even tasks wait up to 60 s. Odd ones give up after 40 + i ms, which is 41 ms for i = 1 and
    // 99 ms for i = 59, on both sides of the service's 50 ms delay.
    const auto patience = i % 2 == 0 ? 60s : std::chrono::milliseconds(40 + i);
    tasks.push_back(base::async::spawn(co_await asio::this_coro::executor, ask_or_give_up(client, url, patience, answered, given_up)));
  }
  // The tasks hold references to the client and the counters, so all of them have to end before
  // this returns; the counts are final from then on.
  for (auto& task : tasks) co_await task.join();
}

TEST(HttpClientRuntime, ManyExchangesAnswerOrAreCancelledEachOnce) {
  test_support::http::ScriptedService service;
  service.answer("GET", "/soon", {.status = 200, .headers = {}, .body = "late", .delay = 50ms});
  // Declared before the runtime and so destroyed after it, since the coroutines on the runtime
  // refer to the client and the service.
  const Client client({.timeout = 60s, .redirects = {}});
  base::async::Runtime runtime{4};
  std::atomic<int> answered{0};
  std::atomic<int> given_up{0};
  base::async::block_on(runtime.executor(), ask_many(client, service.url() + "/soon", answered, given_up));
  // The sum is 60 only if no exchange failed for another reason and none was lost.
  EXPECT_EQ(answered.load() + given_up.load(), 60);
  // 30 of the 60 tasks have an even i and do not run out of patience. Some of the odd ones may be
  // answered in time too, hence at least 30 and not exactly.
  EXPECT_GE(answered.load(), 30) << "every patient one is answered";
}

TEST(HttpClientRuntime, ARuntimeDroppedWhileExchangesWaitTakesThemDownUnanswered) {
  test_support::http::ScriptedService service;
  // Much longer than the test should take, so no answer can come before the runtime is dropped.
  service.answer("GET", "/slow", {.status = 200, .headers = {}, .body = "late", .delay = 30s});
  const Client client({.timeout = 60s, .redirects = {}});
  std::atomic<int> answered{0};
  {
    // The runtime is destroyed at the end of this block, while the client, the service and the
    // counter live on. Its destruction has to take down the three waiting coroutines without
    // resuming them.
    base::async::Runtime runtime{2};
    for (int i = 0; i < 3; ++i) asio::co_spawn(runtime.executor(), ask(client, service.url() + "/slow", answered), asio::detached);
    // Waits until the service has seen all three requests, so that the runtime is dropped with
    // exchanges under way and not before they have begun.
    ASSERT_TRUE(test_support::eventually([&] { return service.requests().size() == 3; }));
  }
  EXPECT_EQ(answered.load(), 0) << "no coroutine resumed once its runtime had gone";
}

}  // namespace
