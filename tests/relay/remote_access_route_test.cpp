/*
 * Calls the remote access route directly, without a listening server, against a relay state built
 * in a temporary directory. The fixture issues a browser key next to the relay's own token, and
 * the one test compares what each may do. Its calls share that state, so the successful change
 * comes last.
 */
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/async/runtime.hpp"
#include "base/async/block_on.hpp"
#include "relay/routes/remote_access_routes.hpp"
#include "relay/state/relay_state.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/store/memory_secret_store.hpp"

namespace relay::routes {
namespace {

using namespace std::chrono_literals;

// Reports an empty snapshot and no containers, so the processes of the machine running the test
// have no part in the result.
class QuietProbe : public store::ProcessProbe {
 public:
  std::string describe() const override { return "quiet probe"; }
  store::ProcessSnapshot probe() override { return {}; }
  std::set<std::string> containers() override { return {}; }
};

constexpr const char* kToken = "master-key-0123456789";

class RemoteAccessRouteTest : public ::testing::Test {
 protected:
  RemoteAccessRouteTest() {
    state::RelayOptions o;
    o.config.port = 43121;
    o.config.token = kToken;
    o.paths = {.support = temp.path() / "support", .legacy = temp.path() / "legacy", .sessions = temp.path() / "sessions"};
    o.pi_path = "/opt/pi/bin/pi";
    o.probe = std::make_unique<QuietProbe>();
    o.secrets = std::make_shared<test_support::MemorySecretStore>();
    state = state::RelayState::create(runtime.executor(), std::move(o));
    auto issued = state->devices->issue_browser("Chrome on Mac", std::chrono::system_clock::now());
    EXPECT_TRUE(issued.has_value());
    browser_key = issued->key;
    browser_id = issued->device.id;
  }

  test_support::TempDir temp;
  // Declared before state, so it is destroyed after it: the relay state was created on this
  // runtime's executor and must not outlive it.
  base::async::Runtime runtime{2};
  std::shared_ptr<state::RelayState> state;
  std::string browser_key;
  std::string browser_id;
};

TEST_F(RemoteAccessRouteTest, OnlyTheMacItselfChangesTheSetting) {
  // An empty bearer sends no authorization header at all. block_on waits for the route to finish,
  // so the local request outlives the coroutine that works on it.
  const auto call = [&](base::http::Method method, std::string bearer, std::string body) {
    base::http::Request request;
    request.method = method;
    if (!bearer.empty()) request.headers.add("authorization", "Bearer " + bearer);
    request.body = std::move(body);
    const auto response = base::async::block_on(runtime.executor(), remote_access_route(*state, request));
    return std::make_pair(int(response.status), response.body);
  };
  using base::http::Method;
  EXPECT_EQ(call(Method::get, browser_key, ""),
            std::make_pair(200, std::string("{\"allowLan\":false,\"canChange\":false,\"keptFor\":null}\n")));
  EXPECT_EQ(call(Method::get, kToken, "").second, "{\"allowLan\":false,\"canChange\":true,\"keptFor\":null}\n");
  // The body is not JSON either, yet the answer is 401 and not 400: the caller is judged before
  // the body.
  EXPECT_EQ(call(Method::post, "", "not json").first, 401);
  // This body would be valid from the token's holder, so the 403 is due to the browser key alone.
  EXPECT_EQ(call(Method::post, browser_key, "{\"allowLan\":true}"),
            std::make_pair(403, std::string("{\"error\":\"change remote access on the Mac itself\"}\n")));
  for (const char* bad : {"", "[]", "{}", "{\"allowLan\":\"true\"}", "{\"allowLan\":1}"}) {
    EXPECT_EQ(call(Method::post, kToken, bad),
              std::make_pair(400, std::string("{\"error\":\"allowLan must be a boolean\"}\n")))
        << bad;
  }
  // Shows that none of the refused posts above changed the setting, which started as off.
  EXPECT_FALSE(state->remote_access.allow_lan());
  EXPECT_EQ(call(Method::post, kToken, "{\"allowLan\":true}"),
            std::make_pair(200, std::string("{\"allowLan\":true,\"canChange\":true,\"keptFor\":null}\n")));
  EXPECT_TRUE(state->remote_access.allow_lan());
}

}  // namespace
}  // namespace relay::routes
