/*
 * Readers get a small guard of their own here, while writers go through PoisoningGuard over the
 * same mutex and poison state.
 */
#include "base/sync/poisonable_shared_mutex.hpp"

#include <utility>

namespace base::sync {

// The emptied source skips the unlock in its destructor, so the shared hold is released once.
PoisonableSharedMutex::ReadGuard::ReadGuard(ReadGuard&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)) {}

PoisonableSharedMutex::ReadGuard::~ReadGuard() {
  if (owner_ != nullptr) owner_->mutex_.unlock_shared();
}

PoisonableSharedMutex::PoisonableSharedMutex(std::string name) : poison_(std::move(name)) {}

std::expected<PoisonableSharedMutex::ReadGuard, PoisonedLock> PoisonableSharedMutex::read() {
  mutex_.lock_shared();
  // Read under the shared lock, when no writer can be inside and about to set it.
  if (poison_.poisoned()) {
    mutex_.unlock_shared();
    return std::unexpected(PoisonedLock{poison_.name()});
  }
  return ReadGuard(*this);
}

std::expected<PoisonableSharedMutex::WriteGuard, PoisonedLock> PoisonableSharedMutex::write() {
  return WriteGuard::take(mutex_, poison_);
}

}  // namespace base::sync
