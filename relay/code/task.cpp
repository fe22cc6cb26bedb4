/*
 * Carries accepted coding commands out against the agent daemon and stores what became of them.
 * execute starts a detached task in which run waits for the command's turn and for an idle chat
 * where these apply, takes a lock, claims the receipt, dispatches and records the outcome. Because
 * time passes between acceptance and dispatch, rights, ownership and takeover by a native user are
 * checked again once the claim is held. The task returns nothing, so its result is seen through
 * the stored receipt and session status.
 */
#include "relay/code/task.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "base/async/deadline.hpp"
#include "base/async/mutex.hpp"
#include "base/async/task.hpp"
#include "base/json/members.hpp"
#include "base/log.hpp"
#include "base/try.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/code/agent_params.hpp"
#include "relay/code/ownership.hpp"
#include "relay/code/scope.hpp"
#include "relay/code/workspace.hpp"
#include "relay/state/capabilities.hpp"
#include "relay/state/topics.hpp"
#include "store/code/store.hpp"

namespace relay::code {

namespace asio = boost::asio;
using base::json::flag_or;
using base::json::text_or_empty;
using store::code::CommandReceipt;

namespace {

// Control actions skip the queue and lock per command, so that they can reach a chat while an
// earlier prompt is still being dispatched. Resume is in both lists: it skips the queue yet waits
// for an idle chat. Compact is in neither: it waits for its turn, but not for idleness.
constexpr std::array<std::string_view, 4> kControlActions = {"steer", "resume", "interrupt", "resolve_interaction"};
constexpr std::array<std::string_view, 3> kInputActions = {"prompt", "follow_up", "resume"};
// The agent link reports its time limit as a deadline, not with the word "timeout".
constexpr std::array<std::string_view, 5> kUnknownOutcomeMarks = {"timeout", "closed", "outcome_unknown",
                                                                  "deadline exceeded", "timed out"};
constexpr std::string_view kTakeoverText = "revision_conflict: native user took over before dispatch";

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

bool settled(const nlohmann::json& state) {
  const auto* progress = base::json::member(state, "controlProgress");
  return progress != nullptr && text_or_empty(*progress, "type") == "agent_settled";
}

// A chat that reports no work of any kind: a session status of "running" or "unknown" beside it is
// stale (a turn that ended while nobody listened, a timed-out call), and must not hold inputs back.
bool quiet(const nlohmann::json& state) {
  for (const auto* work : {"busy", "isStreaming", "isCompacting"}) {
    if (flag_or(state, work, false)) return false;
  }
  const auto* pending = base::json::member(state, "pendingInteractions");
  return pending == nullptr || !pending->is_array() || pending->empty();
}

// One accepted command, owned by its task. The receipt changes along the way and goes to the store
// through claim and finish. The payload tells the kind: a "cwd" member makes it a creation,
// whatever "action" says.
struct Command {
  std::shared_ptr<const RelayParts> relay;
  Timings timings;
  std::string principal;
  CommandReceipt receipt;
  nlohmann::json payload;

  bool creation() const { return payload.is_object() && payload.contains("cwd"); }
  std::string payload_action() const { return text_or_empty(payload, "action"); }
  std::string action() const { return creation() ? std::string("create") : payload_action(); }
  bool control() const { return !creation() && one_of(kControlActions, payload_action()); }
  bool input() const { return !creation() && one_of(kInputActions, payload_action()); }
  const store::code::CodeStore& store() const { return *relay->code; }
  const std::string& session() const { return receipt.session_id; }

  bool principal_may(std::string_view name) const {
    auto found = store().principal(principal);
    return found && *found && holds(**found, name);
  }

