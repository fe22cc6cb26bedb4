#pragma once
// How the user's chats are organised: pinned and archived chats, hidden projects and the sidebar's
// own state, with the rules that change them and the cleaning of project paths into project keys.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>  // the sidebar layout is any JSON value

#include "core/read.hpp"

namespace core::project {

struct ChatPreference {
  bool pinned = false;
  bool archived = false;
  bool operator==(const ChatPreference&) const = default;
};

struct ProjectPreference {
  bool hidden = false;
  bool operator==(const ProjectPreference&) const = default;
};

// The sidebar's state as the clients store it; nothing here looks inside either member.
struct SidebarState {
  nlohmann::json layout;
  std::map<std::string, std::int64_t> unread;
  bool operator==(const SidebarState&) const = default;
};

enum class StateError {
  session_id_required,
  project_path_required,
};

std::string_view message(StateError error);

// The project a chat belongs to, as the relay state works it out.
struct Project {
  std::string name;
  std::string root;
  bool operator==(const Project&) const = default;
};

struct ChatState {
  std::map<std::string, ChatPreference> chats;       // by session id
  std::map<std::string, ProjectPreference> projects;  // by project key
  std::optional<SidebarState> sidebar;

  bool project_hidden(std::string_view project_path) const;

  // Hiding stores the project under its key; showing removes the entry. Gives the new hidden flag.
  std::expected<bool, StateError> set_project_hidden(std::string_view project_path, bool hidden);

  // Pins, unpins, archives or restores one chat; a chat is never left pinned and archived at once.
  // Bringing a chat back to view (pinning it, or un-archiving it) also shows its project again.
  std::expected<ChatPreference, StateError> update(std::string_view session_id, std::string_view project_path,
                                                   std::optional<bool> pinned, std::optional<bool> archived);

  bool operator==(const ChatState&) const = default;
};

// Lexical cleaning of a path: separators collapsed, "." dropped, ".." taken back against the piece
// before it. Never empty: "." for an empty relative result, "/" for an empty absolute one.
std::string clean(std::string_view path);

// The key of a project in ChatState::projects: the trimmed path, cleaned; empty when only white
// space was given.
std::string project_state_key(std::string_view path);

// The path up to and including its last "/", cleaned; "." when there is no "/".
std::string dir(std::string_view path);

// Writers. As values (sorted members) for client messages, in declaration order for the stored file.
// A preference holds only its true flags; a sidebar state always holds both members.
nlohmann::json to_value(const ChatPreference& preference);
nlohmann::json to_value(const ProjectPreference& preference);
nlohmann::json to_value(const SidebarState& state);
nlohmann::ordered_json to_ordered(const ChatPreference& preference);
nlohmann::ordered_json to_ordered(const ProjectPreference& preference);
nlohmann::ordered_json to_ordered(const SidebarState& state);

// Member readers of the chat organisation file, where a map member may also be null (empty).
read::Result<std::map<std::string, ChatPreference>> read_chats(read::Input& input);
read::Result<std::map<std::string, ProjectPreference>> read_projects(read::Input& input);

}  // namespace core::project

namespace core::read {

template <>
struct RecordTraits<project::ChatPreference> {
  static constexpr std::string_view name = "ChatPreference";
  static constexpr auto members = std::tuple{defaulted("pinned", &project::ChatPreference::pinned),
                                             defaulted("archived", &project::ChatPreference::archived)};
};

template <>
struct RecordTraits<project::ProjectPreference> {
  static constexpr std::string_view name = "ProjectPreference";
  static constexpr auto members = std::tuple{defaulted("hidden", &project::ProjectPreference::hidden)};
};

template <>
struct RecordTraits<project::SidebarState> {
  static constexpr std::string_view name = "SidebarState";
  static constexpr auto members = std::tuple{defaulted("layout", &project::SidebarState::layout),
                                             defaulted("unread", &project::SidebarState::unread)};
};

// chat-state.json as a whole.
template <>
struct RecordTraits<project::ChatState> {
  static constexpr std::string_view name = "StoredChatState";
  static constexpr auto members =
      std::tuple{defaulted("chats", &project::ChatState::chats, &project::read_chats),
                 defaulted("projects", &project::ChatState::projects, &project::read_projects),
                 optional("sidebar", &project::ChatState::sidebar)};
};

// The readers are instantiated once, in core/project/records.cpp.
extern template Result<project::ChatPreference> read_record<project::ChatPreference>(Input&);
extern template Result<project::ProjectPreference> read_record<project::ProjectPreference>(Input&);
extern template Result<project::SidebarState> read_record<project::SidebarState>(Input&);
extern template Result<project::ChatState> read_record<project::ChatState>(Input&);

}  // namespace core::read
