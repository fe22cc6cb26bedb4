// The model-endpoint commands over /ws: discovery against a fake OpenAI-compatible server on
// 127.0.0.1 (its limits, its messages, which candidate is asked and how), and the save handed to an
// agent daemon in this process, with the relay's catalogue cache dropped only when the daemon took it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "relay/state/access.hpp"
#include "relay/state/timings.hpp"
#include "tests/relay/socket_fixture.hpp"
#include "tests/support/base/nested_json.hpp"
#include "tests/support/pi/fake_daemon_fixture.hpp"
#include "tests/support/pi/model_endpoint.hpp"

namespace {

using manager_test::calls_of;
using manager_test::failure;
using manager_test::result;
using nlohmann::json;
using socket_test::ask;

// Tests two commands from both ends. For discovery, a scripted model server supplies the answers
// and records what it was asked; for saving, the scripted daemon records the merge it was given.
// Whether the relay still holds its catalogue is told indirectly, by fetching it over HTTP and
// counting how often the daemon was asked. The key is sent along in many cases and then searched
// for in the answers, because it must not come back to the client.
constexpr const char* kKey = "sk-endpoint-5e2a91";

json listed(std::size_t count) {
  json models = json::array();
  for (std::size_t i = 0; i < count; ++i) models.push_back({{"id", "m" + std::to_string(i)}});
  return models;
}

// A model list that is exactly `size` bytes long.
std::string list_of_size(std::size_t size) {
  // The frame around the padding takes 35 bytes, so a size of 4,194,304 gets 4,194,269 fill
  // characters. A size under 35 would wrap around in the unsigned subtraction.
  const std::string head = R"({"data":[{"id":"padded"}],"pad":")";
  const std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

class ModelEndpointCommands : public ::testing::Test {
 protected:
  // The timings go in through the constructor because the relay is built from them before the body
  // runs. The handler is installed in the body, when the members it reads are initialized.
  explicit ModelEndpointCommands(relay::state::Timings timings = {}) : relay(options(timings)) {
    daemon.on_frame([this](test_support::FakeAgentd& fake, const json& call) {
      const auto method = call.value("method", "");
      // The flag is read for each call, so a test can begin refusing halfway through.
      if (method == "config.modelsJson.mergeProvider" && refuse_merge) {
        fake.send(failure(call, "bad_request", "provider studio is built in"));
      } else if (method == "models.catalog") {
        fake.send(result(call, true, {{"models", json::array({{{"provider", "builtin"}, {"id", "offline"}}})}}));
      } else {
        // An accepted merge gets this reply too. Its provider x differs from the one saved, so an
        // answer that merely copied it would be noticed.
        fake.send(result(call, true, {{"provider", "x"}, {"models", 7}}));
      }
    });
    socket_test::skip_first_messages(client);
  }

  // Static, since it is called while the relay member is still being initialized.
  static socket_test::SocketOptions options(relay::state::Timings timings) {
    socket_test::SocketOptions o;
    o.timings = timings;
    return o;
  }

  // GET /api/models, which asks the daemon only when the relay holds no catalogue.
  void fetch_catalogue() {
    // The HTTP route is asked with the relay's own access token.
    const auto got = test_support::http::fetch(relay.port(), "GET", "/api/models",
                                               {{"authorization", "Bearer " + relay.state().access->token()}});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200) << got->body;
  }

  json discover(const std::string& endpoint, const std::string& key = "") {
    return ask(client, {{"type", "discover_model_endpoint"}, {"requestId", "d"}, {"endpoint", endpoint}, {"apiKey", key}});
  }
  // Gives an empty string when discovery succeeds, which the tables use for a list that is taken.
  // Each answer that passes through here is also searched for the key.
  std::string discovery_error(const std::string& endpoint, const std::string& key = "") {
    const auto answer = discover(endpoint, key);
    EXPECT_EQ(answer.dump().find(kKey), std::string::npos) << "an answer carries the key";
    return answer.value("error", "");
  }

