/*
 * Finds the working folder for a command. A chat ID leads first to the directory's JSON and then
 * to the pending chats; without an ID the client's cwd is validated instead.
 */
#include "relay/commands/mcp_folder.hpp"

#include "relay/commands/sessions.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/directory.hpp"

namespace relay::commands {

namespace {

// The first entry with the ID decides. If its "cwd" is missing or not a string the result is null,
// and the caller goes on to the pending chats.
const nlohmann::json* listed_cwd(const nlohmann::json& directory, const std::string& session_id) {
  if (!directory.is_object()) return nullptr;
  const auto sessions = directory.find("sessions");
  if (sessions == directory.end() || !sessions->is_array()) return nullptr;
  for (const auto& entry : *sessions) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>() != session_id) continue;
    const auto cwd = entry.find("cwd");
    return cwd != entry.end() && cwd->is_string() ? &*cwd : nullptr;
  }
  return nullptr;
}

}  // namespace

std::expected<std::filesystem::path, ApiError> mcp_folder(const state::Sessions& sessions,
                                                          const ClientCommand& command) {
  if (command.session_id.empty()) return validate_working_directory(command.cwd);
  // Held in a local because listed_cwd returns a pointer into it.
  const auto directory = sessions.directory->value();
  if (const auto* cwd = listed_cwd(directory, command.session_id)) {
    return std::filesystem::path(cwd->get<std::string>());
  }
  // A pending chat with an empty cwd counts as not found.
  if (const auto pending = sessions.chats->pending(command.session_id); pending && !pending->cwd.empty()) {
    return std::filesystem::path(pending->cwd);
  }
  return std::unexpected(ApiError::not_found("session not found"));
}

}  // namespace relay::commands
