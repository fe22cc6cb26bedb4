// The agent daemon's credentials and model scope, through the link: keys kept per provider and given
// back only by "auth.resolve", scope changes one provider at a time as "models.scope" then reads
// them, both kept across a restart in owner-only files, and bad calls refused without quoting a key.
#include <gtest/gtest.h>

#include <string>

#include <boost/asio/strand.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "pi/agentd/client.hpp"
#include "tests/support/base/async_helpers.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/pi/agentd_env.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using pi::agentd::SharedClient;

// The tests search for this text in answers, error messages, the log and the stored file, so it
// must not occur there for another reason.
constexpr const char* kKey = "sk-zen-credential-51d0";

// Holds one daemon environment that outlives single connections, so a test can shut the daemon
// down and connect again over the same support folder. The environment is declared before the
// runtime and is therefore destroyed after it.
class DaemonCredentials : public ::testing::Test {
 protected:
  test_support::AgentdEnvironment env;
  base::async::Runtime runtime{2};

  // The strand keeps the test's coroutine from running on both threads at once. The function
  // object stays alive as a parameter until block_on returns, which the captures of its coroutine
  // depend on.
  void run(std::function<asio::awaitable<void>()> body) { base::async::block_on(asio::make_strand(runtime.executor()), body()); }

  // Events are ignored: these tests judge the daemon by its answers and its files.
  asio::awaitable<SharedClient> connect() { return env.connect([](const auto&, const json&) {}, {}); }

  // Built outside the coroutines: g++ 12 mishandles braced lists inside an expression that awaits.
  static json of(const std::string& provider) { return {{"provider", provider}}; }
  // The key is taken as JSON and not as a string, so that a test can also send a number.
  static json key_of(const std::string& provider, json key, const std::string& request) {
    return {{"provider", provider}, {"key", std::move(key)}, {"requestId", request}};
  }
  // Works on its own copy of the members and adds the two fields that the scope changes here
  // share.
  static json change(const std::string& provider, json members, const std::string& request) {
    members["provider"] = provider;
    members["requestId"] = request;
    return members;
  }
  // Gives the provider two models, so that a scope naming one of them can be seen to leave the
  // other out.
  static json merge() {
    return json::parse(R"({"provider":"studio","requestId":"merge","config":{"api":"openai-completions","apiKey":"local-only",
        "baseUrl":"http://127.0.0.1:9/v1","models":[{"id":"qwen"},{"id":"llama"}]}})");
  }
  static std::vector<std::string> names(const json& scope) {
    std::vector<std::string> found;
    // A missing field becomes an empty string, so an incomplete model shows up as a mismatch in
    // the comparison instead of an exception.
    for (const auto& model : scope.value("models", json::array())) found.push_back(model.value("provider", "") + "/" + model.value("id", ""));
    return found;
  }

  std::filesystem::path file(const char* name) const { return env.support() / "agentd" / name; }
};

