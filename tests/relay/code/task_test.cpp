// Coding tasks against a fake agent daemon that answers as each test scripts it: calls can be held
// back, states chosen, events sent.
#include <atomic>
#include <mutex>

#include "pi/agentd/unknown_session.hpp"
#include "relay/code/task.hpp"
#include "relay/state/access.hpp"
#include "relay/state/capabilities.hpp"
#include "store/code/store.hpp"
#include "tests/relay/code/code_fixture.hpp"
#include "tests/support/pi/fake_agentd_script.hpp"

namespace code_test {
namespace {

using test_support::result;

// The daemon's answers and the test body share this fixture's state: answer() fills calls, held
// and statuses_at_abort while a test runs, so calls and held are read through helpers that take
// the mutex. The two flags are atomic so that a test can raise them without it.
class CodeTaskTest : public CodeApiTest {
 protected:
  void SetUp() override {
    const auto config = env.config();
    fake = test_support::fake_current(config);
    // The handler is in place before start() brings the relay up, so the relay meets a daemon that
    // already knows how to answer.
    fake->on_frame([this](test_support::FakeAgentd& daemon, const json& call) { answer(daemon, call); });
    auto timings = fast_timings();
    // A prompt held longer than this ends as "unknown" instead of "applied". Tests that hold a
    // prompt and expect it to succeed must therefore release it within 700 ms; the time-out test
    // simply lets the time pass.
    timings.action_call = 700ms;
    start(config, timings);
    root = workspace("work");
    token = enrol("agent", {"*"}, {root.string()});
  }

  // Runs once for each frame the relay sends. The call is recorded before any branch, so
  // calls_of() also finds calls that are refused or held back.
  void answer(test_support::FakeAgentd& daemon, const json& call) {
    const auto method = call.value("method", "");
    std::lock_guard lock(mutex);
    calls.push_back(call);
    // The method is tested first, so only a state call uses up the flag. The exchange clears it as
    // it reads it: one state call is refused and the next gets chat_state again.
    if (method == "session.state" && forget_chat.exchange(false)) {
      daemon.send(test_support::failure(call, "not_found", std::string(pi::agentd::kUnknownSession)));
    } else if (method == "session.state") {
      daemon.send(result(call, true, chat_state));
    } else if (method == "session.prompt" && hold_prompts) {
      // Nothing is sent here, so the caller stays waiting and its receipt stays at "dispatching"
      // until release_prompts() or the call's time-out.
      held.push_back(call);
    } else if (method == "session.abort") {
      // What the queued prompts had become when the abort reached the daemon.
      for (const auto* id : {"p2", "p3"})
        if (auto receipt = relay->features.code->receipt("agent", id); receipt && *receipt)
          statuses_at_abort.push_back((*receipt)->status);
      // The statuses are read before this reply goes out, so they show the store as it was while
      // the abort was still unanswered. The double test skips both a failed lookup and a receipt
      // that does not exist, so tests without p2 or p3 record nothing.
      daemon.send(result(call, true, {{"aborted", true}}));
    } else {
      // Everything else succeeds at once, including session.create and a prompt that arrives while
      // prompts are not held.
      daemon.send(result(call, true, {{"method", method}}));
    }
  }

  // Returns copies in order of arrival, so a test can look through them while further frames are
  // still being recorded.
  std::vector<json> calls_of(const std::string& method) {
    std::lock_guard lock(mutex);
    std::vector<json> found;
    for (const auto& call : calls)
      if (call.value("method", "") == method) found.push_back(call);
    return found;
  }

  // Answers the held prompts in order and lowers the flag under the lock that answer() takes. A
  // prompt arriving at the same moment is therefore either already in held and answered here, or
  // finds the flag down and is answered directly; none is left behind.
  void release_prompts() {
    std::lock_guard lock(mutex);
    for (const auto& call : held) fake->send(result(call, true, {{"queued", false}}));
    held.clear();
    hold_prompts = false;
  }

  // Tests poll this to learn that a prompt has reached the daemon. Only then is a later input
  // certain to be queued behind it.
  std::size_t held_count() {
    std::lock_guard lock(mutex);
    return held.size();
  }

  // A session created without text, settled as "idle".
  std::string create_session() {
    const auto created = post(token, "/v1/code/sessions", {{"command_id", "create"}, {"cwd", root}});
    EXPECT_EQ(created.status, 202);
    // Waiting for the receipt means that the creation is over when the id is returned: its call is
    // in calls, and a flag raised afterwards cannot affect it.
    EXPECT_EQ(receipt_when(token, "create", "applied")["status"], "applied");
    return created.body.value("session_id", "");
  }

