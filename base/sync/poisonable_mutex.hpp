#pragma once
// A named mutual-exclusion lock that remembers a holder that failed. A holder that leaves its locked
// scope by an exception may have left the data behind the lock half-changed, so the lock is poisoned:
// from then on every attempt to take it is refused with the poisoned-lock text, and nothing clears it.
//
//   base::sync::PoisonableMutex lock("code store");
//   auto held = lock.lock();                 // waits like std::mutex
//   if (!held) return std::unexpected(held.error().message());
//   ...                                      // an exception thrown here poisons the lock
#include <expected>
#include <mutex>
#include <string>

#include "base/sync/poisoning_guard.hpp"

namespace base::sync {

class PoisonableMutex {
 public:
  // Holds the lock until it is dropped; dropped during stack unwinding, it poisons the lock first.
  using Guard = PoisoningGuard<std::mutex>;

  explicit PoisonableMutex(std::string name);
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // Waits for the lock; a poisoned lock is released at once and refused.
  std::expected<Guard, PoisonedLock> lock();

  bool poisoned() const { return poison_.poisoned(); }
  const std::string& name() const { return poison_.name(); }

 private:
  std::mutex mutex_;
  Poison poison_;
};

}  // namespace base::sync
