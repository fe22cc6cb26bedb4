/*
 * Holds the chat organisation in memory and saves all of it to one JSON file on every change.
 * Opening records either the state or the reason it could not be read. The public changes are
 * small callbacks handed to change(), which does the locking, the refusal, the saving and the
 * undoing for them. Readers take the shared lock and get copies.
 */
#include "store/chat_state.hpp"

#include <mutex>

#include "base/fs/read_file.hpp"
#include "base/json/write.hpp"
#include "base/os_error.hpp"
#include "store/atomic.hpp"

namespace store {

std::string chat_state::file_text(const core::project::ChatState& state) {
  nlohmann::ordered_json file;
  // Indexing the null value turns it into an object. ordered_json stores members in a vector, so
  // adding "projects" or "sidebar" may move this one: `chats` must not be used after that.
  auto& chats = file["chats"] = nlohmann::ordered_json::object();
  for (const auto& [id, preference] : state.chats) chats[id] = core::project::to_ordered(preference);
  if (!state.projects.empty()) {
    auto& projects = file["projects"] = nlohmann::ordered_json::object();
    for (const auto& [key, preference] : state.projects) projects[key] = core::project::to_ordered(preference);
  }
  if (state.sidebar) file["sidebar"] = core::project::to_ordered(*state.sidebar);
  return base::json::dump_indented(file);
}

std::shared_ptr<ChatStateStore> ChatStateStore::open(const std::filesystem::path& path) {
  const auto bytes = base::fs::read_file(path);
  if (!bytes) {
    std::optional<std::string> unreadable;
    // Only a missing file leaves the reason empty, and with it the store open to changes.
    if (bytes.error() != std::errc::no_such_file_or_directory) unreadable = base::os_error_text(bytes.error());
    return std::make_shared<ChatStateStore>(path, std::move(unreadable), core::project::ChatState{});
  }
  auto state = core::read::from_text<core::project::ChatState>(*bytes);
  // No partial reading here: one error gives the empty state plus its message, and that message
  // blocks every later change.
  if (!state) return std::make_shared<ChatStateStore>(path, state.error().message, core::project::ChatState{});
  return std::make_shared<ChatStateStore>(path, std::nullopt, std::move(*state));
}

ChatStateStore::ChatStateStore(std::filesystem::path path, std::optional<std::string> unreadable,
                               core::project::ChatState state)
    : path_(std::move(path)), unreadable_(std::move(unreadable)), state_(std::move(state)) {}

core::project::ChatPreference ChatStateStore::get(std::string_view session_id) const {
  std::shared_lock lock(mutex_);
  const auto found = state_.chats.find(std::string(session_id));
  return found == state_.chats.end() ? core::project::ChatPreference{} : found->second;
}

bool ChatStateStore::project_hidden(std::string_view project_path) const {
  std::shared_lock lock(mutex_);
  return state_.project_hidden(project_path);
}

std::optional<core::project::SidebarState> ChatStateStore::sidebar() const {
  std::shared_lock lock(mutex_);
  return state_.sidebar;
}

// The caller must hold mutex_, since the whole of state_ is turned into text here.
std::expected<void, StoreError> ChatStateStore::persist_locked() const {
  return atomic::write_atomic(path_, chat_state::file_text(state_), ".chat-state-", ".json", "write chat state");
}

// Runs one change under the exclusive lock: refused while the file is unreadable, undone when the
// write fails, so that memory always equals the file.
template <class Change>
auto ChatStateStore::change(Change&& apply) {
  using Result = decltype(apply(state_));
  // Held until the write has ended, so a reader never sees a change that is then undone.
  std::unique_lock lock(mutex_);
  if (unreadable_) return Result(std::unexpected(StoreError::ChatStateUnreadable{*unreadable_}));
  // A full copy, as `apply` works directly on state_ and a failed write must be able to bring
  // everything back.
  auto previous = state_;
  auto result = apply(state_);
  // When `apply` itself fails, nothing is written and nothing restored, so a callback must fail
  // before it alters the state.
  if (!result) return result;
  if (auto saved = persist_locked(); !saved) {
    state_ = std::move(previous);
    return Result(std::unexpected(saved.error()));
  }
  return result;
}

std::expected<core::project::ChatPreference, StoreError> ChatStateStore::update(std::string_view session_id,
                                                                                 std::string_view project_path,
                                                                                 std::optional<bool> pinned,
                                                                                 std::optional<bool> archived) {
  // The return type is spelled out because the two returns have different types, and change()
  // takes its own result type from it.
  return change([&](core::project::ChatState& state) -> std::expected<core::project::ChatPreference, StoreError> {
    auto updated = state.update(session_id, project_path, pinned, archived);
    if (!updated) return std::unexpected(StoreError(updated.error()));
    return *updated;
  });
}

std::expected<bool, StoreError> ChatStateStore::set_project_hidden(std::string_view project_path, bool hidden) {
  return change([&](core::project::ChatState& state) -> std::expected<bool, StoreError> {
    auto now_hidden = state.set_project_hidden(project_path, hidden);
    // Wraps the core's error in a StoreError, so callers handle refusals and failed writes through
    // one type.
    if (!now_hidden) return std::unexpected(StoreError(now_hidden.error()));
    return *now_hidden;
  });
}

std::expected<void, StoreError> ChatStateStore::set_sidebar(core::project::SidebarState sidebar) {
  // This callback cannot fail by itself; errors come only from an unreadable file or a failed
  // write.
  return change([&](core::project::ChatState& state) -> std::expected<void, StoreError> {
    state.sidebar = std::move(sidebar);
    return {};
  });
}

}  // namespace store
