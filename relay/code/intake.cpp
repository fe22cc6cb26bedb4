/*
 * Takes in the commands of coding clients and answers each with a receipt, not with its outcome.
 * The handlers check the body, answer a repeated command id with the receipt stored for it, and
 * otherwise build a new receipt for the session concerned. New commands all end in
 * accept_and_start, which stores the command first and only then hands it to execute. The early
 * replay lookup does not settle races: the store's accept decides again, so two sendings that both
 * pass the lookup still start one task.
 */
#include <algorithm>
#include <array>

#include "relay/code/errors.hpp"
#include "relay/code/handlers.hpp"
#include "relay/code/ids.hpp"
#include "relay/code/ownership.hpp"
#include "relay/code/scope.hpp"
#include "relay/code/task.hpp"
#include "relay/code/workspace.hpp"
#include "store/code/store.hpp"

namespace relay::code::handlers {

namespace {

// The actions session_command lets through. Resolving an interaction is not among them, because
// its handler has to find the session from the interaction first.
constexpr std::array<std::string_view, 6> kSessionActions = {"prompt", "resume", "steer", "compact", "follow_up",
                                                             "interrupt"};
// These get a fresh run id; steer, compact and interrupt keep the run id of the session row.
constexpr std::array<std::string_view, 3> kNewRunActions = {"prompt", "resume", "follow_up"};

// Serves replays as well, so a repeated command gets 202 whatever status its stored receipt has
// reached.
Answer accepted(CommandReceipt receipt) { return std::pair{std::uint16_t{202}, serialize(receipt)}; }

// The stored receipt of a repeated command, none for a new one.
std::expected<std::optional<CommandReceipt>, ApiError> replayed(const RequestContext& context,
                                                               const Principal& principal,
                                                               std::string_view command_id,
                                                               const nlohmann::json& payload) {
  // Callers pass the same JSON here that they later give to accept, so that a second sending is
  // compared with like.
  auto stored = context.relay->code->replay(principal.id, command_id, payload);
  if (!stored) return std::unexpected(command_id_conflict(stored.error()));
  return std::move(*stored);
}

// A lost race with another command on the same revision is a conflict, not an outage: it is answered
// with the revision the session has now.
ApiError refused_intake(const RequestContext& context, const CommandReceipt& receipt, const std::string& error) {
  // The store tells its refusals apart by text alone, so both strings must match the store's
  // spelling; any other text is answered as a storage error.
  if (error == "command_id_conflict") return command_id_conflict(error);
  if (error != "revision_conflict") return storage_unavailable(error);
  // The receipt holds the revision this command hoped for, so the row is read again: if the
  // receipt says 5 and the row now stands at 6, the client is told 6. Without a row there is no
  // revision to report, and the first error is answered as a storage error.
  auto row = context.relay->code->session(receipt.session_id);
  if (!row || !*row) return storage_unavailable(error);
  return revision_conflict(static_cast<std::uint64_t>((*row)->revision));
}

// Stores the command and starts its task; an earlier sending of the same command that got in first
// is answered with its receipt, and no second task starts.
Answer accept_and_start(const RequestContext& context, const Principal& principal, nlohmann::json payload,
                        CommandReceipt receipt, const std::optional<CodeSession>& created) {
  // Stored before it is started, so that recovery can find the command if the service stops in
  // between. The outcome is an error, the receipt of an earlier sending, or an empty value when
  // this command is the new one.
  auto stored = context.relay->code->accept(principal.id, payload, receipt, created);
  if (!stored) return std::unexpected(refused_intake(context, receipt, stored.error()));
  if (*stored) return accepted(std::move(**stored));
  // The receipt is not moved, because the answer below still needs it; the payload has its last
  // use here.
  execute(context.executor, context.relay, context.timings, principal.id, receipt, std::move(payload));
  return accepted(std::move(receipt));
}

// Read before the command is stored, so a client that asks for events after this cursor does not
// skip those the command causes.
std::expected<std::int64_t, ApiError> event_cursor(const RequestContext& context) {
  auto cursor = context.relay->code->cursor();
  if (!cursor) return std::unexpected(storage_unavailable(cursor.error()));
  return *cursor;
}

// The revision test, the receipt and the intake of a command on an existing session.
Answer take_in(const RequestContext& context, const Principal& principal, const CodeSession& row,
               const SessionCommand& command, nlohmann::json payload, std::string run_id) {
  // The expected revision is optional. A client that expects 4 while the row is at 5 is refused
  // and told 5; one that sends none leaves the test to the store, which can still report a
  // conflict.
  if (command.expected_revision && *command.expected_revision != static_cast<std::uint64_t>(row.revision))
    return std::unexpected(revision_conflict(static_cast<std::uint64_t>(row.revision)));
  auto cursor = event_cursor(context);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  // The receipt promises the next revision: a row at 4 gives 5. The result stays null, since
  // nothing has run yet.
  CommandReceipt receipt{.command_id = command.command_id,
                         .session_id = row.id,
                         .delegation_id = row.delegation,
                         .run_id = std::move(run_id),
                         .status = "accepted",
                         .result = nullptr,
                         .event_cursor = *cursor,
                         .revision = static_cast<std::uint64_t>(row.revision) + 1};
  // No session row goes along, since the session exists; create_session is the caller that passes
  // one.
  return accept_and_start(context, principal, std::move(payload), std::move(receipt), std::nullopt);
}

}  // namespace

Answer create_session(const RequestContext& context, const Principal& principal, const nlohmann::json& body) {
  auto request = deserialize<CreateSession>(body);
  if (!request) return std::unexpected(bad_request(std::move(request.error())));
  // Built from the parsed request rather than the raw body, so two bodies that parse to the same
  // request give the same payload.
  auto payload = serialize(*request);
  if (!valid_id(request->command_id)) return std::unexpected(bad_request("command_id required"));
  // Looked up before the folder check and the new ids, so a repeat gets its first receipt even if
  // the folder would now be refused.
  auto stored = replayed(context, principal, request->command_id, payload);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) return accepted(std::move(**stored));
  auto folder = canonical(principal, request->cwd);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto session_id = new_id();
  if (!session_id) return std::unexpected(std::move(session_id.error()));
  auto run_id = new_id();
  if (!run_id) return std::unexpected(std::move(run_id.error()));
  auto cursor = event_cursor(context);
  if (!cursor) return std::unexpected(std::move(cursor.error()));

