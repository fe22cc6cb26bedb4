/*
 * Keeps small shared tables of the relay's state, each under its own lock, and hands out copies or
 * shared pointers, so no caller keeps a table locked after a call returns. Finding a document's
 * session builds on this, trying the pending chats before the directory.
 */
#include <utility>

#include "relay/state/relay_state.hpp"

namespace relay::state {

std::shared_ptr<base::async::AsyncMutex> RelayState::topic_lock(const std::string& key) {
  // Only the map is guarded here; the caller waits for the returned lock with "topic locks" released.
  const auto locks = topic_locks.lock();
  // A new key gets a null pointer here, filled on the next line, so later callers with that key
  // share one mutex.
  auto& lock = (*locks)[key];
  if (!lock) lock = std::make_shared<base::async::AsyncMutex>();
  return lock;
}

bool RelayState::topic_invalid(const std::string& topic) { return invalid_topics.lock()->contains(topic); }

void RelayState::invalidate_topic(const std::string& topic) { invalid_topics.lock()->insert(topic); }

bool RelayState::set_working(const std::string& session_id, bool is_working) {
  const auto chats = working.lock();
  // True only when the set changed: marking the same chat working twice gives true, then false.
  if (is_working) return chats->insert(session_id).second;
  return chats->erase(session_id) > 0;
}

std::set<std::string> RelayState::working_chats() { return *working.lock(); }

std::optional<base::async::UnboundedReceiver<AgentEvent>> RelayState::take_events() {
  return std::exchange(*events.lock(), std::nullopt);
}

std::optional<base::async::UnboundedReceiver<pi::agentd::StateFrame>> RelayState::take_state_events() {
  return std::exchange(*state_events.lock(), std::nullopt);
}

void RelayState::insert_pending(core::session::SessionMeta meta) {
  // Copied out first because `meta` itself is moved into the map below. A pending chat with the
  // same id is replaced.
  auto id = meta.id;
  pending_chats.lock()->insert_or_assign(std::move(id), std::move(meta));
}

std::optional<core::session::SessionMeta> RelayState::pending(const std::string& session_id) {
  // Holds the lock until the return, so the entry cannot be erased while it is being copied.
  const auto chats = pending_chats.lock();
  const auto found = chats->find(session_id);
  if (found == chats->end()) return std::nullopt;
  return found->second;
}

std::expected<core::session::SessionMeta, ApiError> RelayState::document_session(const std::string& session_id) {
  if (session_id.empty()) return std::unexpected(ApiError{403, "session is required"});
  // pending() has released its lock before the directory is asked, so the two lookups never hold
  // it together.
  if (auto meta = pending(session_id)) return std::move(*meta);
  if (auto meta = directory_session(session_id)) return std::move(*meta);
  return std::unexpected(ApiError{403, "session not found"});
}

}  // namespace relay::state
