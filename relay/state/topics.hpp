#pragma once
// The daemon's topics as the relay tracks them: one async lock per key, behind which a chat's
// subscriptions, unsubscriptions and resubscriptions run one at a time, and the topics whose held copy
// went out of step with the daemon until a snapshot brings it back.
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/sync/locked.hpp"

namespace base::async {
class AsyncMutex;
}

namespace relay::state {

// The keys of a chat's locks: "session:<id>" orders what opens, closes and hands over its capability;
// "transcript:<id>" is also the daemon's name for its transcript topic.
inline std::string session_topic(std::string_view session_id) { return "session:" + std::string(session_id); }
inline std::string transcript_topic(std::string_view session_id) { return "transcript:" + std::string(session_id); }

class Topics {
 public:
  // Only the map is guarded here; the caller waits for the returned lock with "topic locks" released.
  std::shared_ptr<base::async::AsyncMutex> lock(const std::string& key);

  bool invalid(const std::string& topic);
  void invalidate(const std::string& topic);
  // A snapshot of the topic arrived: its held copy is in step again.
  void validate(const std::string& topic);

 private:
  base::sync::Locked<std::unordered_map<std::string, std::shared_ptr<base::async::AsyncMutex>>> locks_{"topic locks"};
  base::sync::Locked<std::set<std::string>> invalid_{"invalid topics"};
};

}  // namespace relay::state
