// The discovery client against a fake model server on 127.0.0.1: the redirect rule, the time limit,
// and the wording of failures.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "pi/models/discovery.hpp"
#include "tests/support/pi/model_endpoint.hpp"

namespace {

using namespace std::chrono_literals;

// A change of host, scheme or port is reported with this same text.
constexpr const char* kOtherOrigin = "model endpoint redirected to a different origin; enter the destination URL directly";

// Googletest builds a new fixture for each test, so redirects and answers set up in one do not
// reach another. The runtime is declared after the endpoint and is therefore destroyed before it.
class Discovery : public ::testing::Test {
 protected:
  test_support::ModelEndpoint endpoint;
  base::async::Runtime runtime{2};

  // Makes a new client with the given timings for each call and blocks the test thread until the
  // request ends. The path is appended to the server's URL as it is, so it must begin with a
  // slash.
  std::expected<base::http::ClientResponse, base::http::ClientError> list(const std::string& path,
                                                                          pi::models::Timings timings = {}) {
    const auto client = pi::models::discovery_client(timings);
    return base::async::block_on(runtime.executor(), client.get({endpoint.url() + path, {{"Accept", "application/json"}}}));
  }
};

TEST_F(Discovery, FollowsRedirectsOnTheSameOrigin) {
  endpoint.redirect("/models", "/v1/models", 301);
  endpoint.serve_models("/v1/models", nlohmann::json::array({{{"id", "m"}}}));
  const auto answer = list("/models");
  ASSERT_TRUE(answer.has_value()) << pi::models::chain(answer.error());
  EXPECT_EQ(answer->status, 200);
  // The answer carries the address reached after the redirect, not the one asked for.
  EXPECT_EQ(answer->url, endpoint.url() + "/v1/models");

  // Three redirects are followed, the fourth is not.
  endpoint.redirect("/r1", "/r2");
  // From /r1 the hops are /r2, /r3 and /v1/models, three in all. Putting /r0 in front makes four.
  endpoint.redirect("/r2", "/r3");
  endpoint.redirect("/r3", "/v1/models");
  EXPECT_TRUE(list("/r1").has_value());
  endpoint.redirect("/r0", "/r1");
  const auto four = list("/r0");
  ASSERT_FALSE(four.has_value());
  EXPECT_EQ(four.error().message, "too many redirects");
}

TEST_F(Discovery, RefusesRedirectsThatLeaveTheOrigin) {
  test_support::ModelEndpoint other;
  other.serve_models("/v1/models", nlohmann::json::array({{{"id", "m"}}}));
  struct Case {
    std::string location;
    std::string message;
  };
  const Case cases[] = {
      {other.url() + "/v1/models", kOtherOrigin},
      {"http://localhost:" + std::to_string(endpoint.port()) + "/v1/models", kOtherOrigin},
      {"https://127.0.0.1:" + std::to_string(endpoint.port()) + "/v1/models", kOtherOrigin},
      {"ftp://127.0.0.1/models", "model endpoint redirected to an unsupported URL"},
      {"mailto:admin@example.com", "model endpoint redirected to an unsupported URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    endpoint.redirect("/away", c.location);
    const auto answer = list("/away");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, base::http::ClientErrorKind::redirect_refused);
    EXPECT_EQ(pi::models::chain(answer.error()), c.message);
  }
  // The refusal comes before the target is contacted, so the second server has seen no request.
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(Discovery, ASlowAnswerIsATimeOut) {
  // The answer is held back for two seconds against a limit of 200 milliseconds, a wide margin
  // that keeps a slow machine from changing the outcome.
  endpoint.answer("GET", "/v1/models", {.status = 200, .headers = {}, .body = R"({"data":[]})", .delay = 2s});
  const auto answer = list("/v1/models", {.discovery_request = 200ms});
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().timed_out()) << pi::models::chain(answer.error());
}

// An HTTP error status is still an answer, so the caller must look at the status itself;
// has_value() says only that a response arrived.
TEST_F(Discovery, StatusesAndRefusalsComeBackToTheCaller) {
  endpoint.answer("GET", "/v1/models", {.status = 401, .headers = {}, .body = R"({"error":"no key"})", .delay = {}});
  const auto answer = list("/v1/models");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 401);
  EXPECT_EQ(answer->body, R"({"error":"no key"})");

  // One byte over the limit, the smallest body that must be refused.
  const auto body = std::string(pi::models::kModelListBodyLimit + 1, ' ');
  endpoint.answer("GET", "/big", {.status = 200, .headers = {}, .body = body, .delay = {}});
  const auto big = list("/big");
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().kind, base::http::ClientErrorKind::body_too_large);
}

// The message and its causes are joined with a colon and a space; without causes no separator is
// left at the end.
TEST(DiscoveryWording, ErrorChains) {
  EXPECT_EQ(pi::models::chain({base::http::ClientErrorKind::transport, "could not connect", {"refused", "port 1"}}),
            "could not connect: refused: port 1");
  EXPECT_EQ(pi::models::chain({base::http::ClientErrorKind::timed_out, "request timed out", {}}), "request timed out");
}

}  // namespace
