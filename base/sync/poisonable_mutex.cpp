#include "base/sync/poisonable_mutex.hpp"

#include <exception>
#include <utility>

namespace base::sync {

PoisonableMutex::Guard::Guard(PoisonableMutex& owner)
    : owner_(&owner), exceptions_at_lock_(std::uncaught_exceptions()) {}

PoisonableMutex::Guard::Guard(Guard&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), exceptions_at_lock_(other.exceptions_at_lock_) {}

PoisonableMutex::Guard::~Guard() {
  if (owner_ == nullptr) return;
  if (std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_.store(true);
  owner_->mutex_.unlock();
}

PoisonableMutex::PoisonableMutex(std::string name) : name_(std::move(name)) {}

std::expected<PoisonableMutex::Guard, PoisonedLock> PoisonableMutex::lock() {
  mutex_.lock();
  if (poisoned_.load()) {
    mutex_.unlock();
    return std::unexpected(PoisonedLock{name_});
  }
  return Guard(*this);
}

}  // namespace base::sync
