// The model-endpoint and OpenCode commands with the real agent daemon: a saved endpoint's models
// join the catalogue, a connected key and a chosen scope live in the daemon's own owner-only files
// and change what the models route offers, and no key shows in the daemon's log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "relay/state/access.hpp"
#include "tests/relay/socket_fixture.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/http/scripted_service.hpp"
#include "tests/support/pi/model_endpoint.hpp"

namespace {

using nlohmann::json;
using socket_test::ask;

constexpr const char* kEndpointKey = "sk-endpoint-93ab1c";
constexpr const char* kOpencodeKey = "sk-zen-daemon-7c41e2";

// Runs the relay with a real daemon between two scripted services: one stands for the OpenCode
// service, the other for a user's model endpoint. Tests send commands over the socket and then
// look at the models route and the daemon's files.
class ModelsWithDaemon : public ::testing::Test {
 protected:
  ModelsWithDaemon() : relay(options(zen)) {
    // The relay checks a key with a request to this path; status 200 makes the service accept it.
    zen.answer("POST", "/zen/v1/chat/completions", {.status = 200, .headers = {}, .body = "{}", .delay = {}});
    endpoint.serve_models("/v1/models", json::array({{{"id", "qwen"}, {"name", "Qwen"}}, {{"id", "llama"}, {"name", "Llama"}}}));
    socket_test::skip_first_messages(client);
  }

  // The path added here has to agree with the one scripted in the constructor, or the key check
  // would find no answer.
  static socket_test::SocketOptions options(const test_support::http::ScriptedService& zen) {
    socket_test::SocketOptions o;
    o.opencode_url = zen.url() + "/zen/v1";
    return o;
  }

  // Sends one command, expects it to succeed and returns its data. A failure is reported with the
  // full answer, but the test goes on with whatever data there was, or null.
  json command(json members) {
    // Each its own: the daemon answers a repeated request id from its receipt without acting again.
    members["requestId"] = "command-" + std::to_string(++commands);
    const auto answer = ask(client, members);
    EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
    return answer.value("data", json());
  }

  // The models the route offers, as provider/id.
  std::vector<std::string> offered(const std::string& query = "") {
    const auto got = test_support::http::fetch(relay.port(), "GET", "/api/models" + query,
                                               {{"authorization", "Bearer " + relay.state().access->token()}});
    EXPECT_TRUE(got && got->status == 200);
    std::vector<std::string> models;
    // EXPECT_TRUE does not end the function, so this return keeps a failed fetch from being read.
    if (!got) return models;
    const auto answer = json::parse(got->body);
    for (const auto& model : answer["models"])
      models.push_back(model["provider"].get<std::string>() + "/" + model["id"].get<std::string>());
    return models;
  }

  std::filesystem::path agentd_file(const char* name) { return relay.daemon_environment().support() / "agentd" / name; }

  // The relay's options contain this service's address, so it must be declared, and thus built,
  // before the relay.
  test_support::http::ScriptedService zen;
  test_support::ModelEndpoint endpoint;
  socket_test::SocketRelay relay;
  test_support::http::WsClient client = relay.open();
  int commands = 0;
};

TEST_F(ModelsWithDaemon, SavedModelsAndAChosenScopeChangeWhatIsOffered) {
  const auto found = command({{"type", "discover_model_endpoint"}, {"endpoint", endpoint.url()}, {"apiKey", kEndpointKey}});
  const auto provider = found["suggestedProvider"].get<std::string>();
  command({{"type", "save_model_endpoint"}, {"endpoint", found["baseUrl"]}, {"apiKey", kEndpointKey}, {"models", found["models"]}});
  // The list is not in the endpoint's order: it serves qwen first, while the route gives llama
  // first.
  EXPECT_EQ(offered("?refresh=true"), (std::vector<std::string>{"builtin/offline", provider + "/llama", provider + "/qwen"}));

  command({{"type", "opencode_set_models"}, {"provider", provider}, {"modelIds", {"qwen"}}});
  EXPECT_EQ(offered(), (std::vector<std::string>{"builtin/offline", provider + "/qwen"})) << "the others keep all their models";
  EXPECT_EQ(json::parse(test_support::read_text(agentd_file("scope.json"))),
            json::parse(R"({"enabledModels":["builtin/*",")" + provider + R"(/qwen"]})"));
  EXPECT_EQ(test_support::mode_of(agentd_file("scope.json")), 0600);

  // Taking all models again brings llama back without saving the endpoint a second time.
  command({{"type", "opencode_set_models"}, {"provider", provider}, {"allModels", true}});
  EXPECT_EQ(offered(), (std::vector<std::string>{"builtin/offline", provider + "/llama", provider + "/qwen"}));
}

// Follows one key through connecting, connecting again without typing it, and disconnecting. The
// file is checked after the first and last steps, the log once at the end so that it covers all of
// them.
TEST_F(ModelsWithDaemon, AConnectedKeyIsKeptOwnerOnlyUntilDisconnectedAndNeverLogged) {
  auto status = command({{"type", "opencode_connect"}, {"apiKey", kOpencodeKey}, {"providers", {"opencode"}}});
  EXPECT_EQ(status["services"][0]["credential"], "stored");
  // The command named only "opencode", so the second service must not be given the key as well.
  EXPECT_EQ(status["services"][1]["credential"], "");
  EXPECT_NE(test_support::read_text(agentd_file("auth.json")).find(kOpencodeKey), std::string::npos);
  EXPECT_EQ(test_support::mode_of(agentd_file("auth.json")), 0600);

  // Typed nowhere now: the daemon gives back the key it keeps, and the service checks it again.
  command({{"type", "opencode_connect"}, {"providers", {"opencode"}}});
  const auto checks = zen.requests();
  // One check for each connect command; the second is the one that had to use the stored key.
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[1].headers.get("authorization"), std::string("Bearer ") + kOpencodeKey);

  status = command({{"type", "opencode_disconnect"}, {"provider", "opencode"}});
  EXPECT_EQ(status["services"][0]["credential"], "");
  EXPECT_EQ(test_support::read_text(agentd_file("auth.json")).find(kOpencodeKey), std::string::npos);
  EXPECT_EQ(relay.daemon_environment().log().find(kOpencodeKey), std::string::npos);
}

}  // namespace
