#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "relay/peer/client.hpp"
#include "tests/support/base/http/scripted_service.hpp"
#include "tests/support/base/scoped_variable.hpp"

namespace relay::peer {
namespace {

using namespace std::chrono_literals;

class PeerClientTest : public ::testing::Test {
 protected:
  std::expected<std::string, ApiError> call(const PeerClient& client, const std::string& path) {
    return read_answer(base::async::block_on(runtime.executor(), client.get({peer.url() + path, {}})));
  }

  base::async::Runtime runtime{2};
  test_support::http::ScriptedService peer;
};

TEST_F(PeerClientTest, IgnoresProxySettingsAndReturnsRedirectsUnchanged) {
  // A proxy that nobody listens on: a client that used it could not reach the peer.
  test_support::ScopedVariable http_proxy("http_proxy", "http://127.0.0.1:9");
  test_support::ScopedVariable all_proxy("ALL_PROXY", "http://127.0.0.1:9");
  peer.answer("GET", "/api/group/ping", {.status = 200, .headers = {}, .body = "pong", .delay = 0ms});
  peer.redirect("/moved", "/api/group/ping");
  const PeerClient client;
  EXPECT_EQ(call(client, "/api/group/ping"), "pong");

  const auto moved = base::async::block_on(runtime.executor(), client.get({peer.url() + "/moved", {}}));
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->headers.get("location"), "/api/group/ping");
  EXPECT_EQ(peer.requests().size(), 2u);
}

TEST_F(PeerClientTest, KeepsTheFirst256KiBOfAnAnswer) {
  const std::string body = std::string(kAnswerKept, 'a') + std::string(300 * 1024 - kAnswerKept, 'b');
  peer.answer("GET", "/big", {.status = 200, .headers = {}, .body = body, .delay = 0ms});
  const PeerClient client;
  const auto kept = call(client, "/big");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, std::string(kAnswerKept, 'a'));
}

TEST_F(PeerClientTest, StalledAnswerFailsAs400) {
  peer.answer("GET", "/stall", {.status = 200, .headers = {}, .body = "late", .delay = 1s});
  const PeerClient client(100ms);
  const auto failed = call(client, "/stall");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().status, 400);
  EXPECT_FALSE(failed.error().message.empty());
}

}  // namespace
}  // namespace relay::peer
