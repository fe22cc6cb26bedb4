#pragma once
// The read-write form of PoisonableMutex: many readers or one writer, under a name. A writer that
// leaves its locked scope by an exception may have left the data half-changed, so the lock is
// poisoned and every later attempt to take it, for reading or for writing, is refused with the same
// poisoned-lock text. A reader changes nothing, so a failing reader leaves the lock as it was.
//
//   base::sync::PoisonableSharedMutex lock("capabilities");
//   auto read = lock.read();     // shared with other readers
//   auto write = lock.write();   // alone
#include <expected>
#include <shared_mutex>
#include <string>

#include "base/sync/poisoning_guard.hpp"

namespace base::sync {

class PoisonableSharedMutex {
 public:
  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& other) noexcept;
    ReadGuard& operator=(ReadGuard&&) = delete;
    ReadGuard(const ReadGuard&) = delete;
    ~ReadGuard();

   private:
    friend class PoisonableSharedMutex;
    explicit ReadGuard(PoisonableSharedMutex& owner) : owner_(&owner) {}
    PoisonableSharedMutex* owner_;
  };

  // Dropped during stack unwinding, it poisons the lock first.
  using WriteGuard = PoisoningGuard<std::shared_mutex>;

  explicit PoisonableSharedMutex(std::string name);
  PoisonableSharedMutex(const PoisonableSharedMutex&) = delete;
  PoisonableSharedMutex& operator=(const PoisonableSharedMutex&) = delete;

  std::expected<ReadGuard, PoisonedLock> read();
  std::expected<WriteGuard, PoisonedLock> write();

  bool poisoned() const { return poison_.poisoned(); }
  const std::string& name() const { return poison_.name(); }

 private:
  std::shared_mutex mutex_;
  Poison poison_;
};

}  // namespace base::sync
