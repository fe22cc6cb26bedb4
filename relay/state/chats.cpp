/*
 * Fills in what a session's own record lacks: the project its working directory belongs to, the
 * user's marks on the chat, and whether its turn runs here. decorate gathers these through
 * project_for, the organisation store and the working set; Directory::decorate uses the first two
 * for the published JSON. A project once worked out stays cached as long as the object lives, so a
 * ".git" that appears later does not change it.
 */
#include "relay/state/chats.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/meta.hpp"
#include "core/project.hpp"
#include "store/chat_state.hpp"

namespace relay::state {

namespace {

// Whether `folder` holds an entry ".git", of any kind; a failure to look counts as none.
bool holds_git(const std::string& folder) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(folder) / ".git", error));
}

}  // namespace

Chats::Chats(std::shared_ptr<store::ChatStateStore> organisation) : organisation(std::move(organisation)) {}

Chats::Project Chats::project_for(const std::string& cwd) {
  // The read lock ends with this statement, before the file system walk and the write lock below.
  // Two threads may both miss; the later one then overwrites the entry.
  if (const auto cached = projects_.read(); cached->contains(cwd)) return cached->at(cwd);
  Project project{"Other", ""};
  if (!cwd.empty()) {
    // The nearest folder that holds ".git", the working directory itself included; else the directory.
    const auto cleaned = core::project::clean(cwd);
    project.path = cleaned;
    // With ".git" only in /a, a cwd of /a/b/c tests /a/b/c, /a/b and /a, giving the path /a and
    // the name "a".
    for (auto folder = cleaned;; folder = core::project::dir(folder)) {
      if (holds_git(folder)) {
        project.path = folder;
        break;
      }
      // The root is its own parent: without this test the loop would never end where no folder
      // holds ".git".
      if (core::project::dir(folder) == folder) break;
    }
    const auto base = core::meta::path_base(project.path);
    if (!base.empty() && base != "." && base != "/") project.name = base;
  }
  projects_.write()->insert_or_assign(cwd, project);
  return project;
}

void Chats::insert_pending(core::session::SessionMeta meta) {
  // Copied out first, since the id is needed as the key while the whole meta is moved into the
  // value.
  auto id = meta.id;
  pending_chats.lock()->insert_or_assign(std::move(id), std::move(meta));
}

std::optional<core::session::SessionMeta> Chats::pending(const std::string& session_id) {
  const auto chats = pending_chats.lock();
  const auto found = chats->find(session_id);
  if (found == chats->end()) return std::nullopt;
  return found->second;
}

bool Chats::set_working(const std::string& session_id, bool is_working) {
  const auto chats = working_.lock();
  // Marking a chat twice gives true, then false.
  if (is_working) return chats->insert(session_id).second;
  return chats->erase(session_id) > 0;
}

std::set<std::string> Chats::working_chats() { return *working_.lock(); }

void Chats::decorate(core::session::SessionMeta& meta) {
  const auto project = project_for(meta.cwd);
  meta.project_name = project.name;
  meta.project_path = project.path;
  const auto preference = organisation->get(meta.id);
  meta.pinned = preference.pinned;
  meta.archived = preference.archived;
  // Looks up the path set just above, so the project must be filled in first.
  meta.project_hidden = organisation->project_hidden(meta.project_path);
  meta.working = meta.status == core::session::SessionStatus::running && working_.lock()->contains(meta.id);
}

}  // namespace relay::state
