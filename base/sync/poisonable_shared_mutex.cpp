#include "base/sync/poisonable_shared_mutex.hpp"

#include <exception>
#include <utility>

namespace base::sync {

PoisonableSharedMutex::ReadGuard::ReadGuard(ReadGuard&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)) {}

PoisonableSharedMutex::ReadGuard::~ReadGuard() {
  if (owner_ != nullptr) owner_->mutex_.unlock_shared();
}

PoisonableSharedMutex::WriteGuard::WriteGuard(PoisonableSharedMutex& owner)
    : owner_(&owner), exceptions_at_lock_(std::uncaught_exceptions()) {}

PoisonableSharedMutex::WriteGuard::WriteGuard(WriteGuard&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), exceptions_at_lock_(other.exceptions_at_lock_) {}

PoisonableSharedMutex::WriteGuard::~WriteGuard() {
  if (owner_ == nullptr) return;
  if (std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_.store(true);
  owner_->mutex_.unlock();
}

PoisonableSharedMutex::PoisonableSharedMutex(std::string name) : name_(std::move(name)) {}

std::expected<PoisonableSharedMutex::ReadGuard, PoisonedLock> PoisonableSharedMutex::read() {
  mutex_.lock_shared();
  if (poisoned_.load()) {
    mutex_.unlock_shared();
    return std::unexpected(PoisonedLock{name_});
  }
  return ReadGuard(*this);
}

std::expected<PoisonableSharedMutex::WriteGuard, PoisonedLock> PoisonableSharedMutex::write() {
  mutex_.lock();
  if (poisoned_.load()) {
    mutex_.unlock();
    return std::unexpected(PoisonedLock{name_});
  }
  return WriteGuard(*this);
}

}  // namespace base::sync
