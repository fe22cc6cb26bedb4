// A model found at an OpenAI-compatible server, saved and chatted with through the session manager
// and the real agent daemon, the way the relay's discovery and save commands drive them.
#include <boost/asio/strand.hpp>

#include "base/http/reason_phrase.hpp"
#include "pi/models/base_url.hpp"
#include "pi/models/catalog.hpp"
#include "pi/models/discovery.hpp"
#include "pi/models/provider_id.hpp"
#include "pi/models/validate.hpp"
#include "tests/support/pi/manager_fixture.hpp"
#include "tests/support/pi/model_endpoint.hpp"

namespace manager_test {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

// The same key is used for discovery, saving and chatting, so one text search in replies, request
// targets and the log shows whether it leaked.
constexpr const char* kKey = "sk-studio-77e1";

class ManagerModelEndpoints : public ManagerTest {
 protected:
  test_support::ModelEndpoint endpoint;

  // What the discovery command does: the first candidate whose list reads.
  asio::awaitable<std::expected<pi::models::EndpointCatalog, std::string>> discover(const std::string& typed) {
    // One typed address can stand for several base URLs, tried in order. An address that can't be
    // read ends here, before any request is sent.
    auto candidates = pi::models::model_endpoint_candidates(typed);
    if (!candidates) co_return std::unexpected(candidates.error());
    const auto client = pi::models::discovery_client();
    // Keeps the most recent failure only; it is returned when no candidate gives a readable list.
    std::string last;
    for (const auto& candidate : *candidates) {
      base::http::ClientRequest request{candidate + "/models", {{"Accept", "application/json"}, {"Authorization", std::string("Bearer ") + kKey}}};
      auto answer = co_await client.get(std::move(request));
      if (!answer) {
        last = pi::models::chain(answer.error());
        continue;
      }
      if (answer->status != 200) {
        last = base::http::status_text(answer->status);
        continue;
      }
      // With exceptions turned off, a body that is not JSON becomes a discarded value and goes to
      // the catalogue parser like any other, so a bad server can't throw out of the coroutine.
      auto catalog = pi::models::parse_model_catalog(json::parse(answer->body, nullptr, false), candidate);
      if (!catalog) {
        last = catalog.error();
        continue;
      }
      // Derived from the candidate that answered, not from the text that was typed.
      catalog->suggested_provider = pi::models::suggested_provider_id(candidate);
      co_return catalog;
    }
    co_return std::unexpected(last);
  }

  // What the save command sends the daemon.
  static json saved_configuration(const std::string& base, const std::vector<core::models::DiscoveredModel>& chosen) {
    json models = json::array();
    for (const auto& model : chosen) {
      // Every model passes validation first, and the validated values are what is sent. Sizes the
      // server did not give go out as explicit nulls, so each entry has the same members.
      auto valid = pi::models::validate_discovered_model(model);
      EXPECT_TRUE(valid.has_value());
      models.push_back({{"id", valid->id}, {"name", valid->name}, {"reasoning", valid->reasoning}, {"input", valid->input},
                        {"contextWindow", valid->context_window ? json(*valid->context_window) : json()},
                        {"maxTokens", valid->max_tokens ? json(*valid->max_tokens) : json()}});
    }
    return {{"baseUrl", base}, {"api", "openai-completions"}, {"apiKey", kKey}, {"models", std::move(models)}};
  }

