#pragma once
// State that the application holds for its commands and hooks, one value per type: the first value
// stored for a type stays. Safe from any thread.
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

namespace mac::gui {

class ManagedState {
 public:
  // False when a value of that type is already held; the held one stays and `value` is dropped.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard hold(lock_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // Nothing when none is held.
  template <class T>
  std::shared_ptr<T> find() const {
    std::lock_guard hold(lock_);
    const auto found = values_.find(std::type_index(typeid(T)));
    return found == values_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
  }

  // The held value, or the shell's text for a missing one, naming the state as `name`.
  template <class T>
  std::expected<std::shared_ptr<T>, std::string> get(std::string_view name) const {
    if (auto value = find<T>()) return value;
    return std::unexpected(missing_text(name));
  }

  static std::string missing_text(std::string_view name) {
    return "state `" + std::string(name) + "` is not managed by the application";
  }

 private:
  mutable std::mutex lock_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace mac::gui
