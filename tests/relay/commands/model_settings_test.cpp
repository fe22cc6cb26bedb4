// Model and thinking changes against an agent daemon in this process: the backend check over the
// catalogue, the one retry after a reload for a model the daemon had not loaded, the pending record,
// the settings event and the answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "relay/state/chats.hpp"
#include "tests/relay/socket_fixture.hpp"
#include "tests/support/pi/fake_daemon_fixture.hpp"

namespace {

using manager_test::calls_of;
using manager_test::failure;
using manager_test::result;
using nlohmann::json;
using socket_test::ask;

using socket_test::SocketRelay;

// The id doubles as the display name, and only entries passed with `free` set differ in more than
// provider and id, so a test that needs another property has to add it here.
json model(const std::string& provider, const std::string& id, bool free = false) {
  return {{"provider", provider}, {"id", id}, {"name", id}, {"reasoning", true}, {"input", {"text"}}, {"free", free}};
}

json set_model(const std::string& session_id, const std::string& provider, const std::string& model_id) {
  return {{"type", "set_model"}, {"sessionId", session_id}, {"provider", provider}, {"modelId", model_id}};
}

// The comparison is with the whole message, so an event for another chat, or one with a further
// member, does not count as found.
bool settings_event_in(const std::vector<json>& messages, const std::string& session_id) {
  const json event = {{"type", "rpc_event"}, {"sessionId", session_id}, {"event", {{"type", "settings_changed"}}}};
  return std::ranges::find(messages, event) != messages.end();
}

// Fixture whose daemon answers from state the test can change: how often the catalogue was read,
// whether a reload was recorded and whether thinking levels fail. Tests steer it through
// `levels_fail` and otherwise only send commands.
class ModelSettings : public ::testing::Test {
 protected:
  // `catalogue_readable` is captured by value because the handler outlives the constructor call.
  // The counters it reaches through `this` have their initial values before this body runs.
  explicit ModelSettings(bool catalogue_readable = true) {
    daemon.on_frame([this, catalogue_readable](test_support::FakeAgentd& fake, const json& call) {
      const auto method = call.value("method", "");
      const auto& params = call["params"];
      if (method == "models.catalog") {
        if (!catalogue_readable) return fake.send(failure(call, "pi_error", "catalogue unavailable"));
        // The first catalogue answer holds these two models, one for each backend. The second and
        // later answers also list p/new, which is how a model appears between two reads.
        json models = {model("opencode", "big", true), model("builtin", "offline")};
        if (++catalogues > 1) models.push_back(model("p", "new"));
        return fake.send(result(call, true, {{"models", models}}));
      }
      // p/gone is refused however often it is tried. Any other model of provider p, such as p/new,
      // is refused only until a session.reload has been recorded, after which the same call falls
      // through to the plain success below.
      if (method == "session.setModel" && params.value("provider", "") == "p" &&
          (params.value("modelId", "") == "gone" || calls_of(fake, "session.reload").empty())) {
        return fake.send(failure(call, "not_found", "Model not found: p/" + params.value("modelId", "")));
      }
      // This has to come before the normal thinkingLevels answer, or the flag would have no
      // effect. session.setModel still succeeds while it is set.
      if (method == "session.thinkingLevels" && levels_fail) return fake.send(failure(call, "pi_error", "no levels"));
      if (method == "session.state") return fake.send(result(call, true, {{"thinkingLevel", "low"}}));
      if (method == "session.thinkingLevels") return fake.send(result(call, true, json::array({"off", "low"})));
      fake.send(result(call, true, json::object()));
      // The subscription is acknowledged by the line above before its snapshot follows. The
      // snapshot lists no sessions, so the chats the tests use come only from the pending records
      // inserted below.
      if (method == "subscribe" && params.value("topic", "") == "directory") {
        fake.send({{"t", "state"}, {"topic", "directory"}, {"seq", 1}, {"snapshot", {{"sessions", json::array()}}}});
      }
    });
    // An empty backend stands for Pi: the chat "pi" is the one refused a model of OpenCode, and
    // "oc" the one refused the others.
    for (const auto& [id, backend] : {std::pair{"pi", ""}, std::pair{"oc", "opencode"}}) {
      core::session::SessionMeta meta;
      meta.id = id;
      meta.backend = backend;
      relay.state().sessions.chats->insert_pending(meta);
    }
    socket_test::skip_first_messages(client);
    // The client subscribes to both chats, so settings events about either can show up among the
    // messages the tests collect.
    socket_test::exchange(client, {{"type", "subscribe"}, {"windowReferences", {"pi", "oc"}}});
  }

  // The daemon reference and the client are both taken from the relay, so it must be declared
  // before them; it is then also destroyed after the client.
  SocketRelay relay;
  test_support::FakeAgentd& daemon = relay.fake_daemon();
  test_support::http::WsClient client = relay.open();
  // Counts the catalogue requests answered with a list. Refused ones leave it alone.
  int catalogues = 0;
  bool levels_fail = false;
};

TEST_F(ModelSettings, AModelOfTheOtherBackendIsRefusedBeforeTheDaemonIsAsked) {
  struct Case {
    const char* chat;
    const char* provider;
    const char* model_id;
    std::string error;
  };
  // The first two rows are listed models of the wrong backend. x/unlisted is in no catalogue and
  // still counts as a Pi model, so the OpenCode chat refuses it. A matching model passes, and so
  // does an empty provider with an empty id.
  const Case cases[] = {
      {"pi", "opencode", "big", "opencode/big runs only in OpenCode; start a new chat with it"},
      {"oc", "builtin", "offline", "builtin/offline runs in Pi, and this chat runs in OpenCode; start a new chat with it"},
      {"oc", "x", "unlisted", "x/unlisted runs in Pi, and this chat runs in OpenCode; start a new chat with it"},
      {"oc", "opencode", "big", ""},
      {"pi", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chat) + " " + c.provider + "/" + c.model_id);
    EXPECT_EQ(ask(client, set_model(c.chat, c.provider, c.model_id)).value("error", ""), c.error);
  }
  // Five commands minus three refusals leave two calls. The second belongs to the last row and
  // shows that empty values are passed on as they are, not dropped or replaced.
  const auto sent = calls_of(daemon, "session.setModel");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["params"].at("provider"), "");
  EXPECT_EQ(sent[1]["params"].at("modelId"), "");
}

