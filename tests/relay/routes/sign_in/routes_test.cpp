/*
 * Drives the sign-in routes of a running relay: tickets are issued to a known device, and a ticket
 * or the master key is exchanged for a session cookie. The two kinds of exchange differ, since the
 * master key adds a browser to devices.json and a hud ticket does not. The fixture therefore reads
 * both the HTTP answers and that file, and some tests also reach into the relay's ticket store.
 * Each test has its own temp folder and relay.
 */
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "relay/state/access.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/relay_harness.hpp"

namespace relay::routes::sign_in {
namespace {

using base::http::HeaderField;
using test_support::http::Answer;

constexpr const char* kKey = "master-key-0123456789";
constexpr const char* kMacChrome =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Safari/537.36";

const HeaderField kMaster{"authorization", std::string("Bearer ") + kKey};
const HeaderField kCsrf{"x-pelorin-csrf", "1"};

class SignInRoutesTest : public ::testing::Test {
 protected:
  Answer post(std::string_view target, std::vector<HeaderField> headers = {}) {
    auto answer = test_support::http::fetch(relay.port(), "POST", target, headers);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(Answer{});
  }
  // Fetches a ticket as the master key's device; value() gives an empty string when the answer
  // holds none.
  std::string ticket(std::string_view route) {
    const auto answer = post("/api/ws-ticket?route=" + std::string(route), {kMaster});
    EXPECT_EQ(answer.status, 200) << answer.body;
    return nlohmann::json::parse(answer.body).value("ticket", "");
  }
  std::vector<nlohmann::json> browsers() {
    std::vector<nlohmann::json> found;
    // Reads the file on disk and not the relay's memory, so a count taken from here also proves
    // that the change was saved.
    const auto file = nlohmann::json::parse(test_support::read_text(temp / "support/devices.json"));
    for (const auto& device : file["devices"])
      if (device["kind"] == "browser") found.push_back(device);
    return found;
  }
  static std::string cookie_value(const Answer& answer) {
    const auto header = std::string(answer.headers.get("set-cookie").value_or(""));
    // Cuts the header at the first ";" and drops the leading "pelorin_session=", 16 characters.
    // The answer must carry the cookie: on an empty header the second substr throws
    // std::out_of_range.
    return header.substr(0, header.find(';')).substr(std::string("pelorin_session=").size());
  }

  // Must be declared before the relay, which takes its support folder from it. Members are
  // destroyed in reverse order, so the relay is gone before the folder is.
  test_support::TempDir temp;
  test_support::relay::RelayHarness relay{{.support = temp / "support", .key = kKey}};
};

TEST_F(SignInRoutesTest, TicketsAreIssuedForKnownRoutesToKnownDevices) {
  // The route is wrong here as well, but a caller without a key learns only that it is not signed
  // in.
  EXPECT_EQ(post("/api/ws-ticket?route=HUD").status, 401);
  const auto unknown = post("/api/ws-ticket?route=HUD", {kMaster});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "{\"error\":\"unknown ticket route\"}\n");
  // An empty route is refused as unknown, while leaving the parameter out, as the next request
  // does, gives a ticket for "ws".
  EXPECT_EQ(post("/api/ws-ticket?route=", {kMaster}).status, 400);

  const auto issued = post("/api/ws-ticket", {kMaster});
  ASSERT_EQ(issued.status, 200);
  EXPECT_TRUE(std::regex_match(
      issued.body, std::regex(R"(\{"expiresAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z","route":"ws","ticket":"[0-9a-f]{32}"\}\n)")))
      << issued.body;
  for (const char* route : {"hud", "simulator_stream", "simulator_input", "boat_stream", "boat_input", "browser_stream"})
    EXPECT_EQ(post(std::string("/api/ws-ticket?route=") + route, {kMaster}).status, 200) << route;
  EXPECT_EQ(test_support::http::fetch(relay.port(), "GET", "/api/ws-ticket", {kMaster})->status, 405);
}

TEST_F(SignInRoutesTest, TheMasterKeyMakesTheBrowserADeviceOfItsOwn) {
  const auto first = post("/api/auth/exchange", {kMaster, {"user-agent", kMacChrome}});
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "{\"ok\":true}\n");
  const auto header = std::string(first.headers.get("set-cookie").value_or(""));
  // This cookie lasts, unlike the one from a hud ticket: 34560000 seconds is 400 days of 86400
  // seconds.
  EXPECT_TRUE(std::regex_match(
      header, std::regex("pelorin_session=[0-9a-f]{48}; Path=/; HttpOnly; SameSite=Strict; Max-Age=34560000")))
      << header;
  ASSERT_EQ(browsers().size(), 1u);
  EXPECT_EQ(browsers()[0]["name"], "Chrome on Mac");

  // The cookie is the device's key: it signs the page in from now on, and a further exchange makes nothing.
  const HeaderField cookie{"cookie", "pelorin_session=" + cookie_value(first)};
  // The master key is sent again beside the cookie, and still no second device is made and no new
  // cookie is set.
  const auto again = post("/api/auth/ticket", {cookie, kCsrf, kMaster});
  EXPECT_EQ(again.status, 200);
  EXPECT_FALSE(again.headers.contains("set-cookie"));
  EXPECT_EQ(browsers().size(), 1u);
  EXPECT_EQ(post("/api/ws-ticket", {cookie, kCsrf}).status, 200);
  // The same cookie without the csrf header is refused as cross-site, not as unknown: 403 and not
  // 401.
  EXPECT_EQ(post("/api/ws-ticket", {cookie}).status, 403);