  // The reply only says whether the command was accepted. What became of it is read later from the
  // receipt stored under the same id. The id and action are written last, so they win over members
  // of the same name in extra.
  Reply command(const std::string& session, const std::string& id, const std::string& action, json extra = json::object()) {
    extra["command_id"] = id;
    extra["action"] = action;
    return post(token, "/v1/code/sessions/" + session + "/commands", extra);
  }

  test_support::AgentdEnvironment env;
  std::mutex mutex;
  std::vector<json> calls;
  std::vector<json> held;
  std::vector<std::string> statuses_at_abort;
  std::atomic<bool> hold_prompts{false};
  std::atomic<bool> forget_chat{false};  // the next state call is refused as a chat the daemon does not hold
  // Describes a quiet chat: not busy, not streaming and with no open question. A test that sees an
  // input held back must therefore look for the cause in the relay's stored status.
  json chat_state = {{"busy", false}, {"isStreaming", false}, {"pendingInteractions", json::array()}};
  std::filesystem::path root;
  std::string token;
  // Last, so it goes first: its answers read the members above. The relay is stopped before any of
  // them go (CodeApiTest::TearDown).
  std::unique_ptr<test_support::FakeAgentd> fake;
};

TEST_F(CodeTaskTest, CreationSendsTheSessionsOwnIdsAndSettlesIdle) {
  const auto session = create_session();
  const auto creates = calls_of("session.create");
  ASSERT_EQ(creates.size(), 1u);
  const auto& params = creates[0]["params"];
  EXPECT_EQ(params["sessionId"], session);
  // The request id is built from the principal and the command: "agent" and "create" give
  // "code:agent:create". Sending it again names the same request.
  EXPECT_EQ(params["requestId"], "code:agent:create");
  EXPECT_EQ(params["cwd"], root.string());
  EXPECT_EQ(params["capability"], relay->access->capabilities->capability_for(session));
  // The creating request named no model, so the member is left out instead of being sent empty.
  EXPECT_FALSE(params.contains("model"));
  EXPECT_EQ((*relay->features.code->session(session))->status, "idle");
  const auto types = event_types(token, session);
  // Compares the whole list, so a second event caused by the creation would fail here too.
  EXPECT_EQ(types, std::vector<std::string>{"command_applied"});
}

// A chat created without text that the daemon no longer holds (its refusal worded as the daemon words
// it) is created again under its own id and receipt before the input goes to it.
TEST_F(CodeTaskTest, AChatTheDaemonNoLongerHoldsIsCreatedAgainBeforeAnInput) {
  const auto session = create_session();
  // Raised only after the creation has been applied, so the refusal falls on the state call made
  // for p1.
  forget_chat = true;
  command(session, "p1", "prompt", {{"text", "still there?"}});
  EXPECT_EQ(receipt_when(token, "p1", "applied")["status"], "applied");
  const auto creates = calls_of("session.create");
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[1]["params"]["sessionId"], session);
  // The second creation carries the request id of the first, not one made from p1, although p1 is
  // what set it off.
  EXPECT_EQ(creates[1]["params"]["requestId"], "code:agent:create");
  // The prompt goes out once: the refused state call came before it, so nothing had to be sent
  // twice.
  EXPECT_EQ(calls_of("session.prompt").size(), 1u);
}

// Holds p1's call open, so that p2 has to wait in the queue while the steer s1 overtakes both.
// After the release, the two prompts must reach the daemon in the order in which they were
// accepted.
TEST_F(CodeTaskTest, InputsRunInOrderWhileControlsGoAtOnce) {
  const auto session = create_session();
  hold_prompts = true;
  ASSERT_EQ(command(session, "p1", "prompt", {{"text", "one"}}).status, 202);
  ASSERT_TRUE(eventually([&] { return held_count() == 1; }));
  ASSERT_EQ(command(session, "p2", "prompt", {{"text", "two"}}).status, 202);
  ASSERT_EQ(command(session, "s1", "steer", {{"text", "faster"}}).status, 202);

  EXPECT_EQ(receipt_when(token, "s1", "applied")["status"], "applied");
  const auto steers = calls_of("session.steer");
  ASSERT_EQ(steers.size(), 1u);
  // A steer is meant for a chat that is at work, so it does not ask for an idle one; the prompts
  // below do.
  EXPECT_EQ(steers[0]["params"]["requireIdle"], false);
  EXPECT_EQ(steers[0]["params"]["message"], "faster");
  // p1's call is out but unanswered, while p2 has not been sent at all. The two statuses tell
  // these stages apart.
  EXPECT_EQ(get(token, "/v1/code/commands/p1").body["status"], "dispatching");
  EXPECT_EQ(get(token, "/v1/code/commands/p2").body["status"], "accepted");

  release_prompts();
  EXPECT_EQ(receipt_when(token, "p1", "applied")["status"], "applied");
  EXPECT_EQ(receipt_when(token, "p2", "applied")["status"], "applied");
  const auto prompts = calls_of("session.prompt");
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0]["params"]["message"], "one");
  EXPECT_EQ(prompts[1]["params"]["message"], "two");
  EXPECT_EQ(prompts[1]["params"]["requireIdle"], true);
  EXPECT_EQ(prompts[1]["params"]["requestId"], "code:agent:p2");
}

