/*
 * Starts a relay with three made-up interface addresses and fetches its bootstrap record over
 * HTTP, first with the initial LAN setting and then with LAN allowed through the settings route.
 * Bodies are compared as whole strings, so member order, the final newline and the absence of the
 * access key are all checked. The steps share one relay, and the second record depends on the
 * setting and readiness changed just before it. Requests without the right bearer key come last.
 */
#include <string>

#include <gtest/gtest.h>

#include "tests/support/base/http/client.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/relay_harness.hpp"

namespace relay::routes {
namespace {

using boost::asio::ip::make_address_v4;

constexpr const char* kKey = "master-key-0123456789";

TEST(BootstrapRouteTest, TheRecordFollowsTheLanSettingAndNeverCarriesTheToken) {
  test_support::TempDir temp;
  test_support::relay::RelayHarness relay({
      .support = temp / "support",
      .key = kKey,
      .interfaces = std::vector{make_address_v4("192.168.1.5"), make_address_v4("100.90.1.2"), make_address_v4("10.0.0.7")},
  });
  const std::string port = std::to_string(relay.port());
  const std::string pi_path = (temp / "support/pi").string();
  const base::http::HeaderField master{"authorization", std::string("Bearer ") + kKey};
  const auto bootstrap = [&] { return test_support::http::fetch(relay.port(), "GET", "/api/bootstrap", {master}); };

  const auto lan_off = bootstrap();
  ASSERT_TRUE(lan_off.has_value()) << lan_off.error();
  EXPECT_EQ(lan_off->status, 200);
  EXPECT_EQ(lan_off->headers.get("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(lan_off->body, "{\"port\":" + port + ",\"localUrl\":\"http://127.0.0.1:" + port +
                               "\",\"remoteUrls\":[\"http://100.90.1.2:" + port + "\"],\"piPath\":\"" + pi_path +
                               "\",\"serverReady\":true}\n");

  ASSERT_TRUE(test_support::http::fetch(relay.port(), "POST", "/api/settings/remote-access", {master},
                                        "{\"allowLan\":true}"));
  // A relay that is not ready still answers with its record, and the reason is added as `error`.
  relay.state().set_ready(false, "agent daemon did not start");
  const auto lan_on = bootstrap();
  ASSERT_TRUE(lan_on.has_value()) << lan_on.error();
  EXPECT_EQ(lan_on->body, "{\"port\":" + port + ",\"localUrl\":\"http://127.0.0.1:" + port +
                              "\",\"remoteUrls\":[\"http://100.90.1.2:" + port + "\",\"http://10.0.0.7:" + port +
                              "\",\"http://192.168.1.5:" + port + "\"],\"piPath\":\"" + pi_path +
                              "\",\"serverReady\":false,\"error\":\"agent daemon did not start\"}\n");

  // The empty entry sends no header at all. The last one has the right key under the wrong scheme,
  // which is refused just the same.
  for (const char* bearer : {"", "Bearer wrong-key", "Basic master-key-0123456789"}) {
    std::vector<base::http::HeaderField> headers;
    if (*bearer != '\0') headers.push_back({"authorization", bearer});
    const auto refused = test_support::http::fetch(relay.port(), "GET", "/api/bootstrap", headers);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 401) << bearer;
    EXPECT_EQ(refused->body, "{\"error\":\"invalid access key\"}\n") << bearer;
  }
}

}  // namespace
}  // namespace relay::routes
