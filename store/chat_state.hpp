#pragma once
// How the user has organised the chats (pinned, archived, hidden projects, the sidebar), kept in
// chat-state.json and in memory. A file that could not be read at open is never overwritten: every
// change is refused until the service restarts, while reads answer the empty organisation.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/project.hpp"
#include "store/error.hpp"

namespace store {

class ChatStateStore {
 public:
  // Never fails and never writes: a missing file is the empty organisation, an unreadable one is
  // remembered with its reason.
  static std::shared_ptr<ChatStateStore> open(const std::filesystem::path& path);

  // The chat's flags; both false for a chat without an entry.
  core::project::ChatPreference get(std::string_view session_id) const;
  bool project_hidden(std::string_view project_path) const;
  std::optional<core::project::SidebarState> sidebar() const;

  // Each change is written to the file before it returns; a failed write leaves memory and file as
  // they were.
  std::expected<core::project::ChatPreference, StoreError> update(std::string_view session_id,
                                                                  std::string_view project_path,
                                                                  std::optional<bool> pinned,
                                                                  std::optional<bool> archived);
  std::expected<bool, StoreError> set_project_hidden(std::string_view project_path, bool hidden);
  std::expected<void, StoreError> set_sidebar(core::project::SidebarState sidebar);

  // What `open` builds; `unreadable` is the reason the file could not be read, if it could not.
  ChatStateStore(std::filesystem::path path, std::optional<std::string> unreadable, core::project::ChatState state);

 private:
  template <class Change>
  auto change(Change&& apply);
  std::expected<void, StoreError> persist_locked() const;

  const std::filesystem::path path_;
  mutable std::shared_mutex mutex_;
  std::optional<std::string> unreadable_;
  core::project::ChatState state_;
};

namespace chat_state {

// The file's text: "chats" always, "projects" when not empty, "sidebar" when present.
std::string file_text(const core::project::ChatState& state);

}  // namespace chat_state
}  // namespace store
