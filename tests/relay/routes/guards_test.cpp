/*
 * Checks how a request's headers and query are turned into a known caller, calling the guards
 * directly without a server. One guard yields a device ID from a bearer key or a session cookie,
 * another yields the chat a request may act for, and a third ties a capability to one chat. The
 * fixture supplies the access state and a browser device with its ID and key. Tables of headers
 * run against that state, and one test revokes the device halfway to compare the answers before
 * and after.
 */
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "relay/routes/guards.hpp"
#include "relay/state/access.hpp"
#include "relay/state/capabilities.hpp"
#include "store/devices.hpp"
#include "tests/relay/routes/browser_device_fixture.hpp"

namespace relay::routes {
namespace {

using namespace std::chrono_literals;

using relay_test::kToken;

// Fields are added one by one, so a name given twice makes two separate headers, which the second
// cookie header case relies on.
base::http::Headers with(std::vector<std::pair<std::string, std::string>> fields) {
  base::http::Headers headers;
  for (auto& [name, value] : fields) headers.add(std::move(name), std::move(value));
  return headers;
}

class GuardsTest : public relay_test::BrowserDeviceTest {
 protected:
  std::optional<std::string> device(const base::http::Headers& headers, std::string_view query = "") {
    return authenticated_device(*state->access, query, headers);
  }
};

TEST_F(GuardsTest, DeviceCheckReadsBearerThenCookie) {
  const std::string token = kToken;
  // Issued for "local", so the case with a wrong bearer can get that answer only through the
  // cookie.
  const auto cookie = state->access->tickets.issue_cookie_for("local", std::chrono::system_clock::now());
  ASSERT_TRUE(cookie.has_value());
  struct Case {
    const char* label;
    base::http::Headers headers;
    std::string query;
    std::optional<std::string> device;
  };
  // The scheme is matched with its case, while spaces around the token are dropped. A key in the
  // query refuses the request even beside a good bearer, and even when empty. Within one cookie
  // header an empty session value is passed over for the next one, but a second cookie header is
  // not read.
  const std::vector<Case> cases = {
      {"token", with({{"authorization", "Bearer " + token}}), "", "local"},
      {"token with spaces", with({{"authorization", "Bearer   " + token + "  "}}), "", "local"},
      {"lower-case scheme", with({{"authorization", "bearer " + token}}), "", std::nullopt},
      {"empty bearer", with({{"authorization", "Bearer "}}), "", std::nullopt},
      {"one byte short", with({{"authorization", "Bearer " + token.substr(1)}}), "", std::nullopt},
      {"one byte long", with({{"authorization", "Bearer " + token + "0"}}), "", std::nullopt},
      {"device key", with({{"authorization", "Bearer " + browser_key}}), "", browser_id},
      {"key in the query", with({{"authorization", "Bearer " + token}}), "key=", std::nullopt},
      {"cookie after a wrong bearer", with({{"authorization", "Bearer nope"}, {"cookie", "pelorin_session=" + *cookie}}),
       "", "local"},
      {"device key as cookie", with({{"cookie", "pelorin_session=; pelorin_session=" + browser_key}}), "", browser_id},
      {"second cookie header", with({{"cookie", "a=b"}, {"cookie", "pelorin_session=" + *cookie}}), "", std::nullopt},
      {"nothing", {}, "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(device(c.headers, c.query), c.device) << c.label;
}

TEST_F(GuardsTest, CookieOfARevokedDeviceFallsBackToTheDeviceStore) {
  const auto cookie = state->access->tickets.issue_cookie_for(browser_id, std::chrono::system_clock::now());
  ASSERT_TRUE(cookie.has_value());
  // The same cookie is asked about before and after the revocation, so the change in the answer
  // comes from the device's state and not from the cookie.
  EXPECT_EQ(cookie_device(*state->access, *cookie), browser_id);
  ASSERT_TRUE(state->access->devices->revoke(browser_id).has_value());
  EXPECT_EQ(cookie_device(*state->access, *cookie), std::nullopt);
  // A device key is also accepted as a cookie value, and that path has to refuse the revoked
  // device too.
  EXPECT_EQ(cookie_device(*state->access, browser_key), std::nullopt);
}

TEST_F(GuardsTest, CapabilitiesAreScopedToTheirChat) {
  const auto capability = state->access->capabilities->capability_for("chat-a");
  const std::string bearer = "Bearer " + capability;
  struct Case {
    const char* label;
    base::http::Headers headers;
    std::optional<std::string> chat;
    std::uint16_t status;
  };
  // A capability already names its chat, so the header may only repeat it: " chat-a " is trimmed
  // and matches, blank counts as absent, and chat-b is 403. A device key names no chat, so the
  // header must, or the answer is 401. Status 0 marks cases that succeed, where it is not read.
  const std::vector<Case> cases = {
      {"capability alone", with({{"authorization", bearer}}), "chat-a", 0},
      {"same chat named", with({{"authorization", bearer}, {"x-pelorin-session", " chat-a "}}), "chat-a", 0},
      {"blank chat header", with({{"authorization", bearer}, {"x-pelorin-session", "  "}}), "chat-a", 0},
      {"other chat named", with({{"authorization", bearer}, {"x-pelorin-session", "chat-b"}}), std::nullopt, 403},
      {"device and chat", with({{"authorization", "Bearer " + browser_key}, {"x-pelorin-session", "chat-c"}}), "chat-c", 0},
      {"device without chat", with({{"authorization", "Bearer " + browser_key}}), std::nullopt, 401},
      {"nothing", with({{"x-pelorin-session", "chat-a"}}), std::nullopt, 401},
  };
  for (const auto& c : cases) {
    const auto result = require_session_auth(*state->access, "", c.headers);
    if (c.chat) {
      // The placeholder lets a refused case fail the comparison with a readable text instead of
      // reading a value that is not there.
      EXPECT_EQ(result.value_or("(refused)"), *c.chat) << c.label;
    } else {
      // An assertion that stops the test, because error() may not be read from a result that holds
      // a value.
      ASSERT_FALSE(result.has_value()) << c.label;
      EXPECT_EQ(result.error().status, c.status) << c.label;
    }
  }
  // Here the chat is an argument and not a header: a capability for chat-a is refused when chat-b
  // is asked for.
  const auto scoped = require_capability(*state->access->capabilities, with({{"authorization", bearer}}), "chat-b");
  ASSERT_FALSE(scoped.has_value());
  EXPECT_EQ(scoped.error(), (ApiError{403, "capability is scoped to another session"}));
}

}  // namespace
}  // namespace relay::routes