// p1 is already with the daemon when the interrupt comes, so only p2 and p3 are still in the
// relay's hands to cancel. p1 keeps its own outcome and ends as "applied" once it is answered.
TEST_F(CodeTaskTest, AnInterruptCancelsQueuedInputsBeforeItAborts) {
  const auto session = create_session();
  hold_prompts = true;
  command(session, "p1", "prompt", {{"text", "one"}});
  ASSERT_TRUE(eventually([&] { return held_count() == 1; }));
  command(session, "p2", "prompt");
  command(session, "p3", "follow_up");
  ASSERT_EQ(command(session, "i1", "interrupt").status, 202);

  EXPECT_EQ(receipt_when(token, "i1", "applied")["status"], "applied");
  const json cancelled = {{"error", "cancelled: session interrupted before queued input dispatched"}};
  for (const auto* id : {"p2", "p3"}) {
    const auto receipt = get(token, std::string("/v1/code/commands/") + id).body;
    EXPECT_EQ(receipt["status"], "failed");
    EXPECT_EQ(receipt["result"], cancelled);
  }
  // Both had failed by the time the abort arrived. The final receipts alone could not show this
  // order, since they would look the same had the abort gone first.
  EXPECT_EQ(statuses_at_abort, (std::vector<std::string>{"failed", "failed"}));
  EXPECT_EQ((*relay->features.code->session(session))->status, "interrupted");
  release_prompts();
  EXPECT_EQ(receipt_when(token, "p1", "applied")["status"], "applied");
  // Nothing marks the end of a cancelled input's task: ten turns of its ordering poll are its chance
  // to go out, and it must not take it.
  std::this_thread::sleep_for(10 * timings.ordering_poll);
  EXPECT_EQ(calls_of("session.prompt").size(), 1u);
}

// Shows how an action and its optional text become a call: a resume is sent as a prompt with a
// fixed text, a compact fills both message and customInstructions from its text, and a prompt
// without text sends an empty message.
TEST_F(CodeTaskTest, ActionMessagesAndParameters) {
  const auto session = create_session();
  command(session, "r1", "resume");
  EXPECT_EQ(receipt_when(token, "r1", "applied")["status"], "applied");
  command(session, "k1", "compact", {{"text", "keep the plan"}});
  EXPECT_EQ(receipt_when(token, "k1", "applied")["status"], "applied");
  command(session, "p1", "prompt");
  EXPECT_EQ(receipt_when(token, "p1", "applied")["status"], "applied");

  const auto prompts = calls_of("session.prompt");
  // The two prompts are r1 and p1, in that order; k1 went out as session.compact and is not among
  // them.
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0]["params"]["message"], relay::code::kResumeText);
  EXPECT_EQ(prompts[0]["params"]["customInstructions"], "");  // written bodies carry every member
  EXPECT_EQ(prompts[1]["params"]["message"], "");
  const auto compacts = calls_of("session.compact");
  ASSERT_EQ(compacts.size(), 1u);
  EXPECT_EQ(compacts[0]["params"]["message"], "keep the plan");
  EXPECT_EQ(compacts[0]["params"]["customInstructions"], "keep the plan");
  EXPECT_EQ(compacts[0]["params"]["requireIdle"], false);
}

// Each input is tied to the session's revision at the time it was accepted. The takeover comes
// while p2 is queued, so p2 fails when its turn comes, whereas p3, accepted afterwards, carries
// the new revision and goes out.
TEST_F(CodeTaskTest, ANativeTakeoverRefusesWhatWasAcceptedBefore) {
  const auto session = create_session();
  hold_prompts = true;
  command(session, "p1", "prompt");
  ASSERT_TRUE(eventually([&] { return held_count() == 1; }));
  command(session, "p2", "prompt");
  fake->send({{"t", "event"}, {"session", session}, {"event", {{"type", "controller_changed"}}}});
  // The takeover must be on record before p1 is released. Otherwise p2 could be dispatched first
  // and there would be nothing to refuse.
  ASSERT_TRUE(eventually([&] { return event_types(token, session).back() == "controller_changed"; }));
  release_prompts();

  const auto refused = receipt_when(token, "p2", "failed");
  EXPECT_EQ(refused["result"], json({{"error", "revision_conflict: native user took over before dispatch"}}));
  const auto later = command(session, "p3", "prompt");
  EXPECT_EQ(receipt_when(token, "p3", "applied")["status"], "applied");
  EXPECT_EQ(later.body["revision"], (*relay->features.code->session(session))->revision);
}

