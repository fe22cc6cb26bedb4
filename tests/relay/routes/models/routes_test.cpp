// GET /api/models on the relay's real route table, against a daemon in the test process whose
// catalogue and scoped list the test scripts.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "tests/relay/routes/scripted_daemon.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/pi/agentd_env.hpp"
#include "tests/support/relay/relay_harness.hpp"

namespace relay::routes::models {
namespace {

using nlohmann::json;

constexpr const char* kKey = "models-master-key-0123";

// The daemon's handler answers from catalog and scope, which a test sets through script before it
// sends a request. A null value in either makes that method fail, which is also the state before
// the first call of script.
class ModelsRoute : public ::testing::Test {
 protected:
  // The daemon is started first because the relay's client connects to it before the test body
  // runs.
  void SetUp() override {
    daemon = std::make_unique<relay_test::ScriptedDaemon>(environment.config(), [this](const json& call) -> std::optional<json> {
      // The handler reads the scripts while the test may be replacing them, so both sides take
      // this lock.
      std::lock_guard held(lock);
      const auto method = call.value("method", "");
      if (method == "models.catalog") {
        if (catalog.is_null()) return test_support::failure(call, "pi_error", "catalog unavailable");
        return test_support::result(call, true, catalog);
      }
      if (method == "models.scope") {
        if (scope.is_null()) return test_support::failure(call, "pi_error", "scope unavailable");
        return test_support::result(call, true, scope);
      }
      return std::nullopt;
    });
    relay = std::make_unique<test_support::relay::RelayHarness>(
        test_support::relay::HarnessOptions{.support = temp / "support", .key = kKey, .agentd = environment.config()});
    // Connected on the test's runtime: the harness's request runtime ends before the relay lets go.
    ASSERT_TRUE(base::async::block_on(runtime.executor(), relay->state().sessions.rpc->client()).has_value());
  }

  // Both values change under one lock, so the daemon cannot answer from a half-replaced script.
  // Passing nullptr gives a JSON null and so scripts a failure.
  void script(json new_catalog, json new_scope) {
    std::lock_guard held(lock);
    catalog = std::move(new_catalog);
    scope = std::move(new_scope);
  }

  // Uses EXPECT because ASSERT cannot stand in a function that returns a value. After a failed
  // fetch the caller gets a default Answer, and its own checks then fail as well.
  test_support::http::Answer get(const std::string& target) {
    auto got = test_support::http::fetch(relay->port(), "GET", target, {{"authorization", std::string("Bearer ") + kKey}});
    EXPECT_TRUE(got.has_value()) << got.error();
    return got.value_or(test_support::http::Answer{});
  }

  // The order matters at teardown, which runs from the last member up: the relay goes first, then
  // the runtime and the daemon, and only then the scripts and the lock that the daemon's handler
  // uses.
  test_support::TempDir temp;
  test_support::AgentdEnvironment environment;
  std::mutex lock;
  json catalog;
  json scope;
  std::unique_ptr<relay_test::ScriptedDaemon> daemon;
  base::async::Runtime runtime{1};
  std::unique_ptr<test_support::relay::RelayHarness> relay;
};

// Written to differ from the answer. The first model's empty thinkingLevelMap, zero contextWindow
// and false free are left out there, the second's missing reasoning is answered as false, and the
// default comes back with provider before id.
const json kCatalog = json::parse(R"({"models":[
  {"provider":"p","id":"m","name":"M","reasoning":true,"input":["text"],"thinkingLevelMap":{},"contextWindow":0,"free":false},
  {"provider":"q","id":"n","name":"N","input":["text","image"],"thinkingLevelMap":{"high":"max"},"contextWindow":200000,"free":true}],
  "default":{"id":"m","provider":"p"}})");

TEST_F(ModelsRoute, TheCatalogueIsAnsweredInItsOrderWithTheScopedListInPlaceOfItsOwn) {
  const std::string catalog_models =
      R"([{"provider":"p","id":"m","name":"M","reasoning":true,"input":["text"]},)"
      R"({"provider":"q","id":"n","name":"N","reasoning":false,"input":["text","image"],"thinkingLevelMap":{"high":"max"},"contextWindow":200000,"free":true}])";
  struct Case {
    std::string name;
    json scope;
    std::string models;
  };
  // Only a list that reads in full replaces the catalogue's models. In the last case one bad
  // entry, {"id":7}, discards the whole list although the model before it is good.
  const std::vector<Case> cases = {
      {"a scoped list", json::parse(R"({"models":[{"provider":"q","id":"n","name":"N","reasoning":false,"input":[]}],"more":1})"),
       R"([{"provider":"q","id":"n","name":"N","reasoning":false,"input":[]}])"},
      {"a failing scope", nullptr, catalog_models},
      {"a scope without models", json::parse(R"({"other":[]})"), catalog_models},
      {"a scope that does not read", json::parse(R"({"models":[{"provider":"q","id":"n","name":"N","reasoning":false,"input":[]},{"id":7}]})"),
       catalog_models},
  };
  for (const auto& c : cases) {
    script(kCatalog, c.scope);
    const auto got = get("/api/models");
    EXPECT_EQ(got.status, 200) << c.name;
    // The newline is a separate literal because a raw string would keep the backslash and the n as
    // two characters.
    EXPECT_EQ(got.body, R"({"models":)" + c.models + R"(,"default":{"provider":"p","id":"m"}})" "\n") << c.name;
    // The scope is asked for again on each request, unlike the catalogue, which is why the four
    // cases can give different models. back() is the call made by the request just sent.
    EXPECT_EQ(daemon->calls("models.scope").back()["params"], json::parse(R"({"patterns":[]})"));
  }
  // Four requests were answered above, yet the daemon saw a single catalogue call.
  EXPECT_EQ(daemon->calls("models.catalog").size(), 1u) << "the catalogue is cached";
  const auto refused = test_support::http::fetch(relay->port(), "GET", "/api/models");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 401);
}

TEST_F(ModelsRoute, OnlyRefreshTrueDropsTheCacheAndAFailureIsNotKept) {
  script(nullptr, nullptr);
  const auto failed = get("/api/models");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"catalog unavailable"})" "\n");

  script(kCatalog, nullptr);
  EXPECT_EQ(get("/api/models").status, 200) << "the failure was not cached";
  // One call for the failed request and one for the request that followed it.
  EXPECT_EQ(daemon->calls("models.catalog").size(), 2u);

  // The daemon now has a different catalogue, which the relay can learn of only by dropping its
  // cache.
  script(json::parse(R"({"models":[],"default":{"provider":"x","id":"y"}})"), nullptr);
  // Three requests raise the count by just one, from 2 to 3: the values 1 and TRUE do not count as
  // true.
  for (const char* query : {"?refresh=1", "?refresh=TRUE", "?refresh=true"}) get(std::string("/api/models") + query);
  EXPECT_EQ(daemon->calls("models.catalog").size(), 3u);
  // A plain request gets the new catalogue, so the refreshed one took the old one's place in the
  // cache.
  EXPECT_EQ(get("/api/models").body, R"({"models":[],"default":{"provider":"x","id":"y"}})" "\n");
}

}  // namespace
}  // namespace relay::routes::models
