// The read-only agent questions against an agent daemon in this process: a running chat is asked
// where it runs, an idle one is answered from its summary and the catalogue, and the composer's
// commands are filtered from the daemon's list; a chat a previous-version host still carries is
// asked there.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "core/models.hpp"
#include "core/session.hpp"
#include "relay/legacy_hosts/host_output.hpp"
#include "relay/legacy_hosts/probe.hpp"
#include "relay/legacy_hosts/registry.hpp"
#include "relay/state/chats.hpp"
#include "tests/relay/socket_fixture.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/pi/fake_daemon_fixture.hpp"
#include "tests/support/relay/fake_legacy_host.hpp"

namespace {

using manager_test::calls_of;
using manager_test::result;
using nlohmann::json;
using socket_test::ask;
using socket_test::SocketRelay;

// The only model in the catalogue. The fake daemon serves it and the first test parses it to work
// out its expectations, so both follow from one definition.
const json kListed = {{"provider", "p"}, {"id", "deep"}, {"name", "Deep"}, {"reasoning", true}, {"input", {"text"}}};

// The relay talks to a scripted daemon whose replies are fixed, so each test can tell from the
// answer whether it came from the daemon or from the relay's own summary.
class AgentState : public ::testing::Test {
 protected:
  AgentState() {
    daemon.on_frame([](test_support::FakeAgentd& fake, const json& call) {
      const auto method = call.value("method", "");
      if (method == "models.catalog") return fake.send(result(call, true, {{"models", {kListed}}}));
      // The members are irregular on purpose: isStreaming is the string "true", which must not
      // count as true, and the model has a name that the relay's answer leaves out.
      if (method == "session.state") {
        return fake.send(result(call, true, {{"model", {{"provider", "a"}, {"id", "b"}, {"name", "x"}}},
                                             {"thinkingLevel", "low"}, {"isStreaming", "true"}, {"isCompacting", true}}));
      }
      if (method == "session.thinkingLevels") return fake.send(result(call, true, {{"levels", {"off", "low"}}}));
      if (method == "session.stats") return fake.send(result(call, true, {{"tokens", 12}}));
      // Each entry stands for one rule: a name in capitals, a blank description, one with outer
      // spaces, none at all, a foreign source, no source, a name starting with a digit, and an
      // element that is no object.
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
      fake.send(result(call, true, json::object()));
      // The plain reply goes first and the snapshot follows as a frame of its own. It lists no
      // sessions, so the chats the relay knows are those a test inserts.
      if (method == "subscribe") {
        fake.send({{"t", "state"}, {"topic", "directory"}, {"seq", 1}, {"snapshot", {{"sessions", json::array()}}}});
      }
    });
    socket_test::skip_first_messages(client);
  }

  // Puts a chat into the relay's list without telling the daemon. An empty provider and model id
  // make a chat with no model, and the level "xhigh" lets a test see whether it was clamped.
  void idle_chat(const std::string& id, const std::string& provider, const std::string& model_id) {
    core::session::SessionMeta meta;
    meta.id = id;
    meta.cwd = temp.path().string();
    meta.provider = provider;
    meta.model_id = model_id;
    meta.thinking = "xhigh";
    relay.state().sessions.chats->insert_pending(meta);
  }

  test_support::TempDir temp;
  SocketRelay relay;
  // Both this reference and the client are taken from the relay, so they must stay declared after
  // it; members are initialised in order of declaration.
  test_support::FakeAgentd& daemon = relay.fake_daemon();
  test_support::http::WsClient client = relay.open();
};

TEST_F(AgentState, AnIdleChatIsAnsweredFromItsSummaryAndTheCatalogueWithoutTheDaemon) {
  idle_chat("listed", "p", "deep");
  idle_chat("missing", "q", "gone");
  const auto models = core::models::ModelInfo::deserialize_list(json::array({kListed}));
  ASSERT_TRUE(models && models->size() == 1);
  const auto* model = &models->front();
  // The expected levels come from the model type itself, so the test checks that the relay applies
  // those rules and does not repeat them here.
  json levels = json::array();
  for (const auto level : model->thinking_levels()) levels.push_back(level);
  EXPECT_EQ(ask(client, {{"type", "get_agent_state"}, {"sessionId", "listed"}}).at("data"),
            json({{"model", {{"provider", "p"}, {"id", "deep"}}},
                  {"thinkingLevel", model->clamp_thinking_level("xhigh")},
                  {"levels", levels},
                  {"isStreaming", false},
                  {"isCompacting", false}}));
  // This model is not in the catalogue, so there is nothing to clamp against: "xhigh" stays as
  // stored, although the general list of levels ends at "high".
  EXPECT_EQ(ask(client, {{"type", "get_agent_state"}, {"sessionId", "missing"}}).at("data"),
            json::parse(R"({"model":{"provider":"q","id":"gone"},"thinkingLevel":"xhigh",
                            "levels":["off","minimal","low","medium","high"],"isStreaming":false,"isCompacting":false})"));
  // Neither answer needed the daemon to report on the chat or to open it.
  EXPECT_TRUE(calls_of(daemon, "session.state").empty());
  EXPECT_TRUE(calls_of(daemon, "session.open").empty());
}

// With no model in the summary the relay has to ask. The levels come from a second call,
// session.thinkingLevels, and end up in the same answer.
TEST_F(AgentState, AChatWithoutAModelIsAskedOfTheDaemonAndOnlyABooleanTrueCounts) {
  idle_chat("plain", "", "");
  EXPECT_EQ(ask(client, {{"type", "get_agent_state"}, {"sessionId", "plain"}}).at("data"),
            json::parse(R"({"model":{"provider":"a","id":"b"},"thinkingLevel":"low","levels":["off","low"],
                            "isStreaming":false,"isCompacting":true})"));
  EXPECT_EQ(calls_of(daemon, "session.thinkingLevels").at(0)["params"], json::parse(R"({"sessionId":"plain"})"));
  EXPECT_EQ(ask(client, {{"type", "get_session_stats"}, {"sessionId", "plain"}}).at("data"), json::parse(R"({"tokens":12})"));
  // Asking for state and statistics must not open the chat as a side effect.
  EXPECT_TRUE(calls_of(daemon, "session.open").empty());
}

// Of the seven elements three remain. "Review" becomes "review", " Fix it " is trimmed, and a
// blank or absent description is replaced by a text that names the source.
TEST_F(AgentState, CommandsKeepOnlyNamedEntriesOfTheAgentsSources) {
  idle_chat("c", "", "");
  EXPECT_EQ(ask(client, {{"type", "get_commands"}, {"sessionId", "c"}}).at("data"),
            json::parse(R"({"commands":[
                {"name":"review","description":"Pi skill command","source":"skill","acceptsArguments":true},
                {"name":"fix","description":"Fix it","source":"prompt","acceptsArguments":true},
                {"name":"ext","description":"Pi extension command","source":"extension","acceptsArguments":true}]})"));
  // The request gave only the chat; the folder sent along comes from the chat's summary.
  EXPECT_EQ(calls_of(daemon, "session.commands").at(0)["params"],
            json({{"sessionId", "c"}, {"cwd", temp.path().string()}}));
  ask(client, {{"type", "get_commands"}, {"cwd", temp.path()}});
  EXPECT_EQ(calls_of(daemon, "session.commands").at(1)["params"], json({{"cwd", temp.path().string()}}));
  // The null stands for a command with no cwd member at all. It gets the same error as a folder
  // that does not exist.
  for (const auto& cwd : {json(nullptr), json((temp / "absent").string())}) {
    json command = {{"type", "get_commands"}};
    if (!cwd.is_null()) command["cwd"] = cwd;
    EXPECT_EQ(ask(client, command).value("error", ""), "a chat or a folder is required");
  }
}

