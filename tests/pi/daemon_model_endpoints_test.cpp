// The agent daemon's saved model endpoints, through the link: a saved OpenAI-compatible server's
// models are listed and answer chats by streaming, failures end the turn and leave the session
// usable, and the saved providers outlive the daemon without showing their keys.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/strand.hpp>

#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "pi/agentd/client.hpp"
#include "tests/support/base/async_helpers.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/pi/agentd_env.hpp"
#include "tests/support/pi/model_endpoint.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using pi::agentd::AgentdClient;
using pi::agentd::SharedClient;

constexpr const char* kKey = "sk-test-4d1f0c";

class DaemonModelEndpoints : public ::testing::Test {
 protected:
  std::mutex lock;
  std::vector<std::pair<std::string, json>> events;
  test_support::ModelEndpoint endpoint;
  test_support::AgentdEnvironment env;
  base::async::Runtime runtime{4};

  void run(std::function<asio::awaitable<void>()> body) {
    base::async::block_on(asio::make_strand(runtime.executor()), body());
  }

  asio::awaitable<SharedClient> connect() {
    return env.connect(
        [this](const std::optional<std::string>& session, const json& event) {
          std::lock_guard hold(lock);
          events.emplace_back(session.value_or(""), event);
        },
        {});
  }

  json config(std::string key = kKey) const {
    return {{"baseUrl", endpoint.url() + "/v1"},
            {"api", "openai-completions"},
            {"apiKey", std::move(key)},
            {"models", json::array({{{"id", "qwen-7b"}, {"name", "Qwen 7B"}, {"reasoning", false}, {"input", {"text"}},
                                     {"contextWindow", 32768}, {"maxTokens", nullptr}}})}};
  }

  // Built outside the coroutines: g++ 12 mishandles braced lists inside an expression that awaits.
  static json merge(const std::string& provider, json config) {
    return {{"provider", provider}, {"config", std::move(config)}, {"requestId", "save-" + provider}};
  }
  static json prompt(const std::string& session, const std::string& message) {
    return {{"sessionId", session}, {"message", message}};
  }
  static json set_model(const std::string& session, const std::string& provider, const std::string& id) {
    return {{"sessionId", session}, {"provider", provider}, {"modelId", id}};
  }
  static json of_session(const std::string& session) { return {{"sessionId", session}}; }
  static json saved_model() { return {{"model", {{"provider", "studio"}, {"id", "qwen-7b"}}}}; }

  std::filesystem::path providers_file() const { return env.support() / "agentd" / "providers.json"; }

  std::vector<json> events_of(const std::string& session) {
    std::lock_guard hold(lock);
    std::vector<json> found;
    for (const auto& [id, event] : events)
      if (id == session) found.push_back(event);
    return found;
  }
  std::vector<std::string> deltas_of(const std::string& session) {
    std::vector<std::string> deltas;
    for (const auto& event : events_of(session)) {
      const auto& update = event.value("assistantMessageEvent", json::object());
      if (event.value("type", "") == "message_update" && update.value("type", "") == "text_delta") deltas.push_back(update["delta"]);
    }
    return deltas;
  }
  std::size_t settled(const std::string& session) {
    std::size_t count = 0;
    for (const auto& event : events_of(session)) count += event.value("type", "") == "agent_settled";
    return count;
  }
  asio::awaitable<bool> settles(const std::string& session, std::size_t times = 1) {
    // Named rather than a temporary inside co_await: g++ 12 destroys such temporaries twice.
    auto done = [&] { return settled(session) >= times; };
    co_return co_await test_support::co_eventually(done);
  }

  static asio::awaitable<std::string> saved_model_session(AgentdClient& client) {
    auto created = co_await client.call("session.create", saved_model(), 5s);
    co_return created ? created->value("sessionId", "") : "";
  }
  static asio::awaitable<json> last_message(AgentdClient& client, const std::string& session) {
    auto transcript = co_await client.call("transcript.get", of_session(session), 5s);
    co_return transcript ? transcript->at("messages").back() : json();
  }
};

