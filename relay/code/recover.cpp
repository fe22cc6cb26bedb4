/*
 * Settles the sessions and commands that were still open when the service last stopped. Sessions
 * marked as active come first: the agent is asked for their state, and those no longer busy get a
 * closing event. Then accepted commands are started again, while commands already being dispatched
 * are settled from the agent's own receipts and not sent a second time.
 */
#include "relay/code/recover.hpp"

#include <boost/asio/this_coro.hpp>

#include "base/log.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/code/task.hpp"
#include "store/code/store.hpp"

namespace relay::code {

namespace asio = boost::asio;
using store::code::StoredCommand;

namespace {

// The agent's answer can have any shape, so a value that is no object, a missing member and a
// member that is no string all count as no match.
bool member_is(const nlohmann::json& object, std::string_view name, std::string_view text) {
  if (!object.is_object()) return false;
  const auto found = object.find(name);
  return found != object.end() && found->is_string() && *found == text;
}

// Asks the chat under its current native id: a rekeyed session's own id names no chat any more.
asio::awaitable<void> settle_session(const RelayParts& relay, const Timings& timings,
                                     const store::code::CodeSession& row) {
  const auto& store = *relay.code;
  auto native = store.native_id(row.id);
  // If the lookup fails, the session's own id is tried, which is still right for a session that
  // was never rekeyed.
  nlohmann::json params = {{"sessionId", native.value_or(row.id)}};
  auto state = co_await relay.rpc->call("session.state", std::move(params), timings.recovery_call);
  // No answer says nothing about the session, so its row stays as it was. A busy chat is left
  // alone too, as its run is still going on.
  if (!state) co_return;
  if (state->is_object() && state->value("busy", nlohmann::json()) == true) co_return;
  // An answer that is no object counts as one without progress. Only a last progress of
  // agent_settled shows that the run ended properly; otherwise its end is recorded as unknown.
  const auto progress = state->is_object() ? state->find("controlProgress") : state->end();
  if (progress != state->end() && member_is(*progress, "type", "agent_settled")) {
    (void)store.event(row.id, "agent_settled", {{"recovered", true}, {"type", "agent_settled"}});
  } else {
    (void)store.event(row.id, "relay_process_exit",
                      {{"recovered", true}, {"status", "unknown"}, {"type", "relay_process_exit"}});
  }
}

asio::awaitable<std::optional<nlohmann::json>> applied_result(const RelayParts& relay, const Timings& timings,
                                                              std::string request_id) {
  nlohmann::json params = {{"requestId", std::move(request_id)}};
  auto answer = co_await relay.rpc->call("control.receipt", std::move(params), timings.recovery_call);
  // A failed call and a receipt not yet applied look the same to the caller, which then keeps the
  // outcome unknown.
  if (!answer || !member_is(*answer, "status", "applied")) co_return std::nullopt;
  const auto result = answer->find("result");
  // Applied without a result gives a JSON null, which is still a value and so differs from
  // nullopt.
  co_return result != answer->end() ? *result : nlohmann::json();
}

asio::awaitable<void> settle_dispatching(const RelayParts& relay, const Timings& timings, StoredCommand command) {
  auto& receipt = command.receipt;
  const auto key = receipt_key(command.principal, receipt.command_id);
  // Unknown is the starting point, and only a receipt from the agent turns it into applied.
  receipt.status = "unknown";
  receipt.result = {{"error", kInterruptedText}};
  if (auto result = co_await applied_result(relay, timings, key)) {
    const auto text = command.payload.find("text");
    // A payload with cwd is a creation, and with a text it has two steps, each with its own
    // receipt: "code:p:c" for the chat and "code:p:c:initial" for the prompt. If only the first is
    // applied, the status stays unknown and the error names the initial input.
    const bool initial = command.payload.contains("cwd") && text != command.payload.end() && text->is_string() &&
                         !text->get<std::string>().empty();
    if (!initial) {
      receipt.status = "applied";
      receipt.result = std::move(*result);
    } else if (auto prompt = co_await applied_result(relay, timings, key + ":initial")) {
      receipt.status = "applied";
      receipt.result = {{"created", std::move(*result)}, {"prompt", std::move(*prompt)}};
    } else {
      receipt.result = {{"error", kInitialInputText}};
    }
  }
  if (auto finished = relay.code->finish(command.principal, receipt); !finished)
    base::log::get("code")->error("coding recovery receipt: {}", finished.error());
}

}  // namespace

// Takes the shared pointer by value, so the relay's parts outlive the waits below.
asio::awaitable<void> recover(std::shared_ptr<const RelayParts> relay, Timings timings) {
  const auto& store = *relay->code;
  auto open = store.recover();
  if (!open) {
    base::log::get("code")->error("coding recovery: {}", open.error());
    co_return;
  }
  // The flag asks for the sessions of all principals. They are settled before a command starts
  // again, so the state read is not that of a restarted command. If the list cannot be read, the
  // commands are still handled.
  if (auto sessions = store.sessions("", true)) {
    for (const auto& row : *sessions)
      if (row.status == "running" || row.status == "waiting_input") co_await settle_session(*relay, timings, row);
  }
  const auto executor = co_await asio::this_coro::executor;
  for (auto& command : *open) {
    // An accepted command was not yet being dispatched, so starting it repeats nothing; one past
    // that point may have reached the agent.
    if (command.receipt.status == "accepted") {
      execute(executor, relay, timings, command.principal, command.receipt, command.payload);
      continue;
    }
    co_await settle_dispatching(*relay, timings, std::move(command));
  }
}

}  // namespace relay::code