  socket_test::SocketRelay relay;
  test_support::FakeAgentd& daemon = relay.fake_daemon();
  test_support::http::WsClient client = relay.open();
  test_support::ModelEndpoint endpoint;
  bool refuse_merge = false;
};

TEST_F(ModelEndpointCommands, ABareServerIsAskedAtV1FirstAndAnswersItsModels) {
  // The models are served as zeta, alpha and expected as alpha, zeta, so the answer is sorted by
  // ID.
  endpoint.serve_models("/v1/models", json::array({{{"id", "zeta"}, {"owned_by", "lab"}}, {{"id", "alpha"}, {"context_length", 8192}}}));
  const auto answer = discover(endpoint.url(), "  " + std::string(kKey) + " ");
  ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
  // The name falls back to the ID, owned_by becomes ownedBy and context_length becomes
  // contextWindow. What the server did not tell is left out. The suggested provider is the host
  // with hyphens for dots, after the prefix model-.
  EXPECT_EQ(answer.at("data"), json::parse(R"({"baseUrl":")" + endpoint.url() + R"(/v1","suggestedProvider":"model-127-0-0-1",
      "models":[{"id":"alpha","name":"alpha","reasoning":false,"input":["text"],"contextWindow":8192},
                {"id":"zeta","name":"zeta","ownedBy":"lab","reasoning":false,"input":["text"]}]})"));
  const auto requests = endpoint.requests();
  // The first candidate gave a list, so /models is not asked.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/models");
  EXPECT_EQ(requests[0].headers.get("accept"), "application/json");
  // The blanks typed around the key are gone from the header.
  EXPECT_EQ(requests[0].headers.get("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(requests[0].headers.get("user-agent"), "pelorin-sh/0.8.57");
}

TEST_F(ModelEndpointCommands, AnEmptyKeySendsNoAuthorizationAndTheLastCandidatesErrorIsTold) {
  endpoint.answer("GET", "/v1/models", {.status = 401, .headers = {}, .body = "no", .delay = {}});
  endpoint.answer("GET", "/models", {.status = 500, .headers = {}, .body = "down", .delay = {}});
  // Both candidates fail, and the 500 of the second is told, not the 401 of the first.
  EXPECT_EQ(discovery_error(endpoint.url() + "/"), "model discovery returned 500 Internal Server Error");
  const auto requests = endpoint.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/models");
  EXPECT_EQ(requests[1].target, "/models");
  // An empty key means no header at all, not a Bearer header without a value.
  for (const auto& request : requests) EXPECT_FALSE(request.headers.get("authorization"));
}

TEST_F(ModelEndpointCommands, AnswersOfTheServerAreToldAsTheirMessages) {
  struct Case {
    const char* name;
    test_support::http::ScriptedAnswer answer;
    std::string error;  // empty: the list is taken
  };
  const auto json_body = [](std::string body) {
    return test_support::http::ScriptedAnswer{.status = 200, .headers = {{"content-type", "application/json"}}, .body = std::move(body), .delay = {}};
  };
  const auto status = [](std::uint16_t code) { return test_support::http::ScriptedAnswer{.status = code, .headers = {}, .body = "{}", .delay = {}}; };
  // The limits are tested on both sides: 2000 models pass and 2001 do not, and 4 × 1024 × 1024 =
  // 4,194,304 bytes pass while one more is refused as invalid data. A status without a known
  // phrase is told by its number alone.
  const Case cases[] = {
      {"2000 models", json_body(json{{"data", listed(2000)}}.dump()), ""},
      {"2001 models", json_body(json{{"data", listed(2001)}}.dump()), "the endpoint returned more than 2000 models"},
      {"a body of 4 MiB", json_body(list_of_size(4'194'304)), ""},
      {"a byte more", json_body(list_of_size(4'194'305)), "the endpoint returned invalid model data"},
      {"not JSON", json_body("<html>models</html>"), "the endpoint returned invalid model data"},
      {"nested without end", json_body(R"({"data":[{"id":"m","tags":)" + test_support::nested_arrays() + "}]}"),
       "the endpoint returned invalid model data"},
      {"no data list", json_body(R"({"data":{"id":"m"}})"), "the endpoint did not return an OpenAI-compatible model list"},
      {"nothing usable", json_body(R"({"data":[{"id":""},{"name":"x"}]})"), "the endpoint returned no usable models"},
      {"401", status(401), "this endpoint needs a valid API key"},
      {"403", status(403), "this endpoint needs a valid API key"},
      {"500", status(500), "model discovery returned 500 Internal Server Error"},
      {"a code without a phrase", status(599), "model discovery returned 599"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripts the answer anew for the same path, so each case sees only its own.
    endpoint.answer("GET", "/v1/models", c.answer);
    EXPECT_EQ(discovery_error(endpoint.url() + "/v1/", kKey), c.error);
  }
  // With /v1/ in the address there is no second try at /models, not even after a 500.
  for (const auto& request : endpoint.requests()) EXPECT_EQ(request.target, "/v1/models") << "a path is the only candidate";
}

TEST_F(ModelEndpointCommands, AnEndpointThatCannotBeReachedOrReadIsRefused) {
  const auto port = std::to_string(endpoint.port());
  // Without a scheme the address is taken as https, which the plain HTTP fake cannot speak.
  EXPECT_TRUE(discovery_error("127.0.0.1:" + port).starts_with("could not reach 127.0.0.1:" + port + ": "));
  struct Case {
    std::string endpoint;
    std::string error;
  };
  // The password in the last address is the key, so the helper also proves that the refusal does
  // not repeat it.
  const Case cases[] = {
      {"  ", "enter a model endpoint"},
      {"ftp://models.lan", "model endpoint must use http or https"},
      {"http://user:" + std::string(kKey) + "@models.lan", "model endpoint cannot include credentials, a query, or a fragment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    EXPECT_EQ(discovery_error(c.endpoint), c.error);
  }
}

class SlowModelEndpoint : public ModelEndpointCommands {
 protected:
  // Sets the bound for discovery to 300 ms, so that the timeout can be tested quickly.
  SlowModelEndpoint() : ModelEndpointCommands({.model_discovery = std::chrono::milliseconds(300)}) {}
};

TEST_F(SlowModelEndpoint, AServerThatNeverAnswersEndsTheDiscoveryAtItsBound) {
  // The server would answer after 30 seconds, a hundred times the bound, so the message can only
  // come from the bound.
  endpoint.answer("GET", "/v1/models", {.status = 200, .headers = {}, .body = "{}", .delay = std::chrono::seconds(30)});
  EXPECT_EQ(discovery_error(endpoint.url()), "model endpoint did not return a catalog");
}

// A model as the client sends it back, with the members a model must have.
json chosen(const std::string& id, json extra = json::object()) {
  // The name is empty by default, which lets a test see the ID take its place.
  json model{{"id", id}, {"name", ""}, {"reasoning", false}, {"input", {"text"}}};
  model.update(extra);
  return model;
}

// Much of this input is untidy on purpose: capitals in the host, a slash at the end, blanks around
// the key, an unsupported input type and a provider of the client's own. Extra members replace
// whole top-level members, so a given models list takes the place of both models here.
json save(json extra = json::object()) {
  json command{{"type", "save_model_endpoint"},
               {"requestId", "save-1"},
               {"endpoint", "http://Studio.local:8080/v1/"},
               {"apiKey", std::string(" ") + kKey + " "},
               {"provider", "ignored"},
               {"models", {chosen("qwen", {{"name", "Qwen"}, {"ownedBy", "lab"}, {"input", {"text", "image", "audio"}}, {"contextWindow", 32768}}),
                           chosen("tiny", {{"reasoning", true}})}}};
  command.update(extra);
  return command;
}

TEST_F(ModelEndpointCommands, SaveHandsTheDaemonTheProviderAndDropsTheCacheAfterwards) {
  // Fills the relay's cache, which costs the first models.catalog call.
  fetch_catalogue();
  const auto answer = ask(client, save());
  // The daemon's reply has no counts, so both are answered as 0. The provider is the one derived
  // from the host, Studio.local to studio-local.
  EXPECT_EQ(answer.at("data"), json::parse(R"({"added":0,"provider":"studio-local","updated":0})"));
  EXPECT_EQ(answer.dump().find(kKey), std::string::npos);
  const auto merged = calls_of(daemon, "config.modelsJson.mergeProvider");
  ASSERT_EQ(merged.size(), 1u);
  // The host is in lower case and the last slash is gone. The audio input and ownedBy are dropped,
  // the empty name of tiny became its ID, and limits that were not given are sent as null.
  EXPECT_EQ(merged[0]["params"], json::parse(R"({"provider":"studio-local","requestId":"save-1","config":{
      "api":"openai-completions","apiKey":"sk-endpoint-5e2a91","baseUrl":"http://studio.local:8080/v1","models":[
      {"id":"qwen","name":"Qwen","reasoning":false,"input":["text","image"],"contextWindow":32768,"maxTokens":null},
      {"id":"tiny","name":"tiny","reasoning":true,"input":["text"],"contextWindow":null,"maxTokens":null}]}})"));

  // A blank key is replaced by a fixed word in the config, and an empty request ID counts as none.
  ask(client, save({{"apiKey", "  "}, {"requestId", ""}}));
  const auto keyless = calls_of(daemon, "config.modelsJson.mergeProvider").back()["params"];
  EXPECT_EQ(keyless["config"]["apiKey"], "local-only");
  EXPECT_EQ(keyless["requestId"].get<std::string>().size(), 36u) << "a fresh id when the client gave none";

  fetch_catalogue();
  // One call filled the cache at the start, and this second one was needed because the cache was
  // gone.
  EXPECT_EQ(calls_of(daemon, "models.catalog").size(), 2u) << "the first save dropped the cached catalogue";
}

TEST_F(ModelEndpointCommands, ARefusedSaveKeepsTheCacheAndBadInputNeverReachesTheDaemon) {
  fetch_catalogue();
  struct Case {
    const char* name;
    json extra;
    std::string error;
  };
  // Each case spoils one member of a command that is otherwise good, so the message can be traced
  // to that member.
  const Case cases[] = {
      {"no endpoint", {{"endpoint", ""}}, "enter a model endpoint"},
      {"a query", {{"endpoint", "http://h/v1?key=1"}}, "model endpoint cannot include credentials, a query, or a fragment"},
      {"no models", {{"models", json::array()}}, "choose at least one model"},
      {"an empty id", {{"models", {chosen(" ")}}}, "model ID is invalid"},
      {"a name of two lines", {{"models", {chosen("m", {{"name", "a\nb"}})}}}, "model name for m is invalid"},
      {"a huge window", {{"models", {chosen("m", {{"contextWindow", 100'000'001}})}}}, "context window for m is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask(client, save(c.extra)).value("error", ""), c.error);
  }
  // Checked before the next step, which does send a merge.
  EXPECT_TRUE(calls_of(daemon, "config.modelsJson.mergeProvider").empty());

  // From here the input is good and the refusal comes from the daemon, whose message is passed on.
  refuse_merge = true;
  EXPECT_EQ(ask(client, save()).value("error", ""), "provider studio is built in");
  fetch_catalogue();
  // The single call is the one from the start of the test, so the last fetch was answered from the
  // cache.
  EXPECT_EQ(calls_of(daemon, "models.catalog").size(), 1u) << "a refused save leaves the cache";
}

}  // namespace