// The prompt is never released, so its call runs out of time. The daemon did receive it and may
// have acted on it, which is why the receipt says "unknown" and not "failed".
TEST_F(CodeTaskTest, ATimedOutCallLeavesTheOutcomeUnknown) {
  const auto session = create_session();
  hold_prompts = true;
  command(session, "p1", "prompt", {{"text", "never answered"}});
  const auto receipt = receipt_when(token, "p1", "unknown");
  EXPECT_EQ(receipt["status"], "unknown");
  EXPECT_EQ((*relay->features.code->session(session))->status, "unknown");
}

// A session left "unknown" by a timed-out call must not hold later inputs forever once its chat
// reports itself idle.
TEST_F(CodeTaskTest, AStaleUnknownStatusDoesNotHoldInputsWhenTheChatIsQuiet) {
  const auto session = create_session();
  // Writes the status straight into the store, so the stored value and the daemon's idle
  // chat_state disagree without waiting for a real time-out.
  ASSERT_TRUE(relay->features.code->status(session, "unknown"));
  command(session, "p1", "prompt", {{"text", "go on"}});
  EXPECT_EQ(receipt_when(token, "p1", "applied")["status"], "applied");

  // Unlike "unknown", this status holds a prompt back even though the daemon reports a quiet chat.
  ASSERT_TRUE(relay->features.code->status(session, "waiting_input"));
  command(session, "p2", "prompt");
  // No event marks an input that is held back: the time of a few idle polls is its chance to go out.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(get(token, "/v1/code/commands/p2").body["status"], "accepted");
  command(session, "r1", "resume");  // a resume goes ahead once the chat is not busy
  EXPECT_EQ(receipt_when(token, "r1", "applied")["status"], "applied");
}

TEST_F(CodeTaskTest, RevokedPrincipalsAndAnswersToInteractions) {
  const auto session = create_session();
  // Feeds the question in as if the chat had raised it, which gives the interaction q1 that the
  // next request answers.
  relay::code::observe(*relay->features.code, session,
                       {{"type", "extension_ui_request"}, {"id", "q1"}, {"method", "confirm"}, {"title", "Proceed?"}});
  const auto answered = post(token, "/v1/code/interactions/q1/resolve", {{"command_id", "a1"}, {"response", "yes"}});
  ASSERT_EQ(answered.status, 202) << answered.body.dump();
  EXPECT_EQ(receipt_when(token, "a1", "applied")["status"], "applied");
  const auto responses = calls_of("session.uiResponse");
  ASSERT_EQ(responses.size(), 1u);
  // Compares the complete parameters: the answer "yes" travels as value, and the request id comes
  // from the answering command a1, not from the question.
  EXPECT_EQ(responses[0]["params"], json({{"id", "q1"}, {"requestId", "code:agent:a1"}, {"sessionId", session}, {"value", "yes"}}));
  EXPECT_EQ(relay->features.code->interactions(session)->at("interactions")[0]["status"], "resolved");

  relay::code::observe(*relay->features.code, session,
                       {{"type", "agent_settled"}});  // the answered chat goes on and settles
  hold_prompts = true;
  command(session, "p1", "prompt");
  ASSERT_TRUE(eventually([&] { return held_count() == 1; }));
  command(session, "p2", "prompt");
  // p2 was accepted while the principal still had its rights. Revoking before the release shows
  // that the rights are tested again at dispatch.
  ASSERT_TRUE(relay->features.code->revoke("agent"));
  release_prompts();
  std::string status;
  // Reads the store directly, because the token belongs to the principal that has just been
  // revoked.
  ASSERT_TRUE(eventually([&] {
    auto receipt = relay->features.code->receipt("agent", "p2");
    status = receipt && *receipt ? (*receipt)->status : "";
    return status == "failed";
  }));
  // Revocation keeps the principal's row with no action left, so the action test refuses it.
  EXPECT_EQ((*relay->features.code->receipt("agent", "p2"))->result, json({{"error", "scope_denied: prompt"}}));
}

}  // namespace
}  // namespace code_test
