/*
 * Keeps one shared async mutex per key and a separate set of topics marked invalid.
 */
#include "relay/state/topics.hpp"

#include "base/async/mutex.hpp"

namespace relay::state {

std::shared_ptr<base::async::AsyncMutex> Topics::lock(const std::string& key) {
  const auto locks = locks_.lock();
  auto& held = (*locks)[key];
  // A new key starts with a null entry; filling it here gives later callers the same mutex.
  if (!held) held = std::make_shared<base::async::AsyncMutex>();
  return held;
}

bool Topics::invalid(const std::string& topic) { return invalid_.lock()->contains(topic); }

void Topics::invalidate(const std::string& topic) { invalid_.lock()->insert(topic); }

void Topics::validate(const std::string& topic) { invalid_.lock()->erase(topic); }

}  // namespace relay::state
