/*
 * Applies the rules for pinning and archiving chats and for hiding projects to the maps in
 * ChatState. Project paths are turned into keys by project_state_key before each lookup or change,
 * so different spellings of a path reach the same entry. Input errors are returned before anything
 * is changed.
 */
#include <string>
#include <string_view>

#include "core/project.hpp"

namespace core::project {

std::string_view message(StateError error) {
  switch (error) {
    case StateError::session_id_required:
      return "session id is required";
    case StateError::project_path_required:
      return "project path is required";
  }
  return {};
}

bool ChatState::project_hidden(std::string_view project_path) const {
  const std::string key = project_state_key(project_path);
  if (key.empty()) return false;
  const auto entry = projects.find(key);
  // An entry can exist with the flag unset, so finding the key is not enough.
  return entry != projects.end() && entry->second.hidden;
}

std::expected<bool, StateError> ChatState::set_project_hidden(std::string_view project_path, bool hidden) {
  const std::string key = project_state_key(project_path);
  if (key.empty()) return std::unexpected(StateError::project_path_required);
  if (hidden) {
    projects.insert_or_assign(key, ProjectPreference{.hidden = true});
  } else {
    // Erasing a key that is not there does nothing, so showing a visible project succeeds as well.
    projects.erase(key);
  }
  return hidden;
}

std::expected<ChatPreference, StateError> ChatState::update(std::string_view session_id, std::string_view project_path,
                                                            std::optional<bool> pinned, std::optional<bool> archived) {
  if (session_id.empty()) return std::unexpected(StateError::session_id_required);
  const std::string id(session_id);
  ChatPreference current;
  if (const auto entry = chats.find(id); entry != chats.end()) current = entry->second;

  ChatPreference changed;
  // Archiving wins when both flags are requested as true. Pinning an archived chat with no word on
  // archiving clears the archived flag, while unpinning leaves it as it was.
  changed.archived = archived ? *archived : (pinned == true ? false : current.archived);
  changed.pinned = archived == true ? false : pinned.value_or(current.pinned);
  // A chat with neither flag is the default, so its entry is dropped instead of stored.
  if (!changed.pinned && !changed.archived) {
    chats.erase(id);
  } else {
    chats.insert_or_assign(id, changed);
  }

  const std::string key = project_state_key(project_path);
  // An unset option equals neither true nor false, so unpinning alone leaves the project hidden. A
  // blank project path is no error here; it just skips this step.
  if (!key.empty() && (pinned == true || archived == false)) projects.erase(key);
  return changed;
}

}  // namespace core::project