TEST_F(ModelSettings, ASuccessAnswersStateAndLevelsUpdatesThePendingChatAndTellsItsSubscribers) {
  // `exchange` gives the messages that came along with the answer, which is last. The settings
  // event can therefore be looked for in the same list.
  const auto messages = socket_test::exchange(client, set_model("pi", "builtin", "offline"));
  // The answer joins the daemon's replies to session.state and session.thinkingLevels, each in its
  // own success and data wrapper. The handler supplies "low" and the two levels seen here.
  EXPECT_EQ(messages.back().at("data"),
            json::parse(R"({"state":{"success":true,"data":{"thinkingLevel":"low"}},
                            "levels":{"success":true,"data":["off","low"]}})"));
  EXPECT_TRUE(settings_event_in(messages, "pi"));
  const auto pending = relay.state().sessions.chats->pending("pi");
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->provider, "builtin");
  EXPECT_EQ(pending->model_id, "offline");
  EXPECT_EQ(calls_of(daemon, "session.setModel").at(0)["params"].at("type"), "set_model");
}

TEST_F(ModelSettings, ANewModelIsTriedOnceMoreAfterAReloadOnlyWhenTheFreshCatalogueListsIt) {
  // The daemon says not_found, and p/gone is in none of its catalogue answers, so the daemon's own
  // text is returned after one attempt and no reload is sent.
  EXPECT_EQ(ask(client, set_model("pi", "p", "gone")).value("error", ""), "Model not found: p/gone");
  EXPECT_TRUE(calls_of(daemon, "session.reload").empty());
  EXPECT_EQ(calls_of(daemon, "session.setModel").size(), 1u);

  // p/new is refused at first because no reload has been recorded yet. By now the catalogue lists
  // it, so the relay reloads the session and repeats the call, and the client sees only the
  // success.
  EXPECT_EQ(ask(client, set_model("pi", "p", "new")).value("error", ""), "");
  const auto reloads = calls_of(daemon, "session.reload");
  ASSERT_EQ(reloads.size(), 1u);
  EXPECT_EQ(reloads[0]["params"], json::parse(R"({"sessionId":"pi"})"));
  // One call for p/gone, then the refused and the repeated call for p/new, make three.
  EXPECT_EQ(calls_of(daemon, "session.setModel").size(), 3u);
}

TEST_F(ModelSettings, FailingLevelsFailTheCommandAndLeaveThePendingChatAndSubscribersAlone) {
  // The model call itself still succeeds at the daemon, so this covers a command that fails
  // although one of its steps went through.
  levels_fail = true;
  const auto messages = socket_test::exchange(client, set_model("pi", "builtin", "offline"));
  EXPECT_EQ(messages.back().value("error", ""), "no levels");
  EXPECT_FALSE(settings_event_in(messages, "pi"));
  // The record keeps the empty model id it was inserted with, so a failed command leaves no
  // half-made change.
  EXPECT_EQ(relay.state().sessions.chats->pending("pi")->model_id, "");
}

TEST_F(ModelSettings, ThinkingIsSentUncheckedAndAnsweredWithTheDaemonsReply) {
  // Neither value is among the levels the daemon lists, "off" and "low", so both would be stopped
  // if the relay compared them with that list.
  for (const auto* level : {"", "ultra"}) {
    const auto messages = socket_test::exchange(client, {{"type", "set_thinking"}, {"sessionId", "pi"}, {"thinking", level}});
    // Unlike a model change, the answer holds just the wrapped reply of the one call, without
    // state or levels.
    EXPECT_EQ(messages.back().at("data"), json::parse(R"({"success":true,"data":{}})"));
    EXPECT_TRUE(settings_event_in(messages, "pi"));
    EXPECT_EQ(relay.state().sessions.chats->pending("pi")->thinking, level);
  }
  const auto sent = calls_of(daemon, "session.setThinking");
  ASSERT_EQ(sent.size(), 2u);
  // The client's "set_thinking" with its "thinking" member reaches the daemon as
  // "set_thinking_level" with "level". The empty string is sent too rather than left out.
  EXPECT_EQ(sent[0]["params"].at("type"), "set_thinking_level");
  EXPECT_EQ(sent[0]["params"].at("level"), "");
}

class UnreadableCatalogue : public ModelSettings {
 protected:
  // Passing false makes the daemon refuse each models.catalog request; its other answers stay the
  // same.
  UnreadableCatalogue() : ModelSettings(false) {}
};

TEST_F(UnreadableCatalogue, SkipsTheBackendCheck) {
  // The same chat and model are refused when the catalogue can be read. Without one the relay
  // cannot tell the backend, so it leaves the decision to the daemon, which accepts.
  EXPECT_EQ(ask(client, set_model("pi", "opencode", "big")).value("error", ""), "");
  EXPECT_EQ(calls_of(daemon, "session.setModel").size(), 1u);
}

}  // namespace
