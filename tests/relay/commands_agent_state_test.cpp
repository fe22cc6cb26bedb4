// The read-only agent questions against an agent daemon in this process: a running chat is asked
// where it runs, an idle one is answered from its summary and the catalogue, and the composer's
// commands are filtered from the daemon's list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/models.hpp"
#include "tests/support/pi/fake_daemon_fixture.hpp"
#include "tests/relay/socket_fixture.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace {

using manager_test::calls_of;
using manager_test::result;
using nlohmann::json;
using socket_test::ask;
using socket_test::SocketRelay;

// The one catalogue entry is shared: the fake daemon serves it, and the first test builds its
// expected levels from it, so the two can't drift apart.
const json kListed = {{"provider", "p"}, {"id", "deep"}, {"name", "Deep"}, {"reasoning", true}, {"input", {"text"}}};

class AgentState : public ::testing::Test {
 protected:
  AgentState() {
    // One handler answers for the daemon in every test here. The state it gives is uneven on
    // purpose of the checks below: `isStreaming` is the text "true" while `isCompacting` is a real
    // boolean, and the model carries a name that the answers must drop.
    daemon.on_frame([](test_support::FakeAgentd& fake, const json& call) {
      const auto method = call.value("method", "");
      if (method == "models.catalog") return fake.send(result(call, true, {{"models", {kListed}}}));
      if (method == "session.state") {
        return fake.send(result(call, true, {{"model", {{"provider", "a"}, {"id", "b"}, {"name", "x"}}},
                                             {"thinkingLevel", "low"}, {"isStreaming", "true"}, {"isCompacting", true}}));
      }
      if (method == "session.thinkingLevels") return fake.send(result(call, true, {{"levels", {"off", "low"}}}));
      if (method == "session.stats") return fake.send(result(call, true, {{"tokens", 12}}));
      if (method == "session.commands") {
        return fake.send(result(call, true, {{"commands", json::parse(R"([
            {"name":"Review","source":"skill","description":"  "},
            {"name":"fix","source":"prompt","description":" Fix it "},
            {"name":"ext","source":"extension"},
            {"name":"other","source":"builtin"},
            {"name":"nosource"},
            {"name":"9lives","source":"skill"},
            "not an object"])")}}));
      }
      // Calls not named above succeed with an empty object. A subscription also gets a directory
      // snapshot without sessions, so the chats known to the relay are those a test puts in with
      // `idle_chat`.
      fake.send(result(call, true, json::object()));
      if (method == "subscribe") {
        fake.send({{"t", "state"}, {"topic", "directory"}, {"seq", 1}, {"snapshot", {{"sessions", json::array()}}}});
      }
    });
    socket_test::skip_first_messages(client);
  }

  // Puts a chat's summary straight into the relay's state without opening a session in the daemon.
  // Empty `provider` and `model_id` make a chat without a model. The level is "xhigh" each time,
  // so a test can see whether it was clamped, and the folder is a real one.
  void idle_chat(const std::string& id, const std::string& provider, const std::string& model_id) {
    core::session::SessionMeta meta;
    meta.id = id;
    meta.cwd = temp.path().string();
    meta.provider = provider;
    meta.model_id = model_id;
    meta.thinking = "xhigh";
    relay.state().insert_pending(meta);
  }

  test_support::TempDir temp;
  // `daemon` is a reference into `relay`, and `client` is a connection to it, so `relay` has to be
  // declared before both.
  SocketRelay relay;
  test_support::FakeAgentd& daemon = relay.fake_daemon();
  test_support::http::WsClient client = relay.open();
};

TEST_F(AgentState, AnIdleChatIsAnsweredFromItsSummaryAndTheCatalogueWithoutTheDaemon) {
  idle_chat("listed", "p", "deep");
  idle_chat("missing", "q", "gone");
  // The expected levels and the clamped level are worked out by the core model code, so this test
  // checks that the relay uses the catalogue entry and doesn't repeat the clamping rules.
  const auto models = core::models::ModelInfo::deserialize_list(json::array({kListed}));
  ASSERT_TRUE(models && models->size() == 1);
  const auto* model = &models->front();
  json levels = json::array();
  for (const auto level : model->thinking_levels()) levels.push_back(level);
  EXPECT_EQ(ask(client, {{"type", "get_agent_state"}, {"sessionId", "listed"}}).at("data"),
            json({{"model", {{"provider", "p"}, {"id", "deep"}}},
                  {"thinkingLevel", model->clamp_thinking_level("xhigh")},
                  {"levels", levels},
                  {"isStreaming", false},
                  {"isCompacting", false}}));
  // For a model the catalogue doesn't have, there is nothing to clamp against: the stored "xhigh"
  // is answered as it is, although the standard five levels given with it end at "high".
  EXPECT_EQ(ask(client, {{"type", "get_agent_state"}, {"sessionId", "missing"}}).at("data"),
            json::parse(R"({"model":{"provider":"q","id":"gone"},"thinkingLevel":"xhigh",
                            "levels":["off","minimal","low","medium","high"],"isStreaming":false,"isCompacting":false})"));
  // Both chats were answered without asking for a session's state or opening one; the catalogue
  // itself may still be fetched.
  EXPECT_TRUE(calls_of(daemon, "session.state").empty());
  EXPECT_TRUE(calls_of(daemon, "session.open").empty());
}

TEST_F(AgentState, AChatWithoutAModelIsAskedOfTheDaemonAndOnlyABooleanTrueCounts) {
  idle_chat("plain", "", "");
  // With no model in the summary the daemon's state is used: provider "a" and id "b" without the
  // name, its own level and levels. The text "true" counts as not streaming, the boolean true as
  // compacting.
  EXPECT_EQ(ask(client, {{"type", "get_agent_state"}, {"sessionId", "plain"}}).at("data"),
            json::parse(R"({"model":{"provider":"a","id":"b"},"thinkingLevel":"low","levels":["off","low"],
                            "isStreaming":false,"isCompacting":true})"));
  EXPECT_EQ(calls_of(daemon, "session.thinkingLevels").at(0)["params"], json::parse(R"({"sessionId":"plain"})"));
  EXPECT_EQ(ask(client, {{"type", "get_session_stats"}, {"sessionId", "plain"}}).at("data"), json::parse(R"({"tokens":12})"));
  // Asking for state and statistics must not open the chat in the daemon as a side effect.
  EXPECT_TRUE(calls_of(daemon, "session.open").empty());
}

TEST_F(AgentState, CommandsKeepOnlyNamedEntriesOfTheAgentsSources) {
  idle_chat("c", "", "");
  // Three of the seven entries remain. "Review" is lowered to "review" and its blank description
  // replaced by one made from its source; " Fix it " is trimmed. An unlisted source, no source, a
  // name starting with a digit and a non-object are dropped.
  EXPECT_EQ(ask(client, {{"type", "get_commands"}, {"sessionId", "c"}}).at("data"),
            json::parse(R"({"commands":[
                {"name":"review","description":"Pi skill command","source":"skill","acceptsArguments":true},
                {"name":"fix","description":"Fix it","source":"prompt","acceptsArguments":true},
                {"name":"ext","description":"Pi extension command","source":"extension","acceptsArguments":true}]})"));
  // The client sent just the session id; the folder was added from the chat's summary.
  EXPECT_EQ(calls_of(daemon, "session.commands").at(0)["params"],
            json({{"sessionId", "c"}, {"cwd", temp.path().string()}}));
  // A folder alone is enough, and then no session id goes to the daemon. Index 1 below is right
  // because the chat's question above was the first such call.
  ask(client, {{"type", "get_commands"}, {"cwd", temp.path()}});
  EXPECT_EQ(calls_of(daemon, "session.commands").at(1)["params"], json({{"cwd", temp.path().string()}}));
  // Null stands for leaving `cwd` out. A folder that doesn't exist gets the same error as none at
  // all.
  for (const auto& cwd : {json(nullptr), json((temp / "absent").string())}) {
    json command = {{"type", "get_commands"}};
    if (!cwd.is_null()) command["cwd"] = cwd;
    EXPECT_EQ(ask(client, command).value("error", ""), "a chat or a folder is required");
  }
}

}  // namespace