TEST_F(DaemonModelEndpoints, SavedModelsAreListedAndOutliveTheDaemon) {
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client != nullptr);
    auto saved = co_await client->call("config.modelsJson.mergeProvider", merge("studio", config()), 5s);
    CO_ASSERT_VALUE(saved);
    EXPECT_EQ(saved->dump().find(kKey), std::string::npos);

    const json expected_model = {{"provider", "studio"}, {"id", "qwen-7b"}, {"name", "Qwen 7B"}, {"reasoning", false},
                                 {"input", {"text"}}, {"contextWindow", 32768}};
    auto catalog = co_await client->call("models.catalog", json::object(), 5s);
    CO_ASSERT_VALUE(catalog);
    CO_ASSERT_TRUE(catalog->at("models").size() == 2u);
    EXPECT_EQ(catalog->at("models")[0]["id"], "offline");
    EXPECT_EQ(catalog->at("models")[1], expected_model);
    EXPECT_EQ(catalog->at("default"), (json{{"provider", "builtin"}, {"id", "offline"}}));

    auto auth = co_await client->call("auth.status", json::object(), 5s);
    CO_ASSERT_VALUE(auth);
    EXPECT_EQ(*auth, (json{{"opencode", {{"configured", false}, {"source", ""}}},
                           {"opencode-go", {{"configured", false}, {"source", ""}}},
                           {"studio", {{"configured", true}, {"source", "saved"}}}}));
    // Nothing narrowed yet: every model is in scope.
    auto scope = co_await client->call("models.scope", json::parse(R"({"patterns":[]})"), 5s);
    CO_ASSERT_VALUE(scope);
    EXPECT_EQ(scope->at("models"), catalog->at("models"));
    scope = co_await client->call("models.scope", json::parse(R"({"patterns":["studio/*"]})"), 5s);
    CO_ASSERT_VALUE(scope);
    EXPECT_EQ(*scope, (json{{"models", {expected_model}}}));
    for (const auto& answer : {*catalog, *auth, *scope}) EXPECT_EQ(answer.dump().find(kKey), std::string::npos);

    auto stopped = co_await client->shutdown(5s);
    EXPECT_TRUE(stopped.has_value());
    auto again = co_await connect();
    CO_ASSERT_TRUE(again != nullptr);
    catalog = co_await again->call("models.catalog", json::object(), 5s);
    CO_ASSERT_VALUE(catalog);
    CO_ASSERT_TRUE(catalog->at("models").size() == 2u);
    EXPECT_EQ(catalog->at("models")[1], expected_model);
    co_await again->close();
  });
  EXPECT_EQ(test_support::mode_of(providers_file()), 0600);
  EXPECT_EQ(test_support::mode_of(providers_file().parent_path()), 0700);
  EXPECT_EQ(env.log().find(kKey), std::string::npos);
}

TEST_F(DaemonModelEndpoints, BadConfigurationsAreRefusedAndChangeNothing) {
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client != nullptr);
    CO_ASSERT_TRUE((co_await client->call("config.modelsJson.mergeProvider", merge("studio", config()), 5s)).has_value());
    const std::string before = test_support::read_text(providers_file());

    auto changed = [&](auto change) {
      json c = config("other-key");
      change(c);
      return c;
    };
    struct Case {
      const char* what;
      std::string provider;
      json config;
    };
    const Case cases[] = {
        {"another api", "studio", changed([](json& c) { c["api"] = "anthropic-messages"; })},
        {"no api", "studio", changed([](json& c) { c.erase("api"); })},
        {"ftp base URL", "studio", changed([](json& c) { c["baseUrl"] = "ftp://127.0.0.1/v1"; })},
        {"base URL not a URL", "studio", changed([](json& c) { c["baseUrl"] = "127.0.0.1:8080"; })},
        {"no models", "studio", changed([](json& c) { c["models"] = json::array(); })},
        {"models not a list", "studio", changed([](json& c) { c["models"] = "qwen"; })},
        {"model id not a text", "studio", changed([](json& c) { c["models"][0]["id"] = 7; })},
        {"model id of two lines", "studio", changed([](json& c) { c["models"][0]["id"] = "a\nb"; })},
        {"no key", "studio", changed([](json& c) { c.erase("apiKey"); })},
        {"config not an object", "studio", json::array()},
        {"the built-in provider", "builtin", config()},
        {"provider id with a slash", "../studio", config()},
    };
    for (const auto& c : cases) {
      auto refused = co_await client->call("config.modelsJson.mergeProvider", merge(c.provider, c.config), 5s);
      // No SCOPED_TRACE: a coroutine may resume on another thread than the one that pushed it.
      CO_ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().kind, pi::error::Kind::request_refused) << c.what << ": " << refused.error().message;
      EXPECT_EQ(refused.error().message.find("other-key"), std::string::npos) << c.what;
    }
    EXPECT_EQ(test_support::read_text(providers_file()), before);
    co_await client->close();
  });
}

TEST_F(DaemonModelEndpoints, ASavedModelAnswersByStreaming) {
  const std::vector<std::string> pieces = {"Hel", "lo", " from", " the\n", "studio", " \xe2\x9c\x93"};
  endpoint.stream_chat(pieces);
  std::string saved, offline;
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client != nullptr);
    CO_ASSERT_TRUE((co_await client->call("config.modelsJson.mergeProvider", merge("studio", config()), 5s)).has_value());
    saved = co_await saved_model_session(*client);
    CO_ASSERT_FALSE(saved.empty());
    CO_ASSERT_TRUE((co_await client->call("session.prompt", prompt(saved, "Say hello"), 5s)).has_value());
    CO_ASSERT_TRUE(co_await settles(saved));
    auto answer = co_await last_message(*client, saved);
    EXPECT_EQ(answer["content"][0]["text"], "Hello from the\nstudio \xe2\x9c\x93");
    EXPECT_EQ(answer["stopReason"], "stop");
    EXPECT_EQ(answer["model"], "qwen-7b");

    // The second prompt carries the chat so far.
    CO_ASSERT_TRUE((co_await client->call("session.prompt", prompt(saved, "Again"), 5s)).has_value());
    CO_ASSERT_TRUE(co_await settles(saved, 2));

    auto created = co_await client->call("session.create", json::object(), 5s);
    CO_ASSERT_VALUE(created);
    offline = created->value("sessionId", "");
    CO_ASSERT_TRUE((co_await client->call("session.prompt", prompt(offline, "hello"), 5s)).has_value());
    CO_ASSERT_TRUE(co_await settles(offline));
    answer = co_await last_message(*client, offline);
    EXPECT_NE(answer["content"][0]["text"].get<std::string>().find("offline model"), std::string::npos);
    co_await client->close();
  });

  std::vector<std::string> expected = pieces;
  expected.insert(expected.end(), pieces.begin(), pieces.end());
  EXPECT_EQ(deltas_of(saved), expected);
  // The turns went as the offline model's do.
  std::vector<std::string> turns;
  const std::set<std::string> marks = {"agent_start", "message_end", "agent_end", "agent_settled"};
  for (const auto& event : events_of(saved))
    if (marks.contains(event.value("type", ""))) turns.push_back(event["type"]);
  const std::vector<std::string> turn = {"agent_start", "message_end", "message_end", "agent_end", "agent_settled"};
  std::vector<std::string> two_turns = turn;
  two_turns.insert(two_turns.end(), turn.begin(), turn.end());
  EXPECT_EQ(turns, two_turns);

  const auto received = endpoint.requests();
  ASSERT_EQ(received.size(), 2u);  // the offline session asked nobody
  for (const auto& request : received) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, test_support::ModelEndpoint::kChatPath);
    EXPECT_EQ(request.headers.get("Authorization"), std::string("Bearer ") + kKey);
  }
  const json first = json::parse(received[0].body);
  EXPECT_EQ(first, (json{{"model", "qwen-7b"}, {"stream", true}, {"messages", {{{"role", "user"}, {"content", "Say hello"}}}}}));
  const json second = json::parse(received[1].body);
  EXPECT_EQ(second["messages"], (json{{{"role", "user"}, {"content", "Say hello"}},
                                      {{"role", "assistant"}, {"content", "Hello from the\nstudio \xe2\x9c\x93"}},
                                      {{"role", "user"}, {"content", "Again"}}}));
  EXPECT_EQ(env.log().find(kKey), std::string::npos);
}

TEST_F(DaemonModelEndpoints, AChatMovedToAKeylessEndpointSendsNoAuthorization) {
  endpoint.stream_chat({"ok"});
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client != nullptr);
    CO_ASSERT_TRUE((co_await client->call("config.modelsJson.mergeProvider", merge("studio", config("local-only")), 5s)).has_value());
    auto auth = co_await client->call("auth.status", json::object(), 5s);
    CO_ASSERT_VALUE(auth);
    EXPECT_EQ(auth->at("studio"), (json{{"configured", true}, {"source", "local-only"}}));

    // A chat on the default model moves to the saved one; a model nobody saved is refused.
    auto created = co_await client->call("session.create", json::object(), 5s);
    CO_ASSERT_VALUE(created);
    const std::string session = created->value("sessionId", "");
    auto unknown = co_await client->call("session.setModel", set_model(session, "studio", "gpt-9"), 5s);
    CO_ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message, "model studio/gpt-9 not found");
    CO_ASSERT_TRUE((co_await client->call("session.setModel", set_model(session, "studio", "qwen-7b"), 5s)).has_value());
    CO_ASSERT_TRUE((co_await client->call("session.prompt", prompt(session, "hi"), 5s)).has_value());
    CO_ASSERT_TRUE(co_await settles(session));
    co_await client->close();
  });
  ASSERT_EQ(endpoint.requests().size(), 1u);
  EXPECT_FALSE(endpoint.requests()[0].headers.contains("Authorization"));
}

TEST_F(DaemonModelEndpoints, AFailedRequestEndsTheTurnWithItsErrorAndTheSessionGoesOn) {
  struct Case {
    const char* what;
    test_support::http::ScriptedAnswer answer;
    const char* error;
  };
  const Case cases[] = {
      {"refused by the server", {.status = 500, .headers = {}, .body = "boom", .delay = {}}, "the model endpoint answered 500 Internal Server Error"},
      {"redirected", {.status = 302, .headers = {{"location", "/elsewhere"}}, .body = {}, .delay = {}},
       "the model endpoint redirected the request; save the destination URL instead"},
      {"cut off", {.status = 200, .headers = {}, .body = "data: {\"choices\":[{\"delta\":{\"content\":\"par\"}}]}\n\n", .delay = {}},
       "the model endpoint's answer ended before it was complete"},
      {"not events", {.status = 200, .headers = {}, .body = "data: {oops\n\n", .delay = {}}, "the model endpoint sent an event that is not JSON"},
  };
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client != nullptr);
    CO_ASSERT_TRUE((co_await client->call("config.modelsJson.mergeProvider", merge("studio", config()), 5s)).has_value());
    const std::string session = co_await saved_model_session(*client);
    std::size_t turns = 0;
    for (const auto& c : cases) {
      endpoint.answer("POST", test_support::ModelEndpoint::kChatPath, c.answer);
      CO_ASSERT_TRUE((co_await client->call("session.prompt", prompt(session, c.what), 5s)).has_value());
      CO_ASSERT_TRUE(co_await settles(session, ++turns));
      auto answer = co_await last_message(*client, session);
      EXPECT_EQ(answer["stopReason"], "error") << c.what;
      EXPECT_EQ(answer["errorMessage"], c.error) << c.what;
    }

    // An endpoint that is gone: the connection is refused.
    std::uint16_t closed = 0;
    {
      test_support::ModelEndpoint stopped;
      closed = stopped.port();
    }
    json gone = config();
    gone["baseUrl"] = "http://127.0.0.1:" + std::to_string(closed) + "/v1";
    CO_ASSERT_TRUE((co_await client->call("config.modelsJson.mergeProvider", merge("studio", gone), 5s)).has_value());
    CO_ASSERT_TRUE((co_await client->call("session.prompt", prompt(session, "anyone?"), 5s)).has_value());
    CO_ASSERT_TRUE(co_await settles(session, ++turns));
    auto answer = co_await last_message(*client, session);
    EXPECT_EQ(answer["stopReason"], "error");
    EXPECT_EQ(answer["errorMessage"], "could not reach 127.0.0.1:" + std::to_string(closed) + ": ECONNREFUSED");

    // The daemon and the session still work.
    CO_ASSERT_TRUE((co_await client->call("config.modelsJson.mergeProvider", merge("studio", config()), 5s)).has_value());
    endpoint.stream_chat({"fine"});
    CO_ASSERT_TRUE((co_await client->call("session.prompt", prompt(session, "again"), 5s)).has_value());
    CO_ASSERT_TRUE(co_await settles(session, ++turns));
    answer = co_await last_message(*client, session);
    EXPECT_EQ(answer["stopReason"], "stop");
    EXPECT_EQ(answer["content"][0]["text"], "fine");
    co_await client->close();
  });
}

TEST_F(DaemonModelEndpoints, AbortCancelsTheRequest) {
  endpoint.answer("POST", test_support::ModelEndpoint::kChatPath,
                  {.status = 200, .headers = {}, .body = test_support::chat_events({"late"}), .delay = 60s});
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client != nullptr);
    CO_ASSERT_TRUE((co_await client->call("config.modelsJson.mergeProvider", merge("studio", config()), 5s)).has_value());
    const std::string session = co_await saved_model_session(*client);
    CO_ASSERT_TRUE((co_await client->call("session.prompt", prompt(session, "slow"), 5s)).has_value());
    CO_ASSERT_TRUE(co_await test_support::co_eventually([&] { return !endpoint.requests().empty(); }));
    CO_ASSERT_TRUE((co_await client->call("session.abort", of_session(session), 5s)).has_value());
    CO_ASSERT_TRUE(co_await settles(session));
    auto answer = co_await last_message(*client, session);
    EXPECT_EQ(answer["stopReason"], "aborted");
    EXPECT_EQ(answer["content"][0]["text"], "");
    auto state = co_await client->call("session.state", of_session(session), 5s);
    CO_ASSERT_VALUE(state);
    EXPECT_EQ(state->at("busy"), false);
    co_await client->close();
  });
}

}  // namespace