// The chat lives on a host reached over its own socket, not in the daemon. The test probes that
// host, starts a reader for its output and registers it, after which the relay sends questions
// about "old" there.
TEST_F(AgentState, AChatOnAPreviousVersionAgentIsAskedThereAndARefusedLevelsRequestLeavesLevelsNull) {
  const json agent_state = {{"model", {{"provider", "old"}, {"id", "m"}}}, {"thinkingLevel", "low"},
                            {"isStreaming", true}, {"isCompacting", false}};
  test_support::FakeLegacyHost host(temp / "old.sock", {.hello = test_support::FakeLegacyHost::hello("old", 4242),
                                                        .state = [&] { return agent_state; }});
  base::async::Runtime runtime{1};
  auto probed = base::async::block_on(runtime.executor(), relay::legacy_hosts::probe(temp / "old.sock", {}));
  ASSERT_TRUE(std::holds_alternative<relay::legacy_hosts::Live>(probed));
  auto& live = std::get<relay::legacy_hosts::Live>(probed);
  // The reader takes over the receiving half of the connection and passes what it reads to the
  // relay's sink. Without it, the host's replies would never reach the waiting command.
  auto reader = base::async::spawn(
      runtime.executor(),
      relay::legacy_hosts::read_host_output(std::move(live.reader), live.agent, relay.state().sessions.legacy->sink()));
  relay.state().sessions.legacy->add(live.agent);

  struct Case {
    const char* name;
    json levels_reply;  // the members of the host's reply to the levels request
    json levels;
  };
  const Case cases[] = {
      {"refused", {{"success", false}, {"error", "unknown command"}}, nullptr},
      {"answered", {{"success", true}, {"data", {{"levels", {"off", "low"}}}}}, {"off", "low"}},
  };
  // Counts over both cases, because wait_received() is given the total so far. Each command adds
  // two lines, so the totals are 2 and then 4, with the levels request as the last line each time.
  std::size_t lines = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json command = {{"type", "get_agent_state"}, {"sessionId", "old"}, {"requestId", c.name}};
    ASSERT_TRUE(client.send_text(command.dump()));
    lines += 2;
    const auto received = host.wait_received(lines);
    ASSERT_EQ(received.size(), lines);
    const auto levels_request = json::parse(received.back());
    EXPECT_EQ(levels_request.value("type", ""), "get_available_thinking_levels");
    json reply = c.levels_reply;
    // The reply must carry the id of the request just read, since that is how it is matched to the
    // waiting question.
    reply["id"] = levels_request.at("id");
    reply["type"] = "response";
    host.write("o" + reply.dump() + "\n");
    const auto answered = socket_test::until_response(client, c.name).back();
    // A refused levels request does not spoil the answer: model, level and flags are still given,
    // and only levels is null.
    EXPECT_EQ(answered.value("data", json()),
              json({{"model", {{"provider", "old"}, {"id", "m"}}}, {"thinkingLevel", "low"}, {"levels", c.levels},
                    {"isStreaming", true}, {"isCompacting", false}}))
        << answered.dump();
  }
  EXPECT_TRUE(calls_of(daemon, "session.state").empty()) << "the daemon does not hold the chat";
  // The host's socket lives on this test's runtime: the relay lets go of it before the runtime ends.
  relay.state().sessions.legacy->forget(live.agent);
  host.close();
  // The host is closed first, so that the reader's input ends and this wait can finish.
  base::async::block_on(runtime.executor(), reader.join());
}

}  // namespace
