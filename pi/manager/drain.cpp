/*
 * Holds the connection to one daemon and the set of chats still there, each under its own mutex.
 * Readers get copies, so they can work or wait without a lock, but the set may have shrunk by the
 * time they use the answer. The pass lock is separate and none of the other methods take it, so
 * lookups go on during a pass.
 */
#include "pi/manager/drain.hpp"

#include <utility>

namespace pi {

Drain::Drain(std::filesystem::path path, agentd::SharedClient client, const std::vector<std::string>& sessions)
    : path_(std::move(path)), client_(std::move(client)), sessions_(sessions.begin(), sessions.end()) {}

agentd::SharedClient Drain::client() const {
  std::lock_guard lock(client_mutex_);
  return client_;
}

boost::asio::awaitable<base::async::AsyncMutex::Guard> Drain::begin_pass() { return pass_lock_.lock(); }

// Callers that already fetched the old connection keep it alive until they let go of it.
void Drain::replace_client(agentd::SharedClient client) {
  std::lock_guard lock(client_mutex_);
  client_ = std::move(client);
}

bool Drain::holds(const std::string& session_id) const {
  std::lock_guard lock(sessions_mutex_);
  return sessions_.contains(session_id);
}

std::vector<std::string> Drain::sessions() const {
  std::lock_guard lock(sessions_mutex_);
  return {sessions_.begin(), sessions_.end()};
}

// With a and b held and b and c busy, the answer is a alone. Being a copy, it can be looped over
// while remove changes the set.
std::vector<std::string> Drain::idle_sessions(const std::unordered_set<std::string>& busy) const {
  std::lock_guard lock(sessions_mutex_);
  std::vector<std::string> idle;
  for (const auto& id : sessions_) {
    if (!busy.contains(id)) idle.push_back(id);
  }
  return idle;
}

void Drain::remove(const std::string& session_id) {
  std::lock_guard lock(sessions_mutex_);
  sessions_.erase(session_id);
}

// Copying and clearing under one lock means that two callers cannot both receive the same chat.
std::vector<std::string> Drain::take_all() {
  std::lock_guard lock(sessions_mutex_);
  std::vector<std::string> taken(sessions_.begin(), sessions_.end());
  sessions_.clear();
  return taken;
}

bool Drain::empty() const {
  std::lock_guard lock(sessions_mutex_);
  return sessions_.empty();
}

std::unordered_set<std::string> busy_sessions(const nlohmann::json& info) {
  std::unordered_set<std::string> busy;
  for (auto& session : agentd::read_info(info).sessions) {
    // A busy entry without an id names no chat and is skipped.
    if (session.busy && session.session_id) busy.insert(std::move(*session.session_id));
  }
  return busy;
}

}  // namespace pi