  // Returns the text pieces in the order they were relayed, unjoined, so a caller can check the
  // chunking as well as the text. Events without an assistant update read as an empty object and
  // are skipped, as are updates of another type.
  std::vector<std::string> deltas_of(const std::string& session) const {
    std::vector<std::string> deltas;
    for (const auto& event : relay.events_for(session, "message_update")) {
      const auto& update = event.value("assistantMessageEvent", json::object());
      if (update.value("type", "") == "text_delta") deltas.push_back(update["delta"]);
    }
    return deltas;
  }
};

TEST_F(ManagerModelEndpoints, AModelFoundAtAServerIsSavedListedAndAnswersChats) {
  // This refusal leaves the list at the server's root as the only readable one, so discovery has
  // to get past a failed candidate or never reach it at all.
  endpoint.answer("GET", "/v1/models", {.status = 401, .headers = {}, .body = {}, .delay = {}});
  endpoint.serve_models("/models", json::array({{{"id", "qwen-7b"}, {"name", "Qwen 7B"}, {"context_length", 32768}},
                                                {{"id", "llama-3"}, {"owned_by", "meta"}}}));
  // Five pieces that join to "Streamed from the studio."; the chat must relay them as five
  // separate deltas.
  const std::vector<std::string> pieces = {"Stream", "ed ", "from ", "the ", "studio."};
  // The model list answers at the server's root, so that is the base URL the chats go to.
  endpoint.answer("POST", "/chat/completions",
                  {.status = 200, .headers = {{"content-type", "text/event-stream"}}, .body = test_support::chat_events(pieces), .delay = {}});

  auto manager = make_manager(env.config());
  std::string saved_session, offline_session;
  run([&]() -> asio::awaitable<void> {
    auto catalog = co_await discover("http://127.0.0.1:" + std::to_string(endpoint.port()));
    CO_ASSERT_VALUE(catalog);
    EXPECT_EQ(catalog->base_url, endpoint.url());
    EXPECT_EQ(catalog->suggested_provider, "model-127-0-0-1");
    CO_ASSERT_TRUE(catalog->models.size() == 2u);

    auto base = pi::models::normalize_model_base_url(endpoint.url());
    CO_ASSERT_VALUE(base);
    json save = {{"provider", catalog->suggested_provider},
                 {"config", saved_configuration(*base, catalog->models)},
                 {"requestId", "save-1"}};
    auto saved = co_await manager->call("config.modelsJson.mergeProvider", std::move(save), 30s);
    CO_ASSERT_VALUE(saved);
    // Searches the whole serialized reply, so the key would be found under any member name.
    EXPECT_EQ(saved->dump().find(kKey), std::string::npos);

    auto models = co_await manager->model_catalog();
    CO_ASSERT_VALUE(models);
    std::vector<std::string> listed;
    for (const auto& model : models->models) listed.push_back(model.provider + "/" + model.id);
    // The order is part of the check: the server listed qwen-7b first, yet llama-3 comes first
    // here. Saving a provider also leaves the built-in model in place and still the default.
    EXPECT_EQ(listed, (std::vector<std::string>{"builtin/offline", "model-127-0-0-1/llama-3", "model-127-0-0-1/qwen-7b"}));
    EXPECT_EQ(models->default_model, (core::models::ModelRef{"builtin", "offline"}));

    json create = json::parse(R"({"model":{"provider":"model-127-0-0-1","id":"qwen-7b"}})");
    auto created = co_await manager->call("session.create", std::move(create), 30s);
    CO_ASSERT_VALUE(created);
    saved_session = created->value("sessionId", "");
    auto session = co_await manager->open_session(saved_session, std::nullopt);
    CO_ASSERT_VALUE(session);
    CO_ASSERT_TRUE((co_await (*session)->call("session.prompt", json::parse(R"({"message":"Tell me about streams"})"), 30s)).has_value());
    CO_ASSERT_TRUE(co_await co_eventually([&] { return !relay.events_for(saved_session, "agent_settled").empty(); }));

    // No model is named this time, so the chat uses the default, the offline one. It shows that
    // the saved provider does not take over other chats.
    created = co_await manager->call("session.create", json::object(), 30s);
    CO_ASSERT_VALUE(created);
    offline_session = created->value("sessionId", "");
    session = co_await manager->open_session(offline_session, std::nullopt);
    CO_ASSERT_VALUE(session);
    CO_ASSERT_TRUE((co_await (*session)->call("session.prompt", json::parse(R"({"message":"hello"})"), 30s)).has_value());
    CO_ASSERT_TRUE(co_await co_eventually([&] { return !relay.events_for(offline_session, "agent_settled").empty(); }));
  });

  // Compared piece by piece, so merged or split deltas would fail even if the full text were
  // right.
  EXPECT_EQ(deltas_of(saved_session), pieces);
  std::string offline_text;
  for (const auto& delta : deltas_of(offline_session)) offline_text += delta;
  EXPECT_NE(offline_text.find("offline model"), std::string::npos) << offline_text;

  std::vector<test_support::http::ReceivedRequest> chats;
  for (const auto& request : endpoint.requests()) {
    if (request.method == "POST") chats.push_back(request);
  }
  // Two chats were held but just one POST reached the server, which proves that the offline chat
  // stayed local. Discovery sends only GET requests, so it doesn't disturb the count.
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].target, "/chat/completions");
  EXPECT_EQ(chats[0].headers.get("Authorization"), std::string("Bearer ") + kKey);
  const json body = json::parse(chats[0].body);
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["model"], "qwen-7b");
  // The user's text is the single message sent, with nothing put before it.
  EXPECT_EQ(body["messages"], (json{{{"role", "user"}, {"content", "Tell me about streams"}}}));
  // Covers the discovery requests too: the key may travel in a header but not in a request target.
  for (const auto& request : endpoint.requests()) EXPECT_EQ(request.target.find(kKey), std::string::npos);

  // A daemon started afresh still lists the saved models.
  run([&]() -> asio::awaitable<void> { co_await manager->stop(false); });
  // Made from the same configuration after the first manager has stopped, so the models it lists
  // must come from what was saved.
  auto next = make_manager(env.config());
  run([&]() -> asio::awaitable<void> {
    auto models = co_await next->model_catalog();
    CO_ASSERT_VALUE(models);
    CO_ASSERT_TRUE(models->models.size() == 3u);
    // The position follows the listing order checked earlier, with qwen-7b last of three. Its
    // 32768 began as the server's "context_length" and has now survived discovery, saving and a
    // restart.
    EXPECT_EQ(models->models[2].id, "qwen-7b");
    EXPECT_EQ(models->models[2].context_window, 32768);
  });
  // Checked last, so the log covers the saving, the chats and the restart.
  EXPECT_EQ(env.log().find(kKey), std::string::npos);
}

}  // namespace
}  // namespace manager_test
