/*
 * Makes new chats, either from nothing in a working directory or by forking an existing one.
 * Creation changes local state before the daemon is asked: it may unhide the project, and it mints
 * a capability under a provisional id. From then on a failure goes through an undo object that
 * takes both back. Once the daemon has answered, the session is registered, the capability moves
 * to the final id, and a placeholder summary is inserted before the directory resubscribes. A fork
 * needs no such local state: it calls the daemon and refreshes the directory.
 */
#include "relay/commands/sessions.hpp"

#include <chrono>

#include "base/env/home.hpp"
#include "base/os_error.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "base/time/rfc3339.hpp"
#include "core/models.hpp"
#include "pi/manager/models.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "pi/paths.hpp"
#include "pi/success_envelope.hpp"
#include "relay/state/capabilities.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/model_catalog.hpp"
#include "store/chat_state.hpp"

namespace relay::commands {

namespace {

constexpr std::size_t kNameCharacters = 120;
constexpr std::chrono::seconds kCreateDeadline{15};
constexpr std::chrono::seconds kForkDeadline{30};
constexpr std::chrono::seconds kCloseDeadline{3};

// Builds the list entry for a chat that has just been created, from the command and the resolved
// project. It is marked running and managed from the start, and a blank name shows as "Untitled
// chat".
core::session::SessionMeta pending_summary(const ClientCommand& command, const std::string& id,
                                           const std::string& backend, const std::string& cwd,
                                           const state::Chats::Project& project, const std::string& name) {
  // The clock is read once, so the text time and the millisecond time describe the same moment.
  const auto now = std::chrono::system_clock::now();
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  core::session::SessionMeta meta;
  meta.id = id;
  meta.backend = backend;
  meta.cwd = cwd;
  meta.project_name = project.name;
  meta.project_path = project.path;
  meta.name = name.empty() ? "Untitled chat" : name;
  meta.updated_at = base::time::format_rfc3339_nanos(now);
  // A system clock set before 1970 gives a negative count, which is stored as 0.
  meta.updated_unix_ms = since_epoch > 0 ? since_epoch : 0;
  meta.provider = command.provider;
  meta.model_id = command.model_id;
  meta.thinking = command.thinking;
  meta.status = core::session::SessionStatus::running;
  meta.managed = true;
  return meta;
}

// Undoes what a creation did before the daemon made the chat its own.
struct CreationUndo {
  state::Capabilities& capabilities;
  store::ChatStateStore& organisation;
  std::string provisional_id;
  std::string project_path;
  // Set only after this creation has itself unhidden the project, so the undo does not hide one
  // that was visible before.
  bool unhid_project = false;

