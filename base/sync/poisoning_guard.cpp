/*
 * A guard is built only after the mutex is locked and the poison flag found clear; its destructor
 * settles the flag and unlocks.
 */
#include "base/sync/poisoning_guard.hpp"

#include <exception>
#include <utility>

namespace base::sync {

template <class Mutex>
PoisoningGuard<Mutex>::PoisoningGuard(Mutex& mutex, Poison& poison)
    : mutex_(&mutex), poison_(&poison), exceptions_at_lock_(std::uncaught_exceptions()) {}

template <class Mutex>
PoisoningGuard<Mutex>::PoisoningGuard(PoisoningGuard&& other) noexcept
    : mutex_(std::exchange(other.mutex_, nullptr)), poison_(other.poison_), exceptions_at_lock_(other.exceptions_at_lock_) {}

template <class Mutex>
PoisoningGuard<Mutex>::~PoisoningGuard() {
  // A moved-from guard has nothing to release.
  if (mutex_ == nullptr) return;
  // The count is compared with the one at lock time, not with zero: a guard taken and dropped
  // normally by cleanup code during unwinding sees 1 and 1, and does not poison. Setting the flag
  // before the unlock lets the next holder see it.
  if (std::uncaught_exceptions() > exceptions_at_lock_) poison_->set();
  mutex_->unlock();
}

template <class Mutex>
std::expected<PoisoningGuard<Mutex>, PoisonedLock> PoisoningGuard<Mutex>::take(Mutex& mutex, Poison& poison) {
  mutex.lock();
  if (poison.poisoned()) {
    mutex.unlock();
    return std::unexpected(PoisonedLock{poison.name()});
  }
  return PoisoningGuard(mutex, poison);
}

// The members are defined in this file alone, so a guard over another mutex type needs its own
// instantiation here.
template class PoisoningGuard<std::mutex>;
template class PoisoningGuard<std::shared_mutex>;

}  // namespace base::sync
