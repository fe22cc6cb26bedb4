/*
 * Keeps secrets in a map behind one mutex. get, set and remove share one path: log the call, ask
 * failure_for whether it should fail, and only then touch items_. put, item and items go straight
 * to the map, so a test can prepare and inspect secrets without changing what calls and count
 * report.
 */
#include "tests/support/store/memory_secret_store.hpp"

#include <algorithm>

namespace test_support {

std::string MemorySecretStore::describe() const { return "MemorySecretStore"; }

// Takes no lock itself: callers already hold mutex_, which is not recursive. After
// fail(Operation::get, "locked", "a"), get("a") returns the error while get("b") goes through.
std::optional<store::StoreError> MemorySecretStore::failure_for(Operation operation, std::string_view name) const {
  const auto found = failures_.find(operation);
  if (found == failures_.end()) return std::nullopt;
  if (found->second.only_name && *found->second.only_name != name) return std::nullopt;
  return store::StoreError(store::StoreError::Keychain{found->second.text});
}

std::expected<std::optional<std::string>, store::StoreError> MemorySecretStore::get(std::string_view name) {
  std::lock_guard lock(mutex_);
  // Logged before the failure check, so calls that are made to fail are counted too.
  calls_.push_back({Operation::get, std::string(name)});
  if (auto failure = failure_for(Operation::get, name)) return std::unexpected(*failure);
  const auto found = items_.find(std::string(name));
  // A missing item is a success holding no value, distinct from a store error.
  if (found == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

std::expected<void, store::StoreError> MemorySecretStore::set(std::string_view name, std::string_view value) {
  std::lock_guard lock(mutex_);
  calls_.push_back({Operation::set, std::string(name)});
  if (auto failure = failure_for(Operation::set, name)) return std::unexpected(*failure);
  items_[std::string(name)] = std::string(value);
  return {};
}

std::expected<void, store::StoreError> MemorySecretStore::remove(std::string_view name) {
  std::lock_guard lock(mutex_);
  calls_.push_back({Operation::remove, std::string(name)});
  if (auto failure = failure_for(Operation::remove, name)) return std::unexpected(*failure);
  // Erasing a name that is not there also succeeds.
  items_.erase(std::string(name));
  return {};
}

void MemorySecretStore::fail(Operation operation, std::string text, std::optional<std::string> only_name) {
  std::lock_guard lock(mutex_);
  // There is one entry per operation, so a later fail replaces the earlier one, name included:
  // failing set for "a" and then for "b" leaves "a" working again.
  failures_[operation] = {std::move(text), std::move(only_name)};
}

void MemorySecretStore::succeed(Operation operation) {
  std::lock_guard lock(mutex_);
  // Lifts the failure for every name; does nothing if none was set.
  failures_.erase(operation);
}

void MemorySecretStore::put(const std::string& name, const std::string& value) {
  std::lock_guard lock(mutex_);
  items_[name] = value;
}

std::optional<std::string> MemorySecretStore::item(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto found = items_.find(name);
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

std::map<std::string, std::string> MemorySecretStore::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

std::vector<MemorySecretStore::Call> MemorySecretStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t MemorySecretStore::count(Operation operation) const {
  std::lock_guard lock(mutex_);
  return std::size_t(std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.operation == operation; }));
}

void MemorySecretStore::clear_calls() {
  // Only the log is emptied; items and configured failures stay.
  std::lock_guard lock(mutex_);
  calls_.clear();
}

}  // namespace test_support
