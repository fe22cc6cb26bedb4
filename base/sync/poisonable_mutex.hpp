#pragma once
// A named mutual-exclusion lock that remembers a holder that failed. A holder that leaves its locked
// scope by an exception may have left the data behind the lock half-changed, so the lock is poisoned:
// from then on every attempt to take it is refused with the poisoned-lock text, and nothing clears it.
//
//   base::sync::PoisonableMutex lock("code store");
//   auto held = lock.lock();                 // waits like std::mutex
//   if (!held) return std::unexpected(held.error().message());
//   ...                                      // an exception thrown here poisons the lock
//
// std::mutex keeps no such state; the guard finds a failing holder by comparing the number of
// exceptions in flight when it was taken with the number in flight when it is released.
#include <atomic>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

namespace base::sync {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

struct PoisonedLock {
  std::string lock_name;
  std::string message() const { return std::string(kPoisonedLockText); }
};

class PoisonableMutex {
 public:
  // Holds the lock until it is dropped; dropped during stack unwinding, it poisons the lock first.
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard();

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex& owner);
    PoisonableMutex* owner_;
    int exceptions_at_lock_;
  };

  explicit PoisonableMutex(std::string name);
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // Waits for the lock; a poisoned lock is released at once and refused.
  std::expected<Guard, PoisonedLock> lock();

  bool poisoned() const { return poisoned_.load(); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace base::sync
