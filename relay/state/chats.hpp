#pragma once
// The relay's own knowledge of chats beside the daemon's directory: the user's organisation
// (chat-state.json), the project of each working directory, the chats still being created and the chats
// with a turn running. Each lock is held only for the statements that touch its value.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "base/sync/locked.hpp"
#include "core/session.hpp"

namespace store {
class ChatStateStore;
}

namespace relay::state {

class Chats {
 public:
  struct Project {
    std::string name;
    std::string path;
    bool operator==(const Project&) const = default;
  };

  explicit Chats(std::shared_ptr<store::ChatStateStore> organisation);
  Chats(const Chats&) = delete;
  Chats& operator=(const Chats&) = delete;

  // The nearest folder at or above `cwd` that holds ".git", else `cwd`; "Other" for an empty one.
  Project project_for(const std::string& cwd);

  void insert_pending(core::session::SessionMeta meta);
  std::optional<core::session::SessionMeta> pending(const std::string& session_id);

  // Whether the chat's membership changed.
  bool set_working(const std::string& session_id, bool working);
  std::set<std::string> working_chats();

  // The chat's project, the user's organisation of it, and whether its running turn is the relay's.
  void decorate(core::session::SessionMeta& meta);

  // pinned, archived, hidden projects and the sidebar.
  const std::shared_ptr<store::ChatStateStore> organisation;
  // Chats being created, until the directory lists them.
  base::sync::Locked<std::unordered_map<std::string, core::session::SessionMeta>> pending_chats{"pending"};

 private:
  base::sync::Locked<std::set<std::string>> working_{"working"};
  base::sync::SharedLocked<std::unordered_map<std::string, Project>> projects_{"projects"};
};

}  // namespace relay::state
