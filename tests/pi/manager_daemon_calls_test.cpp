// A chat of the real agent daemon through the session manager: opened once, prompted through its
// session handle with the command builders, and the agent commands the offline model answers.
#include <cstdlib>

#include "pi/commands.hpp"
#include "tests/support/pi/manager_fixture.hpp"

namespace manager_test {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

class DaemonCalls : public ManagerTest {
 protected:
  // Set before the test body makes its manager, so a daemon launched from this process inherits
  // the value.
  void SetUp() override { ::setenv("PELORIN_AGENTD_STREAM_MS", "1", 1); }
  // The base teardown runs while the variable is still set; only then is it removed, so later
  // tests in the process don't see it.
  void TearDown() override {
    ManagerTest::TearDown();
    ::unsetenv("PELORIN_AGENTD_STREAM_MS");
  }

  // A new chat of the daemon, opened through the manager; none, with the failure said, when it fails.
  asio::awaitable<std::shared_ptr<pi::manager::AgentSession>> new_chat(pi::RpcManager& manager) {
    // Creating and opening are separate steps: the daemon first hands out an id, then the manager
    // turns it into a session handle. Failures are recorded with ADD_FAILURE because the fatal
    // assertions of GoogleTest use a plain return, which a coroutine can't contain. Callers
    // therefore have to check for null.
    auto created = co_await manager.call("session.create", json::object(), 5s);
    if (!created) {
      ADD_FAILURE() << "session.create: " << created.error().message;
      co_return nullptr;
    }
    if (auto client = co_await manager.client()) pid_of(*client);
    auto opened = co_await manager.open_session(created->value("sessionId", ""), "cap");
    if (!opened) ADD_FAILURE() << "open: " << opened.error().message;
    co_return opened ? *opened : nullptr;
  }
};

TEST_F(DaemonCalls, APromptThroughTheSessionStreamsTheOfflineAnswer) {
  auto manager = make_manager(env.config());
  // Lives outside the coroutine because the relayed events are looked up by this id after the run
  // has ended.
  std::string session;
  run([&]() -> asio::awaitable<void> {
    auto chat = co_await new_chat(*manager);
    CO_ASSERT_TRUE(chat != nullptr);
    session = chat->id;
    auto accepted = co_await chat->call("session.prompt", pi::commands::prompt("hi", {}, ""), 5s);
    CO_ASSERT_VALUE(accepted);
    // Success here only means that the prompt was accepted. The answer arrives as events, hence
    // the wait for "agent_end" before anything is inspected.
    EXPECT_EQ((*accepted)["success"], true);
    CO_ASSERT_TRUE(co_await co_eventually([&] { return !relay.events_for(session, "agent_end").empty(); }));
  });
  const auto ends = relay.events_for(session, "agent_end");
  ASSERT_EQ(ends.size(), 1u);
  const auto& answer = ends[0]["messages"][1];
  EXPECT_EQ(answer["role"], "assistant");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: 0
  // when the text begins this way, npos otherwise.
  EXPECT_EQ(answer["content"][0]["text"].get<std::string>().rfind("Hello! I am the offline model built into pelorin sh.", 0),
            0u)
      << answer.dump();
  const auto types = relay.types_for(session);
  EXPECT_NE(std::find(types.begin(), types.end(), "agent_start"), types.end());
}

TEST_F(DaemonCalls, TheOfflineModelAnswersCompactUiAnswersAndCommandLists) {
  auto manager = make_manager(env.config());
  run([&]() -> asio::awaitable<void> {
    auto chat = co_await new_chat(*manager);
    CO_ASSERT_TRUE(chat != nullptr);
    CO_ASSERT_TRUE((co_await chat->call("session.prompt", pi::commands::prompt("remember me", {}, ""), 5s)).has_value());
    // Waits for the turn to settle, so that the transcript taken next is final and can be compared
    // with the one after compaction.
    CO_ASSERT_TRUE(co_await co_eventually([&] { return !relay.events_for(chat->id, "agent_settled").empty(); }));
    auto before = co_await manager->transcript(chat->id);
    CO_ASSERT_VALUE(before);

    // Empty and given instructions must both be accepted and both report that nothing was
    // compacted, which the equal transcripts then confirm.
    for (const auto& instructions : {std::string(), std::string("keep the names")}) {
      auto compacted = co_await chat->call("session.compact", pi::commands::compact(instructions), 5s);
      CO_ASSERT_VALUE(compacted);
      EXPECT_EQ((*compacted)["data"]["compacted"], false);
    }
    auto after = co_await manager->transcript(chat->id);
    CO_ASSERT_VALUE(after);
    EXPECT_EQ((*after)["messages"], (*before)["messages"]);

    auto listed = co_await chat->call("session.commands", json::object(), 5s);
    CO_ASSERT_VALUE(listed);
    EXPECT_EQ((*listed)["data"], json::parse(R"({"commands":[]})"));
    // The parser takes the whole response with its "data" member, not the inner object.
    EXPECT_TRUE(pi::commands::slash_commands_from_rpc(*listed).empty());

    using pi::commands::UiAnswer;
    // A cancellation, a "no" and a typed text are each well-formed answers, so the refusal can
    // only be about the unknown request id.
    for (const auto& answer : {UiAnswer::from_parts(true, std::nullopt, ""), UiAnswer::from_parts(false, false, ""),
                               UiAnswer::from_parts(false, std::nullopt, "typed")}) {
      auto refused = co_await chat->call("session.uiResponse", pi::commands::extension_ui_response("q1", answer), 5s);
      CO_ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error(), pi::error::Error::refused("ui request q1 not found"));
    }
    struct Case {
      std::string method;
      json params;
      std::string message;
    };
    // These are refused for their shape. "cancelled": false does not count as an answer, so the
    // second case fails like the one with no answer at all. The third has an answer but no id, and
    // gets the message about the id.
    const std::vector<Case> cases = {
        {"session.uiResponse", {{"id", "q1"}, {"type", "extension_ui_response"}}, "an answer needs cancelled, confirmed or value"},
        {"session.uiResponse", {{"id", "q1"}, {"cancelled", false}}, "an answer needs cancelled, confirmed or value"},
        {"session.uiResponse", {{"value", "x"}}, "id must be a text"},
        {"session.compact", {{"customInstructions", 3}}, "customInstructions must be a text"},
    };
    for (const auto& c : cases) {
      auto refused = co_await chat->call(c.method, c.params, 5s);
      CO_ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error(), pi::error::Error::refused(c.message)) << c.method << " " << c.params.dump();
    }
    // The close goes through the manager, so it has to name the session itself; calls through the
    // handle above pass no session id. The handle stays callable afterwards, which the rest of the
    // test relies on.
    json close = {{"sessionId", chat->id}};
    CO_ASSERT_TRUE((co_await manager->call("session.close", std::move(close), 5s)).has_value());
    // Both methods get the same parameters although they belong to only one of them: the closed
    // session is reported ahead of any complaint about the parameters or about q1.
    for (const auto& method : {"session.compact", "session.uiResponse"}) {
      auto refused = co_await chat->call(method, pi::commands::extension_ui_response("q1", UiAnswer::from_parts(true, {}, "")), 5s);
      CO_ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error(), pi::error::Error::refused("session " + chat->id + " is not open")) << method;
    }
    // The composer lists a closed chat's commands without opening it.
    auto closed = co_await chat->call("session.commands", json::object(), 5s);
    CO_ASSERT_VALUE(closed);
    EXPECT_EQ((*closed)["data"], json::parse(R"({"commands":[]})"));
  });
}

}  // namespace
}  // namespace manager_test