TEST_F(DaemonCredentials, KeysAndTheScopeAreKeptAcrossARestart) {
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client != nullptr);
    // A provider without a key, here an empty name, is answered with a null key and not with an
    // error.
    auto none = co_await client->call("auth.resolve", of(""), 5s);
    CO_ASSERT_VALUE(none);
    EXPECT_TRUE(none->at("key").is_null());
    CO_ASSERT_TRUE((co_await client->call("auth.set", key_of("opencode", kKey, "r:auth:opencode"), 5s)).has_value());
    CO_ASSERT_TRUE((co_await client->call("config.modelsJson.mergeProvider", merge(), 5s)).has_value());
    auto chosen = co_await client->call(
        "config.enabledModels.scopeProvider",
        change("studio", json::parse(R"({"change":"choose","patterns":["studio/qwen"],"others":["builtin","studio"]})"), "r:scope"), 5s);
    CO_ASSERT_VALUE(chosen);
    EXPECT_EQ(chosen->at("enabledModels"), json::parse(R"(["builtin/*","studio/qwen"])"));
    auto connected = co_await client->call("config.enabledModels.scopeProvider", change("opencode", json::parse(R"({"change":"connect"})"), "r:c"), 5s);
    CO_ASSERT_VALUE(connected);
    // Connecting adds a pattern for the whole provider at the end and leaves the earlier choices
    // as they were.
    EXPECT_EQ(connected->at("enabledModels"), json::parse(R"(["builtin/*","studio/qwen","opencode/*"])"));
    // Ends the daemon itself, not just this connection, so the answers after the next connect come
    // from what was kept on disk.
    CO_ASSERT_TRUE((co_await client->shutdown(5s)).has_value());

    auto again = co_await connect();
    CO_ASSERT_TRUE(again != nullptr);
    auto status = co_await again->call("auth.status", json::object(), 5s);
    CO_ASSERT_VALUE(status);
    // The status tells whether a key is set and where it comes from; the key itself must not
    // appear anywhere in the answer.
    EXPECT_EQ(status->at("opencode"), (json{{"configured", true}, {"source", "stored"}}));
    EXPECT_EQ(status->at("opencode-go"), (json{{"configured", false}, {"source", ""}}));
    EXPECT_EQ(status->dump().find(kKey), std::string::npos);
    auto resolved = co_await again->call("auth.resolve", of("opencode"), 5s);
    CO_ASSERT_VALUE(resolved);
    EXPECT_EQ(resolved->at("key"), kKey);
    auto scope = co_await again->call("models.scope", json::parse(R"({"patterns":[]})"), 5s);
    CO_ASSERT_VALUE(scope);
    EXPECT_EQ(names(*scope), (std::vector<std::string>{"builtin/offline", "studio/qwen"}));

    auto dropped = co_await again->call("config.enabledModels.scopeProvider", change("studio", json::parse(R"({"change":"disconnect"})"), "r:d"), 5s);
    CO_ASSERT_VALUE(dropped);
    // Disconnecting removes the provider's patterns, including one for a single model, and keeps
    // the others in order.
    EXPECT_EQ(dropped->at("enabledModels"), json::parse(R"(["builtin/*","opencode/*"])"));
    auto removed = co_await again->call("auth.remove", json::parse(R"({"provider":"opencode","requestId":"r:auth"})"), 5s);
    CO_ASSERT_VALUE(removed);
    EXPECT_EQ(removed->at("removed"), true);
    resolved = co_await again->call("auth.resolve", of("opencode"), 5s);
    CO_ASSERT_VALUE(resolved);
    EXPECT_TRUE(resolved->at("key").is_null());
    co_await again->close();
  });
  // Read after the coroutine has ended, when both files have been written several times: the
  // owner-only mode must survive those rewrites.
  for (const char* name : {"auth.json", "scope.json"}) EXPECT_EQ(test_support::mode_of(file(name)), 0600) << name;
  EXPECT_EQ(test_support::read_text(file("auth.json")).find(kKey), std::string::npos);
  EXPECT_EQ(env.log().find(kKey), std::string::npos);
}

TEST_F(DaemonCredentials, BadCallsAreRefusedWithoutQuotingTheKey) {
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client != nullptr);
    struct Case {
      const char* what;
      const char* method;
      json params;
    };
    // Each row breaks one rule and is otherwise a normal call. The first has a valid key on its
    // first line, so the refusal could easily quote it; the row with patterns tries to change
    // studio in the name of opencode.
    const Case cases[] = {
        {"a key of two lines", "auth.set", key_of("opencode", std::string(kKey) + "\nX-Other: 1", "a")},
        {"an empty key", "auth.set", key_of("opencode", "", "b")},
        {"a key that is no text", "auth.set", key_of("opencode", 7, "c")},
        {"a provider with a slash", "auth.set", key_of("../opencode", kKey, "d")},
        {"an unknown change", "config.enabledModels.scopeProvider", change("opencode", json::parse(R"({"change":"widen"})"), "e")},
        {"patterns of another provider", "config.enabledModels.scopeProvider",
         change("opencode", json::parse(R"({"change":"choose","patterns":["studio/*"]})"), "f")},
        {"no patterns", "config.enabledModels.scopeProvider", change("opencode", json::parse(R"({"change":"choose","patterns":[]})"), "g")},
    };
    for (const auto& c : cases) {
      auto refused = co_await client->call(c.method, c.params, 5s);
      CO_ASSERT_FALSE(refused.has_value());
      // The kind shows that the daemon itself said no, as opposed to a timeout or a lost
      // connection. The same client then makes the next call, so a refusal must leave the link
      // usable.
      EXPECT_EQ(refused.error().kind, pi::error::Kind::request_refused) << c.what << ": " << refused.error().message;
      EXPECT_EQ(refused.error().message.find(kKey), std::string::npos) << c.what;
    }
    co_await client->close();
  });
  // Every call was refused, so neither file may exist: the checks have to come before anything is
  // written.
  EXPECT_FALSE(std::filesystem::exists(file("auth.json")));
  EXPECT_FALSE(std::filesystem::exists(file("scope.json")));
  EXPECT_EQ(env.log().find(kKey), std::string::npos);
}

}  // namespace