  // Without a cookie the same master key makes another device, and without a user agent its name
  // falls back to "Browser".
  const auto second = post("/api/auth/ticket", {kMaster});
  EXPECT_NE(cookie_value(second), cookie_value(first));
  ASSERT_EQ(browsers().size(), 2u);
  EXPECT_EQ(browsers()[1]["name"], "Browser");
  EXPECT_NE(browsers()[0]["id"], browsers()[1]["id"]);
}

TEST_F(SignInRoutesTest, OnlyHudTicketsAreExchangedAndOnlyOnce) {
  const auto ws = ticket("ws");
  EXPECT_EQ(post("/api/auth/exchange?ticket=" + ws).status, 401);
  // The refused exchange did not use the ws ticket up: it can still be redeemed for its own route
  // and names its owner.
  EXPECT_EQ(relay.state().access->tickets.redeem_for_owner(ws, "ws", std::chrono::system_clock::now()), "local");

  const auto hud = ticket("hud");
  // A ticket that is bad is refused whatever the bearer key says.
  EXPECT_EQ(post("/api/auth/exchange?ticket=0000", {kMaster}).status, 401);
  const auto exchanged = post("/api/auth/exchange?ticket=" + hud, {kMaster});
  ASSERT_EQ(exchanged.status, 200);
  const auto header = std::string(exchanged.headers.get("set-cookie").value_or(""));
  // There is no Max-Age, so the browser drops this cookie when its session ends. Its value is 64
  // hex digits, against 48 for a device's key.
  EXPECT_TRUE(std::regex_match(header, std::regex("pelorin_session=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict")))
      << header;
  // The master key was sent with the ticket, yet no device was made: the ticket decided the kind
  // of sign-in.
  EXPECT_TRUE(browsers().empty());
  EXPECT_EQ(post("/api/auth/exchange?ticket=" + hud).status, 401);

  const HeaderField cookie{"cookie", "pelorin_session=" + cookie_value(exchanged)};
  const auto bootstrap = test_support::http::fetch(relay.port(), "GET", "/api/settings/remote-access", {cookie});
  // The cookie acts for the ticket's owner, the local device, so canChange is true.
  EXPECT_EQ(bootstrap->body, "{\"allowLan\":false,\"canChange\":true,\"keptFor\":null}\n");
  // Cookies made from hud tickets live in this same store, so clearing it signs the page out as
  // well.
  relay.state().access->tickets.clear();
  EXPECT_EQ(test_support::http::fetch(relay.port(), "GET", "/api/settings/remote-access", {cookie})->status, 401);
}

TEST_F(SignInRoutesTest, AFloodOfHudCookiesKeepsOnlyTheNewestOfTheDevice) {
  // The flood at a small scale: a relay that keeps three cookies per device is given eight.
  test_support::relay::RelayHarness bounded{{.support = temp / "bounded", .key = kKey, .cookies = {.per_owner = 3}}};
  const auto call = [&](const std::string& target, std::vector<HeaderField> headers) {
    auto answer = test_support::http::fetch(bounded.port(), "POST", target, headers);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(Answer{});
  };
  std::vector<HeaderField> cookies;
  for (int made = 0; made < 8; ++made) {
    const auto hud = nlohmann::json::parse(call("/api/ws-ticket?route=hud", {kMaster}).body).value("ticket", "");
    const auto exchanged = call("/api/auth/exchange?ticket=" + hud, {});
    ASSERT_EQ(exchanged.status, 200);
    cookies.push_back({"cookie", "pelorin_session=" + cookie_value(exchanged)});
  }
  for (std::size_t made = 0; made < cookies.size(); ++made) {
    SCOPED_TRACE(made);
    // Eight cookies less the three kept leaves five dropped: numbers 0 to 4 answer 401 and 5 to 7
    // answer 200. The cookies are tried from the oldest on.
    EXPECT_EQ(call("/api/auth/exchange", {cookies[made], kCsrf}).status, made < 5 ? 401 : 200);
  }
}

TEST_F(SignInRoutesTest, AFailedSaveLeavesNoDeviceBehind) {
  const auto devices = temp / "support/devices.json";
  // Kept so that the relay's own device list can be put back exactly once the failure has been
  // seen.
  const auto saved = test_support::read_text(devices);
  // A folder in its place: devices.json cannot be replaced.
  std::filesystem::remove(devices);
  test_support::write_text(devices / "blocker", "");
  const auto failed = post("/api/auth/exchange", {kMaster});
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.body.find("\"error\":"), std::string::npos);
  EXPECT_FALSE(failed.headers.contains("set-cookie"));

  // A plain remove would fail on the folder, since it still holds the blocker file.
  std::filesystem::remove_all(devices);
  test_support::write_text(devices, saved, 0600);
  const auto signed_in = post("/api/auth/exchange", {kMaster});
  ASSERT_EQ(signed_in.status, 200);
  // One and not two: the device from the failed exchange was not kept in memory to be written out
  // by this later save.
  EXPECT_EQ(browsers().size(), 1u);
}

}  // namespace
}  // namespace relay::routes::sign_in