  CommandReceipt receipt{.command_id = request->command_id,
                         .session_id = *session_id,
                         .delegation_id = request->delegation_id,
                         .run_id = *run_id,
                         .status = "accepted",
                         .result = nullptr,
                         .event_cursor = *cursor,
                         .revision = 1};
  // Row and receipt must agree on session, run and revision. Later commands that start no new run
  // take their run id from this row.
  CodeSession row{.id = *session_id,
                  .principal = principal.id,
                  .delegation = request->delegation_id,
                  .cwd = std::move(*folder),
                  .name = request->name,
                  .status = "accepted",
                  .revision = 1,
                  .run = *run_id};
  return accept_and_start(context, principal, std::move(payload), std::move(receipt), row);
}

Answer session_command(const RequestContext& context, const Principal& principal, std::string_view session_id,
                       const nlohmann::json& body) {
  auto command = deserialize<SessionCommand>(body);
  if (!command) return std::unexpected(bad_request(std::move(command.error())));
  // The client may name the session by its current chat id. The payload gets the session's own id
  // instead, so a repeat sent under the other id still gives the same payload.
  auto control = context.relay->code->control_id(session_id);
  if (!control) return std::unexpected(storage_unavailable(control.error()));
  auto payload = serialize(*command);
  payload["session_id"] = *control;
  if (std::ranges::find(kSessionActions, command->action) == kSessionActions.end() || !valid_id(command->command_id))
    return std::unexpected(bad_request("invalid action or command_id"));
  if (auto scope = granted(principal, command->action); !scope) return std::unexpected(std::move(scope.error()));
  // Ownership is tested before the replay, so a repeat is answered only while the principal may
  // act on the session. This step can also write, since owned adopts a chat that has no row yet.
  auto row = owned(*context.relay, principal, session_id);
  if (!row) return std::unexpected(std::move(row.error()));
  auto stored = replayed(context, principal, command->command_id, payload);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) return accepted(std::move(**stored));
  std::string run_id = row->run;
  if (std::ranges::find(kNewRunActions, command->action) != kNewRunActions.end()) {
    auto fresh = new_id();
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    run_id = std::move(*fresh);
  }
  return take_in(context, principal, *row, *command, std::move(payload), std::move(run_id));
}

Answer resolve_interaction(const RequestContext& context, const Principal& principal, std::string_view interaction_id,
                           nlohmann::json body) {
  // A null body counts as an empty object. Other shapes are refused here, because setting a member
  // by name on an array or a string throws.
  if (body.is_null()) body = nlohmann::json::object();
  if (!body.is_object()) return std::unexpected(bad_request("invalid type: expected struct SessionCommand"));
  // Both members replace whatever the client sent under these names, so the body cannot point to
  // another action or interaction.
  body["action"] = "resolve_interaction";
  body["interaction_id"] = interaction_id;
  auto command = deserialize<SessionCommand>(body);
  if (!command) return std::unexpected(bad_request(std::move(command.error())));
  if (!valid_id(command->command_id)) return std::unexpected(bad_request("command_id required"));
  // The payload here is the body itself with those two members set. The replay comes before the
  // interaction lookup, because an interaction already resolved may no longer be found while its
  // repeat still needs the receipt.
  auto stored = replayed(context, principal, command->command_id, body);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) return accepted(std::move(**stored));
  auto session = context.relay->code->interaction_session(interaction_id);
  if (!session) return std::unexpected(storage_unavailable(session.error()));
  if (!*session) return std::unexpected(interaction_expired(interaction_id));
  auto row = owned(*context.relay, principal, **session);
  if (!row) return std::unexpected(std::move(row.error()));
  // The answer belongs to the run that asked, so the run id stays.
  return take_in(context, principal, *row, *command, std::move(body), row->run);
}

}  // namespace relay::code::handlers