  ApiError operator()(ApiError error) const {
    capabilities.revoke(provisional_id);
    if (unhid_project) (void)organisation.set_project_hidden(project_path, true);
    return error;
  }
};

}  // namespace

// Returns an absolute path but does not normalise it: ".." parts stay as written. "~name" is not
// treated as a home folder and is read as a relative path.
std::expected<std::filesystem::path, ApiError> validate_working_directory(const std::string& text) {
  const std::string trimmed(base::text::trim_white_space(text));
  if (trimmed.empty()) return std::unexpected(ApiError::bad_request("working directory is required"));
  std::filesystem::path path = trimmed;
  if (trimmed == "~" || trimmed.starts_with("~/")) {
    if (const auto home = base::env::home_directory()) {
      // Skips all slashes after the tilde, because joining a path that starts with a slash would
      // replace the home folder. "~//src" gives the home folder plus "src"; "~" and "~/" find
      // nothing and give the home folder itself.
      const auto rest = trimmed.find_first_not_of('/', 1);
      path = rest == std::string::npos ? *home : *home / trimmed.substr(rest);
    }
  }
  // Also reached by a tilde path when no home folder is known; the tilde is then an ordinary name
  // in the current directory.
  if (!path.native().starts_with('/')) {
    std::error_code error;
    const auto current = std::filesystem::current_path(error);
    if (error) return std::unexpected(ApiError::bad_request(base::os_error_text(error)));
    path = current / path;
  }
  std::error_code error;
  // With the error code overload a path that cannot be examined gives false and not an exception,
  // so it gets the same answer as a missing one.
  if (!std::filesystem::is_directory(path, error)) {
    return std::unexpected(ApiError::bad_request("working directory does not exist"));
  }
  return path;
}

boost::asio::awaitable<Outcome> create_session(const state::Sessions& sessions, state::Capabilities& capabilities,
                                               ClientCommand command) {
  // Counts the name as sent; surrounding white space is trimmed only later.
  if (base::text::count_scalars(command.name) > kNameCharacters) {
    co_return std::unexpected(ApiError::bad_request("name must be 120 characters or fewer"));
  }
  auto directory = validate_working_directory(command.cwd);
  if (!directory) co_return std::unexpected(std::move(directory.error()));
  const auto cwd = base::text::decode_utf8_lossy(directory->native());
  auto& organisation = *sessions.chats->organisation;
  const auto project = sessions.chats->project_for(cwd);
  CreationUndo undo{.capabilities = capabilities,
                    .organisation = organisation,
                    .provisional_id = pi::paths::new_uuid(),
                    .project_path = project.path};
  // A new chat in a hidden project makes that project visible again. The flag is set after the
  // store has accepted the change, so a failed write leaves nothing to undo.
  if (organisation.project_hidden(project.path)) {
    auto shown = organisation.set_project_hidden(project.path, false);
    if (!shown) co_return std::unexpected(ApiError::from(shown.error()));
    undo.unhid_project = true;
  }
  std::string backend;
  // Without a catalog the creation goes on: the backend stays empty and is then left out of the
  // request.
  if (auto catalog = co_await sessions.models->get()) {
    backend = core::models::backend_for(catalog->models, {command.provider, command.model_id});
  }
  // The create request has to carry the capability, but the final id is known only from its reply,
  // hence the provisional id.
  const auto capability = capabilities.mint(undo.provisional_id);
  const std::string name(base::text::trim_white_space(command.name));

  auto client = co_await sessions.rpc->client();
  if (!client) co_return std::unexpected(undo(ApiError::from(client.error())));
  nlohmann::json params{{"cwd", cwd},
                        {"name", name},
                        {"model", {{"provider", command.provider}, {"id", command.model_id}}},
                        {"thinking", command.thinking},
                        {"requestId", pi::paths::new_uuid()},
                        {"capability", capability}};
  if (!backend.empty()) params["backend"] = backend;
  auto reply = co_await (*client)->call("session.create", std::move(params), kCreateDeadline);
  if (!reply) co_return std::unexpected(undo(ApiError::from(reply.error())));
  const auto given = reply->find("sessionId");
  // If the reply names no session, the provisional id becomes the real one, and the rebinding
  // further down is skipped.
  const auto id = given != reply->end() && given->is_string() ? given->get<std::string>() : undo.provisional_id;
  const auto session = pi::manager::AgentSession::from_agentd(id, *client);
  // The daemon already has the session at this point, so a failure here closes it before the local
  // changes are undone. The outcome of that close is ignored, and the client gets the original
  // error.
  if (auto selected = co_await pi::manager::replace_old_selection(sessions.rpc, session); !selected) {
    (void)co_await session->call("session.close", nlohmann::json::object(), kCloseDeadline);
    co_return std::unexpected(undo(ApiError::from(selected.error())));
  }
  sessions.rpc->items().put(id, session);
  const auto held_state = reply->find("state");
  // Falls back to the whole reply when it has no "state" member.
  nlohmann::json answer{{"sessionId", id},
                        {"state", pi::success_envelope(held_state != reply->end() ? *held_state : *reply)}};
  // The capability was minted for the provisional id, so it is moved to the id the daemon chose,
  // and the daemon side is told as well.
  if (id != undo.provisional_id) {
    (void)capabilities.rebind(undo.provisional_id, id);
    (void)co_await sessions.rpc->set_capability(id, capability);
  }
  // Inserted before the resubscribe, so the placeholder is already in place when the directory
  // starts over.
  sessions.chats->insert_pending(pending_summary(command, id, backend, cwd, project, name));
  co_await sessions.directory->resubscribe();
  co_return answer;
}

boost::asio::awaitable<Outcome> fork_session(const state::Sessions& sessions, ClientCommand command) {
  if (command.entry_id.empty()) co_return std::unexpected(ApiError::bad_request("entryId is required"));
  nlohmann::json params{
      {"sessionId", command.session_id}, {"entryId", command.entry_id}, {"requestId", pi::paths::new_uuid()}};
  auto reply = co_await sessions.rpc->call("session.fork", std::move(params), kForkDeadline);
  if (!reply) co_return std::unexpected(ApiError::from(reply.error()));
  // Refreshes before answering, so the client gets the new id only after the directory has been
  // reloaded.
  if (auto refreshed = co_await sessions.directory->refresh(); !refreshed) {
    co_return std::unexpected(std::move(refreshed.error()));
  }
  // A reply without an id is answered with a null "sessionId", so the key is present in every
  // successful answer.
  const auto id = reply->find("sessionId");
  co_return nlohmann::json{{"sessionId", id != reply->end() ? *id : nlohmann::json(nullptr)}};
}

}  // namespace relay::commands