  // A native user took the chat over after this command was accepted (a failed read counts as 0).
  bool taken_over(std::int64_t native_revision) const {
    // The sign is tested before the cast, which would turn a negative revision into a huge one.
    // For a receipt of revision 7, a native revision of 7 or 8 is a takeover and 6 is not.
    return native_revision >= 0 && static_cast<std::uint64_t>(native_revision) >= receipt.revision;
  }
};

// False when the task must end without running: the ordering query failed.
asio::awaitable<bool> wait_for_turn(const Command& command) {
  const auto action = command.action();
  for (;;) {
    if (!command.principal_may(action)) co_return true;  // the dispatch checks refuse it
    auto pending = command.store().pending_before(command.session(), command.receipt.revision);
    if (!pending) {
      base::log::get("code")->error("coding queue unavailable: {}", pending.error());
      co_return false;
    }
    if (!*pending) co_return true;
    co_await base::async::sleep_for(command.timings.ordering_poll);
  }
}

// False when the command was settled elsewhere meanwhile (an interrupt cancelled it, say).
asio::awaitable<bool> wait_for_idle(const Command& command) {
  const auto action = command.payload_action();
  for (;;) {
    // Read each round, because a cancelled input is marked in the store and this task is not told;
    // a failed read does not end the wait.
    auto stored = command.store().receipt(command.principal, command.receipt.command_id);
    if (stored && *stored && (*stored)->status != "accepted") co_return false;
    if (!command.principal_may(action) || command.taken_over(command.store().native_revision(command.session()).value_or(0)))
      co_return true;

    bool busy = false;
    bool chat_quiet = false;
    if (auto state = co_await native_state(*command.relay, command.timings, command.session())) {
      busy = flag_or(*state, "busy", false);
      chat_quiet = quiet(*state);
      // Stored before the session row is read below, so that this same round sees "settled"
      // instead of an old "running".
      if (!busy && settled(*state)) (void)command.store().status(command.session(), "settled");
    }
    auto row = command.store().session(command.session());
    const std::string status = row && *row ? (*row)->status : std::string();
    // When the agent gives no state, busy and chat_quiet both stay false and the stored status
    // decides: "running" holds the input back, "idle" lets it go. A stored "waiting_input" holds
    // inputs back even when the chat is quiet, except a resume, which waits for busy alone.
    const bool waiting =
        status == "waiting_input" || ((status == "running" || status == "unknown") && !chat_quiet);
    if (!busy && (!waiting || action == "resume")) co_return true;
    co_await base::async::sleep_for(command.timings.idle_poll);
  }
}

using Outcome = std::expected<nlohmann::json, std::string>;

// The launch folder is still where the session was accepted, inside the principal's roots.
std::expected<void, std::string> launch_folder_kept(const Principal& principal, const CodeSession& row) {
  const auto folder = canonical(principal, row.cwd);
  if (!folder) return std::unexpected(folder.error().message);
  if (!same_path(*folder, row.cwd)) return std::unexpected("workspace_changed: canonical launch directory changed");
  return {};
}

asio::awaitable<Outcome> create(const Command& command, const Principal& principal, const CodeSession& row) {
  if (auto kept = launch_folder_kept(principal, row); !kept) co_return std::unexpected(std::move(kept.error()));

  auto& relay = *command.relay;
  auto params = create_params(row, command.payload, relay.capabilities->capability_for(command.session()));
  params["sessionId"] = command.session();
  params["requestId"] = receipt_key(command.principal, command.receipt.command_id);
  auto created = co_await relay.rpc->call("session.create", std::move(params), command.timings.create_call);
  if (!created) co_return std::unexpected(created.error().message);

  const auto text = payload_text(command.payload);
  if (text.empty()) {
    if (auto idle = command.store().status(command.session(), "idle"); !idle) co_return std::unexpected(idle.error());
    co_return std::move(*created);
  }
  // The run is recorded before the prompt goes out, so a store failure stops the command before
  // the agent gets work.
  if (auto run = command.store().dispatch_run(command.session(), command.receipt.run_id); !run)
    co_return std::unexpected(run.error());
  // The prompt's request id is that of the create call with ":initial" added, which keeps the two
  // calls of one command distinct.
  nlohmann::json prompt_params = {{"sessionId", command.session()},
                                  {"requestId", receipt_key(command.principal, command.receipt.command_id) + ":initial"},
                                  {"message", text}};
  auto prompted = co_await relay.rpc->call("session.prompt", std::move(prompt_params), command.timings.action_call);
  if (!prompted) co_return std::unexpected(prompted.error().message);
  nlohmann::json both = {{"created", std::move(*created)}, {"prompt", std::move(*prompted)}};
  co_return both;
}

struct Call {
  std::string method;
  std::chrono::milliseconds limit;
};

// Prompt, follow_up and resume share one daemon method, and compaction has a time limit of its
// own. An action not named here gives none, which control_call turns into an error.
std::optional<Call> call_for(std::string_view action, const Timings& timings) {
  if (action == "steer") return Call{"session.steer", timings.action_call};
  if (action == "prompt" || action == "follow_up" || action == "resume") return Call{"session.prompt", timings.action_call};
  if (action == "compact") return Call{"session.compact", timings.compaction_call};
  if (action == "interrupt") return Call{"session.abort", timings.action_call};
  if (action == "resolve_interaction") return Call{"session.uiResponse", timings.action_call};
  return std::nullopt;
}

struct Admitted {
  Principal principal;
  CodeSession row;
};

// What a command must still hold when its turn comes: a principal with the action's scope, the
// session it owns, and no takeover by a native user since it was accepted.
std::expected<Admitted, std::string> admit(const Command& command) {
  const auto& store = command.store();
  auto principal = TRY(store.principal(command.principal));
  if (!principal) return std::unexpected("scope_denied: principal revoked");
  const auto action = command.action();
  if (!holds(*principal, action)) return std::unexpected("scope_denied: " + action);
  auto row = owned(*command.relay, *principal, command.session());
  if (!row) return std::unexpected(std::move(row.error().message));
  if (command.taken_over(TRY(store.native_revision(command.session())))) return std::unexpected(std::string(kTakeoverText));
  return Admitted{std::move(*principal), std::move(*row)};
}

struct ControlCall {
  Call call;
  nlohmann::json params;
};

// The daemon call of a control or input command, with what the store records before it goes out.
std::expected<ControlCall, std::string> control_call(const Command& command) {
  const auto& store = command.store();
  const auto action = command.action();
  const auto native = TRY(store.native_id(command.session()));
  // Looked up before the store writes below, so an unknown action leaves queued inputs and runs
  // untouched.
  auto call = call_for(action, command.timings);
  if (!call) return std::unexpected("unknown control action");

  // Cancelled before the abort goes out; otherwise an input waiting for an idle chat could start
  // as soon as the abort frees it.
  if (action == "interrupt") TRY(store.cancel_inputs(command.session(), command.receipt.revision));
  const auto key = receipt_key(command.principal, command.receipt.command_id);
  nlohmann::json params;
  if (action == "resolve_interaction") {
    params = ui_response_params(command.payload);
    params["sessionId"] = native;
    params["requestId"] = key;
    params["id"] = base::json::member_or_null(command.payload, "interaction_id");
  } else {
    // requireIdle is true for prompt, follow_up and resume and false for steer, compact and
    // interrupt. The chat can become busy again after wait_for_idle has returned, so the condition
    // goes along with the call.
    params = {{"sessionId", native},
              {"requestId", key},
              {"message", action_message(action, command.payload)},
              {"customInstructions", base::json::member_or_null(command.payload, "text")},
              {"requireIdle", command.input()}};
  }
  if (command.input()) TRY(store.dispatch_run(command.session(), command.receipt.run_id));
  return ControlCall{std::move(*call), std::move(params)};
}

asio::awaitable<Outcome> dispatch(const Command& command) {
  auto admitted = admit(command);
  if (!admitted) co_return std::unexpected(std::move(admitted.error()));
  if (command.creation()) co_return co_await create(command, admitted->principal, admitted->row);

  // The state's content is not used; asking first makes the command fail before control_call
  // cancels inputs or records a run for a chat that cannot report.
  if (auto state = co_await native_state(*command.relay, command.timings, command.session()); !state)
    co_return std::unexpected(state.error().message);
  auto control = control_call(command);
  if (!control) co_return std::unexpected(std::move(control.error()));
  auto answer = co_await command.relay->rpc->call(control->call.method, std::move(control->params), control->call.limit);
  if (!answer) co_return std::unexpected(answer.error().message);
  co_return std::move(*answer);
}

// Tells a command that failed from one the agent may still have applied: "deadline exceeded" gives
// "unknown", "scope_denied: steer" gives "failed". The marks are searched for anywhere in the text
// and with their case, so a reworded error message can move a command from one status to the
// other.
std::string failure_status(const std::string& text) {
  for (const auto mark : kUnknownOutcomeMarks)
    if (text.find(mark) != std::string::npos) return "unknown";
  return "failed";
}

void record_outcome(Command& command, Outcome outcome) {
  const auto& store = command.store();
  auto& receipt = command.receipt;
  const auto action = command.action();
  if (!outcome) {
    receipt.status = failure_status(outcome.error());
    receipt.result = {{"error", outcome.error()}};
    // A creation or input that did not go through sets the session's status as well; a failed
    // steer, interrupt or compact leaves it, since the work already under way may go on.
    if (command.creation() || command.input()) (void)store.status(command.session(), receipt.status);
  } else {
    receipt.status = "applied";
    receipt.result = std::move(*outcome);
    const auto* interaction = base::json::text_member(command.payload, "interaction_id");
    if (action == "resolve_interaction" && interaction != nullptr) (void)store.interaction_done(*interaction, "resolved");
    if (action == "interrupt") (void)store.status(command.session(), "interrupted");
  }
  if (auto finished = store.finish(command.principal, receipt); !finished)
    base::log::get("code")->error("coding receipt persistence failed: {}", finished.error());
}

asio::awaitable<void> run(Command command) {
  if (!command.control() && !co_await wait_for_turn(command)) co_return;
  if (command.input() && !co_await wait_for_idle(command)) co_return;

  // For session S and command c, a control command locks "code:S:c" and so does not wait for the
  // session's other commands; the rest lock "code:S" and are dispatched one at a time.
  const auto key = command.control() ? "code:" + command.session() + ":" + command.receipt.command_id
                                     : "code:" + command.session();
  const auto lock = command.relay->topics->lock(key);
  // Held until run returns, past record_outcome, so the next command under this key starts its
  // dispatch after this one's outcome was handed to the store.
  auto guard = co_await lock->lock();
  command.receipt.status = "dispatching";
  // Without a successful claim nothing is sent and no outcome is recorded, which covers a command
  // that was settled elsewhere while this task waited for the lock.
  auto claimed = command.store().claim(command.principal, command.receipt);
  if (!claimed || !*claimed) co_return;
  auto outcome = co_await dispatch(command);
  record_outcome(command, std::move(outcome));
}

}  // namespace

// Returns without waiting for the command. The task owns the command by value, its relay reference
// and payload included, so it does not depend on objects of the caller.
void execute(asio::any_io_executor executor, std::shared_ptr<const RelayParts> relay, Timings timings,
             std::string principal, CommandReceipt receipt, nlohmann::json payload) {
  base::async::spawn(std::move(executor), run(Command{std::move(relay), timings, std::move(principal),
                                                      std::move(receipt), std::move(payload)}))
      .detach();
}

}  // namespace relay::code
