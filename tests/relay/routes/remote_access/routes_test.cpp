/*
 * Calls the remote access setting handler directly, without an HTTP server, and compares status
 * and body. The call helper builds a request from a method, a bearer key and a body, then blocks
 * until the handler's coroutine finishes on the fixture's runtime. The calls share one state, so
 * their order matters: the refused changes come first and the accepted one last.
 */
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/async/block_on.hpp"
#include "relay/remote_access/setting.hpp"
#include "relay/routes/remote_access/routes.hpp"
#include "relay/state/access.hpp"
#include "relay/state/settings.hpp"
#include "tests/relay/routes/browser_device_fixture.hpp"

namespace relay::routes::remote_access {
namespace {

using namespace std::chrono_literals;

using relay_test::kToken;

using RemoteAccessRouteTest = relay_test::BrowserDeviceTest;

TEST_F(RemoteAccessRouteTest, OnlyTheMacItselfChangesTheSetting) {
  const auto call = [&](base::http::Method method, std::string bearer, std::string body) {
    base::http::Request request;
    request.method = method;
    if (!bearer.empty()) request.headers.add("authorization", "Bearer " + bearer);
    request.body = std::move(body);
    const auto response =
        base::async::block_on(runtime.executor(), setting(*state->access, *state->settings, request));
    return std::make_pair(int(response.status), response.body);
  };
  using base::http::Method;
  EXPECT_EQ(call(Method::get, browser_key, ""),
            std::make_pair(200, std::string("{\"allowLan\":false,\"canChange\":false,\"keptFor\":null}\n")));
  EXPECT_EQ(call(Method::get, kToken, "").second, "{\"allowLan\":false,\"canChange\":true,\"keptFor\":null}\n");
  // The body is not even JSON, yet the answer is 401 and not 400: the caller is checked before the
  // body is read.
  EXPECT_EQ(call(Method::post, "", "not json").first, 401);
  EXPECT_EQ(call(Method::post, browser_key, "{\"allowLan\":true}"),
            std::make_pair(403, std::string("{\"error\":\"change remote access on the Mac itself\"}\n")));
  // Nothing is coerced to a boolean: the string "true" and the number 1 are refused just like a
  // missing member or an empty body.
  for (const char* bad : {"", "[]", "{}", "{\"allowLan\":\"true\"}", "{\"allowLan\":1}"}) {
    EXPECT_EQ(call(Method::post, kToken, bad),
              std::make_pair(400, std::string("{\"error\":\"allowLan must be a boolean\"}\n")))
        << bad;
  }
  // Read from the state itself, this proves that none of the refused posts above changed the
  // setting.
  EXPECT_FALSE(state->access->remote_access->allow_lan());
  EXPECT_EQ(call(Method::post, kToken, "{\"allowLan\":true}"),
            std::make_pair(200, std::string("{\"allowLan\":true,\"canChange\":true,\"keptFor\":null}\n")));
  EXPECT_TRUE(state->access->remote_access->allow_lan());
}

}  // namespace
}  // namespace relay::routes::remote_access
