// The streaming GET against a scripted service: what it sends, and the body it hands back.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/http/download.hpp"
#include "tests/support/base/http/scripted_service.hpp"

namespace {

using namespace std::chrono_literals;

// Turns a failed open, a status other than 200 and a failed piece alike into nullopt, so a test
// can compare the result with the body in one step. The url is taken by value so that the
// coroutine's frame owns it.
boost::asio::awaitable<std::optional<std::string>> fetch(std::string url) {
  auto download = co_await base::http::Download::open(std::move(url), 5s);
  if (!download || download->head().status != 200) co_return std::nullopt;
  std::string body;
  for (;;) {
    auto piece = co_await download->next();
    if (!piece) co_return std::nullopt;
    // An empty piece is the end of the body, not a fault, so the failed piece has to be ruled out
    // first.
    if (piece->empty()) co_return body;
    body += *piece;
  }
}

TEST(HttpDownload, SendsHostAndTheProductsUserAgent) {
  test_support::http::ScriptedService service;
  service.answer("GET", "/stream", {.status = 200, .headers = {}, .body = "frames", .delay = 0ms});
  base::async::Runtime runtime{1};
  EXPECT_EQ(base::async::block_on(runtime.executor(), fetch(service.url() + "/stream?x=1")), "frames");
  const auto received = service.requests();
  // Fatal, because the lines below index the first request.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].target, "/stream?x=1");
  EXPECT_EQ(received[0].headers.get("Host"), "127.0.0.1:" + std::to_string(service.port()));
  EXPECT_EQ(received[0].headers.get("User-Agent"), "pelorin-sh/0.8.57");
}

}  // namespace
